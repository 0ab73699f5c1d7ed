/*
 * Opens, closes and toggles the shell's panels by writing the shared UiState, with `right` holding
 * the one open right panel and `presets` a flag of its own. panel does the general toggle, and
 * panel_tab builds on it to arm the remove tool.
 */
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {
namespace {

constexpr std::string_view kSectionPrefix = "section.";

// The panels that need the detail view when they open.
bool shows_photo(RightPanel tab) {
    return tab == RightPanel::edit || tab == RightPanel::crop || tab == RightPanel::remove ||
           tab == RightPanel::masking || tab == RightPanel::redEye;
}

}  // namespace

// A toggle: asking for the panel that is already open closes it, and another one replaces it.
void panel(VelmoraApp& app, RightPanel tab, std::string_view title) {
    UiState& s = app.state();
    const std::string_view shown = kit::i18n::tr(title);
    if (s.right == tab) {
        s.right = RightPanel::none;
        app.toast_for(kit::i18n::format("{} Off", shown), kConfirmToastSeconds);
    } else {
        s.right = tab;
        app.toast_for(kit::i18n::format("{} On", shown), kConfirmToastSeconds);
        if (shows_photo(tab)) s.view = ViewMode::detail;
    }
    // Runs on closing as well as opening. Toggling crop with the brush in hand drops the brush,
    // while the white balance picker stays; toggling masking leaves the tool as it is.
    if (tab != RightPanel::masking && s.tool != Tool::wbPicker) s.tool = Tool::none;
    (void)app.session().end_interaction();
}

UiAnswer panel_tab(VelmoraApp& app, RightPanel tab, std::string_view title) {
    panel(app, tab, title);
    UiState& s = app.state();
    // Must come after panel, which resets the tool. The check on s.right tells opening from
    // closing, and the one on s.tool keeps a picker that panel left in place.
    if (tab == RightPanel::remove && s.right == RightPanel::remove && s.tool == Tool::none)
        s.tool = Tool::remove;
    return Done{};
}

UiAnswer edit_section(VelmoraApp& app, std::string_view name) {
    UiState& s = app.state();
    // Set outright, not toggled, so that the edit panel is open whichever way the section goes.
    s.right = RightPanel::edit;
    s.toggle_section(name);
    return Done{};
}

UiAnswer section_named(VelmoraApp& app, std::string_view id, const json::Value&) {
    // "section.light" toggles "light"; an id without the prefix is answered NotUi, not as a
    // failure.
    if (!id.starts_with(kSectionPrefix)) return NotUi{};
    return edit_section(app, id.substr(kSectionPrefix.size()));
}

UiAnswer panel_profiles(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // Closing profiles goes back to the edit panel, not to an empty side.
    s.right = s.right == RightPanel::profiles ? RightPanel::edit : RightPanel::profiles;
    s.view = ViewMode::detail;
    json::Value v = json::Value::object();
    v.set("open", s.right == RightPanel::profiles);
    return Done{std::move(v)};
}

UiAnswer panel_presets(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.presets = !s.presets;
    // Only opening changes the view; closing the presets leaves it alone.
    if (s.presets) s.view = ViewMode::detail;
    return Done{};
}

UiAnswer panel_close(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.right = RightPanel::none;
    s.presets = false;
    return Done{};
}

}  // namespace vm::ui::shell::commands
