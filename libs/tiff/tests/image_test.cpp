/*
 * Builds directories in memory, without parsing any bytes, and checks how Ifd::image() turns their
 * tags into an image description or an error text. IfdOf fills the entries; image() reads them;
 * chunks() on the result lists the strips or tiles for a given data length. The last test then
 * cuts one chunk's bytes out of a buffer with image::chunk_bytes(). Expected chunks are written
 * out in full, so a change in clipping or ordering shows as a mismatch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tiff/image.hpp>

namespace vm::tiff {
namespace {

// Chainable builder that keeps ifd.entries sorted by tag whatever the order of the calls.
struct IfdOf {
    Ifd ifd;
    IfdOf& set(std::uint16_t tag, Value v) {
        // lower_bound stops at the first equal tag, so setting a tag twice puts the newer entry in
        // front of the older one and keeps both.
        auto it = std::lower_bound(ifd.entries.begin(), ifd.entries.end(), tag,
                                   [](const Entry& e, std::uint16_t t) { return e.tag < t; });
        ifd.entries.insert(it, Entry{tag, std::move(v), 0});
        return *this;
    }
    IfdOf& l(std::uint16_t tag, std::vector<std::uint32_t> v) {
        return set(tag, Value::make_long(std::move(v)));
    }
};

// Sets width, height and offsets only; rows per strip (278) and byte counts (279) are left for
// each case to add.
IfdOf strips(std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t> offsets) {
    IfdOf i;
    i.l(256, {w}).l(257, {h}).l(273, std::move(offsets));
    return i;
}

// Success becomes "ok", so one table can hold good and failing directories.
std::string err(const IfdOf& i) {
    auto r = i.ifd.image();
    return r ? std::string("ok") : r.error().message();
}

TEST(TiffImage, RequiredTagsAndZeroSizes) {
    struct Case {
        IfdOf ifd;
        std::string want;
    };
    // A width stored as the rational 100/1 is present but of the wrong type, and it is reported as
    // missing.
    IfdOf rational_width;
    rational_width.set(256, Value::make_rational({{100, 1}})).l(257, {10}).l(273, {8});
    IfdOf no_height;
    no_height.l(256, {10}).l(273, {8});
    IfdOf zero_tile = strips(10, 10, {8});
    zero_tile.l(322, {0}).l(323, {16}).l(325, {1});
    IfdOf tile_no_length = strips(10, 10, {8});
    tile_no_length.l(322, {16});
    // There is no 273 here, because tiles can take their offsets from it when 324 is absent.
    IfdOf tile_no_offsets;
    tile_no_offsets.l(256, {10}).l(257, {10}).l(322, {16}).l(323, {16}).l(325, {5});
    IfdOf tile_no_counts = strips(10, 10, {8});
    tile_no_counts.l(322, {16}).l(323, {16});
    IfdOf no_offsets;
    no_offsets.l(256, {10}).l(257, {10});
    const Case cases[] = {
        {rational_width, "missing required tag 256"},
        {no_height, "missing required tag 257"},
        {strips(0, 10, {8}), "invalid TIFF structure: zero image dimension"},
        {zero_tile, "invalid TIFF structure: zero tile size"},
        {tile_no_length, "missing required tag 323"},
        {tile_no_offsets, "missing required tag 324"},
        {tile_no_counts, "missing required tag 325"},
        {no_offsets, "missing required tag 273"},
        {strips(10, 10, {8}), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(err(c.ifd), c.want);
}

TEST(TiffImage, DefaultsAndSaturation) {
    IfdOf i = strips(100, 30, {8});
    auto a = i.ifd.image();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->samples_per_pixel, 1);
    EXPECT_EQ(a->bits_per_sample, std::vector<std::uint16_t>{1});
    EXPECT_EQ(a->planar_config, 1);
    EXPECT_EQ(a->compression, 1);
    EXPECT_EQ(a->photometric, 1);
    EXPECT_EQ(a->predictor, 1);
    EXPECT_EQ(a->sample_format, 1);
    EXPECT_EQ(a->subfile_type, 0u);
    EXPECT_FALSE(a->layout.tiled());
    EXPECT_EQ(a->layout.rows_per_strip, 30u);

    // Zero samples per pixel reads as 1, 70000 bits is capped at 65535, and a Float photometric is
    // ignored in favour of the default 1.
    i.l(277, {0}).l(258, {70000, 12}).l(259, {7}).set(262, Value::make_float({2.0f})).l(254, {1});
    auto b = i.ifd.image();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->samples_per_pixel, 1);
    EXPECT_EQ(b->bits_per_sample, (std::vector<std::uint16_t>{65535, 12}));
    EXPECT_EQ(b->compression, 7);
    EXPECT_EQ(b->photometric, 1);
    EXPECT_EQ(b->subfile_type, 1u);
}

// The values of each expected Chunk are index, offset, byte count, x, y, width, height and plane.
struct ChunkCase {
    std::string name;
    IfdOf ifd;
    std::uint64_t data_len;
    std::vector<Chunk> want;
};

TEST(TiffImage, ChunksOfStripsAndTiles) {
    std::vector<ChunkCase> cases;
    cases.push_back(
        {"no RowsPerStrip", strips(100, 30, {8}).l(279, {3000}), 5000, {{0, 8, 3000, 0, 0, 100, 30, 0}}});
    // Zero rows per strip acts as one row, so a height of 2 gives two strips.
    cases.push_back({"RowsPerStrip 0",
                     strips(4, 2, {8, 12}).l(278, {0}).l(279, {4, 4}),
                     100,
                     {{0, 8, 4, 0, 0, 4, 1, 0}, {1, 12, 4, 0, 1, 4, 1, 0}}});
    cases.push_back({"RowsPerStrip 16",
                     strips(100, 30, {8, 1608}).l(278, {16}).l(279, {1600, 1400}),
                     5000,
                     {{0, 8, 1600, 0, 0, 100, 16, 0}, {1, 1608, 1400, 0, 16, 100, 14, 0}}});
    // 1000 rows are clamped to the height of 30; one strip then covers the image and the second
    // offset is unused.
    cases.push_back({"RowsPerStrip 1000",
                     strips(100, 30, {8, 500}).l(278, {1000}).l(279, {10, 10}),
                     5000,
                     {{0, 8, 10, 0, 0, 100, 30, 0}}});
    // Without counts a strip runs to the next offset or the end of the data: 500 - 8 = 492, then
    // 800 - 500 = 300.
    cases.push_back({"estimated counts",
                     strips(100, 30, {8, 500}).l(278, {16}),
                     800,
                     {{0, 8, 492, 0, 0, 100, 16, 0}, {1, 500, 300, 0, 16, 100, 14, 0}}});
    // The neighbour is found by position, not index: 200 runs to 1000, and 1000 runs to the end at
    // 1500.
    cases.push_back({"estimated out of order",
                     strips(100, 30, {1000, 200}).l(278, {16}).l(279, {0}),
                     1500,
                     {{0, 1000, 500, 0, 0, 100, 16, 0}, {1, 200, 800, 0, 16, 100, 14, 0}}});
    // The chunk stays in the list with a count of 0.
    cases.push_back({"offset past data", strips(10, 10, {900}), 500, {{0, 900, 0, 0, 0, 10, 10, 0}}});
    // Two tiles cross the width of 100 and keep their full 64 x 64 size past the edge; offsets in
    // 324 win over those in 273.
    cases.push_back({"tiles",
                     strips(100, 50, {8, 9000}).l(322, {64}).l(323, {64}).l(325, {10, 20}).l(324, {8, 4104}),
                     10000,
                     {{0, 8, 10, 0, 0, 64, 64, 0}, {1, 4104, 20, 64, 0, 64, 64, 0}}});
    cases.push_back({"tiles from 273",
                     strips(100, 50, {8, 100}).l(322, {64}).l(323, {64}).l(279, {1, 2}),
                     1000,
                     {{0, 8, 1, 0, 0, 64, 64, 0}, {1, 100, 2, 64, 0, 64, 64, 0}}});
    // Two strips for each of three planes use six offsets; the seventh is dropped.
    cases.push_back({"planar",
                     strips(10, 10, {1, 2, 3, 4, 5, 6, 7})
                         .l(277, {3})
                         .l(284, {2})
                         .l(278, {5})
                         .l(279, {1, 1, 1, 1, 1, 1, 1}),
                     100,
                     {{0, 1, 1, 0, 0, 10, 5, 0},
                      {1, 2, 1, 0, 5, 10, 5, 0},
                      {2, 3, 1, 0, 0, 10, 5, 1},
                      {3, 4, 1, 0, 5, 10, 5, 1},
                      {4, 5, 1, 0, 0, 10, 5, 2},
                      {5, 6, 1, 0, 5, 10, 5, 2}}});
    for (const ChunkCase& c : cases) {
        auto info = c.ifd.ifd.image();
        ASSERT_TRUE(info) << c.name << ": " << info.error().message();
        EXPECT_EQ(info->chunks(c.data_len), c.want) << c.name;
    }
}

TEST(TiffImage, ChunkBytesStayInsideTheData) {
    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    Chunk c;
    c.offset = 900;
    c.byte_count = 200;
    auto tail = image::chunk_bytes(data, c);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), 100u);
    EXPECT_EQ(tail->front(), static_cast<std::uint8_t>(900));
    // Adding this count to 900 would wrap round to 899, so an end computed by plain addition would
    // look valid.
    c.byte_count = ~0ULL;
    EXPECT_EQ(image::chunk_bytes(data, c)->size(), 100u);
    c.byte_count = 0;
    EXPECT_EQ(image::chunk_bytes(data, c)->size(), 0u);
    // An offset equal to the size is refused even for zero bytes, unlike an empty chunk inside the
    // data.
    c.offset = 1000;
    EXPECT_FALSE(image::chunk_bytes(data, c));
}

}  // namespace
}  // namespace vm::tiff
