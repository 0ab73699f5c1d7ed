#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <raster/buffer.hpp>
#include <raster/detail/huge_pages.hpp>
#include <sstream>
#include <string>
#include <thread>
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

// The live count holds every array once at its capacity, small and large, kept block or fresh, through
// moves, copies and growth, and gives each back as it is freed (kept for reuse or not).
TEST(RasterBuffer, TheLiveCountHoldsEachArrayOnceUntilItIsFreed) {
    const std::size_t start = live_memory();
    {
        PixelBuffer<std::uint8_t> small(1000);
        EXPECT_EQ(live_memory(), start + 1000);
        auto large = PixelBuffer<float>::uninitialized(4 * kMiB);
        EXPECT_EQ(live_memory(), start + 1000 + 16 * kMiB);
        PixelBuffer<float> moved = std::move(large);
        EXPECT_EQ(live_memory(), start + 1000 + 16 * kMiB);
        PixelBuffer<float> copy = moved;
        EXPECT_EQ(live_memory(), start + 1000 + 32 * kMiB);
        copy.resize(5 * kMiB);
        EXPECT_EQ(live_memory(), start + 1000 + 36 * kMiB);
        copy.clear();  // the capacity stays
        EXPECT_EQ(live_memory(), start + 1000 + 36 * kMiB);
    }
    EXPECT_EQ(live_memory(), start);
    // An array served from a kept block counts as it is taken.
    {
        auto again = PixelBuffer<float>::uninitialized(4 * kMiB);
        EXPECT_EQ(live_memory(), start + 16 * kMiB);
    }
    EXPECT_EQ(live_memory(), start);
}

// The pages of [p, p + bytes) that are resident.
std::size_t resident_pages(const void* p, std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> in(bytes / static_cast<std::size_t>(page));
    if (mincore(const_cast<void*>(p), bytes, in.data()) != 0) return SIZE_MAX;
    return static_cast<std::size_t>(
        std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// An array served from the start of a larger kept block holds no resident pages past its own end: the
// pages its block's last owner wrote there are given back, so that a small picture cut out of a large
// frame's memory is resident at its own size.
TEST(RasterBuffer, AnArrayFromALargerKeptBlockHoldsNoPagesPastItsEnd) {
    if (!kKeeps) GTEST_SKIP() << "nothing is kept under the address sanitizer";
    release_kept_memory();
    {
        auto a = PixelBuffer<std::uint8_t>::uninitialized(16 * kMiB);
        std::fill(a.begin(), a.end(), std::uint8_t{0xAB});
    }
    constexpr std::size_t kSmall = 2 * kMiB + 100 * 1024;  // its block is two 2 MiB pages
    auto small = PixelBuffer<std::uint8_t>::uninitialized(kSmall);
    std::fill(small.begin(), small.end(), std::uint8_t{0x5C});
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto* end = small.data() + (kSmall + 2 * page - 1) / page * page;  // past the tail slack
    const std::size_t past = small.data() + 4 * kMiB - end;
    EXPECT_EQ(resident_pages(end, past), 0u) << past / page << " pages past the array's end";
    EXPECT_TRUE(all_equal(small, 0x5C));
    release_kept_memory();
}

// Whether the mapping that holds `p` is marked for huge pages (its "hg" flag in /proc/self/smaps).
bool marked_for_huge_pages(const void* p) {
    std::ifstream in("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
            continue;
        }
        if (!inside || !line.starts_with("VmFlags:")) continue;
        std::istringstream flags(line.substr(8));
        for (std::string flag; flags >> flag;)
            if (flag == "hg") return true;
        return false;
    }
    return false;
}

// An array served from a kept block leaves none of its block's pages marked for huge pages: the kernel's
// background collapsing fills every page of a marked 2 MiB range that holds any, so the pages given back
// past the array's end, and any it leaves unwritten, would come back resident one by one while it lives.
TEST(RasterBuffer, AnArrayFromAKeptBlockLeavesNoPageMarkedForHugePages) {
    if (!kKeeps) GTEST_SKIP() << "nothing is kept under the address sanitizer";
    release_kept_memory();
    bool first_marked = false;
    {
        auto a = PixelBuffer<std::uint8_t>::uninitialized(16 * kMiB);
        std::fill(a.begin(), a.end(), std::uint8_t{0xAB});
        first_marked = marked_for_huge_pages(a.data());
    }
    if (!first_marked) GTEST_SKIP() << "too few free 2 MiB blocks for the kernel to mark the first array";
    constexpr std::size_t kSmall = 2 * kMiB + 100 * 1024;  // its block is two 2 MiB pages
    auto small = PixelBuffer<std::uint8_t>::uninitialized(kSmall);
    std::fill(small.begin(), small.end(), std::uint8_t{0x5C});
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_FALSE(marked_for_huge_pages(small.data()));
    EXPECT_FALSE(marked_for_huge_pages(small.data() + 4 * kMiB - page)) << "the block's last page";
    EXPECT_TRUE(all_equal(small, 0x5C));
    release_kept_memory();
}

// A frame larger than every kept block is mapped fresh after the kept blocks are given back, so that the
// memory of the smaller pictures before it is not resident beside it; a smaller array still takes a kept
// block.
TEST(RasterBuffer, AFrameNoKeptBlockHoldsGivesTheKeptBlocksBack) {
    if (!kKeeps) GTEST_SKIP() << "nothing is kept under the address sanitizer";
    release_kept_memory();
    {
        auto a = PixelBuffer<std::uint8_t>::uninitialized(8 * kMiB);
        auto b = PixelBuffer<std::uint8_t>::uninitialized(24 * kMiB);
    }
    const std::size_t kept = kept_memory();
    ASSERT_GE(kept, 32 * kMiB);
    {
        auto frame = PixelBuffer<std::uint8_t>::uninitialized(80 * kMiB);
        EXPECT_EQ(kept_memory(), 0u) << "the smaller blocks are given back";
    }
    const std::size_t frame_kept = kept_memory();
    EXPECT_GE(frame_kept, 80 * kMiB);
    {
        // Smaller arrays are cut out of the frame's block; one of them keeps what it does not use.
        auto c = PixelBuffer<std::uint8_t>::uninitialized(8 * kMiB);
        EXPECT_LT(kept_memory(), frame_kept);
        EXPECT_GT(kept_memory(), 0u);
    }
    {
        // Below the frame size a miss keeps the other blocks.
        release_kept_memory();
        { auto d = PixelBuffer<std::uint8_t>::uninitialized(8 * kMiB); }
        const std::size_t small_kept = kept_memory();
        auto e = PixelBuffer<std::uint8_t>::uninitialized(32 * kMiB);
        EXPECT_EQ(kept_memory(), small_kept);
    }
    release_kept_memory();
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

// A lower limit on the memory kept gives back the oldest kept arrays beyond it and keeps no array past it.
TEST(RasterBuffer, KeptMemoryFollowsItsLimit) {
    if (!kKeeps) GTEST_SKIP() << "large arrays come from the allocator under the address sanitizer";
    release_kept_memory();
    {
        std::vector<PixelBuffer<std::uint8_t>> four;
        for (int i = 0; i < 4; ++i) four.push_back(PixelBuffer<std::uint8_t>::uninitialized(2 * kMiB));
    }
    ASSERT_EQ(kept_memory(), 4 * 4 * kMiB);
    set_kept_memory_limit(9 * kMiB);
    EXPECT_EQ(kept_memory(), 2 * 4 * kMiB);
    { auto big = PixelBuffer<std::uint8_t>::uninitialized(12 * kMiB); }
    EXPECT_LE(kept_memory(), 9 * kMiB) << "an array larger than the limit is not kept";
    set_kept_memory_limit(std::numeric_limits<std::size_t>::max());
    release_kept_memory();
}

// Kept arrays go back once they have been kept longer than the age asked for, not before.
TEST(RasterBuffer, KeptArraysGoBackOnceUnusedForTheAgeAsked) {
    if (!kKeeps) GTEST_SKIP() << "large arrays come from the allocator under the address sanitizer";
    release_kept_memory();
    { auto a = PixelBuffer<std::uint8_t>::uninitialized(8 * kMiB); }
    const std::size_t kept = kept_memory();
    ASSERT_GE(kept, 8 * kMiB);
    release_kept_memory_unused_for(std::chrono::hours(1));
    EXPECT_EQ(kept_memory(), kept);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { auto b = PixelBuffer<std::uint8_t>::uninitialized(16 * kMiB); }  // kept after the first
    release_kept_memory_unused_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kept_memory(), 18 * kMiB) << "only the array kept 20 ms ago goes";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release_kept_memory_unused_for(std::chrono::milliseconds(10));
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

// The free 2 MiB blocks of a buddyinfo text: orders 9 and up, each order counting twice the one below.
TEST(RasterBuffer, FreeHugeBlocksOfBuddyInfo) {
    struct Row {
        const char* text;
        std::size_t want;
    };
    const Row rows[] = {
        {"", 0},
        {"Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      "
         "3\n",
         1 + 3 * 2},
        {"Node 0, zone    DMA32      7      6      6      6      7      7      6      7      6      5    "
         "749\n"
         "Node 0, zone   Normal      1      1      1  48173  40501  20815   6491    832     54      0    "
         "150\n",
         5 + 2 * 749 + 2 * 150},
        // Fewer orders than 2 MiB: nothing.
        {"Node 0, zone   Normal  100 200 300\n", 0},
        // A line that does not read as counts is left out; the others still count.
        {"Node 0, zone   Normal  1 2 3 4 5 6 7 8 9 x 1\nNode 1, zone   Normal  0 0 0 0 0 0 0 0 0 4 0\n", 4},
        {"garbage without a zone\n", 0},
        // No final newline.
        {"Node 0, zone   Normal  0 0 0 0 0 0 0 0 0 0 1", 2},
    };
    for (const Row& row : rows) EXPECT_EQ(detail::free_huge_blocks(row.text), row.want) << row.text;
}

std::string read_text(const char* path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh large array is marked for huge pages when the kernel has free 2 MiB blocks to spare, and then
// is backed by them once written.
TEST(RasterBuffer, FreshLargeArraysTakeHugePagesWhenFree) {
    if (!kKeeps) GTEST_SKIP() << "large arrays come from the allocator under the address sanitizer";
    const std::string enabled = read_text("/sys/kernel/mm/transparent_hugepage/enabled");
    if (enabled.empty() || enabled.find("[never]") != std::string::npos)
        GTEST_SKIP() << "transparent huge pages are off";
    release_kept_memory();
    constexpr std::size_t kBytes = 32 * kMiB;
    const std::size_t free_before = detail::free_huge_blocks(read_text("/proc/buddyinfo"));
    auto b = PixelBuffer<std::uint8_t>::uninitialized(kBytes);
    tbb::parallel_for(std::size_t{0}, kBytes / 4096, [&](std::size_t i) { b[i * 4096] = 1; });
    // The mapping's entry in smaps: its flags ("hg" when marked) and the huge pages backing it.
    const auto at = reinterpret_cast<std::uintptr_t>(b.data());
    std::istringstream smaps(read_text("/proc/self/smaps"));
    std::string line;
    bool inside = false, marked = false;
    std::size_t huge_kib = 0;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo <= at && at < hi;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("AnonHugePages:", 0) == 0) huge_kib = std::stoul(line.substr(14));
        if (line.rfind("VmFlags:", 0) == 0) marked = line.find(" hg") != std::string::npos;
    }
    // Four times the blocks the array and its headroom need: it is marked.
    if (free_before >= 4 * 2 * (kBytes / (2 * kMiB))) {
        EXPECT_TRUE(marked);
    }
    if (marked) {
        EXPECT_GT(huge_kib, 0u);
    }
}

// The resident KiB of the mappings of this process that overlap [p, p + bytes), from smaps.
std::size_t resident_kib(const void* p, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    std::istringstream smaps(read_text("/proc/self/smaps"));
    std::string line;
    bool inside = false;
    std::size_t kib = 0;
    while (std::getline(smaps, line)) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo < begin + bytes && begin < hi;
            continue;
        }
        if (inside && line.rfind("Rss:", 0) == 0) kib += std::stoul(line.substr(4));
    }
    return kib;
}

// An array just past a whole number of 2 MiB pages is resident at about its size once written, not at
// the next whole huge page: only the pages it fills are marked for huge pages.
TEST(RasterBuffer, AnArrayJustPastAHugePageIsNotResidentAtTwiceItsSize) {
    if (!kKeeps) GTEST_SKIP() << "large arrays come from the allocator under the address sanitizer";
    release_kept_memory();
    constexpr std::size_t kBytes = 2 * kMiB + 128 * 1024;  // a 512 x 352 picture of three floats, about
    auto b = PixelBuffer<std::uint8_t>::uninitialized(kBytes);
    std::fill(b.begin(), b.end(), std::uint8_t{1});
    EXPECT_LE(resident_kib(b.data(), 4 * kMiB), (kBytes + kMiB / 2) / 1024);
}

}  // namespace
}  // namespace vm::raster
