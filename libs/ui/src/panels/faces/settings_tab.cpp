/*
 * Draws the faces part of the settings and supplies the ModelKind table through which the shared
 * model code reaches it. The callbacks in the table draw the recognition switch with its current
 * state, a hint about the detector, the button for adding a file and the catalogue's errors. They
 * read progress from fields of the app and send changes out as commands. Whatever is shown about
 * models comes from the list passed in.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <engine/commands/face_models.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/model_dialog.hpp>
#include <ui/panels/faces/models.hpp>
#include <ui/panels/faces/settings_tab.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::faces {
namespace {

namespace mi = model_info;

constexpr float kSmallSize = 11.5f;
constexpr float kScanBarWidth = 380.0f;
constexpr float kAddGap = 6.0f;
constexpr float kDetectorGap = 4.0f;
constexpr std::size_t kCatalogErrorsShown = 3;
constexpr std::uint64_t kListKey = memory_key("faces-model-list");

bool has_role(const json::Value& m, std::string_view role) {
    return mi::text(m, "role") == std::optional<std::string>(std::string(role));
}

// The text counts what is left while the bar shows what is done: 30 pending from a peak of 120
// reads "30 left" with the bar at 0.75.
void scan_progress(VelmoraApp& app) {
    const std::string text = fmt::format("Scanning photos for faces: {} left · {} faces so far",
                                         app.pending_photos, app.indexed_faces);
    // GetFontSize() already includes the window's scale, so the ratio gives the intended size only
    // while that scale is 1. The reset after the bar keeps this true for whatever is drawn next.
    ImGui::SetWindowFontScale(kSmallSize / ImGui::GetFontSize());
    ImGui::ProgressBar(scan_fraction(app.pending_photos, app.pending_peak), ImVec2(kScanBarWidth, 0.0f),
                       text.c_str());
    ImGui::SetWindowFontScale(1.0f);
    widgets::add(std::string_view("faces:scanProgress"), widgets::last_item());
}

}  // namespace

// The share of the peak that is done. A peak of 0 is raised to 1 to avoid dividing by zero, so
// nothing pending gives 1. More pending than the peak, such as 150 of 100, gives -0.5 and is
// clamped to 0.
float scan_fraction(unsigned long long pending, unsigned long long peak) {
    const float f =
        1.0f - static_cast<float>(pending) / static_cast<float>(std::max<unsigned long long>(peak, 1));
    return std::clamp(f, 0.0f, 1.0f);
}

namespace {

// The recognition switch and what recognition is doing.
void intro(VelmoraApp& app, const Tokens& t, const json::Value& list) {
    bool enabled = mi::yes(list, "enabled");
    // The checkbox changes the local value in place, so the rest of this function follows the new
    // state in the same frame although the list still holds the old one.
    if (settings::check("settings.facesEnabled", enabled, "Recognise faces (experimental)")) {
        json::Value p = json::Value::object();
        p.set("enabled", enabled);
        (void)app.run("faces.enable", std::move(p));
        // Raised whether or not the command succeeded.
        ++app.face_models_generation;
    }
    settings::hint(
        t, "Suggests who is in a photo from the faces you have named. Everything stays on your computer.");
    // Comes after the switch, which therefore stays usable in a build that cannot run models. No
    // progress is drawn in that case.
    if (!mi::yes(list, "runtime")) {
        settings::hint(t,
                       "This build cannot run recognition models: they can be added and chosen, not used.");
        return;
    }
    if (!enabled) return;
    // A missing model is checked before progress. If one is chosen but the scan is not active,
    // neither branch below applies and nothing is drawn.
    const json::Value* embedder = list.find("embedder");
    if (embedder == nullptr || embedder->is_null())
        settings::hint(t, "Choose a model below (Use) to start.");
    else if (app.faces_active && app.pending_photos > 0)
        scan_progress(app);
    else if (app.faces_active)
        settings::hint(t, fmt::format("{} faces learned.", app.indexed_faces));
}

void under_detector(VelmoraApp&, const Tokens& t, const models::Listed& listed) {
    const auto& rows = listed.models.as_array();
    // One entry has to be both a detector and installed. An empty list also satisfies none_of, so
    // the hint appears then too.
    if (std::none_of(rows.begin(), rows.end(),
                     [](const json::Value& m) { return has_role(m, "detector") && mi::yes(m, "installed"); }))
        settings::hint(t, "Detect Faces (Photo menu) needs it: a small one-time download.");
}

// Adding a model file, the catalogue's errors, and the detector that finds the faces.
void after(VelmoraApp& app, const Tokens& t, const models::Listed& listed) {
    ImGui::Dummy(ImVec2(0.0f, kAddGap));
    // Read once and kept, so that BeginDisabled and EndDisabled are always paired.
    const bool can_pick = static_cast<bool>(app.services().file_dialog);
    if (!can_pick) ImGui::BeginDisabled();
    const bool add = ImGui::Button("Add a model file…##faces:addModel");
    if (!can_pick) ImGui::EndDisabled();
    widgets::add(std::string_view("faces:addModel"), widgets::last_item());
    if (add && can_pick) (void)app.run("dialog.faceModel", json::Value::object());
    ImGui::SameLine();
    widgets::paint::text_item(widgets::paint::regular(), ImGui::GetFontSize(), t.text_muted,
                              "or drop a .onnx file on the window", false);

    std::size_t shown = 0;
    for (const json::Value& e : mi::array(mi::object(listed.list, "catalog"), "errors").as_array()) {
        if (!e.is_string()) continue;
        // Compares the count before raising it: of five messages the first three are drawn and the
        // fourth ends the loop. Entries that are not strings were skipped above and use up no
        // place.
        if (shown++ == kCatalogErrorsShown) break;
        widgets::paint::text_item(widgets::paint::regular(), kSmallSize, t.warning,
                                  fmt::format("catalog.json: {}", e.as_string()));
    }
    for (const json::Value& m : listed.models.as_array()) {
        // Only the first detector in the list is named; the break below ends the search.
        if (!has_role(m, "detector")) continue;
        ImGui::Dummy(ImVec2(0.0f, kDetectorGap));
        settings::hint(
            t, fmt::format("Faces are found by {} ({}, included).",
                           mi::text(m, "name").value_or("the detector"), mb(mi::count(m, "sizeBytes"))));
        break;
    }
}

// Kept in the memory of the current GUI context.
std::optional<models::ListCache>& list_cache(VelmoraApp&) {
    return toolkit::memory().get_or_default<std::optional<models::ListCache>>(kListKey);
}

// Each section names the role of the models it covers. The table below refers to this array, so it
// has to live as long as the table does.
constexpr models::Section kSections[] = {
    {.heading = "Face detector", .role = "detector", .above = nullptr, .below = &under_detector},
    {.heading = "Recognition models", .role = "embedder", .above = nullptr, .below = nullptr},
};

// For a size of "40 MB" and a model without a fixed role, the text says it downloads 40 MB,
// installs it and starts using it. With a fixed role the last part is left out.
std::string download_hover(std::string_view size, std::string_view host, bool fixed) {
    return fmt::format(
        "Shows the model's terms, then downloads {} from {} and installs it{}. Nothing else is sent.", size,
        host, fixed ? "" : ", starts using it");
}

// The generation and download ids are given as pointers to members, so the shared code reaches
// them on the app it is handed and the table itself holds no changing state.
const models::ModelKind kKind{
    .tab = "faces",
    .list_command = "faces.models.list",
    .select_command = "faces.models.select",
    .remove_command = "faces.models.remove",
    .download_command = "faces.models.download",
    .downloads = {"faces.models.downloads", "faces.models.downloadCancel",
                  &engine::cmd::face_models::downloads_now},
    .generation = &VelmoraApp::face_models_generation,
    .download_ids = &VelmoraApp::face_download_ids,
    .list_cache = &list_cache,
    .translated = false,
    .size_text = &mb,
    .turns_off = false,
    .fixed_role = "detector",
    .works = "Works",
    .download_hover = &download_hover,
    .open_download_dialog = &open_download_dialog,
    .heading = "Face recognition",
    .nowhere =
        "This build has nowhere to keep face models, so the model list is not available. (The "
        "desktop app has.)",
    .pending = nullptr,
    .intro = &intro,
    .sections = kSections,
    .after = &after,
    .dialog_id = "faceModel",
    .already_installed = "Already installed. Installing again is harmless.",
    .default_reason = "It is not a face recognition model Kestrane Ruzidav understands",
    .licence_line = &licence_line,
    .download_sentence = &download_sentence,
    .install_file = &install_file,
};

}  // namespace

// The table lives until the program ends, so the reference may be kept.
const models::ModelKind& model_kind() {
    return kKind;
}

}  // namespace vm::ui::panels::faces
