#pragma once
// Commands run on two roads, the JSON command by name and the typed call standing for it, and what both
// roads are compared by: the replies, the undo steps added and the command journal's records.

#include <fmt/format.h>

#include <cstddef>
#include <engine/session/session.hpp>
#include <functional>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::typed_roads {

// One command run both ways: the JSON parameters a caller sent, and the typed call standing for them.
struct Step {
    std::string_view name;
    json::Value params;
    std::function<CommandResult(Session&)> typed;
};

// The reply or refusal of `step` on one road, as its compact JSON or the error's text.
inline std::string reply(Session& s, const Step& step, bool typed) {
    const CommandResult r = typed ? step.typed(s) : s.execute(step.name, step.params);
    return r ? json::to_string(*r) : r.error().to_string();
}

// The steps run in turn on one road: "name: reply" a line each.
inline std::string replies(Session& s, const std::vector<Step>& steps, bool typed) {
    std::string out;
    for (const Step& step : steps) out += fmt::format("{}: {}\n", step.name, reply(s, step, typed));
    return out;
}

// The labels of the undo steps after the first `from`, one a line.
inline std::string undo_since(const Session& s, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < s.undo().size(); ++i) out += s.undo()[i].label + "\n";
    return out;
}

// The command journal's records after the first `from`, "command params" a line.
inline std::string journal_since(const Session& s, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < s.command_journal().size(); ++i)
        out += s.command_journal()[i].command + " " + json::to_string(s.command_journal()[i].params) + "\n";
    return out;
}

}  // namespace vm::engine::typed_roads
