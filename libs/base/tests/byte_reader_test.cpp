/*
 * Tests a byte reader, by position and as a cursor, and a bit reader. Positional reads report a
 * miss through an empty result, the cursor returns zero and remembers the failure, and the bit
 * reader supplies zero bits past the end and flags it.
 */
#include <gtest/gtest.h>

#include <array>
#include <base/byte_reader.hpp>

using vm::base::BitReader;
using vm::base::ByteReader;
using vm::base::Endian;

namespace {
constexpr std::array<std::uint8_t, 10> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
}

TEST(ByteReader, PositionalReadsInBothOrdersAndOutOfRange) {
    const ByteReader le(kBytes, Endian::Little), be(kBytes, Endian::Big);
    EXPECT_EQ(le.u16_at(0), 0x0201u);
    EXPECT_EQ(be.u16_at(0), 0x0102u);
    EXPECT_EQ(le.u32_at(6), 0x0A090807u);
    EXPECT_EQ(be.u64_at(2), 0x030405060708090Aull);
    EXPECT_EQ(le.uint_at(7, 3), 0x0A0908u);
    EXPECT_FALSE(le.u32_at(7));
    EXPECT_FALSE(le.u8_at(10));
    // The offset is 2^64 - 3. Adding 8 wraps to 5, which a plain end check would accept within 10
    // bytes.
    EXPECT_FALSE(le.u64_at(~std::uint64_t{0} - 2));  // no wrap-around
    EXPECT_FALSE(le.span_at(5, 6));
    EXPECT_EQ(le.span_at(5, 5)->size(), 5u);
    EXPECT_EQ(le.sub_clamped(8, 100)->size(), 2u);
    // Clamping shortens the length but does not excuse a start beyond the end.
    EXPECT_FALSE(le.sub_clamped(11, 1));
    EXPECT_TRUE(le.matches_at(1, "\x02\x03", 2));
    EXPECT_FALSE(le.matches_at(9, "\x0A\x0B", 2));
}

TEST(ByteReader, CursorErrorIsStickyAndLeavesThePosition) {
    ByteReader r(kBytes, Endian::Big);
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_TRUE(r.skip(4));
    EXPECT_EQ(r.u32(), 0u);  // only two bytes left
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.pos(), 8u);
    EXPECT_EQ(r.u16(), 0x090Au);  // later reads that fit still work, the error stays
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.bytes(1).empty());
    EXPECT_FALSE(r.seek(11));

    auto s = ByteReader(kBytes, Endian::Little).sub(4, 4);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->u32(), 0x08070605u);
    EXPECT_TRUE(s->ok());
    // Byte 09 follows in the full array, but the sub-reader ends after its own four bytes.
    EXPECT_EQ(s->u8(), 0u);
    EXPECT_TRUE(s->failed());
}

TEST(BitReader, MsbFirstAndZeroFillPastTheEnd) {
    const std::array<std::uint8_t, 2> b{0b10110011, 0b01000000};
    BitReader r(b);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(3), 0b011u);
    // Bits 4 to 9 are 0011 01. A peek does not consume them, so the next get starts with the same
    // six.
    EXPECT_EQ(r.peek(6), 0b001101u);
    EXPECT_EQ(r.get(8), 0b00110100u);
    EXPECT_FALSE(r.overrun());
    // These are the last four real bits (1 + 3 + 8 + 4 = 16), so reaching the end exactly is not
    // an overrun.
    EXPECT_EQ(r.get(4), 0u);
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(r.get(1), 0u);  // the first invented bit
    EXPECT_TRUE(r.overrun());
    EXPECT_GT(r.fill_bits(), 0u);
}
