// The strip and tile reader: packings, predictors, float formats, lossless JPEG tiles and damage.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <raw/ljpeg.hpp>
#include <raw/tiffraw.hpp>
#include <raw/unpack.hpp>

using namespace vm::raw;
using U16 = std::vector<std::uint16_t>;

namespace {
std::string err(const auto& r) {
    return r ? std::string("ok") : r.error().message();
}
}  // namespace

TEST(TiffRaw, PackingsAndPredictors) {
    // 12-bit samples 0xABC, 0x123: MSB first, LSB first, whole 16-bit words, 32-bit words.
    const std::vector<std::uint8_t> msb = {0xAB, 0xC1, 0x23};
    EXPECT_EQ(
        std::get<U16>(*tiffraw::unpack_chunk(msb, false, tiffraw::Packing::MsbFirst, 2, 1, 1, 12, false, 1)),
        (U16{0xABC, 0x123}));
    const std::vector<std::uint8_t> lsb = {0xBC, 0x3A, 0x12};
    EXPECT_EQ(
        std::get<U16>(*tiffraw::unpack_chunk(lsb, false, tiffraw::Packing::LsbFirst, 2, 1, 1, 12, false, 1)),
        (U16{0xABC, 0x123}));
    const std::vector<std::uint8_t> words = {0xBC, 0xFA, 0x23, 0x01};
    EXPECT_EQ(
        std::get<U16>(*tiffraw::unpack_chunk(words, false, tiffraw::Packing::Word16, 2, 1, 1, 12, false, 1)),
        (U16{0xFABC, 0x0123}));                                      // the whole word, not masked
    const std::vector<std::uint8_t> w32 = {0x00, 0x23, 0xC1, 0xAB};  // the MSB-first bytes, word reversed
    EXPECT_EQ(std::get<U16>(
                  *tiffraw::unpack_chunk(w32, false, tiffraw::Packing::Words32Msb, 2, 1, 1, 12, false, 1)),
              (U16{0xABC, 0x123}));
    // Predictor 2 wraps modulo 256 on 8-bit data and modulo 65,536 on 12-bit data.
    EXPECT_EQ(std::get<U16>(*tiffraw::unpack_chunk(std::vector<std::uint8_t>{200, 100}, false,
                                                   tiffraw::Packing::MsbFirst, 2, 1, 1, 8, false, 2)),
              (U16{200, 44}));
    EXPECT_EQ(std::get<U16>(*tiffraw::unpack_chunk(std::vector<std::uint8_t>{0xFF, 0xFF, 0xF0, 0x00}, true,
                                                   tiffraw::Packing::Word16, 2, 1, 1, 12, false, 2)),
              (U16{0xFFFF, 0xEFFF}));
    EXPECT_EQ(err(tiffraw::unpack_chunk(msb, false, tiffraw::Packing::MsbFirst, 2, 1, 1, 12, false, 5)),
              "unsupported raw variant: predictor 5");
    EXPECT_EQ(err(tiffraw::unpack_chunk(msb, false, tiffraw::Packing::MsbFirst, 2, 1, 1, 12, false, 3)),
              "unsupported raw variant: floating-point predictor on integer data");
    EXPECT_EQ(err(tiffraw::unpack_chunk(msb, false, tiffraw::Packing::MsbFirst, 1, 1, 1, 24, true, 2)),
              "unsupported raw variant: integer predictor on float data");
    // A chunk cut short leaves the missing samples at 0.
    EXPECT_EQ(std::get<U16>(*tiffraw::unpack_chunk(std::vector<std::uint8_t>{1, 2, 3}, true,
                                                   tiffraw::Packing::MsbFirst, 2, 2, 1, 16, false, 1)),
              (U16{0x0102, 0x0300, 0, 0}));
}

TEST(TiffRaw, FloatFormatsAndTheFloatPredictor) {
    // 24-bit DNG float 1.0: sign 0, exponent 63, fraction 0; half 1.0 is 0x3C00.
    auto f24 = tiffraw::unpack_chunk(std::vector<std::uint8_t>{0x3F, 0x00, 0x00}, true,
                                     tiffraw::Packing::MsbFirst, 1, 1, 1, 24, true, 1);
    EXPECT_EQ(std::get<std::vector<float>>(*f24), std::vector<float>{1.0f});
    auto f16 = tiffraw::unpack_chunk(std::vector<std::uint8_t>{0x00, 0x3C, 0x01, 0x00}, false,
                                     tiffraw::Packing::MsbFirst, 2, 1, 1, 16, true, 1);
    EXPECT_EQ(std::get<std::vector<float>>(*f16), (std::vector<float>{1.0f, std::ldexp(1.0f, -24)}));
    // Two half floats 1.0 and 2.0 (0x3C00, 0x4000) stored as byte planes (3C 40 00 00), then differenced.
    std::vector<std::uint8_t> row = {0x3C, 0x04, 0xC0, 0x00};
    auto pred = tiffraw::unpack_chunk(row, false, tiffraw::Packing::MsbFirst, 2, 1, 1, 16, true, 3);
    EXPECT_EQ(std::get<std::vector<float>>(*pred), (std::vector<float>{1.0f, 2.0f}));
    std::vector<std::uint8_t> six = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(unpack::unpack_words32_msb(six, false), (std::vector<std::uint8_t>{4, 3, 2, 1, 0, 0, 6, 5}));
    EXPECT_EQ(unpack::unpack_words32_msb(six, true), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
}

TEST(TiffRaw, LosslessJpegTilesAndDamage) {
    // A 256 × 256 Bayer image of four 128 × 128 tiles, each a two-component 64 × 128 frame; tile 1 damaged.
    const std::size_t W = 256, T = 128;
    std::vector<std::uint16_t> image(W * W);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint16_t>((i * 7) % 4096);
    std::vector<std::uint8_t> file(8, 0);
    vm::tiff::ImageInfo l;
    l.width = l.height = W;
    l.bits_per_sample = {12};
    l.compression = 7;
    l.layout.kind = vm::tiff::Layout::Kind::Tiles;
    l.layout.tile_width = l.layout.tile_length = T;
    for (std::size_t ty = 0; ty < 2; ++ty)
        for (std::size_t tx = 0; tx < 2; ++tx) {
            std::vector<std::uint16_t> tile(T * T);
            for (std::size_t y = 0; y < T; ++y)
                for (std::size_t x = 0; x < T; ++x) tile[y * T + x] = image[(ty * T + y) * W + tx * T + x];
            auto s = ljpeg::encode(tile, T / 2, T, 2, 12, 1, 0);
            if (tx == 1 && ty == 0) s.resize(40);  // cut inside the header
            l.offsets.push_back(file.size());
            l.byte_counts.push_back(s.size());
            file.insert(file.end(), s.begin(), s.end());
        }
    auto r = tiffraw::read_image(file, l, false, tiffraw::Packing::MsbFirst);
    ASSERT_TRUE(r) << r.error().message();
    const auto& out = std::get<vm::raster::PixelBuffer<std::uint16_t>>(*r);
    std::size_t wrong = 0, zero_in_damaged = 0;
    for (std::size_t y = 0; y < W; ++y)
        for (std::size_t x = 0; x < W; ++x) {
            const bool damaged = y < T && x >= T;
            if (damaged)
                zero_in_damaged += out[y * W + x] == 0;
            else
                wrong += out[y * W + x] != image[y * W + x];
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(zero_in_damaged, T * T);

    // Every tile damaged: the first tile's error.
    l.byte_counts.assign(4, 40);
    EXPECT_EQ(err(tiffraw::read_image(file, l, false, tiffraw::Packing::MsbFirst)),
              "corrupt raw data: lossless JPEG: truncated segment");
    // A frame of 1,000 samples for a 65,536-sample tile is refused.
    auto small = ljpeg::encode(std::vector<std::uint16_t>(1000, 5), 100, 10, 1, 12, 1, 0);
    vm::tiff::ImageInfo one = l;
    one.width = one.height = 256;
    one.layout.tile_width = one.layout.tile_length = 256;
    one.offsets = {0};
    one.byte_counts = {small.size()};
    EXPECT_EQ(err(tiffraw::read_image(small, one, false, tiffraw::Packing::MsbFirst)),
              "corrupt raw data: lossless JPEG tile has 1000 samples, expected 65536");
}

TEST(TiffRaw, LayoutChecks) {
    vm::tiff::ImageInfo l;
    l.width = 1 << 16;
    l.height = 1 << 15;
    l.bits_per_sample = {16};
    l.offsets = {0};
    l.layout.rows_per_strip = 1 << 15;
    std::vector<std::uint8_t> file(100);
    EXPECT_EQ(err(tiffraw::check_image(file, l)), "limit exceeded: image too large");
    l.width = 100;
    l.height = 100;
    l.bits_per_sample = {17};
    EXPECT_EQ(err(tiffraw::check_image(file, l)), "unsupported raw variant: 17-bit integer samples");
    l.sample_format = 3;
    EXPECT_EQ(err(tiffraw::check_image(file, l)), "unsupported raw variant: 17-bit floating point samples");
    l.sample_format = 1;
    l.bits_per_sample = {16};
    l.width = 2048;
    l.height = 300;
    l.byte_counts = {100};
    EXPECT_EQ(err(tiffraw::check_image(std::vector<std::uint8_t>(200), l)),
              "corrupt raw data: 100 bytes of image data cannot hold 614400 samples");
    l.offsets.clear();
    EXPECT_EQ(err(tiffraw::check_image(file, l)), "corrupt raw data: no image data chunks");
    // Every chunk fails: the first chunk's error is reported.
    l.width = l.height = 4;
    l.layout.rows_per_strip = 2;
    l.offsets = {1000, 0};
    l.byte_counts = {8, 8};
    l.compression = 5;
    EXPECT_EQ(err(tiffraw::read_image(file, l, false, tiffraw::Packing::MsbFirst)),
              "corrupt raw data: chunk offset past end of file");
    l.offsets = {0, 8};
    EXPECT_EQ(err(tiffraw::read_image(file, l, false, tiffraw::Packing::MsbFirst)),
              "unsupported raw variant: TIFF compression 5");
    auto inflated = unpack::inflate(std::vector<std::uint8_t>{0x78, 0x9C, 0x03, 0x00}, 10);
    EXPECT_EQ(err(inflated), "corrupt raw data: deflate: corrupt or truncated stream");
}

// Uncompressed 4 × 4 tiles of three interleaved samples over a 6 × 5 image: the right and bottom tiles
// hang over the edge (only their inside is placed) and one tile's bytes end early (its missing samples
// stay 0).
TEST(TiffRaw, TilesPlaceTheirInsideAndZerosWhereBytesEnd) {
    const std::size_t W = 6, H = 5, T = 4, S = 3;
    std::vector<std::uint16_t> image(W * H * S);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint16_t>(1000 + i * 37);
    vm::tiff::ImageInfo l;
    l.width = W;
    l.height = H;
    l.samples_per_pixel = S;
    l.bits_per_sample = {16, 16, 16};
    l.compression = 1;
    l.layout.kind = vm::tiff::Layout::Kind::Tiles;
    l.layout.tile_width = l.layout.tile_length = T;
    std::vector<std::uint8_t> file;
    const std::size_t cut_tile = 3, kept = 4;  // the last tile keeps one pixel and one sample of the next
    for (std::size_t ty = 0; ty < 2; ++ty)
        for (std::size_t tx = 0; tx < 2; ++tx) {
            std::vector<std::uint8_t> bytes;
            for (std::size_t y = 0; y < T; ++y)
                for (std::size_t x = 0; x < T; ++x)
                    for (std::size_t k = 0; k < S; ++k) {
                        const std::size_t iy = ty * T + y, ix = tx * T + x;
                        const std::uint16_t v = iy < H && ix < W ? image[(iy * W + ix) * S + k] : 0xFFFF;
                        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
                        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    }
            if (ty * 2 + tx == cut_tile) bytes.resize(2 * kept);
            l.offsets.push_back(file.size());
            l.byte_counts.push_back(bytes.size());
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
    auto r = tiffraw::read_image(file, l, true, tiffraw::Packing::MsbFirst);
    ASSERT_TRUE(r) << r.error().message();
    const auto& out = std::get<vm::raster::PixelBuffer<std::uint16_t>>(*r);
    ASSERT_EQ(out.size(), image.size());
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x)
            for (std::size_t k = 0; k < S; ++k) {
                const std::size_t i = (y * W + x) * S + k;
                // Place of the sample inside the last tile's bytes (rows of the whole tile width).
                const bool lost = y >= T && x >= T && ((y - T) * T + (x - T)) * S + k >= kept;
                wrong += out[i] != (lost ? 0 : image[i]);
            }
    EXPECT_EQ(wrong, 0u);
}

// One uncompressed strip holding a whole tall picture is decoded in bands of rows side by side: the
// same samples as the strip decoded in one piece, for every packing and float format, with the strip
// reaching below the picture and its bytes ending inside a row of a later band, on 1 and 8 threads.
TEST(TiffRaw, OneTallStripDecodesInBandsAsInOnePiece) {
    struct Case {
        const char* name;
        std::uint16_t bits, format;
        bool big_endian;
        tiffraw::Packing packing;
    };
    const Case cases[] = {
        {"16-bit, big-endian", 16, 1, true, tiffraw::Packing::MsbFirst},
        {"16-bit, little-endian", 16, 1, false, tiffraw::Packing::MsbFirst},
        {"14-bit in words", 14, 1, false, tiffraw::Packing::Word16},
        {"12-bit, MSB first", 12, 1, true, tiffraw::Packing::MsbFirst},
        {"12-bit, LSB first", 12, 1, false, tiffraw::Packing::LsbFirst},
        {"12-bit, 32-bit words", 12, 1, false, tiffraw::Packing::Words32Msb},
        {"32-bit float", 32, 3, true, tiffraw::Packing::MsbFirst},
        {"16-bit float", 16, 3, false, tiffraw::Packing::MsbFirst},
    };
    const std::uint32_t W = 700, H = 1600, strip_rows = 1700;  // bands of about 1 MiB: several per strip
    for (const Case& c : cases) {
        vm::tiff::ImageInfo l;
        l.width = W;
        l.height = H;
        l.bits_per_sample = {c.bits};
        l.sample_format = c.format;
        l.compression = 1;
        l.layout.rows_per_strip = strip_rows;
        const std::uint64_t row_bytes = c.packing == tiffraw::Packing::Words32Msb
                                            ? 4 * ((W * c.bits + 31) / 32)
                                        : c.packing == tiffraw::Packing::Word16 ? 2 * W
                                                                                : (W * c.bits + 7) / 8;
        std::vector<std::uint8_t> file(static_cast<std::size_t>(row_bytes * strip_rows * 7 / 10 + 3));
        std::uint32_t s = 12345;
        for (auto& b : file) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
        l.offsets = {0};
        l.byte_counts = {file.size()};
        const auto whole =
            tiffraw::unpack_chunk(file, c.big_endian, c.packing, W, strip_rows, 1, c.bits, c.format == 3, 1);
        ASSERT_TRUE(whole) << c.name;
        for (const int threads : {1, 8}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            const auto r = tiffraw::read_image(file, l, c.big_endian, c.packing);
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
            const auto same = [&](const auto& out, const auto& want) {
                ASSERT_EQ(out.size(), std::size_t{W} * H) << c.name;
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < out.size(); ++i)
                    wrong += std::memcmp(&out[i], &want[i], sizeof out[i]) != 0;
                EXPECT_EQ(wrong, 0u) << c.name << ", " << threads << " threads";
            };
            if (c.format == 3)
                same(std::get<vm::raster::PixelBuffer<float>>(*r), std::get<std::vector<float>>(*whole));
            else
                same(std::get<vm::raster::PixelBuffer<std::uint16_t>>(*r), std::get<U16>(*whole));
        }
    }
}
