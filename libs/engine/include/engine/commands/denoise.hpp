#pragma once
// The AI denoise area: the denoise settings, the per-photo switch, the queue, cancelling, the status
// report and the denoise cache.

#include <catalog/ids.hpp>
#include <engine/command.hpp>
#include <optional>
#include <vector>

namespace vm::engine::cmd::denoise {

// The status object, with "photo" when a photo is given.
json::Value status_json(Session& session, std::optional<catalog::PhotoId> photo);

// Collects the result of the background installation, then starts installing the first arrived model
// download; every failure is recorded in the download table. The denoise pump calls it first.
void finish_downloads(Session& session);

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::denoise
