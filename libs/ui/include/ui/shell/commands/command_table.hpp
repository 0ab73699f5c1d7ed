#pragma once
// The interface's own commands: id, English label, default shortcut, menu path, handler and availability,
// in table order. Every row carries a handler of its own (the table's test names a row without one or two
// rows that share one). The rows are registered as host rows of the engine's command table, after the
// engine's own, and that one table is what the command listing, the menus, the keymap and the dispatcher
// read (command_table()).
//
// Two lists read one after the other: the language rows, then the rest. The rest holds the shell's own
// rows and, by id, the places of the rows that the areas above the shell register (area.hpp). The French
// labels come from the message catalogue when shown. A menu path joins its levels with ">"; an empty path
// means no menu shows the command, though it still runs, binds to keys and is listed to automation.

#include <base/expected.hpp>
#include <engine/commands/command.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/shell/commands/ui_dispatch.hpp>
#include <ui/shell/control.hpp>

namespace vm::ui::shell::commands {

// Runs the row's command; `id` is the row's own (a handler may serve several rows).
using UiHandler = UiAnswer (*)(VelmoraApp& app, std::string_view id, const json::Value& params);

struct UiCommandRow {
    std::string_view id{};
    std::string_view label{};
    std::optional<std::string_view> shortcut{};  // in the keymap's text form
    std::string_view menu{};
    engine::HostRun run = nullptr;          // a UiHandler run on the application that registered the rows
    engine::HostEnabled enabled = nullptr;  // when the row can run; none: always
    bool shows_failure = false;             // run from a menu or a key, its error shows as a toast
    engine::Defer defer{};                  // how the control channel answers it
    // A row the host answers later itself (its defer left at once, so the engine starts nothing for it):
    // starts its answer, which arrives once the work it waits for ends, or none to run the row at once.
    std::optional<base::expected<LaterAnswer, std::string>> (*later)(VelmoraApp& app,
                                                                     const json::Value& params) = nullptr;
    // The keys of its parameters that hold ids and what they name, passed to the engine's photo gate
    // before the row runs.
    std::span<const engine::IdKey> id_keys = engine::kTargetKeys;
};

// The two language rows.
std::span<const UiCommandRow> language_commands() noexcept;
// Every other row, the areas' rows in their places.
std::span<const UiCommandRow> ui_commands() noexcept;
// The whole command table, the engine's rows then these as host rows (registered on first use), and the
// spec of `id` in it, or null.
std::span<const engine::CommandSpec> command_table();
const engine::CommandSpec* find_command(std::string_view id);
// The row of `id` in either list, or null.
const UiCommandRow* find_row(std::string_view id) noexcept;
// The handler of an id that no row holds but a family of rows takes by its prefix ("section.<name>",
// "tool.<name>"), or null.
UiHandler prefix_handler(std::string_view id) noexcept;
// The availability of such an id, or null.
engine::HostEnabled prefix_enabled(std::string_view id) noexcept;

}  // namespace vm::ui::shell::commands
