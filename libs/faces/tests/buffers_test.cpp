// The per-thread keep of freed value buffers: what is given back serves the next take, within its caps.
// Buffers are told apart by their capacities (reserved, never touched), on a thread of their own.

#include "buffers.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vm::faces::net::buffers {
namespace {

constexpr std::size_t kMi = std::size_t{1} << 20;
constexpr std::size_t kSmall = 20'000;

std::vector<float> reserved(std::size_t capacity) {
    std::vector<float> v;
    v.reserve(capacity);
    return v;
}

TEST(Buffers, KeptWithinTheirCaps) {
    std::thread([] {
        give(reserved(kMi + 5));
        EXPECT_EQ(take(kSmall).capacity(), kMi + 5);  // served from the keep
        EXPECT_EQ(take(kSmall).capacity(), kSmall);   // the keep is empty again

        give(reserved(10 * kMi + 1));
        give(reserved(10 * kMi + 3));  // 20 Mi values together: the smaller one goes
        EXPECT_EQ(take(kSmall).capacity(), 10 * kMi + 3);
        EXPECT_EQ(take(kSmall).capacity(), kSmall);

        give(reserved(17 * kMi));  // over the cap alone: never kept
        EXPECT_EQ(take(kSmall).capacity(), kSmall);

        for (std::size_t i = 0; i < 9; ++i) give(reserved(kMi + i));  // nine lists: the smallest goes
        EXPECT_EQ(take(kSmall).capacity(), kMi + 1);
    }).join();
}

}  // namespace
}  // namespace vm::faces::net::buffers
