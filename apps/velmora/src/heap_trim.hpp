#pragma once
// Freed heap memory given back to the system. The C library keeps what the program frees for its next
// allocations, and only gives back the free space at the top of its main heap; a large parse, an import
// or an export that freed hundreds of megabytes leaves them resident. A thread looks at the heap once a
// second and trims it (malloc_trim) when the resident memory that the heap's live blocks do not account
// for has grown by a trim's worth since the last trim: freed blocks whose pages are still resident. The
// heap's arenas are also limited in number, so that threads that come and go do not each keep a heap of
// their own. The same thread gives back the render pool's frames and the large pixel arrays kept for
// reuse that nothing has taken for a while.

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>

namespace vm::app {

// What the trimmer reads at a look: the heap's free and live bytes and the process's resident bytes.
struct HeapFigures {
    std::uint64_t free_bytes = 0;      // free bytes the arenas keep, resident or not
    std::uint64_t in_use_bytes = 0;    // live blocks, in the arenas and in blocks of their own
    std::uint64_t resident_bytes = 0;  // the whole process
};

// When a trim is due: the resident bytes beyond the heap's live blocks (the heap's free pages that are
// resident, and everything outside the heap) grew by `kTrimAfterFreed` from their lowest point since the
// last trim, while the heap keeps at least that much free. Live blocks count on both sides, so a command
// that is still running at a look neither triggers a trim by what it holds nor hides what it frees later:
// memory it takes and then frees counts once it is free, whether its pages were fresh, trimmed before or
// still resident.
class TrimPolicy {
  public:
    static constexpr std::uint64_t kTrimAfterFreed = std::uint64_t{8} << 20;
    // The figures now; true when a trim is due.
    bool due(const HeapFigures& now) noexcept;
    // The figures right after a trim: the point the next growth counts from.
    void trimmed(const HeapFigures& now) noexcept;

  private:
    std::uint64_t low_ = std::numeric_limits<std::uint64_t>::max();
};

// The heap's figures now (mallinfo2 and /proc/self/statm).
HeapFigures heap_figures() noexcept;

// The resident bytes of this process (/proc/self/statm), 0 when unreadable.
std::uint64_t resident_bytes() noexcept;

// The most heap arenas: more threads than this share them.
inline constexpr int kMaxArenas = 8;

// Allocations from this size on are blocks of their own, given back when freed.
inline constexpr int kOwnBlockFrom = 1 << 20;
// A heap's free top is given back when freed once it is this large.
inline constexpr int kTrimTopFrom = 4 << 20;

// Gives the heap's free pages back to the system (malloc_trim). Under a sanitizer's heap it does nothing:
// the C library's heap is not the one in use there.
void trim_heap() noexcept;

// Limits the arenas and fixes the thresholds above; called before other threads start (not under a
// sanitizer's heap).
void limit_heap_arenas() noexcept;

// What each thread heap beside the first may use from the start without asking the system again.
inline constexpr std::size_t kArenaReserve = std::size_t{32} << 20;

// A thread heap grows by the page as its blocks need, and every growth past what it held before changes
// its mapping's protection: a system call that takes the process's memory-map lock and stops every core
// running one of its threads. Threads that allocate side by side for the first time (a listing made on
// every core) then spend most of their time waiting on one another there. This makes every thread heap
// once at the start, grown to `kArenaReserve` and freed again at once: its pages go back (the free top is
// trimmed), and what stays is the right to use them without that call. Called after limit_heap_arenas,
// before other threads start (nothing under a sanitizer's heap).
void reserve_heap_arenas() noexcept;

// The thread that trims the heap, from construction until destruction (under a sanitizer's heap it gives
// back only the render pool's frames and the kept pixel arrays).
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
