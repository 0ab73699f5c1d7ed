// Patterned pixel grouping for 2×2 Bayer mosaics: a gradient-directed green plane, then red and blue
// from colour differences.
#include <algorithm>
#include <cmath>
#include <raw/demosaic.hpp>
#include <vector>

namespace vm::raw::demosaic::ppg {

namespace {

void set(raster::RgbF& p, int c, float v) {
    (c == 0 ? p.r : c == 1 ? p.g : p.b) = v;
}

// Copies green samples and estimates green elsewhere along the direction with the least change. It
// reads only the mosaic, never its own output, so the order in which rows are filled does not
// matter.
std::vector<float> green_plane(const Mosaic& m) {
    const std::size_t W = m.width, H = m.height;
    std::vector<float> g(W * H);
    raster::par_rows(std::span(g), W, [&](std::size_t yu, std::span<float> row) {
        const auto y = static_cast<std::int64_t>(yu);
        for (std::size_t xu = 0; xu < W; ++xu) {
            const auto x = static_cast<std::int64_t>(xu);
            const float c = m.at(x, y);
            if (m.color(x, y) == 1) {
                row[xu] = c;
                continue;
            }
            // At a red or blue site of a Bayer mosaic the samples one step away are green and
            // those two steps away have the colour of c.
            const float N = m.at(x, y - 1), S = m.at(x, y + 1), Wv = m.at(x - 1, y), E = m.at(x + 1, y);
            const float N2 = m.at(x, y - 2), S2 = m.at(x, y + 2), W2 = m.at(x - 2, y), E2 = m.at(x + 2, y);
            const float d[4] = {
                2 * std::fabs(N2 - c) + std::fabs(N - S), 2 * std::fabs(S2 - c) + std::fabs(N - S),
                2 * std::fabs(W2 - c) + std::fabs(Wv - E), 2 * std::fabs(E2 - c) + std::fabs(Wv - E)};
            // The strict comparison lets the earlier direction win a tie, in the order N, S, W, E.
            int best = 0;
            for (int k = 1; k < 4; ++k)
                if (d[k] < d[best]) best = k;
            // All three arrays must keep the direction order of d, since best indexes each of
            // them.
            const float nears[4] = {N, S, Wv, E}, opposites[4] = {S, N, E, Wv}, fars[4] = {N2, S2, W2, E2};
            const float near = nears[best], opposite = opposites[best], far = fars[best];
            // Three parts near green to one part opposite, corrected by a quarter of the change in
            // the site's own colour. With near 0.4, opposite 0.6, c 0.9 and far 0.1 this gives
            // 0.65, which the clamp then lowers to 0.6.
            const float v = (3 * near + opposite + c - far) * 0.25f;
            row[xu] = std::clamp(v, std::min(near, opposite), std::max(near, opposite));
        }
    });
    return g;
}

}  // namespace

// Needs the whole green plane first, because each pixel also reads green from the rows above and
// below.
RgbImage ppg(const Mosaic& m) {
    const std::size_t W = m.width, H = m.height;
    const std::vector<float> g = green_plane(m);
    auto G = [&](std::int64_t x, std::int64_t y) {
        return g[Mosaic::mirror(y, H) * W + Mosaic::mirror(x, W)];
    };
    // Sample minus green at the same place. It is averaged instead of the raw colour because it
    // usually varies less across edges.
    auto d = [&](std::int64_t x, std::int64_t y) { return m.at(x, y) - G(x, y); };
    auto out = RgbImage::uninitialized(W, H);
    raster::par_rows(out.pixels.span(), W, [&](std::size_t yu, std::span<raster::RgbF> row) {
        const auto y = static_cast<std::int64_t>(yu);
        for (std::size_t xu = 0; xu < W; ++xu) {
            const auto x = static_cast<std::int64_t>(xu);
            const float gc = g[yu * W + xu];
            const int k = m.color(x, y);
            raster::RgbF px;
            px.g = gc;
            // In a Bayer mosaic the left and right neighbours of a green site share one of the
            // missing colours, and those above and below share the other.
            if (k == 1) {
                set(px, m.color(x + 1, y), gc + (d(x - 1, y) + d(x + 1, y)) * 0.5f);
                set(px, m.color(x, y + 1), gc + (d(x, y - 1) + d(x, y + 1)) * 0.5f);
                px.g = gc;
            } else {
                set(px, k, m.at(x, y));
                // Diagonal neighbours of a red site are blue and the reverse, hence 2 - k below.
                // d1 measures change from lower left to upper right, d2 along the other diagonal;
                // the smoother one supplies the value, and a tie averages all four.
                const float d1 = std::fabs(G(x - 1, y + 1) - gc) + std::fabs(G(x + 1, y - 1) - gc) +
                                 std::fabs(m.at(x + 1, y - 1) - m.at(x - 1, y + 1));
                const float d2 = std::fabs(G(x + 1, y + 1) - gc) + std::fabs(G(x - 1, y - 1) - gc) +
                                 std::fabs(m.at(x - 1, y - 1) - m.at(x + 1, y + 1));
                float v;
                if (d1 < d2)
                    v = gc + (d(x + 1, y - 1) + d(x - 1, y + 1)) * 0.5f;
                else if (d1 > d2)
                    v = gc + (d(x - 1, y - 1) + d(x + 1, y + 1)) * 0.5f;
                else
                    v = gc + (d(x + 1, y - 1) + d(x - 1, y + 1) + d(x - 1, y - 1) + d(x + 1, y + 1)) * 0.25f;
                set(px, 2 - k, v);
            }
            row[xu] = px;
        }
    });
    return out;
}

}  // namespace vm::raw::demosaic::ppg
