#include <tbb/task_arena.h>

#include <raster/isolated.hpp>

namespace vm::raster::detail {

void isolated_call(void* context, CallFn fn) {
    tbb::this_task_arena::isolate([&] { fn(context); });
}

}  // namespace vm::raster::detail
