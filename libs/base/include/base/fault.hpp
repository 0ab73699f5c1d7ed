#pragma once
// Internal faults: broken invariants and other programming errors.
//
// Code that finds a broken invariant calls fault() (or VM_CHECK), which reports the fault to the
// process-wide fault hook on the faulting thread and then throws a Fault. catch_fault() runs a
// piece of work so that a fault ends only that work and comes back as an error carrying the
// fault's message.

#include <base/expected.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vm::base {

// Where a fault was raised. current() used as a default argument gives the caller's file and
// line (std::source_location is not available to every compiler the project builds with).
struct SourceLocation {
    const char* file = "";
    std::uint32_t line = 0;
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint32_t line = __builtin_LINE()) noexcept {
        return {file, line};
    }
};

class Fault : public std::exception {
  public:
    Fault(std::string message, std::string_view file, std::uint32_t line)
        : message_(std::move(message)), file_(file), line_(line) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    std::string_view file() const noexcept { return file_; }
    std::uint32_t line() const noexcept { return line_; }

  private:
    std::string message_;
    std::string_view file_;  // a source file name: static storage
    std::uint32_t line_;
};

// What the fault hook is told about a fault.
struct FaultInfo {
    std::string_view message;
    std::string_view file;
    std::uint32_t line = 0;
};

using FaultHook = std::function<void(const FaultInfo&)>;

// Installs the process-wide fault hook and returns the one it replaces (the default report on
// standard error when none was installed), so a new hook can run the old one first.
// An empty hook reinstates the default report.
FaultHook set_fault_hook(FaultHook hook);

// The default report: "thread '{name}' faulted at {file}:{line}:\n{message}\n" on standard error,
// the name being "unnamed" for a thread without one.
void default_fault_report(const FaultInfo& info);

// Runs the installed hook for a fault on the calling thread. A fault raised while the hook runs
// is not reported again.
void report_fault(const FaultInfo& info) noexcept;

// Reports the fault and throws a Fault carrying the message and the caller's location.
[[noreturn]] void fault(std::string message, SourceLocation where = SourceLocation::current());

// The message of a caught fault: the text of a Fault, a std::exception, a thrown std::string or
// a thrown C string; "unknown panic" for anything else.
std::string fault_message(const std::exception_ptr& payload);

namespace detail {
// Reports an exception that did not pass through fault(): the hook sees the guard's location.
void report_foreign(const std::exception_ptr& payload, const SourceLocation& where) noexcept;
}  // namespace detail

// Runs work(). The result is its value, or the fault's message when it ended in an exception.
template <class F>
auto catch_fault(F&& work, SourceLocation where = SourceLocation::current())
    -> expected<std::remove_cvref_t<std::invoke_result_t<F>>, std::string> {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::invoke(std::forward<F>(work));
            return {};
        } else {
            return std::invoke(std::forward<F>(work));
        }
    } catch (const Fault& f) {
        return unexpected(f.message());
    } catch (...) {
        auto payload = std::current_exception();
        detail::report_foreign(payload, where);
        return unexpected(fault_message(payload));
    }
}

}  // namespace vm::base

// Faults with `msg` when `cond` is false.
#define VM_CHECK(cond, msg)                  \
    do {                                     \
        if (!(cond)) ::vm::base::fault(msg); \
    } while (0)
