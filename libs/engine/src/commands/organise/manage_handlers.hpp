#pragma once
// The handlers of the manage area: renames and capture times (manage.cpp), colour-label names and
// label sets (labels.cpp), positions from track logs (gps_tag.cpp).

#include <engine/commands/command.hpp>

namespace vm::engine::cmd::manage {

CommandResult auto_tag_tracklog(Session& s, const json::Value& p);

CommandResult label_names(Session& s, const json::Value& p);
CommandResult set_label_names(Session& s, const json::Value& p);
CommandResult label_sets(Session& s, const json::Value& p);
CommandResult apply_label_set(Session& s, const json::Value& p);
CommandResult save_label_set(Session& s, const json::Value& p);
CommandResult delete_label_set(Session& s, const json::Value& p);

}  // namespace vm::engine::cmd::manage
