#pragma once
// The watermark's geometry: its sizes and placement in pixels of the picture, and the text laid out
// into glyphs, horizontally or in columns from right to left.

#include <array>
#include <cstdint>
#include <formats/export/options.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vm::formats::fonts {
class Font;
}

namespace vm::formats::exports::watermark {

// One glyph of the laid-out text: which font, which glyph, the pixels per font unit of that font, the
// pen position on the baseline relative to the block's top-left corner, and the centre of a quarter turn
// clockwise when the glyph is set turned.
struct LaidGlyph {
    std::size_t font = 0;
    std::uint32_t glyph = 0;
    float scale = 0;
    float x = 0;
    float y = 0;
    std::optional<std::array<float, 2>> pivot;
};

struct TextBlock {
    std::vector<LaidGlyph> glyphs;
    float width = 0;
    float height = 0;
};

// The text size: max(clamp(size, 0.005, 0.5) × short edge, 6) pixels.
float text_px(float size, std::uint64_t width, std::uint64_t height);
// The margin: clamp(inset, 0, 0.4) × short edge.
float margin_px(float inset, std::uint64_t width, std::uint64_t height);
// The shadow's offset right and down: max(0.05 × px, 1) pixels.
float shadow_offset_px(float px);
// The top-left corner of a w × h block at `anchor` with margin m on a width × height picture.
std::array<float, 2> place(Anchor anchor, std::uint64_t width, std::uint64_t height, float w, float h,
                           float m);

// The logo's size on a picture `width` wide and `height` high for a logo of logo_w × logo_h pixels.
std::array<std::uint64_t, 2> logo_size(float image_width, std::uint64_t width, std::uint64_t height,
                                       std::uint64_t logo_w, std::uint64_t logo_h);

// Pixels per font unit of a font at text size px: px spans its ascender to its descender.
float units_to_px(const fonts::Font& font, float px);

// Lines from top to bottom; a line feed ends a line, every other character is drawn.
TextBlock layout_horizontal(std::span<const fonts::Font> fonts, std::string_view text, float px);
// Columns from right to left, one extended grapheme cluster per px × px cell.
TextBlock layout_vertical(std::span<const fonts::Font> fonts, std::string_view text, float px);

// A text cell shaped with one font and centred in the px × px cell at (cell_x, pen_y); nothing when the
// shaper gives no glyphs or a missing glyph. Every glyph gets `font_index` and no pivot.
std::optional<std::vector<LaidGlyph>> watermark_cell_glyphs(const fonts::Font& font, std::size_t font_index,
                                                            std::string_view cell, bool vertical, float px,
                                                            float cell_x, float pen_y);

}  // namespace vm::formats::exports::watermark
