// The "sam3-download" thread and its status.

#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <models/segment/downloader.hpp>
#include <system_error>
#include <thread>

namespace vm::models::segment {

namespace {

using base::log::Level;

constexpr std::string_view kThreadName = "sam3-download";

// Clears `running` when the thread's state is dropped, whether the thread ran or not.
struct RunningFlag {
    std::shared_ptr<Downloader::Shared> shared;
    explicit RunningFlag(std::shared_ptr<Downloader::Shared> s) : shared(std::move(s)) {}
    RunningFlag(RunningFlag&& other) noexcept = default;
    RunningFlag& operator=(RunningFlag&&) = delete;
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;
    // A moved-from shared_ptr is null, so the husks left behind when the flag is handed on do
    // nothing, and only its last owner clears `running`.
    ~RunningFlag() {
        if (shared) shared->running = false;
    }
};

// Runs on the download thread and reports through Shared alone: counters and flags are set without
// a lock, the file name and error under text_mutex.
void run_download(Downloader::Shared& shared, const std::vector<::vm::fetch::FileSpec>& files,
                  const std::vector<std::string>& mirrors, const std::filesystem::path& destination,
                  const ::vm::fetch::DownloadOptions& options) {
    // Kept on this thread so that the lock is taken only when the file name changes, not on every
    // progress report.
    std::string seen;
    const ::vm::fetch::ProgressFn progress = [&](const ::vm::fetch::Progress& p) {
        shared.done = p.done;
        shared.total = p.total;
        if (p.file != seen) {
            seen = p.file;
            std::lock_guard lock(shared.text_mutex);
            shared.text.file = seen;
        }
    };
    std::optional<std::string> error;
    auto outcome = base::catch_fault(
        [&] { return ::vm::fetch::download(files, mirrors, destination, options, shared.cancel, progress); });
    // Two layers: the outer one fails when the call itself faulted, the inner one when download
    // returned an error of its own.
    if (!outcome) {
        error = "the download failed unexpectedly";
    } else if (!*outcome) {
        error = outcome->error().display();
    }
    if (error) {
        base::log::record(Level::Warn, kDownloadLogTarget, "SAM 3 download: {}", *error);
    } else {
        shared.finished = true;
        base::log::record(Level::Info, kDownloadLogTarget, "SAM 3 model downloaded to {}",
                          destination.string());
    }
    std::lock_guard lock(shared.text_mutex);
    shared.text.error = std::move(error);
}

}  // namespace

// Gives true once the thread is started, false when a download is already running, and an error
// when no thread could be started.
base::expected<bool, std::string> Downloader::start(std::vector<::vm::fetch::FileSpec> files,
                                                    std::vector<std::string> mirrors,
                                                    std::filesystem::path destination,
                                                    ::vm::fetch::DownloadOptions options) {
    // exchange tests and claims in one step, so of two calls at the same time just one goes on to
    // reset the shared state.
    if (shared_->running.exchange(true)) return false;
    shared_->cancel = false;
    shared_->finished = false;
    shared_->done = 0;
    // Files of unknown size count as 0. For model_file_set the total therefore starts at
    // kModelBytes, until the first progress report replaces it.
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size.value_or(0);
    shared_->total = total;
    {
        std::lock_guard lock(shared_->text_mutex);
        shared_->text = Text{};
    }
    {
        // status() falls back on last_ while the text is locked; without this reset it could show
        // the file or error of the previous run.
        std::lock_guard lock(last_mutex_);
        last_ = Text{};
    }
    // From here the flag holds the claim on `running`. If the spawn fails, the lambda is destroyed
    // with the flag inside it, and another start becomes possible.
    RunningFlag flag(shared_);
    // The thread outlives this call, so it owns everything it uses; the flag's shared_ptr also
    // keeps the state alive if the Downloader goes first.
    auto started = base::spawn_guarded_detached(
        kThreadName, [flag = std::move(flag), files = std::move(files), mirrors = std::move(mirrors),
                      destination = std::move(destination), options = std::move(options)] {
            run_download(*flag.shared, files, mirrors, destination, options);
        });
    if (!started) return base::unexpected("could not start the download: " + started.error());
    return true;
}

// Only asks for a stop: `running` stays true until the thread has ended.
bool Downloader::cancel() {
    if (!shared_->running) return false;
    shared_->cancel = true;
    return true;
}

// Does not wait for a lock. When the text is being written, the strings from the last successful
// copy in last_ are used instead.
DownloadStatus Downloader::status() const {
    {
        std::unique_lock text(shared_->text_mutex, std::try_to_lock);
        if (text.owns_lock()) {
            std::unique_lock last(last_mutex_, std::try_to_lock);
            if (last.owns_lock()) last_ = shared_->text;
        }
    }
    DownloadStatus st;
    {
        std::unique_lock last(last_mutex_, std::try_to_lock);
        // If another call holds last_mutex_, the file and error stay empty in this answer.
        if (last.owns_lock()) {
            st.file = last_.file;
            st.error = last_.error;
        }
    }
    st.done = shared_->done;
    st.total = shared_->total;
    // Read before `finished`: the thread sets `finished` first and clears `running` last, so a run
    // seen as stopped does not lose its success.
    st.running = shared_->running;
    st.finished = shared_->finished;
    return st;
}

json::Value DownloadStatus::to_json() const {
    json::Value out = json::Value::object();
    out.set("running", running);
    out.set("done", done);
    out.set("total", total);
    out.set("file", file);
    out.set("error", error ? json::Value(*error) : json::Value());
    out.set("finished", finished);
    return out;
}

}  // namespace vm::models::segment
