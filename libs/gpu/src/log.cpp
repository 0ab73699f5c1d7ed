/*
 * Sends messages to one process-wide sink, or to stderr when none is set, where Info is dropped.
 * The sink is copied under the mutex and called after its release, so a sink may log or replace
 * itself without deadlock.
 */
#include "gpu/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace vm::gpu {
namespace {
std::mutex g_sink_mutex;
LogSink g_sink;
}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

void log(LogLevel level, std::string_view target, std::string_view message) {
    LogSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(level, target, message);
        return;
    }
    if (level == LogLevel::Info) return;
    const char* word = level == LogLevel::Warn ? "warning" : "error";
    std::fprintf(stderr, "%s [%.*s] %.*s\n", word, static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace vm::gpu
