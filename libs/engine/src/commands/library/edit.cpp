#include <engine/commands/edit.hpp>
#include <engine/session/session.hpp>

namespace vm::engine::cmd::edit {

namespace {

CommandResult undo(Session& s, const json::Value&) {
    if (auto r = s.end_interaction(); !r) return base::unexpected(r.error());
    auto label = s.undo_step();
    if (!label) return base::unexpected(label.error());
    json::Value out = json::Value::object();
    out.set("undone", *label);
    return out;
}

CommandResult redo(Session& s, const json::Value&) {
    auto label = s.redo_step();
    if (!label) return base::unexpected(label.error());
    json::Value out = json::Value::object();
    out.set("redone", *label);
    return out;
}

}  // namespace

std::vector<CommandSpec> specs() {
    return {
        {.name = "edit.undo",
         .title = "Undo",
         .menu = {"Edit"},
         .params = "{}",
         .available = &can_undo,
         .run = &undo,
         .shortcut = "Cmd+Z",
         .journal = true},
        {.name = "edit.redo",
         .title = "Redo",
         .menu = {"Edit"},
         .params = "{}",
         .available = &can_redo,
         .run = &redo,
         .shortcut = "Cmd+Shift+Z",
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::edit
