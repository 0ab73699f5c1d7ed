#pragma once
// One export run, as "app.export", the control channel's later answer of it and the background export
// all drive it: the photos of a request prepared on the session's thread, then the batch written either
// as the command writes it (never cancelled, its first failing photo ending it) or in the background
// (cancellable, going on past failing photos), on the calling thread or on the worker "export" while the
// caller steps it (the job contract, engine/jobs/job.hpp). A run keeps its request's parameters as the
// library's last export (a background run once started, a run written as the command once written), and
// the report of a finished run with its tally is made here alone.
//
//   auto request = exports::ExportRequest::from_params(session, params, default_folder);
//   auto run = exports::ExportRun::make(session, std::move(*request), writer, Writing::AsTheCommand);
//   // the command, on the session's thread:
//   auto files = run->run_on_this_thread(session);
//   // on the worker: run->start(session, wake), then frame after frame
//   run->progress();  run->cancel();  if (auto ending = run->step(session)) …

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstddef>
#include <engine/export/batch.hpp>
#include <engine/export/request.hpp>
#include <engine/jobs/job.hpp>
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
    std::size_t written = 0;
    std::size_t skipped = 0;  // a file was in place
    std::size_t failed = 0;
    // The first failure's message.
    std::string first_error;
    bool cancelled = false;

    // The tally of `files`, the results of a batch of `total` photos.
    static ExportTally of(const std::vector<PhotoResult>& files, std::size_t total, bool cancelled);
    // Fewer photos written than the batch held.
    bool short_of_total() const { return written < total; }
};

// How a run ended.
struct ExportEnding {
    enum class Kind {
        Finished,  // the batch ran (possibly cancelled): `report` and `tally` hold its results
        Failed,    // the batch failed as a whole, or (written as the command) at a photo: `error`
        Stopped,   // the worker ended without an answer (a fault outside any photo, logged): `error`
    };
    Kind kind = Kind::Stopped;
    // One result per photo handled, and their tally.
    std::vector<PhotoResult> files;
    ExportTally tally;
    // Their JSON form: written in the background, {"cancelled", "files"}; written as the command,
    // {"files"}, the command's reply.
    json::Value report;
    std::string error;
};

class ExportRun final : public jobs::Job<ExportEnding> {
  public:
    enum class Writing : std::uint8_t {
        AsTheCommand,  // never cancelled, its first failing photo ending it with that photo's message
        InBackground,  // cancellable, going on past failing photos
    };

    // The run of `request`, its files written through `writer`: its photos prepared here; the first that
    // cannot be is the error.
    static base::expected<ExportRun, std::string> make(Session& session, ExportRequest request,
                                                       FileWriter writer, Writing writing);
    // The run of a batch prepared elsewhere; it keeps nothing as the last export.
    static ExportRun of(std::vector<PreparedExport> prepared, formats::exports::ExportOptions options,
                        Destination destination, FileWriter writer, Writing writing);

    ExportRun(ExportRun&&) noexcept;
    ExportRun& operator=(ExportRun&&) noexcept;
    // Raises the worker's stop flag; its answer is dropped.
    ~ExportRun() override;

    std::size_t total() const { return total_; }

    // A run is written once: on the calling thread, or on the worker once started.
    // The whole batch on the calling thread as the command writes it: {"files": one result per photo}.
    // A batch written keeps the request.
    base::expected<json::Value, std::string> run_on_this_thread(Session& session);

    // Starts the batch on the worker "export" (a run in the background keeps its request now); `wake` is
    // called once its answer is there. The system's text when no thread can start (nothing is written
    // then).
    base::expected<void, std::string> start(Session& session, std::function<void()> wake) override;
    // The worker's ending once it has come (handed over once), a run written as the command keeping its
    // request when its batch was written; nothing while the batch runs.
    std::optional<ExportEnding> step(Session& session) override;
    // The photos before the one being exported, of the batch's; the stage is that photo's output file
    // name.
    jobs::Progress progress() const override;
    // Stops the batch before its next photo; the results so far are its report.
    void cancel() override;
    bool cancelled() const override;

    // The reply of a command whose batch went to the background: {"background": true, "total": n}.
    json::Value background_reply() const;

  private:
    // What the worker and the caller share while the batch runs: the photo being exported, counted from
    // 0, and its output file name.
    struct Shared {
        mutable std::mutex mutex;
        std::size_t at = 0;
        std::string current;
        std::atomic<bool> cancel{false};
    };
    using Outcome = base::expected<std::vector<PhotoResult>, std::string>;

    ExportRun() = default;
    // Keeps the request's parameters as the library's last export; a preferences file that cannot be
    // written is no failure of the export.
    void remember(Session& session);
    // The worker's outcome once it has come (taken once); a worker that ended without one is an error.
    std::optional<base::expected<Outcome, std::string>> take_outcome();

    std::vector<PreparedExport> prepared_;
    formats::exports::ExportOptions options_;
    Destination destination_;
    FileWriter writer_;
    Writing writing_ = Writing::AsTheCommand;
    std::optional<json::Value> remembered_;
    std::size_t total_ = 0;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::optional<base::Receiver<Outcome>> receiver_;
};

}  // namespace vm::engine::exports
