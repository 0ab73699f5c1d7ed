// When the interface's rows can run: the predicates the command table's rows name.
#include <engine/session/session.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/availability.hpp>
#include <ui/shell/registry.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {
namespace {

// The smallest catalog that can be compared: 1 photo makes two_photos false, 2 make it true.
constexpr std::size_t kCompareMinimum = 2;

}  // namespace

bool has_photo(VelmoraApp& app) {
    return app.session().active().has_value();
}

bool settings_copied(VelmoraApp& app) {
    return has_photo(app) && app.session().settings_clipboard().has_value();
}

bool previous_export(VelmoraApp& app) {
    return has_photo(app) && app.session().prefs().last_export.has_value();
}

bool tracklog_chooser(VelmoraApp& app) {
    return has_photo(app) && static_cast<bool>(app.services().tracklog_chooser);
}

// Makes the same checks as app_show_in_finder, so the row is off where that handler would fail,
// and also rejects an empty path. The active photo is tested before it is dereferenced.
bool photo_file_revealed(VelmoraApp& app) {
    engine::Session& session = app.session();
    if (!app.services().reveal || !session.active()) return false;
    const auto photo = session.catalog().photo(*session.active());
    const auto* file = photo ? std::get_if<catalog::Source::File>(&photo->source.value) : nullptr;
    return file != nullptr && !file->path.empty();
}

// Both parts are needed by app_open_log_folder: a folder to show and a host that can show it.
bool log_folder_revealed(VelmoraApp& app) {
    const HostServices& host = app.services();
    return host.reveal && host.log_folder.has_value();
}

// The registry is asked only when the host has a chooser, and the row is off while it reports the
// other program running.
bool library_chooser(VelmoraApp& app) {
    return app.services().library_chooser && !registry().lightroom_running(app);
}

bool backup_service(VelmoraApp& app) {
    return static_cast<bool>(app.services().backup_hook);
}

bool restore_service(VelmoraApp& app) {
    return static_cast<bool>(app.services().restore_hook);
}

bool user_presets(VelmoraApp& app) {
    // Built-in presets do not count, so a list holding only those gives false, as an empty one
    // does.
    for (const auto& preset : app.session().presets())
        if (!preset.builtin) return true;
    return false;
}

bool curve_presets(VelmoraApp& app) {
    return !app.session().prefs().curve_presets.empty();
}

bool two_photos(VelmoraApp& app) {
    return app.session().catalog().photos.size() >= kCompareMinimum;
}

bool comparing(VelmoraApp& app) {
    return app.state().view == ViewMode::compare;
}

// Full screen alone is enough, so the row can still run there when no photo is active.
bool photo_or_full_screen(VelmoraApp& app) {
    return has_photo(app) || app.state().fullscreen;
}

}  // namespace vm::ui::shell::commands
