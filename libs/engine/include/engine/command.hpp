#pragma once
// The command table: one CommandSpec per named command, their outside description (CommandInfo)
// and the shared predicates and parameter helpers of every command area.
//
// The table is the concatenation of the command areas' lists in a fixed order (command_table.cpp
// holds that order); an area offers its list through a function returning std::vector<CommandSpec>
// and is added to the list of areas there. Names are unique; lookup is exact and case-sensitive.

#include <formats/error.hpp>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

class Session;

// The predicate's answer: nothing when the command is available, else the reason.
using Availability = std::optional<std::string>;

struct CommandInfo {
    std::string id;
    std::string label;
    std::vector<std::string> menu;
    std::optional<std::string> shortcut;
    std::string params;
    bool enabled = false;
    std::optional<std::string> disabled_reason;  // left out of the JSON when enabled

    // {"id", "label", "menu", "shortcut" (null when none), "params", "enabled", "disabled_reason"?}
    // in that key order.
    std::string to_json() const;
    json::Value to_value() const;  // the same as a value tree (keys sorted)
};

struct CommandSpec {
    std::string_view name;   // "area.verb"
    std::string_view title;  // the human title, normally the undo label
    std::vector<std::string_view> menu;
    std::string_view params;  // help text of the parameters and the result
    Availability (*available)(const Session&) = nullptr;
    CommandResult (*run)(Session&, const json::Value&) = nullptr;
    std::optional<std::string_view> shortcut;
    bool journal = true;  // a successful outermost run is recorded in the command journal

    CommandInfo info(const Session& session) const;
};

// A command with no menu entry and no shortcut, the form of most areas' commands.
CommandSpec unlisted_spec(std::string_view name, std::string_view title, std::string_view params,
                          Availability (*available)(const Session&),
                          CommandResult (*run)(Session&, const json::Value&), bool journal = true);

namespace cmd {

// The whole table in table order; built once per process on first use.
std::span<const CommandSpec> command_specs();

// The first spec named exactly `name`, or nullptr.
const CommandSpec* find(std::string_view name);

// Shared predicates.
Availability always(const Session&);
Availability has_active(const Session&);     // "no photo selected"
Availability has_selection(const Session&);  // "no photos selected"
Availability has_clipboard(const Session&);  // "no photos selected" / "no settings copied"
Availability can_undo(const Session&);       // "nothing to undo"
Availability can_redo(const Session&);       // "nothing to redo"

// Parameter helpers.
// The number under `key` as a double; otherwise InvalidParams "missing number `key`".
Expected<double> f64_req(const json::Value& params, std::string_view key, std::string_view command);
// The text under `key` when it is a JSON string.
std::optional<std::string> str_param(const json::Value& params, std::string_view key);
// The InvalidParams error of `command`.
inline EngineError bad(std::string_view command, std::string message) {
    return EngineError::invalid_params(std::string(command), std::move(message));
}

// Where outside text or numbers cannot be stored: the first text (or object key) in `params`
// that is not valid UTF-8, described for an InvalidParams message; nothing when all are valid.
std::optional<std::string> invalid_text(const json::Value& params);

}  // namespace cmd

}  // namespace vm::engine
