#pragma once
// Freed heap memory given back to the system. The C library keeps what the program frees for its next
// allocations, and only gives back the free space at the top of its main heap; a large parse, an import
// or an export that freed hundreds of megabytes leaves them resident. A thread looks at the heap once a
// second and trims it (malloc_trim) when the free bytes the heap keeps have grown by a trim's worth
// since their lowest point after the last trim: a short command that allocates and frees between two
// looks is seen by what it left free. The heap's arenas are also limited in number, so that threads
// that come and go do not each keep a heap of their own.

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace vm::app {

// When a trim is due: after the free bytes the heap keeps grew by `kTrimAfterFreed` from their lowest
// point since the last trim. A trim leaves the freed pages counted as free, so the count starts again
// from the free bytes at the trim.
class TrimPolicy {
  public:
    static constexpr std::uint64_t kTrimAfterFreed = std::uint64_t{16} << 20;
    // The free bytes now; true when a trim is due.
    bool due(std::uint64_t free_bytes) noexcept;

  private:
    std::uint64_t low_ = std::numeric_limits<std::uint64_t>::max();
};

// The most heap arenas: more threads than this share them.
inline constexpr int kMaxArenas = 8;

// Limits the arenas; called before other threads start.
void limit_heap_arenas() noexcept;

// The thread that trims the heap, from construction until destruction.
class HeapTrimmer {
  public:
    HeapTrimmer();
    ~HeapTrimmer();
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

  private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vm::app
