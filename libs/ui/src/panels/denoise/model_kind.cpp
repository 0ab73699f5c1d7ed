/*
 * Describes denoise models to the shared model code as one record of command names, texts and
 * callbacks. The callbacks reach the state kept for each app through work(app), so the record
 * holds none and a single static instance serves every caller. The licence and size helpers below
 * are plugged into that record as well.
 */
#include <fmt/format.h>

#include <optional>
#include <string>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/settings/denoise_tab.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::denoise {
namespace {

namespace tab = dialogs::settings::denoise_tab;

constexpr std::size_t kGplPrefixBeyond = 2;  // a licence name longer than this that begins with "GPL"

// Hands out the optional itself by reference, so the shared code can fill or clear the cache in
// place.
std::optional<models::ListCache>& list_cache(shell::VelmoraApp& app) {
    return panels::denoise::work(app).list_cache;
}

// The unnamed flag is part of the callback's shape and does not change the text.
std::string download_hover(std::string_view size, std::string_view host, bool) {
    return kit::i18n::format(
        "Shows the model's terms, then downloads {} from {}, installs it and starts using it. Nothing else "
        "is sent.",
        size, host);
}

}  // namespace

// Built on the first call and kept for the rest of the run, so references to it stay valid.
// tab::sections() is called while the record is being built and so must not call model_kind()
// itself. Helpers such as mb do call it, but here only their addresses are taken.
const models::ModelKind& model_kind() {
    static const models::ModelKind kind{
        .tab = "denoise",
        .list_command = "denoise.models.list",
        .select_command = "denoise.models.select",
        .remove_command = "denoise.models.remove",
        .download_command = "denoise.models.download",
        .downloads = {"denoise.models.downloads", "denoise.models.downloadCancel"},
        .generation = [](shell::VelmoraApp& app) -> std::uint64_t& {
            // A reference, because the counter is stepped from elsewhere too, for instance when a
            // download turns out to be installed.
            return panels::denoise::work(app).models_generation;
        },
        .download_ids = [](shell::VelmoraApp& app) -> std::vector<std::string>& {
            return panels::denoise::work(app).download_ids;
        },
        .list_cache = &list_cache,
        .translated = true,
        .size_text = &mb,
        .turns_off = true,
        .fixed_role = "",
        .works = "Tested and works on this computer",
        .download_hover = &download_hover,
        .open_download_dialog = &dialogs::denoise_model::open_download_dialog,
        .heading = "AI Denoise",
        .nowhere =
            "This build has nowhere to keep denoise models, so AI Denoise is not available. (The "
            "desktop app has.)",
        .pending = &tab::pending,
        .intro = &tab::intro,
        .sections = tab::sections(),
        .after = &tab::after,
        .dialog_id = "denoiseModel",
        .already_installed = "Already installed. Remove it before installing a replacement.",
        .default_reason = "It is not a denoise model Kestrane Ruzidav understands",
        .licence_line = &licence_line,
        .download_sentence = &dialogs::denoise_model::download_sentence,
        .install_file = &dialogs::denoise_model::install_file,
    };
    return kind;
}

// Joins name and terms in one line: a model with no licence name and no "commercial" text gives
// "Unknown licence · terms unclear".
std::string licence_line(const json::Value& model) {
    const json::Value& licence = model_info::object(model, "licence");
    std::string name = model_info::text(licence, "name").value_or("");
    if (name.empty()) name = "Unknown licence";
    const auto commercial = model_info::text(licence, "commercial");
    std::string_view terms = "terms unclear";
    if (commercial == std::optional<std::string>("no")) {
        terms = "non-commercial use only";
    } else if (commercial == std::optional<std::string>("yes")) {
        // Only a name that starts with "GPL" gets the conditional wording; "AGPL-3.0" with "yes"
        // reads "commercial use allowed".
        terms = name.size() > kGplPrefixBeyond && name.starts_with("GPL")
                    ? "commercial use subject to GPL conditions"
                    : "commercial use allowed";
    }
    return fmt::format("{} · {}", kit::i18n::tr(name), kit::i18n::tr(terms));
}

std::string mb(std::optional<std::uint64_t> size) {
    // Takes the translated flag from the record, so sizes shown through this helper follow the
    // same choice as the rest of the list.
    return model_info::size_text(size, model_kind().translated);
}

std::string sentence(std::string_view text) {
    return model_info::sentence(text);
}

}  // namespace vm::ui::panels::denoise
