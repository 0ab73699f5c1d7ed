#pragma once
// The AI-denoise area's operations on a session: the active model chosen from the settings and the
// installed models, the names of denoised pictures (product keys), the queue of photos waiting for a
// picture and the status values panels and commands show; with what one job needs, which the job thread
// shares with the session (the progress counters, the outcome slot and the model slot).

#include <atomic>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <catalog/lock.hpp>
#include <chrono>
#include <cstdint>
#include <denoise_core/records.hpp>
#include <engine/denoise/network.hpp>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vm::catalog {
struct Photo;
}
namespace vm::models::denoise {
struct InstalledModel;
}
namespace vm::preview {
struct DenoiseSpec;
}
namespace vm::engine {
class Session;
}

namespace vm::engine::denoise {

using catalog::PhotoId;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kProductsFolder = "denoise";
inline constexpr std::string_view kProductExtension = "vmdn";
inline constexpr std::string_view kNoLibraryFolder =
    "AI Denoise keeps its pictures in the library folder, and this session has none.";

// The loaded model of the active model, filled by the first job that loads it.
struct ModelSlot {
    std::mutex mutex;
    std::shared_ptr<Model> model;
};

struct JobProgress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancel{false};
};

namespace outcome {
struct Done {};
struct Failed {
    std::string why;
    bool unsupported = false;
};
struct Cancelled {};
}  // namespace outcome
using Outcome = std::variant<outcome::Done, outcome::Failed, outcome::Cancelled>;

struct ResultSlot {
    std::mutex mutex;
    std::optional<Outcome> outcome;
};

// Everything one job needs, owned, so the session may change while the job runs.
struct JobSpec {
    denoise_core::DenoiserManifest manifest;
    std::filesystem::path source;
    std::filesystem::path out;
    std::string key;
    std::filesystem::path model_path;
    std::shared_ptr<ModelSlot> model;
    std::shared_ptr<const Loader> loader;
    // Reads the raw file for the job; the file is read directly when empty.
    std::function<base::expected<std::vector<std::uint8_t>, std::string>(const std::filesystem::path&)>
        reader;
    std::uint32_t threads = 1;
    RunOn run_on = RunOn::Auto;
    // The lock hold of the library folder `out` lies in, checked before the picture is written
    // (catalog::check_hold): nothing is written once that folder is gone.
    catalog::FolderHold hold;

    JobSpec clone() const { return *this; }
};

// The AI-denoise state of one photo.
struct PhotoState {
    enum class Kind : std::uint8_t { NotApplicable, NoModel, Ready, Queued, Running, Failed, Idle };
    Kind kind = Kind::Idle;
    std::uint64_t ahead = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string why;
    bool unsupported = false;

    static PhotoState of(Kind kind) { return with(kind, 0, 0, 0, {}, false); }
    static PhotoState queued(std::uint64_t ahead) { return with(Kind::Queued, ahead, 0, 0, {}, false); }
    static PhotoState running(std::uint64_t done, std::uint64_t total) {
        return with(Kind::Running, 0, done, total, {}, false);
    }
    static PhotoState failed(std::string why, bool unsupported) {
        return with(Kind::Failed, 0, 0, 0, std::move(why), unsupported);
    }

    // {"state": "…"} with the kind's extra keys.
    json::Value json() const;
    friend bool operator==(const PhotoState&, const PhotoState&) = default;

  private:
    static PhotoState with(Kind kind, std::uint64_t ahead, std::uint64_t done, std::uint64_t total,
                           std::string why, bool unsupported) {
        PhotoState out;
        out.kind = kind;
        out.ahead = ahead;
        out.done = done;
        out.total = total;
        out.why = std::move(why);
        out.unsupported = unsupported;
        return out;
    }
};

// What a direct installation answers, an error as its caller reads it.
using InstallAnswer = base::expected<json::Value, std::string>;

// Raw, with a file source, no "preview_only" value and not deleted.
bool applicable(const catalog::Photo& photo);
// "{id}@{digest}:{size}": the digest of the install record's "sha256" string, else the manifest's.
std::string model_identity(const models::denoise::InstalledModel& installed);
// The hash of "vmdn", 1, the model identity and the photo identity, as text.
std::string product_key(std::string_view identity, const catalog::Photo& photo);

// --- Session operations.
// Whether the photos that ask for AI denoise are queued for their pictures on their own, as the settings
// last read say (yes unless they say no).
bool queues_on_its_own(Session& session);
// Takes the models folder from the environment and asks for a refresh and a rescan.
void with_default_denoise_models(Session& session);
// Reads the settings and the installed models (at most every 2 s unless forced) and changes the active
// model when its identity changed: a running job is cancelled, the queue and failures are emptied.
void refresh_active(Session& session, bool force);
std::optional<std::filesystem::path> products_dir(const Session& session);
// The cache entry of the photo's picture and its product key.
std::optional<std::pair<preview::DenoiseSpec, std::string>> spec(Session& session,
                                                                 const catalog::Photo& photo);
std::optional<JobSpec> job_spec(Session& session, const catalog::Photo& photo, std::uint32_t threads);
// The photos added to the queue.
std::size_t enqueue(Session& session, std::span<const PhotoId> ids, bool front, bool retry);
// Jobs stopped plus queue entries removed.
std::size_t cancel(Session& session, std::optional<PhotoId> one, bool queue);
PhotoState photo_state(Session& session, PhotoId id);
// Null, or "photo", "done", "total" and "seconds" of the running job.
json::Value running_json(Session& session);
// The active model's device report, or {"kind": "none"} before it is loaded.
json::Value device(Session& session);

}  // namespace vm::engine::denoise
