/*
 * Draws a text or logo watermark into 8-bit, 16-bit or float pictures. The entry points load fonts
 * when no logo is named, and the layer below them wraps the picture in the blend type that fits
 * its samples. draw then chooses logo or text, and both paths get size and position from the
 * watermark layout functions. They touch pixels only through the blend's paint and apply, so the
 * drawing code is written once for all sample types.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/cast.hpp>
#include <base/utf8.hpp>
#include <cmath>
#include <formats/export/encode.hpp>
#include <formats/export/watermark.hpp>
#include <pipeline/output.hpp>
#include <raster/image.hpp>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>

#include "../fonts/coverage.hpp"
#include "../fonts/font.hpp"
#include "watermark_draw.hpp"
#include "watermark_layout.hpp"

namespace vm::formats::exports {

namespace {

using Rgb8 = std::array<std::uint8_t, 3>;

constexpr float kWatermarkByteMax = 255.0f;
constexpr float kU16Max = 65535.0f;
// 255 * 257 = 65535, so the full 8-bit range lands exactly on the full 16-bit range.
constexpr float kByteToU16 = 257.0f;
constexpr float kShadowAlpha = 0.45f;
constexpr Rgb8 kShadowColour{0, 0, 0};
// Pixels at or below this alpha are skipped, which also keeps the division by alpha away from
// zero.
constexpr float kLogoAlphaFloor = 0.0001f;
constexpr std::size_t kSpaces = 5;
// A glyph box may hold at most this many times the picture's pixels (and at least kMinCells).
constexpr std::uint64_t kCellsPerPixel = 4;
constexpr std::uint64_t kMinCells = 1u << 16;

// A number of 5 or more falls back to sRGB instead of being cast to the enumeration.
OutputSpace space_of(const Watermark& w) {
    return w.space < kSpaces ? static_cast<OutputSpace>(w.space) : OutputSpace::Srgb;
}

float opacity_of(const Watermark& w) {
    return std::clamp(w.opacity, 0.0f, 1.0f);
}

// round(v) with halves away from zero, clamped to 0 … top (a NaN gives 0). For v ≥ 0 adding a half in
// double precision (exact for any float) and truncating is that rounding; below 0 everything clamps to 0.
float round_clamped(float v, float top) {
    // Written as a negated comparison so that a NaN takes this exit as well.
    if (!(v > 0)) return 0;
    if (v >= top) return top;
    // In float, 0.49999997 + 0.5 would round up to 1 and give 1; in double the sum stays below 1
    // and truncates to 0.
    return static_cast<float>(static_cast<std::uint32_t>(static_cast<double>(v) + 0.5));
}

// The pixel blends: `paint` turns an 8-bit colour of the output space into what the blend mixes in,
// `apply` mixes it into pixel (x, y) with weight a.
struct Blend8 {
    raster::Image<raster::Rgba8>& image;
    using Paint = Rgb8;
    std::uint64_t width() const { return image.width; }
    std::uint64_t height() const { return image.height; }
    Paint paint(Rgb8 c) const { return c; }
    void apply(std::uint64_t x, std::uint64_t y, const Paint& c, float a) const {
        raster::Rgba8& p = image.pixels[y * image.width + x];
        // Moves the old value towards the new one by the share a: from 100 to 200 with a = 0.25
        // gives 125. The clamp makes the cast to a byte well defined.
        const auto mix = [a](std::uint8_t old, std::uint8_t to) {
            const float o = old;
            return static_cast<std::uint8_t>(
                round_clamped(o + (static_cast<float>(to) - o) * a, kWatermarkByteMax));
        };
        // The picture's own alpha is left alone; only the three colour channels are mixed.
        p.r = mix(p.r, c[0]);
        p.g = mix(p.g, c[1]);
        p.b = mix(p.b, c[2]);
    }
};

struct Blend16 {
    pipeline::DeepImage& image;
    using Paint = std::array<float, 3>;
    std::uint64_t width() const { return image.width; }
    std::uint64_t height() const { return image.height; }
    // Scaled once per colour, so apply mixes directly on the 16-bit scale.
    Paint paint(Rgb8 c) const { return {c[0] * kByteToU16, c[1] * kByteToU16, c[2] * kByteToU16}; }
    void apply(std::uint64_t x, std::uint64_t y, const Paint& c, float a) const {
        std::uint16_t* p = image.u16.data() + (y * image.width + x) * 3;
        for (std::size_t k = 0; k < 3; ++k) {
            const float o = p[k];
            p[k] = static_cast<std::uint16_t>(round_clamped(o + (c[k] - o) * a, kU16Max));
        }
    }
};

// Float pictures are mixed with decoded colours: paint looks up the output curve's value for each
// byte instead of using the byte itself.
struct BlendFloat {
    pipeline::DeepImage& image;
    std::array<float, 256> linear{};  // the output space's decoding of each 8-bit value

    using Paint = std::array<float, 3>;
    // Decodes all 256 byte values up front, so the curve is not evaluated again for each pixel.
    BlendFloat(pipeline::DeepImage& im, OutputSpace space) : image(im) {
        const pipeline::OutputTrc curve = pipeline::OutputTrc::of(space);
        for (std::size_t v = 0; v < linear.size(); ++v)
            linear[v] = pipeline::OutputTrc::decode(curve, static_cast<float>(v) / kWatermarkByteMax);
    }
    std::uint64_t width() const { return image.width; }
    std::uint64_t height() const { return image.height; }
    Paint paint(Rgb8 c) const { return {linear[c[0]], linear[c[1]], linear[c[2]]}; }
    void apply(std::uint64_t x, std::uint64_t y, const Paint& c, float a) const {
        float* p = image.f32.data() + (y * image.width + x) * 3;
        // Nothing is clamped here, so picture values above 1 keep their excess in proportion to 1
        // - a.
        for (std::size_t k = 0; k < 3; ++k) p[k] = p[k] + (c[k] - p[k]) * a;
    }
};

// A plain cast of a float beyond the 64-bit range is undefined; a saturated index lies far outside
// the picture, where the callers' range checks drop it.
std::int64_t pixel_index(float v) {
    return base::saturating_cast<std::int64_t>(v);
}

// Scales the logo, places it and blends it in. The result counts the cells of the rectangle left
// after clipping, transparent ones included, and is 0 when nothing can be placed.
template <class Blend>
base::expected<std::uint64_t, std::string> draw_logo(Blend& blend, const Watermark& w) {
    const auto found = watermark_logo(base::trim(w.image));
    if (!found) return base::unexpected(fmt::format("watermark: can't read {}", found.error()));
    const auto& logo = *found;
    if (logo->width == 0 || logo->height == 0) return 0;
    const std::uint64_t W = blend.width();
    const std::uint64_t H = blend.height();
    const auto [tw, th] = watermark::logo_size(w.image_width, W, H, logo->width, logo->height);
    // Starting uninitialised is fine because the loop below writes the pixels before the resize
    // reads them.
    raster::Image<raster::RgbaF> premultiplied =
        raster::Image<raster::RgbaF>::uninitialized(logo->width, logo->height);
    for (std::size_t i = 0; i < logo->pixels.size(); ++i) {
        const raster::Rgba8 p = logo->pixels[i];
        const float alpha = static_cast<float>(p.a) / kWatermarkByteMax;
        // Colour is weighted by alpha before resizing, so that the colour hidden in transparent
        // pixels does not bleed into the edges. Opaque red averaged with transparent white gives
        // red 127.5, green 0 and alpha 0.5, which divides back to pure red.
        premultiplied.pixels[i] = {p.r * alpha, p.g * alpha, p.b * alpha, alpha};
    }
    const raster::Image<raster::RgbaF> scaled =
        raster::resample::resize(premultiplied, tw, th, raster::resample::ResampleFilter::Cubic);
    const float m = watermark::margin_px(w.inset, W, H);
    const auto [fx, fy] = watermark::place(w.anchor, W, H, static_cast<float>(tw), static_cast<float>(th), m);
    // A negative start, as for a logo larger than the picture, becomes 0 before the unsigned cast;
    // the overhang is then cut at the right and bottom.
    const auto x0 = static_cast<std::uint64_t>(std::max(pixel_index(fx), std::int64_t{0}));
    const auto y0 = static_cast<std::uint64_t>(std::max(pixel_index(fy), std::int64_t{0}));
    // Must come before the subtractions below, which would wrap around for a start beyond the
    // picture.
    if (x0 >= W || y0 >= H) return 0;
    const std::uint64_t cols = std::min(tw, W - x0);
    const std::uint64_t rows = std::min(th, H - y0);
    const float opacity = opacity_of(w);
    const OutputSpace space = space_of(w);
    // Only the rows that fit are passed on. Each one writes to picture row y0 + row alone, so no
    // two rows touch the same pixel, whatever order they run in.
    raster::par_rows(std::span(scaled.pixels.data(), rows * tw), tw, [&](std::size_t row, auto line) {
        Rgb8 last_in{};
        Rgb8 last_out{};
        // Remembers the last converted colour of this row, so a run of equal pixels calls srgb8_in
        // once. The flag keeps a black first pixel from matching the zeroed last_in.
        bool have_last = false;
        for (std::uint64_t col = 0; col < cols; ++col) {
            const raster::RgbaF p = line[col];
            // Cubic resampling can overshoot, so alpha may leave 0..1 slightly.
            const float a = std::clamp(p.a, 0.0f, 1.0f);
            if (!(a > kLogoAlphaFloor)) continue;
            const auto channel = [a](float v) {
                // Undoes the weighting by alpha; the clamp absorbs overshoot in the colour as
                // well.
                return static_cast<std::uint8_t>(round_clamped(v / a, kWatermarkByteMax));
            };
            const Rgb8 srgb{channel(p.r), channel(p.g), channel(p.b)};
            if (!have_last || srgb != last_in) {
                last_in = srgb;
                last_out = srgb8_in(space, srgb);
                have_last = true;
            }
            blend.apply(x0 + col, y0 + row, blend.paint(last_out), a * opacity);
        }
    });
    return cols * rows;
}

// One pass over all glyphs: the offset moves it by the same number of pixels right and down.
struct Layer {
    float offset = 0;
    Rgb8 colour{};
    float alpha = 0;
};

// Lays the text out, then rasterises every glyph once per layer. The result sums the cells of the
// coverage boxes over all layers, so it measures work done rather than pixels changed.
template <class Blend>
std::uint64_t draw_text(Blend& blend, const Watermark& w, std::span<const fonts::Font> fonts) {
    const std::string text = base::utf8_lossy(base::trim(w.text));
    if (text.empty() || fonts.empty()) return 0;
    const std::uint64_t W = blend.width();
    const std::uint64_t H = blend.height();
    const float px = watermark::text_px(w.size, W, H);
    const watermark::TextBlock block = w.vertical ? watermark::layout_vertical(fonts, text, px)
                                                  : watermark::layout_horizontal(fonts, text, px);
    const std::array<float, 2> origin =
        watermark::place(w.anchor, W, H, block.width, block.height, watermark::margin_px(w.inset, W, H));
    const float x0 = origin[0];
    const float y0 = origin[1];
    const float opacity = opacity_of(w);
    std::vector<Layer> layers;
    // The shadow goes in first so that the text covers it. Its strength follows the opacity: at
    // 0.5 it is 0.45 * 0.5 = 0.225.
    if (w.shadow) layers.push_back({watermark::shadow_offset_px(px), kShadowColour, kShadowAlpha * opacity});
    layers.push_back({0, w.color, opacity});
    // Saturating products keep huge dimensions from wrapping to a small limit. A 100 x 100 picture
    // gives 40000 and is raised to 65536; 1000 x 1000 gives 4000000.
    const std::uint64_t max_cells =
        std::max(base::saturating_mul(base::saturating_mul(W, H), kCellsPerPixel), kMinCells);
    std::uint64_t visited = 0;
    fonts::Flattened outline;
    for (const Layer& layer : layers) {
        const typename Blend::Paint paint = blend.paint(layer.colour);
        for (const watermark::LaidGlyph& g : block.glyphs) {
            // One outline buffer serves all glyphs, so it has to be emptied before each; after the
            // glyph is added it is closed, and only then rasterised.
            outline.clear();
            const auto box = fonts[g.font].outline(g.glyph, g.scale, g.x, g.y, outline);
            // Without a box there is nothing to rasterise, so the glyph is passed over.
            if (!box) continue;
            outline.close();
            const fonts::Coverage coverage = fonts::rasterise(outline.segments(), *box, max_cells);
            // Widened to 64 bits before multiplying, so the product of two 32-bit sides cannot
            // overflow.
            visited += std::uint64_t{coverage.width} * coverage.height;
            coverage.walk([&](std::uint32_t col, std::uint32_t row, float cover) {
                float x = static_cast<float>(coverage.left + col);
                float y = static_cast<float>(coverage.top + row);
                if (g.pivot) {
                    const auto [pvx, pvy] = *g.pivot;
                    // A quarter turn clockwise about the pivot, with y pointing down: for pivot
                    // (10, 10), the point (13, 10) goes to (10, 13). The new x waits in its own
                    // variable because the next line still needs the old one.
                    const float turned_x = pvx - (y - pvy);
                    y = pvy + (x - pvx);
                    x = turned_x;
                }
                const std::int64_t ix = pixel_index(x + x0 + layer.offset);
                const std::int64_t iy = pixel_index(y + y0 + layer.offset);
                // The signs are tested before the unsigned casts, which would turn a negative
                // index into a huge one. Parts of a glyph outside the picture are dropped cell by
                // cell.
                if (ix < 0 || iy < 0 || static_cast<std::uint64_t>(ix) >= W ||
                    static_cast<std::uint64_t>(iy) >= H)
                    return;
                const float a = std::clamp(cover * layer.alpha, 0.0f, 1.0f);
                if (a > 0)
                    blend.apply(static_cast<std::uint64_t>(ix), static_cast<std::uint64_t>(iy), paint, a);
            });
        }
    }
    return visited;
}

// A logo takes precedence: text is drawn only when the image name is blank after trimming. An
// empty picture returns 0 before any layout is computed.
template <class Blend>
base::expected<std::uint64_t, std::string> draw(Blend& blend, const Watermark& w,
                                                std::span<const fonts::Font> fonts) {
    if (blend.width() == 0 || blend.height() == 0) return 0;
    if (!base::trim(w.image).empty()) return draw_logo(blend, w);
    return draw_text(blend, w, fonts);
}

// The blends index samples without bounds checks, so there must be three for each pixel. Dividing
// the count and saturating the product keep overflow from faking a match.
bool deep_complete(const pipeline::DeepImage& image) {
    return image.sample_count() / 3 >= base::saturating_mul(image.width, image.height);
}

}  // namespace

namespace watermark {

base::expected<std::uint64_t, std::string> draw_with(raster::Image<raster::Rgba8>& image, const Watermark& w,
                                                     std::span<const fonts::Font> fonts) {
    Blend8 blend{image};
    return draw(blend, w, fonts);
}

base::expected<std::uint64_t, std::string> draw_deep_with(pipeline::DeepImage& image, const Watermark& w,
                                                          std::span<const fonts::Font> fonts) {
    // A picture with too few samples is left unchanged and reported as 0 cells, not as an error.
    if (!deep_complete(image)) return 0;
    if (image.format == pipeline::DeepImage::Format::U16) {
        Blend16 blend{image};
        return draw(blend, w, fonts);
    }
    // Every format other than U16 is handled as float here.
    BlendFloat blend(image, space_of(w));
    return draw(blend, w, fonts);
}

}  // namespace watermark

base::expected<void, std::string> draw_watermark(raster::Image<raster::Rgba8>& image,
                                                 const Watermark& watermark) {
    // Same test as in draw, so fonts are fetched exactly when the text path will need them. With
    // no fonts available, draw_text draws nothing and the call still succeeds.
    const std::vector<fonts::Font> fonts =
        base::trim(watermark.image).empty() ? fonts::watermark_fonts() : std::vector<fonts::Font>{};
    // The cell count is dropped; callers learn only of success or of a logo that could not be
    // read.
    auto drawn = watermark::draw_with(image, watermark, fonts);
    if (!drawn) return base::unexpected(std::move(drawn.error()));
    return {};
}

base::expected<void, std::string> draw_watermark_deep(pipeline::DeepImage& image,
                                                      const Watermark& watermark) {
    const std::vector<fonts::Font> fonts =
        base::trim(watermark.image).empty() ? fonts::watermark_fonts() : std::vector<fonts::Font>{};
    auto drawn = watermark::draw_deep_with(image, watermark, fonts);
    if (!drawn) return base::unexpected(std::move(drawn.error()));
    return {};
}

}  // namespace vm::formats::exports
