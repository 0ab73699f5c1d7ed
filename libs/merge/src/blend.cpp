/*
 * Blends overlapping tiles band by band, so that coarse brightness differences fade over wide
 * areas and fine detail over narrow ones. Blender::add splits a tile into detail bands plus a
 * coarse remainder and accumulates them, weighted by the equally reduced mask; Blender::finish
 * divides by the summed weights and rebuilds the picture from the coarsest level up. Both rely on
 * blend::down and blend::up, and must use the same up so that what add subtracts is what finish
 * adds back. push_pull uses the same pair to fill uncovered pixels from their surroundings.
 */
#include <algorithm>
#include <cmath>
#include <merge/blend.hpp>
#include <raster/par_for.hpp>

namespace vm::merge::pano {

namespace {

// The taps sum to 1, so reducing a constant picture leaves its value unchanged.
constexpr float kTaps[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
constexpr float kMinWeight = 1e-8f;
constexpr float kMinCoverage = 1e-12f;

// Repeats the border pixel for positions outside 0 … n − 1; n must be at least 1, or the clamp's
// bounds would be reversed.
std::uint64_t clamp_index(std::int64_t i, std::uint64_t n) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(n) - 1));
}

}  // namespace

Buf Buf::zeros(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    return Buf{std::vector<float>(width * height * channels, 0.0f), width, height, channels};
}

namespace blend {

// Halves both sides, rounding up (5 becomes 3, 1 stays 1), with a horizontal pass followed by a
// vertical one. Output i is centred on input 2i.
Buf down(const Buf& b) {
    const std::uint64_t w = b.width, h = b.height, c = b.channels;
    const std::uint64_t hw = (w + 1) / 2, hh = (h + 1) / 2;
    Buf across = Buf::zeros(hw, h, c);
    raster::par_for(h, [&](std::size_t y) {
        const float* src = b.data.data() + y * w * c;
        float* dst = across.data.data() + y * hw * c;
        for (std::uint64_t i = 0; i < hw; ++i)
            for (std::uint64_t k = 0; k < c; ++k) {
                float s = 0.0f;
                for (int t = 0; t < 5; ++t)
                    s += kTaps[t] * src[clamp_index(static_cast<std::int64_t>(2 * i) + t - 2, w) * c + k];
                dst[i * c + k] = s;
            }
    });
    Buf out = Buf::zeros(hw, hh, c);
    raster::par_for(hh, [&](std::size_t i) {
        float* dst = out.data.data() + i * hw * c;
        // Channels are interleaved and the vertical filter treats them alike, so a row is handled
        // as hw × c plain values.
        for (std::uint64_t x = 0; x < hw * c; ++x) {
            float s = 0.0f;
            for (int t = 0; t < 5; ++t)
                s += kTaps[t] *
                     across.data[clamp_index(static_cast<std::int64_t>(2 * i) + t - 2, h) * hw * c + x];
            dst[x] = s;
        }
    });
    return out;
}

// Bilinear enlargement to an explicit size, because the halving rounds up and the original size
// cannot be derived from the smaller one: both 5 and 6 reduce to 3.
Buf up(const Buf& b, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t w = b.width, h = b.height, c = b.channels;
    Buf out = Buf::zeros(width, height, c);
    raster::par_for(height, [&](std::size_t y) {
        const float sy = (static_cast<float>(y) + 0.5f) * 0.5f - 0.5f;
        const float fly = std::floor(sy);
        const std::uint64_t y0 = clamp_index(static_cast<std::int64_t>(fly), h);
        const std::uint64_t y1 = clamp_index(static_cast<std::int64_t>(fly) + 1, h);
        const float fy = sy - fly;
        float* dst = out.data.data() + y * width * c;
        for (std::uint64_t x = 0; x < width; ++x) {
            // Output 0 maps to −0.25: both neighbours clamp to column 0, so the fraction of 0.75
            // has no effect. Output 1 maps to 0.25, a quarter of the way from column 0 to column
            // 1.
            const float sx = (static_cast<float>(x) + 0.5f) * 0.5f - 0.5f;
            const float flx = std::floor(sx);
            const std::uint64_t x0 = clamp_index(static_cast<std::int64_t>(flx), w);
            const std::uint64_t x1 = clamp_index(static_cast<std::int64_t>(flx) + 1, w);
            const float fx = sx - flx;
            for (std::uint64_t k = 0; k < c; ++k) {
                const auto p = [&](std::uint64_t xx, std::uint64_t yy) {
                    return b.data[(yy * w + xx) * c + k];
                };
                const float top = p(x0, y0) + (p(x1, y0) - p(x0, y0)) * fx;
                const float bottom = p(x0, y1) + (p(x1, y1) - p(x0, y1)) * fx;
                dst[x * c + k] = top + (bottom - top) * fy;
            }
        }
    });
    return out;
}

// Replaces pixels of non-positive weight with colour spread from the weighted ones and leaves the
// others untouched. A non-empty weight needs one entry per pixel. Nothing happens when there is no
// gap to fill or no pixel to fill from.
void push_pull(Buf& b, std::span<const float> weight) {
    if (weight.empty()) return;
    const bool all_positive = std::all_of(weight.begin(), weight.end(), [](float v) { return v > 0.0f; });
    const bool none_positive = std::none_of(weight.begin(), weight.end(), [](float v) { return v > 0.0f; });
    if (all_positive || none_positive) return;
    const std::uint64_t c = b.channels, pc = c + 1, n = b.width * b.height;
    Buf p = Buf::zeros(b.width, b.height, pc);
    raster::par_for(n, [&](std::size_t i) {
        const float a = std::clamp(weight[i], 0.0f, 1.0f);
        // Colour is stored multiplied by its weight, with the weight as an extra channel. Both are
        // then reduced by the same filter, so their quotient at a coarser level is a weighted mean
        // that empty pixels do not darken.
        for (std::uint64_t k = 0; k < c; ++k) p.data[i * pc + k] = b.data[i * c + k] * a;
        p.data[i * pc + c] = a;
    });
    std::vector<Buf> levels;
    // Ends at 1 × 1, since a side of 2 or more shrinks and a side of 1 stays. The final 1 × 1
    // level remains in p and is not in levels.
    while (p.width > 1 || p.height > 1) {
        Buf next = down(p);
        levels.push_back(std::move(p));
        p = std::move(next);
    }
    Buf colour = Buf::zeros(1, 1, c);
    const float a0 = p.data[c];
    for (std::uint64_t k = 0; k < c; ++k) colour.data[k] = a0 > kMinCoverage ? p.data[k] / a0 : 0.0f;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        Buf u = up(colour, level->width, level->height);
        const std::uint64_t m = level->width * level->height;
        raster::par_for(m, [&](std::size_t i) {
            const float a = level->data[i * pc + c];
            const float h = std::min(a, 1.0f);
            for (std::uint64_t k = 0; k < c; ++k) {
                float& v = u.data[i * c + k];
                // Mixes a level's own mean colour with the coarser estimate by coverage: at 0.25 a
                // quarter comes from this level and three quarters from above. The threshold
                // avoids dividing by a vanishing weight.
                v = h > kMinCoverage ? v * (1.0f - h) + (level->data[i * pc + k] / a) * h : v * (1.0f - h);
            }
        });
        colour = std::move(u);
    }
    raster::par_for(n, [&](std::size_t i) {
        if (!(weight[i] > 0.0f))
            for (std::uint64_t k = 0; k < c; ++k) b.data[i * c + k] = colour.data[i * c + k];
    });
}

}  // namespace blend

// Level k is the canvas size shifted right by k, which rounds down, whereas down rounds up; sizes
// that are multiples of 2^levels make the two agree.
Blender::Blender(std::uint64_t width, std::uint64_t height, std::uint32_t levels)
    : levels_(levels), width_(width), height_(height) {
    for (std::uint32_t k = 0; k <= levels; ++k) {
        bands_.push_back(Buf::zeros(width >> k, height >> k, 3));
        weights_.push_back(Buf::zeros(width >> k, height >> k, 1));
    }
}

// The image needs 3 channels and the mask 1, both of the same size. Tile positions should be
// multiples of 2^levels: with 5 levels x = 64 lands on column 2 of the coarsest band exactly, but
// x = 70 lands there too, 6 pixels off. Calls must not overlap, as they add into the same bands.
void Blender::add(std::uint64_t x, std::uint64_t y, Buf image, Buf mask) {
    for (std::uint32_t level = 0; level <= levels_; ++level) {
        const std::uint64_t xc = x >> level, yc = y >> level;
        Buf next_image, next_mask;
        Buf band;
        if (level < levels_) {
            next_image = blend::down(image);
            next_mask = blend::down(mask);
            band = blend::up(next_image, image.width, image.height);
            raster::par_for(band.data.size(),
                            [&](std::size_t i) { band.data[i] = image.data[i] - band.data[i]; });
        } else {
            // The last level keeps the picture itself instead of a difference, so it carries the
            // overall brightness.
            band = std::move(image);
        }
        Buf& bands = bands_[level];
        Buf& weights = weights_[level];
        const std::uint64_t rows = band.height;
        raster::par_for(rows, [&](std::size_t r) {
            const std::uint64_t cy = yc + r;
            // Parts of a tile beyond the canvas are dropped.
            if (cy >= bands.height) return;
            for (std::uint64_t j = 0; j < band.width; ++j) {
                const std::uint64_t cx = xc + j;
                if (cx >= bands.width) break;
                const float m = mask.data[r * mask.width + j];
                if (!(m > 0.0f)) continue;
                const std::uint64_t at = cy * bands.width + cx;
                for (std::uint64_t k = 0; k < 3; ++k)
                    bands.data[at * 3 + k] += band.data[(r * band.width + j) * 3 + k] * m;
                weights.data[at] += m;
            }
        });
        if (level == levels_) break;
        image = std::move(next_image);
        mask = std::move(next_mask);
    }
}

// Consumes the blender, as the bands are moved out. The unsigned loop counts from levels_ down to
// 0, because a level needs the finished coarser one.
Buf Blender::finish() && {
    Buf previous;
    for (std::uint32_t level = levels_ + 1; level-- > 0;) {
        Buf cur = std::move(bands_[level]);
        const Buf& w = weights_[level];
        const std::uint64_t n = cur.width * cur.height;
        raster::par_for(n, [&](std::size_t i) {
            const float s = w.data[i];
            // Values 0.2 at weight 1 and 0.6 at weight 3 were summed to 2.0 over weight 4, giving
            // 0.5. Where nothing was added the band is 0, and coarser levels alone supply the
            // colour.
            for (std::uint64_t k = 0; k < 3; ++k)
                cur.data[i * 3 + k] = s > kMinWeight ? cur.data[i * 3 + k] / s : 0.0f;
        });
        if (level < levels_) {
            const Buf u = blend::up(previous, cur.width, cur.height);
            raster::par_for(cur.data.size(), [&](std::size_t i) { cur.data[i] += u.data[i]; });
        }
        previous = std::move(cur);
    }
    previous.width = width_;
    previous.height = height_;
    return previous;
}

}  // namespace vm::merge::pano
