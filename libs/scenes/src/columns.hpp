#pragma once
// The values a canvas keeps per sample column, worked out in parallel.

#include <cstddef>
#include <raster/par_rows.hpp>
#include <span>
#include <vector>

namespace vm::scenes::paint {

// Columns per task of the shared pool.
inline constexpr std::size_t kColumnsPerTask = 64;

// value_of(u) for every u of columns_u, in order.
template <class T, class F>
std::vector<T> per_column(std::span<const float> columns_u, F&& value_of) {
    std::vector<T> values(columns_u.size());
    raster::par_rows(std::span<T>(values), kColumnsPerTask, [&](std::size_t chunk, std::span<T> part) {
        for (std::size_t i = 0; i < part.size(); ++i)
            part[i] = value_of(columns_u[chunk * kColumnsPerTask + i]);
    });
    return values;
}

}  // namespace vm::scenes::paint
