#pragma once
// The one-field dialogs: Create Album, Create Folder, Rename Album and the one-line prompt, each a name
// field that keeps the keyboard, where Enter confirms. Any part of the interface opens the one-line prompt.

#include <json/value.hpp>
#include <string>
#include <ui/shell/commands/area.hpp>

namespace vm::ui {
class VelmoraApp;
}  // namespace vm::ui

namespace vm::ui::dialogs {

// Opens a one-line prompt (dropping any open dialog): `title` and `hint` in English, `text` the field's
// first content; confirming runs `command` with `params`, member `key` set to the trimmed text.
void prompt(VelmoraApp& app, std::string title, std::string hint, std::string text, std::string command,
            json::Value params, std::string key);

// The rows that open Create Album, Create Folder and the Save Metadata Preset prompt, as this folder
// registers them with the command table.
commands::Area prompt_area();

}  // namespace vm::ui::dialogs
