/*
 * Steps the session back or forward through its history and answers with the label of the step
 * taken. Both handlers hand that label to one helper, which reads the session's renamed sidecars
 * after the step and adds them to the reply. A step that fails returns its error and builds no
 * reply.
 */
#include <engine/commands/library/edit.hpp>
#include <engine/session/session.hpp>

namespace vm::engine::cmd::edit {

namespace {

// {key: label}, and "sidecarsRenamed": [{from, to}] when the step's file moves put a sidecar under its
// photo's whole name.
json::Value stepped(const Session& s, std::string_view key, std::string label) {
    json::Value out = json::Value::object();
    out.set(std::string(key), std::move(label));
    if (!s.sidecars_renamed().empty()) out.set("sidecarsRenamed", renamed_sidecars(s));
    return out;
}

CommandResult undo(Session& s, const json::Value&) {
    // An open interaction is ended first, so that the undo works on a settled history; if ending
    // it fails, nothing is undone.
    if (auto r = s.end_interaction(); !r) return base::unexpected(r.error());
    auto label = s.undo_step();
    if (!label) return base::unexpected(label.error());
    return stepped(s, "undone", std::move(*label));
}

CommandResult redo(Session& s, const json::Value&) {
    auto label = s.redo_step();
    if (!label) return base::unexpected(label.error());
    return stepped(s, "redone", std::move(*label));
}

}  // namespace

// Gives an empty array when nothing was renamed; `stepped` tests for that beforehand and leaves
// the key out.
json::Value renamed_sidecars(const Session& s) {
    json::Value list = json::Value::array();
    for (const auto& [from, to] : s.sidecars_renamed()) {
        json::Value one = json::Value::object();
        one.set("from", from);
        one.set("to", to);
        list.push_back(std::move(one));
    }
    return list;
}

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
