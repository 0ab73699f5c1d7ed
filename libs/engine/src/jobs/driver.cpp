#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <catalog/handoff.hpp>
#include <cstddef>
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
// The channel's commands that wait for their work, then those whose work on files runs off the frame (a
// waiting command whose wait ends starts its work in the same step), then the model files' inspections.
constexpr int kWaitingOrder = 8;
constexpr int kOffFrameOrder = 9;
constexpr int kInspectionOrder = 10;

class Running;

// The running jobs, in the order a frame steps them, and the endings the interface has not taken.
class JobList {
  public:
    // The running job of type `Kind`, the first in the list; none when none of the kind runs.
    template <class Kind>
    Kind* find() const {
        for (const std::unique_ptr<Running>& job : running_)
            if (auto* of_kind = dynamic_cast<Kind*>(job.get())) return of_kind;
        return nullptr;
    }
    // Whether a running job holds the requests that do not only read.
    bool holds_changes() const;
    // Adds a started job after the jobs of its kind and before the kinds a frame steps after it.
    void insert(std::unique_ptr<Running> job);
    // Steps the running jobs of type `Kind` (every job when none is named), in the list's order; those
    // that ended leave the list.
    template <class... Kind>
    void step(Session& session, const DriverHost& host);

    Endings endings;

  private:
    std::vector<std::unique_ptr<Running>> running_;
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
    // Whether the requests that do not only read wait while it runs.
    virtual bool holds_changes() const { return false; }
    // Steps the job; once it has ended, answers its request or keeps its ending in the list's endings, and
    // asks for the frame in which held requests go on when they wait behind it. True once it has ended.
    virtual bool step(Session& session, const DriverHost& host, JobList& list) = 0;
};

bool JobList::holds_changes() const {
    return std::ranges::any_of(running_,
                               [](const std::unique_ptr<Running>& job) { return job->holds_changes(); });
}

void JobList::insert(std::unique_ptr<Running> job) {
    const auto later = std::ranges::find_if(
        running_, [&](const std::unique_ptr<Running>& other) { return other->order() > job->order(); });
    running_.insert(later, std::move(job));
}

template <class... Kind>
void JobList::step(Session& session, const DriverHost& host) {
    for (std::size_t at = 0; at < running_.size();) {
        Running* job = running_[at].get();
        bool of_kind = true;
        if constexpr (sizeof...(Kind) > 0) of_kind = (dynamic_cast<Kind*>(job) || ...);
        const bool ended = of_kind && job->step(session, host, *this);
        // Its step may have added jobs (a command it ran may have started one): it is found again, and
        // those added after it are stepped in this pass.
        const auto now = std::ranges::find(running_, job, &std::unique_ptr<Running>::get);
        at = static_cast<std::size_t>(now - running_.begin());
        if (ended)
            running_.erase(now);
        else
            ++at;
    }
}

template <class Run>
class RunningJob final : public Running {
  public:
    RunningJob(Run run, std::optional<base::Sender<Answer>> answer)
        : run_(std::move(run)), answer_(std::move(answer)) {}

    Run& run() { return run_; }
    int order() const override { return KindOf<Run>::kOrder; }
    bool answers() const override { return answer_.has_value(); }
    // The channel's import holds them; the interface's holds none.
    bool holds_changes() const override { return std::is_same_v<Run, import::ImportRun> && answers(); }

    bool step(Session& session, const DriverHost& host, JobList& list) override {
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
        std::get<std::optional<typename Run::Ending>>(list.endings) = std::move(ending);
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
    bool step(Session& session, const DriverHost&, JobList& list) override {
        // A build replaced by none, or one that has handed over its ending, leaves the list.
        if (!under_way(session)) return true;
        auto ending = WorkState{session}.step_preview_build();
        if (!ending) return false;
        std::get<std::optional<cmd::previews::BuildEnding>>(list.endings) = std::move(ending);
        return true;
    }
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

// A command whose work on files runs on a thread of its own: its row, its parameters, and the step that
// ends it, sent when the work is done. The requests that change the library wait meanwhile, as behind an
// import. One runs at a time.
class OffFrameCommand final : public Running {
  public:
    // Starts the work of `spec`'s command, which answers on `answer`; false when it runs at once instead
    // (another command's work runs, or no thread can start). What the command refuses before its work is
    // left to the command, run at once, which refuses it.
    static bool launch(JobList& list, Session& session, const CommandSpec& spec, const json::Value& params,
                       const DriverHost& host, const base::Sender<Answer>& answer) {
        if (list.find<OffFrameCommand>()) return false;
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
        list.insert(std::make_unique<OffFrameCommand>(spec, params, std::move(finish_rx), answer));
        return true;
    }

    OffFrameCommand(const CommandSpec& spec, json::Value params, base::Receiver<FrameFinish> finish,
                    base::Sender<Answer> answer)
        : spec_(&spec), params_(std::move(params)), finish_(std::move(finish)), answer_(std::move(answer)) {}

    int order() const override { return kOffFrameOrder; }
    bool answers() const override { return true; }
    bool holds_changes() const override { return true; }

    // The work on files is done: the command ends in this frame as it ends when it runs at once, journalled
    // as it is then; what its ending left to write on a thread of its own (`defer.saving`) is written
    // before it is answered, in this frame or a later one.
    bool step(Session& session, const DriverHost& host, JobList&) override {
        if (!ended_answer_) {
            auto got = finish_.try_recv();
            if (!got && got.error() == base::RecvError::empty) return false;
            Answer answer = base::unexpected(std::string(kFilesGone));
            if (got) {
                std::optional<json::Value> journal;
                if (spec_->journal) journal = params_;
                CommandResult ended = session.run_command(spec_->name, std::move(journal), *got);
                answer =
                    ended ? Answer(std::move(*ended)) : Answer(base::unexpected(ended.error().to_string()));
            }
            ended_answer_ = std::move(answer);
        }
        if (spec_->defer.saving != nullptr && spec_->defer.saving(session)) return false;
        (void)answer_.send(std::move(*ended_answer_));
        host.resume_held();
        return true;
    }

  private:
    const CommandSpec* spec_;
    json::Value params_;
    base::Receiver<FrameFinish> finish_;
    base::Sender<Answer> answer_;
    std::optional<Answer> ended_answer_;  // its ending's answer, kept while what it left is written
};

// A command waiting for work of its own on its thread: its row, whose `defer.busy` tells whether that work
// runs. The requests that change the library wait meanwhile. One waits at a time.
class WaitingCommand final : public Running {
  public:
    WaitingCommand(const CommandSpec& spec, json::Value params, base::Sender<Answer> answer)
        : spec_(&spec), params_(std::move(params)), answer_(std::move(answer)) {}

    int order() const override { return kWaitingOrder; }
    bool answers() const override { return true; }
    bool holds_changes() const override { return true; }

    bool step(Session& session, const DriverHost& host, JobList& list) override {
        if (spec_->defer.busy(session)) return false;
        if (spec_->defer.kind == Defer::Kind::files_off_frame) {
            // Its wait has ended: its work starts off the frame, or it runs at once when it cannot.
            if (list.find<OffFrameCommand>()) return false;
            if (!OffFrameCommand::launch(list, session, *spec_, params_, host, answer_))
                (void)answer_.send(host.run(spec_->name, std::move(params_)));
            return true;
        }
        // Its work has ended: the command runs as it runs at once, with nothing left to wait for.
        auto answer = run_waiting_command(session, host, *spec_, params_);
        if (!answer) return false;
        (void)answer_.send(std::move(*answer));
        host.resume_held();
        return true;
    }

  private:
    const CommandSpec* spec_;
    json::Value params_;
    base::Sender<Answer> answer_;
};

// A face-model file being inspected on its own thread; it holds nothing up. Inspections run beside each
// other and are answered in the order they came.
class ModelInspection final : public Running {
  public:
    ModelInspection(std::string path, base::Receiver<Expected<cmd::face_models::Inspection>> inspected,
                    base::Sender<Answer> answer)
        : path_(std::move(path)), inspected_(std::move(inspected)), answer_(std::move(answer)) {}

    int order() const override { return kInspectionOrder; }
    bool answers() const override { return true; }

    bool step(Session& session, const DriverHost&, JobList&) override {
        auto got = inspected_.try_recv();
        if (!got && got.error() == base::RecvError::empty) return false;
        if (!got)
            (void)answer_.send(base::unexpected(std::string(kInspectorGone)));
        else if (!*got)
            (void)answer_.send(base::unexpected(got->error().to_string()));
        else
            (void)answer_.send(cmd::face_models::inspect_reply(session, path_, **got));
        return true;
    }

  private:
    std::string path_;
    base::Receiver<Expected<cmd::face_models::Inspection>> inspected_;
    base::Sender<Answer> answer_;
};

}  // namespace

struct Driver::Jobs {
    // The running jobs, in the order a frame steps them (by kind: at most one of each kind of run, one
    // waiting command, one command's work on files, any number of inspections in the order they came).
    JobList list;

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
        return list.find<RunningJob<Run>>();
    }
    // Adds a started job to the list, before the kinds a frame steps after it.
    template <class Run>
    void add(Run run, std::optional<base::Sender<Answer>> answer) {
        list.insert(std::make_unique<RunningJob<Run>>(std::move(run), std::move(answer)));
    }
    // The session's latest preview build joins the list while it is under way.
    void follow_preview_build(const Session& session) {
        if (list.find<SessionBuild>() == nullptr && SessionBuild::under_way(session))
            list.insert(std::make_unique<SessionBuild>());
    }
    // The interface's job of kind `Run` while it runs.
    template <class Run>
    Run* held() const {
        RunningJob<Run>* job = find<Run>();
        return job != nullptr && !job->answers() ? &job->run() : nullptr;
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
        if (spec.defer.busy == nullptr || list.find<WaitingCommand>()) return std::nullopt;
        auto [tx, rx] = base::channel<Answer>();
        // A command with nothing to wait for runs at once.
        if (!spec.defer.busy(session))
            if (auto answer = run_waiting_command(session, host, spec, params)) {
                (void)tx.send(std::move(*answer));
                return std::move(rx);
            }
        list.insert(std::make_unique<WaitingCommand>(spec, params, std::move(tx)));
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
            if (list.find<WaitingCommand>()) return std::nullopt;
            list.insert(std::make_unique<WaitingCommand>(spec, params, std::move(tx)));
            return std::move(rx);
        }
        if (!OffFrameCommand::launch(list, session, spec, params, host, tx)) return std::nullopt;
        return std::move(rx);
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
        list.insert(std::make_unique<ModelInspection>(path->as_string(), std::move(*started), std::move(tx)));
        return std::move(rx);
    }
};

bool answers_written(const CommandSpec& spec) {
    return spec.defer.kind == Defer::Kind::read_off_frame && spec.defer.written;
}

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
            return std::nullopt;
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
    return std::exchange(std::get<std::optional<typename Run::Ending>>(jobs_->list.endings), std::nullopt);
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
    jobs_->list.step<RunningJob<Run>>(session, DriverHost{});
}

template void Driver::step_job<lightroom_job::CatalogRun>(Session&);

bool Driver::must_wait(const Request& request, bool interface_importing) const {
    if (jobs_->list.holds_changes() && !request.reads_only) return true;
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
    jobs_->list.step(session, host);
}

}  // namespace vm::engine::jobs
