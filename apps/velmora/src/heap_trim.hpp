#pragma once
// Freed heap memory given back to the system. The C library keeps what the program frees for its next
// allocations, and only gives back the free space at the top of its main heap; a large parse, an import
// or an export that freed hundreds of megabytes leaves them resident. A thread looks once a second, reads
// the heap's figures when they are cheap to read or the program lets it (`ReadPolicy`), and trims the heap
// (malloc_trim) when a trim was asked for or the resident memory that the heap's live blocks do not account
// for has grown by a trim's worth since the last trim: freed blocks whose pages are still resident. The
// heap's arenas are also limited in number, so that threads that come and go do not each keep a heap of their
// own. The same thread gives back the render pool's frames and the large pixel arrays kept for reuse that
// nothing has taken for a while.

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <limits>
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

// The processor time used so far, read at a look: by the frame thread, and by every thread of the process
// but the trimmer's.
struct LookTimes {
    std::chrono::steady_clock::time_point now;
    std::chrono::nanoseconds frame_thread{0};
    std::chrono::nanoseconds others{0};
};

// When a look reads the heap's figures. Reading them walks every free block of every arena with the arena
// held: tens of milliseconds in the heap of a library of a million photos, and every thread that allocates
// in that arena meanwhile waits, a frame or a query among them. A heap whose last walk took the trimmer
// under `kCheapBelow` holds nobody up for long and is read at every look. A dear one is read only while the
// frame thread rests (it had less than `kRestingBelow` since the look before) and the program has done
// `kWorkWorthALook` since the last reading (nothing is freed without work), or after `kLongestGap` without
// a reading, so that a long busy stretch (a preview build in the window) still gives back what it freed.
// Only the walk counts: a trim's page returns take time in proportion to what it gives back, not to the
// free blocks it walks, and a large one says nothing of the next reading. Until a walk has been timed, the
// heap counts as cheap: it is the program's own small heap at the start.
class ReadPolicy {
  public:
    static constexpr std::chrono::milliseconds kRestingBelow{20};
    static constexpr std::chrono::milliseconds kWorkWorthALook{50};
    static constexpr std::chrono::milliseconds kCheapBelow{2};
    static constexpr std::chrono::seconds kLongestGap{30};
    explicit ReadPolicy(const LookTimes& start) noexcept : look_(start), read_(start) {}
    // The times at this look; true when the figures are to be read now, which is then taken as done.
    bool due(const LookTimes& now) noexcept;
    // The trimmer's processor time for the walk of the reading just made.
    void walked(std::chrono::nanoseconds cost) noexcept { cheap_ = cost < kCheapBelow; }
    // The last walk was cheap: a trim asked for is made at once.
    bool cheap() const noexcept { return cheap_; }

  private:
    LookTimes look_;  // the look before
    LookTimes read_;  // the last reading
    bool cheap_ = true;
};

// The heap's figures now (mallinfo2 and /proc/self/statm).
HeapFigures heap_figures() noexcept;

// The resident bytes of this process (/proc/self/statm), 0 when unreadable.
std::uint64_t resident_bytes() noexcept;

// The most heap arenas: more threads than this share them.
inline constexpr int kMaxArenas = 8;

// Allocations from this size on are blocks of their own, given back when freed.
inline constexpr int kOwnBlockFrom = 1 << 20;
// A heap's free top is given back when a free leaves it this large; what each of the `kMaxArenas` heaps may
// hold resident at its top beyond its live blocks.
inline constexpr int kTrimTopFrom = 1 << 20;

// Gives the heap's free pages back to the system (malloc_trim). Under a sanitizer's heap it does nothing:
// the C library's heap is not the one in use there.
void trim_heap() noexcept;

// Asks the heap trimmer for a trim and returns at once. The engine asks for one after every file it loads
// and the renderer once its work has settled, on render threads and on the frame thread; a trim walks every
// free block of every arena with the arena held, so it is made on the trimmer's thread, one for the asks
// that came meanwhile: at once in a heap cheap to read (at most one every `kAskedTrimGap`), at the next
// reading in a dear one (`ReadPolicy`). The application registers this as the engine's release hook.
inline constexpr std::chrono::milliseconds kAskedTrimGap{200};
void ask_for_trim() noexcept;

// Limits the arenas and fixes the thresholds above; called before other threads start (not under a
// sanitizer's heap).
void limit_heap_arenas() noexcept;

// The C library's largest thread heap: a thread heap that fills it goes on in a new one.
inline constexpr std::size_t kThreadHeapSize = std::size_t{64} << 20;
// What each thread heap beside the first may use from the start without asking the system again: all of
// the heap but room for its own header and those of the blocks that reserve it. Opening a million-photo
// library fills every thread heap, and half a heap reserved left 57,000 changes of protection there.
inline constexpr std::size_t kArenaReserve = kThreadHeapSize - (std::size_t{1} << 20);

// A thread heap grows by the page as its blocks need, and every growth past what it held before changes
// its mapping's protection: a system call that takes the process's memory-map lock and stops every core
// running one of its threads. Threads that allocate side by side for the first time (a listing made on
// every core) then spend most of their time waiting on one another there. This makes every thread heap
// once at the start, grown to `kArenaReserve` and freed again at once: its pages go back (the free top is
// trimmed), and what stays is the right to use them without that call. Called after limit_heap_arenas,
// before other threads start (nothing under a sanitizer's heap).
void reserve_heap_arenas() noexcept;

// While it lives, a heap that grows takes `kThreadHeapSize` beyond a block's need: a thread heap made
// then is readable and writable whole at once, where it would change its protection page by page as its
// blocks came (each change under the memory-map lock that the other threads' page faults wait on; a
// million-photo library's records fill a second heap in most arenas). Unused pages of a heap cost no
// memory, but a heap keeps as much of its free top, so the pad is the C library's own again when it ends.
// For one heavy step such as the opening of the library; nothing under a sanitizer's heap.
class HeapGrowthPad {
  public:
    HeapGrowthPad() noexcept;
    ~HeapGrowthPad();
    HeapGrowthPad(const HeapGrowthPad&) = delete;
    HeapGrowthPad& operator=(const HeapGrowthPad&) = delete;
};
// The C library's own pad, which HeapGrowthPad puts back.
inline constexpr std::size_t kHeapGrowthPad = std::size_t{128} << 10;

// The thread that trims the heap, from construction until destruction (under a sanitizer's heap it gives
// back only the render pool's frames and the kept pixel arrays). The thread that makes it is taken as the
// frame thread.
class HeapTrimmer {
  public:
    HeapTrimmer();
    ~HeapTrimmer();
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

  private:
    void run();
    LookTimes look_times() const noexcept;
    pthread_t frame_thread_ = pthread_self();  // before the thread that reads it starts
    std::thread thread_;
};

}  // namespace vm::app
