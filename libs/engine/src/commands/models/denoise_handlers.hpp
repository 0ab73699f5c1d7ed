#pragma once
// The handlers of the denoise model commands, listed with the other denoise rows.

#include <denoise_core/records.hpp>
#include <engine/commands/command.hpp>
#include <engine/denoise/network.hpp>
#include <engine/denoise/state.hpp>
#include <filesystem>
#include <memory>
#include <models/denoise/download.hpp>
#include <models/denoise/install.hpp>
#include <models/kind.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "denoise/session_state.hpp"
#include "family.hpp"

namespace vm::engine::cmd::denoise {

inline constexpr std::string_view kNowhere = models::kDenoise.nowhere;

// The table's rows of the nine denoise model commands.
std::vector<CommandSpec> model_specs();

// The install command after its path: the licence's acceptance, then the installation, in the background
// when `p` asks for it.
CommandResult install(Session& s, const model_commands::InstallParams& params, const json::Value& p);

// One installation: the request and the session's network loader with the device it runs on.
struct InstallJob {
    models::denoise::InstallRequest request;
    std::shared_ptr<const engine::denoise::Loader> loader;
    engine::denoise::RunOn run_on = engine::denoise::RunOn::Auto;
};

// Installs on the calling thread through the job's loader; the result JSON ({installed, model}) and the
// network loaded, or the failure as the command `command` words it.
Expected<engine::denoise::PreparedModel> install_now(const InstallJob& job, std::string_view command);
// Makes an installed model the chosen one (unless `activate` is false) and puts its loaded network in the
// active model's slot.
CommandResult activate_install(Session& s, json::Value result, std::shared_ptr<engine::denoise::Model> model,
                               bool activate);

// Starts installing the file on the thread "denoise-model-install" and records it as the pending install,
// shown as installing under `id` in the download table with the bytes read so far. With `move_source` the
// file is moved into place when it can be and deleted when the installation ends. With `answer`, the
// collection sends it what the direct installation would have answered.
CommandResult start_install(
    Session& s, const std::filesystem::path& path, const std::string& id, bool activate, bool move_source,
    std::optional<base::Sender<engine::denoise::InstallAnswer>> answer = std::nullopt);
// An installation failure as the user reads it: the message alone of an invalid-parameters error, else the
// whole text.
std::string failure_message(const EngineError& error);

// The download commands and the row of one download.
CommandResult download(Session& s, const json::Value& p);
CommandResult downloads(Session& s, const json::Value& p);
CommandResult download_cancel(Session& s, const json::Value& p);
json::Value download_row(const std::string& id, const models::denoise::State& state);

// The row of one installed model.
json::Value row(const denoise_core::DenoiserManifest& manifest, std::optional<std::string> download_host,
                bool selected, const json::Value& install_record);

}  // namespace vm::engine::cmd::denoise
