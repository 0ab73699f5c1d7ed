#pragma once
// The session's face-recognition state, for the face code of the engine alone (this folder, the face
// commands and the face model commands): the face index and the searched-photos list of the open library,
// the work still to do and in flight, the loaded recognition model, the pacing times of the face commands,
// and the generation that fences results prepared for another library; the rest reach it through the
// operations of engine/faces/state.hpp.

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <engine/faces/index.hpp>
#include <engine/faces/state.hpp>
#include <engine/faces/worker.hpp>
#include <engine/session/error.hpp>
#include <faces/catalog.hpp>
#include <faces/manifest.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <models/faces/download.hpp>
#include <models/faces/install.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "faces/pending.hpp"

namespace vm::faces::runtime {
class Embedder;
}

namespace vm::engine::faces {

// The part of a frame the pump spends taking held results in, counted from the call's start.
inline constexpr auto kIntakeShare = std::chrono::microseconds(400);

// A model file placed in its model folder by the installation thread, or why it was not.
using InstallDelivery = std::variant<models::faces::PlacedModel, EngineError>;

// The one face-model installation under way on its thread: where its result arrives, the file it
// installs, whether the model is to be made the one in use, and where its answer goes.
struct PendingInstall {
    base::Receiver<InstallDelivery> receiver;
    std::filesystem::path source;
    bool activate = true;
    base::Sender<InstallAnswer> answer;
};

struct FacesState {
    using Clock = std::chrono::steady_clock;

    // The face-model folder (none: models cannot be kept) and the catalogue last read from it.
    std::optional<std::filesystem::path> models_dir;
    vm::faces::catalog::Catalog catalog;
    // This session's model downloads.
    models::faces::Downloads downloads;
    // The installation of a model file on its own thread, collected with the downloads.
    std::optional<PendingInstall> pending_install;
    // A download's arrived file being installed on the installation thread: the download's id, its file
    // and where the placed model (or why it could not be placed) arrives.
    struct DownloadInstall {
        std::string id;
        std::filesystem::path path;
        base::Receiver<InstallDelivery> receiver;
    };
    std::optional<DownloadInstall> download_install;
    // Whether `finish_downloads` waits for the installation thread. The window's frames start and collect
    // installations without waiting, and so does every command a frame runs.
    bool wait_for_installs = true;

    Index index;
    Scanned scanned;
    // Photos still to process, taken from the end, and the catalog change counter it was built at.
    std::vector<catalog::PhotoId> todo;
    std::optional<std::uint64_t> todo_built_at;
    // What `todo` is refilled from.
    PendingList pending;
    std::unordered_set<catalog::PhotoId> in_flight;
    // Search results that add face regions, held by the pump (their photos no longer in flight) so that
    // their catalog changes reach the library's journal together, at most once a save interval, rather
    // than one journal write per photo on the calling thread; taken in before anything else is.
    std::vector<worker::Done> held;
    // How many of the first held results are due: those held when a save came due, or all of them once
    // no other photo is waiting. The pump takes them in a frame's share at a time.
    std::size_t held_due = 0;
    // The pump's share of a frame for them; one is taken in a call whatever the time.
    Clock::duration intake_share = kIntakeShare;
    // A save came due; it is made once the results due before it are taken in.
    bool save_due = false;
    // Photos on which detection could not run; not tried again while listed.
    std::unordered_set<catalog::PhotoId> detect_failed;
    // The loaded recognition model: its key and the shared embedder.
    std::optional<std::pair<std::string, std::shared_ptr<const vm::faces::runtime::Embedder>>> model;
    // The recognition model an installation has just made the one in use, as its self-test loaded it: the
    // next look at the model in use takes it (when the keys match) instead of reading the file again, or
    // drops it.
    std::optional<std::pair<std::string, std::shared_ptr<const vm::faces::runtime::Embedder>>> installed;
    // The recognition model in use being read from its file on its own thread: its key and where the
    // loaded embedder (or why it could not be loaded) arrives.
    struct LoadingModel {
        std::string key;
        std::future<vm::expected<std::shared_ptr<const vm::faces::runtime::Embedder>, std::string>> arrived;
    };
    std::optional<LoadingModel> loading;
    // Whether recognition is enabled, as last read from the face settings, and when it was read.
    bool enabled = false;
    std::optional<Clock::time_point> enabled_read_at;
    std::optional<Clock::time_point> model_checked_at;
    std::optional<Clock::time_point> retry_at;
    std::optional<Clock::time_point> saved_at;
    // An ending of "faces.index" off the frame asked for the index's save, made in the background once
    // the save being written has ended.
    bool index_save_asked = false;
    // A save of the searched-photos list waits until the catalog changes before it are in the journal.
    bool scanned_due = false;
    // The background face workers, started when there is first work; they outlive library changes.
    std::optional<worker::Worker> worker;
    // Grows by one at each library change; results of an older generation are dropped.
    std::uint64_t generation = 0;

    // Another library was opened: saves and empties everything of the old one, keeps the enabled flag.
    void library_changed();
};

// The session's face state, made on first use.
FacesState& state(Session& session);

}  // namespace vm::engine::faces
