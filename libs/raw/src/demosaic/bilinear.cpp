// Bilinear interpolation over any colour filter pattern.
#include <raw/demosaic.hpp>
#include <vector>

namespace vm::raw::demosaic::bilinear {

namespace {

struct Offset {
    int dx, dy;
};

void set(raster::RgbF& p, int c, float v) {
    (c == 0 ? p.r : c == 1 ? p.g : p.b) = v;
}

}  // namespace

// Keeps each pixel's own sample and fills the other two colours with the plain mean of that colour
// in the 3×3 window, or the 5×5 where the 3×3 holds none. m.cfa is dereferenced and its width and
// height serve as divisors, so it must be set and not empty.
RgbImage bilinear(const Mosaic& m) {
    const Cfa& cfa = *m.cfa;
    const std::size_t pw = cfa.width, ph = cfa.height;
    // For each pattern cell and colour: the offsets of that colour in the 3×3 window, else the 5×5.
    std::vector<std::array<std::vector<Offset>, 3>> table(pw * ph);
    for (std::size_t cy = 0; cy < ph; ++cy)
        for (std::size_t cx = 0; cx < pw; ++cx)
            for (int c = 0; c < 3; ++c) {
                auto& list = table[cy * pw + cx][c];
                for (int radius : {1, 2}) {
                    for (int dy = -radius; dy <= radius; ++dy)
                        for (int dx = -radius; dx <= radius; ++dx) {
                            // The four added periods keep the sum from dropping below zero before
                            // the remainder: with ph 2, cy 0 and dy -1 it is 7 % 2 = 1.
                            const std::size_t yy = (cy + ph * 4 + dy) % ph, xx = (cx + pw * 4 + dx) % pw;
                            if (cfa.pattern[yy * pw + xx] == c) list.push_back({dx, dy});
                        }
                    // Without this stop the radius 2 pass would list the inner offsets a second
                    // time.
                    if (!list.empty()) break;
                }
            }
    const std::size_t W = m.width, H = m.height;
    auto out = RgbImage::uninitialized(W, H);
    const float* s = m.data.data();
    raster::par_rows(out.pixels.span(), W, [&](std::size_t y, std::span<raster::RgbF> row) {
        const auto iy = static_cast<std::int64_t>(y);
        for (std::size_t x = 0; x < W; ++x) {
            const auto ix = static_cast<std::int64_t>(x);
            const float own = s[y * W + x];
            const int own_c = cfa.pattern[(y % ph) * pw + x % pw];
            raster::RgbF px;
            // The margin equals the largest radius, so table offsets can index the buffer
            // directly. Writing x + 2 < W instead of x < W - 2 avoids unsigned wrap-around in very
            // narrow images.
            const bool interior = x >= 2 && y >= 2 && x + 2 < W && y + 2 < H;
            for (int c = 0; c < 3; ++c) {
                if (c == own_c) {
                    set(px, c, own);
                    continue;
                }
                float sum = 0.0f;
                // Stays 0 if neither window has the colour; the pixel then reuses its own sample.
                int n = 0;
                if (interior) {
                    // On an RGGB mosaic the red list has 2 offsets at a green site and 4 at a blue
                    // one.
                    for (const Offset& o : table[(y % ph) * pw + x % pw][c]) {
                        sum += s[(y + o.dy) * W + x + o.dx];
                        ++n;
                    }
                } else {
                    for (int radius : {1, 2}) {
                        for (int dy = -radius; dy <= radius; ++dy)
                            for (int dx = -radius; dx <= radius; ++dx)
                                if (m.color(ix + dx, iy + dy) == c) {
                                    sum += m.at(ix + dx, iy + dy);
                                    ++n;
                                }
                        if (n > 0) break;
                    }
                }
                set(px, c, n > 0 ? sum / static_cast<float>(n) : own);
            }
            row[x] = px;
        }
    });
    return out;
}

}  // namespace vm::raw::demosaic::bilinear
