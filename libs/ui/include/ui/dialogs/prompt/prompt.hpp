#pragma once
// The one-field dialogs: Create Album, Create Folder, Rename Album and the one-line prompt, each a name
// field that keeps the keyboard, where Enter confirms. Any part of the interface opens the one-line prompt.

#include <catalog/ids.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::prompt {

// Create Album, or Create Folder (of albums) when `folder`.
struct NewAlbum {
    std::optional<catalog::AlbumId> parent;
    std::string name;
    bool folder = false;
    static constexpr dialogs::OnError kOnError = dialogs::OnError::Toast;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const NewAlbum&, const NewAlbum&) = default;
};

struct RenameAlbum {
    std::string name;
    catalog::AlbumId album;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const RenameAlbum&, const RenameAlbum&) = default;
};

// A one-line text prompt: confirming runs `command` with `params`, member `key` set to `value` trimmed.
struct Prompt {
    std::string title;
    std::string label;
    std::string value;
    std::string command;
    std::string key;
    json::Value params;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const Prompt&, const Prompt&) = default;
};

}  // namespace vm::ui::dialogs::prompt

namespace vm::ui::dialogs::prompt {

// Opens a one-line prompt (dropping any open dialog): `title` and `hint` in English, `text` the field's
// first content; confirming runs `command` with `params`, member `key` set to the trimmed text.
void prompt(shell::VelmoraApp& app, std::string title, std::string hint, std::string text,
            std::string command, json::Value params, std::string key);

// The rows that open Create Album, Create Folder and the Save Metadata Preset prompt, as this folder
// registers them with the command table.
shell::commands::Area prompt_area();

}  // namespace vm::ui::dialogs::prompt
