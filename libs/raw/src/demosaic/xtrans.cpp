// Directional interpolation for colour filter patterns other than 2×2 Bayer (X-Trans and others):
// a weighted-median green plane, then red and blue from green-corrected neighbours.
#include <algorithm>
#include <cmath>
#include <raw/demosaic.hpp>
#include <vector>

namespace vm::raw::demosaic::xtrans {

namespace {

struct Offset {
    int dx, dy;
};

// Per pattern cell: green offsets in the 3×3 and 5×5 windows (centre excluded), red and blue offsets
// in the 5×5 window.
struct Offsets {
    // Kept at 1 or more because at() takes remainders by them.
    std::size_t pw = 1, ph = 1;
    // Row by row, one entry per pattern cell. List 0 is green in 3×3, 1 green in 5×5, 2 red and 3
    // blue.
    std::vector<std::array<std::vector<Offset>, 4>> cells;

    explicit Offsets(const Cfa& cfa) {
        pw = std::max<std::size_t>(cfa.width, 1);
        ph = std::max<std::size_t>(cfa.height, 1);
        cells.resize(pw * ph);
        for (std::size_t cy = 0; cy < ph; ++cy)
            for (std::size_t cx = 0; cx < pw; ++cx) {
                auto color = [&](int dx, int dy) {
                    const std::size_t yy = (cy + ph * 4 + dy) % ph, xx = (cx + pw * 4 + dx) % pw;
                    return cfa.pattern[yy * pw + xx];
                };
                auto& c = cells[cy * pw + cx];
                // The 5×5 list repeats the 3×3 offsets, so a reader must use one or the other, not
                // both.
                for (int r : {1, 2})
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx)
                            if ((dx || dy) && color(dx, dy) == 1) c[r - 1].push_back({dx, dy});
                // The centre is not excluded here, so a red cell's red list contains (0, 0).
                // directional() takes a pixel's own colour straight from the mosaic and never
                // walks that list.
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        if (color(dx, dy) == 0) c[2].push_back({dx, dy});
                        if (color(dx, dy) == 2) c[3].push_back({dx, dy});
                    }
            }
    }
    const std::array<std::vector<Offset>, 4>& at(std::size_t x, std::size_t y) const {
        return cells[(y % ph) * pw + x % pw];
    }
};

// A 5×5 window without its centre has 24 places, so the fixed arrays hold any full window.
constexpr std::size_t kMaxValues = 24;

// Mean of v weighted by closeness to the median, so outliers count little: 0.2, 0.21 and 0.8 give
// about 0.21, where the plain mean is 0.40. n must not exceed kMaxValues; with n 0 the result is
// own.
float weighted(float* v, std::size_t n, float own) {
    if (n == 0) return own;
    float sorted[kMaxValues];
    std::copy_n(v, n, sorted);
    std::sort(sorted, sorted + n);
    // For an even n this is the upper of the two middle values.
    const float median = sorted[n / 2];
    float sw = 0.0f, swv = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // At least one value equals the median, so the 0.001 is what prevents a division by zero;
        // it also caps a weight at about 1000.
        const float w = 1.0f / (std::fabs(v[i] - median) + 0.001f);
        sw += w;
        swv += w * v[i];
    }
    return swv / sw;
}

// Copies green samples and fills the other sites through weighted(), from the 3×3 greens or, where
// there are none, the 5×5 ones.
std::vector<float> green(const Mosaic& m, const Offsets& off) {
    const std::size_t W = m.width, H = m.height;
    std::vector<float> g(W * H);
    raster::par_rows(std::span(g), W, [&](std::size_t yu, std::span<float> row) {
        const auto y = static_cast<std::int64_t>(yu);
        for (std::size_t xu = 0; xu < W; ++xu) {
            const auto x = static_cast<std::int64_t>(xu);
            const float own = m.data[yu * W + xu];
            if (m.color(x, y) == 1) {
                row[xu] = own;
                continue;
            }
            float v[kMaxValues];
            std::size_t n = 0;
            // Two samples from every edge, the offsets stay inside the buffer and the prepared
            // lists can be used.
            if (xu >= 2 && yu >= 2 && xu + 2 < W && yu + 2 < H) {
                const auto& cell = off.at(xu, yu);
                const auto& list = cell[0].empty() ? cell[1] : cell[0];
                for (const Offset& o : list)
                    if (n < kMaxValues) v[n++] = m.data[(yu + o.dy) * W + xu + o.dx];
            } else {
                // Near the edges the window reaches outside the image, so colour and value are
                // looked up per coordinate by m.color and m.at. The 5×5 pass runs only if the 3×3
                // found nothing, which keeps values from being counted twice.
                for (int r : {1, 2}) {
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx)
                            if ((dx || dy) && m.color(x + dx, y + dy) == 1 && n < kMaxValues)
                                v[n++] = m.at(x + dx, y + dy);
                    if (n > 0) break;
                }
            }
            row[xu] = weighted(v, n, own);
        }
    });
    return g;
}

}  // namespace

// Green is completed for the whole image before red and blue, which read it up to two rows away.
// Each missing colour is the pixel's green plus a weighted mean of sample minus green over the 5×5
// window.
RgbImage directional(const Mosaic& m) {
    const Offsets off(*m.cfa);
    const std::vector<float> g = green(m, off);
    const std::size_t W = m.width, H = m.height;
    auto G = [&](std::int64_t x, std::int64_t y) {
        return g[Mosaic::mirror(y, H) * W + Mosaic::mirror(x, W)];
    };
    auto out = RgbImage::uninitialized(W, H);
    raster::par_rows(out.pixels.span(), W, [&](std::size_t yu, std::span<raster::RgbF> row) {
        const auto y = static_cast<std::int64_t>(yu);
        const bool interior_row = yu >= 2 && yu + 2 < H;
        for (std::size_t xu = 0; xu < W; ++xu) {
            const auto x = static_cast<std::int64_t>(xu);
            const float gc = g[yu * W + xu];
            const int own = m.color(x, y);
            // Indexed by colour number: red, green, blue.
            float value[3] = {0, gc, 0};
            for (int c : {0, 2}) {
                if (own == c) {
                    value[c] = m.data[yu * W + xu];
                    continue;
                }
                float sw = 0.0f, sum = 0.0f;
                // The weight falls with squared distance and with the difference in green, which
                // favours neighbours on the same side of an edge. With equal green, (1, 0) weighs
                // 1000 and (2, 0) 250; a green difference of 0.099 cuts (1, 0) to 10. The offset
                // (0, 0) must not be passed, as it would divide by zero.
                auto add = [&](int dx, int dy, float s, float gn) {
                    const float w =
                        1.0f / (static_cast<float>(dx * dx + dy * dy) * (std::fabs(gn - gc) + 0.001f));
                    sw += w;
                    sum += w * (s - gn);
                };
                if (interior_row && xu >= 2 && xu + 2 < W) {
                    for (const Offset& o : off.at(xu, yu)[c == 0 ? 2 : 3]) {
                        const std::size_t i = (yu + o.dy) * W + xu + o.dx;
                        add(o.dx, o.dy, m.data[i], g[i]);
                    }
                } else {
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx)
                            if ((dx || dy) && m.color(x + dx, y + dy) == c)
                                add(dx, dy, m.at(x + dx, y + dy), G(x + dx, y + dy));
                }
                // With no neighbour of this colour in the window the pixel gets its green value, a
                // colour difference of zero.
                value[c] = sw > 0 ? gc + sum / sw : gc;
            }
            if (own == 1) value[1] = m.data[yu * W + xu];
            row[xu] = raster::RgbF{value[0], value[1], value[2]};
        }
    });
    return out;
}

}  // namespace vm::raw::demosaic::xtrans
