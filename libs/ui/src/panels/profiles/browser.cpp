/*
 * Draws a panel that shows the profiles as a two-column grid of thumbnails for one photo. show()
 * copies the photo's develop settings, draws the header and the current profile, then walks the
 * sections and draws their cells, with a Frame carrying what the cells share. A hovered cell puts
 * a trial copy of the settings into the app state's hoverPreview and its id into toolkit memory.
 * keep_hover() has to run after the cells, as it uses that id to hold the preview when no cell has
 * set one. Choosing a profile or toggling a favourite goes out as an app command.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <preview/job.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/profiles/profiles.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"
#include "lists.hpp"

namespace vm::ui::panels::profiles {
namespace {

constexpr float kHeaderHeight = 46.0f;
constexpr float kBackLeft = 12.0f;
constexpr float kBackTop = 9.0f;
constexpr float kBackSide = 28.0f;
constexpr float kTitleLeft = 46.0f;
constexpr float kTitleDrop = 2.0f;
constexpr float kTitleSize = 15.0f;
constexpr float kCurrentHeight = 34.0f;
constexpr float kCurrentLabelLeft = 24.0f;
constexpr float kCurrentNameLeft = 84.0f;
constexpr float kCurrentLabelSize = 13.0f;
constexpr float kCurrentNameSize = 14.0f;
constexpr float kAmountGap = 6.0f;
constexpr float kGroupHeight = 32.0f;
constexpr float kChevronX = 22.0f;
constexpr float kChevronSide = 12.0f;
constexpr float kGroupTitleX = 36.0f;
constexpr float kGroupTitleSize = 13.0f;
constexpr float kCountRight = 22.0f;
constexpr float kCountSize = 12.0f;
// Twice kCellLeft, so the two columns keep a margin of 22 on either side.
constexpr float kGridInset = 44.0f;
constexpr float kCellGap = 8.0f;
constexpr float kMinCell = 40.0f;
constexpr float kImageRatio = 0.75f;
// kCellReach covers 24 of these 30 with the cell's clickable area; the other 6 separate one row
// from the next.
constexpr float kRowExtra = 30.0f;
constexpr float kCellLeft = 22.0f;
constexpr float kCellReach = 24.0f;
constexpr float kImageCorner = 3.0f;
constexpr float kOutlineCorner = 4.0f;
constexpr float kNameLeft = 2.0f;
constexpr float kNameDrop = 12.0f;
constexpr float kNameSize = 12.0f;
constexpr float kStarInset = 13.0f;
// Side of the square that counts as the star; it is twice kStarBack, so it just encloses the dark
// disc.
constexpr float kStarArea = 20.0f;
constexpr float kStarBack = 10.0f;
constexpr float kStarSide = 12.0f;
constexpr float kSectionGap = 6.0f;
constexpr float kListTail = 30.0f;
constexpr int kStarBackAlpha = 110;
constexpr std::uint64_t kPreviewSize = 256;
constexpr std::string_view kColorProfile = "vm.color";
constexpr std::string_view kBrowserFallbackName = "Color";
constexpr std::uint64_t kLastHoverKey = kit::memory_key("last-profile-hover");
const kit::Rgba kOutline{240, 240, 240};
const kit::Rgba kWhite{255, 255, 255};

// The profile last previewed from the grid, kept across frames. The photo is stored with it so
// that keep_hover() can ignore the entry once another photo is shown.
struct LastHover {
    catalog::PhotoId photo;
    std::string id;
};

// The texture id is an integer, so it is widened to pointer size before the cast to ImTextureID.
void paint_cover(ImDrawList& dl, const shell::render::Tex& tex, const kit::Rect& r) {
    const auto [uv0, uv1] =
        kit::widgets::paint::cover_uv(static_cast<float>(tex.width), static_cast<float>(tex.height), r);
    dl.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex.id)), ImVec2(r.min_x, r.min_y),
                ImVec2(r.max_x, r.max_y), uv0, uv1);
}

struct Frame {
    shell::VelmoraApp& app;
    catalog::PhotoId photo;
    // Refers to the copy held by show(), so a Frame must not outlive that call.
    const develop::DevelopSettings& settings;
    float cell_w = 0.0f;
    float image_h = 0.0f;
};

// Reserves the whole row first, then places the button by absolute position. The cursor is saved
// after the reservation and put back after the button, because the button moves it; otherwise the
// divider would follow the button and not the row.
void header(shell::VelmoraApp& app) {
    const kit::Tokens t = kit::Tokens::get();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize(ImVec2(w, kHeaderHeight));
    const ImVec2 back = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + kBackLeft, at.y + kBackTop));
    if (kit::widgets::icon_button("profilesBack", kBackSide, kBackSide, kit::Icon::ChevronLeft, false, true,
                                  "Back to Edit")
            .clicked)
        app.state().right = shell::RightPanel::edit;
    ImGui::SetCursorScreenPos(back);
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(), kTitleSize,
                                 at.x + kTitleLeft, at.y + kHeaderHeight / 2.0f + kTitleDrop,
                                 kit::i18n::tr("Profiles"), t.text_strong);
    kit::widgets::divider();
}

void current_row(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(ImGui::GetContentRegionAvail().x, kCurrentHeight));
    const float cy = at.y + kCurrentHeight / 2.0f;
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kCurrentLabelSize,
                                 at.x + kCurrentLabelLeft, cy, kit::i18n::tr("Profile"), t.text_muted);
    // An id the session does not know still gets a readable name, the fallback.
    const auto info = app.session().profile_info(settings.profile.id);
    const std::string shown = info ? std::string(kit::i18n::profile_label(settings.profile.id, info->first))
                                   : std::string(kBrowserFallbackName);
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kCurrentNameSize,
                                 at.x + kCurrentNameLeft, cy, shown, t.text);
    // The amount slider is left out for kColorProfile, so this row is shorter for that profile.
    if (settings.profile.id != kColorProfile) {
        edit::control(app, settings, "profile.amount", true);
        ImGui::Dummy(ImVec2(0.0f, kAmountGap));
    }
    kit::widgets::divider();
}

// Draws one clickable heading and returns whether its cells should be drawn. The result is the
// state from before a click in this frame, so a fold or unfold shows from the next frame on.
bool section_header(const Section& s, float width) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(width, kGroupHeight));
    const kit::Rect r{at.x, at.y, at.x + width, at.y + kGroupHeight};
    // An imported group may share its title with a built-in one. The "lut:" part keeps their
    // widget ids apart, and the storage key below does the same with the imported flag. Both use
    // the untranslated title, so the fold state does not depend on the display language.
    const std::string name = (s.imported ? "profileGroup:lut:" : "profileGroup:") + s.title;
    const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
    kit::widgets::add(name, r);
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(fmt::format("profile-group:{}:{}", s.imported, s.title).c_str());
    // A group that was never clicked has no stored value and counts as open.
    const bool open = storage.GetBool(key, true);
    const float cy = (r.min_y + r.max_y) / 2.0f;
    const float cx = r.min_x + kChevronX;
    kit::icons::paint(
        dl,
        kit::Rect{cx - kChevronSide / 2, cy - kChevronSide / 2, cx + kChevronSide / 2, cy + kChevronSide / 2},
        open ? kit::Icon::ChevronDown : kit::Icon::ChevronRight, t.text);
    kit::widgets::paint::text_at(dl, kit::widgets::paint::semibold(), kGroupTitleSize, r.min_x + kGroupTitleX,
                                 cy, s.shown, t.text);
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kCountSize, r.max_x - kCountRight, cy,
                                 fmt::format("{}", s.cells.size()), t.text_muted, true);
    if (resp.clicked) storage.SetBool(key, !open);
    return open;
}

// Draws one profile at an absolute position inside a row that show() has already reserved. The
// whole cell is a single click target; the star is not a widget of its own but a region tested
// against the mouse position.
void cell(Frame& f, const Section& s, const Listed& p, float x0, float y0) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    engine::Session& session = f.app.session();
    const float x1 = x0 + f.cell_w;
    const kit::Rect area{x0, y0, x1, y0 + f.image_h + kCellReach};
    // A favourite appears both in the favourites section and in its own group, so the two cells
    // need different ids in the same frame.
    const std::string name =
        s.favorites ? fmt::format("profileCell:fav:{}", p.id) : fmt::format("profileCell:{}", p.id);
    const kit::Response r = kit::interact(ImGui::GetID(name.c_str()), area, kit::Sense::Click);
    kit::widgets::add(name, area);
    const kit::Rect image{x0, y0, x1, y0 + f.image_h};
    dl.AddRectFilled(ImVec2(image.min_x, image.min_y), ImVec2(image.max_x, image.max_y),
                     t.surface_fill.packed(), kImageCorner);
    // The photo's settings with only the profile swapped. The same object serves the thumbnail and
    // the hover preview; it is shared and const, so neither can alter it for the other.
    const auto preview = std::make_shared<const develop::DevelopSettings>(with_profile_id(f.settings, p.id));
    // Without a job or a finished texture the filled rectangle drawn above stays visible as a
    // placeholder.
    if (auto job = session.variant_job(f.photo, *preview, kPreviewSize))
        if (const shell::render::Tex* tex = f.app.renderer().variant(std::move(*job)))
            paint_cover(dl, *tex, image);
    // The outline for the current profile wins over the hover outline.
    const bool current = p.id == f.settings.profile.id;
    if (current)
        dl.AddRect(ImVec2(image.min_x - 1.0f, image.min_y - 1.0f),
                   ImVec2(image.max_x + 1.0f, image.max_y + 1.0f), kOutline.packed(), kOutlineCorner,
                   ImDrawFlags_None, 2.0f);
    else if (r.hovered)
        dl.AddRect(ImVec2(image.min_x - 0.5f, image.min_y - 0.5f),
                   ImVec2(image.max_x + 0.5f, image.max_y + 0.5f), t.text_muted.packed(), kImageCorner,
                   ImDrawFlags_None, 1.0f);
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kNameSize, x0 + kNameLeft,
                                 y0 + f.image_h + kNameDrop, p.shown, current ? t.text_strong : t.text);

    const ImVec2 sc(x1 - kStarInset, y0 + kStarInset);
    const kit::Rect star{sc.x - kStarArea / 2, sc.y - kStarArea / 2, sc.x + kStarArea / 2,
                         sc.y + kStarArea / 2};
    kit::widgets::add((s.favorites ? "profileStar:fav:" : "profileStar:") + p.id, star);
    const auto& favs = session.profile_favorites();
    const bool favorite = std::find(favs.begin(), favs.end(), p.id) != favs.end();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Hovering the star is also hovering the cell, so this narrower test is what separates the
    // two.
    const bool over_star = r.hovered && star.contains(mouse.x, mouse.y);
    if (favorite || r.hovered) {
        dl.AddCircleFilled(sc, kStarBack, IM_COL32(0, 0, 0, kStarBackAlpha));
        kit::icons::paint(
            dl,
            kit::Rect{sc.x - kStarSide / 2, sc.y - kStarSide / 2, sc.x + kStarSide / 2, sc.y + kStarSide / 2},
            favorite ? kit::Icon::StarFilled : kit::Icon::Star,
            favorite || over_star ? t.rating_star : kWhite);
    }
    // No preview is set from the star or from the current profile, whose look is already applied.
    if (r.hovered && !over_star && !current) {
        f.app.state().hoverPreview = shell::UiState::HoverPreview{preview, caption(p.shown)};
        kit::toolkit::memory().insert(kLastHoverKey, std::optional<LastHover>(LastHover{f.photo, p.id}));
    }
    // The text goes through "%s" so that a percent sign in a profile name is not read as a format.
    if (r.hovered) ImGui::SetTooltip("%s", fmt::format("{} ({})", p.shown, p.group).c_str());
    if (r.clicked) {
        json::Value params = json::Value::object();
        params.set("id", p.id);
        const ImVec2 at = ImGui::GetIO().MousePos;
        // The position decides what the click means. On the star it toggles the favourite, even
        // for the current profile; elsewhere it selects the profile, unless that is already
        // current.
        if (star.contains(at.x, at.y)) {
            (void)f.app.run("profile.favorite", std::move(params));
        } else if (!current) {
            params.set("amount", std::uint64_t{100});
            (void)f.app.run("develop.profile", std::move(params));
            // The stored hover is emptied once its profile is chosen, so keep_hover() does not
            // bring that preview back from an old entry.
            kit::toolkit::memory().insert(kLastHoverKey, std::optional<LastHover>());
        }
    }
}

// Keeps the last preview alive while the pointer is inside the panel but no cell sets one, for
// instance in the gap between two cells or over a heading. Without it the preview would drop out
// on the way from one cell to the next.
void keep_hover(Frame& f, const kit::Rect& area) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    kit::Memory& memory = kit::toolkit::memory();
    // Leaving the panel forgets the entry, so coming back over a gap does not revive an old
    // preview. ImGui reports an invalid position when there is no mouse.
    if (!ImGui::IsMousePosValid(&m) || !area.contains(m.x, m.y)) {
        memory.insert(kLastHoverKey, std::optional<LastHover>());
        return;
    }
    // A preview that is already set takes precedence over the remembered one.
    if (f.app.state().hoverPreview) return;
    const auto* last = memory.find<std::optional<LastHover>>(kLastHoverKey);
    // The entry may never have been written, may have been emptied, or may belong to another
    // photo.
    if (last == nullptr || !last->has_value() || (*last)->photo != f.photo) return;
    // The profile may no longer be known to the session since it was hovered.
    const auto info = f.app.session().profile_info((*last)->id);
    if (!info) return;
    f.app.state().hoverPreview = shell::UiState::HoverPreview{
        std::make_shared<const develop::DevelopSettings>(with_profile_id(f.settings, (*last)->id)),
        caption(kit::i18n::profile_label((*last)->id, info->first))};
}

}  // namespace

// Splits the width left after margins and gap between two columns. With 300 available, the cell is
// (300 - 44 - 8) / 2 = 124 wide, the image 93 high and the row 123. Below 132 the minimum of 40
// applies, and the two columns then need more than the available width.
CellSize cell_size(float available) {
    const float w = std::max((available - kGridInset - kCellGap) * 0.5f, kMinCell);
    const float h = std::round(w * kImageRatio);
    return CellSize{w, h, h + kRowExtra};
}

void show(shell::VelmoraApp& app, catalog::PhotoId photo) {
    const auto handle = app.session().develop_of(photo);
    // Defaults stand in when the session has no settings for the photo. The copy lasts for the
    // whole call, and the Frame and the cells refer to it.
    const develop::DevelopSettings settings = handle ? *handle : develop::DevelopSettings{};
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const kit::Rect area{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    header(app);
    current_row(app, settings);
    const float width = ImGui::GetContentRegionAvail().x;
    const CellSize cs = cell_size(width);
    Frame f{app, photo, settings, cs.width, cs.image};
    const std::vector<Section> all = sections(app.session());
    for (const Section& s : all) {
        if (!section_header(s, width)) continue;
        // Two cells per row: five profiles give rows 0-1, 2-3 and a last row with 4 alone. The
        // full row height is reserved before its cells are placed, so layout does not depend on
        // what they draw.
        for (std::size_t i = 0; i < s.cells.size(); i += 2) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::ItemSize(ImVec2(width, cs.row));
            for (std::size_t c = 0; c < 2 && i + c < s.cells.size(); ++c)
                cell(f, s, s.cells[i + c], at.x + kCellLeft + static_cast<float>(c) * (cs.width + kCellGap),
                     at.y);
        }
        ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    }
    ImGui::Dummy(ImVec2(0.0f, kListTail));
    keep_hover(f, area);
}

}  // namespace vm::ui::panels::profiles
