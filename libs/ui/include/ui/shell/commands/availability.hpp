#pragma once
// When the interface's rows can run: the predicates the rows name, as functions of the application (a
// row that names none always can).

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::commands {

bool has_photo(VelmoraApp& app);        // a photo is active
bool settings_copied(VelmoraApp& app);  // a photo is active and settings are copied
// A photo is active and the library remembers the parameters of a previous export.
bool previous_export(VelmoraApp& app);
bool tracklog_chooser(VelmoraApp& app);     // a photo is active and the host chooses tracklogs
bool photo_file_revealed(VelmoraApp& app);  // the host shows files and the active photo is a file
bool log_folder_revealed(VelmoraApp& app);  // the host shows folders and the session keeps a log
bool library_chooser(VelmoraApp& app);      // the host chooses libraries and no Lightroom catalog import runs
bool backup_service(VelmoraApp& app);       // the host backs libraries up
bool restore_service(VelmoraApp& app);      // the host restores libraries
bool user_presets(VelmoraApp& app);         // the user has presets of their own
bool curve_presets(VelmoraApp& app);        // the user has point curve presets
bool two_photos(VelmoraApp& app);           // the library holds two photos
bool comparing(VelmoraApp& app);            // the compare view shows
bool photo_or_full_screen(VelmoraApp& app);  // a photo is active or the preview fills the screen

}  // namespace vm::ui::shell::commands
