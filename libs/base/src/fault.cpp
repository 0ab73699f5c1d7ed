/*
 * Reports faults through one process-wide hook and turns caught exceptions into message text. A
 * fault is first reported, then thrown for a guard further up to catch. The hook sits behind a
 * shared pointer that the mutex protects only while it is copied or swapped, so a hook replaced
 * during a call lives until that call returns.
 */
#include <fmt/format.h>

#include <base/fault.hpp>
#include <base/thread.hpp>
#include <cstdio>
#include <memory>
#include <mutex>

namespace vm::base {
namespace {

std::mutex g_hook_mutex;
std::shared_ptr<const FaultHook> g_hook;  // null: the default report
// Set while this thread runs a hook: a fault raised inside the hook is then not reported, which
// prevents endless recursion.
thread_local bool t_in_hook = false;

}  // namespace

void default_fault_report(const FaultInfo& info) {
    const std::string text =
        fmt::format("thread '{}' faulted at {}:{}:\n{}\n", current_thread_name().value_or("unnamed"),
                    info.file, info.line, info.message);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

FaultHook set_fault_hook(FaultHook hook) {
    // An empty hook is stored as null, which brings the default report back.
    auto next = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
    std::shared_ptr<const FaultHook> previous;
    {
        std::lock_guard lock(g_hook_mutex);
        previous = std::exchange(g_hook, std::move(next));
    }
    if (previous) return *previous;
    return FaultHook(&default_fault_report);
}

void report_fault(const FaultInfo& info) noexcept {
    if (t_in_hook) return;
    std::shared_ptr<const FaultHook> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    t_in_hook = true;
    try {
        if (hook)
            (*hook)(info);
        else
            default_fault_report(info);
    } catch (...) {
        // A failing report must not turn one fault into two.
    }
    t_in_hook = false;
}

void fault(std::string message, SourceLocation where) {
    // Reporting comes before the throw, so the hook runs before the stack unwinds, and before the
    // message is moved away.
    report_fault({message, where.file, where.line});
    throw Fault(std::move(message), where.file, where.line);
}

std::string fault_message(const std::exception_ptr& payload) {
    if (!payload) return "unknown panic";
    // Rethrowing is how the payload's type is found; a thrown int, for example, ends as "unknown
    // panic".
    try {
        std::rethrow_exception(payload);
    } catch (const Fault& f) {
        return f.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s != nullptr ? std::string(s) : std::string("unknown panic");
    } catch (...) {
        return "unknown panic";
    }
}

namespace detail {
void report_foreign(const std::exception_ptr& payload, const SourceLocation& where) noexcept {
    // Building the message may itself throw; that is swallowed here, as leaving a noexcept
    // function would end the process.
    try {
        const std::string message = fault_message(payload);
        report_fault({message, where.file, where.line});
    } catch (...) {
    }
}
}  // namespace detail

}  // namespace vm::base
