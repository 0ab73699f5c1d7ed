/*
 * Opens the denoise model dialog for a download or for a model file, builds its sentences and
 * starts the installation. Drawing the dialog and the general install are handed to the shared
 * models code, with model_kind() telling it which sort of model is meant. Installing from a file
 * has its own path here, which ends in the denoise tab of Settings.
 */
#include <fmt/format.h>

#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/model_dialog.hpp>
#include <ui/panels/denoise/settings_tab.hpp>
#include <ui/panels/models/dialog.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::panels::denoise {
namespace {

namespace mi = model_info;

constexpr std::string_view kLocalInstall = "local-install";
constexpr std::size_t kGplPrefixBeyond = 2;  // a licence name longer than this that begins with "GPL"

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
    // A missing name and an empty one are treated alike.
    std::string name = mi::text(licence, "name").value_or("");
    if (name.empty()) name = "Unknown licence";
    const auto commercial = mi::text(licence, "commercial");
    // Stands unless the "commercial" text is exactly "yes" or "no", so a missing or unexpected
    // value reads as unclear.
    std::string_view terms = "terms unclear";
    if (commercial == std::optional<std::string>("no")) {
        terms = "non-commercial use only";
    } else if (commercial == std::optional<std::string>("yes")) {
        // With "yes", a name such as "GPL-3.0" gets the GPL wording, while "LGPL-2.1" does not
        // begin with "GPL" and reads as allowed.
        terms = name.size() > kGplPrefixBeyond && name.starts_with("GPL")
                    ? "commercial use subject to GPL conditions"
                    : "commercial use allowed";
    }
    return fmt::format("{} · {}", i18n::tr(name), i18n::tr(terms));
}

std::string mb(std::optional<std::uint64_t> size) {
    return mi::size_text(size, model_kind().translated);
}

std::string sentence(std::string_view text) {
    return mi::sentence(text);
}

// Both gaps have a fallback: without a host the text says "its own repository", and any domain
// other than "denoise" gets the "makes available" ending.
std::string download_sentence(const json::Value& info) {
    const std::string host = mi::text(info, "host").value_or(tr("its own repository"));
    const std::string tail = mi::text(info, "domain") == std::optional<std::string>("denoise")
                                 ? tr("starts using it for AI Denoise")
                                 : tr("makes AI Denoise available");
    return i18n::format(
        "Downloads from {}. Once it has arrived and checked out, Kestrane Ruzidav installs it, {}.", host,
        tail);
}

// Runs the install command for a file on disk; the unnamed string is not read. Without a path it
// fails before any command runs.
base::expected<json::Value, std::string> install_file(VelmoraApp& app, const std::string&,
                                                      const json::Value& info) {
    const auto path = mi::text(info, "path");
    if (!path) return base::unexpected(tr("There is no model file to install"));
    json::Value p = json::Value::object();
    // Sent as true without a check here, so the caller must have the user's acceptance before
    // calling.
    p.set("acknowledged", true);
    p.set("path", *path);
    p.set("background", true);
    auto result = app.run("denoise.models.install", std::move(p));
    // Only a successful start adds the id and moves on to Settings. On failure both are skipped
    // and the error goes back to the caller.
    if (result) {
        app.denoise_download_ids.push_back(std::string(kLocalInstall));
        open_settings(app);
    }
    return result;
}

// The shared dialog gets accepted by reference, so the caller's flag can change while it is drawn;
// install later takes that flag by value.
void model_dialog(VelmoraApp& app, const Tokens& tokens, const json::Value& info, bool& accepted) {
    models::model_dialog(app, tokens, model_kind(), info, accepted);
}

base::expected<json::Value, std::string> install(VelmoraApp& app, const json::Value& info, bool accepted) {
    return models::install(app, model_kind(), "", info, accepted);
}

}  // namespace vm::ui::panels::denoise
