/*
 * Checks the SipHash code against known 64-bit and 128-bit results for the 2-4 round variant. A
 * message of counting bytes is fed in two parts through sip_feed, which carries its state from
 * call to call in `v`, `pending` and `total`, and a finish function turns that state into the tag.
 * The wide test tries every split point, so the result must not depend on how the input was cut.
 */
#include <gtest/gtest.h>

#include <array>
#include <base/siphash.hpp>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

namespace base = vm::base;

// The key bytes 00 to 0f as two little-endian words: byte 00 is the lowest of the first word, byte
// 08 the lowest of the second.
constexpr base::SipKey kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

// The message 00, 01, 02, … of `length` bytes.
std::vector<std::uint8_t> message(std::size_t length) {
    std::vector<std::uint8_t> msg(length);
    // The bytes count up from 0 and would wrap after 255; the longest message used here is 15
    // bytes and ends in 0e.
    std::iota(msg.begin(), msg.end(), std::uint8_t{0});
    return msg;
}

// Feeds the message in two parts, split at byte `split`.
void feed24(std::uint64_t (&v)[4], std::uint64_t& pending, std::uint64_t& total, std::size_t length,
            std::size_t split) {
    const std::vector<std::uint8_t> msg = message(length);
    const std::span<const std::uint8_t> all(msg);
    // Both calls must get the same three state variables: a split that is no multiple of 8 leaves
    // part of a word for the second call to complete.
    base::sip_feed<2>(v, pending, total, all.first(split));
    base::sip_feed<2>(v, pending, total, all.subspan(split));
}

// The generic code under the reference key 00..0f with 2-4 rounds, as the SipHash reference's vectors use.
std::array<std::uint8_t, 16> reference_sip24(std::size_t length, std::size_t split) {
    std::uint64_t v[4];
    base::sip_init128(v, kReferenceKey);
    std::uint64_t pending = 0, total = 0;
    feed24(v, pending, total, length, split);
    const base::SipOut out = base::sip_finish128<2, 4>(v, pending, total);
    std::array<std::uint8_t, 16> bytes{};
    // Writes each half lowest byte first, as the reference lists its tags: `first` fills bytes 0
    // to 7 and `second` bytes 8 to 15.
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(out.first >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(out.second >> (8 * i));
    }
    return bytes;
}

std::uint64_t reference_sip24_64(std::size_t length, std::size_t split) {
    std::uint64_t v[4];
    // The start and the finish must be of the same width: the 128-bit form begins from a different
    // state, so the narrow tag is not half of the wide one.
    base::sip_init64(v, kReferenceKey);
    std::uint64_t pending = 0, total = 0;
    feed24(v, pending, total, length, split);
    return base::sip_finish64<2, 4>(v, pending, total);
}

TEST(SipHash, Wide24MatchesReferenceVectors) {
    struct Row {
        std::size_t length;
        std::array<std::uint8_t, 16> tag;
    };
    // The lengths cover no input, a single byte, exactly one 8-byte word, and one byte short of
    // two words. Splits run from 0 to the length inclusive, so 15 bytes are tried 16 ways, with an
    // empty part at either end.
    const Row rows[] = {
        {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
        {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
        {8, {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
        {15,
         {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3, 0xd9}},
    };
    for (const Row& row : rows)
        for (std::size_t split = 0; split <= row.length; ++split)
            EXPECT_EQ(reference_sip24(row.length, split), row.tag) << row.length << " bytes, split " << split;
}

TEST(SipHash, Narrow24MatchesReferenceVectors) {
    const struct {
        std::size_t length;
        std::uint64_t tag;
    } rows[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
    };
    for (const auto& row : rows)
        EXPECT_EQ(reference_sip24_64(row.length, 0), row.tag) << row.length << " bytes";
}

}  // namespace
