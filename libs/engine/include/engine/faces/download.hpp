#pragma once
// Face-model downloads: one background thread per model into the ".downloads" folder of the face-model
// folder, and the registry of this session's downloads by model id. The registry belongs to the UI
// thread; a download thread only writes its own shared state.

#include <atomic>
#include <base/expected.hpp>
#include <cstdint>
#include <faces/known.hpp>
#include <fetch/download.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vm::engine::face_download {

inline constexpr std::string_view kFolder = ".downloads";
inline constexpr std::string_view kThreadName = "face-model-download";
inline constexpr std::size_t kMaxFailureChars = 300;

struct Running {
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
};
struct Done {
    std::filesystem::path path;
    std::string sha256;
};
struct Installed {};
struct Failed {
    std::string message;
};
struct Cancelled {};
using State = std::variant<Running, Done, Installed, Failed, Cancelled>;

// One download's state, shared by the registry and its thread.
class Shared {
  public:
    explicit Shared(State state) : state_(std::move(state)) {}
    State get() const;
    void set(State state);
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

class Downloads {
  public:
    Downloads() = default;
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;
    // Asks every download to stop and waits up to a second for the running ones.
    ~Downloads();

    // Starts fetching the record's file into the ".downloads" folder of `models_dir`.
    base::expected<void, std::string> start(vm::faces::known::Download record,
                                            const std::filesystem::path& models_dir);
    void set_outcome(const std::string& id, State state);
    // False for an unknown id; otherwise stops it, deleting an arrived file, and forgets it unless running.
    bool discard(const std::string& id);
    bool running() const;
    // The arrived files, by id.
    std::vector<Arrived> finished() const;
    // Every download but the cancelled ones, by id.
    std::vector<std::pair<std::string, State>> snapshot() const;
    // Forgets the downloads whose arrived file this was.
    void staged_file_used(const std::filesystem::path& file);

    // The downloader's time limits and attempts.
    fetch::DownloadOptions options;

  private:
    std::unordered_map<std::string, std::shared_ptr<Shared>> by_id_;
};

// The failure text of a download whose attempts failed: the attempts' messages joined and cut.
std::string failure_text(const std::vector<std::string>& attempts);

}  // namespace vm::engine::face_download
