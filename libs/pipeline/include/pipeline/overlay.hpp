#pragma once
// The diagnostic overlay a render may draw: none, the pixels a point colour selects, a map of small
// high-contrast details (dust), or one mask's alpha in one of five views.

#include <cstdint>
#include <develop/masks.hpp>
#include <optional>
#include <string_view>

namespace vm::develop {
struct DevelopSettings;
}

namespace vm::pipeline {

enum class MaskView : std::uint8_t {
    Color = 0,
    ColorOnBw = 1,
    ImageOnBlack = 2,
    ImageOnWhite = 3,
    WhiteOnBlack = 4
};

// The view whose text matches exactly ("color", "colorOnBw", "imageOnBlack", "imageOnWhite",
// "whiteOnBlack"), or none.
std::optional<MaskView> parse_mask_view(std::string_view text);
std::string_view mask_view_text(MaskView view);
// The following view in the cycle, WhiteOnBlack going back to Color.
MaskView next_mask_view(MaskView view);

struct Overlay {
    enum class Kind : std::uint8_t { None, PointColor, Spots, Mask };
    Kind kind = Kind::None;
    std::uint8_t index = 0;      // point colour
    std::uint8_t threshold = 0;  // spots, 0..100
    std::uint8_t red = 0, green = 0, blue = 0;
    std::uint8_t opacity = 0;  // 0..100; larger values count as 100
    MaskView view = MaskView::Color;
    std::uint16_t id = 0;

    static Overlay point_color(std::uint8_t index);
    static Overlay spots(std::uint8_t threshold);
    static Overlay mask(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t opacity, MaskView view,
                        std::uint16_t id);

    // The 64-bit cache key: 0 for none, 0x1000 | index, 0x2000 | threshold, and for a mask
    // 3 << 60 | opacity << 44 | rgb << 20 | view << 16 | id.
    std::uint64_t key() const;
    // The first mask of the settings with the overlay's id and at least one component (mask overlays only).
    const develop::Mask* find_mask(const develop::DevelopSettings& settings) const;

    friend bool operator==(const Overlay&, const Overlay&) = default;
};

}  // namespace vm::pipeline
