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

// A trim does not reach the free top of a thread's heap (the C library trims only the first heap's), so
// what a thread frees at the top of its heap stays resident until a free there finds the top over the
// program's threshold. Run in a process of its own, so that the thread's heap is a new one.
TEST(HeapArenas, AThreadsHeapGivesBackTheFreeTopItsFreesLeave) {
    if constexpr (base::kSanitizerHeap) GTEST_SKIP() << "the C library's heap is not the one in use";
    limit_heap_arenas();
    constexpr std::size_t kBlockBytes = 256 * 1024;  // below the size of a block of its own
    constexpr std::size_t kBlocks = 12;              // 3 MiB, taken from the top of the thread's heap
    std::uint64_t filled = 0, freed = 0;
    std::thread([&] {
        std::vector<std::unique_ptr<char[]>> blocks;
        blocks.reserve(kBlocks);  // no block of the list's own between the blocks and the top
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks.push_back(std::make_unique<char[]>(kBlockBytes));
            std::memset(blocks.back().get(), static_cast<int>(i + 1), kBlockBytes);
        }
        filled = resident_bytes();
        while (!blocks.empty()) blocks.pop_back();  // the last first: each joins the free top
        freed = resident_bytes();
    }).join();
    EXPECT_GE(filled, freed + kBlocks * kBlockBytes / 2)
        << "resident " << filled / kMiB << " MiB with the blocks, " << freed / kMiB << " MiB once freed";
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
    using std::chrono::microseconds;
    for (const Case& c : cases) {
        ReadPolicy policy({.now = t0});
        policy.walked(milliseconds(40));  // a dear walk, as a large library's heap gives
        for (const Look& l : c.looks) {
            const bool read =
                policy.due({.now = t0 + l.at, .frame_thread = l.frame_thread, .others = l.others});
            EXPECT_EQ(read, l.read) << c.what << ", the look at " << l.at.count() << " s";
            EXPECT_FALSE(policy.cheap()) << c.what;
            if (read) policy.walked(milliseconds(40));
        }
    }
    // A heap walked cheaply (as it is taken to be before its first walk) is read at every look, however busy
    // the frame thread and whether or not the program worked.
    ReadPolicy policy({.now = t0});
    const Look cheap[] = {{seconds(1), milliseconds(900), milliseconds(1000), true},
                          {seconds(2), milliseconds(1800), milliseconds(1001), true},
                          {seconds(3), milliseconds(1801), milliseconds(1002), true}};
    for (const Look& l : cheap) {
        EXPECT_TRUE(policy.cheap());
        EXPECT_TRUE(policy.due({.now = t0 + l.at, .frame_thread = l.frame_thread, .others = l.others}))
            << "a cheap heap, the look at " << l.at.count() << " s";
        policy.walked(microseconds(300));
    }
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

// The frame thread's work: allocations, as a frame's are, until `until`.
void work_until(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
        std::unique_ptr<char[]> b(new char[64]);
        b[0] = static_cast<char>(g_sink);
        g_sink = g_sink + static_cast<unsigned char>(b[0]) + 1;
    }
}

// Blocks of 64 KiB, every other one freed: whole pages a trim gives back, between live blocks so that the
// heap's top does not give them back by itself. Returns the live ones.
std::vector<std::unique_ptr<char[]>> free_pages_between_live_ones(std::size_t bytes_freed) {
    constexpr std::size_t kPageBlockBytes = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> pages;
    for (std::size_t i = 0; i < 2 * bytes_freed / kPageBlockBytes; ++i) {
        pages.push_back(std::make_unique<char[]>(kPageBlockBytes));
        std::memset(pages.back().get(), 1, kPageBlockBytes);
    }
    for (std::size_t i = 0; i < pages.size(); i += 2) pages[i].reset();
    return pages;
}

// Waits up to `most` for `done`.
template <typename Done>
bool wait_for(std::chrono::milliseconds most, Done done) {
    for (const auto until = std::chrono::steady_clock::now() + most;
         !done() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

// Reading the heap's figures walks every free block of every arena with the arena held, so a heap with
// hundreds of thousands of free blocks holds up every thread that allocates there for as long; so does a
// trim. Once the trimmer has found such a heap dear to walk, it reads it only while the thread that made the
// trimmer (the frame thread) rests: not once while it is busy, even with a trim asked for, and soon once it
// rests after work, when the trim asked for gives back the pages of the blocks freed between live ones.
TEST(HeapTrimmer, ReadsADearHeapAndTrimsItOnlyWhileTheFrameThreadRests) {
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
        // Its first look walks the heap before it knows what a walk costs, and finds it dear.
        ASSERT_TRUE(wait_for(milliseconds(3000), [&] { return trimmer_time() >= walk / 2; }))
            << "the trimmer never read the heap";
        // Fewer freed pages than the trimmer would trim for by itself; a trim asked for, as the renderer
        // asks from the frame thread, which is then busy for three of the trimmer's looks.
        constexpr std::size_t kFreed = std::size_t{4} << 20;
        const auto live = free_pages_between_live_ones(kFreed);
        const auto before_busy = trimmer_time();
        ask_for_trim();
        work_until(std::chrono::steady_clock::now() + milliseconds(3500));
        const auto busy = trimmer_time() - before_busy;
        const std::uint64_t resident_busy = resident_bytes();
        EXPECT_LT(busy, walk / 2) << "the trimmer had "
                                  << std::chrono::duration_cast<milliseconds>(busy).count()
                                  << " ms while the frame thread was busy; one reading of the heap takes "
                                  << std::chrono::duration_cast<milliseconds>(walk).count() << " ms";
        // Resting: the trimmer's next look that finds the frame thread at rest reads the heap and trims it.
        const auto rest_from = trimmer_time();
        const bool trimmed = wait_for(milliseconds(8000), [&] {
            return trimmer_time() - rest_from >= walk / 2 && resident_busy >= resident_bytes() + kFreed / 2;
        });
        EXPECT_TRUE(trimmed) << "once the frame thread rested the trimmer had "
                             << std::chrono::duration_cast<milliseconds>(trimmer_time() - rest_from).count()
                             << " ms; resident " << resident_busy / kMiB << " MiB at the rest's start, "
                             << resident_bytes() / kMiB << " MiB after";
    }
    for (std::size_t i = 1; i < kBlocks; i += 2) std::free(blocks[i]);
}

// A heap with few free blocks is cheap to read, so a trim asked for is made at once on the trimmer's thread,
// however busy the frame thread; a large trim before it (whose page returns take the trimmer a while) does
// not make the heap count as dear.
TEST(HeapTrimmer, TrimsACheapHeapWhenAskedWhileTheFrameThreadWorks) {
    if constexpr (base::kSanitizerHeap) GTEST_SKIP() << "the C library's heap is not the one in use";
    using std::chrono::milliseconds;
    const HeapTrimmer trimmer;
    // Each round frees pages between live blocks and asks for a trim while the frame thread keeps working:
    // first a quarter of a gigabyte, then fewer than the trimmer would trim for by itself.
    for (const std::size_t freed : {std::size_t{256} << 20, std::size_t{4} << 20}) {
        const auto live = free_pages_between_live_ones(freed);
        const std::uint64_t before = resident_bytes();
        ask_for_trim();
        const auto start = std::chrono::steady_clock::now();
        bool trimmed = false;
        while (!trimmed && std::chrono::steady_clock::now() - start < milliseconds(2000)) {
            work_until(std::chrono::steady_clock::now() + milliseconds(20));
            trimmed = before >= resident_bytes() + freed / 2;
        }
        EXPECT_TRUE(trimmed) << freed / kMiB << " MiB freed: resident " << before / kMiB
                             << " MiB at the ask, " << resident_bytes() / kMiB << " MiB 2 s later";
    }
}

}  // namespace
}  // namespace vm::app
