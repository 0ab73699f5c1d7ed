#pragma once
// The session's AI-denoise state, for the AI-denoise code of the engine alone (this folder, the denoise
// commands and the denoise model commands): the active model, the queue, the running job, the failures of
// earlier jobs, the product keys, the model downloads and the refresh and rescan times; the rest reach it
// through the operations of engine/denoise/state.hpp. Everything here runs on the UI thread; the job
// thread shares only the progress counters, the outcome slot and the model slot.

#include <base/channel.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <engine/denoise/state.hpp>
#include <engine/session/error.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <models/denoise/download.hpp>
#include <models/denoise/install.hpp>
#include <models/denoise/installed.hpp>
#include <models/denoise/settings.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "denoise/key_cache.hpp"

namespace vm::engine::denoise {

inline constexpr std::size_t kQueueLimit = 5'000;
inline constexpr auto kRefreshEvery = std::chrono::seconds(2);
// How long an ending session waits for its cancelled job threads.
inline constexpr auto kEndWait = std::chrono::milliseconds(10'000);

struct Active {
    denoise_core::DenoiserManifest manifest;
    std::string id;
    std::filesystem::path model_path;
    std::string identity;  // "{id}@{sha256}:{size}"
    std::shared_ptr<ModelSlot> model = std::make_shared<ModelSlot>();
};

struct Running {
    std::string key;
    std::filesystem::path out;
    Clock::time_point started;
    std::shared_ptr<JobProgress> progress = std::make_shared<JobProgress>();
    std::shared_ptr<ResultSlot> result = std::make_shared<ResultSlot>();
    PhotoId photo;
};

// The job threads of a session that are still running, so that the session, when it ends, can wait for
// them: a job thread left running while the process exits would touch what the exit tears down.
class JobThreads {
  public:
    // Before a thread starts.
    void started();
    // At the end of a thread, or when it could not be started.
    void ended();
    // Waits until none is left, at most `limit`; true when none is left.
    bool wait(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

struct Failure {
    std::string key;
    std::string why;
    bool unsupported = false;
};

// What a background model installation hands back: its result with the loaded model, or why it failed.
struct PreparedModel {
    json::Value result;
    std::shared_ptr<Model> model;
};
using InstallDelivery = std::variant<PreparedModel, EngineError>;

// The one background model installation under way: where its result arrives, the id it shows under in
// the download table, whether the model is to be made the one in use, how far it has read, and, for a
// direct installation run in the background, where its answer goes.
struct PendingInstall {
    base::Receiver<InstallDelivery> receiver;
    std::string id;
    bool activate = true;
    std::shared_ptr<const models::denoise::InstallProgress> progress;
    std::optional<base::Sender<InstallAnswer>> answer;
};

// What the pump's check of the photos on screen last saw, kept when each of them had its picture in the
// cache index under its current key. While all of it is unchanged, checking and queueing those photos
// again changes nothing: the catalog revision covers their records (the develop settings that make a photo
// wanted and the inputs of its key), the index version every change of the index, the model identity and
// the library folder the keys and paths, the active photo and the selection which photos are wanted.
struct WantedCheck {
    std::uint64_t revision = 0;
    std::uint64_t index_version = 0;
    std::string identity;
    std::filesystem::path library;
    std::optional<PhotoId> active;
    std::vector<PhotoId> selection;  // at most the first 64 selected photos
};

struct State {
    State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Sets the cancel flag of a running job and waits, at most `kEndWait`, for every job thread to end.
    ~State();

    std::optional<Active> active;
    std::deque<PhotoId> queue;
    std::optional<std::filesystem::path> models_dir;
    models::denoise::Settings settings;
    std::optional<Running> running;
    std::optional<Clock::time_point> last_refresh;
    std::optional<std::pair<std::uint64_t, Clock::time_point>> last_scan;
    std::shared_ptr<const Loader> loader;
    std::shared_ptr<JobThreads> threads = std::make_shared<JobThreads>();
    std::map<PhotoId, Failure> failures;
    std::uint64_t generation = 0;
    std::uint64_t made = 0;
    bool rescan = true;
    // The product keys and picture paths of photos under the active model (see key_cache.hpp for what
    // keeps an entry and what drops it).
    KeyCache keys;
    std::optional<WantedCheck> settled;
    // This session's model downloads and the background installation under way.
    models::denoise::Downloads downloads;
    std::optional<PendingInstall> pending_install;
    // The clock of the refresh throttle and of running times.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The session's state, made on first use.
State& state(Session& session);
// The same key and picture path without copies, from the session's key cache: null without a library on
// disk or an active model. The reference holds until the key cache is next used.
const KeyCache::Named* picture_name(Session& session, const catalog::Photo& photo);

}  // namespace vm::engine::denoise
