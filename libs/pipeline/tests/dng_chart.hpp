#pragma once
// The tinydng colour chart (a real Canon CFA frame, uncompressed packed samples) read with the TIFF
// reader and reduced to a grey picture of 2 × 2 CFA blocks (tests only: edges, not colour, matter).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <raster/image.hpp>
#include <tiff/image.hpp>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::pipeline::testing {

inline std::filesystem::path chart_dng() {
    return std::filesystem::path(VM_SAMPLES_DIR) / "raw" / "dng" /
           "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
}

inline std::optional<raster::Image<raster::RgbF>> load_chart_grey() {
    std::ifstream f(chart_dng(), std::ios::binary);
    if (!f) return std::nullopt;
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)),
                                         std::istreambuf_iterator<char>());
    const auto t = tiff::Tiff::parse(data);
    if (!t) return std::nullopt;
    const auto info = t->ifds[0].image();
    if (!info || info->compression != 1 || info->offsets.size() != 1 || info->bits_per_sample.empty())
        return std::nullopt;
    const std::uint32_t W = info->width, H = info->height, bits = info->bits_per_sample[0];
    const std::uint64_t start = info->offsets[0];
    if (bits == 0 || bits > 16 || start + (std::uint64_t{W} * H * bits + 7) / 8 > data.size())
        return std::nullopt;
    // Samples packed most significant bit first, rows not padded when W · bits is a multiple of 8.
    std::vector<float> cfa(std::size_t{W} * H);
    std::uint64_t bit = start * 8;
    for (auto& v : cfa) {
        std::uint32_t s = 0;
        for (std::uint32_t k = 0; k < bits; ++k, ++bit)
            s = (s << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
        v = static_cast<float>(s) / static_cast<float>((1u << bits) - 1);
    }
    return raster::Image<raster::RgbF>::from_fn(W / 2, H / 2, [&](std::uint64_t x, std::uint64_t y) {
        const std::size_t i = 2 * y * W + 2 * x;
        const float g = 0.25f * (cfa[i] + cfa[i + 1] + cfa[i + W] + cfa[i + W + 1]);
        return raster::RgbF{g, g, g};
    });
}

}  // namespace vm::pipeline::testing
