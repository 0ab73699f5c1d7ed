// DNG opcode lists: reading, writing, application, and the bounded bad-pixel list.
#include <gtest/gtest.h>

#include <raw/opcodes.hpp>

using namespace vm::raw;

namespace {

struct ListBuilder {
    std::vector<std::uint8_t> out{0, 0, 0, 0};
    std::uint32_t count = 0;
    void u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void add(std::uint32_t id, std::uint32_t flags, const std::vector<std::uint8_t>& block) {
        u32(out, id);
        out.insert(out.end(), {1, 4, 0, 0});
        u32(out, flags);
        u32(out, static_cast<std::uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
        ++count;
        out[0] = static_cast<std::uint8_t>(count >> 24);
        out[3] = static_cast<std::uint8_t>(count);
    }
};

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> v) {
    std::vector<std::uint8_t> b;
    for (std::uint32_t x : v)
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(x >> s));
    return b;
}

}  // namespace

TEST(Opcodes, ParseWriteAndVerbatim) {
    EXPECT_EQ(opcodes::write_list({}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(opcodes::parse_list(std::vector<std::uint8_t>{0, 0, 1}).empty());

    ListBuilder l;
    l.add(14, 3, {9, 8, 7});                          // WarpRectilinear2: kept verbatim
    l.add(1, 0, words({5}));                          // N = 5: verbatim
    l.add(7, 0, words({0, 0, 4, 4, 0, 1, 1, 1, 0}));  // MapTable with 0 entries: verbatim
    auto table = words({0, 0, 4, 4, 0, 1, 0, 0, 1});  // pitches 0 read as 1
    table.insert(table.end(), {0x80, 0x00});
    l.add(7, 1, table);
    auto list = opcodes::parse_list(l.out);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(std::get<op::Verbatim>(list[0]), (op::Verbatim{14, 3, {9, 8, 7}}));
    EXPECT_TRUE(std::holds_alternative<op::Verbatim>(list[1]));
    EXPECT_TRUE(std::holds_alternative<op::Verbatim>(list[2]));
    const auto& mt = std::get<op::MapTable>(list[3]);
    EXPECT_EQ(mt.area.row_pitch, 1u);
    EXPECT_EQ(mt.table, std::vector<std::uint16_t>{0x8000});
    // Written back: the verbatim opcode byte for byte with its id and flags; typed ones with flags 0.
    auto again = opcodes::parse_list(opcodes::write_list(list));
    EXPECT_EQ(again, list);
    const auto written = opcodes::write_list({list[0]});
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 4, written.begin() + 8), words({14}));
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 12, written.begin() + 16), words({3}));

    // A count of 5 with two complete opcodes yields those two.
    ListBuilder cut;
    cut.add(6, 0, words({1, 2, 3, 4}));
    cut.add(4, 0, words({7, 0}));
    cut.out[3] = 5;
    cut.out.insert(cut.out.end(), {0, 0, 0, 3});
    EXPECT_EQ(opcodes::parse_list(cut.out).size(), 2u);

    // A one-entry table maps every sample of its area to that entry.
    std::vector<float> s = {0.1f, 0.5f, 0.9f, 0.2f};
    opcodes::apply_list({list[3]}, s, 2, 2, 1.0f, 1, std::nullopt);
    for (float v : s) EXPECT_FLOAT_EQ(v, 32768.0f / 65535.0f);
}

TEST(Opcodes, ApplyPerLineTablesAndPolynomials) {
    std::vector<float> s(4 * 3, 1.0f);
    const Rd all{0, 0, 3, 4, 0, 1, 1, 1};
    opcodes::apply_list({op::DeltaPerRow{all, {0.5f, 0.25f}}}, s, 4, 3, 1.0f, 1, std::nullopt);
    EXPECT_FLOAT_EQ(s[0], 1.5f);
    EXPECT_FLOAT_EQ(s[4], 1.25f);
    EXPECT_FLOAT_EQ(s[8], 1.0f);  // rows beyond the table stay unchanged
    opcodes::apply_list({op::ScalePerColumn{all, {2, 2, 2, 2}}, op::MapPolynomial{all, {0.0, 0.5}}}, s, 4, 3,
                        1.0f, 1, std::nullopt);
    EXPECT_FLOAT_EQ(s[0], 1.5f);
    const Rd empty{2, 0, 2, 4, 0, 1, 1, 1};
    std::vector<float> t(s);
    opcodes::apply_list({op::ScalePerRow{empty, {9, 9, 9}}}, t, 4, 3, 1.0f, 1, std::nullopt);
    EXPECT_EQ(t, s);
}

TEST(Opcodes, BadPixelsAreRepairedAndTheListIsBoundedInsideTheRectangle) {
    // A bad pixel is the mean of its counted neighbours at the CFA period.
    std::vector<float> s(6 * 6);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i);
    const auto rggb = std::optional<Cfa>(Cfa::bayer_static("RGGB"));
    opcodes::fix_pixels(s, 6, 6, 1, rggb, {{2, 2}});
    EXPECT_FLOAT_EQ(s[2 * 6 + 2], (12 + 16 + 2 + 26 + 0 + 28 + 24 + 4) / 8.0f);
    // One rectangle over a 2100 × 2100 image (4,410,000 positions) stops at 4,194,304: the position
    // right after the cap, (604, 1997), is not treated as bad and keeps its value, while the last listed
    // one, (603, 1997), is repaired from it.
    const std::size_t W = 2100, H = 2100;
    std::vector<float> big(W * H);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i % 1000);
    const std::vector<float> before = big;
    op::FixBadPixelsList list;
    list.rectangles.push_back({0, 0, 100000, 100000});
    opcodes::apply_list({list}, big, W, H, 1.0f, 1, rggb);
    const std::size_t cap = opcodes::kMaxBadPixels;
    EXPECT_EQ(cap, 4194304u);
    EXPECT_EQ(big[cap], before[cap]);
    EXPECT_EQ(big[W * H - 1], before[W * H - 1]);
    EXPECT_NE(big[cap - 1], before[cap - 1]);
    EXPECT_EQ(big[0], before[0]);  // every neighbour of (0, 0) is bad: unchanged
}

TEST(Opcodes, GainMapAndVignette) {
    op::GainMap g;
    g.area = Rd{0, 0, 2, 2, 0, 3, 1, 1};
    g.points_v = g.points_h = 1;
    g.map_planes = 1;
    g.gains = {2.0f};
    std::vector<float> s(2 * 2 * 3, 1.0f);
    opcodes::apply_list({g}, s, 2, 2, 1.0f, 3, std::nullopt);
    for (float v : s) EXPECT_FLOAT_EQ(v, 2.0f);  // one map plane serves all three planes
    op::FixVignetteRadial v;
    v.k = {1, 0, 0, 0, 0};
    std::vector<float> one(1, 1.0f);
    opcodes::apply_list({v}, one, 1, 1, 1.0f, 1, std::nullopt);
    EXPECT_FLOAT_EQ(one[0], 1.0f);  // the centre of a 1×1 image has r = 0
}
