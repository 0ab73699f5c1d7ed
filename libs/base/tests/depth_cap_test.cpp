#include <gtest/gtest.h>

#include <base/depth_cap.hpp>
#include <cstddef>
#include <stdexcept>

namespace {

using vm::base::DepthCap;

// Nests `levels` values in one another under `cap`: the levels that ran, or -1 when one was refused.
// The depth is back at zero afterwards either way.
int nest(DepthCap& cap, int levels) {
    if (levels == 0) return 0;
    return cap.nest(
        [&] {
            const int inner = nest(cap, levels - 1);
            return inner < 0 ? inner : inner + 1;
        },
        [] { return -1; });
}

TEST(DepthCap, CapTable) {
    struct Case {
        std::size_t cap;
        int levels;
        int out;
    };
    const Case cases[] = {
        {0, 0, 0}, {0, 1, -1}, {1, 1, 1}, {1, 2, -1}, {64, 1, 1}, {64, 64, 64}, {64, 65, -1}, {64, 1000, -1},
    };
    for (const auto& c : cases) {
        DepthCap cap(c.cap);
        EXPECT_EQ(nest(cap, c.levels), c.out) << c.cap << " " << c.levels;
        EXPECT_EQ(cap.depth(), 0u) << c.cap << " " << c.levels;
        // the same cap serves the next value from the top again
        EXPECT_EQ(nest(cap, c.levels), c.out) << c.cap << " " << c.levels;
    }
}

TEST(DepthCap, DepthDuringTheBodyAndAfterAThrow) {
    DepthCap cap(2);
    std::size_t inside = 0;
    cap.nest([&] { return cap.nest([&] { return inside = cap.depth(); }, [] { return std::size_t{99}; }); },
             [] { return std::size_t{99}; });
    EXPECT_EQ(inside, 2u);
    EXPECT_THROW(cap.nest([]() -> int { throw std::runtime_error("body"); }, [] { return 0; }),
                 std::runtime_error);
    EXPECT_EQ(cap.depth(), 0u);
    EXPECT_EQ(nest(cap, 2), 2);
}

}  // namespace
