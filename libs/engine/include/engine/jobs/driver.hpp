#pragma once
// The driver of the long jobs the program steps frame after frame: the control channel's later answers
// and the interface's own import, background export, Lightroom catalog task and full-size merge. The commands
// whose row defers its answer (CommandSpec::defer) run as jobs across frames, so that other connections'
// requests are answered meanwhile. "library.import" is an import run of one batch (engine/import/run.hpp),
// its files prepared on the import worker, committed in the step that finds them ready and answered once the
// journal writer has saved them; "app.export" and "app.exportPrevious" are prepared in the frame that takes
// them and write their files on the export run's worker; the commands that wait while work of their own runs
// on its thread ("faces.pump" reading the recognition model in use, "faces.models.downloads" installing an
// arrived download, "app.gpu" while the GPU context is made on the warm-up thread) run once it has ended;
// "faces.models.inspect" hashes and probes its file on a thread of its own; "albums.list" is read from a copy
// of the catalog on a thread of its own; "photo.duplicate" copies its files on a thread of its own and adds
// their photos in the step that finds the copies made. Each answer is the one the command gives when it runs
// at once, sent when the job ends.
//
// The interface's import (the import dialog's, a browsed folder's, an automatic import's) is the same
// import run, made by the interface with its own shape and handed to the driver, which starts it and steps
// it with the others; its ending is kept until the interface takes it. One import runs at a time: an
// interface's import is refused while the channel's runs, and "library.import" waits while the
// interface holds one (running or about to start), so that each import is its own undo step. Other requests
// do not wait behind the interface's import (its window stays usable).
//
// The interface's background export (the Export dialog's, "app.exportPrevious"'s) is the same export run,
// written in the background and handed to the driver likewise. One export runs at a time: the
// interface's is refused while another runs, and an export asked for over the channel waits while one
// runs, the interface's too, so that its names are settled against the files written before it.
//
// The interface's Lightroom catalog task (an inspection or an import) is handed to the driver likewise,
// one at a time; its ending is kept until the interface takes it. So is the interface's full-size merge,
// which the driver ends: its DNG written and added in the step that takes its output.
//
// While a job runs, the requests that must not run beside it wait, in the order they came, until it ends:
// everything but the requests that only read (`Request::reads_only`) while an import runs,
// a command's files are worked on, or a command waits for its work (so that nothing changes the library
// between the preparation and the commit, nor lands in the import's undo step, nor runs before a command it
// followed), and a further export while an export runs (so that a batch's names are settled against the files
// of the one before, as one after the other). An inspection holds nothing up. One connection sends its next
// request only after its answer, so its requests stay in order.
//
//   if (auto answer = driver.start(session, spec, params, host)) …   // where the answer will arrive
//   if (driver.must_wait(request, importing)) hold it;
//   driver.start_import(session, std::move(run), wake);     // or start_export
//   each frame: driver.step_jobs(session, host);  if (auto ending = driver.take_import_ending()) …

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <engine/export/writer.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vm::engine {
class Session;
struct CommandSpec;
}  // namespace vm::engine

namespace vm::engine::import {
class ImportRun;
struct ImportEnding;
}  // namespace vm::engine::import

namespace vm::engine::exports {
class ExportRun;
struct ExportEnding;
}  // namespace vm::engine::exports

namespace vm::engine::lightroom_job {
class CatalogRun;
struct CatalogEnding;
}  // namespace vm::engine::lightroom_job

namespace vm::engine::merge {
class MergeRun;
}  // namespace vm::engine::merge

namespace vm::engine::jobs {

using Answer = base::expected<json::Value, std::string>;

// What the driver needs of the program that runs it.
struct DriverHost {
    // Asks for a frame, from any thread: a job's worker has something to step.
    std::function<void()> wake;
    // Asks for a frame now, in which the requests held behind a job that ended go on.
    std::function<void()> resume_held;
    // Runs a command as the control channel runs it at once.
    std::function<Answer(std::string_view name, json::Value params)> run;
    // How an export's files are written (none: an export runs at once), and the folder it goes to when
    // its parameters name none.
    exports::FileWriter write_file;
    std::string export_folder;
};

// A control request as the host tells it to the driver: the row of the command it runs (none when it runs
// none) with that command's parameters (none when it has none), and whether it only reads: a method of the
// host that only reads, or a command whose row says it only reads. A request that only reads may run while
// an import does.
struct Request {
    const CommandSpec* command = nullptr;
    const json::Value* params = nullptr;
    bool reads_only = false;
};

class Driver {
  public:
    Driver();
    Driver(Driver&&) noexcept;
    Driver& operator=(Driver&&) noexcept;
    ~Driver();

    // Starts `spec`'s command as a job when its row defers its answer and it can start: where its answer
    // will arrive. None means the command runs at once: another command, a background export, or one that
    // the command refuses at once (it gives the same refusal then).
    std::optional<base::Receiver<Answer>> start(Session& session, const CommandSpec& spec,
                                                const json::Value& params, const DriverHost& host);

    // Whether `request` waits until the running jobs allow it (see the header comment).
    // `interface_importing`: the interface holds an import, handed to the driver or about to be (an import
    // asked for then waits for it too).
    bool must_wait(const Request& request, bool interface_importing) const;

    // Starts the interface's import `run`; `wake` is called when it has something to step. The text is
    // why it could not start (nothing ran then).
    base::expected<void, std::string> start_import(Session& session, import::ImportRun run,
                                                   std::function<void()> wake);
    // Whether an import runs, the channel's or the interface's (an interface's import waits then).
    bool import_running() const;
    // The interface's import while it runs; none once it has ended.
    import::ImportRun* interface_import();
    const import::ImportRun* interface_import() const;
    // The ending of the interface's import, handed over once after the step that ended it.
    std::optional<import::ImportEnding> take_import_ending();

    // Starts the interface's background export `run` (written in the background); `wake` is called when
    // its ending is there. Refused with "an export is already running" while an export runs, or with the
    // system's text when no thread can start (nothing is written then).
    base::expected<void, std::string> start_export(Session& session, exports::ExportRun run,
                                                   std::function<void()> wake);
    // The interface's export while it runs; none once it has ended.
    exports::ExportRun* interface_export();
    const exports::ExportRun* interface_export() const;
    // The ending of the interface's export, handed over once after the step that ended it.
    std::optional<exports::ExportEnding> take_export_ending();

    // Starts the interface's Lightroom catalog task `run`; `wake` is called when a message of its workers
    // waits. Refused with "a Lightroom catalog task is already running" while one runs, or with the
    // system's text when no thread can start.
    base::expected<void, std::string> start_lightroom(Session& session, lightroom_job::CatalogRun run,
                                                      std::function<void()> wake);
    // The Lightroom catalog task while it runs; none once it has ended.
    lightroom_job::CatalogRun* lightroom_run();
    const lightroom_job::CatalogRun* lightroom_run() const;
    // Steps the Lightroom catalog task alone (`step_jobs` steps it with the others): for a caller that waits
    // for its ending on the session's thread.
    void step_lightroom(Session& session);
    // The ending of the Lightroom catalog task, handed over once after the step that ended it.
    std::optional<lightroom_job::CatalogEnding> take_lightroom_ending();

    // Starts the interface's full-size merge `run`; `wake` is called once its output is there. Refused
    // with "a merge is already running" while one runs, or with the system's text when no thread can
    // start.
    base::expected<void, std::string> start_merge(Session& session, merge::MergeRun run,
                                                  std::function<void()> wake);
    // The full-size merge while it runs; none once it has ended.
    const merge::MergeRun* merge_run() const;
    // How the full-size merge ended, handed over once after the step that ended it: the merge's facts
    // with "id", "path" and "bytes", or its error text.
    std::optional<Answer> take_merge_ending();

    // Steps the running jobs and sends the answers of those that ended. Once per frame.
    void step_jobs(Session& session, const DriverHost& host);

  private:
    // The running jobs, the commands waiting for their work, and the endings the interface has not taken.
    struct Jobs;
    std::unique_ptr<Jobs> jobs_;
};

}  // namespace vm::engine::jobs
