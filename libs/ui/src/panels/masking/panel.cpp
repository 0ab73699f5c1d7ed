/*
 * Lays out the Masking panel for one photo: the mask type tiles, the list of masks, then the
 * components, brush settings and adjustments of the active mask. show fetches the photo's settings
 * and passes them down; the list draws each mask as a row, or as a text field while it is being
 * renamed. Edits leave through app.run with the mask's id as a parameter, whereas the rename in
 * progress and the overlay switch live in the UI state. The lower sections appear only when the
 * session's active mask is found in those settings.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/panels/right.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../../kit/widget_paint.hpp"
#include "../edit/inset.hpp"
#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

namespace paint = kit::widgets::paint;
using edit::Inset;
using edit::Margins;

constexpr Margins kTilesMargins{kInsetLeft, kInsetRight, 0.0f, 10.0f};
constexpr Margins kListMargins{16.0f, 16.0f, 8.0f, 8.0f};
constexpr Margins kComponentsMargins{kInsetLeft, kInsetRight, 8.0f, 8.0f};
constexpr float kRowHeight = 30.0f;
constexpr float kRowRounding = 4.0f;
constexpr float kHoverFade = 0.7f;
constexpr float kIconSide = 16.0f;
constexpr float kIconLeft = 8.0f;
constexpr float kIconTop = 7.0f;
constexpr float kNameLeft = 32.0f;
constexpr float kNameRoom = 64.0f;
constexpr float kNameSize = 13.0f;
constexpr float kEyeSide = 22.0f;
constexpr float kEyeFromRight = 16.0f;
constexpr float kEyeInset = 3.0f;
constexpr float kHeaderSize = 13.0f;
constexpr float kOverlayButton = 24.0f;
constexpr float kExtrasIndent = 30.0f;
constexpr float kOptionsGap = 6.0f;
const kit::Rgba kRowFill{6, 11, 38};
const kit::Rgba kHoverFill{14, 22, 69};
const kit::Rgba kSelectedFill{0, 15, 145};

json::Value with_id(std::uint32_t id) {
    json::Value p = json::Value::object();
    p.set("id", static_cast<std::uint64_t>(id));
    return p;
}

// Requires renaming_mask to be set, since its second member is the buffer being edited. Escape
// drops the edit; losing the focus commits it, unless the trimmed name is empty or unchanged.
void rename_editor(shell::VelmoraApp& app, const develop::Mask& mask) {
    shell::UiState& ui = app.state();
    std::string& text = ui.renaming_mask->second;
    const bool lost =
        edit_field(fmt::format("maskRename:{}", mask.id), text, ImGui::GetContentRegionAvail().x);
    // Escape also makes an ImGui text field give up its focus, so it has to be tested before
    // `lost`, or cancelling would be handled as a commit.
    if (escape_pressed()) {
        ui.renaming_mask.reset();
        return;
    }
    if (!lost) return;
    // `text` refers into renaming_mask, so the name is copied out before the reset destroys it.
    // The reset comes before the early return so that the editor closes even when there is nothing
    // to rename.
    const std::string name(base::trim(text));
    ui.renaming_mask.reset();
    if (name.empty() || name == mask.name) return;
    json::Value p = with_id(mask.id);
    p.set("name", name);
    (void)app.run("mask.rename", std::move(p));
}

void row_menu(shell::VelmoraApp& app, const develop::Mask& mask, std::size_t index, std::size_t count) {
    mask_menu(app, "Duplicate Mask", true, "mask.duplicate", with_id(mask.id));
    json::Value inverted = with_id(mask.id);
    inverted.set("invert", true);
    mask_menu(app, "Duplicate and Invert Mask", true, "mask.duplicate", std::move(inverted));
    mask_menu(app, "Invert Mask", true, "mask.invert", with_id(mask.id));
    mask_menu(app, mask.visible ? "Hide Mask" : "Show Mask", true, "mask.visible", with_id(mask.id));
    ImGui::Separator();
    json::Value up = with_id(mask.id);
    // The delta is a step in list order, -1 towards the top and 1 towards the bottom. The entries
    // are disabled at the ends: with three masks, index 2 gives 2 + 1 < 3, which is false, so Move
    // Down is greyed out.
    up.set("delta", -1);
    mask_menu(app, "Move Up", index > 0, "mask.move", std::move(up));
    json::Value down = with_id(mask.id);
    down.set("delta", 1);
    mask_menu(app, "Move Down", index + 1 < count, "mask.move", std::move(down));
    ImGui::Separator();
    // Renaming runs no command at this point. It fills renaming_mask, and mask_list then draws the
    // editor in place of this row.
    if (menu_entry(kit::i18n::tr("Rename…"), true, fmt::format("maskMenu:{}:rename", mask.id)))
        app.state().renaming_mask.emplace(mask.id, mask.name);
    if (menu_entry(kit::i18n::tr("Delete Mask"), true, fmt::format("maskMenu:{}:delete", mask.id)))
        (void)app.run("mask.delete", with_id(mask.id));
}

// Draws the add and subtract buttons under the selected row, each with its own popup. The popup
// names carry no mask id; they rely on the ID that mask_list pushes around each row.
void selected_extras(shell::VelmoraApp& app, std::uint32_t id) {
    ImGui::Dummy(ImVec2(kExtrasIndent, 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
    const std::string plus = fmt::format("maskPlus:{}", id);
    const std::string minus = fmt::format("maskMinus:{}", id);
    if (kit::widgets::text_button(plus, "+", false).clicked) ImGui::OpenPopup("maskPlusMenu");
    // The text goes through "%s" so that a percent sign in a translation is not read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kit::i18n::tr("Add to this mask").data());
    ImGui::SameLine();
    if (kit::widgets::text_button(minus, "−", false).clicked) ImGui::OpenPopup("maskMinusMenu");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kit::i18n::tr("Subtract from this mask").data());
    if (ImGui::BeginPopup("maskPlusMenu")) {
        component_menu(app, "add");
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup("maskMinusMenu")) {
        component_menu(app, "subtract");
        ImGui::EndPopup();
    }
    describe_field(app, false);
}

void mask_row(shell::VelmoraApp& app, const develop::Mask& mask, std::size_t index, std::size_t count,
              bool selected) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const std::string row_name = fmt::format("mask:{}", mask.id);
    const kit::Rect r = take(ImGui::GetContentRegionAvail().x, kRowHeight);
    kit::widgets::add(row_name, r);
    // The eye takes its clicks before the row does.
    const float cy = (r.min_y + r.max_y) / 2.0f;
    // The eye is a 22-point square centred 16 points from the right edge. In a row from x = 0 to
    // 300 its centre is 284 and it spans 273 to 295.
    const float eye_cx = r.max_x - kEyeFromRight;
    const kit::Rect eye{eye_cx - kEyeSide / 2.0f, cy - kEyeSide / 2.0f, eye_cx + kEyeSide / 2.0f,
                        cy + kEyeSide / 2.0f};
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The right and bottom edges are excluded, so a pointer on the border between two touching
    // rows belongs to one of them only.
    const bool inside = mouse.x >= r.min_x && mouse.x < r.max_x && mouse.y >= r.min_y && mouse.y < r.max_y;
    // A hidden mask keeps its eye on show without the pointer, which marks it as hidden and leaves
    // a way to bring it back.
    const bool show_eye = inside || !mask.visible;
    kit::Response eye_resp;
    if (show_eye)
        eye_resp = kit::interact(id_of(fmt::format("maskVisible{}", mask.id)), eye, kit::Sense::Click);
    const kit::Response resp = kit::interact(id_of(row_name), r, kit::Sense::Click);
    // Selection wins over hover, so the selected row does not change colour under the pointer.
    const kit::Rgba fill = selected       ? kSelectedFill
                           : resp.hovered ? paint::scaled(kHoverFill, kHoverFade)
                                          : kRowFill;
    dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), fill.packed(), kRowRounding);
    // The first component stands for the whole mask; the empty case is tested first because
    // front() on an empty list is undefined.
    const kit::Icon icon =
        mask.components.empty() ? kEmptyMaskIcon : kind_icon(kind_of(mask.components.front()));
    kit::icons::paint(dl,
                      kit::Rect{r.min_x + kIconLeft, r.min_y + kIconTop, r.min_x + kIconLeft + kIconSide,
                                r.min_y + kIconTop + kIconSide},
                      icon, t.text);
    const kit::widgets::Font font{false, kNameSize};
    // The 64 points held back are 32 before the name and 32 after it. The eye begins 27 points
    // from the right edge, so the longest name stops 5 points short of it.
    const std::string shown = kit::widgets::one_line(mask.name, font, r.width() - kNameRoom);
    const ImVec2 size = paint::text_size(paint::regular(), kNameSize, shown);
    const float name_x = r.min_x + kNameLeft;
    paint::text_at(dl, paint::regular(), kNameSize, name_x, cy, shown,
                   mask.visible ? t.text_strong : t.text_faint);
    kit::widgets::add(fmt::format("maskName:{}", mask.id),
                      kit::Rect{name_x, cy - size.y / 2.0f, name_x + size.x, cy + size.y / 2.0f});
    // The full name is offered as a tooltip only when one_line had to alter it to fit.
    if (resp.hovered && shown != mask.name) ImGui::SetTooltip("%s", mask.name.c_str());
    if (show_eye) {
        kit::widgets::add(fmt::format("maskVisible:{}", mask.id), eye);
        const kit::Rect glyph{eye.min_x + kEyeInset, eye.min_y + kEyeInset, eye.max_x - kEyeInset,
                              eye.max_y - kEyeInset};
        kit::icons::paint(dl, glyph, mask.visible ? kit::Icon::Eye : kit::Icon::EyeOff,
                          eye_resp.hovered ? t.text_strong : t.text_muted);
        if (eye_resp.clicked) (void)app.run("mask.visible", with_id(mask.id));
    }
    // While the pointer is on the eye, the row ignores clicks, so toggling visibility does not
    // also select the mask or start a rename.
    if (!eye_resp.hovered) {
        if (resp.clicked) (void)app.run("mask.select", with_id(mask.id));
        if (resp.double_clicked) app.state().renaming_mask.emplace(mask.id, mask.name);
        const std::string menu = fmt::format("maskRowMenu{}", mask.id);
        if (secondary_click(resp)) ImGui::OpenPopup(menu.c_str());
        if (ImGui::BeginPopup(menu.c_str())) {
            row_menu(app, mask, index, count);
            ImGui::EndPopup();
        }
    }
    if (selected) selected_extras(app, mask.id);
}

void list_header(shell::VelmoraApp& app) {
    const kit::Tokens t = kit::Tokens::get();
    shell::UiState& ui = app.state();
    // The title goes straight to the draw list and does not move the cursor. The button is then
    // placed from this saved position, one button width in from the right edge of the content,
    // which keeps both on one line.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string_view title = kit::i18n::tr("Masks");
    paint::text_at(*ImGui::GetWindowDrawList(), paint::semibold(), kHeaderSize, at.x,
                   at.y + kOverlayButton / 2.0f, title, t.text);
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetContentRegionMax().x + ImGui::GetWindowPos().x - kOverlayButton, at.y));
    if (kit::widgets::icon_button("maskOverlay", kOverlayButton, kOverlayButton, kit::Icon::Eye,
                                  ui.maskOverlay, true, "Show overlay (O)")
            .clicked)
        ui.maskOverlay = !ui.maskOverlay;
}

}  // namespace

void mask_list(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    list_header(app);
    const auto& masks = settings.masks;
    // With no masks the function stops here, so the overlay options are left out as well.
    if (masks.empty()) {
        label(kit::i18n::tr("No masks yet. Choose a mask type above."), kNameSize,
              kit::Tokens::get().text_muted.packed(), "text:masksEmpty");
        return;
    }
    // This is an optional: when no mask is active it compares unequal to each id, and no row is
    // drawn as selected.
    const auto selected = app.session().active_mask();
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const develop::Mask& mask = masks[i];
        // The pushed id gives each row its own ID scope, so widgets and popups with the same name
        // in two rows do not collide. It must be popped on both branches.
        ImGui::PushID(static_cast<int>(mask.id));
        if (app.state().renaming_mask && app.state().renaming_mask->first == mask.id)
            rename_editor(app, mask);
        else
            mask_row(app, mask, i, masks.size(), selected == mask.id);
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0.0f, kOptionsGap));
    overlay_options(app);
}

void show(shell::VelmoraApp& app, catalog::PhotoId photo) {
    // Stands in when the photo has no stored settings, so the panel shows the empty list instead
    // of dereferencing a null handle. It is static because `settings` is a reference.
    static const develop::DevelopSettings kNoSettings{};
    const catalog::SettingsHandle stored = app.session().develop_of(photo);
    const develop::DevelopSettings& settings = stored ? *stored : kNoSettings;
    panels::header("Masking");
    {
        // The braces limit the inset's lifetime to the tiles, so it has ended before the divider
        // is drawn.
        const Inset inset(kTilesMargins);
        tiles(app);
    }
    kit::widgets::divider();
    {
        const Inset inset(kListMargins);
        mask_list(app, settings);
    }
    // Read again after the list, because a click on a row there runs mask.select. If the id is not
    // among the settings fetched above, the lower sections are skipped for this frame.
    const auto selected = app.session().active_mask();
    if (!selected) return;
    const auto it = std::find_if(settings.masks.begin(), settings.masks.end(),
                                 [&](const develop::Mask& m) { return m.id == *selected; });
    if (it == settings.masks.end()) return;
    // A copy, so components and adjustments are given the same mask whatever commands run in
    // between.
    const develop::Mask mask = *it;
    kit::widgets::divider();
    {
        const Inset inset(kComponentsMargins);
        components(app, mask);
    }
    if (app.state().tool == shell::Tool::brush) {
        kit::widgets::divider();
        brush_settings(app);
    }
    kit::widgets::divider();
    adjustments(app, mask);
}

}  // namespace vm::ui::panels::masking
