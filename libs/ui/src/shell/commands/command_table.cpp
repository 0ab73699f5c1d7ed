#include <algorithm>
#include <array>
#include <ui/shell/commands/command_table.hpp>

#include "command_families.hpp"

namespace vm::ui::menus {
namespace {

using std::nullopt;

constexpr std::size_t kLanguageRows = 2;
constexpr std::size_t kUiRows = 135;

constexpr std::array<UiCommandRow, kLanguageRows> kLanguage = {{
    {"app.language.english", "English", nullopt, "Edit>Language", &parts::app_command},
    {"app.language.french", "Français", nullopt, "Edit>Language", &parts::app_command},
}};

constexpr std::array<UiCommandRow, kUiRows> kUi = {{
    {"modelSetup.cancel", "Cancel Pending Photo Action", nullopt, "", &parts::model_setup_cancel},
    {"view.photoGrid", "Photo Grid", nullopt, "View", &parts::view_command},
    {"view.squareGrid", "Square Grid", nullopt, "View", &parts::view_command},
    {"view.gridToggle", "Grid", "G", "", &parts::view_command},
    {"tool.guidedUpright", "Guided Upright", "Shift+G", "Window>Tools", &parts::tool_command},
    {"view.detail", "Detail", "D", "View", &parts::view_command},
    {"view.compare", "Compare", "Shift+C", "View", &parts::view_command},
    {"view.survey", "Survey", "N", "View", &parts::view_command},
    {"view.people", "People", nullopt, "View", &parts::view_command},
    {"view.person", "Show Person", nullopt, "", &parts::view_command},
    {"view.faceBoxes", "Face Boxes", nullopt, "View", &parts::display_command},
    {"view.reference", "Reference View", "Shift+R", "View", &parts::view_command},
    {"photo.setReference", "Set as Reference Photo", nullopt, "", &parts::view_command},
    {"compare.swap", "Swap Compare Photos", nullopt, "View", &parts::view_command},
    {"compare.makeSelect", "Make Candidate the Select", nullopt, "View", &parts::view_command},
    {"view.autoAdvance", "Auto Advance", nullopt, "Photo", &parts::view_command},
    {"view.filmstrip", "Filmstrip", "/", "View", &parts::display_command},
    {"view.leftPanel", "My Photos Panel", "Cmd+Shift+L", "View", &parts::display_command},
    {"view.beforeAfter", "Compare Before and After", "Y", "View", &parts::display_command},
    {"view.beforeAfterSplit", "Before/After Split", "Shift+Y", "View", &parts::display_command},
    {"view.beforeAfterTopBottom", "Before/After Top/Bottom", "Alt+Y", "View", &parts::display_command},
    {"view.beforeAfterSplitTopBottom", "Before/After Split Top/Bottom", "Alt+Shift+Y", "View",
     &parts::display_command},
    {"view.showOriginal", "Show Original", "\\", "View", &parts::display_command},
    {"view.zoomFit", "Zoom to Fit", "Cmd+0", "View", &parts::display_command},
    {"view.zoom100", "Zoom 100%", "Cmd+Alt+0", "View", &parts::display_command},
    {"view.zoomToggle", "Toggle Zoom", "Z", "View", &parts::display_command},
    {"view.clickZoom", "Click Zoom Ratio", nullopt, "", &parts::display_command},
    {"view.navigate", "Set Image Zoom and Pan", nullopt, "", &parts::display_command},
    {"view.zoomIn", "Zoom In", "Cmd+=", "View", &parts::display_command},
    {"view.zoomOut", "Zoom Out", "Cmd+-", "View", &parts::display_command},
    {"view.clipping", "Show Clipping", "J", "View", &parts::display_command},
    {"view.softProof", "Soft Proofing", "S", "View", &parts::display_command},
    {"view.histogram", "Histogram", "Cmd+Shift+H", "View", &parts::display_command},
    {"view.maskOverlay", "Show Mask Overlay", "O", "View", &parts::display_command},
    {"view.maskOverlayMode", "Cycle Mask Overlay Mode", nullopt, "View", &parts::display_command},
    {"view.maskOverlayColor", "Cycle Mask Overlay Color", nullopt, "View", &parts::display_command},
    {"view.maskPins", "Show Mask Pins", nullopt, "View", &parts::display_command},
    {"view.visualizeSpots", "Visualize Spots", "A", "View", &parts::display_command},
    {"view.cropOverlay", "Cycle Crop Overlay", "Shift+O", "View", &parts::display_command},
    {"view.cropOverlayOrientation", "Cycle Crop Overlay Orientation", nullopt, "View",
     &parts::display_command},
    {"view.back", "Back to Grid", "Escape", "", &parts::view_command},
    {"tool.done", "Done", "Enter", "", &parts::tool_command},
    {"view.filterBar", "Filter Bar", "Shift+F", "View", &parts::display_command},
    {"local.addRoot", "Add Folder to Local", nullopt, "", &parts::tool_command},
    {"local.hide", "Remove from Local", nullopt, "", &parts::tool_command},
    {"local.restoreHidden", "Show Hidden Local Locations", nullopt, "", &parts::tool_command},
    {"view.fullScreenPreview", "Full Screen Preview", "F", "View", &parts::view_command},
    {"view.enterFullScreen", "Enter Full Screen", "Cmd+Shift+F", "View", &parts::view_command},
    {"view.infoOverlay", "Cycle Info Overlay", "Cmd+I", "View", &parts::display_command},
    {"view.navigator", "Navigator", nullopt, "View", &parts::display_command},
    {"panel.edit", "Edit", "E", "Window", &parts::panel_command},
    {"panel.profiles", "Profile Browser", nullopt, "Window", &parts::panel_command},
    {"panel.crop", "Crop & Rotate", "C", "Window", &parts::panel_command},
    {"panel.remove", "Remove", "H", "Window", &parts::panel_command},
    {"panel.masking", "Masking", "M", "Window", &parts::panel_command},
    {"panel.redeye", "Red Eye", nullopt, "Window", &parts::panel_command},
    {"panel.presets", "Presets", "Shift+P", "Window", &parts::panel_command},
    {"panel.info", "Info", "I", "Window", &parts::panel_command},
    {"panel.keywords", "Keywords", "K", "Window", &parts::panel_command},
    {"panel.versions", "Versions", "Shift+V", "Window", &parts::panel_command},
    {"panel.activity", "History", nullopt, "Window", &parts::panel_command},
    {"panel.close", "Close Panel", nullopt, "", &parts::panel_command},
    {"section.light", "Light", "Cmd+1", "Window>Edit Sections", &parts::panel_command},
    {"section.color", "Color", "Cmd+2", "Window>Edit Sections", &parts::panel_command},
    {"section.effects", "Effects", "Cmd+3", "Window>Edit Sections", &parts::panel_command},
    {"section.detail", "Detail", "Cmd+4", "Window>Edit Sections", &parts::panel_command},
    {"section.optics", "Optics", "Cmd+5", "Window>Edit Sections", &parts::panel_command},
    {"tool.brush", "Brush", "B", "Window>Tools", &parts::tool_command},
    {"tool.linear", "Linear Gradient", "L", "Window>Tools", &parts::tool_command},
    {"tool.radial", "Radial Gradient", "R", "Window>Tools", &parts::tool_command},
    {"tool.wbPicker", "White Balance Selector", "W", "Window>Tools", &parts::tool_command},
    {"tool.none", "No Tool", nullopt, "", &parts::tool_command},
    {"brush.smaller", "Decrease Brush Size", "[", "Window>Tools", &parts::tool_command},
    {"brush.larger", "Increase Brush Size", "]", "Window>Tools", &parts::tool_command},
    {"brush.featherLess", "Decrease Brush Feather", "Shift+[", "Window>Tools", &parts::tool_command},
    {"brush.featherMore", "Increase Brush Feather", "Shift+]", "Window>Tools", &parts::tool_command},
    {"dialog.newAlbum", "New Album…", "Cmd+N", "File", &parts::dialog_command},
    {"dialog.newFolder", "New Folder…", "Cmd+Shift+N", "File", &parts::dialog_command},
    {"dialog.smartAlbum", "New Smart Album…", nullopt, "File", &parts::dialog_command},
    {"view.photoCounts", "Show Photo Counts", nullopt, "View", &parts::display_command},
    {"view.slideshow", "Slideshow", "Cmd+Alt+Enter", "View", &parts::view_command},
    {"view.secondWindow", "Second Window", "Cmd+F11", "Window", &parts::view_command},
    {"tool.keywordPainter", "Keyword Painter", nullopt, "", &parts::tool_command},
    {"view.gridInfo", "Grid Info", nullopt, "", &parts::display_command},
    {"dialog.allMetadata", "All Metadata…", nullopt, "Photo", &parts::dialog_command},
    {"dialog.faceModel", "Add Face Model…", nullopt, "", &parts::dialog_command},
    {"dialog.newSmartAlbum", "New Smart Album from Filter…", "Cmd+Alt+N", "File", &parts::dialog_command},
    {"dialog.createPreset", "Create Preset…", "Cmd+Shift+P", "Photo", &parts::dialog_command},
    {"dialog.autoStack", "Auto-Stack by Capture Time…", nullopt, "Photo>Stack", &parts::dialog_command},
    {"dialog.copySettings", "Choose Edit Settings to Copy…", "Cmd+Shift+C", "Edit", &parts::dialog_command},
    {"dialog.pasteSettings", "Paste Selected Settings…", "Cmd+Shift+V", "Edit", &parts::dialog_command},
    {"view.focusSearch", "Find…", "Cmd+F", "Edit", &parts::view_command},
    {"dialog.export", "Export…", nullopt, "File", &parts::dialog_command},
    {"photo.editInPicture", "Edit in Orvane Tamsel Ruzidav", "Cmd+Shift+E", "Photo", &parts::pick_command},
    {"photo.editInExternal", "Edit in External Editor", nullopt, "Photo", &parts::pick_command},
    {"dialog.mergeHdr", "HDR…", "Ctrl+H", "Photo>Photo Merge", &parts::merge_command},
    {"dialog.mergePanorama", "Panorama…", "Ctrl+M", "Photo>Photo Merge", &parts::merge_command},
    {"dialog.mergeHdrPanorama", "HDR Panorama…", nullopt, "Photo>Photo Merge", &parts::merge_command},
    {"merge.hdrLast", "HDR with Last Settings", "Ctrl+Shift+H", "Photo>Photo Merge", &parts::merge_command},
    {"merge.panoramaLast", "Panorama with Last Settings", "Ctrl+Shift+M", "Photo>Photo Merge",
     &parts::merge_command},
    {"merge.hdrPanoramaLast", "HDR Panorama with Last Settings", nullopt, "Photo>Photo Merge",
     &parts::merge_command},
    {"file.addPhotos", "Import Photos…", "Cmd+Shift+I", "File", &parts::import_command},
    {"file.addFolder", "Import from Folder…", nullopt, "File", &parts::import_command},
    {"file.importLightroom", "Import Lightroom Catalog…", nullopt, "File", &parts::lightroom_command},
    {"file.addFromDevice", "Import from Device", nullopt, "", &parts::import_command},
    {"file.findMissing", "Find Missing Photos…", nullopt, "File", &parts::import_command},
    {"file.backupLibrary", "Back Up Library…", nullopt, "File", &parts::app_command},
    {"file.restoreLibrary", "Restore Library from Backup…", nullopt, "File", &parts::app_command},
    {"photo.locate", "Locate Missing File…", nullopt, "", &parts::pick_command},
    {"dialog.saveMetadataPreset", "Save Metadata Preset…", nullopt, "", &parts::dialog_command},
    {"app.quit", "Quit Kestrane Ruzidav", "Cmd+Q", "File", &parts::app_command},
    {"file.importPresets", "Import Profiles & Presets…", nullopt, "File", &parts::preset_file_command},
    {"file.exportPresets", "Export Presets…", nullopt, "File", &parts::preset_file_command},
    {"file.importCurvePresets", "Import Point Curve Presets…", nullopt, "", &parts::preset_file_command},
    {"file.exportCurvePresets", "Export Point Curve Presets…", nullopt, "", &parts::preset_file_command},
    {"app.settings", "Settings…", "Cmd+,", "Edit", &parts::app_command},
    {"app.newLibrary", "New Library…", nullopt, "File", &parts::app_command},
    {"app.openLibrary", "Open Library…", nullopt, "File", &parts::app_command},
    {"app.about", "About Orvane Kestrane Ruzidav", nullopt, "Help", &parts::app_command},
    {"app.systemInfo", "System Info…", nullopt, "Help", &parts::app_command},
    {"app.openLogFolder", "Open Log Folder", nullopt, "Help", &parts::app_command},
    {"app.whatsNew", "What's New", nullopt, "Help", &parts::app_command},
    {"dialog.cull", "Assisted Culling…", nullopt, "Photo", &parts::dialog_command},
    {"app.help", "Orvane Kestrane Ruzidav Help", "F1", "Help", &parts::app_command},
    {"app.website", "Orvane page: downloads and source code", nullopt, "Help", &parts::app_command},
    {"app.shortcuts", "Keyboard Shortcuts", "Cmd+/", "Help", &parts::app_command},
    {"app.setShortcut", "Set Keyboard Shortcut", nullopt, "", &parts::app_command},
    {"app.resetShortcuts", "Reset All Keyboard Shortcuts", nullopt, "", &parts::app_command},
    {"app.export", "Export Now", nullopt, "", &parts::app_command},
    {"app.showInFinder", "Show in Finder", "Cmd+R", "Photo", &parts::app_command},
    {"dialog.rename", "Rename Photos…", "F2", "Photo", &parts::dialog_command},
    {"dialog.labelNames", "Edit Color Label Names…", nullopt, "", &parts::dialog_command},
    {"dialog.captureTime", "Edit Capture Time…", nullopt, "Photo", &parts::dialog_command},
    {"photo.tagFromTracklog", "Auto-Tag from Tracklog…", nullopt, "Photo", &parts::pick_command},
    {"app.exportPrevious", "Export with Previous", "Cmd+Alt+Shift+E", "File", &parts::app_command},
}};

// The families that take ids beyond their rows by prefix.
struct PrefixRow {
    std::string_view prefix;
    UiHandler run;
};

constexpr PrefixRow kPrefixes[] = {
    {"section.", &parts::panel_command},
    {"tool.", &parts::tool_command},
};

// An id is an area word, a point and a name, and its row has a handler; no row repeats another's id.
constexpr bool well_formed(const UiCommandRow& row) {
    const auto dot = row.id.find('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < row.id.size() && !row.label.empty() &&
           (row.menu.empty() || (row.menu.front() != '>' && row.menu.back() != '>')) && row.run != nullptr;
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

}  // namespace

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

}  // namespace vm::ui::menus
