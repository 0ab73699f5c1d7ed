/*
 * Draws the top bar: brand mark, navigation buttons and in-window menus on the left, the search
 * field in the middle, and the filter and status buttons to its right. The search field's place is
 * computed first, because the menus get only the room left before it and the filter button hangs
 * on its right end. The left group is laid out by a running x position, while the right group is
 * placed back from the right edge. Clicks and typed text go out as commands through `app.run`, and
 * what is shown is read again from the session and the UI state in each call.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <engine/session/filter_chips.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/access.hpp>
#include <ui/kit/brand.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/menus/menu_bar_view.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/filterbar/choices.hpp>
#include <ui/views/topbar/topbar.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::topbar {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kSearchSpare = 460.0f;
constexpr float kSearchMin = 200.0f;
constexpr float kSearchMax = 640.0f;
constexpr float kLeftGroupEnd = 140.0f;
constexpr float kBrandRoom = 28.0f;
constexpr float kMenuRoom = 24.0f;
constexpr float kFieldHalfHeight = 14.0f;
constexpr float kFieldRounding = 4.0f;
constexpr float kFieldInsetX = 10.0f;
constexpr float kFieldText = 13.5f;
constexpr float kSearchIcon = 16.0f;
constexpr float kSearchIconGap = 8.0f;
constexpr float kMireHeight = 3.0f;
constexpr float kItemGap = 4.0f;
constexpr float kBrandSide = 22.0f;
constexpr float kBrandGap = 6.0f;
constexpr float kNavButton = 30.0f;
constexpr float kNavGap = 8.0f;
constexpr float kMenuGap = 10.0f;
constexpr float kMenuEndGap = 16.0f;
constexpr float kFilterButton = 28.0f;
constexpr float kFilterFromField = 22.0f;
constexpr float kFilterIconInset = 6.0f;
constexpr float kBadgeRadius = 7.0f;
constexpr float kBadgeFromRight = 3.0f;
constexpr float kBadgeFromTop = 8.0f;
constexpr float kBadgeText = 9.5f;
constexpr float kRightButton = 28.0f;
constexpr float kRightFirst = 18.0f;
constexpr float kRightStep = 40.0f;
constexpr float kRightIconInset = 5.0f;
constexpr float kAlertRadius = 6.0f;
constexpr float kAlertRise = 8.0f;

struct RightButton {
    std::string_view name;
    kit::Icon icon;
    std::string_view tooltip;
    std::string_view command;  // empty: the button sends nothing
};
// Right to left.
constexpr std::array<RightButton, 4> kRight{{{"cloud", kit::Icon::Cloud, "", ""},
                                             {"help", kit::Icon::Help, "Keyboard shortcuts", "app.shortcuts"},
                                             {"share", kit::Icon::Share, "Export", "dialog.export"},
                                             {"bell", kit::Icon::Bell, "Activity", "panel.activity"}}};
constexpr std::string_view kLocalLibrary = "Local library — no cloud account needed";

kit::Rect square(float cx, float cy, float side) {
    return kit::Rect{cx - side / 2.0f, cy - side / 2.0f, cx + side / 2.0f, cy + side / 2.0f};
}

// Moves each edge inwards by `d`, so a 28-point button with an inset of 6 leaves a 16-point glyph.
kit::Rect shrunk(const kit::Rect& r, float d) {
    return kit::Rect{r.min_x + d, r.min_y + d, r.max_x - d, r.max_y - d};
}

void tooltip(bool hovered, std::string_view text) {
    // The view need not end in a null character, so its length is passed along; going through
    // "%.*s" also keeps a percent sign in the text from being read as a format.
    if (hovered && !text.empty()) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

// ImGui calls this when the text outgrows its buffer. `resize` may move the string's storage, so
// `Buf` has to be pointed at the new address before ImGui writes on.
int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// A single-line editor bound to `text`, without a length limit; true when the text changed.
bool edit_line(const char* id, std::string& text) {
    // The size passed includes the terminating null, hence capacity plus one. `text` must outlive
    // the call, as the callback resizes it through the pointer given last.
    return ImGui::InputText(id, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                            grow_string, &text);
}

// A filled circle with `text` centred on it.
void badge(ImDrawList& dl, float cx, float cy, float radius, kit::Rgba fill, std::string_view text,
           kit::Rgba ink) {
    dl.AddCircleFilled(ImVec2(cx, cy), radius, fill.packed());
    paint::text_centred(dl, paint::semibold(), kBadgeText,
                        kit::Rect{cx - radius, cy - radius, cx + radius, cy + radius}, text, ink);
}

void search(shell::VelmoraApp& app, const SearchField& f, float cy) {
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& s = app.state();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const kit::Rect field{f.min_x, cy - kFieldHalfHeight, f.max_x, cy + kFieldHalfHeight};
    // Has to be made from the same label and in the same ID scope as the input below; otherwise
    // `focused` would never be true and the box would look idle while being typed in.
    const ImGuiID id = ImGui::GetID("##search-field");
    // Read before the input is submitted, so it tells who held the keyboard up to this point of
    // the frame.
    const bool focused = ImGui::GetActiveID() == id;
    // The box shows the search in force: a filter changed by anything else (a chip, "Clear all", the
    // filter bar, a menu, a key, a script, a preset) changes the box with it, and the settings file keeps
    // that. A field being typed in holds its own copy of the text, so it lets the keyboard go to take it.
    if (const std::string& in_force = app.session().filter().text; s.search != in_force) {
        s.search = in_force;
        if (focused) ImGui::ClearActiveID();
    }
    dl.AddRectFilled(ImVec2(field.min_x, field.min_y), ImVec2(field.max_x, field.max_y),
                     (focused ? t.surface_fill : t.outline).packed(), kFieldRounding);
    dl.AddRect(ImVec2(field.min_x, field.min_y), ImVec2(field.max_x, field.max_y),
               (focused ? t.drop_highlight : t.raised_fill).packed(), kFieldRounding, 0, 1.0f);
    kit::widgets::add(std::string_view("field:search"), field);
    // The hint gives way as soon as the field has the keyboard, even while it is still empty.
    if (s.search.empty() && !focused) {
        const std::string_view hint = kit::i18n::tr("Search Photos");
        const float tw = paint::text_size(paint::regular(), kFieldText, hint).x;
        // Icon, gap and text are centred as one group: a hint 100 points wide makes 124 with the
        // icon and gap, so it starts 62 points left of the middle.
        const float x0 = (field.min_x + field.max_x) / 2.0f - (tw + kSearchIcon + kSearchIconGap) / 2.0f;
        kit::icons::paint(dl,
                          kit::Rect{x0, cy - kSearchIcon / 2.0f, x0 + kSearchIcon, cy + kSearchIcon / 2.0f},
                          kit::Icon::Search, t.text_muted);
        paint::text_at(dl, paint::regular(), kFieldText, x0 + kSearchIcon + kSearchIconGap, cy, hint,
                       t.text_muted);
    }
    // The request is used up at once, so it takes the keyboard one time only.
    // `SetKeyboardFocusHere` applies to the next widget, so no other widget may be submitted
    // between here and the input.
    if (s.focusSearch) {
        s.focusSearch = false;
        ImGui::SetKeyboardFocusHere();
    }
    ImGui::PushFont(paint::regular());
    // Scales the pushed font to 13.5 points: a font size of 18 gives a factor of 0.75. The factor
    // belongs to the whole window, so it is set back to 1 after the input.
    const float scale = kFieldText / ImGui::GetFontSize();
    ImGui::SetWindowFontScale(scale);
    // The box and its border are already painted above, so the input's own frame is made fully
    // transparent.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_strong.packed());
    // `GetFrameHeight` depends on the font size, so it is asked for after scaling; earlier it
    // would put the text off centre.
    ImGui::SetCursorScreenPos(ImVec2(field.min_x + kFieldInsetX, cy - ImGui::GetFrameHeight() / 2.0f));
    ImGui::SetNextItemWidth(f.width() - 2.0f * kFieldInsetX);
    const bool changed = edit_line("##search-field", s.search);
    ImGui::PopStyleColor(4);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    kit::access::report(kit::access::Node{kit::access::Role::Label,
                                          std::string(kit::i18n::tr("Search Photos")), true, std::nullopt,
                                          std::nullopt});
    // Emptying the box counts as a change too and sends an empty text. If the filter's text does
    // not end up equal to the box, the comparison at the top of this function puts the box back in
    // the next frame.
    if (changed) {
        json::Value p = json::Value::object();
        p.set("text", s.search);
        (void)app.run("library.filter", std::move(p));  // failures are reported by run
    }
}

void filter_button(shell::VelmoraApp& app, const SearchField& f, float cy) {
    const kit::Tokens t = kit::Tokens::get();
    engine::Session& session = app.session();
    // The offset is to the button's centre, so with a side of 28 the button starts 22 - 14 = 8
    // points after the field.
    const kit::Rect r = square(f.max_x + kFilterFromField, cy, kFilterButton);
    kit::widgets::add(std::string_view("icon:filter"), r);
    const kit::Response resp = kit::interact(ImGui::GetID("filter-btn"), r, kit::Sense::Click);
    // The badge and the tooltip share this count, so they agree with each other.
    const std::size_t n = engine::view::filter_chips(session.filter(), session.catalog()).size();
    // An open filter bar lights the funnel even without an active filter, and lit takes precedence
    // over hovered.
    const bool lit = filterbar::filter_active(session.filter()) || app.state().filterBar;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    kit::icons::paint(dl, shrunk(r, kFilterIconInset), kit::Icon::Funnel,
                      lit            ? t.drop_highlight
                      : resp.hovered ? t.text_strong
                                     : t.text_soft);
    // The badge's centre lies 3 points inside the right edge with a radius of 7, so it sticks out
    // 4 points beyond the button.
    if (n > 0)
        badge(dl, r.max_x - kBadgeFromRight, r.min_y + kBadgeFromTop, kBadgeRadius, t.drop_highlight,
              std::to_string(n), t.surface_fill);
    const std::string tip = filter_tooltip(n);
    tooltip(resp.hovered, tip);
    kit::access::report(
        kit::access::Node{kit::access::Role::Button, tip, true, app.state().filterBar, std::nullopt});
    if (resp.clicked) (void)app.run("view.filterBar", json::Value::object());
}

void right_group(shell::VelmoraApp& app, const kit::Rect& content, float cy) {
    const kit::Tokens t = kit::Tokens::get();
    // Holds the number of unsaved changes and the error text, or nothing when there are none.
    const auto unsaved = app.session().unsaved();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Keeps the IDs of these buttons apart from others in the same window that may have the same
    // name.
    ImGui::PushID("top");
    for (std::size_t i = 0; i < kRight.size(); ++i) {
        const RightButton& b = kRight[i];
        // Centres lie 18, 58, 98 and 138 points from the right edge; with 28-point buttons, 12
        // points stay free between neighbours.
        const kit::Rect r =
            square(content.max_x - kRightFirst - kRightStep * static_cast<float>(i), cy, kRightButton);
        kit::widgets::add("icon:" + std::string(b.name), r);
        const kit::Response resp =
            kit::interact(ImGui::GetID(b.name.data(), b.name.data() + b.name.size()), r, kit::Sense::Click);
        const bool cloud = b.name == "cloud";
        // The warning colour wins over hovering, so unsaved changes stay visible under the
        // pointer.
        const kit::Rgba ink = cloud && unsaved ? t.warning : resp.hovered ? t.text_strong : t.text_soft;
        const kit::Rect glyph = shrunk(r, kRightIconInset);
        kit::icons::paint(dl, glyph, b.icon, ink);
        std::string tip(kit::i18n::tr(b.tooltip));
        // The cloud's tooltip in the table is empty because its text depends on the save state and
        // is chosen here.
        if (cloud) {
            tip = unsaved ? unsaved_tooltip(unsaved->first, unsaved->second)
                          : std::string(kit::i18n::tr(kLocalLibrary));
            if (unsaved) {
                badge(dl, glyph.max_x, cy - kAlertRise, kAlertRadius, t.flag_reject, "!", t.surface_fill);
                // Registered only while changes are unsaved, over the same rectangle as the
                // button, so its presence in the widget list tells the state.
                kit::widgets::add(std::string_view("indicator:unsaved"), r);
            }
        }
        tooltip(resp.hovered, tip);
        kit::access::report(
            kit::access::Node{kit::access::Role::Button, tip, true, std::nullopt, std::nullopt});
        // The cloud has no command, so a click on it does nothing.
        if (resp.clicked && !b.command.empty()) (void)app.run(b.command, json::Value::object());
    }
    ImGui::PopID();
}

}  // namespace

// The field is centred between `left` and `right`. In-window menus narrow it on both sides, so it
// stays centred while clearing the left group's end `e`. From 0 to 1600 the width is 640, thus 480
// to 1120; with a menu 300 wide and the brand counted, `e` is 492 and the width becomes 2 * (800 -
// 492) = 616, thus 492 to 1108.
SearchField search_field(float left, float right, bool native_menu, float menu_width) {
    const float width = right - left;
    const float cx = (left + right) / 2.0f;
    float w = std::clamp(width - kSearchSpare, kSearchMin, kSearchMax);
    if (!native_menu) {
        const float e =
            left + kLeftGroupEnd + (width >= kBrandWidth ? kBrandRoom : 0.0f) + menu_width + kMenuRoom;
        // The minimum is applied last, so in a narrow bar the field keeps 200 points even where it
        // passes `e`.
        w = std::max(std::min(w, 2.0f * (cx - e)), kSearchMin);
    }
    return SearchField{cx - w / 2.0f, cx + w / 2.0f};
}

// With a native menu the left group is shorter, so the mark is shown at any width. The width test
// must stay the same as in `search_field`, which reserves the mark's room.
bool brand_shown(float content_width, bool native_menu) {
    return content_width >= kBrandWidth || native_menu;
}

// One filter gives "1 active filter", three give "3 active filters", and zero leaves out the
// count.
std::string filter_tooltip(std::size_t n) {
    if (n == 0) return std::string(kit::i18n::tr("Filter bar"));
    const std::string_view s = n == 1 ? "" : "s";
    return kit::i18n::format("Filter bar — {} active filter{}", n, s);
}

// `n` is expected to be at least 1, since zero would take the plural wording. The closing pronoun
// is looked up under separate keys for one and for several changes, so a translation can tell them
// apart.
std::string unsaved_tooltip(std::size_t n, std::string_view error) {
    const std::string_view s = n == 1 ? "" : "s";
    const std::string_view lost = n == 1 ? kit::i18n::tr_keyed("it", "it (one unsaved change)")
                                         : kit::i18n::tr_keyed("them", "them (unsaved changes)");
    return kit::i18n::format(
        "{} change{} saved in memory but not written to disk: {}\nKestrane Ruzidav retries automatically; "
        "quitting now would lose {}.",
        n, s, error, lost);
}

void show(shell::VelmoraApp& app, const kit::Rect& bar) {
    shell::UiState& s = app.state();
    const kit::Rect content{bar.min_x + kLeftMargin, bar.min_y, bar.max_x - kRightMargin, bar.max_y};
    const float cy = (content.min_y + content.max_y) / 2.0f;
    const float width = content.width();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    kit::theme::paint_mire(dl, kit::Rect{bar.min_x, bar.max_y - kMireHeight, bar.max_x, bar.max_y});

    const bool native = app.native_menu();
    // The width of the in-window menu bar is asked for only when that bar is going to be drawn.
    const SearchField field =
        search_field(content.min_x, content.max_x, native, native ? 0.0f : shell::menubar::bar_width());

    // Left group.
    float x = content.min_x;
    if (brand_shown(width, native)) {
        if (kit::TextureLayer* layer = app.renderer().texture_layer())
            kit::brand::paint_mark(
                *layer, dl, kit::Rect{x, cy - kBrandSide / 2.0f, x + kBrandSide, cy + kBrandSide / 2.0f});
        // Advances even when no texture layer exists to paint the mark, so the buttons do not
        // shift once there is one.
        x += kBrandSide + kBrandGap + kItemGap;
    }
    // Draws a button at `x` and moves `x` past it, so the order of the calls is the order on
    // screen.
    const auto nav = [&](std::string_view name, kit::Icon icon, bool active, bool enabled,
                         std::string_view tip) {
        ImGui::SetCursorScreenPos(ImVec2(x, cy - kNavButton / 2.0f));
        const kit::Response r =
            kit::widgets::icon_button(name, kNavButton, kNavButton, icon, active, enabled, tip);
        x = r.rect.max_x + kItemGap;
        return r;
    };
    if (nav("sidebar", kit::Icon::Sidebar, s.leftPanel, true, "Show/hide My Photos panel").clicked)
        (void)app.run("view.leftPanel", json::Value::object());
    x += kNavGap;
    if (nav("back", kit::Icon::Back, false, true, "Back").clicked)
        (void)app.run("view.back", json::Value::object());
    // Permanently disabled, so its response is not looked at; it still takes its place in the row.
    nav("forward", kit::Icon::Forward, false, false, "Forward");
    if (!native) {
        x += kMenuGap;
        ImGui::SetCursorScreenPos(ImVec2(x, cy - ImGui::GetFrameHeight() / 2.0f));
        // The menus end 16 points before the search field; where nothing is left, the width is 0
        // rather than negative.
        shell::menubar::show_in_window(app, std::max(field.min_x - x - kMenuEndGap, 0.0f));
    }

    search(app, field, cy);
    filter_button(app, field, cy);
    right_group(app, content, cy);
}

}  // namespace vm::ui::views::topbar
