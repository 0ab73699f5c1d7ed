#pragma once
// Freed heap memory given back to the system. The C library keeps what the program frees for its next
// allocations, and only gives back the free space at the top of its main heap; a large parse, an import
// or an export that freed hundreds of megabytes leaves them resident. A thread looks at the heap once a
// second and trims it (malloc_trim) when the free bytes the heap keeps have grown by a trim's worth
// since their lowest point after the last trim (a short command that allocates and frees between two
// looks is seen by what it left free), or when the process's resident memory has grown by as much while
// the heap keeps that much free (a command that took the trimmed pages again and freed them). The heap's
// arenas are also limited in number, so that threads that come and go do not each keep a heap of their own.
// The same thread gives back the large pixel arrays kept for reuse that nothing has taken for a while.

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace vm::app {

// When a trim is due: after the free bytes the heap keeps grew by `kTrimAfterFreed` from their lowest
// point since the last trim, or after the process's resident memory grew by as much from its lowest
// point since the last trim while the heap keeps that much free. A trim leaves the freed pages counted as
// free: a command that takes them again and frees them leaves the count where the trim left it, with its
// pages resident again, which only the second rule sees.
class TrimPolicy {
  public:
    static constexpr std::uint64_t kTrimAfterFreed = std::uint64_t{16} << 20;
    // The free bytes of the heap and the resident bytes of the process now; true when a trim is due.
    bool due(std::uint64_t free_bytes, std::uint64_t resident_bytes) noexcept;
    // The same figures right after a trim: the points both rules count from.
    void trimmed(std::uint64_t free_bytes, std::uint64_t resident_bytes) noexcept;

  private:
    std::uint64_t low_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t resident_low_ = std::numeric_limits<std::uint64_t>::max();
};

// The resident bytes of this process (/proc/self/statm), 0 when unreadable.
std::uint64_t resident_bytes() noexcept;

// The most heap arenas: more threads than this share them.
inline constexpr int kMaxArenas = 8;

// Allocations from this size on are blocks of their own, given back when freed.
inline constexpr int kOwnBlockFrom = 1 << 20;
// A heap's free top is given back when freed once it is this large.
inline constexpr int kTrimTopFrom = 4 << 20;

// Limits the arenas and fixes the thresholds above; called before other threads start.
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
