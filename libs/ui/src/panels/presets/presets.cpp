/*
 * Draws the presets panel: a header with two buttons, an Amount slider once a preset has been
 * applied, and the presets in collapsible groups. A hovered row places a preview in the UI state,
 * and a click applies the preset and records it in the toolkit's memory. The slider, the
 * highlighted row and the held hover are worked out from that memory on later frames. `show` fixes
 * the order: header and slider run first because they can change what the rows read, and
 * `keep_hover` runs last because it fills in only when no row set a preview.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <develop/controls.hpp>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <map>
#include <memory>
#include <preview/job.hpp>
#include <ui/dialogs/checklist/checklist.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/presets/presets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

#include "../../kit/widget_paint.hpp"
#include "menus.hpp"

namespace vm::ui::panels::presets {
namespace {

constexpr float kHeaderHeight = 46.0f;
constexpr float kHeaderLeft = 24.0f;
constexpr float kHeaderDrop = 2.0f;
constexpr float kHeaderSize = 15.0f;
constexpr float kButtonSide = 28.0f;
constexpr float kGroupHeight = 32.0f;
constexpr float kChevronX = 22.0f;
constexpr float kChevronSide = 12.0f;
constexpr float kGroupNameX = 36.0f;
constexpr float kGroupNameSize = 13.0f;
// With thumbnails a row is 54 high and its box spans 36 to 102 across and 5 from the top and
// bottom, so the picture is 66 by 44, a 3:2 shape. The name then starts at 102 + 10 = 112 instead
// of 40.
constexpr float kRowThumbs = 54.0f;
constexpr float kRowPlain = 26.0f;
constexpr float kHoverShade = 0.7f;
constexpr float kBoxLeft = 36.0f;
constexpr float kBoxRight = 102.0f;
constexpr float kBoxInset = 5.0f;
constexpr float kBoxCorner = 2.0f;
constexpr float kNameGap = 10.0f;
constexpr float kNamePlainX = 40.0f;
constexpr float kNameSize = 13.0f;
constexpr float kStarInset = 20.0f;
constexpr float kStarSide = 12.0f;
constexpr float kListTail = 30.0f;
constexpr std::uint64_t kThumbSize = 128;
// The amount a click applies; it equals the default in `kAmountSpec`, so the slider appears at its
// default position.
constexpr double kFullAmount = 100.0;
constexpr const char* kScrollId = "presets-scroll";
constexpr const char* kMoreMenu = "presets-more-menu";
// Keys into the toolkit's memory, which outlasts the frame. The values are an `Applied`, an
// optional `LastHover` and an optional mouse position; reads and writes have to use the same type.
constexpr std::uint64_t kAmountKey = kit::memory_key("preset-amount");
constexpr std::uint64_t kLastHoverKey = kit::memory_key("last-preset-hover");
constexpr std::uint64_t kClickedAtKey = kit::memory_key("preset-clicked-at");

const develop::ControlSpec kAmountSpec{
    "presetAmount", "Amount", develop::Section::Profile, 0.0, 200.0, 100.0, 1.0, 0, develop::Track::plain()};

// The preset hovered last, kept while the pointer stays over the list.
struct LastHover {
    // The photo on which the hover took place; `keep_hover` ignores the entry once another photo
    // is active.
    catalog::PhotoId photo;
    // A copy, so the entry does not depend on the list drawn in that frame.
    develop::Preset preset;
    std::string caption;
};

// Built-in names are translated; a user's own name is shown exactly as stored.
std::string shown_name(const develop::Preset& p) {
    return p.builtin ? std::string(kit::i18n::tr(p.name)) : p.name;
}

json::Value apply_params(std::string_view id, json::Value amount) {
    json::Value p = json::Value::object();
    p.set("id", std::string(id));
    p.set("amount", std::move(amount));
    return p;
}

// Call it right after applying: it records the depth of the undo stack and the label on top, by
// which `reapply` later recognises that the application is still the latest edit.
Applied applied_now(const engine::Session& s, std::string id, double amount) {
    return Applied{std::move(id), amount, s.undo().size(),
                   s.undo().empty() ? std::string() : s.undo().back().label};
}

// Previews use strength 1.0 whatever the slider says, and work on a copy, so the photo's own
// settings stay untouched.
std::shared_ptr<const develop::DevelopSettings> preview_of(const develop::Preset& p,
                                                           const develop::DevelopSettings& settings) {
    return std::make_shared<const develop::DevelopSettings>(p.apply(settings, 1.0));
}

void header(shell::VelmoraApp& app) {
    const kit::Tokens t = kit::Tokens::get();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // Reserves the whole header strip first. The title and buttons are then placed freely inside
    // it, and the saved cursor position is restored before the divider.
    ImGui::ItemSize(ImVec2(w, kHeaderHeight));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(), kHeaderSize,
                                 at.x + kHeaderLeft, at.y + kHeaderHeight / 2.0f + kHeaderDrop,
                                 kit::i18n::tr("Presets"), t.text_strong);
    const ImVec2 back = ImGui::GetCursorScreenPos();
    const float top = at.y + (kHeaderHeight - kButtonSide) / 2.0f;
    // The buttons sit against the right edge, the menu button 28 from it and the create button 56.
    // Both start (46 - 28) / 2 = 9 below the top.
    ImGui::SetCursorScreenPos(ImVec2(at.x + w - kButtonSide, top));
    if (kit::widgets::icon_button("presetMore", kButtonSide, kButtonSide, kit::Icon::More, false, true,
                                  "More preset options")
            .clicked)
        ImGui::OpenPopup(kMoreMenu);
    ImGui::SetCursorScreenPos(ImVec2(at.x + w - 2.0f * kButtonSide, top));
    if (kit::widgets::icon_button("presetCreate", kButtonSide, kButtonSide, kit::Icon::Plus, false,
                                  app.session().active().has_value(), "Create Preset…")
            .clicked)
        open_dialog(app.state(), dialogs::Dialog{dialogs::checklist::create_preset()});
    // Asked every frame, because the pop-up stays open over many frames after the click that
    // opened it.
    if (ImGui::BeginPopup(kMoreMenu)) {
        more_menu(app);
        ImGui::EndPopup();
    }
    ImGui::SetCursorScreenPos(back);
    kit::widgets::divider();
}

void amount_slider(shell::VelmoraApp& app) {
    kit::Memory& memory = kit::toolkit::memory();
    Applied* applied = memory.find<Applied>(kAmountKey);
    // Before the first click on a preset there is nothing to adjust, so the slider takes no space.
    if (applied == nullptr) return;
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, kAmountSpec, true, std::nullopt, applied->amount);
    // The new record replaces the old one, so that the next step of a drag compares against the
    // undo entry just made.
    if (out.changed) *applied = reapply(app, *applied, out.value);
    kit::widgets::divider();
}

// Returns whether the group's rows are to be drawn. That is the state before this frame's click,
// so a toggle shows from the next frame.
bool group_header(shell::VelmoraApp& app, const Group& g, float width) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(width, kGroupHeight));
    const kit::Rect r{at.x, at.y, at.x + width, at.y + kGroupHeight};
    const std::string name = "presetGroup:" + g.name;
    const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
    kit::widgets::add(name, r);
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(("preset-group:" + g.name).c_str());
    // Groups are open until closed. The state is stored in the current window under the group's
    // name, so a renamed group starts open again.
    const bool open = storage.GetBool(key, true);
    const float cy = (r.min_y + r.max_y) / 2.0f;
    const float cx = r.min_x + kChevronX;
    kit::icons::paint(
        dl,
        kit::Rect{cx - kChevronSide / 2, cy - kChevronSide / 2, cx + kChevronSide / 2, cy + kChevronSide / 2},
        open ? kit::Icon::ChevronDown : kit::Icon::ChevronRight, t.text);
    // A group counts as the user's own only without built-in members; such a name is shown as
    // written, any other is translated.
    kit::widgets::paint::text_at(dl, kit::widgets::paint::semibold(), kGroupNameSize, r.min_x + kGroupNameX,
                                 cy, g.user ? std::string_view(g.name) : kit::i18n::tr(g.name), t.text);
    if (resp.clicked) storage.SetBool(key, !open);
    const std::string menu = "preset-group-menu:" + g.name;
    // The right click is tested by hand because the row is drawn directly and is not an ImGui
    // widget with a context menu of its own.
    if (resp.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(menu.c_str());
    if (ImGui::BeginPopup(menu.c_str())) {
        // Gets the stored name rather than the translated one, since the export selects by it.
        group_menu(app, g.name);
        ImGui::EndPopup();
    }
    return open;
}

// What the rows share in one frame.
struct ListFrame {
    std::optional<catalog::PhotoId> active;
    // Stays empty without an active photo, or when its settings cannot be read; the rows then have
    // no previews.
    std::optional<develop::DevelopSettings> settings;
    bool thumbs = false;
    float row_height = kRowPlain;
    // Null until a preset has been applied; otherwise it names the row to highlight.
    const Applied* applied = nullptr;
};

void thumbnail(shell::VelmoraApp& app, catalog::PhotoId photo, const develop::DevelopSettings& preview,
               const kit::Rect& box) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // The filled box is drawn first and remains as the placeholder when there is no job or no
    // texture yet.
    dl.AddRectFilled(ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y),
                     kit::Tokens::get().surface_fill.packed(), kBoxCorner);
    auto job = app.session().variant_job(photo, preview, kThumbSize);
    if (!job) return;
    const shell::render::Tex* tex = app.renderer().variant(std::move(*job));
    if (tex == nullptr) return;
    // The texture coordinates are worked out from the texture's size and the box, so the picture
    // can fill a box of other proportions.
    const auto [uv0, uv1] =
        kit::widgets::paint::cover_uv(static_cast<float>(tex->width), static_cast<float>(tex->height), box);
    dl.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y), uv0, uv1);
}

// A click applies the preset and the rows below the Amount slider move: the row that comes under the
// still pointer is not previewed until the pointer moves.
bool hover_held() {
    auto& at = kit::toolkit::memory().get_or_default<std::optional<ImVec2>>(kClickedAtKey);
    if (!at) return false;
    const ImVec2 m = ImGui::GetIO().MousePos;
    // An exact comparison is enough: a pointer at rest reports the same position each frame, and
    // any movement ends the hold.
    if (m.x == at->x && m.y == at->y) return true;
    // Cleared for good, so returning to the spot of the click does not hold the preview back
    // again.
    at.reset();
    return false;
}

// Draws one row; answers whether it asked for a thumbnail (only rows on screen do, so that the rows
// scrolled away do not take the renderer's textures from those in view).
bool preset_row(shell::VelmoraApp& app, const develop::Preset& p, const ListFrame& f, float width) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const std::string shown = shown_name(p);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(width, f.row_height));
    const kit::Rect r{at.x, at.y, at.x + width, at.y + f.row_height};
    const std::string name = "preset:" + p.id;
    const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
    kit::widgets::add(name, r);
    // The applied row keeps its accent colour under the pointer; the hover shade is only for other
    // rows.
    if (f.applied != nullptr && f.applied->id == p.id)
        dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), t.accent.packed());
    else if (resp.hovered)
        dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y),
                         kit::widgets::paint::scaled(t.cell_hover_fill, kHoverShade).packed());
    const bool shown_now = ImGui::IsRectVisible(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y));
    std::shared_ptr<const develop::DevelopSettings> preview;
    // Applying a preset to the settings is work for every row, so it is done only for a visible
    // thumbnail or a hovered row.
    if (((f.thumbs && shown_now) || resp.hovered) && f.settings) preview = preview_of(p, *f.settings);
    float name_x = r.min_x + kNamePlainX;
    bool asked = false;
    if (f.thumbs && f.active) {
        const kit::Rect box{r.min_x + kBoxLeft, r.min_y + kBoxInset, r.min_x + kBoxRight,
                            r.max_y - kBoxInset};
        if (shown_now && preview) {
            thumbnail(app, *f.active, *preview, box);
            asked = true;
        }
        // The name moves right whenever thumbnails are on, even if this row's picture is not
        // ready, so the names stay aligned.
        name_x = box.max_x + kNameGap;
    }
    const float cy = (r.min_y + r.max_y) / 2.0f;
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kNameSize, name_x, cy, shown, t.text);
    if (p.favorite) {
        const float cx = r.max_x - kStarInset;
        kit::icons::paint(
            dl, kit::Rect{cx - kStarSide / 2, cy - kStarSide / 2, cx + kStarSide / 2, cy + kStarSide / 2},
            kit::Icon::StarFilled, t.rating_star);
    }
    const std::string text = caption(shown);
    // `hover_held` comes last in the condition, so the hold is tested, and ended, only on a
    // hovered row that has a preview.
    if (resp.hovered && preview && !hover_held()) {
        app.state().hoverPreview = shell::UiState::HoverPreview{preview, text};
        // Remembered so that `keep_hover` can show the same preset again while the pointer is
        // between rows.
        if (f.active)
            kit::toolkit::memory().insert(kLastHoverKey,
                                          std::optional<LastHover>(LastHover{*f.active, p, text}));
    }
    if (resp.clicked) {
        (void)app.run("preset.apply",
                      apply_params(p.id, json::Value(static_cast<std::uint64_t>(kFullAmount))));
        // Has to follow the command above, since it reads the undo stack that the command leaves
        // behind.
        kit::toolkit::memory().insert(kAmountKey, applied_now(app.session(), p.id, kFullAmount));
        // Without this `keep_hover` would bring the old preview back while `hover_held` is
        // suppressing the row's own.
        kit::toolkit::memory().insert(kLastHoverKey, std::optional<LastHover>());
        kit::toolkit::memory().insert(kClickedAtKey, std::optional<ImVec2>(ImGui::GetIO().MousePos));
        app.toast_for(text, shell::kConfirmToastSeconds);
    }
    const std::string menu = "preset-row-menu:" + p.id;
    if (resp.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(menu.c_str());
    if (ImGui::BeginPopup(menu.c_str())) {
        // Passes both the shown name and the stored group; `move_targets` compares against the
        // stored one.
        row_menu(app, RowMenu{p.favorite, p.builtin, p.id, shown, p.group});
        ImGui::EndPopup();
    }
    return asked;
}

// Keeps the last hovered preset on the loupe while the pointer moves over the list between rows.
void keep_hover(shell::VelmoraApp& app, const ListFrame& f, const kit::Rect& area) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    const bool known = ImGui::IsMousePosValid(&m);
    kit::Memory& memory = kit::toolkit::memory();
    // A pointer outside the list, or with no valid position, forgets the last hover, so coming
    // back between two rows shows nothing until a row is hovered.
    if (!known || m.x < area.min_x || m.x > area.max_x || m.y < area.min_y || m.y > area.max_y) {
        memory.insert(kLastHoverKey, std::optional<LastHover>());
        return;
    }
    // A preview set by a row in this frame takes precedence.
    if (app.state().hoverPreview || !f.settings || !f.active) return;
    const auto* last = memory.find<std::optional<LastHover>>(kLastHoverKey);
    if (last == nullptr || !last->has_value() || (*last)->photo != *f.active) return;
    // Worked out afresh from the current settings, so it also follows edits made since the hover.
    app.state().hoverPreview =
        shell::UiState::HoverPreview{preview_of((*last)->preset, *f.settings), (*last)->caption};
}

}  // namespace

// Collects presets by group, with the groups sorted by stored name and the members in list order.
// Groups B, A, B give A with index 1 and B with indices 0 and 2. The indices are valid only for
// the vector passed in.
std::vector<Group> grouped(const std::vector<develop::Preset>& presets) {
    std::map<std::string, Group> by_name;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        Group& g = by_name[presets[i].group];
        g.name = presets[i].group;
        // A single built-in member is enough to make this false for the whole group.
        g.user = g.user && !presets[i].builtin;
        g.members.push_back(i);
    }
    std::vector<Group> out;
    out.reserve(by_name.size());
    for (auto& [name, g] : by_name) out.push_back(std::move(g));
    return out;
}

// One wording for the preview's caption and for the toast after a click.
std::string caption(std::string_view shown) {
    return kit::i18n::format("Preset: {}", shown);
}

// Offers the distinct groups of user presets other than the row's own, sorted. User presets in B,
// A, B and C, asked from C, give A and B; groups that hold only built-in presets are left out.
std::vector<std::string> move_targets(const std::vector<develop::Preset>& presets,
                                      std::string_view own_group) {
    std::vector<std::string> groups;
    for (const auto& p : presets)
        if (!p.builtin && p.group != own_group) groups.push_back(p.group);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// Changes the amount by replacing the last application instead of stacking another on it.
Applied reapply(shell::VelmoraApp& app, const Applied& applied, double amount) {
    const engine::Session& s = app.session();
    // Both depth and label have to match. If the preset was applied at depth 5 and is still on
    // top, it is undone and applied again, so a drag does not add a step for each movement. If
    // another edit has raised the depth to 6, nothing is undone and the preset goes on top.
    const bool on_top = !s.undo().empty() && s.undo().size() == applied.undo_depth &&
                        s.undo().back().label == applied.undo_label;
    if (on_top) (void)app.run("edit.undo", json::Value::object());
    (void)app.run("preset.apply", apply_params(applied.id, json::Value(amount)));
    // Reads the stack again, since its depth and top label may differ from those recorded before.
    return applied_now(app.session(), applied.id, amount);
}

void show(shell::VelmoraApp& app) {
    // No vertical spacing, so rows touch and their hover areas leave no gaps; the horizontal
    // spacing is kept.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    header(app);
    amount_slider(app);
    engine::Session& s = app.session();
    ListFrame f;
    // Read after the header and slider, so previews start from settings that already include a
    // change of amount in this frame.
    f.active = s.active();
    if (f.active)
        if (const auto settings = s.develop_of(*f.active)) f.settings = *settings;
    // Thumbnails need a photo to render; without one the rows use the plain height of 26 even when
    // the option is on.
    f.thumbs = f.active.has_value() && app.state().presetThumbs;
    f.row_height = f.thumbs ? kRowThumbs : kRowPlain;
    f.applied = kit::toolkit::memory().find<Applied>(kAmountKey);
    ImGui::BeginChild(kScrollId, ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_NoBackground);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // The visible area of the scrolling child, not its full content; `keep_hover` tests the
    // pointer against it.
    const kit::Rect area{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    const float width = ImGui::GetContentRegionAvail().x;
    // The rows may change the list (a menu's delete or rename): draw from a copy.
    const std::vector<develop::Preset> list = s.presets();
    std::uint64_t thumbs_asked = 0;
    for (const Group& g : grouped(list)) {
        // The rows of a closed group are skipped entirely, so they ask for no thumbnails.
        if (!group_header(app, g, width)) continue;
        for (const std::size_t i : g.members) thumbs_asked += preset_row(app, list[i], f, width) ? 1 : 0;
    }
    auto& demand = app.renderer().variant_demand;
    // Only raises the demand, so a larger number already recorded there is kept.
    demand = std::max(demand, thumbs_asked);
    ImGui::Dummy(ImVec2(0.0f, kListTail));
    // Has to come after all rows, because it acts only if none of them set a preview.
    keep_hover(app, f, area);
    ImGui::EndChild();
    // Pairs with the push at the top; without it the changed spacing would carry over to whatever
    // is drawn next.
    ImGui::PopStyleVar();
}

}  // namespace vm::ui::panels::presets
