#pragma once
// The handlers of the denoise model commands, listed with the other denoise rows.

#include <denoise_core/records.hpp>
#include <engine/command.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::engine::cmd::denoise {

inline constexpr std::string_view kNowhere =
    "this build has nowhere to keep denoise models (the desktop app does)";

CommandResult list(Session& s, const json::Value& p);
CommandResult inspect(Session& s, const json::Value& p);
CommandResult select(Session& s, const json::Value& p);
CommandResult remove(Session& s, const json::Value& p);
CommandResult test(Session& s, const json::Value& p);

// The row of one installed model.
json::Value row(const denoise_core::DenoiserManifest& manifest, std::optional<std::string> download_host,
                bool selected, const json::Value& install_record);
// The plain-message error "{what}: {error}".
EngineError fail(std::string_view what, std::string_view error);

}  // namespace vm::engine::cmd::denoise
