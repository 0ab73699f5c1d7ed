/*
 * Tests that an allocation budget grants requests up to its limit, counts the requested bytes and
 * returns them on free. Each table row uses a fresh budget, and used is checked after every step
 * that should change it or leave it alone.
 */
#include <gtest/gtest.h>

#include <base/budget_alloc.hpp>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using vm::base::AllocBudget;
using vm::base::budget_alloc;
using vm::base::budget_free;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(BudgetAlloc, RefusesBeyondTheLimit) {
    const struct {
        std::uint64_t limit;
        std::uint64_t held;  // already allocated before the request
        std::size_t size;
        bool granted;
    } cases[] = {
        {0, 0, 0, true},
        {0, 0, 1, false},
        {100, 0, 100, true},
        {100, 0, 101, false},
        {100, 60, 40, true},
        {100, 60, 41, false},
        {100, 100, 0, true},
        {100, 0, SIZE_MAX, false},
        {kMax, 0, SIZE_MAX, false},  // within the limit, but too large to carry its size
    };
    for (const auto& c : cases) {
        AllocBudget budget(c.limit);
        void* held = c.held ? budget_alloc(&budget, c.held) : nullptr;
        ASSERT_EQ(held != nullptr, c.held != 0);
        void* p = budget_alloc(&budget, c.size);
        EXPECT_EQ(p != nullptr, c.granted) << c.limit << " " << c.held << " " << c.size;
        // A refused request must leave the count unchanged: with 60 held and 41 asked of 100, used
        // stays 60.
        EXPECT_EQ(budget.used.load(), c.held + (c.granted ? c.size : 0));
        // p is null for refused rows, so this also covers freeing null.
        budget_free(&budget, p);
        budget_free(&budget, held);
        EXPECT_EQ(budget.used.load(), 0u);
    }
}

TEST(BudgetAlloc, FreedBytesAndARaisedLimitAllowMore) {
    AllocBudget budget(64);
    void* a = budget_alloc(&budget, 48);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    // Writing the whole block must not disturb what the later free needs in order to subtract 48.
    std::memset(a, 0xff, 48);
    EXPECT_EQ(budget_alloc(&budget, 32), nullptr);
    // 48 + 32 is 80: over the old limit of 64, exactly at the new one.
    budget.limit = 80;
    void* b = budget_alloc(&budget, 32);
    ASSERT_NE(b, nullptr);
    budget_free(&budget, a);
    EXPECT_EQ(budget.used.load(), 32u);
    budget_free(&budget, nullptr);
    budget_free(&budget, b);
    EXPECT_EQ(budget.used.load(), 0u);
}

}  // namespace
