#include "heap_trim.hpp"

#include <malloc.h>

#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <chrono>

namespace vm::app {
namespace {

constexpr std::chrono::seconds kLookEvery{1};
constexpr std::string_view kThreadName = "heap-trim";

}  // namespace

bool TrimPolicy::due(std::uint64_t free_bytes) noexcept {
    if (free_bytes < low_) low_ = free_bytes;
    if (free_bytes - low_ < kTrimAfterFreed) return false;
    low_ = free_bytes;
    return true;
}

void limit_heap_arenas() noexcept {
    (void)mallopt(M_ARENA_MAX, kMaxArenas);
}

HeapTrimmer::HeapTrimmer() : thread_([this] { run(); }) {}

HeapTrimmer::~HeapTrimmer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HeapTrimmer::run() {
    base::set_thread_name(kThreadName);
    const auto done = base::catch_fault([this] {
        TrimPolicy policy;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kLookEvery, [this] { return stop_; })) {
            lock.unlock();
            // Free bytes the arenas keep; large blocks of their own go back when freed.
            if (policy.due(mallinfo2().fordblks)) (void)malloc_trim(0);
            lock.lock();
        }
    });
    if (!done)
        base::log::record(base::log::Level::Error, "velmora", "the heap trimmer stopped: {}", done.error());
}

}  // namespace vm::app
