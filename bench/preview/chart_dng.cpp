#include "chart_dng.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <string>
#include <variant>

namespace vm::bench {

std::vector<std::uint8_t> read_chart_sample() {
    const char* dir = std::getenv("VM_SAMPLES_DIR");
    const std::string chart = std::string(dir ? dir : VM_SAMPLES_DIR) +
                              "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    std::ifstream in(chart, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) std::fprintf(stderr, "cannot read %s\n", chart.c_str());
    return bytes;
}

std::vector<std::uint8_t> make_dng(const std::vector<std::uint8_t>& chart_bytes) {
    using U16 = raster::PixelBuffer<std::uint16_t>;
    auto src = raw::decode(chart_bytes).value();
    raw::RawImage big = src;
    big.width = 6000;
    big.height = 4000;
    const raw::Rect a = src.active_area;
    const std::size_t aw = a.width & ~std::size_t{1}, ah = a.height & ~std::size_t{1};
    U16 data(big.width * big.height);
    const auto& s = std::get<U16>(src.data);
    for (std::size_t y = 0; y < big.height; ++y)
        for (std::size_t x = 0; x < big.width; ++x)
            data[y * big.width + x] = s[(a.y + y % ah) * src.width + a.x + x % aw];
    big.data = std::move(data);
    big.active_area = {0, 0, big.width, big.height};
    big.default_crop = big.active_area;
    raw::dngwrite::DngOptions opt;
    opt.compression = 1;
    return raw::dngwrite::write_dng(big, opt).value();
}

}  // namespace vm::bench
