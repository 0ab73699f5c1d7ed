#include <fmt/format.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <engine/commands/command.hpp>
#include <engine/commands/face_models.hpp>
#include <engine/commands/library_import.hpp>
#include <engine/export/request.hpp>
#include <engine/export/run.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <memory>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/control_jobs.hpp>
#include <ui/shell/frame_waker.hpp>
#include <utility>

namespace vm::ui::control_jobs {
namespace {

namespace exports = engine::exports;
using base::log::Level;

using Later = engine::Defer::Kind;

constexpr std::string_view kLogTarget = "velmora_ui::control_jobs";
constexpr std::string_view kInspectorGone = "the inspection of the model file ended without an answer";

// The control methods that run a command, and the key of its name.
constexpr std::string_view kCommandMethods[] = {"command", "engine.execute", "ui.menu.invoke"};
// The methods that only read, answered while an import runs (as are the commands whose rows say they only
// read).
constexpr std::string_view kReadMethods[] = {"ui.inspect",   "ui.widgets",      "ui.menu.list",
                                             "ui.menu.tree", "engine.commands", "ui.screenshot"};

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

bool is_export(const engine::CommandSpec& spec) {
    return spec.defer.kind == Later::export_photos || spec.defer.kind == Later::export_previous;
}

std::optional<base::expected<LaterAnswer, std::string>> start_import(VelmoraApp& app,
                                                                     const engine::CommandSpec& spec,
                                                                     const json::Value& params) {
    Jobs& jobs = app.long_ops().control;
    if (jobs.import) return std::nullopt;
    engine::Session& session = app.session();
    // What the command refuses before it starts is left to the command, run at once, which refuses it.
    if (spec.run == nullptr) return std::nullopt;
    if (spec.available && spec.available(session)) return std::nullopt;
    if (engine::cmd::refused_params(spec, params)) return std::nullopt;
    auto request = engine::cmd::library::import_params(session, params);
    if (!request || request->paths.empty()) return std::nullopt;
    auto run = engine::import::ImportRun::make(session, std::move(*request));
    if (!run.prepare_whole(session, app.repainter())) return std::nullopt;
    auto [tx, rx] = base::channel<Answer>();
    std::optional<json::Value> journal;
    if (spec.journal) journal = params;
    jobs.import.emplace(Import{spec.name, std::move(run), std::move(journal), std::move(tx)});
    return LaterAnswer{std::move(rx)};
}

std::optional<base::expected<LaterAnswer, std::string>> start_export(VelmoraApp& app,
                                                                     const engine::CommandSpec& spec,
                                                                     const json::Value& params) {
    Jobs& jobs = app.long_ops().control;
    if (jobs.exporting) return std::nullopt;
    json::Value given = params;
    if (spec.defer.kind == Later::export_previous) {
        const auto& previous = app.session().prefs().last_export;
        if (!previous) return std::nullopt;
        given = formats::exports::ExportOptions::known_keys_only(*previous);
    }
    // A refusal is left to the command, run at once, which logs it and shows it as the status; so is a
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

// Runs a command that waits for work on its own thread at once. That work may begin while it runs (a
// download that arrives meanwhile starts installing rather than hold the frame): the answer of a command
// that only reads is then dropped, and it waits as if the work had been running.
std::optional<Answer> run_waiting_command(VelmoraApp& app, const engine::CommandSpec& spec,
                                          json::Value params) {
    auto answer = app.run_sent(spec.name, std::move(params));
    if (spec.defer.asked_again && spec.defer.busy(app.session())) return std::nullopt;
    return answer;
}

std::optional<base::expected<LaterAnswer, std::string>> start_wait(VelmoraApp& app,
                                                                   const engine::CommandSpec& spec,
                                                                   const json::Value& params) {
    Jobs& jobs = app.long_ops().control;
    if (spec.defer.busy == nullptr || jobs.face_wait) return std::nullopt;
    auto [tx, rx] = base::channel<Answer>();
    // A command with nothing to wait for runs at once.
    if (!spec.defer.busy(app.session()))
        if (auto answer = run_waiting_command(app, spec, params)) {
            (void)tx.send(std::move(*answer));
            return LaterAnswer{std::move(rx)};
        }
    jobs.face_wait.emplace(FaceWait{&spec, params, std::move(tx)});
    return LaterAnswer{std::move(rx)};
}

std::optional<base::expected<LaterAnswer, std::string>> start_face_inspection(VelmoraApp& app,
                                                                              const json::Value& params) {
    // A path the command refuses before it reads the file is left to the command, run at once, which
    // refuses it.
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
            slot->name, std::move(slot->journal), [&](engine::Session& s) -> engine::CommandResult {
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
    if (!slot || slot->spec->defer.busy(app.session())) return;
    // Its work has ended: the command runs as it runs at once, with nothing left to wait for.
    auto answer = run_waiting_command(app, *slot->spec, slot->params);
    if (!answer) return;
    (void)slot->answer.send(std::move(*answer));
    slot.reset();
    app.waker()->request();
}

}  // namespace

std::optional<base::expected<LaterAnswer, std::string>> start(VelmoraApp& app, std::string_view name,
                                                              const json::Value& params) {
    const engine::CommandSpec* spec = commands::find_command(name);
    if (spec == nullptr) return std::nullopt;
    switch (spec->defer.kind) {
        case Later::now:
        case Later::face_model_install:
        case Later::denoise_model_install:
        case Later::face_model_dialog:
            return std::nullopt;  // at once, or answered later by the application itself
        case Later::import:
            return start_import(app, *spec, params);
        case Later::export_photos:
        case Later::export_previous:
            return start_export(app, *spec, params);
        case Later::face_model_inspection:
            return start_face_inspection(app, params);
        case Later::when_idle:
            return start_wait(app, *spec, params);
    }
    return std::nullopt;
}

bool reads_only(const ControlRequest& request) {
    if (listed(kReadMethods, request.method)) return true;
    const auto name = command_of(request);
    const engine::CommandSpec* spec = name ? commands::find_command(*name) : nullptr;
    return spec != nullptr && spec->reads_only;
}

bool must_wait(VelmoraApp& app, const ControlRequest& request) {
    const Jobs& jobs = app.long_ops().control;
    if ((jobs.import || jobs.face_wait) && !reads_only(request)) return true;
    if (jobs.exporting) {
        const auto name = command_of(request);
        const engine::CommandSpec* spec = name ? commands::find_command(*name) : nullptr;
        return spec != nullptr && is_export(*spec);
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
