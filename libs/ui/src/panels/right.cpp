/*
 * Hosts the right side panel. show() opens a resizable side and, with an active photo, a scrolling
 * child in which body() picks the card named by UiState; with no photo it centres a two-line
 * placeholder. The user's width is kept in UiState::rightWidth. show() and shown_width() share
 * width_range() and reserved_width(), so a width worked out apart from drawing rests on the same
 * limits.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/activity/activity.hpp>
#include <ui/panels/crop/crop.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/info/info.hpp>
#include <ui/panels/keywords/keywords.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/profiles/profiles.hpp>
#include <ui/panels/redeye/redeye.hpp>
#include <ui/panels/remove/remove.hpp>
#include <ui/panels/right.hpp>
#include <ui/panels/versions/versions.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../kit/widget_paint.hpp"

namespace vm::ui::panels {
namespace {

// A fixed allowance for the open left panel, used in reserved_width() in place of a measured
// width.
constexpr float kSidebarReserve = 200.0f;
constexpr float kHeaderHeight = 46.0f;
constexpr float kHeaderLeft = 24.0f;
constexpr float kHeaderDrop = 2.0f;
constexpr float kHeaderSize = 15.0f;
constexpr float kEmptyTitleSize = 18.0f;
constexpr float kEmptyHintSize = 13.0f;
// This and the drop below are offsets from the area's middle: with the middle at y 300, the title
// is centred on 288 and the hint on 314.
constexpr float kEmptyTitleRise = 12.0f;
constexpr float kEmptyHintDrop = 14.0f;
constexpr float kMinWidth = 250.0f;
constexpr float kDefaultWidth = 270.0f;
constexpr float kMaxWidth = 520.0f;
constexpr const char* kPanelId = "right_panel";
constexpr const char* kScrollId = "right_scroll";

// `cx` and `cy` give the middle of the text, not its corner. The end pointer is passed along, so
// the view needs no terminating null.
void centred_text(ImDrawList& dl, ImFont* font, float size, float cx, float cy, std::string_view text,
                  kit::Rgba colour) {
    const ImVec2 s = kit::widgets::paint::text_size(font, size, text);
    // Rounds the corner to whole coordinates to keep the glyphs crisp: text 81 wide centred on 200
    // would start at 159.5 and starts at 160.
    dl.AddText(font, size, ImVec2(std::round(cx - s.x / 2.0f), std::round(cy - s.y / 2.0f)), colour.packed(),
               text.data(), text.data() + text.size());
}

// Paints straight into the draw list, so it takes no layout space and needs `area` in screen
// coordinates.
void empty_state(const kit::Rect& area, const kit::Tokens& t) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const float cx = (area.min_x + area.max_x) / 2.0f;
    const float cy = (area.min_y + area.max_y) / 2.0f;
    centred_text(dl, kit::widgets::paint::semibold(), kEmptyTitleSize, cx, cy - kEmptyTitleRise,
                 kit::i18n::tr("No photo selected"), t.text);
    centred_text(dl, kit::widgets::paint::regular(), kEmptyHintSize, cx, cy + kEmptyHintDrop,
                 kit::i18n::tr("Select a photo to edit"), t.text_muted);
}

void body(shell::VelmoraApp& app, catalog::PhotoId photo) {
    // Removes the vertical spacing between items, so the gaps in a card are the ones it adds
    // itself. Horizontal spacing stays as it was.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    const auto record = app.session().catalog().photo(photo);
    // Cases end in break, not return, so that the style pushed above is popped on each path.
    switch (app.state().right) {
        case shell::RightPanel::none:
            break;
        case shell::RightPanel::profiles:
            panels::profiles::show(app, photo);
            break;
        case shell::RightPanel::masking:
            panels::masking::show(app, photo);
            break;
        case shell::RightPanel::edit:
            edit::show(app, photo);
            break;
        case shell::RightPanel::crop:
            crop::crop(app, photo);
            break;
        case shell::RightPanel::remove:
            // This card draws its own title, whereas versions, activity, keywords and info get
            // theirs here and show nothing if the catalog has no record.
            remove::remove(app, photo);
            break;
        case shell::RightPanel::redEye:
            redeye::red_eye(app, photo);
            break;
        case shell::RightPanel::versions:
            if (record) header("Versions");
            if (record) versions::versions(app, *record);
            break;
        case shell::RightPanel::activity:
            if (record) header("History");
            if (record) activity::activity(app, *record);
            break;
        case shell::RightPanel::keywords:
            if (record) {
                header("Keywords");
                keywords::keywords(app, *record);
            }
            break;
        case shell::RightPanel::info:
            if (record) {
                header("Info");
                info::info(app, *record);
            }
            break;
    }
    ImGui::PopStyleVar();
}

}  // namespace

kit::side::WidthRange width_range() {
    return kit::side::WidthRange{kMinWidth, kDefaultWidth, kMaxWidth};
}

// With the presets closed and the left panel open this gives 200; with both closed, 0.
float reserved_width(const shell::UiState& state, const kit::Tokens& tokens) {
    return (state.presets ? tokens.right_panel_width : 0.0f) + (state.leftPanel ? kSidebarReserve : 0.0f);
}

// Fits the stored width to the space left after the reserve. The range and reserve must stay the
// ones show() passes to resizable_side, or the two would disagree.
float shown_width(const shell::UiState& state, const kit::Tokens& tokens, float available) {
    const kit::side::WidthRange range = width_range();
    return kit::side::shown_width(range, state.rightWidth,
                                  kit::side::usable_max(range, available, reserved_width(state, tokens)));
}

// Saves the cursor before ItemSize, which moves it on by the header's height, then paints at the
// saved place, 25 below the top (46 / 2 + 2). The title is translated here, so callers pass the
// untranslated text.
void header(std::string_view title) {
    const kit::Tokens t = kit::Tokens::get();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize(ImVec2(w, kHeaderHeight));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(), kHeaderSize,
                                 at.x + kHeaderLeft, at.y + kHeaderHeight / 2.0f + kHeaderDrop,
                                 kit::i18n::tr(title), t.text_strong);
}

void show(shell::VelmoraApp& app, const kit::Rect& avail) {
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& state = app.state();
    const kit::side::SideWidth w = kit::side::resizable_side(
        false, kPanelId, avail, kit::side::PanelFrame{t.panel_fill, t.outline}, width_range(),
        state.rightWidth, reserved_width(state, t), [&] {
            if (const auto photo = app.session().active()) {
                // The result is ignored because ImGui wants EndChild called whatever BeginChild
                // returns.
                ImGui::BeginChild(kScrollId, ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
                // The panels' texts wrap at the panel's right edge rather than run past it.
                ImGui::PushTextWrapPos(0.0f);
                body(app, *photo);
                // The wrap setting belongs to the current window, so it has to be popped before
                // the child ends.
                ImGui::PopTextWrapPos();
                ImGui::EndChild();
            } else {
                // No child is open on this path, so position and size are those of the panel's own
                // window.
                const ImVec2 at = ImGui::GetWindowPos();
                const ImVec2 size = ImGui::GetWindowSize();
                empty_state(kit::Rect{at.x, at.y, at.x + size.x, at.y + size.y}, t);
            }
        });
    // Without a reported change the stored width is left alone, even if `w.width` differs from it.
    if (w.changed) state.rightWidth = w.width;
}

}  // namespace vm::ui::panels
