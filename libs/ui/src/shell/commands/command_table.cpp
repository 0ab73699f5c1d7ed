#include <algorithm>
#include <array>
#include <mutex>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/menus/menus.hpp>
#include <vector>

#include "command_families.hpp"

namespace vm::ui::menus {

// A handler of the application as the table holds it: run on the host that registered the rows.
template <UiHandler F>
UiAnswer on_app(engine::CommandHost& host, std::string_view id, const json::Value& params) {
    return F(static_cast<VelmoraApp&>(host), id, params);
}

// A row's availability as the table holds it: asked of the host that registered the rows.
template <bool (*F)(VelmoraApp&)>
bool when(engine::CommandHost& host, std::string_view) {
    return F(static_cast<VelmoraApp&>(host));
}

namespace {

using std::nullopt;

constexpr std::size_t kLanguageRows = 2;
constexpr std::size_t kUiRows = 135;

constexpr std::array<UiCommandRow, kLanguageRows> kLanguage = {{
    {"app.language.english", "English", nullopt, "Edit>Language", on_app<&parts::app_language_english>},
    {"app.language.french", "Français", nullopt, "Edit>Language", on_app<&parts::app_language_french>},
}};

constexpr std::array<UiCommandRow, kUiRows> kUi = {{
    {"modelSetup.cancel", "Cancel Pending Photo Action", nullopt, "", on_app<&parts::model_setup_cancel>},
    {"view.photoGrid", "Photo Grid", nullopt, "View", on_app<&parts::view_photo_grid>},
    {"view.squareGrid", "Square Grid", nullopt, "View", on_app<&parts::view_square_grid>},
    {"view.gridToggle", "Grid", "G", "", on_app<&parts::view_grid_toggle>},
    {"tool.guidedUpright", "Guided Upright", "Shift+G", "Window>Tools", on_app<&parts::tool_guided_upright>,
     when<&parts::has_photo>},
    {"view.detail", "Detail", "D", "View", on_app<&parts::view_detail>},
    {"view.compare", "Compare", "Shift+C", "View", on_app<&parts::view_compare>, when<&parts::two_photos>},
    {"view.survey", "Survey", "N", "View", on_app<&parts::view_survey>},
    {"view.people", "People", nullopt, "View", on_app<&parts::view_people>},
    {"view.person", "Show Person", nullopt, "", on_app<&parts::view_person>},
    {"view.faceBoxes", "Face Boxes", nullopt, "View", on_app<&parts::view_face_boxes>},
    {"view.reference", "Reference View", "Shift+R", "View", on_app<&parts::view_reference>},
    {"photo.setReference", "Set as Reference Photo", nullopt, "", on_app<&parts::photo_set_reference>},
    {"compare.swap", "Swap Compare Photos", nullopt, "View", on_app<&parts::compare_swap>,
     when<&parts::comparing>},
    {"compare.makeSelect", "Make Candidate the Select", nullopt, "View", on_app<&parts::compare_make_select>,
     when<&parts::comparing>},
    {"view.autoAdvance", "Auto Advance", nullopt, "Photo", on_app<&parts::view_auto_advance>},
    {"view.filmstrip", "Filmstrip", "/", "View", on_app<&parts::view_filmstrip>},
    {"view.leftPanel", "My Photos Panel", "Cmd+Shift+L", "View", on_app<&parts::view_left_panel>},
    {"view.beforeAfter", "Compare Before and After", "Y", "View", on_app<&parts::view_before_after>},
    {"view.beforeAfterSplit", "Before/After Split", "Shift+Y", "View",
     on_app<&parts::view_before_after_split>},
    {"view.beforeAfterTopBottom", "Before/After Top/Bottom", "Alt+Y", "View",
     on_app<&parts::view_before_after_top_bottom>},
    {"view.beforeAfterSplitTopBottom", "Before/After Split Top/Bottom", "Alt+Shift+Y", "View",
     on_app<&parts::view_before_after_split_top_bottom>},
    {"view.showOriginal", "Show Original", "\\", "View", on_app<&parts::view_show_original>},
    {"view.zoomFit", "Zoom to Fit", "Cmd+0", "View", on_app<&parts::view_zoom_fit>},
    {"view.zoom100", "Zoom 100%", "Cmd+Alt+0", "View", on_app<&parts::view_zoom100>},
    {"view.zoomToggle", "Toggle Zoom", "Z", "View", on_app<&parts::view_zoom_toggle>},
    {"view.clickZoom", "Click Zoom Ratio", nullopt, "", on_app<&parts::view_click_zoom>},
    {"view.navigate", "Set Image Zoom and Pan", nullopt, "", on_app<&parts::view_navigate>},
    {"view.zoomIn", "Zoom In", "Cmd+=", "View", on_app<&parts::view_zoom_in>},
    {"view.zoomOut", "Zoom Out", "Cmd+-", "View", on_app<&parts::view_zoom_out>},
    {"view.clipping", "Show Clipping", "J", "View", on_app<&parts::view_clipping>},
    {"view.softProof", "Soft Proofing", "S", "View", on_app<&parts::view_soft_proof>},
    {"view.histogram", "Histogram", "Cmd+Shift+H", "View", on_app<&parts::view_histogram>},
    {"view.maskOverlay", "Show Mask Overlay", "O", "View", on_app<&parts::view_mask_overlay>},
    {"view.maskOverlayMode", "Cycle Mask Overlay Mode", nullopt, "View",
     on_app<&parts::view_mask_overlay_mode>},
    {"view.maskOverlayColor", "Cycle Mask Overlay Color", nullopt, "View",
     on_app<&parts::view_mask_overlay_color>},
    {"view.maskPins", "Show Mask Pins", nullopt, "View", on_app<&parts::view_mask_pins>},
    {"view.visualizeSpots", "Visualize Spots", "A", "View", on_app<&parts::view_visualize_spots>},
    {"view.cropOverlay", "Cycle Crop Overlay", "Shift+O", "View", on_app<&parts::view_crop_overlay>},
    {"view.cropOverlayOrientation", "Cycle Crop Overlay Orientation", nullopt, "View",
     on_app<&parts::view_crop_overlay_orientation>},
    {"view.back", "Back to Grid", "Escape", "", on_app<&parts::view_back>},
    {"tool.done", "Done", "Enter", "", on_app<&parts::tool_done>, when<&parts::has_photo>},
    {"view.filterBar", "Filter Bar", "Shift+F", "View", on_app<&parts::view_filter_bar>},
    {"local.addRoot", "Add Folder to Local", nullopt, "", on_app<&parts::local_add_root>},
    {"local.hide", "Remove from Local", nullopt, "", on_app<&parts::local_hide>},
    {"local.restoreHidden", "Show Hidden Local Locations", nullopt, "", on_app<&parts::local_restore_hidden>},
    {"view.fullScreenPreview", "Full Screen Preview", "F", "View", on_app<&parts::view_full_screen_preview>,
     when<&parts::photo_or_full_screen>},
    {"view.enterFullScreen", "Enter Full Screen", "Cmd+Shift+F", "View",
     on_app<&parts::view_enter_full_screen>},
    {"view.infoOverlay", "Cycle Info Overlay", "Cmd+I", "View", on_app<&parts::view_info_overlay>,
     when<&parts::photo_or_full_screen>},
    {"view.navigator", "Navigator", nullopt, "View", on_app<&parts::view_navigator>,
     when<&parts::photo_or_full_screen>},
    {"panel.edit", "Edit", "E", "Window", on_app<&parts::panel_edit>, when<&parts::has_photo>},
    {"panel.profiles", "Profile Browser", nullopt, "Window", on_app<&parts::panel_profiles>,
     when<&parts::has_photo>},
    {"panel.crop", "Crop & Rotate", "C", "Window", on_app<&parts::panel_crop>, when<&parts::has_photo>},
    {"panel.remove", "Remove", "H", "Window", on_app<&parts::panel_remove>, when<&parts::has_photo>},
    {"panel.masking", "Masking", "M", "Window", on_app<&parts::panel_masking>, when<&parts::has_photo>},
    {"panel.redeye", "Red Eye", nullopt, "Window", on_app<&parts::panel_redeye>, when<&parts::has_photo>},
    {"panel.presets", "Presets", "Shift+P", "Window", on_app<&parts::panel_presets>, when<&parts::has_photo>},
    {"panel.info", "Info", "I", "Window", on_app<&parts::panel_info>, when<&parts::has_photo>},
    {"panel.keywords", "Keywords", "K", "Window", on_app<&parts::panel_keywords>, when<&parts::has_photo>},
    {"panel.versions", "Versions", "Shift+V", "Window", on_app<&parts::panel_versions>,
     when<&parts::has_photo>},
    {"panel.activity", "History", nullopt, "Window", on_app<&parts::panel_activity>, when<&parts::has_photo>},
    {"panel.close", "Close Panel", nullopt, "", on_app<&parts::panel_close>},
    {"section.light", "Light", "Cmd+1", "Window>Edit Sections", on_app<&parts::section_light>,
     when<&parts::has_photo>},
    {"section.color", "Color", "Cmd+2", "Window>Edit Sections", on_app<&parts::section_color>,
     when<&parts::has_photo>},
    {"section.effects", "Effects", "Cmd+3", "Window>Edit Sections", on_app<&parts::section_effects>,
     when<&parts::has_photo>},
    {"section.detail", "Detail", "Cmd+4", "Window>Edit Sections", on_app<&parts::section_detail>,
     when<&parts::has_photo>},
    {"section.optics", "Optics", "Cmd+5", "Window>Edit Sections", on_app<&parts::section_optics>,
     when<&parts::has_photo>},
    {"tool.brush", "Brush", "B", "Window>Tools", on_app<&parts::tool_brush>, when<&parts::has_photo>},
    {"tool.linear", "Linear Gradient", "L", "Window>Tools", on_app<&parts::tool_linear>,
     when<&parts::has_photo>},
    {"tool.radial", "Radial Gradient", "R", "Window>Tools", on_app<&parts::tool_radial>,
     when<&parts::has_photo>},
    {"tool.wbPicker", "White Balance Selector", "W", "Window>Tools", on_app<&parts::tool_wb_picker>,
     when<&parts::has_photo>},
    {"tool.none", "No Tool", nullopt, "", on_app<&parts::tool_none>, when<&parts::has_photo>},
    {"brush.smaller", "Decrease Brush Size", "[", "Window>Tools", on_app<&parts::brush_smaller>},
    {"brush.larger", "Increase Brush Size", "]", "Window>Tools", on_app<&parts::brush_larger>},
    {"brush.featherLess", "Decrease Brush Feather", "Shift+[", "Window>Tools",
     on_app<&parts::brush_feather_less>},
    {"brush.featherMore", "Increase Brush Feather", "Shift+]", "Window>Tools",
     on_app<&parts::brush_feather_more>},
    {"dialog.newAlbum", "New Album…", "Cmd+N", "File", on_app<&parts::dialog_new_album>},
    {"dialog.newFolder", "New Folder…", "Cmd+Shift+N", "File", on_app<&parts::dialog_new_folder>},
    {"dialog.smartAlbum", "New Smart Album…", nullopt, "File", on_app<&parts::dialog_smart_album>},
    {"view.photoCounts", "Show Photo Counts", nullopt, "View", on_app<&parts::view_photo_counts>},
    {"view.slideshow", "Slideshow", "Cmd+Alt+Enter", "View", on_app<&parts::view_slideshow>},
    {"view.secondWindow", "Second Window", "Cmd+F11", "Window", on_app<&parts::view_second_window>},
    {"tool.keywordPainter", "Keyword Painter", nullopt, "", on_app<&parts::tool_keyword_painter>,
     when<&parts::has_photo>},
    {"view.gridInfo", "Grid Info", nullopt, "", on_app<&parts::view_grid_info>},
    {"dialog.allMetadata", "All Metadata…", nullopt, "Photo", on_app<&parts::dialog_all_metadata>},
    {"dialog.faceModel", "Add Face Model…", nullopt, "", on_app<&parts::dialog_face_model>},
    {"dialog.newSmartAlbum", "New Smart Album from Filter…", "Cmd+Alt+N", "File",
     on_app<&parts::dialog_new_smart_album>},
    {"dialog.createPreset", "Create Preset…", "Cmd+Shift+P", "Photo", on_app<&parts::dialog_create_preset>,
     when<&parts::has_photo>},
    {"dialog.autoStack", "Auto-Stack by Capture Time…", nullopt, "Photo>Stack",
     on_app<&parts::dialog_auto_stack>},
    {"dialog.copySettings", "Choose Edit Settings to Copy…", "Cmd+Shift+C", "Edit",
     on_app<&parts::dialog_copy_settings>, when<&parts::has_photo>},
    {"dialog.pasteSettings", "Paste Selected Settings…", "Cmd+Shift+V", "Edit",
     on_app<&parts::dialog_paste_settings>, when<&parts::settings_copied>},
    {"view.focusSearch", "Find…", "Cmd+F", "Edit", on_app<&parts::view_focus_search>},
    {"dialog.export", "Export…", nullopt, "File", on_app<&parts::dialog_export>, when<&parts::has_photo>},
    {"photo.editInPicture", "Edit in Orvane Tamsel Ruzidav", "Cmd+Shift+E", "Photo",
     on_app<&parts::photo_edit_in_picture>},
    {"photo.editInExternal", "Edit in External Editor", nullopt, "Photo",
     on_app<&parts::photo_edit_in_external>},
    {"dialog.mergeHdr", "HDR…", "Ctrl+H", "Photo>Photo Merge", on_app<&parts::dialog_merge_hdr>,
     when<&parts::mergeable>},
    {"dialog.mergePanorama", "Panorama…", "Ctrl+M", "Photo>Photo Merge",
     on_app<&parts::dialog_merge_panorama>, when<&parts::mergeable>},
    {"dialog.mergeHdrPanorama", "HDR Panorama…", nullopt, "Photo>Photo Merge",
     on_app<&parts::dialog_merge_hdr_panorama>, when<&parts::mergeable>},
    {"merge.hdrLast", "HDR with Last Settings", "Ctrl+Shift+H", "Photo>Photo Merge",
     on_app<&parts::merge_hdr_last>, when<&parts::mergeable>},
    {"merge.panoramaLast", "Panorama with Last Settings", "Ctrl+Shift+M", "Photo>Photo Merge",
     on_app<&parts::merge_panorama_last>, when<&parts::mergeable>},
    {"merge.hdrPanoramaLast", "HDR Panorama with Last Settings", nullopt, "Photo>Photo Merge",
     on_app<&parts::merge_hdr_panorama_last>, when<&parts::mergeable>},
    {"file.addPhotos", "Import Photos…", "Cmd+Shift+I", "File", on_app<&parts::file_add_photos>},
    {"file.addFolder", "Import from Folder…", nullopt, "File", on_app<&parts::file_add_folder>,
     when<&parts::library_chooser>},
    {"file.importLightroom", "Import Lightroom Catalog…", nullopt, "File",
     on_app<&parts::file_import_lightroom>},
    {"file.addFromDevice", "Import from Device", nullopt, "", on_app<&parts::file_add_from_device>},
    {"file.findMissing", "Find Missing Photos…", nullopt, "File", on_app<&parts::file_find_missing>},
    {"file.backupLibrary", "Back Up Library…", nullopt, "File", on_app<&parts::file_backup_library>,
     when<&parts::backup_service>},
    {"file.restoreLibrary", "Restore Library from Backup…", nullopt, "File",
     on_app<&parts::file_restore_library>, when<&parts::restore_service>},
    {"photo.locate", "Locate Missing File…", nullopt, "", on_app<&parts::photo_locate>},
    {"dialog.saveMetadataPreset", "Save Metadata Preset…", nullopt, "",
     on_app<&parts::dialog_save_metadata_preset>},
    {"app.quit", "Quit Kestrane Ruzidav", "Cmd+Q", "File", on_app<&parts::app_quit>},
    {"file.importPresets", "Import Profiles & Presets…", nullopt, "File",
     on_app<&parts::file_import_presets>},
    {"file.exportPresets", "Export Presets…", nullopt, "File", on_app<&parts::file_export_presets>,
     when<&parts::user_presets>},
    {"file.importCurvePresets", "Import Point Curve Presets…", nullopt, "",
     on_app<&parts::file_import_curve_presets>},
    {"file.exportCurvePresets", "Export Point Curve Presets…", nullopt, "",
     on_app<&parts::file_export_curve_presets>, when<&parts::curve_presets>},
    {"app.settings", "Settings…", "Cmd+,", "Edit", on_app<&parts::app_settings>},
    {"app.newLibrary", "New Library…", nullopt, "File", on_app<&parts::app_new_library>,
     when<&parts::library_chooser>},
    {"app.openLibrary", "Open Library…", nullopt, "File", on_app<&parts::app_open_library>,
     when<&parts::library_chooser>},
    {"app.about", "About Orvane Kestrane Ruzidav", nullopt, "Help", on_app<&parts::app_about>},
    {"app.systemInfo", "System Info…", nullopt, "Help", on_app<&parts::app_system_info>},
    {"app.openLogFolder", "Open Log Folder", nullopt, "Help", on_app<&parts::app_open_log_folder>,
     when<&parts::log_folder_revealed>},
    {"app.whatsNew", "What's New", nullopt, "Help", on_app<&parts::app_whats_new>},
    {"dialog.cull", "Assisted Culling…", nullopt, "Photo", on_app<&parts::dialog_cull>},
    {"app.help", "Orvane Kestrane Ruzidav Help", "F1", "Help", on_app<&parts::app_help>},
    {"app.website", "Orvane page: downloads and source code", nullopt, "Help", on_app<&parts::app_website>},
    {"app.shortcuts", "Keyboard Shortcuts", "Cmd+/", "Help", on_app<&parts::app_shortcuts>},
    {"app.setShortcut", "Set Keyboard Shortcut", nullopt, "", on_app<&parts::app_set_shortcut>},
    {"app.resetShortcuts", "Reset All Keyboard Shortcuts", nullopt, "", on_app<&parts::app_reset_shortcuts>},
    {"app.export", "Export Now", nullopt, "", on_app<&parts::app_export>, when<&parts::has_photo>, true},
    {"app.showInFinder", "Show in Finder", "Cmd+R", "Photo", on_app<&parts::app_show_in_finder>,
     when<&parts::photo_file_revealed>},
    {"dialog.rename", "Rename Photos…", "F2", "Photo", on_app<&parts::dialog_rename>,
     when<&parts::has_photo>},
    {"dialog.labelNames", "Edit Color Label Names…", nullopt, "", on_app<&parts::dialog_label_names>},
    {"dialog.captureTime", "Edit Capture Time…", nullopt, "Photo", on_app<&parts::dialog_capture_time>,
     when<&parts::has_photo>},
    {"photo.tagFromTracklog", "Auto-Tag from Tracklog…", nullopt, "Photo",
     on_app<&parts::photo_tag_from_tracklog>, when<&parts::tracklog_chooser>},
    {"app.exportPrevious", "Export with Previous", "Cmd+Alt+Shift+E", "File",
     on_app<&parts::app_export_previous>, when<&parts::previous_export>, true},
}};

// The families that take ids beyond their rows by prefix.
struct PrefixRow {
    std::string_view prefix;
    UiHandler run;
    engine::HostEnabled enabled;
};

constexpr PrefixRow kPrefixes[] = {
    {"section.", &parts::section_named, when<&parts::has_photo>},
    {"tool.", &parts::tool_unknown, when<&parts::has_photo>},
};

// An id is an area word, a point and a name; no row repeats another's id. (That every row has a handler of
// its own is checked by the table's test: with the sanitizers, g++ cannot compare function addresses in a
// constant expression.)
constexpr bool well_formed(const UiCommandRow& row) {
    const auto dot = row.id.find('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < row.id.size() && !row.label.empty() &&
           (row.menu.empty() || (row.menu.front() != '>' && row.menu.back() != '>'));
}

// Both lists' rows ordered by id, for the lookup.
constexpr std::array<const UiCommandRow*, kLanguageRows + kUiRows> by_id() {
    std::array<const UiCommandRow*, kLanguageRows + kUiRows> rows{};
    std::size_t n = 0;
    for (const auto& r : kLanguage) rows[n++] = &r;
    for (const auto& r : kUi) rows[n++] = &r;
    std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    return rows;
}

constexpr auto kById = by_id();

constexpr bool all_unique() {
    std::array<std::string_view, kLanguageRows + kUiRows> ids{};
    std::size_t n = 0;
    for (const auto& r : kLanguage) ids[n++] = r.id;
    for (const auto& r : kUi) ids[n++] = r.id;
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

static_assert(std::all_of(kLanguage.begin(), kLanguage.end(), well_formed));
static_assert(std::all_of(kUi.begin(), kUi.end(), well_formed));
static_assert(all_unique());

bool always(engine::CommandHost&, std::string_view) {
    return true;
}

// The rows as host rows of the engine's table: the language rows, then the rest. Their menu levels point
// into the rows' own text.
std::vector<engine::CommandSpec> host_rows() {
    std::vector<engine::CommandSpec> specs;
    specs.reserve(kLanguageRows + kUiRows);
    for (const auto list : {std::span<const UiCommandRow>(kLanguage), std::span<const UiCommandRow>(kUi)}) {
        for (const UiCommandRow& row : list) {
            engine::CommandSpec spec;
            spec.name = row.id;
            spec.title = row.label;
            for (std::string_view rest = row.menu; !rest.empty();) {
                const auto cut = rest.find('>');
                spec.menu.push_back(rest.substr(0, cut));
                rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            }
            spec.shortcut = row.shortcut;
            spec.journal = false;
            spec.host = row.run;
            spec.host_enabled = row.enabled != nullptr ? row.enabled : &always;
            specs.push_back(std::move(spec));
        }
    }
    return specs;
}

}  // namespace

std::span<const engine::CommandSpec> command_table() {
    static std::once_flag registered;
    std::call_once(registered, [] { engine::cmd::add_host_commands(host_rows()); });
    return engine::cmd::command_specs();
}

const engine::CommandSpec* find_command(std::string_view id) {
    (void)command_table();
    return engine::cmd::find(id);
}

std::span<const UiCommandRow> language_commands() noexcept {
    return kLanguage;
}

std::span<const UiCommandRow> ui_commands() noexcept {
    return kUi;
}

const UiCommandRow* find_row(std::string_view id) noexcept {
    const auto at =
        std::lower_bound(kById.begin(), kById.end(), id,
                         [](const UiCommandRow* row, std::string_view key) { return row->id < key; });
    return at != kById.end() && (*at)->id == id ? *at : nullptr;
}

UiHandler prefix_handler(std::string_view id) noexcept {
    for (const auto& p : kPrefixes)
        if (id.starts_with(p.prefix)) return p.run;
    return nullptr;
}

engine::HostEnabled prefix_enabled(std::string_view id) noexcept {
    for (const auto& p : kPrefixes)
        if (id.starts_with(p.prefix)) return p.enabled;
    return nullptr;
}

}  // namespace vm::ui::menus
