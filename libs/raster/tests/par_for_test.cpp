#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <raster/par_for.hpp>
#include <stdexcept>
#include <vector>

namespace {

using vm::raster::par_for;

TEST(RasterParFor, EveryIndexOnce) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{10007}}) {
        std::vector<std::atomic<int>> hits(count);
        std::atomic<std::size_t> calls{0};
        par_for(count, [&](std::size_t i) {
            ++hits[i];
            ++calls;
        });
        EXPECT_EQ(calls.load(), count);
        for (const auto& h : hits) EXPECT_EQ(h.load(), 1) << count;
    }
}

TEST(RasterParFor, NestedAndThrowing) {
    std::vector<std::size_t> sums(8, 0);
    par_for(sums.size(), [&](std::size_t i) {
        std::atomic<std::size_t> inner{0};
        par_for(100, [&](std::size_t j) { inner += j; });
        sums[i] = inner.load() + i;
    });
    for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], 4950 + i);
    EXPECT_THROW(par_for(64,
                         [](std::size_t i) {
                             if (i == 37) throw std::runtime_error("task 37");
                         }),
                 std::runtime_error);
}

}  // namespace
