#include <fmt/format.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <engine/command.hpp>
#include <engine/commands/face_models.hpp>
#include <engine/commands/face_recognize.hpp>
#include <engine/commands/library_import.hpp>
#include <engine/export/request.hpp>
#include <engine/export/run.hpp>
#include <engine/id_list.hpp>
#include <engine/session.hpp>
#include <memory>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/control_jobs.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/long_ops.hpp>
#include <utility>

namespace vm::ui::control_jobs {
namespace {

namespace exports = engine::exports;
using base::log::Level;

constexpr std::string_view kLogTarget = "velmora_ui::control_jobs";
constexpr std::string_view kImport = "library.import";
constexpr std::string_view kExport = "app.export";
constexpr std::string_view kExportPrevious = "app.exportPrevious";
constexpr std::string_view kFaceInspect = "faces.models.inspect";
constexpr std::string_view kInspectorGone = "the inspection of the model file ended without an answer";

// The control methods that run a command, and the key of its name.
constexpr std::string_view kCommandMethods[] = {"command", "engine.execute", "ui.menu.invoke"};
// The methods and commands that only read, answered while an import runs.
constexpr std::string_view kReadMethods[] = {"ui.inspect",   "ui.widgets",      "ui.menu.list",
                                             "ui.menu.tree", "engine.commands", "ui.screenshot"};
constexpr std::string_view kReadCommands[] = {
    "catalog.query", "catalog.stats", "library.state", "library.info", "library.previewProgress",
    "albums.list",   "photo.inspect", "develop.get",   "history.list"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// The command a request runs, if it runs one.
std::optional<std::string_view> command_of(const ControlRequest& request) {
    if (!listed(kCommandMethods, request.method)) return std::nullopt;
    for (const std::string_view key : {"command", "id"}) {
        const json::Value* v = request.params.find(key);
        if (v != nullptr && v->is_string()) return std::string_view(v->as_string());
    }
    return std::nullopt;
}

bool is_export(std::string_view name) {
    return name == kExport || name == kExportPrevious;
}

std::optional<base::expected<LaterAnswer, std::string>> start_import(VelmoraApp& app,
                                                                     const json::Value& params) {
    Jobs& jobs = app.long_ops().control;
    if (jobs.import) return std::nullopt;
    engine::Session& session = app.session();
    // What the command refuses before it starts, it refuses at once as before.
    const engine::CommandSpec* spec = engine::cmd::find(kImport);
    if (spec == nullptr || spec->run == nullptr) return std::nullopt;
    if (spec->available && spec->available(session)) return std::nullopt;
    if (engine::cmd::refused_params(*spec, params)) return std::nullopt;
    auto request = engine::cmd::library::import_params(session, params);
    if (!request || request->paths.empty()) return std::nullopt;
    auto run = engine::import::ImportRun::make(session, std::move(*request));
    if (!run.prepare_whole(session, app.repainter())) return std::nullopt;
    auto [tx, rx] = base::channel<Answer>();
    std::optional<json::Value> journal;
    if (spec->journal) journal = params;
    jobs.import.emplace(Import{std::move(run), std::move(journal), std::move(tx)});
    return LaterAnswer{std::move(rx)};
}

std::optional<base::expected<LaterAnswer, std::string>> start_export(VelmoraApp& app, std::string_view name,
                                                                     const json::Value& params) {
    Jobs& jobs = app.long_ops().control;
    if (jobs.exporting) return std::nullopt;
    json::Value given = params;
    if (name == kExportPrevious) {
        const auto& previous = app.session().prefs().last_export;
        if (!previous) return std::nullopt;
        given = formats::exports::ExportOptions::known_keys_only(*previous);
    }
    // A refusal comes from the command run at once, with its log line and status, as before; so does a
    // background export, which answers at once.
    if (engine::invalid_photo_ids(given, "ids")) return std::nullopt;
    engine::Session& session = app.session();
    const exports::FileWriter& writer = app.services().write_file;
    if (!writer) return std::nullopt;
    auto request = exports::ExportRequest::from_params(session, given, control::default_export_dir());
    if (!request || request->background) return std::nullopt;
    auto run = exports::ExportRun::make(session, std::move(*request));
    if (!run) return std::nullopt;
    if (auto started = run->spawn_whole(writer, app.repainter()); !started) {
        base::log::record(Level::Warn, kLogTarget, "no thread for an export: {}", started.error());
        return std::nullopt;  // it runs at once instead
    }
    auto [tx, rx] = base::channel<Answer>();
    jobs.exporting.emplace(Export{std::move(*run), std::move(tx)});
    return LaterAnswer{std::move(rx)};
}

// The face commands that wait for work on its own thread, whether they would wait now, and whether the
// command only reads, so that an answer it gave while work began meanwhile may be dropped and asked again.
struct FaceWaiter {
    std::string_view name;
    bool (*busy)(engine::Session&);
    bool reads_only = false;
};
constexpr FaceWaiter kFaceWaiters[] = {
    {"faces.pump", &engine::cmd::face_recognize::reading_model},
    {"faces.unnamed", &engine::cmd::face_recognize::reading_look_alike_model},
    {"faces.person", &engine::cmd::face_recognize::reading_look_alike_model},
    {"faces.index", &engine::cmd::face_recognize::reading_model_to_index},
    {"faces.suggest", &engine::cmd::face_recognize::reading_model_to_index},
    {"faces.evaluate", &engine::cmd::face_recognize::reading_model_to_index},
    {"faces.models.downloads", &engine::cmd::face_models::installing_downloads, true}};

const FaceWaiter* face_waiter(std::string_view name) {
    const auto* waiter = std::find_if(std::begin(kFaceWaiters), std::end(kFaceWaiters),
                                      [&](const FaceWaiter& w) { return w.name == name; });
    return waiter == std::end(kFaceWaiters) ? nullptr : waiter;
}

// Runs the waiter's command at once. Its work may begin while it runs (a download that arrives meanwhile
// starts installing rather than hold the frame): the answer of a command that only reads is then dropped,
// and it waits as if it had been busy.
std::optional<Answer> run_face_command(VelmoraApp& app, const FaceWaiter& waiter, json::Value params) {
    auto answer = app.run_sent(waiter.name, std::move(params));
    if (waiter.reads_only && waiter.busy(app.session())) return std::nullopt;
    return answer;
}

std::optional<base::expected<LaterAnswer, std::string>> start_face_wait(VelmoraApp& app,
                                                                        std::string_view name,
                                                                        const json::Value& params) {
    Jobs& jobs = app.long_ops().control;
    const FaceWaiter* waiter = face_waiter(name);
    if (waiter == nullptr || jobs.face_wait) return std::nullopt;
    auto [tx, rx] = base::channel<Answer>();
    // A command with nothing to wait for runs at once.
    if (!waiter->busy(app.session()))
        if (auto answer = run_face_command(app, *waiter, params)) {
            (void)tx.send(std::move(*answer));
            return LaterAnswer{std::move(rx)};
        }
    jobs.face_wait.emplace(FaceWait{waiter->name, params, waiter->busy, std::move(tx)});
    return LaterAnswer{std::move(rx)};
}

std::optional<base::expected<LaterAnswer, std::string>> start_face_inspection(VelmoraApp& app,
                                                                              const json::Value& params) {
    // A path the command refuses before it reads the file is refused at once, by the command, as before.
    if (engine::cmd::invalid_text(params)) return std::nullopt;
    const json::Value* path = params.find("path");
    if (path == nullptr || !path->is_string()) return std::nullopt;
    auto started = engine::cmd::face_models::inspect_later(app.session(), path->as_string(), app.repainter());
    if (!started) return std::nullopt;
    auto [tx, rx] = base::channel<Answer>();
    app.long_ops().control.face_inspections.push_back(
        FaceInspection{path->as_string(), std::move(*started), std::move(tx)});
    return LaterAnswer{std::move(rx)};
}

void tick_import(VelmoraApp& app) {
    auto& slot = app.long_ops().control.import;
    if (!slot) return;
    engine::Session& session = app.session();
    if (!slot->committed) {
        if (!slot->run.whole_ready()) return;
        // Committed as the command commits when it runs at once, in one step, recorded in the command
        // journal; its save goes to the journal writer, so that the frame does not wait for the disk.
        auto result = session.run_command(
            kImport, std::move(slot->journal), [&](engine::Session& s) -> engine::CommandResult {
                const std::size_t undo_mark = s.undo().size();
                auto out = slot->run.commit_whole(s);
                if (!out) return out;
                slot->run.finish(s, undo_mark, engine::import::kEnglishUndoWords, true);
                return out;
            });
        slot->run.hold_until_saved(session, std::move(result));
        slot->committed = true;
    }
    auto saved = slot->run.saved_result(session);
    if (!saved) return;
    (void)slot->answer.send(*saved ? Answer(std::move(**saved))
                                   : Answer(base::unexpected(saved->error().to_string())));
    slot.reset();
    app.waker()->request();  // requests held behind it go on
}

void tick_export(VelmoraApp& app) {
    auto& slot = app.long_ops().control.exporting;
    if (!slot) return;
    auto answer = slot->run.poll_whole(app.session());
    if (!answer) return;
    (void)slot->answer.send(std::move(*answer));
    slot.reset();
    app.waker()->request();
}

void tick_face_inspections(VelmoraApp& app) {
    std::erase_if(app.long_ops().control.face_inspections, [&](FaceInspection& pending) {
        auto got = pending.inspected.try_recv();
        if (!got && got.error() == base::RecvError::empty) return false;
        if (!got)
            (void)pending.answer.send(base::unexpected(std::string(kInspectorGone)));
        else if (!*got)
            (void)pending.answer.send(base::unexpected(got->error().to_string()));
        else
            (void)pending.answer.send(
                engine::cmd::face_models::inspect_reply(app.session(), pending.path, **got));
        return true;
    });
}

void tick_face_wait(VelmoraApp& app) {
    auto& slot = app.long_ops().control.face_wait;
    if (!slot || slot->busy(app.session())) return;
    // Its work has ended: the command runs as it runs at once, with nothing left to wait for.
    auto answer = run_face_command(app, *face_waiter(slot->name), slot->params);
    if (!answer) return;
    (void)slot->answer.send(std::move(*answer));
    slot.reset();
    app.waker()->request();
}

}  // namespace

std::optional<base::expected<LaterAnswer, std::string>> start(VelmoraApp& app, std::string_view name,
                                                              const json::Value& params) {
    if (name == kImport) return start_import(app, params);
    if (is_export(name)) return start_export(app, name, params);
    if (auto waiting = start_face_wait(app, name, params)) return waiting;
    if (name == kFaceInspect) return start_face_inspection(app, params);
    return std::nullopt;
}

bool reads_only(const ControlRequest& request) {
    if (listed(kReadMethods, request.method)) return true;
    const auto name = command_of(request);
    return name && listed(kReadCommands, *name);
}

bool must_wait(VelmoraApp& app, const ControlRequest& request) {
    const Jobs& jobs = app.long_ops().control;
    if ((jobs.import || jobs.face_wait) && !reads_only(request)) return true;
    if (jobs.exporting) {
        const auto name = command_of(request);
        return name && is_export(*name);
    }
    return false;
}

void tick(VelmoraApp& app) {
    tick_import(app);
    tick_export(app);
    tick_face_wait(app);
    tick_face_inspections(app);
}

}  // namespace vm::ui::control_jobs
