#include "logging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <base/fault.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "cli.hpp"
#include "posix_io.hpp"

namespace vm::app::logging {

using base::trim_ascii;

std::optional<LevelFilter> parse_level_filter(std::string_view word) {
    static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
        {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace}};
    for (const auto& [name, level] : kNames)
        if (base::eq_ignore_ascii_case(name, word)) return level;
    return std::nullopt;
}

bool passes(Level level, LevelFilter filter) noexcept {
    // Level::Error is 0 and LevelFilter::Error is 1: a level passes a threshold one above it.
    return static_cast<int>(level) + 1 <= static_cast<int>(filter);
}

Filter Filter::parse(std::string_view directive) {
    Filter f;
    while (true) {
        const auto comma = directive.find(',');
        const std::string_view entry = trim_ascii(directive.substr(0, comma));
        if (!entry.empty()) {
            const auto eq = entry.find('=');
            if (eq != std::string_view::npos) {
                const std::string_view target = trim_ascii(entry.substr(0, eq));
                const auto level = parse_level_filter(trim_ascii(entry.substr(eq + 1)));
                if (!target.empty() && level) f.directives.emplace_back(std::string(target), *level);
            } else if (const auto level = parse_level_filter(entry)) {
                f.fallback = *level;
            } else {
                f.directives.emplace_back(std::string(entry), LevelFilter::Trace);
            }
        }
        if (comma == std::string_view::npos) break;
        directive.remove_prefix(comma + 1);
    }
    return f;
}

LevelFilter Filter::level_for(std::string_view target) const {
    const std::pair<std::string, LevelFilter>* best = nullptr;
    for (const auto& d : directives) {
        const std::string_view p = d.first;
        bool match = false;
        if (p.ends_with('*')) {
            match = target.starts_with(p.substr(0, p.size() - 1));
        } else {
            match = target == p || (target.size() > p.size() + 1 && target.starts_with(p) &&
                                    target.substr(p.size(), 2) == "::");
        }
        if (match && (best == nullptr || p.size() >= best->first.size())) best = &d;
    }
    return best != nullptr ? best->second : fallback;
}

LevelFilter Filter::max_level() const {
    LevelFilter m = fallback;
    for (const auto& d : directives) m = std::max(m, d.second);
    return m;
}

std::string choose_directive(std::optional<std::string_view> velmora_log,
                             std::optional<std::string_view> generic) {
    if (velmora_log && !trim_ascii(*velmora_log).empty()) {
        const std::string_view v = trim_ascii(*velmora_log);
        if (v == "info") return "warn,velmora*=info";
        if (v == "debug") return "warn,velmora*=debug";
        return "warn";
    }
    if (generic && !trim_ascii(*generic).empty()) return std::string(trim_ascii(*generic));
    return "warn,velmora*=info";
}

std::string timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto since = t.time_since_epoch();
    std::int64_t secs = 0;
    std::int64_t nanos = 0;
    if (since.count() > 0) {
        secs = duration_cast<seconds>(since).count();
        nanos = duration_cast<nanoseconds>(since - seconds(secs)).count();
    }
    // Civil date from days since 1970-01-01, counted in eras of 400 years from 0000-03-01.
    const std::int64_t days = secs / 86400;
    const std::int64_t rest = secs % 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, rest / 3600,
                       rest / 60 % 60, rest % 60, nanos / 1000000);
}

std::string format_line(std::string_view stamp, Level level, std::string_view thread, std::string_view target,
                        std::string_view message) {
    if (message.ends_with('\n')) message.remove_suffix(1);
    return fmt::format("{} {:<5} [{}] {}: {}\n", stamp, base::log::level_name(level), thread, target,
                       message);
}

// ---- FileSink ---------------------------------------------------------------------------------

FileSink::~FileSink() {
    close_file();
}

void FileSink::close_file() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void FileSink::write(std::string_view line) {
    if (fd_ >= 0) {
        append(line);
        return;
    }
    if (stopped_) return;
    if (pending_.size() < kPendingMax) {
        pending_.emplace_back(line);
    } else if (dropped_ != std::numeric_limits<std::uint64_t>::max()) {
        ++dropped_;
    }
}

void FileSink::append(std::string_view line) {
    if (stopped_ || fd_ < 0) return;
    const std::uint64_t len = line.size();
    const std::uint64_t after = written_ > std::numeric_limits<std::uint64_t>::max() - len
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : written_ + len;
    bool ok = true;
    if (after > cap_) {
        stopped_ = true;
        ok = write_all(
            fd_, fmt::format("log file reached {} bytes; later records go to standard error only\n", cap_));
    } else {
        written_ = after;
        ok = write_all(fd_, line);
    }
    if (!ok) {
        close_file();
        stopped_ = true;
    }
}

base::expected<std::filesystem::path, std::string> FileSink::attach_dir(const std::filesystem::path& folder) {
    const auto fail = [&](int err) -> base::expected<std::filesystem::path, std::string> {
        close_file();
        pending_.clear();
        stopped_ = true;
        return base::unexpected(fmt::format("{}: {}", folder.string(), system_text(err)));
    };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // 0777 before the process mask
    if (ec) return fail(ec.value());
    const auto rotate = [&](const char* from, const char* to) {
        if (::rename((folder / from).c_str(), (folder / to).c_str()) != 0 && errno != ENOENT) return errno;
        return 0;
    };
    if (const int err = rotate("velmora.1.log", "velmora.2.log")) return fail(err);
    if (const int err = rotate("velmora.log", "velmora.1.log")) return fail(err);
    const auto path = folder / "velmora.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    close_file();
    fd_ = fd;
    written_ = 0;
    stopped_ = false;
    std::vector<std::string> held;
    held.swap(pending_);
    for (const auto& line : held) append(line);
    if (dropped_ != 0) {
        append(fmt::format("{} earlier log lines were dropped before the log file was opened\n", dropped_));
        dropped_ = 0;
    }
    return path;
}

void FileSink::no_file() {
    close_file();
    pending_.clear();
    stopped_ = true;
}

// ---- AppLogger --------------------------------------------------------------------------------

void AppLogger::log(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    const std::string line = format_line(timestamp(std::chrono::system_clock::now()), level,
                                         base::current_thread_name().value_or("?"), target, message);
    if (to_stderr_) (void)write_all(STDERR_FILENO, line);
    std::lock_guard lock(mutex_);
    sink_.write(line);
}

base::expected<std::filesystem::path, std::string> AppLogger::attach_dir(
    const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    return sink_.attach_dir(folder);
}

void AppLogger::no_file() {
    std::lock_guard lock(mutex_);
    sink_.no_file();
}

void AppLogger::try_write_file_only(std::string_view line) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) sink_.write(line);
}

// The installed logger lives as long as the process (any thread may log until the very end); this
// pointer keeps it reachable, so leak checkers do not count it.
AppLogger* g_installed_logger = nullptr;

AppLogger* install() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return nullptr;
    const auto env = [](const char* name) -> std::optional<std::string_view> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string_view(v);
    };
    auto* logger = new AppLogger(
        Filter::parse(choose_directive(env("VELMORA_LOG"), env(std::string(kLogDirectiveVariable).c_str()))));
    base::log::set_sink(
        {.enabled = [logger](Level l, std::string_view t) { return logger->enabled(l, t); },
         .write = [logger](Level l, std::string_view t, std::string_view m) { logger->log(l, t, m); }});
    g_installed_logger = logger;
    return logger;
}

void record_panics(AppLogger& logger) {
    auto previous = std::make_shared<base::FaultHook>();
    *previous = base::set_fault_hook([previous, &logger](const base::FaultInfo& info) {
        if (*previous) (*previous)(info);
        const std::string where = fmt::format(" at {}:{}", info.file, info.line);
        const std::string text = fmt::format("panic{}: {}", where, info.message);
        logger.try_write_file_only(format_line(timestamp(std::chrono::system_clock::now()), Level::Error,
                                               base::current_thread_name().value_or("?"), "velmora", text));
    });
}

}  // namespace vm::app::logging
