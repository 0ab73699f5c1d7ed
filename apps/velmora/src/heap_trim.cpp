#include "heap_trim.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/sanitizers.hpp>
#include <base/spawn.hpp>
#include <chrono>
#include <cstdio>
#include <pipeline/pool.hpp>
#include <raster/buffer.hpp>

namespace vm::app {
namespace {

constexpr std::chrono::seconds kLookEvery{1};
// The render pool's frames, and then the large pixel arrays the pixel buffers keep for reuse, go back once
// nothing has taken them for this long: renders that follow one another (a slider drag, a batch) reuse
// them well within it.
constexpr std::chrono::seconds kKeptArraysIdle{2};
constexpr std::string_view kThreadName = "heap-trim";

// Resident bytes that the heap's live blocks do not account for.
std::uint64_t unaccounted(const HeapFigures& f) noexcept {
    return f.resident_bytes > f.in_use_bytes ? f.resident_bytes - f.in_use_bytes : 0;
}

}  // namespace

bool TrimPolicy::due(const HeapFigures& now) noexcept {
    const std::uint64_t beyond = unaccounted(now);
    low_ = std::min(low_, beyond);
    return now.free_bytes >= kTrimAfterFreed && beyond - low_ >= kTrimAfterFreed;
}

void TrimPolicy::trimmed(const HeapFigures& now) noexcept {
    low_ = unaccounted(now);
}

std::uint64_t resident_bytes() noexcept {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
    std::fclose(f);
    const long page = ::sysconf(_SC_PAGESIZE);
    return read && page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

HeapFigures heap_figures() noexcept {
    const struct mallinfo2 heap = mallinfo2();
    return {.free_bytes = heap.fordblks,
            .in_use_bytes = heap.uordblks + heap.hblkhd,
            .resident_bytes = resident_bytes()};
}

void trim_heap() noexcept {
    if constexpr (!base::kSanitizerHeap) (void)malloc_trim(0);
}

void limit_heap_arenas() noexcept {
    if constexpr (base::kSanitizerHeap) return;
    (void)mallopt(M_ARENA_MAX, kMaxArenas);
    // Fixed thresholds: by default the C library raises both after a large block is freed (up to 32 MiB
    // for a block of its own, twice that for the free top of a heap), and a trim leaves the free top of
    // a thread's heap alone, so that tens of megabytes stay resident after one large parse.
    (void)mallopt(M_MMAP_THRESHOLD, kOwnBlockFrom);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimTopFrom);
}

HeapTrimmer::HeapTrimmer()
    : thread_(base::spawn_guarded(
          kThreadName, [this] { run(); },
          [](std::string message) {
              base::log::record(base::log::Level::Error, "velmora", "the heap trimmer stopped: {}", message);
          })) {}

HeapTrimmer::~HeapTrimmer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HeapTrimmer::run() {
    TrimPolicy policy;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kLookEvery, [this] { return stop_; })) {
        lock.unlock();
        pipeline::pool::release_unused_for(kKeptArraysIdle);
        raster::release_kept_memory_unused_for(kKeptArraysIdle);
        if (!base::kSanitizerHeap && policy.due(heap_figures())) {
            trim_heap();
            policy.trimmed(heap_figures());
        }
        lock.lock();
    }
}

}  // namespace vm::app
