// The one-field dialogs: Create Album, Create Folder, Rename Album and the one-line prompt.
#include <base/utf8.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui {

// "album.create" (adding the selection to an album, not to a folder), revealing the new album.
dialog::Answer dialog::NewAlbum::confirm(VelmoraApp& app) const {
    json::Value p = json::Value::object();
    p.set("name", name);
    p.set("folder", folder);
    p.set("addSelected", !folder);
    p.set("parent", dialogs::album_or_null(parent));
    return dialogs::revealing(app, app.run("album.create", std::move(p)));
}

dialog::Answer dialog::RenameAlbum::confirm(VelmoraApp& app) const {
    json::Value p = json::Value::object();
    p.set("id", album.value);
    p.set("name", name);
    return app.run("album.rename", std::move(p));
}

dialog::Answer dialog::Prompt::confirm(VelmoraApp& app) const {
    json::Value p = params.is_object() ? params : json::Value::object();
    p.set(key, std::string(base::trim(value)));
    return app.run(command, std::move(p));
}

}  // namespace vm::ui
