/*
 * Turns relative watermark settings into pixel sizes and UTF-8 text into positioned glyphs;
 * nothing is drawn here and no state is kept between calls. Text size and margin scale with the
 * shorter picture side, the logo with the width. Both layouts move a pen through the text, choose
 * a font for each piece and return a block measured from its own top-left corner, whose width and
 * height place can then turn into a picture position. The vertical layout tries shaped cells first
 * and falls back to one centred glyph. Glyphs name their font by index, so they are only
 * meaningful with the same font span.
 */
#include "watermark_layout.hpp"

#include <unigbrk.h>

#include <algorithm>
#include <base/cast.hpp>
#include <base/utf8.hpp>
#include <cmath>
#include <string>

#include "../fonts/font.hpp"

namespace vm::formats::exports::watermark {

namespace {

constexpr float kMinSize = 0.005f;
constexpr float kMaxSize = 0.5f;
constexpr float kMinPx = 6.0f;
constexpr float kMaxInset = 0.4f;
constexpr float kMinLogoWidth = 0.01f;
constexpr float kHalf = 0.5f;
constexpr float kShadowOffset = 0.05f;  // of the text size

// Characters whose one-glyph vertical cell is refused: they need a vertical form the font lacks.
constexpr char32_t kNeedVerticalForm[] = {0x3001, 0x3002, 0x300C, 0x300D, 0x300E, 0x300F,
                                          0x3010, 0x3011, 0xFF08, 0xFF09, 0x30FC};
// Characters set turned a quarter clockwise in their cell.
constexpr char32_t kTurned[] = {0x2013, 0x2014, 0x30FC};

struct VerticalForm {
    char32_t from;
    char32_t to;
};
// Read only on the unshaped path of layout_vertical. 0x2026 lies outside is_cjk, so standing alone
// it goes straight to that path.
constexpr VerticalForm kVerticalForms[] = {
    {0x3001, 0xFE11}, {0x3002, 0xFE12}, {0x300C, 0xFE41}, {0x300D, 0xFE42},
    {0x300E, 0xFE43}, {0x300F, 0xFE44}, {0x3010, 0xFE3B}, {0x3011, 0xFE3C},
    {0x2026, 0xFE19}, {0xFF08, 0xFE35}, {0xFF09, 0xFE36},
};

template <std::size_t N>
bool one_of(const char32_t (&set)[N], char32_t c) {
    return std::find(std::begin(set), std::end(set), c) != std::end(set);
}

// Decides from a cluster's first character whether layout_vertical shapes it vertically. 0x2013
// and 0x2014 are outside the ranges, so standing alone they skip shaping and are turned instead.
bool is_cjk(char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF60);
}

// The characters of well-formed UTF-8.
std::u32string characters(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 1;
        char32_t c = b;
        // Tested from the longest form down, because a lead byte of 0xF0 would also pass the 0xC0
        // test. The bytes E3 80 81 build up 0x3, then 0xC0, then 0x3001.
        if (b >= 0xF0) {
            n = 4;
            c = b & 0x07u;
        } else if (b >= 0xE0) {
            n = 3;
            c = b & 0x0Fu;
        } else if (b >= 0xC0) {
            n = 2;
            c = b & 0x1Fu;
        }
        // The second bound stops a sequence cut off by the end of the text from reading past it.
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out.push_back(c);
        i += n;
    }
    return out;
}

// The first font with a glyph for c, else the first font's missing glyph.
std::pair<std::size_t, std::uint32_t> pick(std::span<const fonts::Font> fonts, char32_t c) {
    // Span order is priority order, and glyph 0 counts as absent. The fallback names font 0 even
    // for an empty span, so both layouts return before calling this when there are no fonts.
    for (std::size_t f = 0; f < fonts.size(); ++f)
        if (const std::uint32_t g = fonts[f].glyph(c); g != 0) return {f, g};
    return {0, 0};
}

}  // namespace

float text_px(float size, std::uint64_t width, std::uint64_t height) {
    const auto s = static_cast<float>(std::min(width, height));
    // The pixel floor comes after the clamp: 0.005 of an 800-pixel edge is 4, which is raised to
    // 6.
    return std::max(std::clamp(size, kMinSize, kMaxSize) * s, kMinPx);
}

float margin_px(float inset, std::uint64_t width, std::uint64_t height) {
    return std::clamp(inset, 0.0f, kMaxInset) * static_cast<float>(std::min(width, height));
}

float shadow_offset_px(float px) {
    return std::max(kShadowOffset * px, 1.0f);
}

std::array<float, 2> place(Anchor anchor, std::uint64_t width, std::uint64_t height, float w, float h,
                           float m) {
    // Relies on the Anchor values running row by row from the top left. Value 5 gives column 2 and
    // row 1, the right edge at mid-height; with width 1000, w 100 and m 20 its x is 880. The
    // margin has no effect on a centred axis.
    const auto a = static_cast<unsigned>(anchor);
    const unsigned column = a % 3;  // left, centre, right
    const unsigned row = a / 3;     // top, middle, bottom
    const auto fw = static_cast<float>(width);
    const auto fh = static_cast<float>(height);
    const float x = column == 0 ? m : column == 1 ? (fw - w) * kHalf : fw - m - w;
    const float y = row == 0 ? m : row == 1 ? (fh - h) * kHalf : fh - m - h;
    return {x, y};
}

std::array<std::uint64_t, 2> logo_size(float image_width, std::uint64_t width, std::uint64_t height,
                                       std::uint64_t logo_w, std::uint64_t logo_h) {
    const double fraction = std::clamp(image_width, kMinLogoWidth, 1.0f);
    // Rounding can reach 0 on a narrow picture, for example 0.01 of 20 pixels, hence the lift to 1
    // below.
    std::uint64_t tw = std::min(
        base::saturating_cast<std::uint64_t>(std::round(fraction * static_cast<double>(width))), width);
    if (tw == 0) tw = 1;
    // Uses the rounded width, so the proportions match the pixels really drawn: a 400 × 100 logo
    // at width 200 gets height 50. logo_w must not be 0. If the height is then cut to the picture,
    // the width stays as it is.
    const double th_exact =
        static_cast<double>(logo_h) * static_cast<double>(tw) / static_cast<double>(logo_w);
    std::uint64_t th = std::min(base::saturating_cast<std::uint64_t>(std::round(th_exact)), height);
    if (th == 0) th = 1;
    return {tw, th};
}

float units_to_px(const fonts::Font& font, float px) {
    // The descender is subtracted, so a negative one adds to the span: 800 and -200 make 1000
    // units, and 50 px gives 0.05 per unit.
    return px / static_cast<float>(font.ascender() - font.descender());
}

TextBlock layout_horizontal(std::span<const fonts::Font> fonts, std::string_view text, float px) {
    TextBlock block;
    if (fonts.empty()) return block;
    float pen_x = 0;
    float pen_y = 0;
    float widest = 0;
    // The font and glyph of the previous character on the line; `has_previous` false at a line's start.
    bool has_previous = false;
    std::pair<std::size_t, std::uint32_t> previous{0, 0};
    for (const char32_t c : characters(text)) {
        if (c == U'\n') {
            widest = std::max(widest, pen_x);
            pen_x = 0;
            pen_y += px;
            has_previous = false;
            continue;
        }
        const auto [f, g] = pick(fonts, c);
        const fonts::Font& font = fonts[f];
        const float u = units_to_px(font, px);
        // Glyph numbers mean something only within their own font, so a pair is kerned only when
        // both come from the same one. The kerning moves the pen before the glyph is stored.
        if (has_previous && previous.first == f)
            pen_x += static_cast<float>(font.kerning(previous.second, g)) * u;
        block.glyphs.push_back(
            {f, g, u, pen_x, pen_y + static_cast<float>(font.ascender()) * u, std::nullopt});
        pen_x += static_cast<float>(font.advance(g)) * u;
        previous = {f, g};
        has_previous = true;
    }
    // The last line has no line feed to record it, so its pen is compared here. Empty text still
    // gives a block one line high.
    block.width = std::max(widest, pen_x);
    block.height = pen_y + px;
    return block;
}

std::optional<std::vector<LaidGlyph>> watermark_cell_glyphs(const fonts::Font& font, std::size_t font_index,
                                                            std::string_view cell, bool vertical, float px,
                                                            float cell_x, float pen_y) {
    const std::vector<fonts::ShapedGlyph> shaped = font.shape(cell, vertical);
    // One missing glyph rejects the whole cell, so the caller can try the next font instead of
    // drawing half a cluster.
    if (shaped.empty() || std::ranges::any_of(shaped, [](const auto& g) { return g.glyph == 0; }))
        return std::nullopt;
    const float u = units_to_px(font, px);
    float width = 0;
    float height = 0;
    for (const auto& g : shaped) {
        width += static_cast<float>(g.x_advance) * u;
        // Font y points up and picture y down, so vertical advances are subtracted: -1000 units at
        // 0.05 add 50 to the height.
        height -= static_cast<float>(g.y_advance) * u;
    }
    // Vertical glyphs start on the cell's centre line and their own offsets shift them from there;
    // horizontal ones start where their total width is centred, on the font's baseline.
    float x = vertical ? cell_x + px / 2 : cell_x + (px - width) / 2;
    float y = vertical ? pen_y + (px - height) / 2 : pen_y + static_cast<float>(font.ascender()) * u;
    std::vector<LaidGlyph> out;
    out.reserve(shaped.size());
    for (const auto& g : shaped) {
        out.push_back({font_index, g.glyph, u, x + static_cast<float>(g.x_offset) * u,
                       y - static_cast<float>(g.y_offset) * u, std::nullopt});
        x += static_cast<float>(g.x_advance) * u;
        y -= static_cast<float>(g.y_advance) * u;
    }
    return out;
}

TextBlock layout_vertical(std::span<const fonts::Font> fonts, std::string_view text, float px) {
    TextBlock block;
    if (fonts.empty()) return block;
    // Counted in advance because the first column is the rightmost, and its x depends on how many
    // follow.
    const auto columns = static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
    // One flag per byte, non-zero where a cluster may begin. Empty text skips the call and ends as
    // a block one column wide and 0 high.
    std::vector<char> breaks(text.size());
    if (!text.empty())
        u8_grapheme_breaks(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), breaks.data());
    std::size_t k = 0;
    float pen_y = 0;
    float tallest = 0;
    // Moves the pen by a full cell whatever the glyphs' own advances, so clusters keep an even
    // pitch down the column.
    const auto take = [&](std::vector<LaidGlyph> glyphs) {
        block.glyphs.insert(block.glyphs.end(), glyphs.begin(), glyphs.end());
        pen_y += px;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start + 1;
        while (end < text.size() && breaks[end] == 0) ++end;
        const std::string_view unit = text.substr(start, end - start);
        start = end;
        // A carriage return and line feed form a single cluster, so the pair has to be matched as
        // well as the lone line feed.
        if (unit == "\n" || unit == "\r\n") {
            tallest = std::max(tallest, pen_y);
            // The cap keeps the unsigned columns - 1 - k below from wrapping.
            k = std::min(k + 1, columns - 1);
            pen_y = 0;
            continue;
        }
        // With 3 columns of 50 px, k = 0 gives x 100 and k = 2 gives 0.
        const float cx = static_cast<float>(columns - 1 - k) * px;
        const std::u32string chars = characters(unit);
        const char32_t c = chars.front();
        bool done = false;
        if (is_cjk(c)) {
            for (std::size_t f = 0; f < fonts.size() && !done; ++f) {
                if (!fonts[f].can_shape()) continue;
                auto cell = watermark_cell_glyphs(fonts[f], f, unit, true, px, cx, pen_y);
                if (!cell) continue;
                // A lone glyph equal to the font's plain one means shaping substituted no vertical
                // form. The font is passed over and the pen has not moved, so the next font gets
                // the same cell.
                if (cell->size() == 1 && cell->front().glyph == fonts[f].glyph(c) &&
                    one_of(kNeedVerticalForm, c))
                    continue;
                take(std::move(*cell));
                done = true;
            }
        } else if (chars.size() >= 2) {
            // A cluster of several characters, such as a letter with a combining mark, needs
            // shaping to stay together; the fallback below draws its first character only.
            for (std::size_t f = 0; f < fonts.size() && !done; ++f) {
                if (!fonts[f].can_shape()) continue;
                if (auto cell = watermark_cell_glyphs(fonts[f], f, unit, false, px, cx, pen_y)) {
                    take(std::move(*cell));
                    done = true;
                }
            }
        }
        if (done) continue;
        char32_t drawn = c;
        // The form is swapped in only if some font has it, so the swap cannot turn a drawable
        // character into a missing glyph. With a single font the character stays as it is.
        if (fonts.size() > 1) {
            for (const VerticalForm& form : kVerticalForms) {
                if (form.from != c) continue;
                if (std::ranges::any_of(fonts, [&](const fonts::Font& f) { return f.glyph(form.to) != 0; }))
                    drawn = form.to;
            }
        }
        const auto [f, g] = pick(fonts, drawn);
        const fonts::Font& font = fonts[f];
        const float u = units_to_px(font, px);
        LaidGlyph glyph{f,
                        g,
                        u,
                        cx + (px - static_cast<float>(font.advance(g)) * u) * kHalf,
                        pen_y + static_cast<float>(font.ascender()) * u,
                        std::nullopt};
        // Tests the original c, not drawn. The pivot is the cell's centre, so a turned glyph stays
        // over its cell: cx 100, pen_y 0 and px 50 give (125, 25).
        if (one_of(kTurned, c)) glyph.pivot = std::array<float, 2>{cx + px / 2, pen_y + px / 2};
        take({glyph});
    }
    block.width = static_cast<float>(columns) * px;
    block.height = std::max(tallest, pen_y);
    return block;
}

}  // namespace vm::formats::exports::watermark
