/*
 * Draws one photo cell of the grid and handles the pointer on it. `cell` looks up the photo,
 * senses the pointer, asks for a thumbnail through `request_thumb`, then paints in layers from the
 * background up to the dimming of rejected photos, and acts on clicks and drags last. Later layers
 * cover earlier ones, so the order of the numbered steps matters. The thumbnail request is
 * repeated with each drawn frame and relies on the renderer to say when nothing is left to do.
 * Captions, badge layout and accessible text are computed by functions that paint nothing.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <preview/job.hpp>
#include <preview/render_keys.hpp>
#include <ui/kit/access.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/label_colours.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/preview_notice.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/grid/cell.hpp>
#include <ui/views/grid/context_menu.hpp>
#include <ui/views/left/sidebar_state.hpp>

#include "../../kit/widget_paint.hpp"
#include "ids_json.hpp"

namespace vm::ui::views::grid {
namespace {

namespace paint = kit::widgets::paint;
using catalog::PhotoId;

// The thumbnail edges that `wanted_edge` chooses from, in pixels; the other constants are in
// layout units.
constexpr std::uint64_t kSmallEdge = 256;
constexpr std::uint64_t kMiddleEdge = 384;
constexpr std::uint64_t kLargeEdge = 512;

// Square cells: the caption band above the picture and the insets around it.
constexpr float kSquareSide = 10.0f;
// The top inset leaves room for the caption. A square cell of 200 by 200 keeps an image area of
// 200 - 2 * 10 = 180 wide and 200 - 24 - 10 = 166 high.
constexpr float kSquareTop = 24.0f;
constexpr float kPlaceholderInset = 20.0f;
constexpr float kOutline = 2.0f;
constexpr float kStripOpacity = 0.7f;
// Height of the strip along the lower edge that carries the badges, and also the distance by which
// the right-hand badges move up when they do not fit.
constexpr float kBand = 24.0f;
constexpr std::uint8_t kBandShade = 120;
constexpr float kStar = 12.0f;
// One unit more than the star itself, which leaves the same gap as `kStarSpacing` gives on narrow
// tiles.
constexpr float kStarStep = 13.0f;
constexpr float kBadgeLeft = 6.0f;
constexpr float kFlag = 14.0f;
constexpr float kFlagGap = 4.0f;
constexpr float kStarSpacing = 1.0f;  // between two stars closed up on a narrow tile
constexpr float kMinStar = 4.0f;
constexpr float kBadgeGap = 3.0f;  // the least room between the left and the right badges
constexpr float kEditIcon = 14.0f;
constexpr float kEditRight = 20.0f;
constexpr float kEditUp = 19.0f;
constexpr float kDotRadius = 5.0f;
// Measured from the right edge to the dot's centre. With an edit icon the dot's right side ends at
// 32 - 5 = 27, clear of the icon, which begins at 20.
constexpr float kDotInset = 12.0f;
constexpr float kDotInsetEdited = 32.0f;
constexpr float kFailSize = 18.0f;
constexpr float kCaptionSize = 10.5f;
constexpr float kCaptionLeft = 8.0f;
constexpr float kCaptionMid = 12.0f;
constexpr float kCaptionGap = 4.0f;
constexpr float kFormatSize = 9.0f;
constexpr std::uint8_t kPillShade = 165;
constexpr float kCopyInset = 5.0f;
constexpr float kCopyInsetSquare = 6.0f;
constexpr float kCopyFont = 10.5f;
constexpr float kPreviewFont = 9.5f;
constexpr std::uint8_t kPreviewShade = 170;
constexpr std::uint8_t kRejectShade = 110;

// The toolkit identity of a photo's widget named `text`.
ImGuiID id_of(const char* text, PhotoId photo) {
    // The ID depends on the photo and not on its place in the grid, so a press or drag stays with
    // the photo when the layout shifts. The text keeps the cell and the pill of one photo apart.
    ImGui::PushID(text);
    const ImGuiID id = ImGui::GetID(reinterpret_cast<void*>(static_cast<std::uintptr_t>(photo.value)));
    ImGui::PopID();
    return id;
}

kit::Rgba black(std::uint8_t alpha) {
    return kit::Rgba{0, 0, 0, alpha};
}

kit::Rect inset(const kit::Rect& r, float left, float top, float right, float bottom) {
    return kit::Rect{r.min_x + left, r.min_y + top, r.max_x - right, r.max_y - bottom};
}

// "f/2.8", "f/11": one decimal with a trailing ".0" removed.
std::string aperture_text(float f) {
    // Rounding comes before the trimming, so 1.96 becomes "2.0" and then "f/2".
    std::string s = fmt::format("{:.1f}", f);
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return "f/" + s;
}

bool contains_ignoring_case(const std::vector<std::string>& list, std::string_view word) {
    const std::string w = base::to_ascii_lower(word);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& k) { return base::to_ascii_lower(k) == w; });
}

// An empty `mode` leaves the way of selecting to the command's default. The typed command is
// called directly, and its outcome goes through `app.answer`.
void select(shell::VelmoraApp& app, PhotoId photo, std::optional<engine::cmd::library::SelectMode> mode) {
    const engine::cmd::library::Select call{{photo}, std::nullopt, mode};
    (void)app.answer("library.select", engine::cmd::library::select(app.session(), call));
}

// The copy glyph of the virtual-copy pill: two overlapping sheets in a 12-point box.
void copy_glyph(ImDrawList& dl, float left, float mid) {
    constexpr float kStroke = 1.2f;
    const ImU32 white = IM_COL32_WHITE;
    dl.AddRect(paint::im(left + 3.0f, mid - 5.0f), paint::im(left + 11.0f, mid + 3.0f), white, 1.5f, 0,
               kStroke);
    // Of the rear sheet only the left and lower edges are drawn, as the front one hides the rest.
    dl.AddLine(paint::im(left, mid - 2.0f), paint::im(left, mid + 6.0f), white, kStroke);
    dl.AddLine(paint::im(left, mid + 6.0f), paint::im(left + 8.0f, mid + 6.0f), white, kStroke);
}

void keyword_painter(shell::VelmoraApp& app, PhotoId photo, const catalog::Photo& record,
                     const kit::Response& r, const std::string& keyword) {
    // A click toggles the painter's keyword on this one photo: it is removed if the photo has it
    // in any ASCII letter case, otherwise added. With "beach" in the painter, a photo tagged
    // "Beach" takes the remove branch.
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!r.clicked) return;
    json::Value words = json::Value::array();
    words.push_back(keyword);
    json::Value p = json::Value::object();
    p.set("ids", ids_json(std::span<const PhotoId>(&photo, 1)));
    p.set(contains_ignoring_case(record.meta.keywords, keyword) ? "removeKeywords" : "addKeywords",
          std::move(words));
    (void)app.run("photo.setMeta", std::move(p));
}

}  // namespace

// Turns the longer side of the image area into device pixels and picks the smallest edge that
// covers it, up to 512. An area of 150 by 100 at 2 pixels per point needs 300 and gets 384; one
// needing 520 still gets 512.
std::uint64_t wanted_edge(float pixels_per_point, float area_width, float area_height) noexcept {
    const float edge = std::ceil(pixels_per_point * std::max(area_width, area_height));
    // Written as a negation so that a NaN, for which every comparison is false, ends at the large
    // edge instead of the small one.
    if (!(edge <= static_cast<float>(kSmallEdge)))
        return edge <= static_cast<float>(kMiddleEdge) ? kMiddleEdge : kLargeEdge;
    return kSmallEdge;
}

// True while an interaction in progress concerns this very photo; `request_thumb` then asks for
// nothing new, and the cell keeps painting the texture it has.
bool thumb_waits(shell::VelmoraApp& app, PhotoId photo) {
    const auto& gesture = app.session().interaction();
    return gesture && gesture->photo == photo;
}

// Decides what to ask of the renderer for one photo. The cheap checks come first because this runs
// for each cell on each frame; a job is built only after they pass.
void request_thumb(shell::VelmoraApp& app, PhotoId photo, std::uint64_t size, std::uint32_t priority) {
    engine::Session& session = app.session();
    shell::render::Renderer& renderer = app.renderer();
    const std::uint64_t bucket = preview::keys::thumb_bucket(size);
    const auto record = session.catalog().photo(photo);
    if (record && renderer.thumb_current(record, bucket, priority)) return;
    if (thumb_waits(app, photo)) return;
    auto full = session.thumb_job(photo, size);
    // Without a job there is nothing to render, and the cell goes on with an existing texture or
    // the placeholder.
    if (!full) return;
    std::optional<preview::QuickJob> quick;
    // A quick version is sought only while the photo has no regular thumbnail texture. Once there
    // is one, it stays visible until the new render replaces it.
    if (renderer.texture(shell::render::Slot::thumb(photo)) == nullptr)
        quick = session.quick_thumb_job(*full);
    // Must come before `full` is moved into a request below, because it reads the key from it.
    if (record) renderer.remember_thumb(record, bucket, full->key, quick.has_value());
    if (!quick) {
        renderer.request(shell::render::Slot::thumb(photo), std::move(*full), priority);
        return;
    }
    renderer.request_quick(shell::render::Slot::thumb_quick(photo), std::move(*quick), priority + 1);
    // As long as the renderer lists the quick slot as wanted, the full job is not submitted by
    // this call. Otherwise it follows at the priority meant for work behind quick renders.
    if (renderer.wanted().contains(shell::render::Slot::thumb_quick(photo))) return;
    renderer.request(shell::render::Slot::thumb(photo), std::move(*full), kBehindQuickPriority);
}

// Gives the text for the caption of a square cell. Exposure and date are handled first, and any
// other setting falls through to the file name.
std::string caption_text(const catalog::Photo& photo, shell::GridInfo grid_info) {
    if (grid_info == shell::GridInfo::exposure) {
        std::vector<std::string> parts;
        const auto& m = photo.meta;
        // A shutter text that is a fraction or already ends in "s" is kept: "1/250" stays, while
        // "2" becomes "2 s".
        if (!m.shutter.empty())
            parts.push_back(m.shutter.find('/') != std::string::npos || m.shutter.ends_with('s')
                                ? m.shutter
                                : fmt::format("{} s", m.shutter));
        if (m.aperture) parts.push_back(aperture_text(*m.aperture));
        if (m.iso) parts.push_back(fmt::format("ISO {}", *m.iso));
        if (m.focal_mm) parts.push_back(fmt::format("{:.0f} mm", *m.focal_mm));
        // A photo without any exposure data gets a dash. With all four parts the result reads like
        // "1/250 · f/2.8 · ISO 100 · 50 mm".
        if (parts.empty()) return "—";
        return fmt::format("{}", fmt::join(parts, " · "));
    }
    if (grid_info == shell::GridInfo::date)
        return photo.captured ? kit::i18n::display_time(*photo.captured)
                              : std::string(kit::i18n::tr("No date"));
    // Only the last extension is cut: "trip.final.jpg" gives "trip.final", and a name without a
    // dot stays whole.
    const auto dot = photo.file_name.rfind('.');
    return dot == std::string::npos ? photo.file_name : photo.file_name.substr(0, dot);
}

// The badge row of a cell: the stars and the flag from the left, the edit icon and the label dot from the
// right. On a tile too narrow for both, the right-hand badges move up a row; on one too narrow for the
// stars themselves, the stars close up and shrink to fit inside it. No two badges overlap.
struct BadgeRow {
    // `star_step` is the distance between the left edges of two stars and `star` the drawn size.
    // The defaults are the full size, used when there is enough room.
    float star_step = kStarStep;
    float star = kStar;
    bool right_raised = false;
};

BadgeRow badge_row(const kit::Rect& area, int rating, bool flag, bool edited, bool label) {
    BadgeRow row;
    const float flag_width = flag ? kFlagGap + kFlag : 0.0f;
    if (rating > 0) {
        // The room for stars is the width less 6 at either side and 18 for a flag. Five stars at
        // full step need 65, so without a flag they shrink on tiles narrower than 77.
        const float room = area.width() - 2.0f * kBadgeLeft - flag_width;
        const float step = room / static_cast<float>(rating);
        if (step < kStarStep) {
            // On a 60 wide tile with five stars and a flag, the room is 60 - 12 - 18 = 30, the
            // step 6 and the star 5. The lower limits keep both sizes positive when the room is
            // zero or negative.
            row.star_step = std::max(step, 1.0f);
            row.star = std::max(row.star_step - kStarSpacing, kMinStar);
        }
    }
    // The last star counts with its drawn size, not a full step. In the example above this gives 6
    // + 6 * 4 + 5 + 18 = 53 from the left edge.
    const float left_end = area.min_x + kBadgeLeft +
                           (rating > 0 ? row.star_step * static_cast<float>(rating - 1) + row.star : 0.0f) +
                           flag_width;
    // The label dot is the leftmost badge on the right whenever it is present, so its left side
    // sets the limit; the edit icon does so only without a label.
    const float right_start = label    ? area.max_x - (edited ? kDotInsetEdited : kDotInset) - kDotRadius
                              : edited ? area.max_x - kEditRight
                                       : area.max_x;
    // A lone label dot on the 60 wide tile starts at 60 - 12 - 5 = 43. Since 53 + 3 exceeds that,
    // it moves up; without a right-hand badge nothing needs to move.
    row.right_raised = (edited || label) && left_end + kBadgeGap > right_start;
    return row;
}

// Builds the spoken counterpart of the badges, for example "a.jpg, 3 stars, picked, Red label".
// Properties that are not set add nothing, and `label_name` is used only when the photo has a
// label.
std::string access_label(const catalog::Photo& photo, std::string_view label_name) {
    std::string out = photo.file_name;
    if (photo.rating > 0) {
        const std::string_view s = photo.rating == 1 ? "" : "s";
        out += kit::i18n::format(", {} star{}", photo.rating, s);
    }
    if (photo.flag == catalog::Flag::Pick) out += kit::i18n::tr(", picked");
    if (photo.flag == catalog::Flag::Reject) out += kit::i18n::tr(", rejected");
    if (photo.label) out += kit::i18n::format(", {} label", label_name);
    return out;
}

// Draws and senses the cell inside `rect`, which the caller has laid out. `square` selects the
// framed cell with a caption band; otherwise the image area fills the whole of `rect`. `visible`
// affects only the priority of the thumbnail request.
void cell(shell::VelmoraApp& app, PhotoId photo, const kit::Rect& rect, bool square, bool visible,
          float pixels_per_point) {
    engine::Session& session = app.session();
    const auto record = session.catalog().photo(photo);
    // A photo that the catalog does not return draws nothing and registers no widget.
    if (!record) return;
    const catalog::Photo& p = *record;
    const kit::Tokens tokens = kit::Tokens::get();
    const shell::UiState& state = app.state();

    // 1. Sense and register. The preview-only pill lies over the cell: it senses the pointer first, so that
    // its tooltip is not hidden behind the cell's own interaction.
    const kit::Rect area = square ? inset(rect, kSquareSide, kSquareTop, kSquareSide, kSquareSide) : rect;
    std::optional<kit::Rect> preview_pill;
    bool preview_hovered = false;
    if (p.preview_only) {
        const ImVec2 ws = paint::text_size(paint::semibold(), kPreviewFont, kit::i18n::tr("Preview"));
        // Worked out here because step 10 paints the same rectangle that is sensed now. It ends 28
        // above the lower edge, 4 clear of the 24 high badge band.
        preview_pill = kit::Rect{area.min_x + 6.0f, area.max_y - 46.0f, area.min_x + 6.0f + ws.x + 24.0f,
                                 area.max_y - 28.0f};
        preview_hovered =
            kit::interact(id_of("preview-only-badge", photo), *preview_pill, kit::Sense::Hover, false)
                .hovered;
    }
    // Senses the whole cell and not just the image area, so clicks on a square cell's frame and
    // caption count too.
    const kit::Response r = kit::interact(id_of("cell", photo), rect, kit::Sense::ClickAndDrag, false);
    kit::widgets::add(fmt::format("thumb:{}", photo.value), rect);
    // The active photo counts as selected even if the selection facts do not list it.
    const bool active = session.selection().active == photo;
    const bool selected = active || app.selection_facts().selected(session, photo);
    const std::optional<kit::Rgba> label_colour =
        p.label ? std::optional<kit::Rgba>(kit::kLabelColours[static_cast<std::size_t>(*p.label)].colour)
                : std::nullopt;
    const std::string label_name =
        p.label ? kit::i18n::color_label(session.catalog(), *p.label) : std::string();
    kit::access::report(kit::access::Node{kit::access::Role::Button, access_label(p, label_name), true,
                                          selected, std::nullopt});

    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const kit::Rgba base_fill = selected ? tokens.cell_hover_fill : tokens.cell_fill;
    // The label colour is blended into the base fill, with a strength of its own for selected
    // cells. The result fills square cells and colours the strip of justified ones.
    const kit::Rgba tinted =
        label_colour
            ? paint::mix(base_fill, *label_colour, selected ? tokens.label_tint_selected : tokens.label_tint)
            : base_fill;

    // 2. Image area.
    if (square)
        dl.AddRectFilled(paint::im(rect.min_x, rect.min_y), paint::im(rect.max_x, rect.max_y),
                         tinted.packed());

    // 3. Thumbnail request.
    request_thumb(app, photo, wanted_edge(pixels_per_point, area.width(), area.height()),
                  visible ? kVisiblePriority : kBandPriority);

    // 4, 5. Texture or placeholder, with the outlines.
    shell::render::Renderer& renderer = app.renderer();
    const shell::render::Tex* tex = renderer.texture(shell::render::Slot::thumb(photo));
    // The quick texture only stands in until the regular one exists.
    if (tex == nullptr) tex = renderer.texture(shell::render::Slot::thumb_quick(photo));
    // A stroke is centred on its path. Moving the path out by half its width puts the inner edge
    // of the outline on the image's edge instead of over the picture.
    const float half = kOutline / 2.0f;
    if (tex != nullptr) {
        // At least 1, since the next lines divide by the size.
        const float w = static_cast<float>(std::max<std::uint32_t>(tex->width, 1));
        const float h = static_cast<float>(std::max<std::uint32_t>(tex->height, 1));
        // The smaller ratio fits the whole image without cropping. A texture of 512 by 341 in an
        // area of 180 by 166 scales by 180 / 512 and comes out 180 wide and about 120 high.
        // Textures smaller than the area are enlarged.
        const float scale = std::min(area.width() / w, area.height() / h);
        const float iw = w * scale;
        const float ih = h * scale;
        const kit::Rect image{(area.min_x + area.max_x - iw) / 2.0f, (area.min_y + area.max_y - ih) / 2.0f,
                              (area.min_x + area.max_x + iw) / 2.0f, (area.min_y + area.max_y + ih) / 2.0f};
        dl.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                    paint::im(image.min_x, image.min_y), paint::im(image.max_x, image.max_y));
        if (active) {
            // In square cells the current photo's outline stands a further 2 units off the image;
            // in justified ones it sits directly against it.
            const float g = square ? kOutline : 0.0f;
            dl.AddRect(paint::im(image.min_x - g - half, image.min_y - g - half),
                       paint::im(image.max_x + g + half, image.max_y + g + half),
                       tokens.cell_current_outline.packed(), 0.0f, 0, kOutline);
        } else if (selected) {
            dl.AddRect(paint::im(image.min_x - half, image.min_y - half),
                       paint::im(image.max_x + half, image.max_y + half),
                       tokens.cell_selected_outline.packed(), 0.0f, 0, kOutline);
        }
    } else {
        const kit::Rect ph =
            square ? inset(area, kPlaceholderInset, kPlaceholderInset, kPlaceholderInset, kPlaceholderInset)
                   : area;
        dl.AddRectFilled(paint::im(ph.min_x, ph.min_y), paint::im(ph.max_x, ph.max_y),
                         tokens.cell_placeholder.packed());
        if (selected)
            dl.AddRect(paint::im(ph.min_x - half, ph.min_y - half),
                       paint::im(ph.max_x + half, ph.max_y + half),
                       (active ? tokens.cell_current_outline : tokens.cell_selected_outline).packed(), 0.0f,
                       0, kOutline);
        // The failure mark needs a failed regular thumbnail and no texture at all; with any
        // texture present, the picture is shown without it.
        if (renderer.failed().contains(shell::render::Slot::thumb(photo)))
            paint::text_centred(dl, paint::semibold(), kFailSize, ph, "!", tokens.text_muted);
    }

    // 6. Square caption and format badge.
    if (square && state.showFilenames) {
        // The setting for file names governs the format badge as well. The badge is the text width
        // plus 8 wide and ends 6 before the cell's right edge, hence the 14.
        const ImVec2 fs = paint::text_size(paint::semibold(), kFormatSize, p.format);
        const float left = rect.max_x - fs.x - 14.0f;
        // The caption stops short of the format badge rather than running under it and out of the cell.
        const std::string caption =
            kit::widgets::one_line(caption_text(p, state.gridInfo), kit::widgets::Font{false, kCaptionSize},
                                   left - kCaptionGap - rect.min_x - kCaptionLeft);
        paint::text_at(dl, paint::regular(), kCaptionSize, rect.min_x + kCaptionLeft,
                       rect.min_y + kCaptionMid, caption, tokens.text_muted);
        const float top = rect.min_y + 5.0f;
        dl.AddRectFilled(paint::im(left, top), paint::im(left + fs.x + 8.0f, top + fs.y + 3.0f),
                         tokens.cell_format_fill.packed(), 2.0f);
        dl.AddText(paint::semibold(), kFormatSize, paint::im(left + 4.0f, top + 1.5f), tokens.text.packed(),
                   p.format.c_str());
    }

    // 7. Colour-label strip of the justified layout.
    if (!square && label_colour) {
        // Uses the blended fill rather than the pure label colour, so the strip also changes with
        // selection. It does not depend on the badge setting.
        const kit::Rgba strip = paint::scaled(tinted, kStripOpacity);
        dl.AddRectFilled(paint::im(area.min_x, area.max_y - kBand), paint::im(area.max_x, area.max_y),
                         strip.packed());
    }

    // 8. Badges.
    const bool marked = p.rating > 0 || p.flag != catalog::Flag::None || p.label.has_value();
    // With `autoShow`, rating, flag and label make badges appear by themselves, but an edit alone
    // does not: its icon then waits for hover or selection.
    const bool badges =
        state.settings.gridBadges == shell::GridBadges::always ||
        (state.settings.gridBadges == shell::GridBadges::autoShow && (selected || r.hovered || marked));
    if (badges) {
        const float mid = area.max_y - kBand / 2.0f;
        // A dark band backs the badges on hover or selection. Justified cells with a label already
        // have the coloured strip there, which this would cover.
        if ((selected || r.hovered) && (square || !label_colour))
            dl.AddRectFilled(paint::im(area.min_x, area.max_y - kBand), paint::im(area.max_x, area.max_y),
                             black(kBandShade).packed());
        const bool edited = p.is_edited();
        const BadgeRow row =
            badge_row(area, p.rating, p.flag != catalog::Flag::None, edited, label_colour.has_value());
        for (int i = 0; i < p.rating; ++i) {
            const float x = area.min_x + kBadgeLeft + static_cast<float>(i) * row.star_step;
            kit::icons::paint(dl, kit::Rect{x, mid - row.star / 2.0f, x + row.star, mid + row.star / 2.0f},
                              kit::Icon::StarFilled, tokens.rating_star);
        }
        if (p.flag != catalog::Flag::None) {
            // The flag follows `rating` whole star steps, so on an unrated photo it begins at 6 +
            // 0 + 4 = 10 from the left edge.
            const float x = area.min_x + kBadgeLeft + row.star_step * static_cast<float>(p.rating) + kFlagGap;
            const bool pick = p.flag == catalog::Flag::Pick;
            kit::icons::paint(dl, kit::Rect{x, mid - kFlag / 2.0f, x + kFlag, mid + kFlag / 2.0f},
                              pick ? kit::Icon::Pick : kit::Icon::Reject,
                              pick ? tokens.flag_pick : tokens.flag_reject);
        }
        // The icon and the dot are raised together, so their distance from each other stays the
        // same.
        const float up = row.right_raised ? kBand : 0.0f;
        if (edited)
            kit::icons::paint(
                dl,
                kit::Rect{area.max_x - kEditRight, area.max_y - kEditUp - up,
                          area.max_x - kEditRight + kEditIcon, area.max_y - kEditUp + kEditIcon - up},
                kit::Icon::Sliders, tokens.text);
        if (label_colour) {
            const ImVec2 c(area.max_x - (edited ? kDotInsetEdited : kDotInset), area.max_y - kDotInset - up);
            dl.AddCircleFilled(c, kDotRadius, label_colour->packed());
            dl.AddCircle(c, kDotRadius, black(kBandShade).packed(), 0, 1.0f);
        }
    }

    // 9. Virtual-copy pill.
    if (p.copy_name) {
        const std::string copy_name = kit::i18n::copy_name_label(*p.copy_name);
        const float in = square ? kCopyInsetSquare : kCopyInset;
        const ImVec2 ns = paint::text_size(paint::semibold(), kCopyFont, copy_name);
        // Anchored to the upper right corner and growing leftwards with the name. The 26 extra
        // units are 22 for the glyph in front of the text and 4 behind it.
        const kit::Rect pill{area.max_x - in - ns.x - 26.0f, area.min_y + in, area.max_x - in,
                             area.min_y + in + 20.0f};
        dl.AddRectFilled(paint::im(pill.min_x, pill.min_y), paint::im(pill.max_x, pill.max_y),
                         black(kPillShade).packed(), 10.0f);
        const float mid = (pill.min_y + pill.max_y) / 2.0f;
        copy_glyph(dl, pill.min_x + 7.0f, mid);
        paint::text_at(dl, paint::semibold(), kCopyFont, pill.min_x + 22.0f, mid, copy_name,
                       kit::Rgba{255, 255, 255});
    }

    // 10. Preview-only pill.
    if (preview_pill) {
        // `preview_pill` was filled only for a photo with `preview_only` set, so reading that
        // value for the tooltip below is valid here.
        const kit::Rect pill = *preview_pill;
        const std::string_view word = kit::i18n::tr("Preview");
        dl.AddRectFilled(paint::im(pill.min_x, pill.min_y), paint::im(pill.max_x, pill.max_y),
                         black(kPreviewShade).packed(), 8.0f);
        const float mid = (pill.min_y + pill.max_y) / 2.0f;
        kit::icons::paint(dl, kit::Rect{pill.min_x + 3.0f, mid - 6.0f, pill.min_x + 15.0f, mid + 6.0f},
                          kit::Icon::Info, tokens.warning);
        paint::text_at(dl, paint::semibold(), kPreviewFont, pill.min_x + 17.0f, mid, word,
                       kit::Rgba{255, 255, 255});
        kit::widgets::add(fmt::format("badge:previewOnly:{}", photo.value), pill);
        // Uses the hover result sensed before the cell's own interaction, which covers the same
        // spot.
        if (preview_hovered) {
            const std::string why = kit::widgets::preview_only_explanation(*p.preview_only);
            ImGui::SetTooltip("%s", kit::i18n::format("Preview only — {}", why).c_str());
        }
    }

    // 11. Rejected photos are dimmed.
    if (p.flag == catalog::Flag::Reject)
        dl.AddRectFilled(paint::im(area.min_x, area.min_y), paint::im(area.max_x, area.max_y),
                         black(kRejectShade).packed());

    // Gestures.
    if (state.keywordPainter) {
        // While the keyword painter is on, a click only changes keywords. Returning here keeps it
        // from selecting, opening, dragging or reaching the context menu.
        keyword_painter(app, photo, p, r, *state.keywordPainter);
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    using engine::cmd::library::SelectMode;
    // Shift is tested first, so Shift with Ctrl extends a range instead of toggling.
    if (r.clicked)
        select(app, photo,
               io.KeyShift                   ? SelectMode::Range
               : (io.KeyCtrl || io.KeySuper) ? SelectMode::Toggle
                                             : SelectMode::Replace);
    // The photo is selected before the command runs, so the detail view opens with this photo
    // chosen.
    if (r.double_clicked) {
        select(app, photo, std::nullopt);
        (void)app.run("view.detail", json::Value::object());
    }
    // Dragging a photo outside the selection selects it first; dragging one inside leaves the
    // selection alone. The selection is read again afterwards, so the dragged set includes the
    // result of that step.
    if (r.drag_started) {
        if (!session.selection().contains(photo)) select(app, photo, std::nullopt);
        left::sidebar_state(app).dragged_photos = session.selection().ids;
    }
    open_photo_menu_on(app, photo, rect);
}

}  // namespace vm::ui::views::grid
