#pragma once
// "photo.convertToDng": raw photos written as lossless DNG files beside their raws and relinked to them.

#include <engine/command.hpp>
#include <vector>

namespace vm::engine::cmd::convert {

// The one record of "photo.convertToDng".
std::vector<CommandSpec> specs();

// {"converted": [{id, path, original}], "skipped": [[id, reason]]}; all relinks are one undo step.
CommandResult convert(Session& session, const json::Value& params);

}  // namespace vm::engine::cmd::convert
