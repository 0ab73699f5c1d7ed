#pragma once
// Log records of the GPU back end. Every record has a level, a target ("velmora_gpu::backend",
// "velmora_gpu::ctx") and one line of text. Without a sink, warnings and errors go to standard
// error and the rest is dropped; the application (or a test) may install its own sink.

#include <functional>
#include <string_view>

namespace vm::gpu {

enum class LogLevel { Info, Warn, Error };

inline constexpr std::string_view kTargetBackend = "velmora_gpu::backend";
inline constexpr std::string_view kTargetCtx = "velmora_gpu::ctx";

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty function restores the default. Not meant to race with logging.
void set_log_sink(LogSink sink);

void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace vm::gpu
