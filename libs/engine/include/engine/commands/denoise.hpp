#pragma once
// The AI denoise area: the denoise settings, the per-photo switch, the queue, cancelling, the status
// report and the denoise cache.

#include <engine/command.hpp>
#include <optional>
#include <vector>

namespace vm::engine::cmd::denoise {

// The status object, with "photo" when a photo is given.
json::Value status_json(Session& session, std::optional<catalog::PhotoId> photo);

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::denoise
