#pragma once
// The command families of the UI dispatcher: the handlers of the shell's own rows. What they share with the
// rows of the areas above the shell (the parameter readers, the availability predicates, the toasts' time
// and the photo files a file dialog offers) is declared in the public headers of ui/shell/commands.

#include <string_view>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/availability.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/commands/pick_commands.hpp>
#include <ui/shell/commands/ui_dispatch.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::shell::commands {

// The handlers the command table's own rows name, one per row, and the functions that rows run with
// arguments of their own (app_call); the two prefix handlers take the ids of their family that no row holds.
// The rows of the areas above the shell come with their handlers (area.hpp). The view rows, one handler each:
// the grids, detail, people, reference, full screen, slideshow, second window, auto advance and search.
UiAnswer view_photo_grid(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_square_grid(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_grid_toggle(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_detail(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_focus_search(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_people(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_person(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_reference(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer photo_set_reference(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_back(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_slideshow(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_full_screen_preview(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_enter_full_screen(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_second_window(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_auto_advance(VelmoraApp& app, std::string_view id, const json::Value& params);
// The display rows, one handler each: overlays, zoom, before/after, panels shown and grid information.
UiAnswer view_clipping(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_histogram(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_filmstrip(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_left_panel(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_zoom_fit(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_zoom100(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_before_after(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_before_after_split(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_before_after_top_bottom(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_before_after_split_top_bottom(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_show_original(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_visualize_spots(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_mask_overlay(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_mask_pins(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_face_boxes(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_photo_counts(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_zoom_toggle(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_zoom_in(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_zoom_out(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_click_zoom(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_navigate(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_navigator(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_filter_bar(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_grid_info(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_info_overlay(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_soft_proof(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_mask_overlay_mode(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_mask_overlay_color(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_crop_overlay(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer view_crop_overlay_orientation(VelmoraApp& app, std::string_view id, const json::Value& params);
// The right panel's tabs: each tab's row runs `panel_tab` with its tab and toast title, which shows or closes
// the tab as `panel` does and keeps the remove tool armed when the Remove tab opens with none. The profile
// browser, the presets and Close have handlers of their own.
UiAnswer panel_tab(VelmoraApp& app, RightPanel tab, std::string_view title);
UiAnswer panel_profiles(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer panel_presets(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer panel_close(VelmoraApp& app, std::string_view id, const json::Value& params);
// The Edit sections: each section's row runs `edit_section` with its name, and any other "section.<name>"
// runs `section_named` by its prefix. Opens the Edit tab and opens or closes the section `name`.
UiAnswer edit_section(VelmoraApp& app, std::string_view name);
UiAnswer section_named(VelmoraApp& app, std::string_view id, const json::Value& params);
// The tools, one handler each, and any other "tool.<name>" by its prefix (an unknown tool); the brush
// steps, the Local locations, the keyword painter and Done.
UiAnswer tool_none(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer tool_brush(VelmoraApp& app, std::string_view id, const json::Value& params);
// The linear and radial gradient rows: the Masking tab, the tool armed and a new mask of its kind.
UiAnswer mask_tool(VelmoraApp& app, Tool tool);
UiAnswer tool_wb_picker(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer tool_guided_upright(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer tool_unknown(VelmoraApp& app, std::string_view id, const json::Value& params);
// The brush step rows: the size of the Remove brush (and of the selected spot) in its tab, else of the mask
// brush, one step larger or smaller, or its feather one step less or more, each kept within its bounds.
enum class BrushStep : std::uint8_t { larger, smaller, feather_less, feather_more };
UiAnswer adjust_brush(VelmoraApp& app, BrushStep step);
UiAnswer local_add_root(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer local_hide(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer local_restore_hidden(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer tool_keyword_painter(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer tool_done(VelmoraApp& app, std::string_view id, const json::Value& params);
// The photo rows that ask for a file or an editor first.
UiAnswer photo_locate(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer photo_edit_in_external(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer photo_edit_in_picture(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer photo_tag_from_tracklog(VelmoraApp& app, std::string_view id, const json::Value& params);

// The application's own rows, one handler each: language, backups, quit, the log folder, help, shortcuts and
// the file manager. Each language row runs `set_language` with its language.
UiAnswer set_language(VelmoraApp& app, kit::Locale language);
// The backup row runs `library_copy` with the host's backup service, the restore row with its restore service
// after forgetting a parked request: the service's answer, refused when the host has none.
UiAnswer library_copy(VelmoraApp& app, HostServices::LibraryCopy HostServices::*service);
UiAnswer file_restore_library(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer app_quit(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer app_open_log_folder(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer app_help(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer app_website(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer app_set_shortcut(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer app_reset_shortcuts(VelmoraApp& app, std::string_view id, const json::Value& params);
UiAnswer app_show_in_finder(VelmoraApp& app, std::string_view id, const json::Value& params);

// Shows or closes the right panel's tab `tab`, toasting "{title} On" or "{title} Off".
void panel(VelmoraApp& app, RightPanel tab, std::string_view title);

}  // namespace vm::ui::shell::commands
