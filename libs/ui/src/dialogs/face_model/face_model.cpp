/*
 * Takes a face model from a chosen file or a download entry through its dialog to installation.
 * Opening a file starts an inspection off the frame thread and shows a FaceModel dialog whose info
 * is still null; report_inspections later fills in the result or brings the earlier dialog back.
 * Confirming goes through model_install, while install_file starts an installation whose answer
 * report_installs collects. Pending answers wait in lists kept by the app, and both report
 * functions only poll them, so they must be called repeatedly. The command "dialog.faceModel"
 * leads into the same path, asking for a file first if none is given.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <engine/commands/models/face_models.hpp>
#include <filesystem>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/model_install/model_install.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/pick.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::face_model {
namespace {

using panels::faces::model_kind;

constexpr std::string_view kInstallCommand = "faces.models.install";
// Used when the channel closes before an answer was sent, as opposed to an installation that
// reports its own error.
constexpr std::string_view kWorkerGone = "the installation ended without an answer";
constexpr std::string_view kInspectCommand = "faces.models.inspect";
constexpr std::string_view kInspectorGone = "the inspection ended without an answer";

// The answers of the face-model installations the dialog started, which run off the frame thread.
struct InstallAnswers {
    // An entry stays until its answer has come or its channel has closed; report_installs then
    // removes it.
    std::vector<base::Receiver<base::expected<json::Value, std::string>>> answers;
};

// A model without a role compares unequal and so counts as no detector.
bool is_detector(const json::Value& model) {
    return panels::model_info::text(model, "role") == std::optional<std::string>("detector");
}

// The call is qualified because this namespace has an open_dialog of its own, which takes a path.
void open_settings(shell::VelmoraApp& app) {
    ui::dialogs::open_dialog(app.state(), dialogs::Dialog{dialogs::settings::Settings{"faces"}});
}

// The status line and the log of a file the dialog cannot show.
std::string refused(shell::VelmoraApp& app, std::string text) {
    base::log::record(base::log::Level::Warn, "velmora_ui", "{}: {}", kInspectCommand, text);
    // Copied, not moved: the same text goes back to the caller for its answer or toast.
    app.state().status = text;
    return text;
}

// The face-model dialog that waits for the inspection of its file, or nullptr.
const dialogs::face_model::FaceModel* checking(const dialogs::Dialog* open) {
    // Null info is the sole mark of a dialog still being checked, so a dialog with a result must
    // not carry null.
    const auto* d = open ? open->get_if<dialogs::face_model::FaceModel>() : nullptr;
    return d != nullptr && d->info.is_null() ? d : nullptr;
}

// Whether the open dialog is the one that waits for the inspection of `path`.
bool waits_for(const shell::VelmoraApp& app, const std::string& path) {
    // The dialog may have been closed, or opened for another file, while the inspection ran.
    // Comparing the path keeps a late result from replacing what is open now.
    const auto* d = checking(dialogs::open_dialog_of(app.state()));
    return d != nullptr && d->path == path;
}

// If the inspection cannot start, the error is returned before the pending list or the open dialog
// is touched.
base::expected<void, std::string> start_inspection(shell::VelmoraApp& app, const std::string& path,
                                                   std::optional<base::Sender<OpenAnswer>> answer) {
    auto started = engine::cmd::face_models::inspect_later(app.session(), path, app.repainter());
    if (!started) return base::unexpected(refused(app, started.error().to_string()));
    // The dialog before is kept to come back, unless it too was checking a file: that one is given up.
    shell::UiState& state = app.state();
    // Has to come before open_dialog below, which replaces the current dialog: the entry must hold
    // the one that is open now.
    inspections(app).push_back(
        PendingInspection{path, std::move(*started), std::move(answer),
                          checking(dialogs::open_dialog_of(state)) ? nullptr : state.dialog});
    // Without its inspection the dialog shows that the file is being checked.
    ui::dialogs::open_dialog(app.state(),
                             dialogs::Dialog{dialogs::face_model::FaceModel{path, json::Value(), false}});
    return {};
}

}  // namespace

// With no receiver to answer, a failure found later by the inspection is shown as a toast.
base::expected<void, std::string> open_dialog(shell::VelmoraApp& app, const std::string& path) {
    return start_inspection(app, path, std::nullopt);
}

// Success here only means that the inspection has started. The receiver later gets a null value
// when the file could be inspected, or the error text.
base::expected<base::Receiver<OpenAnswer>, std::string> open_dialog_answered(shell::VelmoraApp& app,
                                                                             const std::string& path) {
    auto [sender, receiver] = base::channel<OpenAnswer>();
    if (auto started = start_inspection(app, path, std::move(sender)); !started)
        return base::unexpected(std::move(started.error()));
    return std::move(receiver);
}

std::vector<PendingInspection>& inspections(shell::VelmoraApp& app) {
    return app.kept<std::vector<PendingInspection>>();
}

// Goes through all pending inspections without blocking. Returning true from the lambda removes
// the entry, so each one is reported once.
void report_inspections(shell::VelmoraApp& app) {
    std::erase_if(inspections(app), [&](PendingInspection& pending) {
        auto got = pending.inspected.try_recv();
        // An empty channel means the inspection is still running. Any other receive error means
        // that no answer will come, and it is handled as a failure below.
        if (!got && got.error() == base::RecvError::empty) return false;
        // If the dialog no longer waits for this file, the result is not shown, but a caller
        // holding the receiver still gets an answer.
        const bool waiting = waits_for(app, pending.path);
        if (got && *got) {
            if (waiting)
                ui::dialogs::open_dialog(
                    app.state(),
                    dialogs::Dialog{dialogs::face_model::FaceModel{
                        pending.path,
                        engine::cmd::face_models::inspect_reply(app.session(), pending.path, **got), false}});
            // Sent after the dialog has been opened with the result, so the caller hears of it
            // once there is something to see.
            if (pending.answer) (void)pending.answer->send(json::Value());
            return true;
        }
        std::string text = refused(app, got ? got->error().to_string() : std::string(kInspectorGone));
        // Puts back the dialog that was open before the check. `before` is null if there was none
        // or if it was itself checking a file, and then no dialog is left open.
        if (waiting) app.state().dialog = std::move(pending.before);
        // The failure goes either to the waiting caller or to a toast, not to both; the status
        // line and the log have it already.
        if (pending.answer)
            (void)pending.answer->send(base::unexpected(std::move(text)));
        else
            app.toast_error(std::move(text));
        return true;
    });
}

// The info is built from the entry itself, so no inspection is started and nothing is added to the
// pending list.
void open_download_dialog(shell::VelmoraApp& app, const json::Value& entry) {
    ui::dialogs::open_dialog(app.state(),
                             dialogs::Dialog{dialogs::face_model::FaceModel{
                                 "", panels::model_info::download_info(entry, std::nullopt), false}});
}

// The ending depends on the role: a detector is only installed, while another model is also put to
// use and turns recognition on. report_installs makes the same distinction in its status text.
std::string download_sentence(const json::Value& info) {
    const std::string host = panels::model_info::text(info, "host").value_or("its own repository");
    const std::string_view tail = is_detector(panels::model_info::object(info, "model"))
                                      ? ""
                                      : ", starts using it and turns face recognition on";
    return fmt::format(
        "Downloads from {}. Once it has arrived and checked out, Kestrane Ruzidav installs it{}.", host,
        tail);
}

void body(shell::VelmoraApp& app, const kit::Tokens& tokens, dialogs::face_model::FaceModel& d) {
    if (d.info.is_null()) {
        // A file name need not be valid UTF-8, which ImGui expects of its text, so it is converted
        // first. "/models/face.onnx" reads "Checking face.onnx…".
        const std::string name = base::utf8_lossy(std::filesystem::path(d.path).filename().string());
        kit::widgets::paint::text_item(kit::widgets::paint::regular(), ImGui::GetFontSize(),
                                       tokens.text_muted, kit::i18n::format("Checking {}…", name));
        kit::widgets::add(std::string_view("faceModel:checking"), kit::widgets::last_item());
        return;
    }
    dialogs::model_install::body(app, tokens, model_kind(), d.info, d.accepted);
}

base::expected<json::Value, std::string> install(shell::VelmoraApp& app, const std::string& path,
                                                 const json::Value& info, bool accepted) {
    return dialogs::model_install::install(app, model_kind(), path, info, accepted);
}

// The empty object returned means that the installation has started, not that it succeeded. The
// outcome appears later in the status line, through report_installs.
base::expected<json::Value, std::string> install_file(shell::VelmoraApp& app, const std::string& path,
                                                      const json::Value&) {
    json::Value p = json::Value::object();
    p.set("path", path);
    // Set whatever the user did, since this function does not ask about the terms; that has to be
    // settled before the call.
    p.set("acknowledged", true);
    // Read, copied and self-tested on the installation thread; the faces pump finishes it.
    auto started = engine::cmd::face_models::install_later(app.session(), p);
    if (!started) {
        std::string text = started.error().to_string();
        base::log::record(base::log::Level::Warn, "velmora_ui", "{}: {}", kInstallCommand, text);
        app.state().status = text;
        return base::unexpected(std::move(text));
    }
    // The receiver has to be kept, or the outcome could never be reported.
    app.kept<InstallAnswers>().answers.push_back(std::move(*started));
    open_settings(app);
    return json::Value::object();
}

void report_installs(shell::VelmoraApp& app) {
    std::erase_if(app.kept<InstallAnswers>().answers, [&](auto& answer) {
        auto got = answer.try_recv();
        if (!got && got.error() == base::RecvError::empty) return false;
        // Counted up before the outcome is looked at, so a failed installation raises it as well.
        ++panels::faces::scan(app).models_generation;
        // `got` is tested first because it holds no inner result when the channel has closed; that
        // case takes the fixed text instead of an error of its own.
        if (!got || !*got) {
            std::string text = got ? std::move(got->error()) : std::string(kWorkerGone);
            base::log::record(base::log::Level::Warn, "velmora_ui", "{}: {}", kInstallCommand, text);
            app.state().status = std::move(text);
            return true;
        }
        const json::Value& what = panels::model_info::object(**got, "installed");
        const std::string name = panels::model_info::text(what, "name").value_or("The model");
        // A model without a name that is no detector reads "The model is installed and in use:
        // face recognition is on".
        app.state().status = is_detector(what)
                                 ? fmt::format("{} is installed", name)
                                 : fmt::format("{} is installed and in use: face recognition is on", name);
        return true;
    });
}

}  // namespace vm::ui::dialogs::face_model

namespace vm::ui::dialogs::face_model {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

constexpr std::string_view kDialogId = "dialog.faceModel";

// The file chooser whose answer comes back as the command `kDialogId` given `params` and the file's path.
void ask(shell::VelmoraApp& app, const json::Value& params) {
    (void)shell::pick::ask(
        app, kDialogId, params, "path",
        shell::PickRequest::file(std::string(kit::i18n::tr("Add Face Model…")), "ONNX", {"onnx"}));
}

// Without a path this only opens the file chooser and answers Done. The choice runs the command
// again with "path" added to the same params, and that second call opens the dialog.
UiAnswer dialog_face_model(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    if (const auto path = text_param(params, "path")) {
        if (auto opened = dialogs::face_model::open_dialog(app, *path); !opened)
            return Failed{std::move(opened.error())};
    } else {
        ask(app, params);
    }
    return Done{};
}

// "dialog.faceModel" given a path: the file is read off the frame thread, and the answer comes once the
// dialog shows it.
std::optional<base::expected<shell::LaterAnswer, std::string>> dialog_face_model_later(
    shell::VelmoraApp& app, const json::Value& params) {
    const json::Value* path = params.find("path");
    // Without a path there is no inspection to wait for, so there is no later answer either.
    if (path == nullptr || !path->is_string()) return std::nullopt;
    auto opened = dialogs::face_model::open_dialog_answered(app, path->as_string());
    if (!opened) return base::unexpected(std::move(opened.error()));
    return shell::LaterAnswer{std::move(*opened)};
}

// The row has two ways to answer: `run` at once, and `later` when the inspection of a given path
// has ended.
constexpr UiCommandRow kFaceModelRows[] = {
    {.id = kDialogId,
     .label = "Add Face Model…",
     .run = app_handler<&dialog_face_model>,
     .later = &dialog_face_model_later},
};

}  // namespace

shell::commands::Area face_model_area() {
    return {.rows = kFaceModelRows};
}

// Passes no params of its own, so the command comes back with the chosen path alone.
void ask_for_file(shell::VelmoraApp& app) {
    ask(app, json::Value::object());
}

}  // namespace vm::ui::dialogs::face_model

namespace vm::ui {

// One dialog type serves both cases; a string under "download" in the info is what makes it a
// download.
std::string dialogs::face_model::FaceModel::window_title() const {
    const json::Value* download = info.find("download");
    return download != nullptr && download->is_string() ? "Download Face Model" : "Add Face Model";
}

void dialogs::face_model::FaceModel::body(shell::VelmoraApp& app, dialogs::Flags&,
                                          const kit::Tokens& tokens) {
    dialogs::face_model::body(app, tokens, *this);
}

// Close alone for a model the program cannot use; otherwise enabled once the terms are accepted.
dialogs::ButtonRow dialogs::face_model::FaceModel::buttons() const {
    // Info without a "kind" compares unequal and goes on to the two-button row.
    if (panels::model_info::text(info, "kind") == "unsupported") return dialogs::ButtonRow::close_only();
    dialogs::ButtonRow row =
        dialogs::ButtonRow::ok_cancel(panels::model_info::text(info, "download") ? "Download" : "Install");
    // Each FaceModel dialog opened here starts with `accepted` false, so the button stays disabled
    // during the check, and the terms must be accepted anew once the result replaces the dialog.
    row.confirm_enabled = accepted;
    return row;
}

dialogs::Answer dialogs::face_model::FaceModel::confirm(shell::VelmoraApp& app) const {
    return dialogs::face_model::install(app, path, info, accepted);
}

}  // namespace vm::ui
