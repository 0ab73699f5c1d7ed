#pragma once
// The face-model area: the commands over the face-model folder (its settings and installed models are
// `models::faces`'), the inspection and installation of model files, the model test, the choice of the
// recognition model and the recognition switch.

#include <base/channel.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/commands/models/download_stage.hpp>
#include <engine/faces/state.hpp>
#include <faces/catalog.hpp>
#include <faces/manifest.hpp>
#include <filesystem>
#include <functional>
#include <models/faces/install.hpp>
#include <models/faces/offered_file.hpp>
#include <models/kind.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::engine::cmd::face_models {

inline constexpr std::string_view kInstallCommand = "faces.models.install";
inline constexpr std::string_view kNowhere = models::kFaces.nowhere;
inline constexpr std::string_view kSettingsFile = models::kFaces.settings_file;
inline constexpr std::string_view kCatalogFile = "catalog.json";
inline constexpr std::string_view kModelFile = models::kFaces.model_file;
inline constexpr std::string_view kPartFile = models::kFaces.part_file;
inline constexpr std::string_view kManifestFile = models::kFaces.manifest_file;
inline constexpr std::string_view kRecordFile = models::kFaces.record_file;
inline constexpr std::string_view kDownloadsFolder = ".downloads";
inline constexpr std::uint64_t kSettingsCap = models::kFaces.settings_cap;
inline constexpr std::uint64_t kRecordCap = models::kFaces.record_cap;
inline constexpr std::uint64_t kManifestCap = models::kFaces.manifest_cap;

// What a model file is, before it is installed (the models library's inspection).
using models::faces::Draft;
using models::faces::Inspection;
using models::faces::Known;
using models::faces::Unsupported;

// `models::faces::checked_size`, its refusal worded as `command`'s.
Expected<std::uint64_t> checked_size(const std::string& path, std::string_view command);
// `models::faces::inspect_file`, its failure worded as `command`'s.
Expected<Inspection> inspect_file(const std::string& path, std::string_view command,
                                  const std::optional<std::string>& known_digest,
                                  const std::vector<vm::faces::ModelManifest>& catalogued);

// The JSON row of one model.
json::Value row(Session& session, const vm::faces::ModelManifest& manifest, bool installed, bool selected,
                const json::Value& record);

// `models::faces::place_file` of the file, accepted at `accepted_at`, its failure worded as `command`'s.
// Touches only the model folder `dir`: the installation thread runs it.
Expected<models::faces::PlacedModel> place_file(const std::filesystem::path& dir,
                                                const std::string& accepted_at, std::string_view command,
                                                const std::filesystem::path& source,
                                                const Inspection& inspection, bool acknowledged,
                                                bool move_source);

// Makes the recognition model `id` the one in use, with recognition on; writes nothing when it already is.
Expected<void> use_model(const std::filesystem::path& dir, const std::string& id);

// After `place_file`: forgets a download whose file it was and, for a recognition model with
// `activate`, makes it the one in use; the install command's result.
CommandResult finish_install(Session& session, const std::filesystem::path& source,
                             const models::faces::PlacedModel& placed, bool activate);

// `place_file` and `finish_install` in one go, on the calling thread.
CommandResult install_file(Session& session, std::string_view command, const std::filesystem::path& source,
                           const Inspection& inspection, bool acknowledged, bool activate, bool move_source);

// Reads "catalog.json" again into the session.
void refresh_catalog(Session& session);
std::vector<vm::faces::ModelManifest> catalog_manifests(
    const std::vector<vm::faces::catalog::Entry>& entries);

// "faces.models.install" without holding up the caller: the file is inspected, copied, checked and
// self-tested on its own thread; the receiver gets what the command answers once `collect_install` has
// finished the installation. One installation at a time; a refusal before it started is the error here.
base::expected<base::Receiver<faces::InstallAnswer>, EngineError> install_later(Session& session,
                                                                                const json::Value& params);

// "faces.models.inspect" on `path` without holding up the caller: a path that is no file of a model's
// size is refused here, with the command's own refusal; the file is then hashed and probed on a thread
// of its own, which calls `woken` once its inspection is sent. `inspect_reply` makes the command's answer
// of it.
base::expected<base::Receiver<Expected<Inspection>>, EngineError> inspect_later(Session& session,
                                                                                const std::string& path,
                                                                                std::function<void()> woken);
// The answer of "faces.models.inspect" for the inspection of the file at `path`.
json::Value inspect_reply(Session& session, const std::string& path, const Inspection& inspection);

// Finishes the installation started by `install_later` once its thread is done and sends its answer;
// does nothing while it runs (false). Cheap enough for every frame.
bool collect_install(Session& session);

// Collects a finished installation, then installs every download that has arrived and records each
// outcome, waiting for each on the installation thread; after `install_without_waiting`, it only does what
// `installing_downloads` does.
void finish_downloads(Session& session);
// Makes `finish_downloads` start and collect installations without waiting for them, for a session whose
// every frame does so: a download may arrive between the frame's look and the command it then runs.
void install_without_waiting(Session& session);
// The same without waiting: takes in a download's installation that has ended and starts the next arrived
// download's on the installation thread, one at a time. Whether one is still under way. Cheap enough
// for every frame.
bool installing_downloads(Session& session);
// The answer of "faces.models.downloads" without waiting, after `installing_downloads`: a download whose
// file is still being installed is listed as arrived ("done").
json::Value downloads_now(Session& session);
// The stages of the downloads `ids`, in their order, as `downloads_now` lists them.
std::vector<DownloadStage> download_stages_now(Session& session, std::span<const std::string> ids);
// Clears the entry of the download `id`, as "faces.models.downloadCancel" does.
void clear_download(Session& session, const std::string& id);

// "faces.enable" {"enabled"?}: face recognition turned on or off in the faces settings file, switched
// when `enabled` is not given. Gives {"enabled"}.
struct Recognition {
    std::optional<bool> enabled{};
};
CommandResult enable_recognition(Session& session, const Recognition& call);

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::face_models
