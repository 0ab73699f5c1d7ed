#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/log.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <cstdlib>
#include <engine/session/guard.hpp>
#include <engine/store/settings_load.hpp>

namespace vm::engine::guard {

std::string failure_text(std::string_view description, std::string_view message) {
    std::string text = fmt::format("{} failed unexpectedly: {}", description, message);
    base::log::record(base::log::Level::Error, kLogTarget, "{}", text);
    return text;
}

std::string panic_line(std::uint64_t unix_seconds, std::string_view thread, const base::FaultInfo& info) {
    return fmt::format("{} [{}] panic at {}:{}: {}\n", unix_seconds, thread.empty() ? "unnamed" : thread,
                       info.file, info.line, info.message);
}

bool append_panic_line(const std::filesystem::path& path, std::string_view line) noexcept {
    // O_NOFOLLOW: a link planted at the name in a shared temporary folder is not followed;
    // O_NONBLOCK: a FIFO there cannot stall the faulting thread.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (ok) {
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

void install_hook(std::filesystem::path path) {
    // The previous hook is taken first and the new one owns it, so each fault runs it first.
    auto previous = std::make_shared<base::FaultHook>();
    *previous = base::set_fault_hook([previous, path = std::move(path)](const base::FaultInfo& info) {
        if (*previous) (*previous)(info);
        auto name = base::current_thread_name();
        (void)append_panic_line(path,
                                panic_line(unix_seconds_now(), name ? *name : std::string_view{}, info));
    });
}

std::filesystem::path default_panic_log_path() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path dir = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    return dir / kPanicLogName;
}

}  // namespace vm::engine::guard
