#pragma once
// The registry of one session's model downloads by model id, shared by the face-model and the
// denoise-model downloads: one background thread per download into the ".downloads" folder of a models
// folder, each download's state in a record that its thread and the UI thread both reach. The registry
// belongs to the UI thread; a download thread only writes its own shared state. What the two kinds of
// download differ in (their record, their states, how the downloader is asked, what a failed download
// leaves behind) comes from the `Twin` parameter.

#include <atomic>
#include <base/expected.hpp>
#include <cstdint>
#include <fetch/download.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vm::models::downloads {

inline constexpr std::string_view kFolder = ".downloads";
inline constexpr std::size_t kMaxFailureChars = 300;

struct Running {
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
};
struct Done {
    std::filesystem::path path;
    std::string sha256;
};
// The commands are installing the arrived file in the background: the bytes it has read so far, of
// all it reads (0 when not known).
struct Installing {
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
};
struct Installed {};
struct Failed {
    std::string message;
};
struct Cancelled {};

// One download's state, shared by the registry and its thread.
template <class State>
class Shared {
  public:
    explicit Shared(State state) : state_(std::move(state)) {}
    State get() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void set(State state) {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
    std::atomic<bool> cancel{false};

  private:
    mutable std::mutex mutex_;
    State state_;
};

struct Arrived {
    std::string id;
    std::filesystem::path path;
    std::string sha256;
};

// The failure text of a download whose attempts failed: the attempts' messages joined and cut.
std::string failure_text(const std::vector<std::string>& attempts);

template <class Twin>
class Registry {
  public:
    using State = typename Twin::State;
    using Record = typename Twin::Record;

    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    // Asks every download to stop and waits up to a second for the running ones.
    ~Registry();

    // Starts fetching the record's file into the ".downloads" folder of `models_dir`.
    base::expected<void, std::string> start(Record record, const std::filesystem::path& models_dir);
    // Sets the id's state; an unknown id gets a new entry with that state and no thread.
    void set_outcome(const std::string& id, State state);
    // False for an unknown id; otherwise asks it to stop, deletes an arrived file, and forgets it unless
    // it is running or installing.
    bool discard(const std::string& id);
    bool running() const;
    // The arrived files, by id.
    std::vector<Arrived> finished() const;
    // Every download but the cancelled ones, by id.
    std::vector<std::pair<std::string, State>> snapshot() const;

    // The downloader's time limits and attempts.
    fetch::DownloadOptions options;

  protected:
    std::unordered_map<std::string, std::shared_ptr<Shared<State>>> by_id_;
};

}  // namespace vm::models::downloads
