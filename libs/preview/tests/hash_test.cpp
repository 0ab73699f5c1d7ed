/*
 * Checks that the 128-bit hash depends on the byte stream alone, not on how callers cut it up, and
 * that its text form reads back to the same value. One-shot hashing, chained updates and the
 * many-hashers-at-once update are compared with one another, so they have to change together.
 * Expected values come from a second route through the same hasher, not from stored digests;
 * literal digits appear just for the text form.
 */
#include "preview/hash.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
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
    // Without prefixes both sides would feed "abc". With them the left feeds 2, "ab", 1, "c" and
    // the right 1, "a", 2, "bc".
    EXPECT_NE(Hasher128().str("ab").str("c").finish(), Hasher128().str("a").str("bc").finish());
    EXPECT_EQ(Hasher128().str("ab").finish(), Hasher128().u64(2).update("ab").finish());
}

TEST(Hash, SplitFeedsGiveTheSameHash) {
    std::vector<std::uint8_t> data(100);
    // Since 37 is odd, the 100 values modulo 256 are all different, so a byte dropped or moved at
    // a cut changes the input.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const Hash128 whole = hash::hash_bytes(data);
    const std::span<const std::uint8_t> all(data);
    for (std::size_t a = 0; a <= data.size(); a += 3) {
        // Pieces may be empty: b starts at a, and a = 9 reaches b = 100, which leaves nothing for
        // the last update.
        for (std::size_t b = a; b <= data.size(); b += 7) {
            Hasher128 h;
            h.update(all.subspan(0, a)).update(all.subspan(a, b - a)).update(all.subspan(b));
            ASSERT_EQ(h.finish(), whole) << a << "," << b;
        }
    }
    Hasher128 bytewise;
    // The span points at the loop's own copy of the byte, so update has to take the byte in before
    // it returns.
    for (std::uint8_t byte : data) bytewise.update(std::span(&byte, 1));
    EXPECT_EQ(bytewise.finish(), whole);
    // Finishing does not disturb the state.
    Hasher128 h;
    h.update(all.subspan(0, 50));
    (void)h.finish();
    EXPECT_EQ(h.update(all.subspan(50)).finish(), whole);
}

TEST(Hash, UpdateEachEqualsUpdateOnEach) {
    // Streams of unequal lengths (empty, shorter than a word, not whole words) after prefixes that leave
    // bytes pending or not, for one to eight hashers, fed in two calls.
    std::vector<std::uint8_t> data(6000);
    // The shifted term breaks the 256-byte period that i * 131 alone would have: byte 0 is 0,
    // while byte 256 is 0 ^ 2 = 2.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    const std::span<const std::uint8_t> all(data);
    struct Row {
        std::size_t prefix;  // bytes fed with update() first
        std::size_t length;  // bytes fed with update_each()
    };
    const Row rows[] = {{0, 4096}, {8, 4000}, {3, 4096}, {0, 0}, {16, 5}, {0, 4999}, {24, 2048}, {0, 800}};
    for (std::size_t count = 1; count <= Hasher128::kLanes; ++count) {
        // The shift pairs rows with other hashers. A single hasher gets {0, 4096} first and {8,
        // 4000} in the second round.
        for (std::size_t shift = 0; shift < 2; ++shift) {
            std::vector<Hasher128> each(count), alone(count);
            std::vector<Hasher128*> pointers;
            std::vector<std::span<const std::uint8_t>> first, second;
            for (std::size_t i = 0; i < count; ++i) {
                const Row& row = rows[(i + shift) % std::size(rows)];
                // Streams start 7 bytes apart, so hashers with equal lengths still read different
                // data and a mix-up between them shows.
                const auto start = all.subspan(i * 7, row.prefix);
                const auto rest = all.subspan(i * 7 + row.prefix, row.length);
                each[i].update(start);
                // The reference hasher takes both feeds now, in the order in which update_each
                // delivers them below: prefix, rest, then the first half of rest again.
                alone[i].update(start).update(rest).update(rest.subspan(0, rest.size() / 2));
                // These pointers stay valid because the vector has its full size from the start
                // and does not grow.
                pointers.push_back(&each[i]);
                first.push_back(rest);
                second.push_back(rest.subspan(0, rest.size() / 2));
            }
            Hasher128::update_each(pointers, first);
            Hasher128::update_each(pointers, second);
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(each[i].finish(), alone[i].finish())
                    << count << " hashers, shift " << shift << ", " << i;
        }
    }
    std::vector<Hasher128> two(2);
    std::vector<Hasher128*> pointers{&two[0], &two[1]};
    // Two hashers with one input: unequal counts must throw.
    std::vector<std::span<const std::uint8_t>> one{all};
    EXPECT_THROW(Hasher128::update_each(pointers, one), std::invalid_argument);
}

TEST(Hash, DistinctInputsDiffer) {
    std::unordered_set<Hash128> seen;
    for (std::uint64_t i = 0; i < 2000; ++i) seen.insert(Hasher128().u64(i).finish());
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Hash, TextForm) {
    // The first member gives the leading 16 digits, and both halves are padded with zeros.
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
    // Upper case parses to the same value. The bad rows have 31, 33 or 0 characters, or 32 with
    // one that is no hex digit; a leading space or plus is listed because parsers such as strtoull
    // accept it.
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
        // A failed EXPECT does not end the test, so parsed is checked again before it is
        // dereferenced.
        if (row.ok && parsed) {
            EXPECT_EQ(*parsed, expected) << row.text;
        }
    }
}

}  // namespace
}  // namespace vm::preview
