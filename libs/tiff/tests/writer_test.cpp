#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tiff/image.hpp>
#include <tiff/writer.hpp>

namespace vm::tiff {
namespace {

using ByteVec = std::vector<std::uint8_t>;

TEST(TiffWriterNumbers, RationalsUsePowersOfTen) {
    struct U {
        double x;
        Rational want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const U unsigned_cases[] = {
        {0.5, {5, 10}},
        {72.0, {72, 1}},
        {1.0 / 3.0, {333333, 1000000}},
        {-2.0, {0, 1}},
        {nan, {0, 1}},
        {inf, {0, 1}},
        {0.0, {0, 1}},
        {5e9, {4294967295u, 1}},
        {500000000.25, {500000000, 1}},
        {0.004, {4, 1000}},
        {2.8, {28, 10}},
        {1e-7, {0, 1000000}},
        {4294967295.0, {4294967295u, 1}},
    };
    for (const U& c : unsigned_cases) EXPECT_EQ(writer::rational(c.x), c.want) << c.x;

    struct S {
        double x;
        SRational want;
    };
    const S signed_cases[] = {
        {-0.5, {-5, 10}},
        {0.0, {0, 1}},
        {-3e9, {-2147483647 - 1, 1}},
        {3e9, {2147483647, 1}},
        {nan, {0, 1}},
        {-inf, {0, 1}},
        {-0.7, {-7, 10}},
        {1.0 / 3.0, {333333, 1000000}},
        {-214748364.75, {-214748365, 1}},
    };
    for (const S& c : signed_cases) EXPECT_EQ(writer::srational(c.x), c.want) << c.x;
}

TEST(TiffWriterLayout, WorkedExampleIsByteExact) {
    IfdBuilder child;
    child.set(1, Value::make_short({7}));
    IfdBuilder ifd0;
    ifd0.set(271, Value::make_ascii("AB")).set_child(34665, child);
    auto out = TiffWriter{ByteOrder::Little, false}.write({ifd0});
    ASSERT_TRUE(out);
    const ByteVec want = {'I',  'I',  42, 0, 26, 0, 0, 0,  // header, IFD0 at 26
                          1,    0,    1,  0, 3,  0, 1, 0, 0,   0,   7, 0,
                          0,    0,    0,  0, 0,  0,                        // child at 8: one Short 7, next 0
                          2,    0,                                         // IFD0: two entries
                          15,   1,    2,  0, 3,  0, 0, 0, 'A', 'B', 0, 0,  // 271 Ascii count 3 inline
                          0x69, 0x87, 4,  0, 1,  0, 0, 0, 8,   0,   0, 0,  // 34665 Long 1 -> 8
                          0,    0,    0,  0};
    EXPECT_EQ(*out, want);
}

TEST(TiffWriterLayout, InlineAndOutOfLineValues) {
    struct Case {
        Value value;
        bool big;
        bool inline_value;
        std::uint64_t count;
    };
    const Case cases[] = {
        {Value::make_ascii("abc"), false, true, 4},    {Value::make_ascii("abcd"), false, false, 5},
        {Value::make_short({1, 2}), false, true, 2},   {Value::make_short({1, 2, 3}), false, false, 3},
        {Value::make_short({1, 2, 3}), true, true, 3}, {Value::make_double({1.0}), true, true, 1},
        {Value::make_double({1.0}), false, false, 1},  {Value::make_rational({}), false, true, 0},
    };
    for (const Case& c : cases) {
        IfdBuilder b;
        b.set(700, c.value);
        auto out = TiffWriter{ByteOrder::Big, c.big}.write({b});
        ASSERT_TRUE(out);
        auto t = Tiff::parse(*out);
        ASSERT_TRUE(t) << t.error().message();
        const Entry* e = t->ifds[0].get(700);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, c.value);
        EXPECT_EQ(e->count(), c.count);
        // Inline data sits in the entry's value field, right after the count field.
        const std::uint64_t field = t->ifds[0].offset + (c.big ? 8 + 12 : 2 + 8);
        EXPECT_EQ(e->offset == field, c.inline_value) << writer::encode(ByteOrder::Big, c.value).size();
        EXPECT_EQ(e->offset % 2, 0u);
    }
}

TEST(TiffWriterLayout, StripsAreWrittenBeforeTheirIfd) {
    IfdBuilder b;
    b.set(273, Value::make_long({999}));  // replaced by the generated offsets
    b.set(256, Value::make_long({4}));
    b.set_image(ImageData::strips(1, {{1, 2, 3}, {4, 5, 6, 7, 8}}));
    auto out = TiffWriter{ByteOrder::Little, false}.write({b});
    ASSERT_TRUE(out);
    auto t = Tiff::parse(*out);
    ASSERT_TRUE(t);
    const Ifd& i = t->ifds[0];
    EXPECT_EQ(i.u64s(273), (std::vector<std::uint64_t>{8, 12}));
    EXPECT_EQ(i.u64s(279), (std::vector<std::uint64_t>{3, 5}));
    EXPECT_EQ(i.u32(278), 1u);
    EXPECT_EQ((*out)[11], 0);  // pad byte
    EXPECT_EQ((*out)[12], 4);

    IfdBuilder empty;
    empty.set_image(ImageData::strips(8, {}));
    auto e = TiffWriter{ByteOrder::Little, false}.write({empty});
    ASSERT_TRUE(e);
    auto te = Tiff::parse(*e);
    ASSERT_TRUE(te);
    EXPECT_EQ(te->ifds[0].get(273)->count(), 0u);
    EXPECT_EQ(te->ifds[0].get(279)->count(), 0u);
    // The value field of an empty list is zero.
    EXPECT_EQ(te->ifds[0].get(273)->value, Value::make_long({}));
}

TEST(TiffWriterLimits, EntryCountDepthAndEmptyList) {
    EXPECT_EQ(TiffWriter{}.write({}).error().message(), "invalid TIFF structure: no IFDs to write");

    IfdBuilder wide;
    for (std::uint32_t t = 0; t < 65536; ++t) wide.set(static_cast<std::uint16_t>(t), Value::make_byte({1}));
    auto classic = TiffWriter{ByteOrder::Little, false}.write({wide});
    ASSERT_FALSE(classic);
    EXPECT_EQ(classic.error().message(), "resource limit exceeded: more than 65535 entries");
    auto big = TiffWriter{ByteOrder::Little, true}.write({wide});
    ASSERT_TRUE(big);
    ParseOptions o;
    o.max_entries = 70000;
    auto t = Tiff::parse_with(*big, o);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ifds[0].entries.size(), 65536u);

    auto nest = [](int levels) {
        IfdBuilder b;
        b.set(1, Value::make_byte({1}));
        for (int k = 0; k < levels; ++k) {
            IfdBuilder parent;
            parent.set(1, Value::make_byte({1}));
            parent.set_child(34665, std::move(b));
            b = std::move(parent);
        }
        return b;
    };
    // Sixteen levels of children below IFD0 are written; seventeen are refused.
    EXPECT_TRUE(TiffWriter{}.write({nest(16)}));
    auto deep = TiffWriter{}.write({nest(17)});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "resource limit exceeded: IFD nesting depth");
}

// Every type, child IFDs, SubIFDs, tiles and a chain of IFDs survive writing and reading back, in
// both byte orders and both layouts.
TEST(TiffWriterRoundTrip, TreeSurvivesWriteAndRead) {
    IfdBuilder exif;
    exif.set(33434, Value::make_rational({writer::rational(1.0 / 250)}));
    exif.set(37380, Value::make_srational({writer::srational(-0.7)}));
    IfdBuilder interop;
    interop.set(1, Value::make_ascii("R98"));
    exif.set_child(40965, interop);
    IfdBuilder gps;
    gps.set(0, Value::make_byte({2, 3, 0, 0}));
    IfdBuilder sub;
    sub.set(256, Value::make_long({3})).set(257, Value::make_long({2}));
    sub.set_image(ImageData::tiles(16, 16, {ByteVec(7, 1), ByteVec(9, 2)}));

    IfdBuilder ifd0;
    ifd0.set(271, Value::make_ascii("Maker"));
    ifd0.set(50, Value::make_sbyte({-1, 2}));
    ifd0.set(51, Value::make_undefined({0, 1, 2, 3, 4}));
    ifd0.set(52, Value::make_sshort({-300}));
    ifd0.set(53, Value::make_slong({-70000, 5}));
    ifd0.set(54, Value::make_float({1.25f, -0.5f}));
    ifd0.set(55, Value::make_double({3.14159}));
    ifd0.set(56, Value::make_ifd({0}));
    ifd0.set(57, Value::make_long8({1ULL << 40}));
    ifd0.set(58, Value::make_slong8({-(1LL << 40)}));
    ifd0.set(59, Value::make_ifd8({0}));
    ifd0.set_child(34665, exif).set_child(34853, gps);
    ifd0.sub_ifds.push_back(sub);
    IfdBuilder ifd1;
    ifd1.set(254, Value::make_long({1}));

    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big})
        for (bool big : {false, true}) {
            auto out = TiffWriter{order, big}.write({ifd0, ifd1});
            ASSERT_TRUE(out);
            auto t = Tiff::parse(*out);
            ASSERT_TRUE(t) << t.error().message();
            EXPECT_EQ(t->big, big);
            EXPECT_EQ(t->order, order);
            ASSERT_EQ(t->ifds.size(), 2u);
            const Ifd& r0 = t->ifds[0];
            for (const auto& [tag, v] : ifd0.tags) EXPECT_EQ(*r0.value(tag), v) << tag;
            ASSERT_TRUE(r0.exif);
            EXPECT_EQ(r0.exif->f64(33434), 0.004);
            EXPECT_EQ(r0.exif->f64(37380), -0.7);
            ASSERT_TRUE(r0.exif->interop);
            EXPECT_EQ(r0.exif->interop->string(1), "R98");
            ASSERT_TRUE(r0.gps);
            EXPECT_EQ(r0.gps->bytes(0)->size(), 4u);
            ASSERT_EQ(r0.sub_ifds.size(), 1u);
            auto info = r0.sub_ifds[0].image();
            ASSERT_TRUE(info);
            ASSERT_TRUE(info->layout.tiled());
            const auto chunks = info->chunks(out->size());
            ASSERT_EQ(chunks.size(), 1u);  // 3 x 2 pixels take one 16 x 16 tile; the extra offset is ignored
            EXPECT_EQ(info->byte_counts, (std::vector<std::uint64_t>{7, 9}));
            auto tile = image::chunk_bytes(*out, chunks[0]);
            ASSERT_TRUE(tile);
            EXPECT_EQ(ByteVec(tile->begin(), tile->end()), ByteVec(7, 1));
            EXPECT_EQ(t->ifds[1].u32(254), 1u);
            EXPECT_EQ(r0.get(330)->type(), big ? Type::Long8 : Type::Long);
        }
}

TEST(TiffWriterEncode, ElementsInByteOrder) {
    EXPECT_EQ(writer::encode(ByteOrder::Big, Value::make_short({0x0102, 0x0304})), (ByteVec{1, 2, 3, 4}));
    EXPECT_EQ(writer::encode(ByteOrder::Little, Value::make_srational({{-1, 2}})),
              (ByteVec{0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}));
    EXPECT_EQ(writer::encode(ByteOrder::Big, Value::make_float({1.0f})), (ByteVec{0x3F, 0x80, 0, 0}));
    EXPECT_EQ(writer::encode(ByteOrder::Little, Value::make_ascii("hi")), (ByteVec{'h', 'i', 0}));
}

}  // namespace
}  // namespace vm::tiff
