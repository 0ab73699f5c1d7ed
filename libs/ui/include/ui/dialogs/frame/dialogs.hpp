#pragma once
// What confirming the open dialog does: the engine command each kind runs, with its parameters.

#include <base/expected.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <string>

namespace vm::engine {
class Session;
}
namespace vm::formats::exports {
struct ExportOptions;
struct Resize;
}  // namespace vm::formats::exports

namespace vm::ui {
class VelmoraApp;
struct Dialog;
}  // namespace vm::ui

namespace vm::ui::dialogs {

// Whether the segmentation model can only be installed by hand: it is not installed, no download
// runs and no download mirror is configured.
bool sam_by_hand(engine::Session& session);

// Carries out the confirm action of `dialog` (the working copy) through `VelmoraApp::run`: the
// command's result, or its error text. Kinds that only show something succeed with null.
base::expected<json::Value, std::string> confirm_dialog(VelmoraApp& app, Dialog& dialog);

// The export options of the Export dialog: `options` with no size when `full_size`, else `resize`, and
// the file-size limit `limit_kb` (0: none); and the same written as `ExportOptions::to_json` writes them.
formats::exports::ExportOptions export_dialog_options(const formats::exports::ExportOptions& options,
                                                      bool full_size, const formats::exports::Resize& resize,
                                                      std::uint32_t limit_kb);
json::Value export_dialog_params(const formats::exports::ExportOptions& options, bool full_size,
                                 const formats::exports::Resize& resize, std::uint32_t limit_kb);

// Opens a one-line prompt (dropping any open dialog): `title` and `hint` in English, `text` the field's
// first content; confirming runs `command` with `params`, member `key` set to the trimmed text.
void prompt(VelmoraApp& app, std::string title, std::string hint, std::string text, std::string command,
            json::Value params, std::string key);

// Runs "album.createSmart" with `params`; on success the new album is the one the sidebar reveals.
base::expected<json::Value, std::string> created_in(VelmoraApp& app, json::Value params);

}  // namespace vm::ui::dialogs
