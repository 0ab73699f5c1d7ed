#pragma once
// The fault guard and the panic log.
//
// guard::run(description, work) runs a piece of work so that an internal fault (base::fault,
// VM_CHECK, or any exception escaping it) ends only that work: the result is then the text
// "{description} failed unexpectedly: {message}", which is also logged at error level under the
// target "velmora_engine::guard". Commands run with the description "`name`".
//
// guard::install_hook(path) installs the process-wide fault hook that, after running the hook it
// replaces, appends "{unix seconds} [{thread name|unnamed}] panic at {file}:{line}: {message}\n"
// to the panic log at `path`, opening it for each fault. The log is best effort and never followed
// through a symbolic link: a link, a non-regular file or a file owned by another user at that
// path is left alone and the line is lost. A file it creates is readable by its owner only.

#include <base/expected.hpp>
#include <base/fault.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vm::engine::guard {

inline constexpr std::string_view kLogTarget = "velmora_engine::guard";
inline constexpr std::string_view kPanicLogName = "velmora-panics.log";

// "{description} failed unexpectedly: {message}", logged at error level.
std::string failure_text(std::string_view description, std::string_view message);

template <class F>
auto run(std::string_view description, F&& work)
    -> base::expected<std::remove_cvref_t<std::invoke_result_t<F>>, std::string> {
    auto r = base::catch_fault(std::forward<F>(work));
    if (!r) return base::unexpected(failure_text(description, r.error()));
    return r;
}

// The panic log line of a fault at `unix_seconds` on the thread `thread` ("unnamed" when empty).
std::string panic_line(std::uint64_t unix_seconds, std::string_view thread, const base::FaultInfo& info);

// Appends one line to the panic log at `path`; false when it could not be written.
bool append_panic_line(const std::filesystem::path& path, std::string_view line) noexcept;

// Installs the panic-log hook on top of the current process-wide hook.
void install_hook(std::filesystem::path path);

// The system's temporary folder ($TMPDIR, else /tmp) joined with "velmora-panics.log".
std::filesystem::path default_panic_log_path();

}  // namespace vm::engine::guard
