#pragma once
// The Faces kind's model dialog (drawn by dialogs/model_install from the kind's row): a picked or dropped
// ".onnx" file, or a download a model row offers; confirming downloads or installs it.

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstdint>
#include <engine/commands/models/face_models.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/modal_window.hpp>
#include <vector>

namespace vm::ui::dialogs::face_model {

struct FaceModel {
    std::string path;
    json::Value info;
    bool accepted = false;
    static constexpr float kWidth = 460.0f;
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const FaceModel&, const FaceModel&) = default;
};

}  // namespace vm::ui::dialogs::face_model

namespace vm::ui::dialogs::face_model {

// What "dialog.faceModel" answers: null once the dialog shows the file, or why the file could not be read.
using OpenAnswer = base::expected<json::Value, std::string>;

// A file the dialog opened on, hashed and probed on a thread of its own; the answer, when someone waits
// for it, goes to `answer`.
struct PendingInspection {
    std::string path;
    base::Receiver<engine::Expected<engine::cmd::face_models::Inspection>> inspected;
    std::optional<base::Sender<OpenAnswer>> answer;
    // The dialog that was open before, put back when the file cannot be read after all; null when none
    // was, or when it was checking a file too.
    std::shared_ptr<const shell::ModalWindow> before;
};

// Opens the dialog on the file in its checking state: the file is read off the frame thread and the
// dialog shows it once `report_inspections` has the inspection. A path that is no file of a model's size
// is refused at once with the engine's error text, which leaves the open dialog alone, as does a file
// that cannot be read (its error shows as a toast).
base::expected<void, std::string> open_dialog(shell::VelmoraApp& app, const std::string& path);
// `open_dialog` for the control channel: where the command's answer arrives once the dialog shows the
// file, or why it could not be read.
base::expected<base::Receiver<OpenAnswer>, std::string> open_dialog_answered(shell::VelmoraApp& app,
                                                                             const std::string& path);
// Asks the host's file dialog for a face model file, which "dialog.faceModel" then opens the dialog on;
// nothing waits without the service.
void ask_for_file(shell::VelmoraApp& app);
// Shows each file whose inspection has ended in its dialog, while that dialog still waits for it, and
// sends the answers. Cheap enough for every frame.
void report_inspections(shell::VelmoraApp& app);

// The files the dialog opened on that are still being read, kept by the application.
std::vector<PendingInspection>& inspections(shell::VelmoraApp& app);
// Opens the dialog on the download of one "faces.models.list" entry.
void open_download_dialog(shell::VelmoraApp& app, const json::Value& entry);
// The body of the dialog: the file being checked, or the model with its terms; the accept box edits
// `accepted`.
void body(shell::VelmoraApp& app, const kit::Tokens& tokens, dialogs::face_model::FaceModel& dialog);
// The confirm action: the download or the installation, then the settings at the Faces tab. A file is
// installed on the installation thread; its end is reported by `report_installs`.
base::expected<json::Value, std::string> install(shell::VelmoraApp& app, const std::string& path,
                                                 const json::Value& info, bool accepted);
// The installation of the file at `path` on the installation thread, then the settings at the Faces tab.
base::expected<json::Value, std::string> install_file(shell::VelmoraApp& app, const std::string& path,
                                                      const json::Value& info);
// The status line of each installation the dialog started that has ended: the model installed (and in
// use), or why it was not.
void report_installs(shell::VelmoraApp& app);

// "Downloads from {host}. Once it has arrived and checked out, …" for a download info.
std::string download_sentence(const json::Value& info);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area face_model_area();

}  // namespace vm::ui::dialogs::face_model
