#pragma once
// The dispatcher of the interface's own commands. `VelmoraApp::run` asks it first and hands the
// engine only what it answers as not a UI command.

#include <engine/commands/command.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::commands {

// A handler's answer, as the command table's host rows give it.
using NotUi = engine::HostPass;
using Done = engine::HostDone;
using Failed = engine::HostFailed;
using UiAnswer = engine::HostAnswer;

// Runs the UI command `id` (compared exactly) with `params` on the application by the handler of its
// host row in the engine's command table. Ids of those rows, "section.<name>", "tool.<name>" and the engine
// commands the interface runs in the engine's place (see engine_hooks.hpp) are taken; any other id is NotUi.
// The menus' availability is not consulted.
UiAnswer run_ui_command(VelmoraApp& app, std::string_view id, const json::Value& params);

}  // namespace vm::ui::shell::commands
