#include <fmt/format.h>

#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/denoise/model_dialog.hpp>
#include <ui/shell/app.hpp>
#include <utility>

#include "../model_info.hpp"

namespace vm::ui::panels::denoise {
namespace {

namespace mi = model_info;

constexpr std::string_view kLocalInstall = "local-install";
constexpr std::size_t kGplPrefixBeyond = 2;  // a licence name longer than this that begins with "GPL"

bool french() {
    return i18n::language() == Locale::Fr;
}

void open_settings(VelmoraApp& app) {
    ui::open_dialog(app.state(), Dialog{dialog::Settings{"denoise"}});
}

std::string tr(std::string_view english) {
    return std::string(i18n::tr(english));
}

}  // namespace

void open_download_dialog(VelmoraApp& app, const json::Value& entry) {
    ui::open_dialog(app.state(), Dialog{dialog::DenoiseModel{mi::download_info(entry, "denoise"), false}});
}

void open_file_dialog(VelmoraApp& app, json::Value info) {
    ui::open_dialog(app.state(), Dialog{dialog::DenoiseModel{std::move(info), false}});
}

std::string licence_line(const json::Value& model) {
    const json::Value& licence = mi::object(model, "licence");
    std::string name = mi::text(licence, "name").value_or("");
    if (name.empty()) name = "Unknown licence";
    const auto commercial = mi::text(licence, "commercial");
    std::string_view terms = "terms unclear";
    if (commercial == std::optional<std::string>("no")) {
        terms = "non-commercial use only";
    } else if (commercial == std::optional<std::string>("yes")) {
        terms = name.size() > kGplPrefixBeyond && name.starts_with("GPL")
                    ? "commercial use subject to GPL conditions"
                    : "commercial use allowed";
    }
    return fmt::format("{} · {}", i18n::tr(name), i18n::tr(terms));
}

std::string mb(std::optional<std::uint64_t> size) {
    return mi::size_text(size, french());
}

std::string sentence(std::string_view text) {
    return mi::sentence(text);
}

std::string download_sentence(const json::Value& info) {
    const std::string host = mi::text(info, "host").value_or(tr("its own repository"));
    const std::string tail = mi::text(info, "domain") == std::optional<std::string>("denoise")
                                 ? tr("starts using it for AI Denoise")
                                 : tr("makes AI Denoise available");
    if (french())
        return fmt::format(
            "Téléchargement depuis {}. Une fois arrivé et vérifié, Kestrane Ruzidav l'installe, {}.", host,
            tail);
    return fmt::format(
        "Downloads from {}. Once it has arrived and checked out, Kestrane Ruzidav installs it, {}.", host,
        tail);
}

void model_dialog(VelmoraApp& app, const Tokens& tokens, const json::Value& info, bool& accepted) {
    const json::Value& model = mi::object(info, "model");
    mi::Variant v;
    v.id = "denoiseModel";
    v.translate = true;
    v.french_units = french();
    v.already_installed = i18n::tr("Already installed. Remove it before installing a replacement.");
    v.default_reason = "It is not a denoise model Kestrane Ruzidav understands";
    v.licence_line = licence_line(model);
    if (mi::text(info, "download")) v.download_sentence = download_sentence(info);
    if (const auto p = mi::text(model, "provenance"); p && !p->empty())
        v.trained_on = french() ? fmt::format("Entraîné sur : {}", *p) : fmt::format("Trained on: {}", *p);
    mi::body(app, tokens, info, accepted, v);
}

base::expected<json::Value, std::string> install(VelmoraApp& app, const json::Value& info, bool accepted) {
    if (!accepted) return base::unexpected(tr("Tick the box to accept the model's terms first"));
    ++app.denoise_models_generation;
    json::Value p = json::Value::object();
    p.set("acknowledged", true);
    std::string watched;
    std::string_view command;
    if (const auto id = mi::text(info, "download")) {
        p.set("id", *id);
        watched = *id;
        command = "denoise.models.download";
    } else if (const auto path = mi::text(info, "path")) {
        p.set("path", *path);
        p.set("background", true);
        watched = std::string(kLocalInstall);
        command = "denoise.models.install";
    } else {
        return base::unexpected(tr("There is no model file to install"));
    }
    auto result = app.run(command, std::move(p));
    if (result) {
        app.denoise_download_ids.push_back(std::move(watched));
        open_settings(app);
    }
    return result;
}

}  // namespace vm::ui::panels::denoise
