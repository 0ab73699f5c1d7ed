#pragma once
// One export run, as "app.export" and the background export both drive it: the photos of a request
// prepared on the session's thread, then the batch written either at once on the calling thread,
// stopping at its first failing photo, or on the worker "export" while the caller polls its progress
// and may cancel it. A run under way keeps its request's parameters as the library's last export, and
// the report of a finished run with its tally is made here alone.
//
//   auto request = exports::ExportRequest::from_params(session, params, default_folder);
//   auto run = exports::ExportRun::make(session, std::move(*request));
//   // the command, on the session's thread:
//   auto files = run->run_here(session, writer);
//   // in the background, started once and then polled frame after frame:
//   run->spawn(session, writer);  run->position();  run->cancel();  if (auto end = run->poll()) …
//   // the command's batch on the worker, for a caller that keeps its thread free meanwhile:
//   run->spawn_whole(writer, wake);  …  if (auto files = run->poll_whole(session)) …

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstddef>
#include <engine/export/batch.hpp>
#include <engine/export/request.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::exports {

// What the results of a batch of `total` photos add up to.
struct ExportTally {
    std::size_t total = 0;
    std::size_t written = 0;  // results with a "path"
    std::size_t skipped = 0;  // results with "skipped" (a file was in place)
    std::size_t failed = 0;   // results with an "error"
    // The first failure's message; "error" when it is not a text.
    std::string first_error;
    bool cancelled = false;

    // The tally of `files`, the results of a batch of `total` photos; entries that are no object count
    // for nothing.
    static ExportTally of(const std::vector<json::Value>& files, std::size_t total, bool cancelled);
    // Fewer photos written than the batch held.
    bool short_of_total() const { return written < total; }
};

// How a background run ended.
struct ExportEnding {
    enum class Kind {
        Finished,  // the batch ran (possibly cancelled): `report` and `tally` hold its results
        Failed,    // the batch failed as a whole: `error`
        Stopped,   // the worker ended without an answer (a fault outside any photo, logged)
    };
    Kind kind = Kind::Stopped;
    // {"cancelled", "files": one result per photo handled}.
    json::Value report;
    ExportTally tally;
    std::string error;
};

class ExportRun {
  public:
    // What the batch has reached: the position of the photo being exported, counted from 0, and its
    // output file name.
    struct Position {
        std::size_t done = 0;
        std::string current;
    };

    // The run of `request`: its photos prepared here; the first that cannot be is the error.
    static base::expected<ExportRun, std::string> make(Session& session, ExportRequest request);
    // The run of a batch prepared elsewhere; it keeps nothing as the last export.
    static ExportRun of(std::vector<PreparedExport> prepared, formats::exports::ExportOptions options,
                        Destination destination);

    ExportRun(ExportRun&&) noexcept;
    ExportRun& operator=(ExportRun&&) noexcept;
    // Raises the worker's stop flag; its answer is dropped.
    ~ExportRun();

    std::size_t total() const { return total_; }

    // A run is written once, by one of the two below.
    // The whole batch on the calling thread, never cancelled, its first failing photo ending it with
    // that photo's message: {"files": one result per photo}. A batch written keeps the request.
    base::expected<json::Value, std::string> run_here(Session& session, const FileWriter& writer);

    // Starts the batch on the worker "export": {"background": true, "total": n}, the request kept. The
    // system's text when no thread can start (nothing is written then).
    base::expected<json::Value, std::string> spawn(Session& session, FileWriter writer);
    // The worker's ending once it has come (taken once); nothing while the batch runs.
    std::optional<ExportEnding> poll();

    // The batch as `run_here` writes it (never cancelled, its first failing photo ending it), on the
    // worker "export"; `wake` is called once its answer is there. The system's text when no thread can
    // start (nothing is written then).
    base::expected<void, std::string> spawn_whole(FileWriter writer, std::function<void()> wake);
    // The answer of `spawn_whole` once it has come (taken once), as `run_here` gives it, the request
    // kept when the batch was written; nothing while the batch runs.
    std::optional<base::expected<json::Value, std::string>> poll_whole(Session& session);

    Position position() const;
    // Stops the batch before its next photo; the results so far are its report.
    void cancel();
    bool cancelled() const;

  private:
    // What the worker and the caller share while the batch runs.
    struct Shared {
        mutable std::mutex mutex;
        Position position;
        std::atomic<bool> cancel{false};
    };
    using Outcome = base::expected<std::vector<json::Value>, std::string>;

    ExportRun() = default;
    // Keeps the request's parameters as the library's last export; a preferences file that cannot be
    // written is no failure of the export.
    void remember(Session& session);
    // Starts the batch on the worker: cancellable and going on past failing photos, or as the command
    // writes it; the outcome goes to `receiver_`, then `wake` is called.
    base::expected<void, std::string> start_worker(FileWriter writer, bool whole, std::function<void()> wake);
    // The worker's outcome once it has come (taken once); a worker that ended without one is an error.
    std::optional<base::expected<Outcome, std::string>> take_outcome();

    std::vector<PreparedExport> prepared_;
    formats::exports::ExportOptions options_;
    Destination destination_;
    std::optional<json::Value> remembered_;
    std::size_t total_ = 0;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::optional<base::Receiver<Outcome>> receiver_;
};

}  // namespace vm::engine::exports
