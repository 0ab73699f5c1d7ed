#pragma once
// The interface's part in some engine commands, the part their rows name (engine::HostPart): run in the
// engine's place or before it (the Lightroom catalog tasks, a folder browse that scans, AI Denoise turned
// on while no model is installed, the parked photo action dropped with a cancelled download), or added once
// the engine has answered (a toast, a status line, an offer). The dispatcher and `VelmoraApp::run` call the
// part the command's row names, so no engine command is special-cased by name there, and a renamed command
// keeps its part. The parts of the areas above the shell are registered by those areas (area.hpp).

#include <engine/commands/command.hpp>
#include <json/value.hpp>
#include <string_view>
#include <ui/shell/commands/ui_dispatch.hpp>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::commands {

struct EngineHook {
    // Runs in the engine's place; NotUi hands the command on to the engine.
    UiAnswer (*instead)(VelmoraApp& app, std::string_view id, const json::Value& params) = nullptr;
    // After success: the params the command was given and its result.
    void (*after)(VelmoraApp& app, const json::Value& params, const json::Value& result) = nullptr;
    // After failure: the error's text.
    void (*on_failure)(VelmoraApp& app, std::string_view error) = nullptr;
};

// The interface's part `part`; none for HostPart::none.
EngineHook engine_hook(engine::HostPart part) noexcept;

}  // namespace vm::ui::commands
