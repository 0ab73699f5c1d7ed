/*
 * Handles the application's own commands: language, library backup and restore, help, log folder,
 * shortcuts, quit and showing a photo's file. A handler answers Done, with a JSON value where
 * there is something to report, or Failed with a message. Work outside the program goes through
 * the host's services, which may be absent and are therefore tested before they are called.
 * Language, keymap and quit requests are written to the app's state instead.
 */
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <ui/shell/links.hpp>
#include <ui/shell/registry.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {

namespace {

// Opens the program's web page through the host.
UiAnswer open_link(VelmoraApp& app) {
    auto opened = links::open(app.services().open_link, links::website());
    if (!opened) return Failed{std::move(opened.error())};
    return Done{std::move(*opened)};
}

// The service answers with an error text or nothing, so a value here means failure. On success the
// path is returned to the caller.
UiAnswer reveal(VelmoraApp& app, const std::string& path) {
    if (!app.services().reveal) return Failed{"not available here"};
    if (auto error = app.services().reveal(path)) return Failed{std::move(*error)};
    json::Value v = json::Value::object();
    v.set("path", path);
    return Done{std::move(v)};
}

}  // namespace

// The pointer to member selects which host service runs, so backup and restore share the same
// refusal and the same handling of the answer.
UiAnswer library_copy(VelmoraApp& app, HostServices::LibraryCopy HostServices::*service) {
    const HostServices::LibraryCopy& hook = app.services().*service;
    if (!hook)
        return Failed{
            "not available here: on the desktop the library is a folder; back it up with your other files"};
    auto answer = hook(app.session());
    if (!answer) return Failed{std::move(answer.error())};
    return Done{std::move(*answer)};
}

UiAnswer set_language(VelmoraApp& app, kit::Locale language) {
    UiState& state = app.state();
    // The language is kept in two places, the UI state and the i18n module; changing only one
    // would leave them in disagreement.
    state.language = language;
    kit::i18n::set_language(state.language);
    return Done{language == kit::Locale::En ? "en" : "fr"};
}

UiAnswer app_show_in_finder(VelmoraApp& app, std::string_view, const json::Value&) {
    const auto active = app.session().active();
    if (!active) return Failed{"no photo selected"};
    const auto photo = app.session().catalog().photo(*active);
    // The pointer is null when the photo is gone or its source is not a file. It points into the
    // photo, so `photo` has to stay in scope while `file` is used.
    const auto* file = photo ? std::get_if<catalog::Source::File>(&photo->source.value) : nullptr;
    if (file == nullptr) return Failed{"this photo has no file (demo scene)"};
    return reveal(app, file->path);
}

UiAnswer file_restore_library(VelmoraApp& app, std::string_view, const json::Value&) {
    // Runs before the service is looked up, so the parked request is dropped even when the restore
    // is then refused.
    registry().forget_parked_request(app);
    return library_copy(app, &HostServices::restore_hook);
}

UiAnswer app_help(VelmoraApp& app, std::string_view, const json::Value&) {
    return open_link(app);
}

UiAnswer app_website(VelmoraApp& app, std::string_view, const json::Value&) {
    return open_link(app);
}

UiAnswer app_open_log_folder(VelmoraApp& app, std::string_view, const json::Value&) {
    // This test comes first because the code below dereferences log_folder, both for the host call
    // and for the answer.
    if (!app.services().log_folder) return Failed{"this session keeps no log file"};
    // The host shows the folder that holds the path it is given: the folder itself here.
    if (auto error = app.services().reveal ? app.services().reveal(*app.services().log_folder + "/")
                                           : std::optional<std::string>("not available here"))
        return Failed{std::move(*error)};
    json::Value v = json::Value::object();
    v.set("path", *app.services().log_folder);
    return Done{std::move(v)};
}

// "app.setShortcut": {"id", "reset"?, "shortcut": text or null}.
UiAnswer app_set_shortcut(VelmoraApp& app, std::string_view, const json::Value& params) {
    const auto id = text_param(params, "id");
    if (!id) return Failed{"missing id"};
    auto& keys = app.state().settings.keymap;
    base::expected<std::vector<std::string>, std::string> removed = std::vector<std::string>{};
    const json::Value* reset = params.find("reset");
    // Only a true "reset" counts, and it wins over "shortcut", which is then not read. With
    // "reset": false the call goes on and needs a "shortcut".
    if (reset != nullptr && reset->is_bool() && reset->as_bool()) {
        removed = keymap::reset(keys, *id);
    } else {
        // Missing and null differ: a missing "shortcut" is an error, while null is passed on as
        // nullopt and removes the shortcut.
        const json::Value* shortcut = params.find("shortcut");
        if (shortcut == nullptr) return Failed{"missing shortcut (null removes it)"};
        if (!shortcut->is_string() && !shortcut->is_null())
            return Failed{"shortcut must be a string or null"};
        removed = keymap::assign(
            keys, *id,
            shortcut->is_string() ? std::optional<std::string_view>(shortcut->as_string()) : std::nullopt);
    }
    // Both branches end here with either an error text or the list that is answered as
    // "removedFrom".
    if (!removed) return Failed{removed.error()};
    json::Value v = json::Value::object();
    v.set("id", *id);
    json::Value list = json::Value::array();
    for (auto& other : *removed) list.push_back(std::move(other));
    v.set("removedFrom", std::move(list));
    // Read back after the change, so the answer gives the shortcut now in force, which after a
    // reset the caller could not know; null means there is none.
    const auto now = keymap::shortcut_of(keys, *id);
    v.set("shortcut", now ? json::Value(*now) : json::Value());
    return Done{std::move(v)};
}

UiAnswer app_reset_shortcuts(VelmoraApp& app, std::string_view, const json::Value&) {
    app.state().settings.keymap.clear();
    return Done{};
}

UiAnswer app_quit(VelmoraApp& app, std::string_view, const json::Value&) {
    // Only raises a flag: the handler returns normally and its answer still reaches the caller.
    app.state().quitRequested = true;
    return Done{};
}

}  // namespace vm::ui::shell::commands
