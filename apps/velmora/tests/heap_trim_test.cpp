#include "heap_trim.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <base/sanitizers.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vm::app {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A process's heap as the trimmer sees it, in whole MiB: blocks taken from the arenas reuse the free
// pages that are still resident first, then the trimmed ones (whose pages come back resident), then grow
// the heap; blocks of their own come and go with their pages; a trim drops the resident free pages.
class Heap {
  public:
    void take(std::uint64_t n) {
        const std::uint64_t from_resident = std::min(n, free_resident_);
        free_resident_ -= from_resident;
        free_trimmed_ -= std::min(n - from_resident, free_trimmed_);
        live_ += n;
    }
    void give(std::uint64_t n) {
        live_ -= n;
        free_resident_ += n;
    }
    void take_own(std::uint64_t n) { own_ += n; }
    void give_own(std::uint64_t n) { own_ -= n; }
    void grow_outside(std::uint64_t n) { outside_ += n; }
    void trim() {
        free_trimmed_ += free_resident_;
        free_resident_ = 0;
    }
    HeapFigures figures() const {
        return {.free_bytes = (free_resident_ + free_trimmed_) * kMiB,
                .in_use_bytes = (live_ + own_) * kMiB,
                .resident_bytes = resident()};
    }
    std::uint64_t resident() const { return (outside_ + live_ + own_ + free_resident_) * kMiB; }

  private:
    std::uint64_t outside_ = 70;  // code, stacks, pixel arrays of their own
    std::uint64_t live_ = 4;
    std::uint64_t own_ = 1;
    std::uint64_t free_resident_ = 3;
    std::uint64_t free_trimmed_ = 0;
};

// The trimmer's thread: a look, and a trim when the policy says one is due.
struct Trimmer {
    Heap heap;
    TrimPolicy policy;
    int trims = 0;
    void look() {
        if (!policy.due(heap.figures())) return;
        heap.trim();
        ++trims;
        policy.trimmed(heap.figures());
    }
};

enum class Op { take, give, take_own, give_own, grow_outside, look };
struct Step {
    Op op;
    std::uint64_t mib = 0;
};

void run(Trimmer& t, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        switch (s.op) {
            case Op::take:
                t.heap.take(s.mib);
                break;
            case Op::give:
                t.heap.give(s.mib);
                break;
            case Op::take_own:
                t.heap.take_own(s.mib);
                break;
            case Op::give_own:
                t.heap.give_own(s.mib);
                break;
            case Op::grow_outside:
                t.heap.grow_outside(s.mib);
                break;
            case Op::look:
                t.look();
                break;
        }
    }
}

TEST(TrimPolicy, WhatACommandFreesIsGivenBackWhereverTheLooksFall) {
    constexpr Step kLook{Op::look};
    // A parse: its tree of small blocks in the arenas and its text as a block of its own.
    const std::vector<Step> parse = {{Op::take_own, 4}, {Op::take, 40}, {Op::give_own, 4}, {Op::give, 40}};
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::uint64_t grown_outside_mib = 0;  // resident memory that is not the heap's to give back
        int most_trims;
    };
    const Case cases[] = {
        {"a command between two looks", parse, 0, 1},
        {"the same command again, on the pages the first trim gave back",
         {parse[0], parse[1], parse[2], parse[3], kLook, parse[0], parse[1], parse[2], parse[3]},
         0,
         2},
        {"a look while the command holds its blocks, the frees after it",
         {{Op::take, 40}, {Op::take_own, 60}, kLook, {Op::give_own, 60}, {Op::give, 40}},
         0,
         1},
        {"half freed before a look, half after",
         {{Op::take, 40}, {Op::give, 20}, kLook, {Op::give, 20}},
         0,
         2},
        // A first command leaves the heap with trimmed free pages; the second holds a large block of its
        // own at a look, then takes those pages again (and a few more) and frees everything.
        {"a look inside a command that holds a block of its own, then takes the trimmed pages again",
         {{Op::take, 20},
          {Op::give, 20},
          kLook,
          {Op::take_own, 60},
          kLook,
          {Op::take, 25},
          {Op::give, 25},
          {Op::give_own, 60}},
         0,
         2},
        {"pixel arrays of their own grow while the heap keeps nothing free",
         {{Op::grow_outside, 100}, kLook},
         100,
         0},
        {"idle after a command", {parse[0], parse[1], parse[2], parse[3], kLook, kLook, kLook, kLook}, 0, 1},
    };
    for (const Case& c : cases) {
        Trimmer t;
        t.look();
        const std::uint64_t start = t.heap.resident();
        run(t, c.steps);
        t.look();
        t.look();
        EXPECT_LE(t.heap.resident(), start + c.grown_outside_mib * kMiB + TrimPolicy::kTrimAfterFreed)
            << c.what << ": resident " << start / kMiB << " MiB at the start, " << t.heap.resident() / kMiB
            << " MiB after";
        EXPECT_LE(t.trims, c.most_trims) << c.what;
    }
}

// Blocks freed between live ones stay resident until a trim gives their pages back; under a sanitizer's
// heap the trim leaves the heap to the sanitizer (the C library's trim of its own unused heap would fault).
TEST(TrimHeap, GivesFreedPagesBackAndLeavesASanitizersHeapAlone) {
    constexpr std::size_t kBlockBytes = 64 * 1024;  // below the C library's threshold for a block of its own
    constexpr std::size_t kBlocks = 1024;           // 64 MiB, half of it freed
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::make_unique<char[]>(kBlockBytes));
        std::memset(blocks.back().get(), static_cast<int>(i), kBlockBytes);
    }
    for (std::size_t i = 0; i < kBlocks; i += 2) blocks[i].reset();
    const std::uint64_t before = resident_bytes();
    trim_heap();
    const std::uint64_t after = resident_bytes();
    for (std::size_t i = 1; i < kBlocks; i += 2) ASSERT_EQ(blocks[i][kBlockBytes - 1], static_cast<char>(i));
    if constexpr (!base::kSanitizerHeap) {
        EXPECT_GE(before, after + kBlocks / 4 * kBlockBytes)
            << "resident " << before / kMiB << " MiB before the trim, " << after / kMiB << " MiB after";
    }
}

TEST(ReadPolicy, ReadsWhileTheFrameThreadRestsAfterWorkAndAfterALongBusyStretch) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const auto t0 = std::chrono::steady_clock::time_point{} + seconds(100);
    struct Look {
        seconds at;
        milliseconds frame_thread;  // its processor time so far
        milliseconds others;        // everything else's but the trimmer's
        bool read;
    };
    struct Case {
        const char* what;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"idle: nothing to read", {{seconds(1), milliseconds(1), milliseconds(2), false}}},
        {"work beside a resting frame thread (a background build)",
         {{seconds(1), milliseconds(5), milliseconds(400), true}}},
        {"the frame thread busy, then resting",
         {{seconds(1), milliseconds(300), milliseconds(400), false},
          {seconds(2), milliseconds(600), milliseconds(800), false},
          {seconds(3), milliseconds(605), milliseconds(802), true},
          {seconds(4), milliseconds(606), milliseconds(803), false}}},
        {"the frame thread busy for longer than the longest gap",
         {{seconds(10), milliseconds(3000), milliseconds(4000), false},
          {seconds(29), milliseconds(9000), milliseconds(9000), false},
          {seconds(30), milliseconds(9300), milliseconds(9400), true},
          {seconds(31), milliseconds(9600), milliseconds(9800), false}}},
    };
    for (const Case& c : cases) {
        ReadPolicy policy({.now = t0});
        for (const Look& l : c.looks) {
            const bool read =
                policy.due({.now = t0 + l.at, .frame_thread = l.frame_thread, .others = l.others});
            EXPECT_EQ(read, l.read) << c.what << ", the look at " << l.at.count() << " s";
            if (read) policy.took(milliseconds(40));  // a dear reading, as a large library's heap gives
        }
    }
    // A heap read cheaply is read at the next look with work, however busy the frame thread.
    ReadPolicy policy({.now = t0});
    EXPECT_TRUE(
        policy.due({.now = t0 + seconds(1), .frame_thread = milliseconds(5), .others = milliseconds(400)}));
    policy.took(milliseconds(1));
    EXPECT_TRUE(policy.due(
        {.now = t0 + seconds(2), .frame_thread = milliseconds(900), .others = milliseconds(1300)}));
    EXPECT_FALSE(policy.due(
        {.now = t0 + seconds(3), .frame_thread = milliseconds(1800), .others = milliseconds(1310)}))
        << "no work since the last reading";
}

// What the busy loop below makes, kept where the compiler cannot leave its work out.
volatile std::size_t g_sink = 0;

// The processor time the heap trimmer's thread has had, from its schedstat (nanoseconds); 0 when there is
// no such thread.
std::chrono::nanoseconds trimmer_time() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "heap-trim") continue;
        long long ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        return std::chrono::nanoseconds(ns);
    }
    return {};
}

// Reading the heap's figures walks every free block of every arena with the arena held, so a heap with
// hundreds of thousands of free blocks holds up every thread that allocates there for as long; so does a
// trim. The trimmer reads the heap only while the thread that made it (the frame thread) rests: not once
// while it is busy, even with a trim asked for, and soon once it rests after work, when the trim asked for
// gives back the pages of the blocks freed between live ones.
TEST(HeapTrimmer, ReadsTheHeapAndTrimsItOnlyWhileTheFrameThreadRests) {
    if constexpr (base::kSanitizerHeap) GTEST_SKIP() << "the C library's heap is not the one in use";
    constexpr std::size_t kBlocks = 1'200'000;
    constexpr std::size_t kBlockBytes = 40;
    std::vector<void*> blocks(kBlocks);
    for (void*& b : blocks) b = std::malloc(kBlockBytes);
    // Every other block freed, in a scattered order: the free list then leads all over the heap, as after
    // a large library's open.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < kBlocks; i += 2) order.push_back(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const std::size_t i : order) std::free(blocks[i]);
    // Larger blocks, every other one freed: whole pages a trim gives back, fewer than the trimmer would
    // trim for by itself.
    constexpr std::size_t kPageBlockBytes = 64 * 1024;
    constexpr std::size_t kPageBlocks = 128;
    std::vector<std::unique_ptr<char[]>> pages;
    for (std::size_t i = 0; i < kPageBlocks; ++i) {
        pages.push_back(std::make_unique<char[]>(kPageBlockBytes));
        std::memset(pages.back().get(), 1, kPageBlockBytes);
    }
    for (std::size_t i = 0; i < kPageBlocks; i += 2) pages[i].reset();
    // One reading's processor time: what the trimmer's thread spends on each.
    const auto thread_time = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto t0 = thread_time();
    (void)mallinfo2();
    const auto walk = thread_time() - t0;
    using std::chrono::milliseconds;
    ASSERT_GE(walk, milliseconds(2)) << "the heap's free blocks are read too fast to tell a reading";
    {
        const HeapTrimmer trimmer;
        // Busy for three of the trimmer's looks, with a trim asked for at the start, as the renderer asks
        // from the frame thread: work that allocates, as a frame's does.
        ask_for_trim();
        const auto busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
        while (std::chrono::steady_clock::now() < busy_until) {
            std::unique_ptr<char[]> b(new char[64]);
            b[0] = static_cast<char>(g_sink);
            g_sink = g_sink + static_cast<unsigned char>(b[0]) + 1;
        }
        const auto busy = trimmer_time();
        const std::uint64_t resident_busy = resident_bytes();
        EXPECT_LT(busy, walk / 2) << "the trimmer had "
                                  << std::chrono::duration_cast<milliseconds>(busy).count()
                                  << " ms while the frame thread was busy; one reading of the heap takes "
                                  << std::chrono::duration_cast<milliseconds>(walk).count() << " ms";
        // Resting: the trimmer's next look that finds the frame thread at rest reads the heap and trims it.
        const std::uint64_t freed = kPageBlocks / 4 * kPageBlockBytes;
        const auto trimmed = [&] {
            return trimmer_time() - busy >= walk / 2 && resident_busy >= resident_bytes() + freed;
        };
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
             !trimmed() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GE(trimmer_time() - busy, walk / 2) << "the trimmer did not read the heap once the frame "
                                                      "thread rested";
        EXPECT_GE(resident_busy, resident_bytes() + freed)
            << "the trim asked for did not give the freed pages back";
    }
    for (std::size_t i = 1; i < kBlocks; i += 2) std::free(blocks[i]);
}

}  // namespace
}  // namespace vm::app
