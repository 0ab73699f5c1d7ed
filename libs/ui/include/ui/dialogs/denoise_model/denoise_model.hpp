#pragma once
// The AI Denoise kind's model dialog (drawn by dialogs/model_install from the kind's row): a model file
// the AI Denoise tab inspected, or a download a model row offers, with its texts in the interface language.

#include <base/expected.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/dialogs/frame/kind_traits.hpp>

namespace vm::ui::dialogs::denoise_model {

struct DenoiseModel {
    json::Value info;
    bool accepted = false;
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const DenoiseModel&, const DenoiseModel&) = default;
};

}  // namespace vm::ui::dialogs::denoise_model

namespace vm::ui::dialogs::denoise_model {

// Opens the dialog on the download of one "denoise.models.list" entry.
void open_download_dialog(shell::VelmoraApp& app, const json::Value& entry);
// Opens the dialog on a "denoise.models.inspect" result.
void open_file_dialog(shell::VelmoraApp& app, json::Value info);
// The body of the dialog; the accept box edits `accepted`.
void body(shell::VelmoraApp& app, const kit::Tokens& tokens, const json::Value& info, bool& accepted);
// The confirm action: the download or the background installation, then the settings at the AI
// Denoise tab.
base::expected<json::Value, std::string> install(shell::VelmoraApp& app, const json::Value& info,
                                                 bool accepted);
// The background installation of the file an inspected `info` names (the path is the info's), then the
// settings at the AI Denoise tab.
base::expected<json::Value, std::string> install_file(shell::VelmoraApp& app, const std::string& path,
                                                      const json::Value& info);

// The download sentence in the interface language.
std::string download_sentence(const json::Value& info);

}  // namespace vm::ui::dialogs::denoise_model
