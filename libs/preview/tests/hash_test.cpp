#include "preview/hash.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace vm::preview {
namespace {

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
