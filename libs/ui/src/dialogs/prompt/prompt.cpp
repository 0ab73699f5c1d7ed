// The one-field dialogs: Create Album, Create Folder, Rename Album and the one-line prompt.
#include <base/utf8.hpp>
#include <engine/commands/library/library.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/menus/menus.hpp>
#include <utility>

namespace vm::ui {
namespace {

// The one name field: it keeps the keyboard, and Enter confirms.
void name_body(std::string& text, std::string_view hint, dialogs::Flags& flags) {
    const dialogs::TextField f = dialogs::text_field("dialogName", text, hint, true);
    // Enter counts when it also ended the edit in this frame, so leaving the field by a click does
    // not confirm. The flag is set but not cleared here, so a confirmation raised elsewhere in the
    // same frame is kept.
    if (f.deactivated && f.enter) flags.confirm = true;
}

}  // namespace

std::string dialogs::prompt::NewAlbum::window_title() const {
    return folder ? "Create Folder" : "Create Album";
}

void dialogs::prompt::NewAlbum::body(shell::VelmoraApp&, dialogs::Flags& flags, const kit::Tokens&) {
    name_body(name, "Name", flags);
}

std::string dialogs::prompt::RenameAlbum::window_title() const {
    return "Rename Album";
}

void dialogs::prompt::RenameAlbum::body(shell::VelmoraApp&, dialogs::Flags& flags, const kit::Tokens&) {
    name_body(name, "Name", flags);
}

std::string dialogs::prompt::Prompt::window_title() const {
    return title;
}

void dialogs::prompt::Prompt::body(shell::VelmoraApp&, dialogs::Flags& flags, const kit::Tokens&) {
    name_body(value, label, flags);
}

// "album.create" (adding the selection to an album, not to a folder), revealing the new album.
dialogs::Answer dialogs::prompt::NewAlbum::confirm(shell::VelmoraApp& app) const {
    // One flag decides two entries: with `folder` false the call carries folder=false and
    // addSelected=true, with `folder` true the reverse.
    json::Value p = json::Value::object();
    p.set("name", name);
    p.set("folder", folder);
    p.set("addSelected", !folder);
    p.set("parent", dialogs::album_or_null(parent));
    return dialogs::revealing(app, app.run("album.create", std::move(p)));
}

// The album is the one stored in the dialog, so a selection that changes while the dialog is open
// does not redirect the rename.
dialogs::Answer dialogs::prompt::RenameAlbum::confirm(shell::VelmoraApp& app) const {
    return app.answer("album.rename",
                      engine::cmd::library::rename_album(app.session(), {.id = album, .name = name}));
}

dialogs::Answer dialogs::prompt::Prompt::confirm(shell::VelmoraApp& app) const {
    // Works on a copy, because confirm is const and the dialog keeps its own parameters. Anything
    // but an object is replaced by an empty one, since the typed text has to be stored under a
    // key.
    json::Value p = params.is_object() ? params : json::Value::object();
    // The text is trimmed before it is sent: " Warm " typed for a metadata preset goes to
    // "metadata.savePreset" as name="Warm".
    p.set(key, std::string(base::trim(value)));
    return app.run(command, std::move(p));
}

}  // namespace vm::ui

namespace vm::ui::dialogs::prompt {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// Create Album, or Create Folder when `Folder`, in the parent given, named by "name" (empty when absent).
template <bool Folder>
UiAnswer dialog_new_album(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    // Both menu rows share this handler; the template argument ends up as the dialog's `folder`
    // field, which picks the title and the kind of album made.
    open_dialog(app.state(), dialogs::Dialog{dialogs::prompt::NewAlbum{
                                 shell::menus::parent_param(params),
                                 text_param(params, "name").value_or(std::string()), Folder}});
    // Done means that the dialog was opened. The album is created later, in NewAlbum::confirm, if
    // the user gets that far.
    return Done{};
}

UiAnswer dialog_save_metadata_preset(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    // The field starts empty and there are no fixed parameters, so the command receives just the
    // typed name.
    dialogs::prompt::prompt(app, "Save Metadata Preset", "Preset name", "", "metadata.savePreset",
                            json::Value::object(), "name");
    return Done{};
}

constexpr UiCommandRow kPromptRows[] = {
    {.id = "dialog.newAlbum",
     .label = "New Album…",
     .shortcut = "Cmd+N",
     .menu = "File",
     .run = app_handler<&dialog_new_album<false>>},
    {.id = "dialog.newFolder",
     .label = "New Folder…",
     .shortcut = "Cmd+Shift+N",
     .menu = "File",
     .run = app_handler<&dialog_new_album<true>>},
    {.id = "dialog.saveMetadataPreset",
     .label = "Save Metadata Preset…",
     .run = app_handler<&dialog_save_metadata_preset>},
};

}  // namespace

void prompt(shell::VelmoraApp& app, std::string title, std::string hint, std::string text,
            std::string command, json::Value params, std::string key) {
    // The fields are filled by position, and the order differs from this function's parameters:
    // `key` comes before `params`. The hint becomes the field's label and `text` its starting
    // value.
    open_dialog(app.state(), dialogs::Dialog{dialogs::prompt::Prompt{std::move(title), std::move(hint),
                                                                     std::move(text), std::move(command),
                                                                     std::move(key), std::move(params)}});
}

shell::commands::Area prompt_area() {
    return {.rows = kPromptRows};
}

}  // namespace vm::ui::dialogs::prompt
