// Highlight reconstruction.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <raster/par_for.hpp>
#include <raw/highlight.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vm::raw::highlight {

namespace {

float ch(const raster::RgbF& p, int c) {
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
}

// A NaN sample compares false and so does not count as clipped. The SSE comparison in
// count_clipped treats NaN the same way, so both paths agree.
bool clipped(const raster::RgbF& p, float t) {
    return p.r >= t || p.g >= t || p.b >= t;
}

// How many pixels of the row are clipped.
std::size_t count_clipped(std::span<const raster::RgbF> row, float t) {
    std::size_t n = 0, x = 0;
#if defined(__SSE2__)
    // Four pixels (twelve samples) at a time: one bit per sample at or above t, then one per pixel.
    static_assert(sizeof(raster::RgbF) == 3 * sizeof(float));
    const float* f = &row.data()->r;
    const __m128 tv = _mm_set1_ps(t);
    // Only whole groups of four are loaded, so no load passes the end of the row; the scalar loop
    // below counts the remaining zero to three pixels.
    for (; x + 4 <= row.size(); x += 4, f += 12) {
        const unsigned bits =
            static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(f), tv))) |
            static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(f + 4), tv))) << 4 |
            static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(f + 8), tv))) << 8;
        // If only g of the second pixel is clipped, bit 4 is set and the shift by 1 brings it to
        // bit 3. The bits in between mix samples of neighbouring pixels and are ignored.
        const unsigned any = bits | bits >> 1 | bits >> 2;  // bits 0, 3, 6 and 9: one per pixel
        n += (any & 1u) + (any >> 3 & 1u) + (any >> 6 & 1u) + (any >> 9 & 1u);
    }
#endif
    for (; x < row.size(); ++x) n += clipped(row[x], t);
    return n;
}

}  // namespace

// Bilinear lookup in a grid of half the size, with pixel centres aligned: x = 1 maps to 0.25 and x
// = 2 to 0.75. Clamping repeats the border cells, so x = 0 maps to 0 rather than -0.25. cw and chh
// must be at least 1, or the subtraction wraps.
Chroma upsample(const std::vector<Chroma>& coarse, std::size_t cw, std::size_t chh, std::size_t x,
                std::size_t y) {
    const float sx =
        std::clamp((static_cast<float>(x) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(cw - 1));
    const float sy =
        std::clamp((static_cast<float>(y) + 0.5f) * 0.5f - 0.5f, 0.0f, static_cast<float>(chh - 1));
    const std::size_t x0 = static_cast<std::size_t>(sx), y0 = static_cast<std::size_t>(sy);
    const std::size_t x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, chh - 1);
    const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
    Chroma out;
    for (int c = 0; c < 3; ++c) {
        auto p = [&](std::size_t xx, std::size_t yy) { return coarse[yy * cw + xx][c]; };
        const float top = (p(x1, y0) - p(x0, y0)) * fx + p(x0, y0);
        const float bottom = (p(x1, y1) - p(x0, y1)) * fx + p(x0, y1);
        out[c] = (bottom - top) * fy + top;
    }
    return out;
}

// Fills the holes from ever coarser averages: valid cells are averaged 2 × 2 into a half-size
// grid, that grid is filled by recursion, and the holes here are then interpolated from it. Valid
// cells keep their values.
void fill_invalid(std::size_t w, std::size_t h, std::vector<Chroma>& px, std::vector<std::uint8_t>& valid) {
    if (w == 0 || h == 0) return;
    const bool any_invalid = std::find(valid.begin(), valid.end(), 0) != valid.end();
    const bool any_valid = std::find(valid.begin(), valid.end(), 1) != valid.end();
    // With no holes there is nothing to do, and with no valid cell there is nothing to spread, so
    // valid stays all 0 and the caller can tell.
    if (!any_invalid || !any_valid) return;
    const std::size_t cw = (w + 1) / 2, chh = (h + 1) / 2;
    std::vector<Chroma> coarse(cw * chh, Chroma{0, 0, 0});
    std::vector<std::uint8_t> cvalid(cw * chh, 0);
    raster::par_for(chh, [&](std::size_t y) {
        for (std::size_t x = 0; x < cw; ++x) {
            Chroma sum{0, 0, 0};
            int n = 0;
            for (std::size_t dy = 0; dy < 2; ++dy)
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::size_t fx = 2 * x + dx, fy = 2 * y + dy;
                    // Odd sizes leave the last coarse row or column with fewer than four cells, so
                    // the average divides by the number actually found.
                    if (fx >= w || fy >= h || !valid[fy * w + fx]) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += px[fy * w + fx][c];
                    ++n;
                }
            if (n > 0) {
                for (float& v : sum) v /= static_cast<float>(n);
                coarse[y * cw + x] = sum;
                cvalid[y * cw + x] = 1;
            }
        }
    });
    if (cw * chh < w * h) {
        // At least one coarse cell is valid here, so the recursion returns with every coarse cell
        // filled and upsample never reads an empty one. The size shrinks each time, as in 5 × 1, 3
        // × 1, 2 × 1, 1 × 1.
        fill_invalid(cw, chh, coarse, cvalid);
        raster::par_for(h, [&](std::size_t y) {
            for (std::size_t x = 0; x < w; ++x)
                if (!valid[y * w + x]) {
                    px[y * w + x] = upsample(coarse, cw, chh, x, y);
                    valid[y * w + x] = 1;
                }
        });
    }
}

std::size_t reconstruct(raster::Image<raster::RgbF>& image, const std::array<float, 3>& m, float t) {
    return reconstruct(image, m, t, RowStep{});
}

// Returns the number of clipped pixels. On every path the optional row step runs once for each
// row, after that row has its final values.
std::size_t reconstruct(raster::Image<raster::RgbF>& image, const std::array<float, 3>& m, float t,
                        RowStep then, bool none_clipped) {
    const std::size_t W = image.width, H = image.height;
    auto after = [&](std::size_t y) {
        if (then.fn) then.fn(then.context, y, std::span(image.pixels.data() + y * W, W));
    };
    // The caller vouches that nothing is clipped, which saves the counting pass; the pixels are
    // not checked against it.
    if (none_clipped) {
        if (then.fn) raster::par_for(H, after);
        return 0;
    }
    // Atomic because the rows add to it from inside par_for. Counting first lets an image without
    // clipping skip the chroma grid altogether.
    std::atomic<std::size_t> count{0};
    raster::par_for(
        H, [&](std::size_t y) { count += count_clipped(std::span(image.pixels.data() + y * W, W), t); });
    if (count == 0) {
        if (then.fn) raster::par_for(H, after);
        return 0;
    }
    const std::size_t lw = (W + 1) / 2, lh = (H + 1) / 2;
    std::vector<Chroma> level(lw * lh, Chroma{1.0f / 3, 1.0f / 3, 1.0f / 3});
    std::vector<std::uint8_t> valid(lw * lh, 0);
    raster::par_for(lh, [&](std::size_t y) {
        for (std::size_t x = 0; x < lw; ++x) {
            Chroma sum{0, 0, 0};
            int n = 0;
            for (std::size_t dy = 0; dy < 2; ++dy)
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::size_t ix = 2 * x + dx, iy = 2 * y + dy;
                    if (ix >= W || iy >= H) continue;
                    const raster::RgbF& p = image.pixels[iy * W + ix];
                    if (clipped(p, t)) continue;
                    const float wb[3] = {p.r * m[0], p.g * m[1], p.b * m[2]};
                    const float s = wb[0] + wb[1] + wb[2];
                    // Dividing by a near-zero sum would turn noise into strong colour. The negated
                    // test also drops NaN sums.
                    if (!(s > 1e-4f)) continue;
                    // Stores proportions, not brightness: white-balanced values 0.2, 0.4, 0.2
                    // become 0.25, 0.5, 0.25, so bright and dark pixels weigh the same.
                    for (int c = 0; c < 3; ++c) sum[c] += std::max(wb[c], 0.0f) / s;
                    ++n;
                }
            if (n > 0) {
                for (float& v : sum) v /= static_cast<float>(n);
                level[y * lw + x] = sum;
                valid[y * lw + x] = 1;
            }
        }
    });
    bool any_valid = false;
    if (!(W == 1 && H == 1)) {
        fill_invalid(lw, lh, level, valid);
        // After fill_invalid the grid is either filled completely or has no valid cell at all, so
        // one flag is enough for the whole image.
        any_valid = std::find(valid.begin(), valid.end(), 1) != valid.end();
    }
    const float fallback = std::max({t * std::max({m[0], m[1], m[2]}), 0.0f});
    raster::par_for(H, [&](std::size_t y) {
        for (std::size_t x = 0; x < W; ++x) {
            raster::RgbF& p = image.pixels[y * W + x];
            if (!clipped(p, t)) continue;
            const Chroma q = any_valid ? upsample(level, lw, lh, x, y) : Chroma{1.0f / 3, 1.0f / 3, 1.0f / 3};
            float wb[3] = {p.r * m[0], p.g * m[1], p.b * m[2]};
            float sum = 0.0f;
            int n = 0;
            for (int c = 0; c < 3; ++c)
                if (!(ch(p, c) >= t) && q[c] > 0.001f) {
                    // Each unclipped channel estimates the pixel's total. With q = 0.25, 0.5,
                    // 0.25, g clipped and the other two at 0.5, both give 2, so g is raised to 2 ×
                    // 0.5 = 1 below. Tiny proportions are left out because they would blow up the
                    // quotient.
                    sum += wb[c] / q[c];
                    ++n;
                }
            if (n == 0) {
                // No usable channel is left, so the pixel becomes neutral at its largest
                // white-balanced value, and never below the fallback level.
                const float v = std::max({fallback, std::max(wb[0], 0.0f), wb[1], wb[2]});
                wb[0] = wb[1] = wb[2] = v;
            } else {
                const float s = sum / static_cast<float>(n);
                for (int c = 0; c < 3; ++c)
                    if (ch(p, c) >= t) wb[c] = std::max(wb[c], s * q[c]);
            }
            // Takes the white balance off again, so the image stays in its input scale; the
            // factors in m must not be zero.
            p = raster::RgbF{wb[0] / m[0], wb[1] / m[1], wb[2] / m[2]};
        }
        // This pass reads only its own row and the finished chroma grid, so the row step may
        // change the row without affecting other rows.
        after(y);
    });
    return count;
}

}  // namespace vm::raw::highlight
