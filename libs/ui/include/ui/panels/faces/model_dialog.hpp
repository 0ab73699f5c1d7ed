#pragma once
// The Faces kind's model dialog (drawn by panels/models/dialog from the kind's row): a picked or dropped
// ".onnx" file, or a download a model row offers; confirming downloads or installs it.

#include <base/expected.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui {
class VelmoraApp;
struct Tokens;
}  // namespace vm::ui

namespace vm::ui::panels::faces {

// Inspects the file and opens the dialog on it; the engine's error text leaves the open dialog alone.
base::expected<void, std::string> open_dialog(VelmoraApp& app, const std::string& path);
// Opens the dialog on the download of one "faces.models.list" entry.
void open_download_dialog(VelmoraApp& app, const json::Value& entry);
// The body of the dialog; the accept box edits `accepted`.
void model_dialog(VelmoraApp& app, const Tokens& tokens, const json::Value& info, bool& accepted);
// The confirm action: the download or the installation, then the settings at the Faces tab. A file is
// installed on the installation thread; its end is reported by `report_installs`.
base::expected<json::Value, std::string> install(VelmoraApp& app, const std::string& path,
                                                 const json::Value& info, bool accepted);
// The installation of the file at `path` on the installation thread, then the settings at the Faces tab.
base::expected<json::Value, std::string> install_file(VelmoraApp& app, const std::string& path,
                                                      const json::Value& info);
// The status line of each installation the dialog started that has ended: the model installed (and in
// use), or why it was not.
void report_installs(VelmoraApp& app);

// "{licence} · {terms}", never translated.
std::string licence_line(const json::Value& model);
// The size text in "KB" and "MB"; empty without a size.
std::string mb(std::optional<std::uint64_t> size);
// The text trimmed, capitalised and ending in ".", "!" or "?".
std::string sentence(std::string_view text);
// "Downloads from {host}. Once it has arrived and checked out, …" for a download info.
std::string download_sentence(const json::Value& info);

}  // namespace vm::ui::panels::faces
