#include "heap_trim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <base/sanitizers.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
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

}  // namespace
}  // namespace vm::app
