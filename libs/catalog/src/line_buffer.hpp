// The bytes of the log lines of one append, in memory that grows without being copied. Small
// buffers live on the heap; past kMappedFrom bytes the buffer becomes a mapping of its own that
// grows by remapping: the pages already written keep their place and are
// neither copied nor touched again, where a std::string copies all it holds into fresh pages each
// time it doubles (a batch of ten thousand photos writes tens of megabytes).
#pragma once

#include <cstddef>
#include <string_view>

namespace vm::catalog::detail {

class LineBuffer {
  public:
    // Buffers up to this size stay on the heap.
    static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

    LineBuffer() noexcept = default;
    ~LineBuffer();
    LineBuffer(LineBuffer&& o) noexcept;
    LineBuffer& operator=(LineBuffer&& o) noexcept;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::string_view view() const noexcept { return {data_, size_}; }

    // Room for `n` bytes in all; throws std::bad_alloc when there is no memory.
    void reserve(std::size_t n);
    void append(const char* p, std::size_t n) {
        if (n > capacity_ - size_) grow(size_ + n);
        if (n > 0) __builtin_memcpy(data_ + size_, p, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push_back(char c) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = c;
    }
    // `s` put in front of byte `at`, the bytes from there on moved behind it.
    void insert(std::size_t at, std::string_view s);
    // `n` bytes `c` in place of the contents.
    void assign(std::size_t n, char c);
    std::size_t capacity() const noexcept { return capacity_; }
    // No bytes; the memory is kept.
    void clear() noexcept { size_ = 0; }

  private:
    void grow(std::size_t need);
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace vm::catalog::detail
