/*
 * Draws the face recognition settings around a list of models split into detectors and embedders.
 * intro() draws the switch and one line about the scan, sections() names the two lists, and
 * after() adds the button for a model file, catalogue errors and a note on the detector. What the
 * scan has done is read from panels::faces::scan(app), and the switch raises the models_generation
 * counter in that same state.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <engine/commands/models/face_models.hpp>
#include <span>
#include <string>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/settings/faces_tab.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::settings::faces_tab {
namespace {

namespace models = panels::models;
using panels::faces::mb;

constexpr float kSmallSize = 11.5f;
constexpr float kScanBarWidth = 380.0f;
constexpr float kAddGap = 6.0f;
constexpr float kDetectorGap = 4.0f;
constexpr std::size_t kCatalogErrorsShown = 3;

// A row without a "role" gives an empty optional, which equals no role text, so it counts as
// neither detector nor embedder.
bool has_role(const json::Value& m, std::string_view role) {
    return panels::model_info::text(m, "role") == std::optional<std::string>(std::string(role));
}

// The bar is filled from the photos still pending against the highest pending count, so it needs
// no separate count of finished photos.
void scan_progress(shell::VelmoraApp& app) {
    const std::string text =
        fmt::format("Scanning photos for faces: {} left · {} faces so far",
                    panels::faces::scan(app).pending_photos, panels::faces::scan(app).indexed_faces);
    // Scales the text to kSmallSize for this bar only; without the reset below, the rest of the
    // window would be drawn small too.
    ImGui::SetWindowFontScale(kSmallSize / ImGui::GetFontSize());
    ImGui::ProgressBar(
        scan_fraction(panels::faces::scan(app).pending_photos, panels::faces::scan(app).pending_peak),
        ImVec2(kScanBarWidth, 0.0f), text.c_str());
    ImGui::SetWindowFontScale(1.0f);
    kit::widgets::add(std::string_view("faces:scanProgress"), kit::widgets::last_item());
}

}  // namespace

// The share of the peak that is already done: 25 pending of a peak of 100 gives 0.75. A peak of 0
// is treated as 1, so nothing pending gives a full bar and no division by zero. If pending exceeds
// the peak, as with 120 of 100, the result of -0.2 is clamped to 0.
float scan_fraction(unsigned long long pending, unsigned long long peak) {
    const float f =
        1.0f - static_cast<float>(pending) / static_cast<float>(std::max<unsigned long long>(peak, 1));
    return std::clamp(f, 0.0f, 1.0f);
}

namespace {

// none_of is true for an empty list as well, so the hint also shows when no models are listed. A
// detector that is listed but not installed does not remove it.
void under_detector(shell::VelmoraApp&, const kit::Tokens& t, const models::Listed& listed) {
    const auto& rows = listed.models.as_array();
    if (std::none_of(rows.begin(), rows.end(), [](const json::Value& m) {
            return has_role(m, "detector") && panels::model_info::yes(m, "installed");
        }))
        settings::hint(t, "Detect Faces (Photo menu) needs it: a small one-time download.");
}

// Each role is the text that model rows carry in their "role" field. A null callback means that
// nothing extra is drawn on that side of the list.
constexpr models::Section kSections[] = {
    {.heading = "Face detector", .role = "detector", .above = nullptr, .below = &under_detector},
    {.heading = "Recognition models", .role = "embedder", .above = nullptr, .below = nullptr},
};

}  // namespace

// The recognition switch and what recognition is doing.
void intro(shell::VelmoraApp& app, const kit::Tokens& t, const json::Value& list) {
    bool enabled = panels::model_info::yes(list, "enabled");
    // The check updates enabled in place, so the tests further down already follow the click,
    // while list still holds the values from before the command.
    if (settings::check("settings.facesEnabled", enabled, "Recognise faces (experimental)")) {
        (void)app.answer("faces.enable",
                         engine::cmd::face_models::enable_recognition(app.session(), {.enabled = enabled}));
        ++panels::faces::scan(app).models_generation;
    }
    settings::hint(
        t, "Suggests who is in a photo from the faces you have named. Everything stays on your computer.");
    // Returns before the scan lines, because without a runtime there is no recognition to report
    // on. The switch above is drawn all the same.
    if (!panels::model_info::yes(list, "runtime")) {
        settings::hint(t,
                       "This build cannot run recognition models: they can be added and chosen, not used.");
        return;
    }
    if (!enabled) return;
    // The order matters: a missing model is reported first, then a scan with photos left, then a
    // scan that has caught up. A chosen model whose scan is not active draws no line.
    const json::Value* embedder = list.find("embedder");
    if (embedder == nullptr || embedder->is_null())
        settings::hint(t, "Choose a model below (Use) to start.");
    else if (panels::faces::scan(app).active && panels::faces::scan(app).pending_photos > 0)
        scan_progress(app);
    else if (panels::faces::scan(app).active)
        settings::hint(t, fmt::format("{} faces learned.", panels::faces::scan(app).indexed_faces));
}

std::span<const models::Section> sections() {
    return kSections;
}

// Adding a model file, the catalogue's errors, and the detector that finds the faces.
void after(shell::VelmoraApp& app, const kit::Tokens& t, const models::Listed& listed) {
    ImGui::Dummy(ImVec2(0.0f, kAddGap));
    const bool can_pick = shell::pick::available(app);
    // can_pick does not change between the two tests, so BeginDisabled and EndDisabled stay
    // paired.
    if (!can_pick) ImGui::BeginDisabled();
    const bool add = ImGui::Button("Add a model file…##faces:addModel");
    if (!can_pick) ImGui::EndDisabled();
    kit::widgets::add(std::string_view("faces:addModel"), kit::widgets::last_item());
    if (add && can_pick) dialogs::face_model::ask_for_file(app);
    ImGui::SameLine();
    kit::widgets::paint::text_item(kit::widgets::paint::regular(), ImGui::GetFontSize(), t.text_muted,
                                   "or drop a .onnx file on the window", false);

    std::size_t shown = 0;
    for (const json::Value& e :
         panels::model_info::array(panels::model_info::object(listed.list, "catalog"), "errors").as_array()) {
        // Entries that are not text are skipped before the count, so they do not use up one of the
        // places.
        if (!e.is_string()) continue;
        // Compares before it increments: shown is 0, 1 and 2 for the three errors that are drawn,
        // and the fourth ends the loop.
        if (shown++ == kCatalogErrorsShown) break;
        kit::widgets::paint::text_item(kit::widgets::paint::regular(), kSmallSize, t.warning,
                                       fmt::format("catalog.json: {}", e.as_string()));
    }
    // Names the first detector in the list and stops there. An unknown size is passed to mb as an
    // empty optional, with no number made up here.
    for (const json::Value& m : listed.models.as_array()) {
        if (!has_role(m, "detector")) continue;
        ImGui::Dummy(ImVec2(0.0f, kDetectorGap));
        settings::hint(t, fmt::format("Faces are found by {} ({}, included).",
                                      panels::model_info::text(m, "name").value_or("the detector"),
                                      mb(panels::model_info::count(m, "sizeBytes"))));
        break;
    }
}

}  // namespace vm::ui::dialogs::settings::faces_tab
