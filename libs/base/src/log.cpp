/*
 * Sends log lines to a replaceable sink, or to stderr when none is set. Callers take a shared copy
 * of the sink under the mutex and call it unlocked, so a sink may log or be replaced while it
 * runs.
 */
#include <base/log.hpp>
#include <cstdio>
#include <memory>
#include <mutex>

namespace vm::base::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;  // null: the default sink

std::shared_ptr<const Sink> sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "TRACE";
}

void set_sink(Sink s) {
    std::shared_ptr<const Sink> next;
    // A sink without a `write` function counts as none and restores the default.
    if (s.write) next = std::make_shared<const Sink>(std::move(s));
    std::lock_guard lock(sink_mutex);
    current_sink = std::move(next);
}

bool enabled(Level level, std::string_view target) {
    const auto s = sink();
    if (!s) return level <= Level::Warn;
    // A sink without a filter of its own accepts every level and target.
    return !s->enabled || s->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    // The sink's `enabled` is not asked here; only the default output filters by level itself.
    const auto s = sink();
    if (s) {
        s->write(level, target, message);
        return;
    }
    if (level > Level::Warn) return;
    const std::string line = fmt::format("{} {}: {}\n", level_name(level), target, message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vm::base::log
