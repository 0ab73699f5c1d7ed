#pragma once
// The interface's part in some engine commands: run in the engine's place or before it (the Lightroom
// catalog tasks, a folder browse that scans, AI Denoise turned on while no model is installed, the
// parked photo action dropped with a cancelled download), or added once the engine has answered (a
// toast, a status line, an offer). One row per command; the dispatcher and `VelmoraApp::run` look the command
// up and call the row's parts, so no engine command is special-cased by name there.

#include <json/value.hpp>
#include <string_view>
#include <ui/shell/commands/ui_dispatch.hpp>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::menus {

struct EngineHook {
    std::string_view id;
    // Runs in the engine's place; NotUi hands the command on to the engine.
    UiAnswer (*instead)(VelmoraApp& app, std::string_view id, const json::Value& params) = nullptr;
    // After success: the params the command was given and its result.
    void (*done)(VelmoraApp& app, const json::Value& params, const json::Value& result) = nullptr;
    // After failure: the error's text.
    void (*failed)(VelmoraApp& app, std::string_view error) = nullptr;
};

// The row of engine command `id`, or null.
const EngineHook* engine_hook(std::string_view id) noexcept;

}  // namespace vm::ui::menus
