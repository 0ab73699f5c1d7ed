#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>

#include "command_families.hpp"

namespace vm::ui::commands {
namespace {

constexpr std::string_view kSectionPrefix = "section.";

bool shows_photo(RightPanel tab) {
    return tab == RightPanel::edit || tab == RightPanel::crop || tab == RightPanel::remove ||
           tab == RightPanel::masking || tab == RightPanel::redEye;
}

}  // namespace

void panel(VelmoraApp& app, RightPanel tab, std::string_view title) {
    UiState& s = app.state();
    const std::string_view shown = i18n::tr(title);
    if (s.right == tab) {
        s.right = RightPanel::none;
        app.toast_for(i18n::format("{} Off", shown), kToastSeconds);
    } else {
        s.right = tab;
        app.toast_for(i18n::format("{} On", shown), kToastSeconds);
        if (shows_photo(tab)) s.view = ViewMode::detail;
    }
    if (tab != RightPanel::masking && s.tool != Tool::wbPicker) s.tool = Tool::none;
    (void)app.session().end_interaction();
}

namespace {

// Shows or closes the tab, keeping the remove tool armed when the Remove tab opens with none.
UiAnswer panel_tab(VelmoraApp& app, RightPanel tab, std::string_view title) {
    panel(app, tab, title);
    UiState& s = app.state();
    if (tab == RightPanel::remove && s.right == RightPanel::remove && s.tool == Tool::none)
        s.tool = Tool::remove;
    return Done{};
}

// Opens the Edit tab and opens or closes its section `name`.
UiAnswer edit_section(VelmoraApp& app, std::string_view name) {
    UiState& s = app.state();
    s.right = RightPanel::edit;
    s.toggle_section(name);
    return Done{};
}

}  // namespace

UiAnswer panel_edit(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::edit, "Edit");
}

UiAnswer panel_crop(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::crop, "Crop, Rotate, Geometry");
}

UiAnswer panel_remove(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::remove, "Remove");
}

UiAnswer panel_masking(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::masking, "Masking");
}

UiAnswer panel_redeye(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::redEye, "Red Eye");
}

UiAnswer panel_versions(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::versions, "Versions");
}

UiAnswer panel_activity(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::activity, "History");
}

UiAnswer panel_keywords(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::keywords, "Keywords");
}

UiAnswer panel_info(VelmoraApp& app, std::string_view, const json::Value&) {
    return panel_tab(app, RightPanel::info, "Info");
}

UiAnswer section_light(VelmoraApp& app, std::string_view, const json::Value&) {
    return edit_section(app, "light");
}

UiAnswer section_color(VelmoraApp& app, std::string_view, const json::Value&) {
    return edit_section(app, "color");
}

UiAnswer section_effects(VelmoraApp& app, std::string_view, const json::Value&) {
    return edit_section(app, "effects");
}

UiAnswer section_detail(VelmoraApp& app, std::string_view, const json::Value&) {
    return edit_section(app, "detail");
}

UiAnswer section_optics(VelmoraApp& app, std::string_view, const json::Value&) {
    return edit_section(app, "optics");
}

UiAnswer section_named(VelmoraApp& app, std::string_view id, const json::Value&) {
    if (!id.starts_with(kSectionPrefix)) return NotUi{};
    return edit_section(app, id.substr(kSectionPrefix.size()));
}

UiAnswer panel_profiles(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.right = s.right == RightPanel::profiles ? RightPanel::edit : RightPanel::profiles;
    s.view = ViewMode::detail;
    json::Value v = json::Value::object();
    v.set("open", s.right == RightPanel::profiles);
    return Done{std::move(v)};
}

UiAnswer panel_presets(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.presets = !s.presets;
    if (s.presets) s.view = ViewMode::detail;
    return Done{};
}

UiAnswer panel_close(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.right = RightPanel::none;
    s.presets = false;
    return Done{};
}

}  // namespace vm::ui::commands
