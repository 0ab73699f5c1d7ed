#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <raster/par_rows.hpp>

namespace vm::raster::detail {

void parallel_ranges(std::size_t count, void* context, RangeFn fn) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&](const tbb::blocked_range<std::size_t>& r) { fn(context, r.begin(), r.end()); });
}

}  // namespace vm::raster::detail
