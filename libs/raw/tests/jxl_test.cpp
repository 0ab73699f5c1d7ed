// JPEG XL tiles made by cjxl (libjxl-tools), read through the tile reader.
#include <gtest/gtest.h>

#include <fstream>
#include <raw/jxl.hpp>
#include <raw/tiffraw.hpp>

#include "peer.hpp"

using namespace vm::raw;

namespace {

// A lossless code stream of w × h pixels (grey, or RGB when `rgb`) of 12-bit values in a 16-bit PNM.
std::optional<std::vector<std::uint8_t>> jxl_of(const test::TempDir& dir, std::size_t w, std::size_t h,
                                                bool rgb, std::vector<std::uint16_t>& values) {
    const std::size_t c = rgb ? 3 : 1;
    values.resize(w * h * c);
    std::string pnm =
        std::string(rgb ? "P6" : "P5") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::uint16_t>((i * 37 + i / w * 11) % 4096);
        pnm += static_cast<char>(values[i] >> 8);
        pnm += static_cast<char>(values[i] & 0xFF);
    }
    const std::string in = dir.path() + "/t.pnm", out = dir.path() + "/t.jxl";
    std::ofstream(in, std::ios::binary) << pnm;
    if (!test::run({"cjxl", in, out, "-d", "0", "-e", "1"})) return std::nullopt;
    return test::read_file(out);
}

std::string result_text(const auto& r) {
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(JxlTiles, LosslessTilesEdgesAndMismatches) {
    if (!test::have_tool("cjxl")) GTEST_SKIP() << "cjxl (libjxl-tools) is not installed";
    test::TempDir dir;
    std::vector<std::uint16_t> values;
    auto edge = jxl_of(dir, 232, 256, false, values);
    ASSERT_TRUE(edge);
    // The last tile column of a 1000-pixel-wide image: a 232 × 256 code stream in a 256 × 256 tile.
    vm::tiff::ImageInfo l;
    l.width = 1000;
    l.height = 256;
    l.bits_per_sample = {12};
    l.compression = 52546;
    l.layout.kind = vm::tiff::Layout::Kind::Tiles;
    l.layout.tile_width = l.layout.tile_length = 256;
    l.offsets = {0, 0, 0, 0};
    l.byte_counts = {edge->size(), edge->size(), edge->size(), edge->size()};
    auto tile = jxl::decode(*edge, {256, 256, 232, 256, 1, 12, false});
    ASSERT_TRUE(tile) << tile.error().message();
    const auto& px = std::get<vm::raster::PixelBuffer<std::uint16_t>>(*tile);
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < 256; ++y)
        for (std::size_t x = 0; x < 256; ++x) wrong += px[y * 256 + x] != (x < 232 ? values[y * 232 + x] : 0);
    EXPECT_EQ(wrong, 0u);
    // Through the tile reader: tiles 0-2 are refused (a 232-wide stream in an inner tile), tile 3 decodes.
    auto image = tiffraw::read_image(*edge, l, false, tiffraw::Packing::MsbFirst);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(std::get<vm::raster::PixelBuffer<std::uint16_t>>(*image)[768 + 5], values[5]);
    EXPECT_EQ(result_text(jxl::check(*edge, {256, 256, 256, 256, 1, 12, false})),
              "corrupt raw data: JPEG XL tile is 232\u00d7256, expected 256\u00d7256 (or 256\u00d7256 at the "
              "image edge)");
    EXPECT_EQ(result_text(jxl::check(*edge, {256, 256, 232, 256, 3, 12, false})),
              "corrupt raw data: JPEG XL tile has 1 colour planes, the IFD 3 samples per pixel");
    EXPECT_EQ(result_text(jxl::check(*edge, {256, 256, 232, 256, 1, 32, true})),
              "unsupported raw variant: JPEG XL with 32-bit float samples");
    EXPECT_EQ(result_text(jxl::check(*edge, {256, 256, 232, 256, 2, 12, false})),
              "unsupported raw variant: JPEG XL with 2 samples per pixel");
    EXPECT_EQ(result_text(jxl::check(std::vector<std::uint8_t>(edge->begin(), edge->begin() + 3),
                                     {256, 256, 232, 256, 1, 12, false}))
                  .rfind("corrupt raw data: JPEG XL tile: ", 0),
              0u);

    auto rgb = jxl_of(dir, 64, 32, true, values);
    ASSERT_TRUE(rgb);
    auto three = jxl::decode(*rgb, {64, 32, 64, 32, 3, 16, false});
    ASSERT_TRUE(three) << three.error().message();
    EXPECT_TRUE(std::equal(values.begin(), values.end(),
                           std::get<vm::raster::PixelBuffer<std::uint16_t>>(*three).begin()));
}
