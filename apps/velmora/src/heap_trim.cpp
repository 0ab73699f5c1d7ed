#include "heap_trim.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <base/log.hpp>
#include <base/sanitizers.hpp>
#include <base/spawn.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <pipeline/pool.hpp>
#include <raster/buffer.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vm::app {
namespace {

constexpr std::chrono::seconds kLookEvery{1};
// The render pool's frames, and then the large pixel arrays the pixel buffers keep for reuse, go back once
// nothing has taken them for this long: renders that follow one another (a slider drag, a batch) reuse
// them well within it.
constexpr std::chrono::seconds kKeptArraysIdle{2};
constexpr std::string_view kThreadName = "heap-trim";
constexpr std::string_view kReserveThread = "heap-reserve";
constexpr std::size_t kStatmBytes = 128;  // holds the first two of /proc/self/statm's numbers many times over

// Resident bytes that the heap's live blocks do not account for.
std::uint64_t unaccounted(const HeapFigures& f) noexcept {
    return f.resident_bytes > f.in_use_bytes ? f.resident_bytes - f.in_use_bytes : 0;
}

// The asks for a trim and the trimmer's stop, under one lock so that none is missed between a check and a
// wait. Never destroyed: threads that outlive the program's session may still ask.
struct Signal {
    std::mutex mutex;
    std::condition_variable wake;
    bool asked = false;
    bool stop = false;
};

Signal& signal() {
    static Signal* const s = new Signal;
    return *s;
}

bool take_ask() {
    Signal& s = signal();
    const std::lock_guard lock(s.mutex);
    return std::exchange(s.asked, false);
}

// The processor time `clock` has counted; 0 when it cannot be read.
std::chrono::nanoseconds cpu_time(clockid_t clock) noexcept {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return {};
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

bool ReadPolicy::due(const LookTimes& now) noexcept {
    const bool resting = now.frame_thread - look_.frame_thread < kRestingBelow;
    look_ = now;
    const bool worked = now.others - read_.others >= kWorkWorthALook;
    if (!cheap_ && !(resting && worked) && now.now - read_.now < kLongestGap) return false;
    read_ = now;
    return true;
}

bool TrimPolicy::due(const HeapFigures& now) noexcept {
    const std::uint64_t beyond = unaccounted(now);
    low_ = std::min(low_, beyond);
    return now.free_bytes >= kTrimAfterFreed && beyond - low_ >= kTrimAfterFreed;
}

void TrimPolicy::trimmed(const HeapFigures& now) noexcept {
    low_ = unaccounted(now);
}

std::uint64_t resident_bytes() noexcept {
    // Read into the stack: a stream's buffer would be a block of the heap being measured, left in a free
    // list above what the caller has just freed, where it keeps the heap's free top from joining it.
    std::array<char, kStatmBytes> text{};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t got = 0;
    do {
        got = ::read(fd, text.data(), text.size() - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return 0;
    const char* const end = text.data() + got;
    unsigned long long size = 0, resident = 0;
    const auto first = std::from_chars(text.data(), end, size);
    if (first.ec != std::errc{} || first.ptr == end) return 0;
    const auto second = std::from_chars(first.ptr + 1, end, resident);
    const long page = ::sysconf(_SC_PAGESIZE);
    return second.ec == std::errc{} && page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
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

void ask_for_trim() noexcept {
    Signal& s = signal();
    {
        const std::lock_guard lock(s.mutex);
        s.asked = true;
    }
    s.wake.notify_all();
}

void limit_heap_arenas() noexcept {
    if constexpr (base::kSanitizerHeap) return;
    (void)mallopt(M_ARENA_MAX, kMaxArenas);
    // Fixed thresholds: by default the C library raises both after a large block is freed (up to 32 MiB
    // for a block of its own, twice that for the free top of a heap). A trim leaves the free top of a
    // thread's heap alone: only a free in that heap gives it back, once it is over the threshold, so each
    // thread heap may keep that much resident at its top.
    (void)mallopt(M_MMAP_THRESHOLD, kOwnBlockFrom);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimTopFrom);
}

void reserve_heap_arenas() noexcept {
    if constexpr (base::kSanitizerHeap) return;
    // Blocks just under the size that would be a block of its own, so they come from the thread's heap.
    constexpr std::size_t kBlock = kOwnBlockFrom - (std::size_t{64} << 10);
    constexpr std::size_t kBlocks = (kArenaReserve + kBlock - 1) / kBlock;
    constexpr int kThreads = kMaxArenas - 1;  // the first heap is the main thread's
    // Every thread holds its blocks until all have theirs, so that each makes a heap of its own; a heap
    // left by a thread that ended is taken by the next thread that starts.
    std::latch all_hold(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    try {
        for (int i = 0; i < kThreads; ++i)
            threads.push_back(base::spawn_guarded(kReserveThread, [&all_hold] {
                std::array<void*, kBlocks> blocks{};
                for (void*& b : blocks) b = std::malloc(kBlock);
                all_hold.arrive_and_wait();
                for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) std::free(*b);  // the top last
            }));
    } catch (const std::system_error&) {
        // Fewer heaps are made ahead: the ones the threads started hold their blocks until these count
        // down, and the others grow as they would have.
        all_hold.count_down(kThreads - static_cast<std::ptrdiff_t>(threads.size()));
    }
    for (std::thread& t : threads) t.join();
}

HeapGrowthPad::HeapGrowthPad() noexcept {
    if constexpr (!base::kSanitizerHeap) (void)mallopt(M_TOP_PAD, static_cast<int>(kThreadHeapSize));
}

HeapGrowthPad::~HeapGrowthPad() {
    if constexpr (!base::kSanitizerHeap) (void)mallopt(M_TOP_PAD, static_cast<int>(kHeapGrowthPad));
}

HeapTrimmer::HeapTrimmer()
    : thread_(base::spawn_guarded(
          kThreadName, [this] { run(); },
          [](std::string message) {
              base::log::record(base::log::Level::Error, "velmora", "the heap trimmer stopped: {}", message);
          })) {}

HeapTrimmer::~HeapTrimmer() {
    Signal& s = signal();
    {
        const std::lock_guard lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_all();
    thread_.join();
    const std::lock_guard lock(s.mutex);
    s.stop = false;  // for a trimmer made after this one
}

LookTimes HeapTrimmer::look_times() const noexcept {
    clockid_t frame_clock{};
    const bool frame = ::pthread_getcpuclockid(frame_thread_, &frame_clock) == 0;
    const std::chrono::nanoseconds mine = cpu_time(CLOCK_THREAD_CPUTIME_ID);
    return {.now = std::chrono::steady_clock::now(),
            .frame_thread = frame ? cpu_time(frame_clock) : std::chrono::nanoseconds{0},
            .others = cpu_time(CLOCK_PROCESS_CPUTIME_ID) - mine};
}

void HeapTrimmer::run() {
    using Clock = std::chrono::steady_clock;
    Signal& s = signal();
    TrimPolicy policy;
    ReadPolicy reading(look_times());
    Clock::time_point next_look = Clock::now() + kLookEvery;
    Clock::time_point asks_from{};  // the earliest the next asked trim comes
    std::unique_lock lock(s.mutex);
    while (true) {
        // A cheap heap is trimmed as soon as a trim is asked for; a dear one at its next reading.
        const bool heed_asks = !base::kSanitizerHeap && reading.cheap();
        s.wake.wait_until(lock, next_look, [&] { return s.stop || (heed_asks && s.asked); });
        if (s.stop) break;
        const Clock::time_point now = Clock::now();
        const bool look = now >= next_look;
        if (!look && now < asks_from) {
            s.wake.wait_until(lock, std::min(asks_from, next_look), [&] { return s.stop; });
            continue;
        }
        lock.unlock();
        if (look) {
            next_look = now + kLookEvery;
            pipeline::pool::release_unused_for(kKeptArraysIdle);
            raster::release_kept_memory_unused_for(kKeptArraysIdle);
        }
        if (!base::kSanitizerHeap && (!look || reading.due(look_times()))) {
            const bool asked = take_ask();
            const std::chrono::nanoseconds start = cpu_time(CLOCK_THREAD_CPUTIME_ID);
            const HeapFigures figures = heap_figures();
            reading.walked(cpu_time(CLOCK_THREAD_CPUTIME_ID) - start);
            if (asked || policy.due(figures)) {
                trim_heap();
                policy.trimmed(heap_figures());
                asks_from = Clock::now() + kAskedTrimGap;
            }
        }
        lock.lock();
    }
}

}  // namespace vm::app
