/*
 * Declares the shell's command rows at compile time, checks their ids and labels with
 * static_assert, and turns them into rows of the engine's command table. In the second list,
 * entries that hold nothing but an id are swapped for the matching row of a registered area; this
 * happens once, on the first use of placed(), and the result is cached. host_rows() builds the
 * engine specs from that cache and command_table() hands them over a single time, while find_row()
 * searches the same rows by id. Areas therefore have to be in the registry before the first such
 * call. prefix_handler() and prefix_enabled() answer from an id's prefix alone, without looking at
 * the rows.
 */
#include <algorithm>
#include <array>
#include <mutex>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/registry.hpp>
#include <vector>

#include "command_families.hpp"

namespace vm::ui::shell::commands {

namespace {

// The place of the row `id` that an area above the shell registers (ui/shell/commands/area.hpp): the
// table holds its id only.
constexpr UiCommandRow area_row(std::string_view id) {
    // Label, menu and shortcut stay unset, which is exactly what is_area_place() looks for.
    return {.id = id};
}

// Recognises a place by what it lacks. `run` isn't looked at, so a row with a handler of its own
// still needs a label: "view.person" has neither menu nor shortcut, and its label alone keeps it
// from being taken for a place.
constexpr bool is_area_place(const UiCommandRow& row) {
    return !row.id.empty() && row.label.empty() && row.menu.empty() && !row.shortcut;
}

// Both rows share set_language, with the locale fixed as a template argument, so the two commands
// differ by id and not by parameters. The array has static storage, which lets placed_rows() keep
// pointers to its rows.
constexpr auto kLanguage = std::to_array<UiCommandRow>({
    {.id = "app.language.english",
     .label = "English",
     .menu = "Edit>Language",
     .run = app_call<&set_language, kit::Locale::En>},
    {.id = "app.language.french",
     .label = "Français",
     .menu = "Edit>Language",
     .run = app_call<&set_language, kit::Locale::Fr>},
});

// The order of this list is the order callers see in ui_commands(), and after the language rows in
// the specs given to the engine, because filling a place doesn't move it. A menu path uses '>'
// between levels, so "Window>Tools" means the level "Tools" inside "Window". A new row needs an id
// with a point that neither list uses yet, and a label; otherwise the assertions below stop the
// build. A row that names no `enabled` condition is treated as enabled at all times by
// host_rows().
constexpr auto kUi = std::to_array<UiCommandRow>({
    area_row("modelSetup.cancel"),
    {.id = "view.photoGrid", .label = "Photo Grid", .menu = "View", .run = app_handler<&view_photo_grid>},
    {.id = "view.squareGrid", .label = "Square Grid", .menu = "View", .run = app_handler<&view_square_grid>},
    {.id = "view.gridToggle", .label = "Grid", .shortcut = "G", .run = app_handler<&view_grid_toggle>},
    {.id = "tool.guidedUpright",
     .label = "Guided Upright",
     .shortcut = "Shift+G",
     .menu = "Window>Tools",
     .run = app_handler<&tool_guided_upright>,
     .enabled = app_enabled<&has_photo>},
    {.id = "view.detail",
     .label = "Detail",
     .shortcut = "D",
     .menu = "View",
     .run = app_handler<&view_detail>},
    area_row("view.compare"),
    area_row("view.survey"),
    {.id = "view.people", .label = "People", .menu = "View", .run = app_handler<&view_people>},
    {.id = "view.person", .label = "Show Person", .run = app_handler<&view_person>},
    {.id = "view.faceBoxes", .label = "Face Boxes", .menu = "View", .run = app_handler<&view_face_boxes>},
    {.id = "view.reference",
     .label = "Reference View",
     .shortcut = "Shift+R",
     .menu = "View",
     .run = app_handler<&view_reference>},
    {.id = "photo.setReference", .label = "Set as Reference Photo", .run = app_handler<&photo_set_reference>},
    area_row("compare.swap"),
    area_row("compare.makeSelect"),
    {.id = "view.autoAdvance",
     .label = "Auto Advance",
     .menu = "Photo",
     .run = app_handler<&view_auto_advance>},
    {.id = "view.filmstrip",
     .label = "Filmstrip",
     .shortcut = "/",
     .menu = "View",
     .run = app_handler<&view_filmstrip>},
    {.id = "view.leftPanel",
     .label = "My Photos Panel",
     .shortcut = "Cmd+Shift+L",
     .menu = "View",
     .run = app_handler<&view_left_panel>},
    {.id = "view.beforeAfter",
     .label = "Compare Before and After",
     .shortcut = "Y",
     .menu = "View",
     .run = app_handler<&view_before_after>},
    {.id = "view.beforeAfterSplit",
     .label = "Before/After Split",
     .shortcut = "Shift+Y",
     .menu = "View",
     .run = app_handler<&view_before_after_split>},
    {.id = "view.beforeAfterTopBottom",
     .label = "Before/After Top/Bottom",
     .shortcut = "Alt+Y",
     .menu = "View",
     .run = app_handler<&view_before_after_top_bottom>},
    {.id = "view.beforeAfterSplitTopBottom",
     .label = "Before/After Split Top/Bottom",
     .shortcut = "Alt+Shift+Y",
     .menu = "View",
     .run = app_handler<&view_before_after_split_top_bottom>},
    {.id = "view.showOriginal",
     .label = "Show Original",
     .shortcut = "\\",
     .menu = "View",
     .run = app_handler<&view_show_original>},
    {.id = "view.zoomFit",
     .label = "Zoom to Fit",
     .shortcut = "Cmd+0",
     .menu = "View",
     .run = app_handler<&view_zoom_fit>},
    {.id = "view.zoom100",
     .label = "Zoom 100%",
     .shortcut = "Cmd+Alt+0",
     .menu = "View",
     .run = app_handler<&view_zoom100>},
    {.id = "view.zoomToggle",
     .label = "Toggle Zoom",
     .shortcut = "Z",
     .menu = "View",
     .run = app_handler<&view_zoom_toggle>},
    {.id = "view.clickZoom", .label = "Click Zoom Ratio", .run = app_handler<&view_click_zoom>},
    {.id = "view.navigate", .label = "Set Image Zoom and Pan", .run = app_handler<&view_navigate>},
    {.id = "view.zoomIn",
     .label = "Zoom In",
     .shortcut = "Cmd+=",
     .menu = "View",
     .run = app_handler<&view_zoom_in>},
    {.id = "view.zoomOut",
     .label = "Zoom Out",
     .shortcut = "Cmd+-",
     .menu = "View",
     .run = app_handler<&view_zoom_out>},
    {.id = "view.clipping",
     .label = "Show Clipping",
     .shortcut = "J",
     .menu = "View",
     .run = app_handler<&view_clipping>},
    {.id = "view.softProof",
     .label = "Soft Proofing",
     .shortcut = "S",
     .menu = "View",
     .run = app_handler<&view_soft_proof>},
    {.id = "view.histogram",
     .label = "Histogram",
     .shortcut = "Cmd+Shift+H",
     .menu = "View",
     .run = app_handler<&view_histogram>},
    {.id = "view.maskOverlay",
     .label = "Show Mask Overlay",
     .shortcut = "O",
     .menu = "View",
     .run = app_handler<&view_mask_overlay>},
    {.id = "view.maskOverlayMode",
     .label = "Cycle Mask Overlay Mode",
     .menu = "View",
     .run = app_handler<&view_mask_overlay_mode>},
    {.id = "view.maskOverlayColor",
     .label = "Cycle Mask Overlay Color",
     .menu = "View",
     .run = app_handler<&view_mask_overlay_color>},
    {.id = "view.maskPins", .label = "Show Mask Pins", .menu = "View", .run = app_handler<&view_mask_pins>},
    {.id = "view.visualizeSpots",
     .label = "Visualize Spots",
     .shortcut = "A",
     .menu = "View",
     .run = app_handler<&view_visualize_spots>},
    {.id = "view.cropOverlay",
     .label = "Cycle Crop Overlay",
     .shortcut = "Shift+O",
     .menu = "View",
     .run = app_handler<&view_crop_overlay>},
    {.id = "view.cropOverlayOrientation",
     .label = "Cycle Crop Overlay Orientation",
     .menu = "View",
     .run = app_handler<&view_crop_overlay_orientation>},
    {.id = "view.back", .label = "Back to Grid", .shortcut = "Escape", .run = app_handler<&view_back>},
    {.id = "tool.done",
     .label = "Done",
     .shortcut = "Enter",
     .run = app_handler<&tool_done>,
     .enabled = app_enabled<&has_photo>},
    {.id = "view.filterBar",
     .label = "Filter Bar",
     .shortcut = "Shift+F",
     .menu = "View",
     .run = app_handler<&view_filter_bar>},
    {.id = "local.addRoot", .label = "Add Folder to Local", .run = app_handler<&local_add_root>},
    {.id = "local.hide", .label = "Remove from Local", .run = app_handler<&local_hide>},
    {.id = "local.restoreHidden",
     .label = "Show Hidden Local Locations",
     .run = app_handler<&local_restore_hidden>},
    {.id = "view.fullScreenPreview",
     .label = "Full Screen Preview",
     .shortcut = "F",
     .menu = "View",
     .run = app_handler<&view_full_screen_preview>,
     .enabled = app_enabled<&photo_or_full_screen>},
    {.id = "view.enterFullScreen",
     .label = "Enter Full Screen",
     .shortcut = "Cmd+Shift+F",
     .menu = "View",
     .run = app_handler<&view_enter_full_screen>},
    {.id = "view.infoOverlay",
     .label = "Cycle Info Overlay",
     .shortcut = "Cmd+I",
     .menu = "View",
     .run = app_handler<&view_info_overlay>,
     .enabled = app_enabled<&photo_or_full_screen>},
    {.id = "view.navigator",
     .label = "Navigator",
     .menu = "View",
     .run = app_handler<&view_navigator>,
     .enabled = app_enabled<&photo_or_full_screen>},
    {.id = "panel.edit",
     .label = "Edit",
     .shortcut = "E",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::edit, RowText("Edit")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.profiles",
     .label = "Profile Browser",
     .menu = "Window",
     .run = app_handler<&panel_profiles>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.crop",
     .label = "Crop & Rotate",
     .shortcut = "C",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::crop, RowText("Crop, Rotate, Geometry")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.remove",
     .label = "Remove",
     .shortcut = "H",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::remove, RowText("Remove")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.masking",
     .label = "Masking",
     .shortcut = "M",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::masking, RowText("Masking")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.redeye",
     .label = "Red Eye",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::redEye, RowText("Red Eye")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.presets",
     .label = "Presets",
     .shortcut = "Shift+P",
     .menu = "Window",
     .run = app_handler<&panel_presets>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.info",
     .label = "Info",
     .shortcut = "I",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::info, RowText("Info")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.keywords",
     .label = "Keywords",
     .shortcut = "K",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::keywords, RowText("Keywords")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.versions",
     .label = "Versions",
     .shortcut = "Shift+V",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::versions, RowText("Versions")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.activity",
     .label = "History",
     .menu = "Window",
     .run = app_call<&panel_tab, RightPanel::activity, RowText("History")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "panel.close", .label = "Close Panel", .run = app_handler<&panel_close>},
    {.id = "section.light",
     .label = "Light",
     .shortcut = "Cmd+1",
     .menu = "Window>Edit Sections",
     .run = app_call<&edit_section, RowText("light")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "section.color",
     .label = "Color",
     .shortcut = "Cmd+2",
     .menu = "Window>Edit Sections",
     .run = app_call<&edit_section, RowText("color")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "section.effects",
     .label = "Effects",
     .shortcut = "Cmd+3",
     .menu = "Window>Edit Sections",
     .run = app_call<&edit_section, RowText("effects")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "section.detail",
     .label = "Detail",
     .shortcut = "Cmd+4",
     .menu = "Window>Edit Sections",
     .run = app_call<&edit_section, RowText("detail")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "section.optics",
     .label = "Optics",
     .shortcut = "Cmd+5",
     .menu = "Window>Edit Sections",
     .run = app_call<&edit_section, RowText("optics")>,
     .enabled = app_enabled<&has_photo>},
    {.id = "tool.brush",
     .label = "Brush",
     .shortcut = "B",
     .menu = "Window>Tools",
     .run = app_handler<&tool_brush>,
     .enabled = app_enabled<&has_photo>},
    {.id = "tool.linear",
     .label = "Linear Gradient",
     .shortcut = "L",
     .menu = "Window>Tools",
     .run = app_call<&mask_tool, Tool::linear>,
     .enabled = app_enabled<&has_photo>},
    {.id = "tool.radial",
     .label = "Radial Gradient",
     .shortcut = "R",
     .menu = "Window>Tools",
     .run = app_call<&mask_tool, Tool::radial>,
     .enabled = app_enabled<&has_photo>},
    {.id = "tool.wbPicker",
     .label = "White Balance Selector",
     .shortcut = "W",
     .menu = "Window>Tools",
     .run = app_handler<&tool_wb_picker>,
     .enabled = app_enabled<&has_photo>},
    {.id = "tool.none",
     .label = "No Tool",
     .run = app_handler<&tool_none>,
     .enabled = app_enabled<&has_photo>},
    {.id = "brush.smaller",
     .label = "Decrease Brush Size",
     .shortcut = "[",
     .menu = "Window>Tools",
     .run = app_call<&adjust_brush, BrushStep::smaller>},
    {.id = "brush.larger",
     .label = "Increase Brush Size",
     .shortcut = "]",
     .menu = "Window>Tools",
     .run = app_call<&adjust_brush, BrushStep::larger>},
    {.id = "brush.featherLess",
     .label = "Decrease Brush Feather",
     .shortcut = "Shift+[",
     .menu = "Window>Tools",
     .run = app_call<&adjust_brush, BrushStep::feather_less>},
    {.id = "brush.featherMore",
     .label = "Increase Brush Feather",
     .shortcut = "Shift+]",
     .menu = "Window>Tools",
     .run = app_call<&adjust_brush, BrushStep::feather_more>},
    area_row("dialog.newAlbum"),
    area_row("dialog.newFolder"),
    area_row("dialog.smartAlbum"),
    {.id = "view.photoCounts",
     .label = "Show Photo Counts",
     .menu = "View",
     .run = app_handler<&view_photo_counts>},
    {.id = "view.slideshow",
     .label = "Slideshow",
     .shortcut = "Cmd+Alt+Enter",
     .menu = "View",
     .run = app_handler<&view_slideshow>},
    {.id = "view.secondWindow",
     .label = "Second Window",
     .shortcut = "Cmd+F11",
     .menu = "Window",
     .run = app_handler<&view_second_window>},
    {.id = "tool.keywordPainter",
     .label = "Keyword Painter",
     .run = app_handler<&tool_keyword_painter>,
     .enabled = app_enabled<&has_photo>},
    {.id = "view.gridInfo", .label = "Grid Info", .run = app_handler<&view_grid_info>},
    area_row("dialog.allMetadata"),
    area_row("dialog.faceModel"),
    area_row("dialog.newSmartAlbum"),
    area_row("dialog.createPreset"),
    area_row("dialog.autoStack"),
    area_row("dialog.copySettings"),
    area_row("dialog.pasteSettings"),
    {.id = "view.focusSearch",
     .label = "Find…",
     .shortcut = "Cmd+F",
     .menu = "Edit",
     .run = app_handler<&view_focus_search>},
    area_row("dialog.export"),
    {.id = "photo.editInPicture",
     .label = "Edit in Orvane Tamsel Ruzidav",
     .shortcut = "Cmd+Shift+E",
     .menu = "Photo",
     .run = app_handler<&photo_edit_in_picture>},
    {.id = "photo.editInExternal",
     .label = "Edit in External Editor",
     .menu = "Photo",
     .run = app_handler<&photo_edit_in_external>},
    area_row("dialog.mergeHdr"),
    area_row("dialog.mergePanorama"),
    area_row("dialog.mergeHdrPanorama"),
    area_row("merge.hdrLast"),
    area_row("merge.panoramaLast"),
    area_row("merge.hdrPanoramaLast"),
    area_row("file.addPhotos"),
    area_row("file.addFolder"),
    area_row("file.importLightroom"),
    area_row("file.addFromDevice"),
    area_row("file.findMissing"),
    {.id = "file.backupLibrary",
     .label = "Back Up Library…",
     .menu = "File",
     .run = app_call<&library_copy, &HostServices::backup_hook>,
     .enabled = app_enabled<&backup_service>},
    {.id = "file.restoreLibrary",
     .label = "Restore Library from Backup…",
     .menu = "File",
     .run = app_handler<&file_restore_library>,
     .enabled = app_enabled<&restore_service>},
    {.id = "photo.locate", .label = "Locate Missing File…", .run = app_handler<&photo_locate>},
    area_row("dialog.saveMetadataPreset"),
    {.id = "app.quit",
     .label = "Quit Kestrane Ruzidav",
     .shortcut = "Cmd+Q",
     .menu = "File",
     .run = app_handler<&app_quit>},
    area_row("file.importPresets"),
    area_row("file.exportPresets"),
    area_row("file.importCurvePresets"),
    area_row("file.exportCurvePresets"),
    area_row("app.settings"),
    area_row("app.newLibrary"),
    area_row("app.openLibrary"),
    area_row("app.about"),
    area_row("app.systemInfo"),
    {.id = "app.openLogFolder",
     .label = "Open Log Folder",
     .menu = "Help",
     .run = app_handler<&app_open_log_folder>,
     .enabled = app_enabled<&log_folder_revealed>},
    area_row("app.whatsNew"),
    area_row("dialog.cull"),
    {.id = "app.help",
     .label = "Orvane Kestrane Ruzidav Help",
     .shortcut = "F1",
     .menu = "Help",
     .run = app_handler<&app_help>},
    {.id = "app.website",
     .label = "Orvane page: downloads and source code",
     .menu = "Help",
     .run = app_handler<&app_website>},
    area_row("app.shortcuts"),
    {.id = "app.setShortcut",
     .label = "Set Keyboard Shortcut",
     .run = app_handler<&app_set_shortcut>,
     .id_keys = engine::kOwnIdKeys},
    {.id = "app.resetShortcuts",
     .label = "Reset All Keyboard Shortcuts",
     .run = app_handler<&app_reset_shortcuts>},
    area_row("app.export"),
    {.id = "app.showInFinder",
     .label = "Show in Finder",
     .shortcut = "Cmd+R",
     .menu = "Photo",
     .run = app_handler<&app_show_in_finder>,
     .enabled = app_enabled<&photo_file_revealed>},
    area_row("dialog.rename"),
    area_row("dialog.labelNames"),
    area_row("dialog.captureTime"),
    {.id = "photo.tagFromTracklog",
     .label = "Auto-Tag from Tracklog…",
     .menu = "Photo",
     .run = app_handler<&photo_tag_from_tracklog>,
     .enabled = app_enabled<&tracklog_chooser>},
    area_row("app.exportPrevious"),
});

// The families that take ids beyond their rows by prefix.
struct PrefixRow {
    // Compared with starts_with, so the point is part of the text: "tool." doesn't match an id
    // such as "toolbar.show".
    std::string_view prefix;
    // Returned as it stands by prefix_handler(), one handler for the whole family.
    UiHandler run;
    // Kept beside the handler so that both lookups answer from the same entry for a given id.
    engine::HostEnabled enabled;
};

// Searched from the front, and the first match wins. Neither prefix is the start of the other, so
// their order has no effect now; a longer prefix such as "tool.mask." would have to stand before
// "tool." to be reached.
constexpr PrefixRow kPrefixes[] = {
    {"section.", &section_named, app_enabled<&has_photo>},
    {"tool.", &tool_unknown, app_enabled<&has_photo>},
};

// An id is an area word, a point and a name; no row repeats another's id. (That every row has a handler of
// its own is checked by the table's test: with the sanitizers, g++ cannot compare function addresses in a
// constant expression.)
constexpr bool well_formed(const UiCommandRow& row) {
    // The first point ends the area word. In "view.zoomIn" it's at 4 and the size is 11, so both
    // sides hold text; ".zoomIn" fails on dot > 0, and "view." fails because 4 + 1 isn't less than
    // 5.
    const auto dot = row.id.find('.');
    // Without the npos test an id with no point would slip through: npos is greater than 0, and
    // npos + 1 wraps to 0, which is less than the size. The menu may be empty, but a path that
    // began with '>' would give host_rows() an empty first level.
    return dot != std::string_view::npos && dot > 0 && dot + 1 < row.id.size() && !row.label.empty() &&
           (row.menu.empty() || (row.menu.front() != '>' && row.menu.back() != '>'));
}

// The looser test for the second list. A row that falls between the two kinds, for example one
// with a menu but no label, passes neither test and stops the build. For a place just the presence
// of the id is tested, not its form.
constexpr bool well_formed_or_place(const UiCommandRow& row) {
    return well_formed(row) || is_area_place(row);
}

// Checks both lists as one, since find_row() searches them as one sequence. Places count too: the
// row that fills a place has the same id, so ids that are unique here stay unique after
// placed_rows().
constexpr bool all_unique() {
    // Sized from the lists themselves, so adding a row needs no change here.
    std::array<std::string_view, kLanguage.size() + kUi.size()> ids{};
    std::size_t n = 0;
    for (const auto& r : kLanguage) ids[n++] = r.id;
    for (const auto& r : kUi) ids[n++] = r.id;
    // adjacent_find compares neighbours, so equal ids have to be brought together first: a, b, a
    // becomes a, a, b and the pair is seen.
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// Places aren't allowed among the language rows, because placed_rows() looks for area rows just
// while it walks kUi; a place in kLanguage would stay empty.
static_assert(std::all_of(kLanguage.begin(), kLanguage.end(), well_formed));
static_assert(std::all_of(kUi.begin(), kUi.end(), well_formed_or_place));
// With a repeated id the binary search in find_row() would return one of the rows and the other
// could not be reached by id.
static_assert(all_unique());

// The rows of the second list with the areas' rows in their places (a row no place names is left out, a
// place no area fills stays without a label or handler: the table's test names both), and both lists' rows
// ordered by id, for the lookup.
struct Rows {
    // Owns copies of the rows. It must not grow or be reordered once `by_id` is filled, as the
    // pointers there would dangle or name other rows.
    std::vector<UiCommandRow> ui;
    // Points into kLanguage and into `ui`. Moving a Rows keeps the pointers good, since a moved
    // vector hands over its buffer, but a copy would still point at the rows of its source.
    std::vector<const UiCommandRow*> by_id;
};

// Works in three steps: gather the addresses of the areas' rows, walk kUi to build `ui` in the
// same order, then index both lists. The index has to come last, when `ui` has its final content.
Rows placed_rows() {
    std::vector<const UiCommandRow*> from_areas;
    // Each area is a function called here for its rows. Just their addresses are kept until the
    // copy below, so an area's rows have to outlive the call that returns them.
    for (const Registry::CommandArea area : registry().command_areas)
        for (const UiCommandRow& row : area().rows) from_areas.push_back(&row);
    Rows rows;
    // Each entry of kUi adds exactly one row on either path of the loop, so the reserved size is
    // also the final one.
    rows.ui.reserve(kUi.size());
    for (const UiCommandRow& row : kUi) {
        // A complete row skips the search and takes end() straight away. An area that registers
        // the id of such a row can't replace it; its row is left over instead.
        const auto from_area = is_area_place(row)
                                   ? std::find_if(from_areas.begin(), from_areas.end(),
                                                  [&](const auto* r) { return r->id == row.id; })
                                   : from_areas.end();
        // Reached by a complete row and by a place that no area fills. Both are copied unchanged,
        // which keeps the number of rows and their positions equal to those of kUi.
        if (from_area == from_areas.end()) {
            rows.ui.push_back(row);
            continue;
        }
        // The copy has to come before the erase, which invalidates `from_area`.
        rows.ui.push_back(**from_area);
        // A used row leaves the list. If two areas register the same id, the one found first in
        // registry order fills the place and the other stays behind, because no second place has
        // that id.
        from_areas.erase(from_area);
    }
    for (const auto& r : kLanguage) rows.by_id.push_back(&r);
    // The loop variable has to be a reference: with a copy, each stored address would be that of a
    // local that ends with its pass.
    for (const auto& r : rows.ui) rows.by_id.push_back(&r);
    // Has to be the same order that find_row() searches with, plain comparison of the id text.
    // Digits come before capitals there, so "view.zoom100" stands before "view.zoomFit", and that
    // before "view.zoomIn".
    std::sort(rows.by_id.begin(), rows.by_id.end(),
              [](const auto* a, const auto* b) { return a->id < b->id; });
    return rows;
}

// The one shared copy of the rows. The language guarantees that the local static is built once,
// with other threads waiting for it, so whichever caller comes first fixes the set of areas. Later
// callers get the same addresses, which lets find_row() and ui_commands() hand out pointers and
// spans without copying.
const Rows& placed() {
    static const Rows rows = placed_rows();
    return rows;
}

// The condition given to rows that have none, so that each spec from host_rows() has a function to
// call.
bool always(engine::CommandHost&, std::string_view) {
    return true;
}

// The rows as host rows of the engine's table: the language rows, then the rest. Their menu levels point
// into the rows' own text.
std::vector<engine::CommandSpec> host_rows() {
    std::vector<engine::CommandSpec> specs;
    specs.reserve(kLanguage.size() + placed().ui.size());
    // Spans give the std::array and the std::vector one common type, so a single loop can go over
    // both. Language rows come first because of the order in this list.
    for (const auto list :
         {std::span<const UiCommandRow>(kLanguage), std::span<const UiCommandRow>(placed().ui)}) {
        for (const UiCommandRow& row : list) {
            // Made afresh for each row, so its menu starts empty and no level of the previous row
            // is carried over.
            engine::CommandSpec spec;
            spec.name = row.id;
            spec.title = row.label;
            // Takes one level off the front in each pass. For "Window>Edit Sections" the cut is at
            // 6: "Window" is stored and "Edit Sections" remains; the next search finds no '>' and
            // stores the remainder whole. An empty menu makes no pass, and the spec keeps no
            // levels.
            for (std::string_view rest = row.menu; !rest.empty();) {
                const auto cut = rest.find('>');
                spec.menu.push_back(rest.substr(0, cut));
                // The last level needs its own branch: npos + 1 wraps to 0, so substr would return
                // the same text again and the loop would not end.
                rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            }
            spec.shortcut = row.shortcut;
            // Set the same for all rows; UiCommandRow isn't asked for a choice here.
            spec.journal = false;
            spec.host = row.run;
            // A null condition in a row means "enabled", and it's resolved here once instead of at
            // each use of the spec.
            spec.host_enabled = row.enabled != nullptr ? row.enabled : &always;
            spec.defer = row.defer;
            spec.id_keys = row.id_keys;
            specs.push_back(std::move(spec));
        }
    }
    return specs;
}

}  // namespace

// Makes sure the shell's rows are in the engine's table before it is returned. Asking for the
// table also builds the placed rows, so areas have to be registered earlier.
std::span<const engine::CommandSpec> command_table() {
    static std::once_flag registered;
    // Adds the rows a single time however many threads call; the others wait until the adding is
    // finished. If building the rows throws, the flag stays unset and the next call tries again.
    std::call_once(registered, [] { engine::cmd::add_host_commands(host_rows()); });
    return engine::cmd::command_specs();
}

// The table is requested for its side effect: without it, an early lookup could reach the engine
// before the shell's rows had been added.
const engine::CommandSpec* find_command(std::string_view id) {
    (void)command_table();
    return engine::cmd::find(id);
}

// Reads the constant list directly, so unlike ui_commands() it neither calls the areas nor fixes
// their rows.
std::span<const UiCommandRow> language_commands() noexcept {
    return kLanguage;
}

// The span also holds places that no area filled, as rows with an empty label, so a caller that
// shows labels has to allow for them. The first call may be the one that runs placed_rows(); an
// exception from an area would then meet noexcept and end the program.
std::span<const UiCommandRow> ui_commands() noexcept {
    return placed().ui;
}

// Returns the shell's own row, not the engine's spec that find_command() gives, and doesn't touch
// the engine's table. It covers both lists. A place without an area row is found as well, so a
// non-null result doesn't promise a label or a handler.
const UiCommandRow* find_row(std::string_view id) noexcept {
    const auto& by_id = placed().by_id;
    // Finds the first row whose id isn't less than the key, which may be a different id or the
    // end.
    const auto at =
        std::lower_bound(by_id.begin(), by_id.end(), id,
                         [](const UiCommandRow* row, std::string_view key) { return row->id < key; });
    // The end test has to come first, as end() must not be dereferenced. A search for "view.zoom"
    // lands on "view.zoom100"; the ids differ, so the answer is null.
    return at != by_id.end() && (*at)->id == id ? *at : nullptr;
}

// Goes by the prefix alone: "section.light" gets section_named here although it has a row with its
// own handler. A caller that wants the row's handler has to try find_row() first. An id of another
// family, such as "view.other", gives null.
UiHandler prefix_handler(std::string_view id) noexcept {
    for (const auto& p : kPrefixes)
        if (id.starts_with(p.prefix)) return p.run;
    return nullptr;
}

// The same walk as prefix_handler(), so the condition and the handler for an id belong together.
// Null means that no prefix matched; it isn't replaced by always() as a null condition in a row
// is.
engine::HostEnabled prefix_enabled(std::string_view id) noexcept {
    for (const auto& p : kPrefixes)
        if (id.starts_with(p.prefix)) return p.enabled;
    return nullptr;
}

}  // namespace vm::ui::shell::commands
