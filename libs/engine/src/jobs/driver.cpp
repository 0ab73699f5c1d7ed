#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <catalog/handoff.hpp>
#include <engine/commands/command.hpp>
#include <engine/commands/denoise/denoise_work.hpp>
#include <engine/commands/faces/face_scan.hpp>
#include <engine/commands/library/library_import.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/commands/models/model_install.hpp>
#include <engine/commands/previews/previews.hpp>
#include <engine/export/request.hpp>
#include <engine/export/run.hpp>
#include <engine/import/run.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/lightroom/run.hpp>
#include <engine/merge/merge_run.hpp>
#include <engine/session/guard.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "session/work_state.hpp"

namespace vm::engine::jobs {

namespace {

using base::log::Level;

constexpr std::string_view kLogTarget = "jobs";
constexpr std::string_view kInspectorGone = "the inspection of the model file ended without an answer";
constexpr std::string_view kReadThread = "vm-read";
constexpr std::string_view kFilesThread = "vm-files";
constexpr std::string_view kFilesGone = "the command's file work ended without an answer";
constexpr std::string_view kImportRunning = "an import is running";
constexpr std::string_view kExportRunning = "an export is already running";
constexpr std::string_view kLightroomRunning = "a Lightroom catalog task is already running";
constexpr std::string_view kMergeRunning = "a merge is already running";
constexpr std::string_view kScanRunning = "the face scan is already running";
constexpr std::string_view kDenoiseRunning = "the AI Denoise work is already running";

bool is_export(const CommandSpec& spec) {
    return spec.defer.kind == Defer::Kind::export_photos || spec.defer.kind == Defer::Kind::export_previous;
}

// Whether a command's parameters ask for a background export ("background": true).
bool asks_background(const json::Value* params) {
    const json::Value* background = params != nullptr ? params->find("background") : nullptr;
    return background != nullptr && background->is_bool() && background->as_bool();
}

// What an ending answers a channel's request with: an import's reply once saved, an export's report.
Answer answer_of(import::ImportEnding ending) {
    return ending.reply ? Answer(std::move(*ending.reply))
                        : Answer(base::unexpected(ending.reply.error().to_string()));
}
Answer answer_of(exports::ExportEnding ending) {
    return ending.kind == exports::ExportEnding::Kind::Finished
               ? Answer(std::move(ending.report))
               : Answer(base::unexpected(std::move(ending.error)));
}
// An installation's answer; none when it ended without one.
std::optional<Answer> answer_of(cmd::model_commands::InstallEnding ending) {
    return std::move(ending.answer);
}

// The endings the interface has not taken yet, one of each kind of job.
using Endings =
    std::tuple<std::optional<import::ImportEnding>, std::optional<exports::ExportEnding>,
               std::optional<lightroom_job::CatalogEnding>, std::optional<Answer>,
               std::optional<cmd::previews::BuildEnding>, std::optional<cmd::face_recognize::ScanEnding>,
               std::optional<cmd::denoise::WorkEnding>, std::optional<cmd::model_commands::InstallEnding>>;

// The kinds of job the driver runs, in the order a frame steps them, and the text that refuses a second
// one of the kind.
template <class Run>
struct KindOf;
template <>
struct KindOf<import::ImportRun> {
    static constexpr int kOrder = 0;
    static constexpr std::string_view kRefusal = kImportRunning;
};
template <>
struct KindOf<exports::ExportRun> {
    static constexpr int kOrder = 1;
    static constexpr std::string_view kRefusal = kExportRunning;
};
template <>
struct KindOf<lightroom_job::CatalogRun> {
    static constexpr int kOrder = 2;
    static constexpr std::string_view kRefusal = kLightroomRunning;
};
template <>
struct KindOf<merge::MergeIntoLibrary> {
    static constexpr int kOrder = 3;
    static constexpr std::string_view kRefusal = kMergeRunning;
};
// The session's latest preview build is stepped after the merge.
constexpr int kPreviewBuildOrder = 4;
template <>
struct KindOf<cmd::face_recognize::FaceScan> {
    static constexpr int kOrder = 5;
    static constexpr std::string_view kRefusal = kScanRunning;
};
template <>
struct KindOf<cmd::denoise::DenoiseWork> {
    static constexpr int kOrder = 6;
    static constexpr std::string_view kRefusal = kDenoiseRunning;
};
// After the denoise work, whose step collects a denoise model's installation. Installations of face and
// denoise models run beside each other (each refuses a second of its own, with the command's text).
template <>
struct KindOf<cmd::model_commands::ModelInstall> {
    static constexpr int kOrder = 7;
};

// A running job of the driver's list, over the common type: the channel's (answered when it ends) or the
// interface's (whose ending the interface takes).
class Running {
  public:
    virtual ~Running() = default;
    // The order of its kind in a frame's step.
    virtual int order() const = 0;
    // Whether it answers a channel's request.
    virtual bool answers() const = 0;
    // Steps the job; once it has ended, answers its request or keeps its ending in `endings`, and asks
    // for the frame in which held requests go on when they wait behind it. True once it has ended.
    virtual bool step(Session& session, const DriverHost& host, Endings& endings) = 0;
};

template <class Run>
class RunningJob final : public Running {
  public:
    RunningJob(Run run, std::optional<base::Sender<Answer>> answer)
        : run_(std::move(run)), answer_(std::move(answer)) {}

    Run& run() { return run_; }
    int order() const override { return KindOf<Run>::kOrder; }
    bool answers() const override { return answer_.has_value(); }

    bool step(Session& session, const DriverHost& host, Endings& endings) override {
        auto ending = run_.step(session);
        if (!ending) return false;
        if constexpr (requires { answer_of(std::move(*ending)); }) {
            if (answer_) {
                // An ending without an answer drops the request's sender: it ends without one.
                if (auto answer = std::optional<Answer>(answer_of(std::move(*ending))))
                    (void)answer_->send(std::move(*answer));
                host.resume_held();
                return true;
            }
        }
        std::get<std::optional<typename Run::Ending>>(endings) = std::move(ending);
        // The exports held behind this one go on.
        if constexpr (std::is_same_v<Run, exports::ExportRun>) host.resume_held();
        return true;
    }

  private:
    Run run_;
    std::optional<base::Sender<Answer>> answer_;
};

// The session's latest preview build (started by "library.buildPreviews" or a background
// "library.smartPreviews"), in the list from the first step that finds it under way until it hands over
// its ending. The session keeps the build itself: its record stays readable once it has ended, and the
// command runs without a driver too.
class SessionBuild final : public Running {
  public:
    // Whether the session holds a build that has not handed over its ending.
    static bool under_way(const Session& session) {
        const cmd::previews::BuildRun* build = session.preview_build();
        return build != nullptr && !build->ended();
    }

    int order() const override { return kPreviewBuildOrder; }
    bool answers() const override { return false; }
    bool step(Session& session, const DriverHost&, Endings& endings) override {
        // A build replaced by none, or one that has handed over its ending, leaves the list.
        if (!under_way(session)) return true;
        auto ending = WorkState{session}.step_preview_build();
        if (!ending) return false;
        std::get<std::optional<cmd::previews::BuildEnding>>(endings) = std::move(ending);
        return true;
    }
};

// A command waiting for work of its own on its thread: its row, whose `defer.busy` tells whether that work
// runs.
struct Waiting {
    const CommandSpec* spec;
    json::Value params;
    base::Sender<Answer> answer;
};

// A command whose work on files runs on a thread of its own: its row, its parameters, and the step that
// ends it, sent when the work is done.
struct OffFrame {
    const CommandSpec* spec;
    json::Value params;
    base::Receiver<FrameFinish> finish;
    base::Sender<Answer> answer;
};

// A face-model file being inspected on its own thread.
struct Inspection {
    std::string path;
    base::Receiver<Expected<cmd::face_models::Inspection>> inspected;
    base::Sender<Answer> answer;
};

// Runs a command that waits for work on its own thread at once. That work may begin while it runs (a
// download that arrives meanwhile starts installing rather than hold the frame): the answer of a command
// that only reports the work is then dropped, and it waits as if the work had been running.
std::optional<Answer> run_waiting_command(Session& session, const DriverHost& host, const CommandSpec& spec,
                                          json::Value params) {
    auto answer = host.run(spec.name, std::move(params));
    if (spec.defer.asked_again && spec.defer.busy(session)) return std::nullopt;
    return answer;
}

}  // namespace

struct Driver::Jobs {
    // The running jobs, in the order a frame steps them (by kind, at most one of each).
    std::vector<std::unique_ptr<Running>> running;
    Endings endings;
    std::optional<Waiting> waiting;
    std::optional<OffFrame> off_frame;
    std::vector<Inspection> inspections;

    std::optional<base::Receiver<Answer>> start_import(Session& session, const CommandSpec& spec,
                                                       const json::Value& params, const DriverHost& host) {
        if (find<import::ImportRun>()) return std::nullopt;
        // What the command refuses before it starts is left to the command, run at once, which refuses it.
        if (spec.run == nullptr) return std::nullopt;
        if (spec.available && spec.available(session)) return std::nullopt;
        if (cmd::refused_params(spec, params, session.catalog())) return std::nullopt;
        auto request = cmd::library::import_params(session, params);
        if (!request || request->paths.empty()) return std::nullopt;
        auto run = import::ImportRun::make(session, std::move(*request));
        run.journal_as(spec.name, spec.journal ? std::optional<json::Value>(params) : std::nullopt);
        if (!run.start(session, host.wake)) return std::nullopt;
        auto [tx, rx] = base::channel<Answer>();
        add(std::move(run), std::move(tx));
        return std::move(rx);
    }

    // A model installation the row starts on its thread, answered once it has been collected; none for a
    // request that asks for the background where the row runs that at once.
    std::optional<Started> start_install(Session& session, const CommandSpec& spec, const json::Value& params,
                                         const DriverHost& host) {
        if (spec.defer.install == nullptr) return std::nullopt;
        if (spec.defer.background_at_once && asks_background(&params)) return std::nullopt;
        cmd::model_commands::ModelInstall run(spec.defer.install, params);
        if (auto started = run.start(session, host.wake); !started)
            return Started(base::unexpected(std::move(started.error())));
        auto [tx, rx] = base::channel<Answer>();
        add(std::move(run), std::move(tx));
        return Started(std::move(rx));
    }

    // The running job of kind `Run`, the channel's or the interface's; none when none of the kind runs.
    template <class Run>
    RunningJob<Run>* find() const {
        for (const std::unique_ptr<Running>& job : running)
            if (auto* of_kind = dynamic_cast<RunningJob<Run>*>(job.get())) return of_kind;
        return nullptr;
    }
    // Adds a started job to the list, before the kinds a frame steps after it.
    template <class Run>
    void add(Run run, std::optional<base::Sender<Answer>> answer) {
        insert(std::make_unique<RunningJob<Run>>(std::move(run), std::move(answer)));
    }
    void insert(std::unique_ptr<Running> job) {
        const auto later = std::ranges::find_if(
            running, [&](const std::unique_ptr<Running>& other) { return other->order() > job->order(); });
        running.insert(later, std::move(job));
    }
    // The session's latest preview build joins the list while it is under way.
    void follow_preview_build(const Session& session) {
        const bool listed = std::ranges::any_of(running, [](const std::unique_ptr<Running>& job) {
            return dynamic_cast<const SessionBuild*>(job.get()) != nullptr;
        });
        if (!listed && SessionBuild::under_way(session)) insert(std::make_unique<SessionBuild>());
    }
    // The interface's job of kind `Run` while it runs.
    template <class Run>
    Run* held() const {
        RunningJob<Run>* job = find<Run>();
        return job != nullptr && !job->answers() ? &job->run() : nullptr;
    }

    // The channel's import holds the requests that do not only read; the interface's holds none.
    bool channel_import() const {
        const RunningJob<import::ImportRun>* job = find<import::ImportRun>();
        return job != nullptr && job->answers();
    }

    std::optional<base::Receiver<Answer>> start_export(Session& session, const CommandSpec& spec,
                                                       const json::Value& params, const DriverHost& host) {
        if (find<exports::ExportRun>()) return std::nullopt;
        json::Value given = params;
        if (spec.defer.kind == Defer::Kind::export_previous) {
            const auto& previous = session.prefs().last_export;
            if (!previous) return std::nullopt;
            given = formats::exports::ExportOptions::known_keys_only(*previous);
        }
        // A refusal is left to the command, run at once, which logs it and shows it as the status; so is a
        // background export, which answers at once.
        if (cmd::refused_params(spec, given, session.catalog())) return std::nullopt;
        if (!host.write_file) return std::nullopt;
        auto request = exports::ExportRequest::from_params(session, given, host.export_folder);
        if (!request || request->background) return std::nullopt;
        auto run = exports::ExportRun::make(session, std::move(*request), host.write_file,
                                            exports::ExportRun::Writing::AsTheCommand);
        if (!run) return std::nullopt;
        if (auto started = run->start(session, host.wake); !started) {
            base::log::record(Level::Warn, kLogTarget, "no thread for an export: {}", started.error());
            return std::nullopt;  // it runs at once instead
        }
        auto [tx, rx] = base::channel<Answer>();
        add(std::move(*run), std::move(tx));
        return std::move(rx);
    }

    std::optional<base::Receiver<Answer>> start_waiting(Session& session, const CommandSpec& spec,
                                                        const json::Value& params, const DriverHost& host) {
        if (spec.defer.busy == nullptr || waiting) return std::nullopt;
        auto [tx, rx] = base::channel<Answer>();
        // A command with nothing to wait for runs at once.
        if (!spec.defer.busy(session))
            if (auto answer = run_waiting_command(session, host, spec, params)) {
                (void)tx.send(std::move(*answer));
                return std::move(rx);
            }
        waiting.emplace(Waiting{&spec, params, std::move(tx)});
        return std::move(rx);
    }

    // A command that only reads the catalog: its answer is read on a thread of its own from the catalog as
    // it is now, so that the frames go on meanwhile; nothing waits behind it.
    static std::optional<base::Receiver<Answer>> start_read(Session& session, const CommandSpec& spec,
                                                            const json::Value& params,
                                                            const DriverHost& host) {
        // What the command refuses before it reads is left to the command, run at once, which refuses it.
        if (spec.defer.read == nullptr) return std::nullopt;
        if (spec.available && spec.available(session)) return std::nullopt;
        if (cmd::refused_params(spec, params, session.catalog())) return std::nullopt;
        auto handoff =
            std::make_shared<catalog::CatalogHandoff>(catalog::CatalogHandoff::of(session.catalog()));
        auto [tx, rx] = base::channel<Answer>();
        auto started = base::spawn_guarded_detached(
            kReadThread,
            [handoff, read = spec.defer.read, tx = tx, wake = host.wake] {
                {
                    const catalog::HandedCatalog catalog = std::move(*handoff).in_place();
                    (void)tx.send(Answer(read(catalog)));
                }
                if (wake) wake();
            },
            // A fault is the command's failure, as the session's guard words it.
            [tx = tx, wake = host.wake, name = std::string(spec.name)](const std::string& fault) {
                base::log::record(Level::Error, kLogTarget, "{}: {}", name, fault);
                (void)tx.send(base::unexpected(guard::failure_text(fmt::format("`{}`", name), fault)));
                if (wake) wake();
            });
        if (!started) return std::nullopt;  // it runs at once instead
        return std::move(rx);
    }

    // A command whose work runs off the frame: what it reads of the session is read now, its work runs on
    // a thread of its own and the step that ends it runs in a later frame; the requests that change the
    // library wait meanwhile, as behind an import. A row that also waits for work of its own (`busy`) waits
    // for it first, and starts once it has ended.
    std::optional<base::Receiver<Answer>> start_off_frame(Session& session, const CommandSpec& spec,
                                                          const json::Value& params, const DriverHost& host) {
        if (spec.defer.prepare == nullptr || spec.run == nullptr) return std::nullopt;
        auto [tx, rx] = base::channel<Answer>();
        if (spec.defer.busy != nullptr && spec.defer.busy(session)) {
            if (waiting) return std::nullopt;
            waiting.emplace(Waiting{&spec, params, std::move(tx)});
            return std::move(rx);
        }
        if (!launch_off_frame(session, spec, params, host, tx)) return std::nullopt;
        return std::move(rx);
    }

    // Starts the work of a command that runs off the frame, which answers on `answer`; false when it runs
    // at once instead. What the command refuses before its work is left to the command, run at once, which
    // refuses it.
    bool launch_off_frame(Session& session, const CommandSpec& spec, const json::Value& params,
                          const DriverHost& host, const base::Sender<Answer>& answer) {
        if (off_frame) return false;
        if (spec.available && spec.available(session)) return false;
        if (cmd::refused_params(spec, params, session.catalog())) return false;
        auto work = spec.defer.prepare(session, params);
        if (!work) return false;
        auto [finish_tx, finish_rx] = base::channel<FrameFinish>();
        auto started = base::spawn_guarded_detached(
            kFilesThread,
            [work = std::move(*work), tx = finish_tx, wake = host.wake] {
                (void)tx.send(work());
                if (wake) wake();
            },
            // A fault is the command's failure, as the session's guard words it.
            [tx = finish_tx, wake = host.wake, name = std::string(spec.name)](const std::string& fault) {
                base::log::record(Level::Error, kLogTarget, "{}: {}", name, fault);
                (void)tx.send([text = guard::failure_text(fmt::format("`{}`", name), fault)](Session&) {
                    return CommandResult(base::unexpected(EngineError::message(text)));
                });
                if (wake) wake();
            });
        if (!started) return false;
        off_frame.emplace(OffFrame{&spec, params, std::move(finish_rx), answer});
        return true;
    }

    std::optional<base::Receiver<Answer>> start_inspection(Session& session, const json::Value& params,
                                                           const DriverHost& host) {
        // A path the command refuses before it reads the file is left to the command, run at once, which
        // refuses it.
        if (cmd::invalid_text(params)) return std::nullopt;
        const json::Value* path = params.find("path");
        if (path == nullptr || !path->is_string()) return std::nullopt;
        auto started = cmd::face_models::inspect_later(session, path->as_string(), host.wake);
        if (!started) return std::nullopt;
        auto [tx, rx] = base::channel<Answer>();
        inspections.push_back(Inspection{path->as_string(), std::move(*started), std::move(tx)});
        return std::move(rx);
    }

    // Steps the running jobs of kind `Run` (every kind when none is named), in the list's order; those that
    // ended leave the list.
    template <class... Run>
    void step_running(Session& session, const DriverHost& host) {
        for (auto job = running.begin(); job != running.end();) {
            bool of_kind = true;
            if constexpr (sizeof...(Run) > 0) of_kind = (dynamic_cast<RunningJob<Run>*>(job->get()) || ...);
            if (of_kind && (*job)->step(session, host, endings))
                job = running.erase(job);
            else
                ++job;
        }
    }

    void step_waiting(Session& session, const DriverHost& host) {
        if (!waiting || waiting->spec->defer.busy(session)) return;
        if (waiting->spec->defer.kind == Defer::Kind::files_off_frame) {
            // Its wait has ended: its work starts off the frame, or it runs at once when it cannot.
            if (off_frame) return;
            if (!launch_off_frame(session, *waiting->spec, waiting->params, host, waiting->answer)) {
                (void)waiting->answer.send(host.run(waiting->spec->name, std::move(waiting->params)));
            }
            waiting.reset();
            return;
        }
        // Its work has ended: the command runs as it runs at once, with nothing left to wait for.
        auto answer = run_waiting_command(session, host, *waiting->spec, waiting->params);
        if (!answer) return;
        (void)waiting->answer.send(std::move(*answer));
        waiting.reset();
        host.resume_held();
    }

    // The work on files is done: the command ends in this frame as it ends when it runs at once, journalled
    // as it is then.
    void step_off_frame(Session& session, const DriverHost& host) {
        if (!off_frame) return;
        auto got = off_frame->finish.try_recv();
        if (!got && got.error() == base::RecvError::empty) return;
        Answer answer = base::unexpected(std::string(kFilesGone));
        if (got) {
            const CommandSpec& spec = *off_frame->spec;
            std::optional<json::Value> journal;
            if (spec.journal) journal = off_frame->params;
            CommandResult ended = session.run_command(spec.name, std::move(journal), *got);
            answer = ended ? Answer(std::move(*ended)) : Answer(base::unexpected(ended.error().to_string()));
        }
        (void)off_frame->answer.send(std::move(answer));
        off_frame.reset();
        host.resume_held();
    }

    void step_inspections(Session& session) {
        std::erase_if(inspections, [&](Inspection& pending) {
            auto got = pending.inspected.try_recv();
            if (!got && got.error() == base::RecvError::empty) return false;
            if (!got)
                (void)pending.answer.send(base::unexpected(std::string(kInspectorGone)));
            else if (!*got)
                (void)pending.answer.send(base::unexpected(got->error().to_string()));
            else
                (void)pending.answer.send(cmd::face_models::inspect_reply(session, pending.path, **got));
            return true;
        });
    }
};  // namespace vm::engine::jobs

Driver::Driver() : jobs_(std::make_unique<Jobs>()) {}
Driver::Driver(Driver&&) noexcept = default;
Driver& Driver::operator=(Driver&&) noexcept = default;
Driver::~Driver() = default;

std::optional<Started> Driver::start(Session& session, const CommandSpec& spec, const json::Value& params,
                                     const DriverHost& host) {
    const auto started = [](std::optional<base::Receiver<Answer>> answer) -> std::optional<Started> {
        if (!answer) return std::nullopt;
        return Started(std::move(*answer));
    };
    switch (spec.defer.kind) {
        case Defer::Kind::at_once:
        case Defer::Kind::by_host:
            return std::nullopt;  // at once, or answered later by the program itself
        case Defer::Kind::import:
            return started(jobs_->start_import(session, spec, params, host));
        case Defer::Kind::export_photos:
        case Defer::Kind::export_previous:
            return started(jobs_->start_export(session, spec, params, host));
        case Defer::Kind::face_model_inspection:
            return started(jobs_->start_inspection(session, params, host));
        case Defer::Kind::when_idle:
            return started(jobs_->start_waiting(session, spec, params, host));
        case Defer::Kind::model_install:
            return jobs_->start_install(session, spec, params, host);
        case Defer::Kind::read_off_frame:
            return started(Jobs::start_read(session, spec, params, host));
        case Defer::Kind::files_off_frame:
            return started(jobs_->start_off_frame(session, spec, params, host));
    }
    return std::nullopt;
}

template <class Run>
base::expected<void, std::string> Driver::start_job(Session& session, Run run, std::function<void()> wake) {
    if (jobs_->find<Run>()) return base::unexpected(std::string(KindOf<Run>::kRefusal));
    if (auto started = run.start(session, std::move(wake)); !started) return started;
    jobs_->add(std::move(run), std::nullopt);
    return {};
}

template <class Run>
Run* Driver::job() {
    return jobs_->held<Run>();
}

template <class Run>
const Run* Driver::job() const {
    return jobs_->held<Run>();
}

template <class Run>
std::optional<typename Run::Ending> Driver::take_ending() {
    return std::exchange(std::get<std::optional<typename Run::Ending>>(jobs_->endings), std::nullopt);
}

// The interface's kinds of job.
template base::expected<void, std::string> Driver::start_job(Session&, import::ImportRun,
                                                             std::function<void()>);
template import::ImportRun* Driver::job<import::ImportRun>();
template const import::ImportRun* Driver::job<import::ImportRun>() const;
template std::optional<import::ImportEnding> Driver::take_ending<import::ImportRun>();
template base::expected<void, std::string> Driver::start_job(Session&, exports::ExportRun,
                                                             std::function<void()>);
template exports::ExportRun* Driver::job<exports::ExportRun>();
template const exports::ExportRun* Driver::job<exports::ExportRun>() const;
template std::optional<exports::ExportEnding> Driver::take_ending<exports::ExportRun>();
template base::expected<void, std::string> Driver::start_job(Session&, lightroom_job::CatalogRun,
                                                             std::function<void()>);
template lightroom_job::CatalogRun* Driver::job<lightroom_job::CatalogRun>();
template const lightroom_job::CatalogRun* Driver::job<lightroom_job::CatalogRun>() const;
template std::optional<lightroom_job::CatalogEnding> Driver::take_ending<lightroom_job::CatalogRun>();
template base::expected<void, std::string> Driver::start_job(Session&, merge::MergeIntoLibrary,
                                                             std::function<void()>);
template merge::MergeIntoLibrary* Driver::job<merge::MergeIntoLibrary>();
template const merge::MergeIntoLibrary* Driver::job<merge::MergeIntoLibrary>() const;
template std::optional<Answer> Driver::take_ending<merge::MergeIntoLibrary>();
template base::expected<void, std::string> Driver::start_job(Session&, cmd::face_recognize::FaceScan,
                                                             std::function<void()>);
template cmd::face_recognize::FaceScan* Driver::job<cmd::face_recognize::FaceScan>();
template const cmd::face_recognize::FaceScan* Driver::job<cmd::face_recognize::FaceScan>() const;
template std::optional<cmd::face_recognize::ScanEnding> Driver::take_ending<cmd::face_recognize::FaceScan>();
template base::expected<void, std::string> Driver::start_job(Session&, cmd::denoise::DenoiseWork,
                                                             std::function<void()>);
template cmd::denoise::DenoiseWork* Driver::job<cmd::denoise::DenoiseWork>();
template const cmd::denoise::DenoiseWork* Driver::job<cmd::denoise::DenoiseWork>() const;
template std::optional<cmd::denoise::WorkEnding> Driver::take_ending<cmd::denoise::DenoiseWork>();
// The session's latest preview build, which the session keeps and the driver steps.
template std::optional<cmd::previews::BuildEnding> Driver::take_ending<cmd::previews::BuildRun>();

bool Driver::import_running() const {
    return jobs_->find<import::ImportRun>() != nullptr;
}

template <class Run>
void Driver::step_job(Session& session) {
    jobs_->step_running<Run>(session, DriverHost{});
}

template void Driver::step_job<lightroom_job::CatalogRun>(Session&);

bool Driver::must_wait(const Request& request, bool interface_importing) const {
    if ((jobs_->channel_import() || jobs_->waiting || jobs_->off_frame) && !request.reads_only) return true;
    const CommandSpec* spec = request.command;
    if (spec == nullptr) return false;
    // An import asked for while the interface's runs comes after it, as its own undo step.
    if ((import_running() || interface_importing) && spec->defer.kind == Defer::Kind::import) return true;
    const Running* exporting = jobs_->find<exports::ExportRun>();
    if (exporting == nullptr || !is_export(*spec)) return false;
    // A background export asked for while the interface's own runs is not held: its start refuses it, as
    // it refuses any second background export. Every other export comes after the running one.
    return exporting->answers() || !asks_background(request.params);
}

void Driver::step_jobs(Session& session, const DriverHost& host) {
    jobs_->follow_preview_build(session);
    jobs_->step_running(session, host);
    jobs_->step_waiting(session, host);
    jobs_->step_off_frame(session, host);
    jobs_->step_inspections(session);
}

}  // namespace vm::engine::jobs
