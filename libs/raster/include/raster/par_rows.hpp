#pragma once
// The row driver of every per-pixel image operation.

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

namespace vm::raster {

namespace detail {
using RangeFn = void (*)(void* context, std::size_t begin, std::size_t end);
// Calls fn(context, begin, end) over disjoint ranges covering 0 … count − 1 on the shared
// data-parallel pool and returns when all are done; an exception thrown by fn reaches the caller.
// Out of line so that the pool's headers stay out of the image headers.
void parallel_ranges(std::size_t count, void* context, RangeFn fn);
}  // namespace detail

// Cuts `data` into consecutive rows of `width` elements (the last one shorter when the length is not a
// multiple of `width`) and calls f(y, row) exactly once for every row on the shared data-parallel pool,
// returning when all rows are done. Nothing is called when `width` is 0. `f` may run on several threads
// at once and may itself start parallel work; an exception thrown by `f` reaches the caller.
template <class T, class F>
void par_rows(std::span<T> data, std::size_t width, F&& f) {
    if (width == 0 || data.empty()) return;
    struct Context {
        std::span<T> data;
        std::size_t width;
        std::remove_reference_t<F>& f;
    } context{data, width, f};
    const std::size_t n = data.size();
    const std::size_t rows = n / width + (n % width != 0 ? 1 : 0);
    detail::parallel_ranges(rows, &context, [](void* p, std::size_t begin, std::size_t end) {
        auto& c = *static_cast<Context*>(p);
        const std::size_t len = c.data.size();
        for (std::size_t y = begin; y != end; ++y) {
            const std::size_t start = y * c.width;
            c.f(y, c.data.subspan(start, len - start < c.width ? len - start : c.width));
        }
    });
}

template <class C, class F>
requires requires(C& c) {
    std::span(c);
}
void par_rows(C& data, std::size_t width, F&& f) {
    par_rows(std::span(data), width, std::forward<F>(f));
}

}  // namespace vm::raster
