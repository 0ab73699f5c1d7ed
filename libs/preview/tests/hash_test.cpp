#include "preview/hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "siphash.hpp"

namespace vm::preview {
namespace {

// The generic code under the reference key 00..0f with 2-4 rounds, as the SipHash reference's vectors use.
std::array<std::uint8_t, 16> reference_sip24(std::size_t length) {
    std::vector<std::uint8_t> msg(length);
    std::iota(msg.begin(), msg.end(), std::uint8_t{0});
    std::uint64_t v[4];
    detail::sip_init(v, {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL});
    std::uint64_t pending = 0, total = 0;
    detail::sip_feed<2>(v, pending, total, msg);
    const detail::SipOut out = detail::sip_finish<2, 4>(v, pending, total);
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(out.first >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(out.second >> (8 * i));
    }
    return bytes;
}

TEST(Hash, SipCoreMatchesReferenceVectors) {
    struct Row {
        std::size_t length;
        std::array<std::uint8_t, 16> tag;
    };
    const Row rows[] = {
        {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
        {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
        {8, {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
        {15,
         {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3, 0xd9}},
    };
    for (const Row& row : rows) EXPECT_EQ(reference_sip24(row.length), row.tag) << row.length << " bytes";
}

TEST(Hash, EmptyInputsAndLengthPrefix) {
    const Hash128 empty = Hasher128().finish();
    EXPECT_EQ(hash::hash_bytes({}), empty);
    EXPECT_EQ(Hasher128().update(std::string_view{}).finish(), empty);
    // str("") feeds eight zero bytes.
    const Hash128 empty_text = Hasher128().str("").finish();
    EXPECT_NE(empty_text, empty);
    EXPECT_EQ(empty_text, Hasher128().u64(0).finish());
    // A length prefix separates str from update of the same bytes, and keys made of parts.
    EXPECT_NE(Hasher128().str("ab").finish(), Hasher128().update("ab").finish());
    EXPECT_NE(Hasher128().str("ab").str("c").finish(), Hasher128().str("a").str("bc").finish());
    EXPECT_EQ(Hasher128().str("ab").finish(), Hasher128().u64(2).update("ab").finish());
}

TEST(Hash, SplitFeedsGiveTheSameHash) {
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const Hash128 whole = hash::hash_bytes(data);
    const std::span<const std::uint8_t> all(data);
    for (std::size_t a = 0; a <= data.size(); a += 3) {
        for (std::size_t b = a; b <= data.size(); b += 7) {
            Hasher128 h;
            h.update(all.subspan(0, a)).update(all.subspan(a, b - a)).update(all.subspan(b));
            ASSERT_EQ(h.finish(), whole) << a << "," << b;
        }
    }
    Hasher128 bytewise;
    for (std::uint8_t byte : data) bytewise.update(std::span(&byte, 1));
    EXPECT_EQ(bytewise.finish(), whole);
    // Finishing does not disturb the state.
    Hasher128 h;
    h.update(all.subspan(0, 50));
    (void)h.finish();
    EXPECT_EQ(h.update(all.subspan(50)).finish(), whole);
}

TEST(Hash, DistinctInputsDiffer) {
    std::unordered_set<Hash128> seen;
    for (std::uint64_t i = 0; i < 2000; ++i) seen.insert(Hasher128().u64(i).finish());
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Hash, TextForm) {
    EXPECT_EQ((Hash128{0, 0x1f}).text(), "0000000000000000000000000000001f");
    EXPECT_EQ((Hash128{0x0123456789abcdefULL, 0xfedcba9876543210ULL}).text(),
              "0123456789abcdeffedcba9876543210");
    const Hash128 h = Hasher128().str("photo").finish();
    EXPECT_EQ(h.text().size(), 32u);
    EXPECT_EQ(Hash128::parse(h.text()), h);
}

TEST(Hash, ParseCases) {
    const std::string lower = "0123456789abcdeffedcba9876543210";
    const Hash128 expected{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    struct Row {
        std::string text;
        bool ok;
    };
    const Row rows[] = {
        {lower, true},
        {"0123456789ABCDEFFEDCBA9876543210", true},
        {lower.substr(0, 31), false},
        {lower + "0", false},
        {"", false},
        {"0123456789abcdegfedcba9876543210", false},
        {" 123456789abcdeffedcba9876543210", false},
        {"+123456789abcdeffedcba9876543210", false},
    };
    for (const Row& row : rows) {
        const auto parsed = Hash128::parse(row.text);
        EXPECT_EQ(parsed.has_value(), row.ok) << row.text;
        if (row.ok && parsed) {
            EXPECT_EQ(*parsed, expected) << row.text;
        }
    }
}

}  // namespace
}  // namespace vm::preview
