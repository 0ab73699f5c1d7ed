/*
 * Growth of any kind goes through grow(), which picks realloc or an anonymous mapping by the size
 * wanted, while mapped_ records which of the two release() must undo. A failed growth throws
 * std::bad_alloc before any field changes, so the old contents stay valid.
 */
#include "line_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vm::catalog::detail {
namespace {

// Mapped buffers grow in steps of 2 MiB.
constexpr std::size_t kMapStep = std::size_t{2} << 20;
constexpr std::size_t kLineFirstHeap = 256;

std::size_t whole_map_steps(std::size_t n) {
    // Rounds up: one byte past 2 MiB gives 4 MiB, an exact multiple stays as it is.
    return (n + kMapStep - 1) / kMapStep * kMapStep;
}

}  // namespace

LineBuffer::~LineBuffer() {
    release();
}

LineBuffer::LineBuffer(LineBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      mapped_(std::exchange(o.mapped_, false)) {}

LineBuffer& LineBuffer::operator=(LineBuffer&& o) noexcept {
    if (this != &o) {
        release();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
        mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
}

void LineBuffer::release() noexcept {
    if (!data_) return;
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
}

void LineBuffer::reserve(std::size_t n) {
    if (n > capacity_) grow(n);
}

void LineBuffer::grow(std::size_t need) {
    std::size_t want = std::max({need, capacity_ * 2, kLineFirstHeap});
    // A mapped buffer never takes this branch: its capacity is at least 2 MiB, so doubling it
    // exceeds kMappedFrom and realloc sees heap pointers only.
    if (want <= kMappedFrom) {
        void* p = std::realloc(data_, want);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = want;
        return;
    }
    want = whole_map_steps(want);
    void* p = MAP_FAILED;
    if (mapped_) {
        p = ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    } else {
        p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED && data_) std::memcpy(p, data_, size_);
    }
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Freed only once the mapping exists and holds the bytes; mremap has already dealt with an old
    // mapping.
    if (!mapped_) std::free(data_);
    data_ = static_cast<char*>(p);
    capacity_ = want;
    mapped_ = true;
}

void LineBuffer::insert(std::size_t at, std::string_view s) {
    if (s.empty()) return;
    reserve(size_ + s.size());
    // `at` must not exceed size_, as the subtraction is unsigned. The ranges can overlap, hence
    // memmove.
    std::memmove(data_ + at + s.size(), data_ + at, size_ - at);
    std::memcpy(data_ + at, s.data(), s.size());
    size_ += s.size();
}

void LineBuffer::assign(std::size_t n, char c) {
    // Emptied first, so that a switch to a mapping in grow() copies no bytes about to be
    // overwritten.
    size_ = 0;
    reserve(n);
    if (n > 0) std::memset(data_, c, n);
    size_ = n;
}

}  // namespace vm::catalog::detail
