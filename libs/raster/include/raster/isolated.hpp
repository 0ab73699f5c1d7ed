#pragma once
// Work that waits for the shared data-parallel pool while holding something other tasks may wait for.

#include <optional>
#include <type_traits>
#include <utility>

namespace vm::raster {

namespace detail {
using CallFn = void (*)(void* context);
// Calls fn(context) in an isolated region of the shared pool. Out of line so that the pool's
// headers stay out of the image headers.
void isolated_call(void* context, CallFn fn);
}  // namespace detail

// Calls f() so that a thread waiting inside it for parallel work of the shared pool runs only tasks
// that f started, never an unrelated task of the pool. Needed where f holds something other tasks
// may wait for (a lock, a once-initialisation): an unrelated task taken up while waiting could wait
// for it on the same thread, or for something held by a thread that waits for this one. Gives f's
// result; an exception thrown by f reaches the caller.
template <class F>
std::invoke_result_t<F&> isolated(F&& f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        detail::isolated_call(&f, [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); });
    } else {
        std::optional<R> result;
        struct Context {
            std::remove_reference_t<F>& f;
            std::optional<R>& result;
        } context{f, result};
        detail::isolated_call(&context, [](void* p) {
            auto& c = *static_cast<Context*>(p);
            c.result.emplace(c.f());
        });
        return std::move(*result);
    }
}

}  // namespace vm::raster
