// The Compare, Survey and Reference views: their layouts, clicks and menus over photo tiles, with the
// filmstrip under them when it is on.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/compare/compare.hpp>
#include <ui/views/compare/views.hpp>
#include <ui/views/detail/filmstrip.hpp>
#include <ui/views/detail/loupe.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::compare {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kPairInset = 18.0f;
constexpr float kPairGap = 16.0f;
constexpr float kSurveyInset = 14.0f;
constexpr float kCellInset = 6.0f;
// Weighs row height against column width: 1.5 times the height is the width of a 3:2 picture that
// fills the row.
constexpr float kRowsWeight = 1.5f;
constexpr float kRemoveSide = 20.0f;
constexpr float kRemoveOffset = 6.0f;
constexpr float kRemoveIconInset = 4.0f;
constexpr std::uint8_t kRemoveHoverAlpha = 230;
constexpr std::uint8_t kRemoveAlpha = 160;
constexpr float kNoteSize = 12.0f;
constexpr float kNoteRight = 16.0f;
constexpr float kNoteTop = 10.0f;
// Index of the tile and of its render slot; the Reference view uses the same two, with the
// reference on the left.
constexpr std::uint8_t kSelectTile = 0;
constexpr std::uint8_t kCandidateTile = 1;
constexpr float kPercent100 = 100.0f;

// The canvas above the filmstrip (drawn when on); recorded for the inspection.
kit::Rect canvas_of(shell::VelmoraApp& app, const kit::Rect& area) {
    const shell::UiState& s = app.state();
    const float strip = s.filmstrip ? kit::Tokens::get().filmstrip_height : 0.0f;
    // An area lower than the strip gives a canvas of zero height, not a negative one.
    const kit::Rect canvas{area.min_x, area.min_y, area.max_x, std::max(area.min_y, area.max_y - strip)};
    // Done before a view can return early, so even an empty view has a current canvas and no image
    // rectangle left from an earlier frame.
    detail::loupe_of(app).canvas = canvas;
    app.record_image_rect(std::nullopt);
    if (s.filmstrip)
        detail::filmstrip(app, kit::Rect{area.min_x, area.max_y - strip, area.max_x, area.max_y});
    return canvas;
}

// Splits the inset canvas into two equal tiles with the gap between them. For a canvas from 0 to
// 1000 the inner part is 18 to 982, each tile is (964 - 16) / 2 = 474 wide, and the tiles span 18
// to 492 and 508 to 982. That leaves 500, where centre_divider draws, in the middle of the gap.
std::pair<kit::Rect, kit::Rect> pair_tiles(const kit::Rect& canvas) {
    const kit::Rect inner{canvas.min_x + kPairInset, canvas.min_y + kPairInset, canvas.max_x - kPairInset,
                          canvas.max_y - kPairInset};
    const float w = (inner.width() - kPairGap) / 2.0f;
    return {kit::Rect{inner.min_x, inner.min_y, inner.min_x + w, inner.max_y},
            kit::Rect{inner.max_x - w, inner.min_y, inner.max_x, inner.max_y}};
}

void centre_divider(const kit::Rect& canvas) {
    const float x = (canvas.min_x + canvas.max_x) / 2.0f;
    ImGui::GetWindowDrawList()->AddLine(paint::im(x, canvas.min_y + kPairInset),
                                        paint::im(x, canvas.max_y - kPairInset),
                                        kit::Tokens::get().divider.packed(), 1.0f);
}

// Fit goes to 100 percent, and any other zoom goes back to a default Zoom, whatever its percentage
// was.
shell::Zoom toggled(const shell::Zoom& zoom) {
    return zoom.mode == shell::Zoom::Mode::fit ? shell::Zoom{shell::Zoom::Mode::percent, kPercent100}
                                               : shell::Zoom{};
}

}  // namespace

// Tries each column count and keeps the one whose cells give a picture the most width, limited by
// the column or by the row height. Five photos in 1200 by 800 score 240 in one column, 400 in two
// (three rows), 400 in three and 300 in four. With no photos the answer is 1, so callers can
// divide by it.
std::size_t survey_columns(std::size_t n, float width, float height) {
    std::size_t best = 1;
    float best_score = 0.0f;
    for (std::size_t c = 1; c <= n; ++c) {
        // Division rounded up, so a partly filled last row counts as a row.
        const std::size_t rows = (n + c - 1) / c;
        const float score =
            std::min(width / static_cast<float>(c), kRowsWeight * height / static_cast<float>(rows));
        // Strictly greater, so a tie keeps fewer columns: two in the example above.
        if (score > best_score) {
            best_score = score;
            best = c;
        }
    }
    return best;
}

// Draws the pair side by side with one shared zoom, so both photos are seen with the same setting.
// Clicks change the pair or the active photo through the same functions the commands use.
void show_compare(shell::VelmoraApp& app, const kit::Rect& area) {
    const kit::Rect canvas = canvas_of(app, area);
    const auto pair = compare_pair(app);
    if (!pair) {
        shell::empty_message(canvas, "Nothing to compare",
                             "Select two photos, then choose View → Compare (Shift+C)");
        return;
    }
    // A copy of the pair: a swap or promotion from a tile's menu changes the state, while this
    // frame goes on drawing the photos it started with.
    const auto [select, candidate] = *pair;
    const auto [left, right] = pair_tiles(canvas);
    shell::UiState& s = app.state();
    const struct {
        catalog::PhotoId id;
        kit::Rect tile;
        std::uint8_t index;
        std::string_view label;
    } tiles[] = {{select, left, kSelectTile, "Select"}, {candidate, right, kCandidateTile, "Candidate"}};
    for (const auto& t : tiles) {
        const auto [image, r] =
            photo_tile(app, t.id, shell::render::Slot::compare(t.index), t.tile, s.zoom, t.label);
        // One image rectangle is recorded for the view, and here it is the candidate's.
        if (t.index == kCandidateTile) app.record_image_rect(image);
        // Stores the same pair again and makes the clicked photo the active one.
        if (r.clicked) select_pair(app, select, candidate, t.id);
        if (r.double_clicked) s.zoom = toggled(s.zoom);
        // The index gives each tile its own popup; with one name the loop would begin the same
        // popup twice in a frame. Both menus act on the pair as a whole, so their entries do the
        // same from either side.
        const std::string menu = fmt::format("compare-tile-menu{}", t.index);
        if (r.secondary_clicked) ImGui::OpenPopup(menu.c_str());
        if (ImGui::BeginPopup(menu.c_str())) {
            if (ImGui::MenuItem(std::string(kit::i18n::tr("Swap")).c_str())) (void)swap(app);
            if (ImGui::MenuItem(std::string(kit::i18n::tr("Make Candidate the Select")).c_str()))
                (void)make_select(app);
            ImGui::EndPopup();
        }
    }
    centre_divider(canvas);
}

// Lays the surveyed photos out in an even grid. The list is taken once before the loop, so a click
// that changes the selection shows its effect on the grid in the next frame.
void show_survey(shell::VelmoraApp& app, const kit::Rect& area) {
    const kit::Rect canvas = canvas_of(app, area);
    const auto photos = survey_photos(app);
    if (photos.empty()) {
        shell::empty_message(canvas, "Nothing to survey", "Select photos, then choose View → Survey (N)");
        return;
    }
    auto& session = app.session();
    const kit::Rect inner{canvas.min_x + kSurveyInset, canvas.min_y + kSurveyInset,
                          canvas.max_x - kSurveyInset, canvas.max_y - kSurveyInset};
    const std::size_t n = photos.size();
    const std::size_t cols = survey_columns(n, inner.width(), inner.height());
    // Must round up just as survey_columns does, or the last row would fall outside the canvas.
    const std::size_t rows = (n + cols - 1) / cols;
    const float cw = inner.width() / static_cast<float>(cols);
    const float ch = inner.height() / static_cast<float>(rows);
    const kit::Tokens tokens = kit::Tokens::get();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < n; ++i) {
        const catalog::PhotoId id = photos[i];
        // Fills row by row: with two columns, photo 4 lands in column 0 of row 2.
        const float x = inner.min_x + cw * static_cast<float>(i % cols);
        const float y = inner.min_y + ch * static_cast<float>(i / cols);
        const kit::Rect tile{x + kCellInset, y + kCellInset, x + cw - kCellInset, y + ch - kCellInset};
        // The slot index is narrowed to a byte, which relies on kSurveyMax, the limit
        // survey_photos puts on the list. Tiles get a default Zoom here, not the zoom Compare
        // shares.
        const auto [image, r] = photo_tile(
            app, id, shell::render::Slot::compare(static_cast<std::uint8_t>(i)), tile, shell::Zoom{}, "");
        if (session.active() == id) app.record_image_rect(image);
        // Keeps the selected ids, because selecting the clicked photo alone would empty the survey
        // around it.
        if (r.clicked) session.select(engine::Selection{session.selection().ids, id});
        // Opening a photo does reduce the selection to it, and the detail view takes over.
        if (r.double_clicked) {
            (void)app.answer("library.select", engine::cmd::library::select(session, {.ids = {id}}));
            app.state().view = shell::ViewMode::detail;
        }
        if (r.hovered && n > 1) {
            // Anchored to the image's corner, not the tile's, so the button stays on the picture
            // when the photo does not fill its tile.
            const kit::Rect x_button{image.max_x - kRemoveOffset - kRemoveSide, image.min_y + kRemoveOffset,
                                     image.max_x - kRemoveOffset, image.min_y + kRemoveOffset + kRemoveSide};
            // Named by photo and not by position, so the id stays with its photo when the grid
            // closes up after a removal.
            const std::string button = fmt::format("survey-x{}", id.value);
            const kit::Response b =
                kit::interact(ImGui::GetID(button.c_str()), x_button, kit::Sense::Click, false);
            const ImVec2 c((x_button.min_x + x_button.max_x) / 2, (x_button.min_y + x_button.max_y) / 2);
            dl->AddCircleFilled(c, kRemoveSide / 2,
                                kit::Rgba{0, 0, 0, b.hovered ? kRemoveHoverAlpha : kRemoveAlpha}.packed());
            kit::icons::paint(*dl,
                              kit::Rect{x_button.min_x + kRemoveIconInset, x_button.min_y + kRemoveIconInset,
                                        x_button.max_x - kRemoveIconInset, x_button.max_y - kRemoveIconInset},
                              kit::Icon::Close, tokens.text_strong);
            if (b.hovered) ImGui::SetTooltip("%s", std::string(kit::i18n::tr("Remove from survey")).c_str());
            // The photo is in the selection, so toggling it takes it out and leaves the others
            // selected.
            if (b.clicked) {
                (void)app.answer(
                    "library.select",
                    engine::cmd::library::select(
                        session, {.ids = {id}, .mode = engine::cmd::library::SelectMode::Toggle}));
            }
        }
    }
    // Compares with the whole selection, because photos holds at most kSurveyMax and cannot tell
    // that some were left out.
    const std::size_t selected = session.selection().ids.size();
    if (selected > kSurveyMax) {
        // The translated text is not known at compile time, so fmt takes it as a runtime format; a
        // translation has to keep placeholders that suit the two numbers.
        const std::string note = fmt::format(fmt::runtime(kit::i18n::tr("Showing {} of {}")), n, selected);
        const ImVec2 size = paint::text_size(paint::regular(), kNoteSize, note);
        // Right-aligned by subtracting the measured width, so font and size here must match those
        // used for measuring.
        dl->AddText(paint::regular(), kNoteSize,
                    paint::im(canvas.max_x - kNoteRight - size.x, canvas.min_y + kNoteTop),
                    tokens.text_muted.packed(), note.c_str());
    }
}

// Shows a fixed reference photo on the left and whichever photo is active on the right, both at
// the shared zoom. The right side follows the session without any stored pair.
void show_reference(shell::VelmoraApp& app, const kit::Rect& area) {
    const kit::Rect canvas = canvas_of(app, area);
    shell::UiState& s = app.state();
    auto& session = app.session();
    const auto active = session.active();
    const std::optional<catalog::PhotoId> reference =
        s.referencePhoto ? std::optional(catalog::PhotoId(*s.referencePhoto)) : std::nullopt;
    // The stored reference may name a photo the catalog no longer has, so it is looked up on each
    // frame before a tile is drawn.
    if (!reference || !session.catalog().photo(*reference) || !active) {
        shell::empty_message(
            canvas, "No reference photo",
            "Right-click a photo ▸ Set as Reference Photo, then View → Reference View (Shift+R)");
        return;
    }
    const auto [left, right] = pair_tiles(canvas);
    const auto ref =
        photo_tile(app, *reference, shell::render::Slot::compare(kSelectTile), left, s.zoom, "Reference");
    const auto current =
        photo_tile(app, *active, shell::render::Slot::compare(kCandidateTile), right, s.zoom, "Active");
    // Records the active photo's rectangle, not the reference's.
    app.record_image_rect(current.first);
    if (ref.second.secondary_clicked) ImGui::OpenPopup("reference-menu");
    if (ImGui::BeginPopup("reference-menu")) {
        if (ImGui::MenuItem(std::string(kit::i18n::tr("Clear Reference")).c_str())) {
            // Clearing also leaves the view, which would otherwise show just the message above
            // from the next frame on.
            s.referencePhoto.reset();
            s.view = shell::ViewMode::detail;
        }
        ImGui::EndPopup();
    }
    centre_divider(canvas);
}

}  // namespace vm::ui::views::compare
