#include <fmt/format.h>
#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <base/fault.hpp>
#include <cstdlib>
#include <new>
#include <raster/buffer.hpp>
#include <raster/detail/checks.hpp>

namespace vm::raster::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Arrays from this size on are mapped from the kernel on 2 MiB boundaries, so a system that backs memory
// with huge pages of its own accord can do so for whole arrays. They are not marked for huge pages: where
// the kernel compacts memory on first touch of marked ranges (the usual `defrag` setting), a fresh process
// stalls for seconds on a machine whose memory is fragmented by the file cache.
constexpr std::size_t kMapThreshold = kHugePage;
// Slack after the last element for whole-register loads.
constexpr std::size_t kTailSlack = 64;
constexpr std::size_t kAlign = 64;
// Copies from this size on are split over the pool (first touch of the target in parallel).
constexpr std::size_t kParallelCopy = std::size_t{8} << 20;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + kTailSlack + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* allocate_bytes(std::size_t bytes, bool zeroed, bool& mapped) {
    mapped = false;
    if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
    if (bytes >= kMapThreshold && zeroed) {
        const std::size_t size = mapped_size(bytes);
        const std::size_t span = size + kHugePage;
        void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        // Keep the 2 MiB aligned part and give back the rest.
        const auto addr = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (addr + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned != addr) munmap(raw, aligned - addr);
        const std::size_t tail = (addr + span) - (aligned + size);
        if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
        mapped = true;
        return reinterpret_cast<void*>(aligned);  // fresh anonymous pages read as zero
    }
    if (bytes >= kMapThreshold) {
        const std::size_t size = mapped_size(bytes);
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

void free_bytes(void* p, std::size_t bytes, bool mapped) noexcept {
    if (mapped)
        munmap(p, mapped_size(bytes));
    else
        std::free(p);
}

void copy_bytes(void* dst, const void* src, std::size_t bytes) {
    if (bytes < kParallelCopy) {
        std::memcpy(dst, src, bytes);
        return;
    }
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const std::size_t chunks = (bytes + kCopyChunk - 1) / kCopyChunk;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          const std::size_t begin = r.begin() * kCopyChunk;
                          const std::size_t end = std::min(bytes, r.end() * kCopyChunk);
                          std::memcpy(d + begin, s + begin, end - begin);
                      });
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
