#pragma once
// Starting threads. Every thread of the program starts here: it is named, and its body runs under
// the fault guard, so a fault or an exception that leaves the body is reported through the fault
// hook and ends only that thread, never the process.
//
//   std::thread worker = base::spawn_guarded("vm-journal", [&] { write_all(); });
//   base::spawn_guarded("vm-scan", [state] { state->scan(); }).detach();
//   workers.push_back(base::spawn_guarded<std::jthread>("vm-chunk", [&] { part(c); }));

#include <base/expected.hpp>
#include <base/fault.hpp>
#include <base/thread.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace vm::base {

namespace detail {

// Names the calling thread and runs the body under the guard. Whatever the body returns is dropped.
template <class F>
void run_guarded(const std::string& name, F& body, const SourceLocation& where) noexcept {
    (void)catch_fault(
        [&] {
            set_thread_name(name);
            std::invoke(body);
        },
        where);
}

using DetachedBody = std::function<void()>;
expected<void, std::string> start_detached(std::string name, std::size_t stack_bytes, DetachedBody body,
                                           SourceLocation where);

}  // namespace detail

// Starts `body` on a new thread named `name` (see set_thread_name) and returns the thread, which the
// caller joins or detaches. `Thread` is std::thread or std::jthread. When the thread cannot be made,
// std::system_error is thrown, as by the thread's own constructor, and the body is not run.
template <class Thread = std::thread, class F>
Thread spawn_guarded(std::string_view name, F&& body, SourceLocation where = SourceLocation::current()) {
    static_assert(std::is_invocable_v<std::decay_t<F>&>, "the body takes no arguments");
    return Thread([name = std::string(name), body = std::forward<F>(body), where]() mutable {
        detail::run_guarded(name, body, where);
    });
}

// Starts `body` on a new detached thread named `name` with a stack of `stack_bytes`. When the thread
// cannot be made the body is dropped on the calling thread and the error is the system's text.
template <class F>
expected<void, std::string> spawn_guarded_detached(std::string_view name, std::size_t stack_bytes, F&& body,
                                                   SourceLocation where = SourceLocation::current()) {
    // std::function needs a copyable callable: a body that only moves is kept behind a shared owner.
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    return detail::start_detached(
        std::string(name), stack_bytes, [held] { std::invoke(*held); }, where);
}

// Starts `body` on a new detached thread named `name` with the system's default stack. When the
// thread cannot be made the body is dropped on the calling thread and the error is the system's text.
template <class F>
expected<void, std::string> spawn_guarded_detached(std::string_view name, F&& body,
                                                   SourceLocation where = SourceLocation::current()) {
    try {
        spawn_guarded(name, std::forward<F>(body), where).detach();
    } catch (const std::system_error& e) {
        return unexpected(e.code().message());
    }
    return {};
}

}  // namespace vm::base
