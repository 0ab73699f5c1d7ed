#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <raster/buffer.hpp>
#include <vector>

namespace vm::raster {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Under the address sanitizer nothing is kept (large arrays come from the allocator, which it watches).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeeps = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeeps = false;
#else
constexpr bool kKeeps = true;
#endif
#else
constexpr bool kKeeps = true;
#endif

bool all_equal(const PixelBuffer<std::uint8_t>& b, std::uint8_t v) {
    return std::all_of(b.begin(), b.end(), [v](std::uint8_t x) { return x == v; });
}

// Large arrays that are freed are handed out again: a zeroed one reads zero although its last owner
// wrote over it, and a smaller one takes the start of a larger block and leaves the rest kept.
TEST(RasterBuffer, FreedLargeArraysAreReusedAndClearedWhenZeroed) {
    release_kept_memory();
    ASSERT_EQ(kept_memory(), 0u);
    const std::uint8_t* first = nullptr;
    {
        auto a = PixelBuffer<std::uint8_t>::uninitialized(16 * kMiB);
        std::fill(a.begin(), a.end(), std::uint8_t{0xAB});
        first = a.data();
    }
    const std::size_t kept = kept_memory();
    if (kKeeps) {
        EXPECT_GE(kept, 16 * kMiB);
    } else {
        EXPECT_EQ(kept, 0u);
    }
    PixelBuffer<std::uint8_t> zeroed(4 * kMiB);
    EXPECT_TRUE(all_equal(zeroed, 0));
    if (kKeeps) {
        EXPECT_EQ(zeroed.data(), first);
        EXPECT_LT(kept_memory(), kept);
        EXPECT_GT(kept_memory(), 0u);
    }
    // The rest of the block serves the next array, which overlaps no live one.
    auto rest = PixelBuffer<std::uint8_t>::uninitialized(4 * kMiB);
    std::fill(rest.begin(), rest.end(), std::uint8_t{0x5C});
    EXPECT_TRUE(all_equal(zeroed, 0));
    EXPECT_TRUE(all_equal(rest, 0x5C));
    release_kept_memory();
    EXPECT_EQ(kept_memory(), 0u);
}

// Memory kept is bounded: freeing many arrays keeps 32 blocks.
TEST(RasterBuffer, KeptMemoryIsBounded) {
    release_kept_memory();
    {
        std::vector<PixelBuffer<std::uint8_t>> many;
        for (int i = 0; i < 48; ++i) many.push_back(PixelBuffer<std::uint8_t>::uninitialized(2 * kMiB));
    }
    // Each array of 2 MiB and its tail slack takes 4 MiB.
    EXPECT_EQ(kept_memory(), kKeeps ? 32 * 4 * kMiB : 0);
    release_kept_memory();
    EXPECT_EQ(kept_memory(), 0u);
}

// Arrays taken and freed from many threads at once never share memory while both are alive.
TEST(RasterBuffer, ConcurrentArraysNeverOverlap) {
    release_kept_memory();
    std::atomic<int> bad{0};
    tbb::parallel_for(0, 96, [&](int i) {
        const std::size_t n = (2 + static_cast<std::size_t>(i % 5)) * kMiB;
        auto b = i % 2 == 0 ? PixelBuffer<std::uint8_t>(n) : PixelBuffer<std::uint8_t>::uninitialized(n);
        if (i % 2 == 0 && !all_equal(b, 0)) ++bad;
        const auto mark = static_cast<std::uint8_t>(i + 1);
        std::fill(b.begin(), b.end(), mark);
        for (int spin = 0; spin < 3; ++spin)
            if (!all_equal(b, mark)) ++bad;
    });
    EXPECT_EQ(bad.load(), 0);
    release_kept_memory();
}

}  // namespace
}  // namespace vm::raster
