#include "record_arena.hpp"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vm::catalog::detail {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{32} << 20;
// A block for a larger request is rounded up to this.
constexpr std::size_t kBlockUnit = std::size_t{2} << 20;
// What a thread takes from a block at a time: small enough that the runs left unfinished by the
// threads waste little, large enough that the lock is rare.
constexpr std::size_t kRunBytes = std::size_t{256} << 10;

struct Run {
    std::byte* next = nullptr;
    std::byte* end = nullptr;
};

struct Mapping {
    void* at;
    std::size_t size;
};

// Arenas are told apart by a serial number, never reused (an address may be).
std::atomic<std::uint64_t> g_arena_serial{0};

// The leak check of the sanitizer build reads an arena's blocks as it reads the heap: the records carved
// there hold the only pointers to their texts and to the arena itself, and a catalog still alive when the
// check runs (a copy a worker holds at exit) is not taken for a leak.
void watch_for_leak_check([[maybe_unused]] void* at, [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(at, size);
#endif
}
void unwatch_for_leak_check([[maybe_unused]] void* at, [[maybe_unused]] std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(at, size);
#endif
}

// The calling thread's run in the arena it carved from last.
struct ThreadRun {
    std::uint64_t serial = 0;
    Run* run = nullptr;
};
thread_local ThreadRun t_run;

}  // namespace

struct RecordArena::Blocks {
    std::mutex lock;
    std::vector<Mapping> mappings;
    std::byte* next = nullptr;  // the unused rest of the newest block
    std::byte* end = nullptr;
    std::unordered_map<std::thread::id, Run> runs;

    // `bytes` fresh bytes, under the lock.
    std::byte* take(std::size_t bytes) {
        if (static_cast<std::size_t>(end - next) < bytes) {
            const std::size_t size =
                bytes > kBlockBytes ? (bytes + kBlockUnit - 1) / kBlockUnit * kBlockUnit : kBlockBytes;
            void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (at == MAP_FAILED) throw std::bad_alloc();
            mappings.push_back(Mapping{at, size});
            watch_for_leak_check(at, size);
            next = static_cast<std::byte*>(at);
            end = next + size;
        }
        std::byte* p = next;
        next += bytes;
        return p;
    }
};

RecordArena::RecordArena()
    : serial_(g_arena_serial.fetch_add(1, std::memory_order_relaxed) + 1),
      blocks_(std::make_unique<Blocks>()) {}

RecordArena::~RecordArena() {
    for (const Mapping& m : blocks_->mappings) {
        unwatch_for_leak_check(m.at, m.size);
        ::munmap(m.at, m.size);
    }
}

RecordArena* RecordArena::make() {
    return new RecordArena();
}

void RecordArena::release() noexcept {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* RecordArena::carve(std::size_t bytes) {
    bytes = (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (t_run.serial != serial_) {
        const std::lock_guard lock(blocks_->lock);
        t_run = ThreadRun{serial_, &blocks_->runs[std::this_thread::get_id()]};
    }
    Run* run = t_run.run;
    if (static_cast<std::size_t>(run->end - run->next) < bytes) {
        const std::size_t take = bytes > kRunBytes ? bytes : kRunBytes;
        const std::lock_guard lock(blocks_->lock);
        run->next = blocks_->take(take);
        run->end = run->next + take;
    }
    void* p = run->next;
    run->next += bytes;
    holds_.fetch_add(1, std::memory_order_relaxed);
    return p;
}

}  // namespace vm::catalog::detail
