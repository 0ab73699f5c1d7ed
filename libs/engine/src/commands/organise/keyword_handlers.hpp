#pragma once
// The handlers of the keyword area (keyword_sets.cpp holds the set commands, keywords.cpp the others).

#include <engine/commands/command.hpp>

namespace vm::engine::cmd::keywords {

CommandResult sets(Session& s, const json::Value& p);
CommandResult use_set(Session& s, const json::Value& p);
CommandResult save_set(Session& s, const json::Value& p);
CommandResult delete_set(Session& s, const json::Value& p);

}  // namespace vm::engine::cmd::keywords
