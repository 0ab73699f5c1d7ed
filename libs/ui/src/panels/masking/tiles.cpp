/*
 * Draws the part of the masking panel that starts a new mask: a title, a grid of tiles, the
 * describe field, a status line for the AI work and the progress of a model download. The grid's
 * layout comes from tile_layout, fed with the panel's width and the widest translated label at
 * both sizes. A clicked tile is handled by its key, which switches the tool, runs "mask.add", or
 * starts the object or describe flow. Status and progress are read afresh on each draw. Tiles,
 * labels and the progress bar are registered by name as they are drawn.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/detail/point_tools.hpp>

#include "../../kit/widget_paint.hpp"
#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kTitleGap = 6.0f;
constexpr float kTitleSize = 12.5f;
constexpr float kTileRounding = 4.0f;
constexpr float kTileIconSide = 20.0f;
constexpr float kIconRise = 7.0f;
constexpr float kLabelAboveBottom = 9.0f;
constexpr float kLabelRoom = 6.0f;
constexpr float kStatusGap = 4.0f;
constexpr float kProgressRoom = 70.0f;
constexpr double kPercent = 100.0;
constexpr auto kStatusRepaint = std::chrono::milliseconds(250);
const kit::Rgba kTileFill{4, 8, 29};
const kit::Rgba kTileHover{14, 22, 69};

struct Tile {
    std::string_view key;
    std::string_view label;
};
// The key serves as the kind sent to "mask.add" and as the lookup for kind_icon, so it must match
// a key in the kinds table. The labels may be shorter than that table's, as "Linear" is, to suit a
// narrow tile.
constexpr std::array<Tile, 10> kTiles{{
    {"object", "Object"},
    {"prompt", "Describe"},
    {"subject", "Subject"},
    {"sky", "Sky"},
    {"background", "Background"},
    {"brush", "Brush"},
    {"linear", "Linear"},
    {"radial", "Radial"},
    {"luminanceRange", "Luminance"},
    {"colorRange", "Color"},
}};

// Measures the translated labels, so the column choice follows the language in use.
float widest_label(float size) {
    float widest = 0.0f;
    for (const Tile& tile : kTiles)
        widest = std::max(widest, paint::text_size(paint::regular(), size, kit::i18n::tr(tile.label)).x);
    return widest;
}

void add_mask(shell::VelmoraApp& app, std::string_view kind) {
    json::Value p = json::Value::object();
    p.set("kind", std::string(kind));
    (void)app.run("mask.add", std::move(p));
}

// Brush only selects its tool and adds no mask here. The gradients and the colour range both
// select a tool and add a mask, while object and prompt hand over to their own start functions
// with "new". The keys left over (subject, sky, background, luminanceRange) add a mask and leave
// the tool alone.
void tile_clicked(shell::VelmoraApp& app, std::string_view key) {
    shell::UiState& ui = app.state();
    if (key == "brush") {
        ui.tool = shell::Tool::brush;
    } else if (key == "linear" || key == "radial") {
        ui.tool = key == "linear" ? shell::Tool::linear : shell::Tool::radial;
        add_mask(app, key);
    } else if (key == "object") {
        start_object(app, "new");
    } else if (key == "prompt") {
        start_describe(app, "new");
    } else if (key == shell::word_of(shell::Tool::colorRange)) {
        add_mask(app, key);
        // Set after the command has run, so this is the tool left in place whatever "mask.add" did
        // to it.
        ui.tool = shell::Tool::colorRange;
        app.toast_for(kit::key_text::keys_in_text(
                          kit::i18n::tr("Click the photo to pick a colour · ⇧-click adds more"), false),
                      shell::kConfirmToastSeconds);
    } else {
        add_mask(app, key);
    }
}

// Takes the tile's space from the layout and paints by hand on the window's draw list. The
// interaction comes before the painting, so the fill shows this frame's hover; the click is acted
// on last, once the tile is complete.
void tile(shell::VelmoraApp& app, const Tile& tile, const TileLayout& layout, const kit::Tokens& t) {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const std::string name = fmt::format("maskNew:{}", tile.key);
    const kit::Rect r = take(layout.tile_width, kTileHeight);
    kit::widgets::add(name, r);
    const kit::Response resp = kit::interact(id_of(name), r, kit::Sense::Click);
    dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y),
                     (resp.hovered ? kTileHover : kTileFill).packed(), kTileRounding);
    const float cx = (r.min_x + r.max_x) / 2.0f;
    // The icon's centre sits above the tile's middle and the label's centre a fixed distance above
    // the bottom edge, which leaves both room in one tile.
    const float icon_cy = (r.min_y + r.max_y) / 2.0f - kIconRise;
    kit::icons::paint(dl,
                      kit::Rect{cx - kTileIconSide / 2.0f, icon_cy - kTileIconSide / 2.0f,
                                cx + kTileIconSide / 2.0f, icon_cy + kTileIconSide / 2.0f},
                      kind_icon(tile.key), t.text);
    const std::string_view full = kit::i18n::tr(tile.label);
    // Shortened to the tile's width less a small margin. The size is then measured on the
    // shortened text, since that is what gets centred.
    const std::string shown = kit::widgets::one_line(full, kit::widgets::Font{false, layout.label_size},
                                                     layout.tile_width - kLabelRoom);
    const ImVec2 s = paint::text_size(paint::regular(), layout.label_size, shown);
    const float label_cy = r.max_y - kLabelAboveBottom;
    paint::text_at(dl, paint::regular(), layout.label_size, cx - s.x / 2.0f, label_cy, shown, t.text_muted);
    kit::widgets::add(
        fmt::format("maskNewLabel:{}", tile.key),
        kit::Rect{cx - s.x / 2.0f, label_cy - s.y / 2.0f, cx + s.x / 2.0f, label_cy + s.y / 2.0f});
    // Only a shortened label needs the full text on hover. The copy into a string supplies the
    // terminating null that "%s" needs.
    if (resp.hovered && shown != full) ImGui::SetTooltip("%s", std::string(full).c_str());
    if (resp.clicked) tile_clicked(app, tile.key);
}

// The order is a priority: analysis hides selecting, which hides refining. A refinement that is
// still pending in the UI state counts as well. The text is English, translated by the caller, and
// empty when nothing is going on.
std::string_view status_text(shell::VelmoraApp& app) {
    const auto& seg = engine::segment::facade(app.session());
    if (seg.analyzing()) return "Analyzing the photo for AI masks…";
    if (seg.busy()) return "Selecting…";
    if (seg.detail_busy() || app.state().pending_refine) return "Refining the mask's detail…";
    return {};
}

void download_row(shell::VelmoraApp& app) {
    const auto status = engine::segment::facade(app.session()).download_status();
    // The row stays away while a dialog is open, as well as when no download is running.
    if (!status.running || app.state().dialog) return;
    ImGui::Dummy(ImVec2(0.0f, kStatusGap));
    // A total of 0 would divide by zero, so it counts as no progress.
    const double fraction =
        status.total == 0 ? 0.0 : static_cast<double>(status.done) / static_cast<double>(status.total);
    // Rounded down so that 100 % appears only at the end: 999 of 1000 shows 99 %.
    const std::string text =
        fmt::format("SAM 3: {} %", static_cast<long long>(std::floor(fraction * kPercent)));
    // Leaves room at the right for the Details button on the same line.
    ImGui::ProgressBar(static_cast<float>(fraction),
                       ImVec2(ImGui::GetContentRegionAvail().x - kProgressRoom, 0.0f), text.c_str());
    // Read straight after the bar, because ImGui reports the rectangle of the last item drawn.
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(std::string_view("maskSamProgress"), kit::Rect{lo.x, lo.y, hi.x, hi.y});
    ImGui::SameLine();
    if (kit::widgets::text_button("maskSamDetails", "Details", false).clicked)
        offer_sam_download(app, {}, {});
}

}  // namespace

void tiles(shell::VelmoraApp& app) {
    const kit::Tokens t = kit::Tokens::get();
    label(kit::i18n::tr("Create New Mask"), kTitleSize, t.text_muted.packed());
    ImGui::Dummy(ImVec2(0.0f, kTitleGap));
    // The columns are chosen for the panel's width before its scroll bar, so that the tiles do not
    // reflow under the pointer when the masks' list grows long enough to scroll; with the bar shown the
    // tiles narrow to the width left instead.
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImGuiWindow* panel = ImGui::GetCurrentWindowRead();
    // ScrollbarY tells whether this window shows its vertical bar, whose width the available
    // region has already lost. Adding it back gives the same sum with and without the bar.
    const float bar = panel && panel->ScrollbarY ? ImGui::GetStyle().ScrollbarSize : 0.0f;
    TileLayout layout = tile_layout(avail + bar, widest_label(kLabelLarge), widest_label(kLabelSmall));
    const float gaps = kTileGap * static_cast<float>(layout.columns - 1);
    // Can only narrow the tiles; the column count and the label size stay as chosen above.
    layout.tile_width =
        std::min(layout.tile_width, std::floor((avail - gaps) / static_cast<float>(layout.columns)));
    // The vertical part spaces the rows, while SameLine sets the gap within a row. Popped before
    // the describe field, so the rest keeps the usual spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kTileGap, kTileGap));
    for (std::size_t i = 0; i < kTiles.size(); ++i) {
        // The first tile of a row skips SameLine and so starts a new line: with four columns, ten
        // tiles fall into rows of 4, 4 and 2.
        if (i % layout.columns != 0) ImGui::SameLine(0.0f, kTileGap);
        tile(app, kTiles[i], layout, t);
    }
    ImGui::PopStyleVar();
    describe_field(app, true);
    const std::string_view status = status_text(app);
    if (!status.empty()) {
        ImGui::Dummy(ImVec2(0.0f, kStatusGap));
        label(kit::i18n::tr(status), kTitleSize, t.text_muted.packed());
        // Asks for another frame while a status shows, so that the line changes or goes away
        // without any input from the user.
        app.request_repaint_after(kStatusRepaint);
    }
    download_row(app);
}

}  // namespace vm::ui::panels::masking
