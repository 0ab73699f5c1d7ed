#pragma once
// Log records. Every record has a level, a target naming where it comes from ("velmora_engine::session")
// and one line of text. Libraries write records here; the application installs the sink that filters,
// formats and stores them. Without a sink, warnings and errors go to standard error and the rest is
// dropped.

#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace vm::base::log {

// Most severe first, so that a level passes a threshold when it compares less or equal.
enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// The sink receives every record; `enabled` lets callers skip formatting records the sink would drop.
struct Sink {
    std::function<bool(Level, std::string_view target)> enabled;
    std::function<void(Level, std::string_view target, std::string_view message)> write;
};

// Replaces the sink for every thread; a sink with an empty `write` restores the default. Records being
// written on other threads finish with the sink they started with.
void set_sink(Sink sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vm::base::log
