#pragma once
// Pixel storage of the image buffer: a growable array of trivially copyable elements.
//
// Large arrays are mapped straight from the kernel on 2 MiB boundaries, marked for huge pages while the
// kernel has free 2 MiB blocks for them (see buffer.cpp). A large array that is freed is kept for the next
// one (up to a bound on the memory kept), whose pages are then touched already: a fresh page costs a page
// fault on first touch. A large zeroed array that is mapped fresh costs no zero-filling pass (its pages are
// zero already and are first touched by whichever thread writes them); a kept one is cleared in parallel.
// Every allocation carries a few bytes of tail slack so that vector code may load a whole register at the
// last element.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <utility>

namespace vm::raster {

// Gives the large arrays kept for reuse back to the system.
void release_kept_memory() noexcept;
// Gives back the large arrays that have been kept for reuse for longer than `age` without being taken
// again: a program that has stopped rendering holds none of them for long.
void release_kept_memory_unused_for(std::chrono::milliseconds age) noexcept;
// The bytes of large arrays kept for reuse.
std::size_t kept_memory();
// The bytes of every pixel array alive now, large and small, each counted once at its capacity: the
// caches' pictures, the render pool's frames and the arrays of the work running now alike.
std::size_t live_memory() noexcept;
// Sets the most kept for reuse to `bytes`, within the bound taken from physical memory (512 MiB, at most
// an eighth of it) that holds until then; the oldest kept arrays beyond it are given back.
void set_kept_memory_limit(std::size_t bytes) noexcept;
// Marks the whole 2 MiB pages inside [p, p + bytes) for huge pages on the terms of the large pixel arrays
// (only while the kernel holds free 2 MiB blocks for twice their size). Called on a freshly allocated
// array, before its first write, for large arrays that other containers hold.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

namespace detail {
// Storage for `bytes` bytes plus tail slack, zeroed when `zeroed` is set. `mapped` tells whether it
// came straight from the kernel; free_bytes needs it back.
void* allocate_bytes(std::size_t bytes, bool zeroed, bool& mapped);
void free_bytes(void* p, std::size_t bytes, bool mapped) noexcept;
// memcpy, split over the data-parallel pool for large copies.
void copy_bytes(void* dst, const void* src, std::size_t bytes);
[[noreturn]] void element_count_overflow(std::size_t count, std::size_t element_bytes);
}  // namespace detail

template <class T>
class PixelBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    PixelBuffer() noexcept = default;
    // `count` zero elements.
    explicit PixelBuffer(size_type count) { allocate(count, true); }
    PixelBuffer(std::initializer_list<T> items) {
        allocate(items.size(), false);
        if (size_ != 0) std::memcpy(static_cast<void*>(data_), items.begin(), items.size() * sizeof(T));
    }
    explicit PixelBuffer(std::span<const T> items) {
        allocate(items.size(), false);
        if (size_ != 0) detail::copy_bytes(data_, items.data(), items.size() * sizeof(T));
    }
    // `count` elements of unspecified content, for results that are written in full before use.
    static PixelBuffer uninitialized(size_type count) {
        PixelBuffer b;
        b.allocate(count, false);
        return b;
    }

    PixelBuffer(const PixelBuffer& o) : PixelBuffer(std::span<const T>(o.data_, o.size_)) {}
    PixelBuffer(PixelBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0)),
          mapped_(std::exchange(o.mapped_, false)) {}
    PixelBuffer& operator=(const PixelBuffer& o) {
        if (this != &o) *this = PixelBuffer(o);
        return *this;
    }
    PixelBuffer& operator=(PixelBuffer&& o) noexcept {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
            mapped_ = std::exchange(o.mapped_, false);
        }
        return *this;
    }
    ~PixelBuffer() { release(); }

    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return cap_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    T& operator[](size_type i) noexcept { return data_[i]; }
    const T& operator[](size_type i) const noexcept { return data_[i]; }
    operator std::span<T>() noexcept { return {data_, size_}; }
    operator std::span<const T>() const noexcept { return {data_, size_}; }
    std::span<T> span() noexcept { return {data_, size_}; }
    std::span<const T> span() const noexcept { return {data_, size_}; }

    // Shortens or lengthens the array; new elements are zero.
    void resize(size_type count) {
        if (count > cap_) {
            PixelBuffer grown(count);
            if (size_ != 0) detail::copy_bytes(grown.data_, data_, size_ * sizeof(T));
            *this = std::move(grown);
            return;
        }
        if (count > size_) std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
        size_ = count;
    }
    void clear() noexcept { size_ = 0; }

    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) noexcept {
        if (a.size_ != b.size_) return false;
        for (size_type i = 0; i < a.size_; ++i)
            if (!(a.data_[i] == b.data_[i])) return false;
        return true;
    }

  private:
    void allocate(size_type count, bool zeroed) {
        if (count > SIZE_MAX / sizeof(T)) detail::element_count_overflow(count, sizeof(T));
        if (count != 0) data_ = static_cast<T*>(detail::allocate_bytes(count * sizeof(T), zeroed, mapped_));
        size_ = cap_ = count;
    }
    void release() noexcept {
        if (data_ != nullptr) detail::free_bytes(data_, cap_ * sizeof(T), mapped_);
        data_ = nullptr;
        size_ = cap_ = 0;
        mapped_ = false;
    }

    T* data_ = nullptr;
    size_type size_ = 0;
    size_type cap_ = 0;
    bool mapped_ = false;
};

}  // namespace vm::raster
