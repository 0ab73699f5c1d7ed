#pragma once
// The AI denoise area: the denoise settings, the per-photo switch, the queue, cancelling, the status
// report and the denoise cache.

#include <base/channel.hpp>
#include <catalog/ids.hpp>
#include <engine/commands/command.hpp>
#include <engine/denoise/state.hpp>
#include <optional>
#include <vector>

namespace vm::engine::cmd::denoise {

// The status object, with "photo" when a photo is given.
json::Value status_json(Session& session, std::optional<catalog::PhotoId> photo);

// Collects the result of the background installation, then starts installing the first arrived model
// download; every failure is recorded in the download table. The denoise pump calls it first.
void finish_downloads(Session& session);

// "denoise.models.install" in its direct form ({"path", "acknowledged", "activate"}) without holding up
// the caller: the same checks, then the installation on the background thread, shown as "local-install"
// in the download table with its progress. The receiver gets what the direct form answers once the
// download finisher has collected the installation; a refusal before it started is the error here.
base::expected<base::Receiver<engine::denoise::InstallAnswer>, EngineError> install_later(
    Session& session, const json::Value& params);

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::denoise
