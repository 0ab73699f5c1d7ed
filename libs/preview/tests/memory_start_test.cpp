// The memory budget when it is first determined: before anything sets it, the GPU buffer pool is held to
// an eighth of the default budget, and it follows every budget set later.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "gpu/ctx.hpp"
#include "preview/memory.hpp"

namespace vm::preview::memory {
namespace {

constexpr const char* kDefaultBudgetMb = "512";
constexpr std::uint64_t kDefaultBudget = 512 * kMiB;
constexpr std::uint64_t kLaterBudget = 2048 * kMiB;

TEST(MemoryStart, TheFirstBudgetLimitsTheGpuPool) {
    ::setenv("VELMORA_MEMORY_MB", kDefaultBudgetMb, 1);
    ASSERT_EQ(gpu::ctx::POOL_LIMIT.load(), gpu::ctx::kDefaultPoolLimit) << "the budget was determined before";
    EXPECT_EQ(budget(), kDefaultBudget);
    EXPECT_EQ(gpu::ctx::POOL_LIMIT.load(), kDefaultBudget / kGpuPoolShare);
    EXPECT_EQ(set_budget(kLaterBudget), kLaterBudget);
    EXPECT_EQ(gpu::ctx::POOL_LIMIT.load(), kLaterBudget / kGpuPoolShare);
}

}  // namespace
}  // namespace vm::preview::memory
