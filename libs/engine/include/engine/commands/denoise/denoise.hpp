#pragma once
// The AI denoise area: the denoise settings, the per-photo switch, the queue, cancelling, the status
// report and the denoise cache.

#include <base/channel.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/commands/models/download_stage.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/denoise/state.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine::cmd::denoise {

// "denoise.settings" {"auto"?, "cacheGb"?, "threads"?, "runOn"?}: the values given change in the
// settings file and the settings are read again. Gives the settings as they now are.
struct SettingsEdit {
    std::optional<bool> auto_queue{};                       // the photos looked at queued on their own
    std::optional<std::uint64_t> cache_gb{};                // 1..10000 gigabytes of cached pictures
    std::optional<std::optional<std::uint64_t>> threads{};  // 1..64 tiles at once, or none for the default
    std::optional<std::string> run_on{};                    // "auto", "gpu" or "cpu"
};
CommandResult change_settings(Session& session, const SettingsEdit& call);

// Which photos "denoise.queue" takes when it is given none, by its word "selected", "visible" or
// "withAmount".
enum class Scope : std::uint8_t { Selected, Visible, WithAmount };

// "denoise.queue" {"ids"? | "scope"?, "retry"?}: the photos given, else those of the scope, queued for
// their denoised pictures (a photo queued already stays where it is); `retry` takes photos that failed
// before. Gives the status with "added".
struct Queue {
    std::optional<std::vector<catalog::PhotoId>> ids{};
    Scope scope = Scope::Selected;
    bool retry = false;
};
CommandResult queue_photos(Session& session, const Queue& call);

// "denoise.cancel" {"id"?, "all"?}: stops the photo `id` and, with `all` (when no photo is given unless
// told otherwise), every photo waiting. Gives {"cancelled": n}.
struct Cancel {
    std::optional<catalog::PhotoId> id{};
    std::optional<bool> all{};
};
CommandResult cancel_work(Session& session, const Cancel& call);

// "denoise.clear" {}: deletes the library's cached denoised pictures. Gives {"deleted", "bytes"}.
CommandResult clear_cache(Session& session);

// What "denoise.status" reports: the model in use (AI Denoise is enabled while there is one), where the
// denoised pictures go, the photos waiting, the job running, the pictures ready and made this session,
// whether photos are queued on their own and where the model runs by the settings, the model's device
// report, the cache with its limit, the pictures' generation, and the state of the photo asked about.
struct Status {
    struct Model {
        std::string id;
        std::string name;
    };
    std::optional<Model> model{};
    std::optional<std::filesystem::path> products_dir{};
    std::uint64_t queued = 0;
    json::Value running{};  // null, or {"photo", "done", "total", "seconds"}
    std::uint64_t ready = 0;
    std::uint64_t made = 0;
    bool auto_queue = true;
    std::string run_on{};  // "auto", "gpu" or "cpu"
    json::Value device{};  // {"kind": gpu | cpu | pending | none, …}
    std::uint64_t cache_files = 0;
    std::uint64_t cache_bytes = 0;
    std::uint64_t cache_limit_bytes = 0;
    std::uint64_t generation = 0;
    std::optional<engine::denoise::PhotoState> photo{};
};
// The status as it is, with the state of `photo` when one is given.
Status status_of(Session& session, std::optional<catalog::PhotoId> photo);
// The status object of "denoise.status", with "photo" when the status has one.
json::Value to_json(const Status& status);
// The status object, with "photo" when a photo is given.
json::Value status_json(Session& session, std::optional<catalog::PhotoId> photo);
// "denoise.status" {"id"?}: the settings and the installed models read again (at most every 2 s), then
// the status.
Expected<Status> read_status(Session& session, std::optional<catalog::PhotoId> photo);

// Collects the result of the background installation, then starts installing the first arrived model
// download; every failure is recorded in the download table. The denoise pump calls it first.
void finish_downloads(Session& session);
// The stages of the downloads `ids`, in their order, as "denoise.models.downloads" lists them, run as it
// runs (its failure is the command's).
Expected<std::vector<DownloadStage>> download_stages(Session& session, std::span<const std::string> ids);
// Clears the entry of the download `id`, as "denoise.models.downloadCancel" does.
void clear_download(Session& session, const std::string& id);

// The download table's id of a model file installed in the background.
inline constexpr std::string_view kLocalInstallId = "local-install";

// "denoise.models.install" {"path", "acknowledged", "activate"?, "background"?}: installs the model file
// once its licence has been accepted, on the background thread (as `kLocalInstallId`) with `background`,
// and makes it the model in use unless `activate` is false. Gives {"installed", "model"}, or {"started"}.
struct ModelInstall {
    std::string path{};
    bool acknowledged = false;
    bool activate = true;
    bool background = false;
};
CommandResult install_model(Session& session, const ModelInstall& call);

// "denoise.models.install" in its direct form ({"path", "acknowledged", "activate"}) without holding up
// the caller: the same checks, then the installation on the background thread, shown as `kLocalInstallId`
// in the download table with its progress. The receiver gets what the direct form answers once the
// download finisher has collected the installation; a refusal before it started is the error here.
base::expected<base::Receiver<engine::denoise::InstallAnswer>, EngineError> install_later(
    Session& session, const json::Value& params);

// What a step of the denoise pump leaves: whether a model is in use, whether a model download runs, the
// denoised pictures' generation, the photos waiting, and the tiles done and total of the photo being made.
struct PumpReport {
    bool active = false;
    bool downloading = false;
    std::uint64_t generation = 0;
    std::uint64_t queued = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> running;
};
// One step of the denoise pump at `pace`, run as "denoise.pump" runs it (its failure is the command's).
Expected<PumpReport> step_pump(Session& session, engine::denoise::Pace pace);

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::denoise
