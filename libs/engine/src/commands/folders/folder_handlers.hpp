// The handlers of the folder area, shared between its sources and the table.
#pragma once

#include <engine/commands/command.hpp>
#include <json/value.hpp>
#include <string_view>

namespace vm::engine::cmd::browse {

CommandResult rename_folder(Session& session, const json::Value& params);
CommandResult move_folder_into(Session& session, const json::Value& params);
CommandResult browse(Session& session, const json::Value& params);
CommandResult add_to_library(Session& session, const json::Value& params);
CommandResult forget_local(Session& session, const json::Value& params);

// Kills the process with SIGKILL when the environment variable VELMORA_TEST_CRASH_AT names `point`:
// the crash tests stop the program between two steps of a command this way.
void crash_point(std::string_view point);

}  // namespace vm::engine::cmd::browse
