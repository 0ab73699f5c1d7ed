#pragma once
// The AI Denoise kind's model dialog (drawn by panels/models/dialog from the kind's row): a model file the
// AI Denoise tab inspected, or a download a model row offers, with its texts in the interface language.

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

namespace vm::ui::panels::denoise {

// Opens the dialog on the download of one "denoise.models.list" entry.
void open_download_dialog(VelmoraApp& app, const json::Value& entry);
// Opens the dialog on a "denoise.models.inspect" result.
void open_file_dialog(VelmoraApp& app, json::Value info);
// The body of the dialog; the accept box edits `accepted`.
void model_dialog(VelmoraApp& app, const Tokens& tokens, const json::Value& info, bool& accepted);
// The confirm action: the download or the background installation, then the settings at the AI
// Denoise tab.
base::expected<json::Value, std::string> install(VelmoraApp& app, const json::Value& info, bool accepted);
// The background installation of the file an inspected `info` names (the path is the info's), then the
// settings at the AI Denoise tab.
base::expected<json::Value, std::string> install_file(VelmoraApp& app, const std::string& path,
                                                      const json::Value& info);

// "{licence} · {terms}" translated, with the GPL case.
std::string licence_line(const json::Value& model);
// The size text, "Ko" and "Mo" while the interface is French.
std::string mb(std::optional<std::uint64_t> size);
// The text trimmed, capitalised and ending in ".", "!" or "?".
std::string sentence(std::string_view text);
// The download sentence in the interface language.
std::string download_sentence(const json::Value& info);

}  // namespace vm::ui::panels::denoise
