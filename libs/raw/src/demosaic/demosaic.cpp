// Demosaicing dispatch.
#include <raw/demosaic.hpp>

namespace vm::raw::demosaic {

RgbImage demosaic(const Normalized& n, std::uint8_t method) {
    if (n.width == 0 || n.height == 0) return RgbImage(n.width, n.height);
    const std::size_t ch = n.channels;
    if (ch == 1 && n.cfa) {
        const Mosaic m{n.data, &*n.cfa, n.width, n.height};
        if (n.cfa->is_bayer() && n.width >= 4 && n.height >= 4 && method != 0)
            return method == 1 ? ppg::ppg(m) : ahd::ahd(m);
        if (method != 0 && !n.cfa->is_bayer()) return xtrans::directional(m);
        return bilinear::bilinear(m);
    }
    auto out = RgbImage::uninitialized(n.width, n.height);
    const float* src = n.data.data();
    // One channel without a pattern: grey. Three channels: RGB as it is. Four or more: the first three
    // samples of each pixel. Two channels (not developed by the callers) read as grey from the first.
    raster::par_rows(out.pixels.span(), n.width, [&](std::size_t y, std::span<raster::RgbF> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            const float* p = src + (y * n.width + x) * ch;
            row[x] = ch >= 3 ? raster::RgbF{p[0], p[1], p[2]} : raster::RgbF{p[0], p[0], p[0]};
        }
    });
    return out;
}

}  // namespace vm::raw::demosaic
