#pragma once
// The Masking panel's arithmetic and texts, apart from drawing: the tile columns, the luminance bar's
// handles, the smoothness and brush-size scales, the mask kinds' labels and icons, and the texts
// formatted in the interface language.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <ui/kit/icons.hpp>

namespace vm::develop {
struct ControlSpec;
struct MaskComponent;
}  // namespace vm::develop

namespace vm::ui::panels::masking {

inline constexpr float kTileGap = 6.0f;
inline constexpr float kTileHeight = 52.0f;
inline constexpr float kLabelLarge = 10.5f;
inline constexpr float kLabelSmall = 9.5f;

// How the new-mask tiles are laid out in a width.
struct TileLayout {
    std::size_t columns = 2;
    float label_size = kLabelSmall;
    float tile_width = 0.0f;
    bool operator==(const TileLayout&) const = default;
};

// The columns for `width` points, given the widest tile label laid out at 10.5 and at 9.5 points.
TileLayout tile_layout(float width, float widest_large, float widest_small);

// The luminance range after a pointer at `t` (0 to 1 along the bar): the nearer handle moves, the low
// one on a tie, and the handles stay 0.01 apart.
struct LumRange {
    double lo = 0.0;
    double hi = 1.0;
    bool operator==(const LumRange&) const = default;
};
inline constexpr double kLumMinGap = 0.01;
LumRange lum_pointer(LumRange range, double t);

// The smoothness shown for the two feathers (their mean × 200, within 0…100), and the feather both
// take for a smoothness.
double smoothness_shown(double lo_feather, double hi_feather);
double smoothness_feather(double smoothness);

// The brush size slider's scale: the stored fraction of the long edge × 400.
inline constexpr double kBrushSizeScale = 400.0;

// A mask shape kind's label (the kind text itself for an unknown kind) and icon (the empty-mask icon
// for an unknown kind).
std::string_view kind_label(std::string_view kind);
kit::Icon kind_icon(std::string_view kind);
inline constexpr kit::Icon kEmptyMaskIcon = kit::Icon::Masking;

// The kind text of a component's shape.
std::string_view kind_of(const develop::MaskComponent& component);

// A component's shown name: its own, a description between typographic quotes, or its kind's label.
std::string component_name(const develop::MaskComponent& component);
// The component row's text: the combination prefix, the shown name and the inverted note.
std::string component_text(const develop::MaskComponent& component);

// "{} sample{}" in the calling thread's language.
std::string sample_count(std::size_t count);
// The duplicate and delete entries of a component's menu, in the calling thread's language.
std::string duplicate_entry(std::string_view name);
std::string delete_entry(std::string_view name, bool last_component);

// The overlay modes in menu order (stored name, English label), and the index of a stored name
// (0 for an unknown one). The first two are the colour overlays.
struct OverlayMode {
    std::string_view name;
    std::string_view label;
};
inline constexpr std::array<OverlayMode, 5> kOverlayModes{{{"color", "Color Overlay"},
                                                           {"colorOnBw", "Color Overlay on B&W"},
                                                           {"imageOnBlack", "Image on Black"},
                                                           {"imageOnWhite", "Image on White"},
                                                           {"whiteOnBlack", "White on Black"}}};
std::size_t overlay_mode_index(std::string_view name);
inline bool is_colour_overlay(std::size_t index) {
    return index <= 1;
}

inline constexpr std::array<std::array<std::uint8_t, 3>, 5> kOverlaySwatches{
    {{230, 30, 40}, {40, 200, 70}, {40, 110, 240}, {250, 210, 30}, {255, 255, 255}}};

// The seventeen local adjustment sliders of a mask, in panel order (Amount and Refine Edges follow them).
std::span<const develop::ControlSpec> adjustment_controls();

}  // namespace vm::ui::panels::masking
