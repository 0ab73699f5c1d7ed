#pragma once
// The program's logger: the sink behind base/log.hpp. It filters records by a directive, formats each
// record as one line, writes it to standard error and to "velmora.log" in the log folder, and holds
// the first lines in memory until that file is open.
//
// Directive: entries separated by ",". "level" sets the default level (Error when none is given);
// "target=level" sets the level of a target; a bare word that is no level is a target at Trace. A
// pattern matches a target equal to it, a target that starts with it followed by "::", or, when it
// ends with "*", every target starting with what comes before the "*". The longest matching pattern
// wins (the "*" counts), the later of equally long ones.
//
// Line: "2026-01-31T09:05:07.042Z WARN  [main] velmora: message\n" (UTC time with milliseconds, the
// level left-aligned in five characters, the thread's name or "?", the target, the message without
// one trailing newline).

#include <base/expected.hpp>
#include <base/log.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::app::logging {

using Level = base::log::Level;

// Thresholds, most restrictive first: a record passes when its level is at or below the threshold.
enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

// "off", "error", "warn", "info", "debug", "trace" in any letter case.
std::optional<LevelFilter> parse_level_filter(std::string_view word);
bool passes(Level level, LevelFilter filter) noexcept;

struct Filter {
    LevelFilter fallback = LevelFilter::Error;                    // for targets no directive matches
    std::vector<std::pair<std::string, LevelFilter>> directives;  // in the order written

    static Filter parse(std::string_view directive);
    LevelFilter level_for(std::string_view target) const;
    bool enabled(Level level, std::string_view target) const { return passes(level, level_for(target)); }
    // The highest threshold of all: records above it never pass.
    LevelFilter max_level() const;
};

// The directive in force: VELMORA_LOG trimmed ("info" or "debug", in small letters; anything else gives
// "warn"), else the generic variable's trimmed value, else "warn,velmora*=info". Blank values count as
// unset.
std::string choose_directive(std::optional<std::string_view> velmora_log,
                             std::optional<std::string_view> generic);

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ"; times before 1970 give the epoch.
std::string timestamp(std::chrono::system_clock::time_point t);

std::string format_line(std::string_view stamp, Level level, std::string_view thread, std::string_view target,
                        std::string_view message);

inline constexpr std::uint64_t kFileCap = 16 * 1024 * 1024;
inline constexpr std::size_t kPendingMax = 512;

// Where lines go besides standard error: held in memory until the file opens, then appended to it
// until the cap, a write error or no_file() stops it for good.
class FileSink {
  public:
    explicit FileSink(std::uint64_t cap = kFileCap) : cap_(cap) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink();

    void write(std::string_view line);
    // Rotates velmora.1.log → velmora.2.log and velmora.log → velmora.1.log, opens a new velmora.log,
    // and moves the held lines into it. Error: "{folder}: {system text}".
    base::expected<std::filesystem::path, std::string> attach_dir(const std::filesystem::path& folder);
    void no_file();

  private:
    void append(std::string_view line);
    void close_file() noexcept;

    std::vector<std::string> pending_;
    std::uint64_t dropped_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t cap_;
    int fd_ = -1;
    bool stopped_ = false;
};

class AppLogger {
  public:
    explicit AppLogger(Filter filter, std::uint64_t cap = kFileCap, bool to_stderr = true)
        : filter_(std::move(filter)), sink_(cap), to_stderr_(to_stderr) {}

    bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
    void log(Level level, std::string_view target, std::string_view message);
    base::expected<std::filesystem::path, std::string> attach_dir(const std::filesystem::path& folder);
    void no_file();
    // Writes a line to the file side only, and only when the sink is free at once: a fault raised
    // while the logger holds its lock is not recorded again.
    void try_write_file_only(std::string_view line);

  private:
    Filter filter_;
    std::mutex mutex_;
    FileSink sink_;
    bool to_stderr_;
};

// Creates the process's logger from the environment and makes it the sink of base/log.hpp. Gives
// nullptr when a logger was already installed. The logger lives until the process ends.
AppLogger* install();

// Chains a fault hook that writes every fault as an ERROR record "panic at {file}:{line}: {message}"
// under the target "velmora" into the log file (after the hook installed before it ran).
void record_panics(AppLogger& logger);

}  // namespace vm::app::logging
