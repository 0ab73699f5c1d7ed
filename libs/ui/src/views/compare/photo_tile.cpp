// One photo of the Compare, Survey and Reference views: its render at the tile's size under the shared
// zoom and pan, a placeholder until a picture exists, reject dimming, the active outline and the row
// of label, name, stars and flag under it.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <engine/session/session.hpp>
#include <pipeline/frame.hpp>
#include <preview/job.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/compare/views.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::compare {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kRowHeight = 26.0f;
constexpr float kRowGap = 2.0f;
constexpr float kRowInset = 4.0f;
constexpr float kTextGap = 10.0f;
constexpr float kLabelSize = 12.0f;
constexpr float kNameSize = 11.5f;
constexpr float kNameRoom = 110.0f;
constexpr float kStar = 12.0f;
constexpr float kStarPitch = 13.0f;
constexpr int kStars = 5;
constexpr float kFlag = 14.0f;
// Measured from the left edge of the first star. Five stars at a pitch of 13 end at 4 * 13 + 12 =
// 64, so the flag starts 5 points after the last one. A change of star size, pitch or count has to
// move this value too.
constexpr float kFlagAt = 69.0f;
constexpr float kOutline = 2.0f;
constexpr float kOutlineStarShade = 0.6f;
constexpr std::uint8_t kRejectDim = 110;
constexpr kit::Rgba kPlaceholder{38, 38, 38};
constexpr kit::Rgba kWhite{255, 255, 255};
constexpr std::uint32_t kTilePriority = 60;
constexpr std::uint32_t kThumbPriority = 30;
constexpr std::uint64_t kThumbSize = 256;
constexpr std::uint64_t kDefaultMaxTexture = 2048;
constexpr std::uint64_t kTextureCap = 2560;
constexpr float kAreaFactor = 4.0f;
constexpr std::uint64_t kMinSide = 8;
// Takes the place of the payload in the tile's widget id when the slot is not a Compare slot.
constexpr std::uint64_t kNotCompare = 255;

// Does not test for overlap: two disjoint rectangles give a result whose min lies beyond its max.
kit::Rect intersect(const kit::Rect& a, const kit::Rect& b) {
    return {std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
            std::min(a.max_y, b.max_y)};
}

}  // namespace

// Works out the pixel size to render. The longer side is the picture's on-screen length, limited
// to four times the area's longer side so that deep zoom does not ask for huge renders, then
// scaled to pixels and capped. With a 300 by 200 area, 2 pixels per point, aspect 1.5 and the
// default cap, a picture shown at 900 by 600 asks for 1800 by 1200. Zoomed to 6000 by 4000 it is
// held to 1200 points, or 2400 pixels, and the cap makes that 2048 by 1365.
std::pair<std::uint64_t, std::uint64_t> tile_request(float shown_w, float shown_h, float area_w, float area_h,
                                                     float pixels_per_point, std::uint64_t max_texture,
                                                     double aspect) {
    const std::uint64_t cap = max_texture == 0 ? kDefaultMaxTexture : std::min(max_texture, kTextureCap);
    const float side =
        std::min(std::max(shown_w, shown_h), kAreaFactor * std::max(area_w, area_h)) * pixels_per_point;
    // A NaN, infinite or negative side becomes 0 here, which the minimum side below then lifts to
    // 8.
    const double L =
        std::min<double>(std::isfinite(side) && side > 0.0f ? side : 0.0, static_cast<double>(cap));
    const auto whole = [](double v) {
        // The finite test comes before the cast because converting a NaN or out-of-range double to
        // an integer is undefined. An odd aspect therefore still yields a side of at least 8.
        return std::isfinite(v) && v > static_cast<double>(kMinSide) ? static_cast<std::uint64_t>(v)
                                                                     : kMinSide;
    };
    if (aspect >= 1.0) return {whole(std::floor(L)), whole(std::floor(L) / aspect)};
    return {whole(std::floor(L) * aspect), whole(std::floor(L))};
}

std::pair<kit::Rect, TileResponse> photo_tile(shell::VelmoraApp& app, catalog::PhotoId id,
                                              const shell::render::Slot& slot, const kit::Rect& tile,
                                              const shell::Zoom& zoom, std::string_view label) {
    // The payload is part of the id so that one photo shown in two Compare slots gets two separate
    // widgets.
    const std::uint64_t index = slot.kind == shell::render::Kind::Compare ? slot.payload : kNotCompare;
    const std::string tile_id = fmt::format("cull-tile{}:{}", index, id.value);
    const kit::Response r =
        kit::interact(ImGui::GetID(tile_id.c_str()), tile, kit::Sense::ClickAndDrag, false);
    // Input is read before the photo is looked up, so the early return below still reports hover
    // and clicks. The right button counts on the frame it goes down.
    TileResponse out{r.hovered, r.clicked, r.double_clicked,
                     r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right), r.dragged};
    auto& session = app.session();
    const auto photo = session.catalog().photo(id);
    if (!photo || !photo->develop) return {tile, out};

    const auto frame = pipeline::geometry::Frame::with_lens(std::max<std::uint64_t>(photo->width, 1),
                                                            std::max<std::uint64_t>(photo->height, 1),
                                                            *photo->develop, true, photo->embedded_lens);
    const detail::OutputSize size = detail::output_size(frame);
    const double aspect = size.aspect();
    const float ppp = detail::pixels_per_point();
    // Keeps 26 points at the bottom for the row. In a tile shorter than that the area collapses to
    // zero height instead of turning inside out.
    const kit::Rect area{tile.min_x, tile.min_y, tile.max_x, std::max(tile.min_y, tile.max_y - kRowHeight)};
    const shell::UiState& s = app.state();
    kit::Rect image = detail::placement(area, aspect, size.width, ppp, zoom, s.pan);
    // In any other view mode the tile reports its drag to the caller but leaves the shared zoom
    // and pan alone.
    if (s.view == shell::ViewMode::compare || s.view == shell::ViewMode::reference) {
        // A gesture may have changed the zoom and pan in the state, so the picture is placed again
        // from there. The render request below is sized from this rectangle. The drag branch runs
        // only when no gesture was taken and the pointer moved.
        if (detail::navigate_gesture(app, r.hovered, area, image, size.width))
            image = detail::placement(area, aspect, size.width, ppp, s.zoom, s.pan);
        else if (r.dragged && (ImGui::GetIO().MouseDelta.x != 0.0f || ImGui::GetIO().MouseDelta.y != 0.0f))
            detail::pan_image(app, area, image, ImGui::GetIO().MouseDelta.x, ImGui::GetIO().MouseDelta.y);
    }

    auto& renderer = app.renderer();
    // A max_texture of 0 selects the default cap of 2048.
    const auto [w, h] =
        tile_request(image.width(), image.height(), area.width(), area.height(), ppp, 0, aspect);
    if (auto job = session.render_job(id, w, h, false, true))
        renderer.request(slot, std::move(*job), kTilePriority);
    if (auto thumb = session.thumb_job(id, kThumbSize))
        renderer.request(shell::render::Slot::thumb(id), std::move(*thumb), kThumbPriority);

    // A slot can still hold the texture of another photo, so the owner is compared before use. The
    // order is the tile's own render, then the thumbnail, then none, which draws the placeholder.
    const shell::render::Tex* tex = renderer.texture(slot);
    if (tex == nullptr || tex->photo != id) tex = renderer.texture(shell::render::Slot::thumb(id));
    if (tex != nullptr && tex->photo != id) tex = nullptr;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A zoomed picture is larger than the area, so the picture, dimming and outline are all drawn
    // inside this clip. It has to be popped before the row, which can lie below the area.
    dl->PushClipRect(paint::im(area.min_x, area.min_y), paint::im(area.max_x, area.max_y), true);
    if (tex != nullptr) {
        // Whole-pixel renders differ slightly from the exact aspect: 2048 by 1365 is 1.5004, not
        // 1.5. Placing by the texture's own ratio avoids stretching it.
        const double tex_aspect = static_cast<double>(std::max<std::uint32_t>(tex->width, 1)) /
                                  static_cast<double>(std::max<std::uint32_t>(tex->height, 1));
        image = detail::placement(area, tex_aspect, size.width, ppp, zoom, s.pan);
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                     paint::im(image.min_x, image.min_y), paint::im(image.max_x, image.max_y));
    } else {
        const kit::Rect shown = intersect(image, area);
        dl->AddRectFilled(paint::im(shown.min_x, shown.min_y), paint::im(shown.max_x, shown.max_y),
                          kPlaceholder.packed());
    }
    if (photo->flag == catalog::Flag::Reject)
        dl->AddRectFilled(paint::im(image.min_x, image.min_y), paint::im(image.max_x, image.max_y),
                          kit::Rgba{0, 0, 0, kRejectDim}.packed());
    const bool active = session.active() == id;
    if (active) {
        // When the picture overfills the area, its real edges are out of sight. Limiting the
        // outline to the area less one point, then pushing it out by half the stroke, puts it on
        // the area's edge.
        const kit::Rect o =
            intersect(image, kit::Rect{area.min_x + 1, area.min_y + 1, area.max_x - 1, area.max_y - 1});
        dl->AddRect(paint::im(o.min_x - kOutline / 2, o.min_y - kOutline / 2),
                    paint::im(o.max_x + kOutline / 2, o.max_y + kOutline / 2), kWhite.packed(), 0.0f, 0,
                    kOutline);
    }
    dl->PopClipRect();

    // The row under the image.
    const kit::Tokens t = kit::Tokens::get();
    // The row sits 2 points under the picture, but no lower than the area's bottom, where its 26
    // points were set aside.
    const float top = std::min(image.max_y + kRowGap, area.max_y);
    const float cy = top + kRowHeight / 2.0f;
    float x = std::max(image.min_x, tile.min_x) + kRowInset;
    if (!label.empty()) {
        paint::text_at(*dl, paint::semibold(), kLabelSize, x, cy, label, active ? t.text_strong : t.text);
        x += paint::text_size(paint::semibold(), kLabelSize, label).x + kTextGap;
    }
    const std::string name =
        photo->copy_name && photo->copy_of
            ? fmt::format("{} ({})", photo->file_name, kit::i18n::copy_name_label(*photo->copy_name))
            : photo->file_name;
    const float name_w = paint::text_size(paint::regular(), kNameSize, name).x;
    // The name is drawn whole or left out. The 110 points cover the 10 point gap and the flag's
    // far end at 69 + 14 = 83, so a drawn name does not push out the stars or flag.
    if (tile.max_x > x + name_w + kNameRoom) {
        paint::text_at(*dl, paint::regular(), kNameSize, x, cy, name, t.text_muted);
        x += name_w + kTextGap;
    }
    for (int n = 1; n <= kStars; ++n) {
        const kit::Rect star{x + kStarPitch * static_cast<float>(n - 1), cy - kStar / 2,
                             x + kStarPitch * static_cast<float>(n - 1) + kStar, cy + kStar / 2};
        // Later stars lie further right, so the first one that does not fit ends the row.
        if (!(star.max_x < tile.max_x)) break;
        if (photo->rating >= n)
            kit::icons::paint(*dl, star, kit::Icon::StarFilled, t.rating_star);
        else
            kit::icons::paint(*dl, star, kit::Icon::Star, paint::scaled(t.text_soft, kOutlineStarShade));
    }
    const kit::Rect flag{x + kFlagAt, cy - kFlag / 2, x + kFlagAt + kFlag, cy + kFlag / 2};
    if (flag.max_x < tile.max_x) {
        if (photo->flag == catalog::Flag::Pick) kit::icons::paint(*dl, flag, kit::Icon::Pick, t.flag_pick);
        if (photo->flag == catalog::Flag::Reject)
            kit::icons::paint(*dl, flag, kit::Icon::Reject, t.flag_reject);
    }
    // The rectangle registered and returned is the picture's full placement, which reaches beyond
    // the tile when zoomed in.
    kit::widgets::add(fmt::format("cull:{}", id.value), image);
    return {image, out};
}

}  // namespace vm::ui::views::compare
