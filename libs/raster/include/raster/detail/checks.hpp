#pragma once
// Internal helpers of the raster library: programming faults raised from inline code, kept out of
// line so that the headers stay light.

#include <cstdint>
#include <limits>

namespace vm::raster::detail {

[[noreturn]] void out_of_bounds(const char* what, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                                std::uint64_t height);
[[noreturn]] void empty_image(const char* what);
[[noreturn]] void size_mismatch(const char* what, std::uint64_t w1, std::uint64_t h1, std::uint64_t w2,
                                std::uint64_t h2);
// width × height pixels of `pixel_bytes` bytes do not fit in memory addresses.
[[noreturn]] void size_overflow(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes);

// width × height, faulting when the product or its byte size overflows.
inline std::uint64_t pixel_count(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
    std::uint64_t n = 0, bytes = 0;
    if (__builtin_mul_overflow(width, height, &n) || __builtin_mul_overflow(n, pixel_bytes, &bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        size_overflow(width, height, pixel_bytes);
    return n;
}

// a + b for signed 64-bit values, saturating instead of overflowing.
constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

}  // namespace vm::raster::detail
