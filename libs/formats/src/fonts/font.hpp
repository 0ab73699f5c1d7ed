#pragma once
// A parsed font: glyph lookup, metrics, kerning, shaping and outlines. The parser, shaper and
// outline reader behind it stay in font.cpp.

#include <cstdint>
#include <formats/fonts/fonts.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vm::formats::fonts {

// One shaped glyph, in font units (y up, as the shaper gives them).
struct ShapedGlyph {
    std::uint32_t glyph = 0;
    std::int32_t x_advance = 0;
    std::int32_t y_advance = 0;
    std::int32_t x_offset = 0;
    std::int32_t y_offset = 0;
};

// Receives an outline in pixel coordinates (y down), contour by contour.
class OutlineSink {
  public:
    virtual void move_to(float x, float y) = 0;
    virtual void line_to(float x, float y) = 0;
    virtual void quad_to(float cx, float cy, float x, float y) = 0;
    virtual void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;

  protected:
    ~OutlineSink() = default;
};

// The control box of an outline in pixels: every point lies within [left, right] × [top, bottom].
struct OutlineBox {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

class Font {
  public:
    // The first face of `data`, or nothing when it is no font. The bytes must outlive the font.
    static std::optional<Font> parse(std::span<const unsigned char> data);

    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    ~Font();

    // The glyph of a character; 0 when the font has none.
    std::uint32_t glyph(char32_t c) const;
    std::int32_t ascender() const;   // font units, above the baseline
    std::int32_t descender() const;  // font units, negative below the baseline
    std::int32_t advance(std::uint32_t glyph) const;
    // The "kern" table's value for the pair; 0 without the table.
    std::int32_t kerning(std::uint32_t left, std::uint32_t right) const;

    // Whether the shaper can read the font.
    bool can_shape() const;
    // The text shaped left to right or top to bottom, script and language guessed from the text.
    std::vector<ShapedGlyph> shape(std::string_view text, bool vertical) const;

    // The glyph's outline scaled by `scale` pixels per font unit with its origin at (x, y), sent to
    // `sink`, and its control box; nothing when the glyph has no outline (a space) or cannot be loaded.
    std::optional<OutlineBox> outline(std::uint32_t glyph, float scale, float x, float y,
                                      OutlineSink& sink) const;

  private:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The fonts of a watermark text in fallback order: Inter SemiBold, then the CJK-capable candidates in
// `watermark_order`, each parsed; a candidate that is no font is left out.
std::vector<Font> watermark_fonts(std::span<const TesselFont> candidates);
std::vector<Font> watermark_fonts();

}  // namespace vm::formats::fonts
