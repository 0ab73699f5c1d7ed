#include <fmt/format.h>

#include <engine/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>

#include "command_families.hpp"

namespace vm::ui::menus::parts {
namespace {

struct PanelRow {
    std::string_view id;
    RightPanel tab;
    std::string_view title;
};

constexpr PanelRow kPanels[] = {
    {"panel.edit", RightPanel::edit, "Edit"},
    {"panel.crop", RightPanel::crop, "Crop, Rotate, Geometry"},
    {"panel.remove", RightPanel::remove, "Remove"},
    {"panel.masking", RightPanel::masking, "Masking"},
    {"panel.redeye", RightPanel::redEye, "Red Eye"},
    {"panel.versions", RightPanel::versions, "Versions"},
    {"panel.activity", RightPanel::activity, "History"},
    {"panel.keywords", RightPanel::keywords, "Keywords"},
    {"panel.info", RightPanel::info, "Info"},
};

constexpr std::string_view kSectionPrefix = "section.";

bool shows_photo(RightPanel tab) {
    return tab == RightPanel::edit || tab == RightPanel::crop || tab == RightPanel::remove ||
           tab == RightPanel::masking || tab == RightPanel::redEye;
}

}  // namespace

void panel(VelmoraApp& app, RightPanel tab, std::string_view title) {
    UiState& s = app.state();
    const std::string_view shown = i18n::tr(title);
    const bool french = i18n::language() == Locale::Fr;
    if (s.right == tab) {
        s.right = RightPanel::none;
        app.toast_for(french ? fmt::format("{} désactivé", shown) : fmt::format("{} Off", shown),
                      kToastSeconds);
    } else {
        s.right = tab;
        app.toast_for(french ? fmt::format("{} activé", shown) : fmt::format("{} On", shown), kToastSeconds);
        if (shows_photo(tab)) s.view = ViewMode::detail;
    }
    if (tab != RightPanel::masking && s.tool != "wbPicker") s.tool.clear();
    (void)app.session().end_interaction();
}

UiAnswer panel_command(VelmoraApp& app, std::string_view id, const json::Value&) {
    UiState& s = app.state();
    for (const auto& row : kPanels) {
        if (row.id != id) continue;
        panel(app, row.tab, row.title);
        if (row.tab == RightPanel::remove && s.right == RightPanel::remove && s.tool.empty())
            s.tool = "remove";
        return Done{};
    }
    if (id == "panel.profiles") {
        s.right = s.right == RightPanel::profiles ? RightPanel::edit : RightPanel::profiles;
        s.view = ViewMode::detail;
        json::Value v = json::Value::object();
        v.set("open", s.right == RightPanel::profiles);
        return Done{std::move(v)};
    }
    if (id == "panel.presets") {
        s.presets = !s.presets;
        if (s.presets) s.view = ViewMode::detail;
        return Done{};
    }
    if (id == "panel.close") {
        s.right = RightPanel::none;
        s.presets = false;
        return Done{};
    }
    if (id.substr(0, kSectionPrefix.size()) == kSectionPrefix) {
        s.right = RightPanel::edit;
        s.toggle_section(id.substr(kSectionPrefix.size()));
        return Done{};
    }
    return NotUi{};
}

}  // namespace vm::ui::menus::parts
