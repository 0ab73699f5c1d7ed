/*
 * Describes face models to the shared model list and dialog code through one table of command
 * names, texts and callbacks. The generation counter and the download ids are returned as
 * references into the app's Scan, so the shared code and the face pump work on the same values.
 * The list cache lives in GUI memory instead.
 */
#include <fmt/format.h>

#include <engine/commands/models/face_models.hpp>
#include <optional>
#include <string>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/settings/faces_tab.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::faces {
namespace {

namespace tab = dialogs::settings::faces_tab;

// The key must stay the same between frames, or the cached list would not be found again.
constexpr std::uint64_t kListKey = kit::memory_key("faces-model-list");

// Kept in the memory of the current GUI context.
std::optional<models::ListCache>& list_cache(shell::VelmoraApp&) {
    return kit::toolkit::memory().get_or_default<std::optional<models::ListCache>>(kListKey);
}

// A model with a fixed role is installed without the promise to start using it, so "fixed" drops
// that clause.
std::string download_hover(std::string_view size, std::string_view host, bool fixed) {
    return fmt::format(
        "Shows the model's terms, then downloads {} from {} and installs it{}. Nothing else is sent.", size,
        host, fixed ? "" : ", starts using it");
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The table stores only the address of mb, which itself calls model_kind(); calling mb
// while the table is being built would re-enter the initialisation of this static, which C++
// leaves undefined.
const models::ModelKind& model_kind() {
    static const models::ModelKind kind{
        .tab = "faces",
        .list_command = "faces.models.list",
        .select_command = "faces.models.select",
        .remove_command = "faces.models.remove",
        .download_command = "faces.models.download",
        .downloads = {"faces.models.downloads", "faces.models.downloadCancel",
                      &engine::cmd::face_models::downloads_now},
        .generation = [](shell::VelmoraApp& app) -> std::uint64_t& {
            return panels::faces::scan(app).models_generation;
        },
        .download_ids = [](shell::VelmoraApp& app) -> std::vector<std::string>& {
            return panels::faces::scan(app).download_ids;
        },
        .list_cache = &list_cache,
        .translated = false,
        .size_text = &mb,
        .turns_off = false,
        .fixed_role = "detector",
        .works = "Works",
        .download_hover = &download_hover,
        .open_download_dialog = &dialogs::face_model::open_download_dialog,
        .heading = "Face recognition",
        .nowhere =
            "This build has nowhere to keep face models, so the model list is not available. (The "
            "desktop app has.)",
        .pending = nullptr,
        .intro = &tab::intro,
        .sections = tab::sections(),
        .after = &tab::after,
        .dialog_id = "faceModel",
        .already_installed = "Already installed. Installing again is harmless.",
        .default_reason = "It is not a face recognition model Kestrane Ruzidav understands",
        .licence_line = &licence_line,
        .download_sentence = &dialogs::face_model::download_sentence,
        .install_file = &dialogs::face_model::install_file,
    };
    return kind;
}

// An empty name is treated like a missing one, so the line never begins with the separator.
std::string licence_line(const json::Value& model) {
    const json::Value& licence = model_info::object(model, "licence");
    std::string name = model_info::text(licence, "name").value_or("");
    if (name.empty()) name = "Unknown licence";
    const auto commercial = model_info::text(licence, "commercial");
    // Permission is stated only for an exact "yes". A licence named "Apache-2.0" whose commercial
    // value is absent reads "Apache-2.0 · terms unclear".
    const std::string_view terms = commercial == std::optional<std::string>("no") ? "non-commercial use only"
                                   : commercial == std::optional<std::string>("yes")
                                       ? "commercial use allowed"
                                       : "terms unclear";
    return fmt::format("{} · {}", name, terms);
}

// Takes the translation setting from the table, so sizes follow the same choice as the rest of the
// face-model texts.
std::string mb(std::optional<std::uint64_t> size) {
    return model_info::size_text(size, model_kind().translated);
}

std::string sentence(std::string_view text) {
    return model_info::sentence(text);
}

}  // namespace vm::ui::panels::faces
