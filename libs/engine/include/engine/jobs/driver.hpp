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
// their photos in the step that finds the copies made; "faces.models.install" and "denoise.models.install"
// install their model on its thread (cmd::model_commands::ModelInstall), answered once the face work or the
// denoise work has collected it. Each answer is the one the command gives when it runs at once, sent when the
// job ends.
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
// which the driver ends: its DNG written and added in the step that takes its output. So are the face scan
// (cmd::face_recognize::FaceScan) and the AI Denoise work (cmd::denoise::DenoiseWork), which the interface
// starts once and paces from what the user does, and which step their pumps at their own rhythm. The
// session's latest preview build (started by "library.buildPreviews" or a background
// "library.smartPreviews") joins the list from the first step that finds it under way and is stepped with
// them; its ending is kept until the interface takes it. The session keeps the build itself, so that its
// record stays readable once it has ended and the command runs without a driver too.
//
// While a job runs, the requests that must not run beside it wait, in the order they came, until it ends:
// everything but the requests that only read (`Request::reads_only`) while an import runs,
// a command's files are worked on, or a command waits for its work (so that nothing changes the library
// between the preparation and the commit, nor lands in the import's undo step, nor runs before a command it
// followed), and a further export while an export runs (so that a batch's names are settled against the files
// of the one before, as one after the other). An inspection holds nothing up. One connection sends its next
// request only after its answer, so its requests stay in order.
//
//   if (auto started = driver.start(session, spec, params, host)) …   // where the answer will arrive
//   if (driver.must_wait(request, importing)) hold it;
//   driver.start_job(session, std::move(run), wake);     // an import::ImportRun, an exports::ExportRun, …
//   each frame: driver.step_jobs(session, host);  if (auto ending = driver.take_ending<import::ImportRun>())
//   …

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
class MergeIntoLibrary;
}  // namespace vm::engine::merge

namespace vm::engine::cmd::previews {
class BuildRun;
struct BuildEnding;
}  // namespace vm::engine::cmd::previews

namespace vm::engine::jobs {

using Answer = base::expected<json::Value, std::string>;
// Where a started command's answer will arrive, or the refusal that answers it at once (nothing ran then).
using Started = base::expected<base::Receiver<Answer>, std::string>;

// Whether the answer of `spec`'s command, started as a job, holds the result's compact JSON text rather than
// the result: a string, or an array of strings whose texts follow one another, sent as it stands.
bool answers_written(const CommandSpec& spec);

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
    // will arrive, or the command's refusal of a model installation (its start refused it). None means the
    // command runs at once: another command, a background export or installation, or one that the command
    // refuses at once (it gives the same refusal then).
    std::optional<Started> start(Session& session, const CommandSpec& spec, const json::Value& params,
                                 const DriverHost& host);

    // Whether `request` waits until the running jobs allow it (see the header comment).
    // `interface_importing`: the interface holds an import, handed to the driver or about to be (an import
    // asked for then waits for it too).
    bool must_wait(const Request& request, bool interface_importing) const;

    // Starts the interface's job `run`: an import (import::ImportRun), a background export
    // (exports::ExportRun, written in the background), a Lightroom catalog task (lightroom_job::CatalogRun),
    // a full-size merge (merge::MergeIntoLibrary), the face scan (cmd::face_recognize::FaceScan) or the AI
    // Denoise work (cmd::denoise::DenoiseWork); `wake` is called when it has something to step. One job of
    // each kind runs at a time: refused with "an import is running" while an import runs (the channel's or
    // the interface's), "an export is already running" while an export runs, "a Lightroom catalog task is
    // already running", "a merge is already running", "the face scan is already running", "the AI Denoise
    // work is already running"; or with the system's text when no thread can start (nothing ran then).
    template <class Run>
    base::expected<void, std::string> start_job(Session& session, Run run, std::function<void()> wake);
    // The interface's job of that kind while it runs; none once it has ended (nor the channel's import or
    // export).
    template <class Run>
    Run* job();
    template <class Run>
    const Run* job() const;
    // The ending of the interface's job of that kind, handed over once after the step that ended it; and
    // of the session's latest preview build (cmd::previews::BuildRun), which the session starts and keeps
    // and the list steps.
    template <class Run>
    std::optional<typename Run::Ending> take_ending();

    // Whether an import runs, the channel's or the interface's (an interface's import waits then).
    bool import_running() const;
    // Steps the running job of that kind alone (`step_jobs` steps it with the others): for a caller that
    // waits for its ending on the session's thread (the Lightroom catalog task's).
    template <class Run>
    void step_job(Session& session);

    // Steps every running job in the list's one order, the session's preview build and the channel's
    // commands that wait for their work, work on their files or inspect a model file among them, and sends
    // the answers of those that ended. Once per frame.
    void step_jobs(Session& session, const DriverHost& host);

  private:
    // The running jobs and the endings the interface has not taken.
    struct Jobs;
    std::unique_ptr<Jobs> jobs_;
};

}  // namespace vm::engine::jobs
