#include <fmt/format.h>
#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <base/fault.hpp>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <raster/buffer.hpp>
#include <raster/detail/checks.hpp>
#include <raster/detail/huge_pages.hpp>
#include <vector>

namespace vm::raster {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Arrays from this size on are mapped from the kernel on 2 MiB boundaries and marked for huge pages while
// the kernel holds free 2 MiB blocks for them (detail::mark_huge_when_free): a 24-megapixel float image
// then costs some 140 page faults instead of some 70,000. Without enough free blocks they are left
// unmarked, so no first touch waits for the kernel to compact memory.
constexpr std::size_t kMapThreshold = kHugePage;
// Slack after the last element for whole-register loads.
constexpr std::size_t kTailSlack = 64;
constexpr std::size_t kAlign = 64;
// Copies and clears from this size on are split over the pool.
constexpr std::size_t kParallelCopy = std::size_t{8} << 20;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
// Mapped arrays that are freed are kept for the next ones, up to this many bytes (and an eighth of the
// physical memory) and blocks in all, the oldest given back first. The first touch of a fresh page is a page
// fault, which costs more than writing the page over several times (1.5 to 12 microseconds a 4 KiB page
// measured on the machines we build on, against well under one to clear it), and a program that decodes and
// renders one image after another asks for arrays of the same few sizes again and again.
constexpr std::size_t kKeptBytes = std::size_t{512} << 20;
constexpr std::size_t kKeptBlocks = 32;
// An array from this size on that no kept block holds is mapped fresh after every kept block is given
// back: each is smaller than the array, and a whole frame (a full-size export's, say) would otherwise be
// resident beside the memory of the smaller pictures before it.
constexpr std::size_t kGiveBackForBytes = std::size_t{64} << 20;
// Under the address sanitizer, large arrays come from the allocator and nothing is kept, so that the
// sanitizer sees every access to them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + kTailSlack + kHugePage - 1) & ~(kHugePage - 1);
}

// `size` bytes (a multiple of 2 MiB) on a 2 MiB boundary, fresh from the kernel (reading as zero), for an
// array that uses the first `used` of them. Only the 2 MiB pages the array fills are marked for huge
// pages; the pages past them stay small ones, so that an array just past a multiple of 2 MiB (a
// 512-pixel float picture of 2.1 MB, say) is not resident at twice its size once written.
void* map_block(std::size_t size, std::size_t used) {
    const std::size_t span = size + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    // Keep the 2 MiB aligned part and give back the rest.
    const auto addr = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (addr + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned != addr) munmap(raw, aligned - addr);
    const std::size_t tail = (addr + span) - (aligned + size);
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    const std::size_t whole = used & ~(kHugePage - 1);
    if (whole != 0) detail::mark_huge_when_free(reinterpret_cast<void*>(aligned), whole);
    // Where the kernel gives huge pages to every range (`enabled` set to always), the rest is kept small.
    if (whole != size) (void)madvise(reinterpret_cast<void*>(aligned + whole), size - whole, MADV_NOHUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// Readies a kept block of `size` bytes for a new array that uses its first `used`. The pages past them are
// given back: a block cut out of a larger kept one holds the pages its last owner wrote there, which the
// new array never reads. The block's marks for huge pages are taken off: the kernel's background
// collapsing fills every page of a marked 2 MiB range that holds any, so the pages given back, and those
// the new array leaves unwritten, would come back resident one by one while the array lives. The pages
// already resident stay as they are.
void reuse_block(void* block, std::size_t used, std::size_t size) noexcept {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t end = (used + page - 1) / page * page;
    (void)madvise(block, size, MADV_NOHUGEPAGE);
    if (end < size) (void)madvise(static_cast<char*>(block) + end, size - end, MADV_DONTNEED);
}

using KeptClock = std::chrono::steady_clock;

// The mapped blocks kept for reuse, oldest first.
class KeptBlocks {
  public:
    // A kept block of exactly `size` bytes, else the start of the smallest larger one (its rest is kept
    // as a block of its own); null when none is as large.
    void* take(std::size_t size) {
        std::lock_guard lock(mutex_);
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->size < size || (best != blocks_.end() && best->size <= it->size)) continue;
            best = it;
            if (it->size == size) break;
        }
        if (best == blocks_.end()) return nullptr;
        void* p = best->data;
        if (best->size == size) {
            blocks_.erase(best);
        } else {
            best->data = static_cast<char*>(p) + size;
            best->size -= size;
        }
        bytes_ -= size;
        return p;
    }
    // Keeps the block, giving back the oldest ones as needed; false (nothing kept) when it is too large.
    bool keep(void* p, std::size_t size) noexcept {
        std::array<Block, kKeptBlocks> old;
        std::size_t given_back = 0;
        {
            std::lock_guard lock(mutex_);
            if (size > limit_) return false;
            try {
                blocks_.reserve(kKeptBlocks);
            } catch (const std::bad_alloc&) {
                return false;
            }
            while (!blocks_.empty() && (bytes_ + size > limit_ || blocks_.size() >= kKeptBlocks)) {
                old[given_back++] = blocks_.front();
                bytes_ -= blocks_.front().size;
                blocks_.erase(blocks_.begin());
            }
            blocks_.push_back({p, size, KeptClock::now()});
            bytes_ += size;
        }
        for (std::size_t i = 0; i < given_back; ++i) munmap(old[i].data, old[i].size);
        return true;
    }
    void give_back() noexcept {
        std::vector<Block> old;
        {
            std::lock_guard lock(mutex_);
            old.swap(blocks_);
            bytes_ = 0;
        }
        for (const Block& b : old) munmap(b.data, b.size);
    }
    // Gives back the blocks kept since before `since`.
    void give_back_kept_before(KeptClock::time_point since) noexcept {
        std::array<Block, kKeptBlocks> old;
        std::size_t given_back = 0;
        {
            std::lock_guard lock(mutex_);
            while (!blocks_.empty() && blocks_.front().kept_at < since) {
                old[given_back++] = blocks_.front();
                bytes_ -= blocks_.front().size;
                blocks_.erase(blocks_.begin());
            }
        }
        for (std::size_t i = 0; i < given_back; ++i) munmap(old[i].data, old[i].size);
    }
    std::size_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    void set_limit(std::size_t bytes) noexcept {
        std::array<Block, kKeptBlocks> old;
        std::size_t given_back = 0;
        {
            std::lock_guard lock(mutex_);
            limit_ = std::min(bytes, limit());
            while (!blocks_.empty() && bytes_ > limit_) {
                old[given_back++] = blocks_.front();
                bytes_ -= blocks_.front().size;
                blocks_.erase(blocks_.begin());
            }
        }
        for (std::size_t i = 0; i < given_back; ++i) munmap(old[i].data, old[i].size);
    }

  private:
    struct Block {
        void* data;
        std::size_t size;
        KeptClock::time_point kept_at;
    };
    static std::size_t limit() {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page <= 0) return kKeptBytes;
        return std::min(kKeptBytes, static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(page));
    }
    std::size_t limit_ = limit();  // guarded by mutex_
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::size_t bytes_ = 0;
};

// The bytes of the pixel arrays alive (what their owners asked for, without the tail slack).
std::atomic<std::size_t> g_live_bytes{0};

// Never destroyed: arrays freed by other static objects' destructors still find it.
KeptBlocks& kept() {
    static auto* blocks = new KeptBlocks;
    return *blocks;
}

// f(begin, end) over [0, bytes) in chunks, split over the pool from kParallelCopy bytes on (first touch
// of the target in parallel).
template <class F>
void by_chunks(std::size_t bytes, F&& f) {
    if (bytes < kParallelCopy) {
        f(std::size_t{0}, bytes);
        return;
    }
    const std::size_t chunks = (bytes + kCopyChunk - 1) / kCopyChunk;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          f(r.begin() * kCopyChunk, std::min(bytes, r.end() * kCopyChunk));
                      });
}

void zero_bytes(void* dst, std::size_t bytes) {
    auto* d = static_cast<unsigned char*>(dst);
    by_chunks(bytes, [d](std::size_t begin, std::size_t end) { std::memset(d + begin, 0, end - begin); });
}

}  // namespace

void release_kept_memory() noexcept {
    kept().give_back();
}

void release_kept_memory_unused_for(std::chrono::milliseconds age) noexcept {
    kept().give_back_kept_before(KeptClock::now() - age);
}

std::size_t kept_memory() {
    return kept().bytes();
}

std::size_t live_memory() noexcept {
    return g_live_bytes.load(std::memory_order_relaxed);
}

void set_kept_memory_limit(std::size_t bytes) noexcept {
    kept().set_limit(bytes);
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (kSanitized || last <= first) return;
    detail::mark_huge_when_free(reinterpret_cast<void*>(first), last - first);
}

}  // namespace vm::raster

namespace vm::raster::detail {

namespace {

void* allocate_uncounted(std::size_t bytes, bool zeroed, bool& mapped) {
    mapped = false;
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    if (bytes >= kMapThreshold) {
        const std::size_t size = mapped_size(bytes);
        if (!kSanitized) {
            if (void* p = kept().take(size)) {
                reuse_block(p, bytes + kTailSlack, size);
                if (zeroed) zero_bytes(p, std::min(size, bytes + kTailSlack));
                mapped = true;
                return p;
            }
            if (bytes >= kGiveBackForBytes) kept().give_back();
        }
        if (zeroed || !kSanitized) {
            mapped = true;
            return map_block(size, bytes + kTailSlack);  // fresh anonymous pages read as zero
        }
        void* p = std::aligned_alloc(kHugePage, size);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    const std::size_t size = (bytes + kTailSlack + kAlign - 1) & ~(kAlign - 1);
    void* p = std::aligned_alloc(kAlign, size);
    if (p == nullptr) throw std::bad_alloc();
    if (zeroed) std::memset(p, 0, size);
    return p;
}

}  // namespace

void* allocate_bytes(std::size_t bytes, bool zeroed, bool& mapped) {
    void* p = allocate_uncounted(bytes, zeroed, mapped);
    g_live_bytes.fetch_add(bytes, std::memory_order_relaxed);
    return p;
}

void free_bytes(void* p, std::size_t bytes, bool mapped) noexcept {
    g_live_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    if (!mapped) {
        std::free(p);
        return;
    }
    const std::size_t size = mapped_size(bytes);
    if (kSanitized || !kept().keep(p, size)) munmap(p, size);
}

void copy_bytes(void* dst, const void* src, std::size_t bytes) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    by_chunks(bytes,
              [d, s](std::size_t begin, std::size_t end) { std::memcpy(d + begin, s + begin, end - begin); });
}

void element_count_overflow(std::size_t count, std::size_t element_bytes) {
    base::fault(fmt::format("pixel buffer size overflow: {} elements of {} bytes", count, element_bytes));
}

void out_of_bounds(const char* what, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                   std::uint64_t height) {
    base::fault(
        fmt::format("{}: index ({}, {}) out of bounds for an image of ({}, {})", what, x, y, width, height));
}

void empty_image(const char* what) {
    base::fault(fmt::format("{}: image has no pixels", what));
}

void size_mismatch(const char* what, std::uint64_t w1, std::uint64_t h1, std::uint64_t w2, std::uint64_t h2) {
    base::fault(fmt::format("{}: ({}, {}) vs ({}, {})", what, w1, h1, w2, h2));
}

void size_overflow(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
    base::fault(fmt::format("image size overflow: ({}, {}) pixels of {} bytes", width, height, pixel_bytes));
}

}  // namespace vm::raster::detail
