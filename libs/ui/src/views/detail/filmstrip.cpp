// The filmstrip: one cell per photo in view inside a sideways scroll area, only the cells of the index range
// near the visible part drawn; the active photo scrolled into the middle when it changed or when the strip
// reappears, once the pointer is off the strip.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <preview/job.hpp>
#include <preview/render_keys.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/label_colours.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/detail/filmstrip.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/grid/cell.hpp>
#include <vector>

#include "../../kit/widget_paint.hpp"
#include "index_near.hpp"

namespace vm::ui::views::detail {
namespace {

namespace paint = kit::widgets::paint;

// The scrolling area starts this far below the strip's top edge and stops the same distance above
// its bottom edge.
constexpr float kTopBand = 4.0f;
constexpr float kEmptyTextSize = 12.5f;
constexpr float kContentInset = 16.0f;
// Four cells past either edge of the view are drawn too, so their thumbnails are requested before
// they scroll in.
constexpr float kDrawnMargin = 4.0f * kFilmCell;
constexpr float kNameInset = 8.0f;
constexpr float kNameTop = 10.0f;
constexpr float kNameSize = 10.0f;
constexpr float kFormatSize = 8.5f;
constexpr float kImageSide = 10.0f;
// The space above the image holds the name line and is kept even when names are switched off, so
// images do not change size with that setting.
constexpr float kImageTop = 22.0f;
constexpr float kImageBottom = 8.0f;
constexpr float kOutline = 1.5f;
constexpr float kHoverShade = 0.6f;
constexpr float kBadgeBand = 15.0f;
constexpr std::uint8_t kBadgeAlpha = 130;
constexpr float kBadgeStar = 8.0f;
constexpr float kBadgeStarPitch = 9.0f;
constexpr float kBadgeIcon = 10.0f;
constexpr float kBadgeLeft = 3.0f;
// Ten points of icon plus three of margin, which matches kBadgeLeft on the other side.
constexpr float kEditedFromRight = 13.0f;
constexpr std::uint32_t kThumbPriority = 8;
constexpr float kThumbBase = 128.0f;
constexpr float kMaxThumbScale = 2.0f;
constexpr std::size_t kStemMax = 14;
// One less than kStemMax, so a shortened stem with its ellipsis is again 14 characters long.
constexpr std::size_t kStemCut = 13;
constexpr float kStripLinesPerWheelStep = 5.0f;
constexpr std::uint64_t kFollowKey = kit::memory_key("film-follow-active");

// What the strip remembers from one frame to the next to decide whether it must scroll to the
// active photo.
struct Follow {
    std::optional<catalog::PhotoId> active;
    // The ImGui frame number in which the strip last showed photos; a gap to the current one means
    // it was away or empty.
    std::int64_t pass = -1;
    bool seen = false;
    // A follow put off while the pointer was over the strip, or made in the list shown before a view
    // change while the view's new list is made: followed again once that list is shown.
    bool owed = false;
};

// The cells from `first` up to `last` (not included), by their place in the strip.
struct CellRange {
    std::size_t first = 0;
    std::size_t last = 0;
};

// The cells of a strip of `count` that reach into [left, right] (points from the strip's start).
CellRange cells_within(float left, float right, std::size_t count) {
    const auto n = static_cast<double>(count);
    // Clamping happens in double, before the cast: near the start of the strip the margin makes
    // left negative, which an unsigned index cannot hold. Using first as the lower bound for last
    // keeps the range from running backwards.
    const double first = std::clamp(std::ceil(static_cast<double>(left) / kFilmCell - 1.0), 0.0, n);
    const double last = std::clamp(std::floor(static_cast<double>(right) / kFilmCell) + 1.0, first, n);
    return CellRange{static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// The toggle/range/replace word of a click with the frame's modifiers.
engine::cmd::library::SelectMode select_mode(const ImGuiIO& io) {
    using engine::cmd::library::SelectMode;
    // Ctrl or Super is tested first, so Ctrl+Shift toggles and does not extend a range.
    if (io.KeyCtrl || io.KeySuper) return SelectMode::Toggle;
    if (io.KeyShift) return SelectMode::Range;
    return SelectMode::Replace;
}

// Runs for each drawn cell in each frame, so it leaves early when the renderer's thumbnail is
// current or the photo still waits for one. If the session gives no job, nothing is remembered and
// the next frame asks again.
void request_thumb(shell::VelmoraApp& app, const std::shared_ptr<const catalog::Photo>& photo, float ppp) {
    // Size in pixels, growing with display density up to a factor of 2: a ppp of 1 gives 256, 1.5
    // gives 384, and 2 or more gives 512.
    const auto size =
        static_cast<std::uint64_t>(2.0f * std::floor(kThumbBase * std::min(ppp, kMaxThumbScale)));
    const std::uint64_t bucket = preview::keys::thumb_bucket(size);
    auto& renderer = app.renderer();
    if (renderer.thumb_current(photo, bucket, kThumbPriority)) return;
    if (grid::thumb_waits(app, photo->id)) return;
    if (auto job = app.session().thumb_job(photo->id, size)) {
        // The key must be read here, before the next statement moves the job away.
        renderer.remember_thumb(photo, bucket, job->key, false);
        renderer.request(shell::render::Slot::thumb(photo->id), std::move(*job), kThumbPriority);
    }
}

void cell(shell::VelmoraApp& app, const std::shared_ptr<const catalog::Photo>& photo, const kit::Rect& r) {
    auto& session = app.session();
    const kit::Tokens t = kit::Tokens::get();
    const shell::UiState& s = app.state();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const catalog::PhotoId id = photo->id;
    // The widget id comes from the photo and not from its place, so a cell keeps its identity when
    // the list is reordered.
    const std::string cell_id = fmt::format("film{}", id.value);
    const kit::Response resp = kit::interact(ImGui::GetID(cell_id.c_str()), r, kit::Sense::Click, false);
    kit::widgets::add(fmt::format("film:{}", id.value), r);
    const bool active = session.active() == id;
    // The active photo counts as selected even if the selection does not contain it; only the
    // outline colour below tells the two apart.
    const bool selected = active || app.selection_facts().selected(session, id);
    kit::Rgba fill = selected       ? t.cell_hover_fill
                     : resp.hovered ? paint::scaled(t.cell_hover_fill, kHoverShade)
                                    : t.surface_fill;
    // The label colour is mixed into the fill chosen above, so hover and selection still show
    // through on labelled cells.
    if (photo->label)
        fill = paint::mix(fill, kit::kLabelColours[static_cast<std::size_t>(*photo->label)].colour,
                          selected ? t.label_tint_selected : t.label_tint);
    dl->AddRectFilled(paint::im(r.min_x, r.min_y), paint::im(r.max_x, r.max_y), fill.packed());
    if (s.settings.filmNames) {
        paint::text_at(*dl, paint::regular(), kNameSize, r.min_x + kNameInset, r.min_y + kNameTop,
                       film_stem(photo->file_name), t.text_muted);
        paint::text_at(*dl, paint::semibold(), kFormatSize, r.max_x - kNameInset, r.min_y + kNameTop,
                       photo->format, t.text_muted, true);
    }
    request_thumb(app, photo, pixels_per_point());
    const auto& renderer = app.renderer();
    const shell::render::Tex* tex = renderer.texture(shell::render::Slot::thumb(id));
    // Until the proper thumbnail has a texture, the quick one stands in. With neither, the cell
    // shows no image, outline or badges, but can still be clicked.
    if (tex == nullptr) tex = renderer.texture(shell::render::Slot::thumb_quick(id));
    if (tex != nullptr && tex->width > 0 && tex->height > 0) {
        const kit::Rect box{r.min_x + kImageSide, r.min_y + kImageTop, r.max_x - kImageSide,
                            r.max_y - kImageBottom};
        // The smaller ratio fits the whole image without distortion, enlarging small ones too. A
        // 256 by 128 texture in a 100 by 100 box gets min(0.39, 0.78) and is drawn 100 by 50,
        // centred.
        const float scale = std::min(box.width() / static_cast<float>(tex->width),
                                     box.height() / static_cast<float>(tex->height));
        const float w = static_cast<float>(tex->width) * scale;
        const float h = static_cast<float>(tex->height) * scale;
        const kit::Rect img{(box.min_x + box.max_x - w) / 2, (box.min_y + box.max_y - h) / 2,
                            (box.min_x + box.max_x + w) / 2, (box.min_y + box.max_y + h) / 2};
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                     paint::im(img.min_x, img.min_y), paint::im(img.max_x, img.max_y));
        // The rectangle is grown by half the stroke width so that the stroke runs around the image
        // and not over its edge.
        if (selected)
            dl->AddRect(paint::im(img.min_x - kOutline / 2, img.min_y - kOutline / 2),
                        paint::im(img.max_x + kOutline / 2, img.max_y + kOutline / 2),
                        (active ? t.cell_current_outline : t.cell_selected_outline).packed(), 0.0f, 0,
                        kOutline);
        const bool flagged = photo->flag != catalog::Flag::None;
        if (s.settings.filmBadges && (photo->rating > 0 || flagged || photo->is_edited())) {
            const float cy = img.max_y - kBadgeBand / 2;
            dl->AddRectFilled(paint::im(img.min_x, img.max_y - kBadgeBand), paint::im(img.max_x, img.max_y),
                              kit::Rgba{0, 0, 0, kBadgeAlpha}.packed());
            for (int n = 0; n < photo->rating; ++n) {
                const float x = img.min_x + kBadgeLeft + kBadgeStarPitch * static_cast<float>(n);
                kit::icons::paint(*dl, kit::Rect{x, cy - kBadgeStar / 2, x + kBadgeStar, cy + kBadgeStar / 2},
                                  kit::Icon::StarFilled, t.rating_star);
            }
            // The flag follows the last star: with three stars it starts 3 + 27 + 2 = 32 points
            // from the image's left edge, with none at 5.
            if (flagged) {
                const float x =
                    img.min_x + kBadgeLeft + kBadgeStarPitch * static_cast<float>(photo->rating) + 2.0f;
                const bool pick = photo->flag == catalog::Flag::Pick;
                kit::icons::paint(*dl, kit::Rect{x, cy - kBadgeIcon / 2, x + kBadgeIcon, cy + kBadgeIcon / 2},
                                  pick ? kit::Icon::Pick : kit::Icon::Reject,
                                  pick ? t.flag_pick : t.flag_reject);
            }
            if (photo->is_edited()) {
                const float x = img.max_x - kEditedFromRight;
                kit::icons::paint(*dl, kit::Rect{x, cy - kBadgeIcon / 2, x + kBadgeIcon, cy + kBadgeIcon / 2},
                                  kit::Icon::Pencil, t.text);
            }
        }
    }
    // The cell is already painted by now, so a click shows in its colours from the next frame on.
    if (resp.clicked) {
        const engine::cmd::library::Select call{{id}, std::nullopt, select_mode(ImGui::GetIO())};
        (void)app.answer("library.select", engine::cmd::library::select(app.session(), call));
    }
}

}  // namespace

// Only the last extension goes: "a.b.jpg" gives "a.b". A stem of 14 characters stays whole, while
// "IMG_20240131_001.jpg", with 16, becomes "IMG_20240131_…".
std::string film_stem(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    std::string stem(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
    // Count characters, not bytes, and cut on a character boundary.
    std::size_t chars = 0;
    std::size_t cut = stem.size();
    for (std::size_t i = 0; i < stem.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only lead bytes are counted
        // and cut lands on the first byte of the fourteenth character.
        if ((static_cast<unsigned char>(stem[i]) & 0xC0u) == 0x80u) continue;
        if (chars == kStemCut) cut = i;
        ++chars;
    }
    if (chars > kStemMax) return stem.substr(0, cut) + "…";
    return stem;
}

void filmstrip(shell::VelmoraApp& app, const kit::Rect& strip) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(paint::im(strip.min_x, strip.min_y), paint::im(strip.max_x, strip.max_y),
                      t.surface_fill.packed());
    dl->AddRectFilled(paint::im(strip.min_x, strip.min_y), paint::im(strip.max_x, strip.min_y + kTopBand),
                      t.filmstrip_band.packed());
    auto& session = app.session();
    // The list the frame shows: a new order of a large library is made off this thread meanwhile.
    const auto visible = session.shown_in_frame(app.repainter()).second;
    // Leaving here does not update the follow record, so the frame gap makes the strip look for
    // the active photo again once there are photos to show.
    if (!visible || visible->empty()) {
        const bool filtered = !(session.filter() == catalog::Filter{});
        paint::text_centred(
            *dl, paint::regular(), kEmptyTextSize, strip,
            kit::i18n::tr(filtered ? "No photos match the filters (View → Clear Filters)" : "No photos"),
            t.text_muted);
        return;
    }
    ImGui::SetCursorScreenPos(paint::im(strip.min_x, strip.min_y + kTopBand));
    // The height is held at 1 or more because ImGui takes a zero or negative child size as "fill
    // the remaining space".
    const ImVec2 size(strip.width(), std::max(strip.height() - 2 * kTopBand, 1.0f));
    ImGui::BeginChild("filmstrip", size, false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
    // While the pointer is over the strip it keeps still, so that the next click lands on the cell aimed
    // at: a change of the active photo is followed once the pointer has left.
    const bool pointer_over = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    Follow& record = kit::toolkit::memory().get_or_default<Follow>(kFollowKey);
    const std::int64_t pass = ImGui::GetFrameCount();
    const auto active = session.active();
    // Must be worked out before the record is overwritten below. Last shown in frame 40 and now in
    // 42, 41 < 42 reports a reappearance; in frame 41 it does not.
    const bool wanted = !record.seen || record.active != active || record.pass + 1 < pass || record.owed;
    const bool follow = wanted && !pointer_over;
    // The new active photo is stored even when the scroll is put off, so from then on only owed
    // carries the pending follow. A follow made in an outdated list stays owed as well.
    record = Follow{active, pass, true, wanted && (pointer_over || !session.shows_current_view())};

    ImGuiIO& io = ImGui::GetIO();
    // The child ignores the wheel itself, so both wheel axes are turned into sideways scrolling
    // here. They are then zeroed so that nothing later in the frame scrolls by the same movement.
    if (pointer_over && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)) {
        const float step = kStripLinesPerWheelStep * std::max(ImGui::GetFontSize(), 1.0f);
        ImGui::SetScrollX(ImGui::GetScrollX() - (io.MouseWheel + io.MouseWheelH) * step);
        io.MouseWheel = 0.0f;
        io.MouseWheelH = 0.0f;
    }
    // This position already includes the scroll, so cells are placed by adding their offset alone.
    // It has to be read before the Dummy moves the cursor.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float n = static_cast<float>(visible->size());
    const float height = std::max(strip.height() - kContentInset, 1.0f);
    // Reserves the width of all cells, drawn or not, so the scrollbar covers the whole list.
    ImGui::Dummy(paint::im(n * kFilmCell, height));
    // ImGui applies SetScrollX when the window next begins, so this is still the scroll the
    // current frame is laid out with, whatever the wheel asked for.
    const float scroll = ImGui::GetScrollX();
    detail::loupe_of(app).film_scroll = scroll;
    const float view_left = scroll;
    const float view_right = scroll + ImGui::GetWindowWidth();
    const CellRange drawn =
        cells_within(view_left - kDrawnMargin, view_right + kDrawnMargin, visible->size());
    if (follow && active)
        if (const auto at = index_near(*visible, *active, drawn.first, drawn.last)) {
            const float offset = kFilmCell * static_cast<float>(*at);
            // A cell fully in view causes no scrolling; one cut off or outside is centred. Were
            // cells 100 points wide and the window 800, index 20 would scroll to 2000 + 50 - 400 =
            // 1650.
            if (offset < view_left || offset + kFilmCell > view_right)
                ImGui::SetScrollX(offset + kFilmCell / 2 - ImGui::GetWindowWidth() / 2);
        }
    const float y0 = origin.y;
    const float y1 = origin.y + height;
    for (std::size_t i = drawn.first; i < drawn.last; ++i) {
        const auto photo = session.catalog().photo((*visible)[i]);
        // A photo the catalog does not return leaves a blank place; the others keep theirs, since
        // positions come from the index.
        if (!photo) continue;
        const float offset = kFilmCell * static_cast<float>(i);
        cell(app, photo, kit::Rect{origin.x + offset, y0, origin.x + offset + kFilmCell, y1});
    }
    ImGui::EndChild();
}

}  // namespace vm::ui::views::detail
