#pragma once
// The parallel loop over task indices: tiles, strips, blocks and other independent pieces of work.

#include <cstddef>
#include <raster/par_rows.hpp>
#include <type_traits>

namespace vm::raster {

// Calls f(i) exactly once for every i in 0 … count − 1 on the shared data-parallel pool and returns when
// all calls are done. `f` may run on several threads at once and may itself start parallel work; an
// exception thrown by `f` reaches the caller.
template <class F>
void par_for(std::size_t count, F&& f) {
    if (count == 0) return;
    detail::parallel_ranges(count, &f, [](void* p, std::size_t begin, std::size_t end) {
        auto& fn = *static_cast<std::remove_reference_t<F>*>(p);
        for (std::size_t i = begin; i != end; ++i) fn(i);
    });
}

}  // namespace vm::raster
