#pragma once
// The interface's part in some engine commands, each hook naming the command it joins: run in the
// engine's place or before it (the Lightroom catalog tasks, a folder browse that scans, AI Denoise turned
// on while no model is installed, the parked photo action dropped with a cancelled download), added once
// the engine has answered (a toast, a status line, an offer), or added once the control channel's request
// has started the command as a job whose answer comes later (a model installation: the lists read again,
// its progress watched). The hooks are joined to the engine's rows once, by the row's place in the table,
// and the dispatcher, `VelmoraApp::run` and `VelmoraApp::run_later` call the part of the row they run, so
// no engine command is special-cased by name there. The parts of the areas above the shell are
// registered by those areas (area.hpp); the engine's rows name no part of the host.

#include <base/expected.hpp>
#include <engine/commands/command.hpp>
#include <json/value.hpp>
#include <span>
#include <string>
#include <string_view>
#include <ui/shell/commands/ui_dispatch.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::commands {

struct EngineHook {
    // Runs in the engine's place; NotUi hands the command on to the engine.
    UiAnswer (*instead)(VelmoraApp& app, std::string_view id, const json::Value& params) = nullptr;
    // After success: the params the command was given and its result.
    void (*after)(VelmoraApp& app, const json::Value& params, const json::Value& result) = nullptr;
    // After failure: the error's text.
    void (*on_failure)(VelmoraApp& app, std::string_view error) = nullptr;
    // After the control channel's request started the command as a job of the driver.
    void (*started)(VelmoraApp& app) = nullptr;
};

// A part in the engine command named `command`.
struct AreaHook {
    std::string_view command{};
    EngineHook hook;
};

// The hooks `given` joined to the rows of `table`, one per row by its place (none where no hook joins it);
// refused, naming the command, where a hook names a command that is none of the engine's rows of `table`
// (an unknown name or a host row) or one that another hook already joins.
base::expected<std::vector<EngineHook>, std::string> join_hooks(std::span<const engine::CommandSpec> table,
                                                                std::span<const AreaHook> given);
// Every hook the interface gives: the shell's own, then the areas' in the registry's order.
std::vector<AreaHook> all_hooks();
// The interface's part in the command `spec` of the command table (command_table()), joined once when
// first asked; none for null or a row without a part.
EngineHook engine_hook(const engine::CommandSpec* spec) noexcept;

}  // namespace vm::ui::shell::commands
