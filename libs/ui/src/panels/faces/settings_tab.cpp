#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <engine/session.hpp>
#include <string>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/model_dialog.hpp>
#include <ui/panels/faces/models.hpp>
#include <ui/panels/faces/settings_tab.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"
#include "../model_info.hpp"
#include "../model_row.hpp"

namespace vm::ui::panels::faces {
namespace {

namespace mi = model_info;

constexpr float kSmallSize = 11.5f;
constexpr float kScanBarWidth = 380.0f;
constexpr float kAddGap = 6.0f;
constexpr float kDetectorGap = 4.0f;
constexpr std::size_t kCatalogErrorsShown = 3;

bool has_role(const json::Value& m, std::string_view role) {
    return mi::text(m, "role") == std::optional<std::string>(std::string(role));
}

const json::Value* download_of(const json::Value& downloads, const json::Value& model) {
    const auto id = mi::text(model, "id");
    for (const json::Value& d : downloads.as_array())
        if (id && mi::text(d, "id") == id) return &d;
    return nullptr;
}

void scan_progress(VelmoraApp& app) {
    const std::string text = fmt::format("Scanning photos for faces: {} left · {} faces so far",
                                         app.pending_photos, app.indexed_faces);
    ImGui::SetWindowFontScale(kSmallSize / ImGui::GetFontSize());
    ImGui::ProgressBar(scan_fraction(app.pending_photos, app.pending_peak), ImVec2(kScanBarWidth, 0.0f),
                       text.c_str());
    ImGui::SetWindowFontScale(1.0f);
    widgets::add(std::string_view("faces:scanProgress"), widgets::last_item());
}

}  // namespace

float scan_fraction(unsigned long long pending, unsigned long long peak) {
    const float f =
        1.0f - static_cast<float>(pending) / static_cast<float>(std::max<unsigned long long>(peak, 1));
    return std::clamp(f, 0.0f, 1.0f);
}

void settings_tab(VelmoraApp& app, const Tokens& t) {
    const json::Value list = models(app);
    settings::heading(t, "Face recognition");
    const json::Value* dir = list.find("dir");
    if (dir == nullptr || dir->is_null()) {
        settings::hint(t,
                       "This build has nowhere to keep face models, so the model list is not available. (The "
                       "desktop app has.)");
        return;
    }
    bool enabled = mi::yes(list, "enabled");
    if (settings::check("settings.facesEnabled", enabled, "Recognise faces (experimental)")) {
        json::Value p = json::Value::object();
        p.set("enabled", enabled);
        (void)app.run("faces.enable", std::move(p));
        ++app.face_models_generation;
    }
    settings::hint(
        t, "Suggests who is in a photo from the faces you have named. Everything stays on your computer.");
    const bool runtime = mi::yes(list, "runtime");
    if (runtime) {
        if (enabled) {
            const json::Value* embedder = list.find("embedder");
            if (embedder == nullptr || embedder->is_null())
                settings::hint(t, "Choose a model below (Use) to start.");
            else if (app.faces_active && app.pending_photos > 0)
                scan_progress(app);
            else if (app.faces_active)
                settings::hint(t, fmt::format("{} faces learned.", app.indexed_faces));
        }
    } else {
        settings::hint(t,
                       "This build cannot run recognition models: they can be added and chosen, not used.");
    }

    const json::Value& models_list = mi::array(list, "models");
    const auto listed = app.session().execute("faces.models.downloads", json::Value::object());
    const json::Value no_downloads = json::Value::array();
    const json::Value& downloads = listed ? mi::array(*listed, "downloads") : no_downloads;

    settings::heading(t, "Face detector");
    bool detector_installed = false;
    for (const json::Value& m : models_list.as_array()) {
        if (!has_role(m, "detector")) continue;
        detector_installed = detector_installed || mi::yes(m, "installed");
        model_row::draw(app, t, model_row::Kind::face, m, download_of(downloads, m), runtime);
    }
    if (!detector_installed)
        settings::hint(t, "Detect Faces (Photo menu) needs it: a small one-time download.");
    settings::heading(t, "Recognition models");
    for (const json::Value& m : models_list.as_array())
        if (has_role(m, "embedder"))
            model_row::draw(app, t, model_row::Kind::face, m, download_of(downloads, m), runtime);

    ImGui::Dummy(ImVec2(0.0f, kAddGap));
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
    for (const json::Value& e : mi::array(mi::object(list, "catalog"), "errors").as_array()) {
        if (!e.is_string()) continue;
        if (shown++ == kCatalogErrorsShown) break;
        widgets::paint::text_item(widgets::paint::regular(), kSmallSize, t.warning,
                                  fmt::format("catalog.json: {}", e.as_string()));
    }
    for (const json::Value& m : models_list.as_array()) {
        if (!has_role(m, "detector")) continue;
        ImGui::Dummy(ImVec2(0.0f, kDetectorGap));
        settings::hint(
            t, fmt::format("Faces are found by {} ({}, included).",
                           mi::text(m, "name").value_or("the detector"), mb(mi::count(m, "sizeBytes"))));
        break;
    }
}

}  // namespace vm::ui::panels::faces
