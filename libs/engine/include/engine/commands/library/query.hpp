#pragma once
// The query area: commands that tell clients what the library holds and what the session shows.

#include <catalog/model.hpp>
#include <engine/commands/command.hpp>
#include <vector>

namespace vm::engine::cmd::query {

std::vector<CommandSpec> specs();

// The photo a command is about: "id" when it names a photo ("no such photo {id}" when not), else
// the active photo ("no photo" without one).
Expected<catalog::PhotoId> photo_arg(const Session& session, const json::Value& params,
                                     std::string_view command);
// The short JSON form of a photo (keys sorted).
json::Value photo_summary(const catalog::Photo& photo);

}  // namespace vm::engine::cmd::query
