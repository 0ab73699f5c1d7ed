/*
 * Checks a byte-limited map that evicts the entry unused for longest, and the process-wide tick
 * counter. Insertions and lookups renew an entry's place, and an insertion then evicts from the
 * oldest end until the total fits or one entry is left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <preview/lru.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vm::preview {
namespace {

using Map = Lru<int, std::string>;

TEST(Lru, EvictsLeastRecentlyUsedBeyondTheLimitButNeverTheLastEntry) {
    Map m(100);
    m.insert(1, "a", 40);
    m.insert(2, "b", 40);
    ASSERT_NE(m.get(1), nullptr);  // 2 is now the oldest
    // The total would be 120, so key 2 goes and 80 bytes remain.
    m.insert(3, "c", 40);
    EXPECT_FALSE(m.contains(2));
    EXPECT_TRUE(m.contains(1));
    EXPECT_TRUE(m.contains(3));
    EXPECT_EQ(m.used(), 80u);

    // One value larger than the limit evicts everything else and stays.
    m.insert(4, "huge", 500);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.used(), 500u);
    EXPECT_EQ(*m.get(4), "huge");
    // ... until the next insert, which evicts it as the oldest.
    m.insert(5, "e", 10);
    EXPECT_FALSE(m.contains(4));
    // With both entries the total would be 510; evicting the huge one leaves 10.
    EXPECT_EQ(m.used(), 10u);
}

TEST(Lru, ReplacingAKeyChargesOnlyTheNewBytesAndMakesItMostRecent) {
    Map m(100);
    m.insert(1, "a", 30);
    m.insert(2, "b", 30);
    m.insert(1, "a2", 50);
    // The old charge is taken off first: 60 - 30 + 50 = 80.
    EXPECT_EQ(m.used(), 80u);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(*m.peek(1), "a2");
    // 2 is the oldest now.
    ASSERT_EQ(m.pop_oldest(), std::optional<std::size_t>(30));
    EXPECT_TRUE(m.contains(1));
}

TEST(Lru, PopOldestRemoveAndOldestTick) {
    Map m(1000);
    EXPECT_EQ(m.pop_oldest(), std::nullopt);
    EXPECT_EQ(m.oldest_tick(), std::nullopt);
    m.insert(7, "x", 12);
    const auto t = m.oldest_tick();
    ASSERT_TRUE(t.has_value());
    m.insert(8, "y", 5);
    // A newer entry leaves the oldest tick alone.
    EXPECT_EQ(m.oldest_tick(), t);
    EXPECT_EQ(m.remove(8), std::optional<std::string>("y"));
    EXPECT_EQ(m.remove(8), std::nullopt);
    // Popping returns the bytes charged for the entry, whereas remove returns its value.
    EXPECT_EQ(m.pop_oldest(), std::optional<std::size_t>(12));
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.used(), 0u);
}

TEST(Tick, ValuesAreUniqueAndIncreasingAcrossThreads) {
    constexpr int kThreads = 4, kEach = 10000;
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread appends to its own inner vector, and the outer one does not grow, so no
            // lock is needed.
            for (int k = 0; k < kEach; ++k) seen[i].push_back(next_tick());
        });
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (const auto& s : seen) {
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
        all.insert(s.begin(), s.end());
    }
    // is_sorted lets equal neighbours pass; the set drops duplicates, so a full 40000 proves that
    // no tick was given twice.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_GE(*all.begin(), 1u);
}

}  // namespace
}  // namespace vm::preview
