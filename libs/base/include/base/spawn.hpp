#pragma once
// Starting threads. Every thread of the program starts here: it is named, and its body runs under
// the fault guard, so a fault or an exception that leaves the body is reported through the fault
// hook and ends only that thread, never the process.
//
//   std::thread worker = base::spawn_guarded("vm-journal", [&] { write_all(); });
//   base::spawn_guarded("vm-scan", [state] { state->scan(); }).detach();
//   workers.push_back(base::spawn_guarded<std::jthread>("vm-chunk", [&] { part(c); }));
//   base::spawn_guarded("vm-job", [&] { run(); }, [&](std::string why) { failed = why; }).join();
//   (void)base::spawn_guarded_detached("vm-merge", [job] { job.run(); });
//   // at the program's end, once the owners of the detached work are gone:
//   if (!base::wait_for_detached(grace).empty()) std::_Exit(status);
//
// A detached thread is counted from its start until its body, its clean-up and what they hold are
// gone: the program waits for them before its libraries are torn down at exit, as a detached thread
// that still ran then would use them after they went. A thread that waits on something outside the
// program for as long as that lives (a child process, say) is started with spawn_guarded and detached
// by its caller instead, and is not counted.

#include <base/expected.hpp>
#include <base/fault.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vm::base {

namespace detail {

// The clean-up of a caller that has none.
struct NoCleanUp {
    void operator()(std::string) const noexcept {}
};

// Names the calling thread and runs the body under the guard; when it ends in a fault, runs `on_fault`
// with the fault's message under the guard too. Whatever the body returns is dropped.
template <class F, class OnFault>
void run_guarded(const std::string& name, F& body, OnFault& on_fault, const SourceLocation& where) noexcept {
    auto ran = catch_fault(
        [&] {
            set_thread_name(name);
            std::invoke(body);
        },
        where);
    if (!ran) (void)catch_fault([&] { std::invoke(on_fault, std::move(ran.error())); }, where);
}

using DetachedBody = std::function<void()>;
using FaultBody = std::function<void(std::string)>;
// The stack size of a detached thread that asks for none: the system's default.
inline constexpr std::size_t kDefaultStack = 0;
expected<void, std::string> start_detached(std::string name, std::size_t stack_bytes, DetachedBody body,
                                           FaultBody on_fault, SourceLocation where);

template <class F>
concept Body = std::is_invocable_v < std::decay_t<F>
& > ;
template <class F>
concept CleanUp = std::is_invocable_v < std::decay_t<F>
&, std::string > ;

}  // namespace detail

// Starts `body` on a new thread named `name` (see set_thread_name) and returns the thread, which the
// caller joins or detaches. `Thread` is std::thread or std::jthread. When the thread cannot be made,
// std::system_error is thrown, as by the thread's own constructor, and the body is not run.
// `on_fault`, when given, is the caller's clean-up: it runs on the same thread with the fault's message
// when the body ends in a fault, after the fault hook has reported it (a fault of its own is reported
// too and ends it).
template <class Thread = std::thread, detail::Body F, detail::CleanUp OnFault = detail::NoCleanUp>
Thread spawn_guarded(std::string_view name, F&& body, OnFault&& on_fault = {},
                     SourceLocation where = SourceLocation::current()) {
    return Thread([name = std::string(name), body = std::forward<F>(body),
                   on_fault = std::forward<OnFault>(on_fault),
                   where]() mutable { detail::run_guarded(name, body, on_fault, where); });
}

// Starts `body` on a new detached thread named `name` with a stack of `stack_bytes`, and `on_fault` as
// above. When the thread cannot be made both are dropped on the calling thread and the error is the
// system's text.
template <detail::Body F, detail::CleanUp OnFault = detail::NoCleanUp>
expected<void, std::string> spawn_guarded_detached(std::string_view name, std::size_t stack_bytes, F&& body,
                                                   OnFault&& on_fault = {},
                                                   SourceLocation where = SourceLocation::current()) {
    // std::function needs a copyable callable: one that only moves is kept behind a shared owner.
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
    auto clean_up = std::make_shared<std::decay_t<OnFault>>(std::forward<OnFault>(on_fault));
    return detail::start_detached(
        std::string(name), stack_bytes, [held] { std::invoke(*held); },
        [clean_up](std::string message) { std::invoke(*clean_up, std::move(message)); }, where);
}

// Starts `body` on a new detached thread named `name` with the system's default stack, and `on_fault`
// as above. When the thread cannot be made both are dropped on the calling thread and the error is the
// system's text.
template <detail::Body F, detail::CleanUp OnFault = detail::NoCleanUp>
expected<void, std::string> spawn_guarded_detached(std::string_view name, F&& body, OnFault&& on_fault = {},
                                                   SourceLocation where = SourceLocation::current()) {
    return spawn_guarded_detached(name, detail::kDefaultStack, std::forward<F>(body),
                                  std::forward<OnFault>(on_fault), where);
}

// Waits at most `limit` for every detached thread started above to end; the names of those still
// running then, none when all have ended.
std::vector<std::string> wait_for_detached(std::chrono::milliseconds limit);
// How long a process (the program, a test executable) waits at its end for the work of its detached
// threads to stop.
inline constexpr std::chrono::seconds kDetachedWorkGrace{10};

}  // namespace vm::base
