#pragma once
// Starting threads. Every thread of the program starts here: it is named, and its body runs under
// the fault guard, so a fault or an exception that leaves the body is reported through the fault
// hook and ends only that thread, never the process.
//
//   std::thread worker = base::spawn_guarded("vm-journal", [&] { write_all(); });
//   base::spawn_guarded("vm-scan", [state] { state->scan(); }).detach();
//   workers.push_back(base::spawn_guarded<std::jthread>("vm-chunk", [&] { part(c); }));
//   base::spawn_guarded("vm-job", [&] { run(); }, [&](std::string why) { failed = why; }).join();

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
    try {
        spawn_guarded(name, std::forward<F>(body), std::forward<OnFault>(on_fault), where).detach();
    } catch (const std::system_error& e) {
        return unexpected(e.code().message());
    }
    return {};
}

}  // namespace vm::base
