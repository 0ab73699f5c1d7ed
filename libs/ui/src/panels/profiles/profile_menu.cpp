/*
 * Draws the profile row with its dropdown, the popup menu behind it, and the helpers for trial
 * settings and captions that the browser panel also uses. row() opens the popup and calls menu()
 * while it is open. The menu's entries only note the clicked and hovered ids in an Outcome; menu()
 * acts on them at the end, by a hover preview in the app state and by an app command.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <develop/settings.hpp>
#include <engine/presets/profiles.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/profiles/profiles.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <vector>

#include "../../kit/widget_paint.hpp"
#include "lists.hpp"

namespace vm::ui::panels::profiles {
namespace {

constexpr float kLabelSize = 13.0f;
constexpr float kDropdownSize = 15.0f;
constexpr float kBrowseSide = 28.0f;
constexpr float kMenuMinWidth = 200.0f;
constexpr float kSubmenuMinWidth = 170.0f;
constexpr float kHeadingSize = 11.5f;
constexpr double kFullAmount = 100.0;
constexpr const char* kMenuId = "profile-menu";
constexpr std::string_view kFallbackName = "Color";

// Reads ImGui's last item, so it must be called directly after the item it is meant to measure.
kit::Rect last_item() {
    return kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                     ImGui::GetItemRectMax().y};
}

// Draws text at a size of its own while reserving at least a frame's height, centred vertically,
// so it lines up with framed controls on the same line. ItemSize only advances the layout; the
// text does not become an item that can be hovered.
void sized_text(std::string_view text, ImFont* font, float size, kit::Rgba colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = kit::widgets::paint::text_size(font, size, text);
    const float height = std::max(extent.y, ImGui::GetFrameHeight());
    ImGui::ItemSize(ImVec2(extent.x, height));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), font, size, at.x, at.y + height / 2.0f, text,
                                 colour);
}

// Collects what the pointer did across the lists and submenus of one frame. Both stay empty when
// no entry was touched.
struct Outcome {
    std::optional<std::string> clicked;
    std::optional<std::string> hovered;
};

// The same profile can be listed under favourites, recent and its group. The key after "##", which
// ImGui does not display, keeps those entries' ids apart.
void entry(const Listed& p, std::string_view key, const std::string& current, Outcome& out) {
    const std::string label = fmt::format("{}##profileMenu:{}:{}", p.shown, key, p.id);
    if (ImGui::Selectable(label.c_str(), p.id == current)) out.clicked = p.id;
    if (ImGui::IsItemHovered()) out.hovered = p.id;
    kit::widgets::add(fmt::format("profileMenu:{}:{}", key, p.id), last_item());
}

void list_section(const std::vector<Listed>& list, std::string_view title, std::string_view key,
                  const std::string& current, Outcome& out) {
    // An empty list leaves no heading or separator behind.
    if (list.empty()) return;
    sized_text(kit::i18n::tr(title), kit::widgets::paint::semibold(), kHeadingSize,
               kit::Tokens::get().text_muted);
    for (const Listed& p : list) entry(p, key, current, out);
    ImGui::Separator();
}

void group_submenu(const Section& g, std::string_view name_prefix, const std::string& current, Outcome& out) {
    const std::string label = fmt::format("{}##{}{}", g.shown, name_prefix, g.title);
    const bool open = ImGui::BeginMenu(label.c_str());
    kit::widgets::add(fmt::format("{}{}", name_prefix, g.title), last_item());
    // EndMenu may be called only when BeginMenu returned true, so a closed submenu leaves here.
    if (!open) return;
    // An invisible item of zero height that sets the least width of the submenu.
    ImGui::Dummy(ImVec2(kSubmenuMinWidth, 0.0f));
    for (const Listed& p : g.cells) entry(p, "group", current, out);
    ImGui::EndMenu();
}

}  // namespace

// Returns a changed copy and leaves the input alone. The amount is reset to full only when the id
// differs: at amount 40, asking for the same id keeps 40, while another id gives 100.
develop::DevelopSettings with_profile_id(const develop::DevelopSettings& settings, std::string_view id) {
    develop::DevelopSettings s = settings;
    if (s.profile.id != id) {
        s.profile.id = std::string(id);
        s.profile.amount = kFullAmount;
    }
    return s;
}

std::string caption(std::string_view shown) {
    return kit::i18n::format("Profile: {}", shown);
}

std::string favorite_label(std::string_view shown, bool favorite) {
    if (favorite) return kit::i18n::format("Remove “{}” from Favorites", shown);
    return kit::i18n::format("Add “{}” to Favorites", shown);
}

void menu(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const engine::Session& s = app.session();
    const std::string& current = settings.profile.id;
    ImGui::Dummy(ImVec2(kMenuMinWidth, 0.0f));
    Outcome out;
    list_section(listed(s, s.profile_favorites()), "Favorites", "fav", current, out);
    list_section(listed(s, s.profile_recent()), "Recent", "recent", current, out);
    // The favourites are already listed at the top level, so their section is skipped here. The
    // name prefix differs for imported groups, so one with the same title as a built-in group
    // stays distinct.
    for (const Section& g : sections(s))
        if (!g.favorites)
            group_submenu(g, g.imported ? "profileMenu:lutGroupMenu:" : "profileMenu:groupMenu:", current,
                          out);
    ImGui::Separator();
    // The favourite toggle is offered only if the session knows the current profile, since its
    // label needs the name.
    if (const auto info = s.profile_info(current)) {
        const bool favorite = std::find(s.profile_favorites().begin(), s.profile_favorites().end(),
                                        current) != s.profile_favorites().end();
        const std::string shown(kit::i18n::profile_label(current, info->first));
        if (ImGui::MenuItem(favorite_label(shown, favorite).c_str())) {
            json::Value p = json::Value::object();
            p.set("id", current);
            (void)app.run("profile.favorite", std::move(p));
        }
        kit::widgets::add(std::string("profileMenu:toggleFavorite"), last_item());
    }
    if (ImGui::MenuItem(std::string(kit::i18n::tr("Browse…")).c_str()))
        (void)app.run("panel.profiles", json::Value::object());
    kit::widgets::add(std::string("profileMenu:browse"), last_item());
    // The current profile needs no preview. The lookup supplies the name for the caption.
    if (out.hovered && *out.hovered != current) {
        if (const auto info = s.profile_info(*out.hovered)) {
            app.state().hoverPreview = shell::UiState::HoverPreview{
                std::make_shared<const develop::DevelopSettings>(with_profile_id(settings, *out.hovered)),
                caption(kit::i18n::profile_label(*out.hovered, info->first))};
        }
    }
    if (out.clicked) {
        json::Value p = json::Value::object();
        p.set("id", *out.clicked);
        (void)app.run("develop.profile", std::move(p));
    }
}

// Draws the label, the dropdown with the current profile's name, and a browse button at the right
// edge.
void row(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const kit::Tokens t = kit::Tokens::get();
    sized_text(kit::i18n::tr("Profile"), kit::widgets::paint::regular(), kLabelSize, t.text_muted);
    ImGui::SameLine();
    const auto info = app.session().profile_info(settings.profile.id);
    const std::string shown = info ? std::string(kit::i18n::profile_label(settings.profile.id, info->first))
                                   : std::string(kFallbackName);
    // OpenPopup and BeginPopup must use the same id at the same level of the id stack, or the
    // popup would not appear.
    if (kit::widgets::dropdown("profile", shown, kit::widgets::Font{false, kDropdownSize}, t.text).clicked)
        ImGui::OpenPopup(kMenuId);
    if (ImGui::BeginPopup(kMenuId)) {
        menu(app, settings);
        ImGui::EndPopup();
    }
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    // This first call moves the cursor to the end of the dropdown, so that its position can be
    // read; the second sets the real gap. With the right edge at 300 and the cursor at 200, the
    // gap is 300 - 28 - 200 = 72. The floor of 0 matters because ImGui takes a negative spacing as
    // a request for its default.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SameLine(0.0f, std::max(right - kBrowseSide - ImGui::GetCursorScreenPos().x, 0.0f));
    if (kit::widgets::icon_button("profileBrowser", kBrowseSide, kBrowseSide, kit::Icon::Browse, false, true,
                                  "Browse Profiles")
            .clicked)
        (void)app.run("panel.profiles", json::Value::object());
}

}  // namespace vm::ui::panels::profiles
