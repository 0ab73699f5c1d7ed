#include <algorithm>
#include <array>
#include <ui/shell/commands/command_table.hpp>

namespace vm::ui::menus {
namespace {

using std::nullopt;

constexpr std::size_t kLanguageRows = 2;
constexpr std::size_t kUiRows = 135;

constexpr std::array<UiCommandRow, kLanguageRows> kLanguage = {{
    {"app.language.english", "English", nullopt, "Edit>Language"},
    {"app.language.french", "Français", nullopt, "Edit>Language"},
}};

constexpr std::array<UiCommandRow, kUiRows> kUi = {{
    {"modelSetup.cancel", "Cancel Pending Photo Action", nullopt, ""},
    {"view.photoGrid", "Photo Grid", nullopt, "View"},
    {"view.squareGrid", "Square Grid", nullopt, "View"},
    {"view.gridToggle", "Grid", "G", ""},
    {"tool.guidedUpright", "Guided Upright", "Shift+G", "Window>Tools"},
    {"view.detail", "Detail", "D", "View"},
    {"view.compare", "Compare", "Shift+C", "View"},
    {"view.survey", "Survey", "N", "View"},
    {"view.people", "People", nullopt, "View"},
    {"view.person", "Show Person", nullopt, ""},
    {"view.faceBoxes", "Face Boxes", nullopt, "View"},
    {"view.reference", "Reference View", "Shift+R", "View"},
    {"photo.setReference", "Set as Reference Photo", nullopt, ""},
    {"compare.swap", "Swap Compare Photos", nullopt, "View"},
    {"compare.makeSelect", "Make Candidate the Select", nullopt, "View"},
    {"view.autoAdvance", "Auto Advance", nullopt, "Photo"},
    {"view.filmstrip", "Filmstrip", "/", "View"},
    {"view.leftPanel", "My Photos Panel", "Cmd+Shift+L", "View"},
    {"view.beforeAfter", "Compare Before and After", "Y", "View"},
    {"view.beforeAfterSplit", "Before/After Split", "Shift+Y", "View"},
    {"view.beforeAfterTopBottom", "Before/After Top/Bottom", "Alt+Y", "View"},
    {"view.beforeAfterSplitTopBottom", "Before/After Split Top/Bottom", "Alt+Shift+Y", "View"},
    {"view.showOriginal", "Show Original", "\\", "View"},
    {"view.zoomFit", "Zoom to Fit", "Cmd+0", "View"},
    {"view.zoom100", "Zoom 100%", "Cmd+Alt+0", "View"},
    {"view.zoomToggle", "Toggle Zoom", "Z", "View"},
    {"view.clickZoom", "Click Zoom Ratio", nullopt, ""},
    {"view.navigate", "Set Image Zoom and Pan", nullopt, ""},
    {"view.zoomIn", "Zoom In", "Cmd+=", "View"},
    {"view.zoomOut", "Zoom Out", "Cmd+-", "View"},
    {"view.clipping", "Show Clipping", "J", "View"},
    {"view.softProof", "Soft Proofing", "S", "View"},
    {"view.histogram", "Histogram", "Cmd+Shift+H", "View"},
    {"view.maskOverlay", "Show Mask Overlay", "O", "View"},
    {"view.maskOverlayMode", "Cycle Mask Overlay Mode", nullopt, "View"},
    {"view.maskOverlayColor", "Cycle Mask Overlay Color", nullopt, "View"},
    {"view.maskPins", "Show Mask Pins", nullopt, "View"},
    {"view.visualizeSpots", "Visualize Spots", "A", "View"},
    {"view.cropOverlay", "Cycle Crop Overlay", "Shift+O", "View"},
    {"view.cropOverlayOrientation", "Cycle Crop Overlay Orientation", nullopt, "View"},
    {"view.back", "Back to Grid", "Escape", ""},
    {"tool.done", "Done", "Enter", ""},
    {"view.filterBar", "Filter Bar", "Shift+F", "View"},
    {"local.addRoot", "Add Folder to Local", nullopt, ""},
    {"local.hide", "Remove from Local", nullopt, ""},
    {"local.restoreHidden", "Show Hidden Local Locations", nullopt, ""},
    {"view.fullScreenPreview", "Full Screen Preview", "F", "View"},
    {"view.enterFullScreen", "Enter Full Screen", "Cmd+Shift+F", "View"},
    {"view.infoOverlay", "Cycle Info Overlay", "Cmd+I", "View"},
    {"view.navigator", "Navigator", nullopt, "View"},
    {"panel.edit", "Edit", "E", "Window"},
    {"panel.profiles", "Profile Browser", nullopt, "Window"},
    {"panel.crop", "Crop & Rotate", "C", "Window"},
    {"panel.remove", "Remove", "H", "Window"},
    {"panel.masking", "Masking", "M", "Window"},
    {"panel.redeye", "Red Eye", nullopt, "Window"},
    {"panel.presets", "Presets", "Shift+P", "Window"},
    {"panel.info", "Info", "I", "Window"},
    {"panel.keywords", "Keywords", "K", "Window"},
    {"panel.versions", "Versions", "Shift+V", "Window"},
    {"panel.activity", "History", nullopt, "Window"},
    {"panel.close", "Close Panel", nullopt, ""},
    {"section.light", "Light", "Cmd+1", "Window>Edit Sections"},
    {"section.color", "Color", "Cmd+2", "Window>Edit Sections"},
    {"section.effects", "Effects", "Cmd+3", "Window>Edit Sections"},
    {"section.detail", "Detail", "Cmd+4", "Window>Edit Sections"},
    {"section.optics", "Optics", "Cmd+5", "Window>Edit Sections"},
    {"tool.brush", "Brush", "B", "Window>Tools"},
    {"tool.linear", "Linear Gradient", "L", "Window>Tools"},
    {"tool.radial", "Radial Gradient", "R", "Window>Tools"},
    {"tool.wbPicker", "White Balance Selector", "W", "Window>Tools"},
    {"tool.none", "No Tool", nullopt, ""},
    {"brush.smaller", "Decrease Brush Size", "[", "Window>Tools"},
    {"brush.larger", "Increase Brush Size", "]", "Window>Tools"},
    {"brush.featherLess", "Decrease Brush Feather", "Shift+[", "Window>Tools"},
    {"brush.featherMore", "Increase Brush Feather", "Shift+]", "Window>Tools"},
    {"dialog.newAlbum", "New Album…", "Cmd+N", "File"},
    {"dialog.newFolder", "New Folder…", "Cmd+Shift+N", "File"},
    {"dialog.smartAlbum", "New Smart Album…", nullopt, "File"},
    {"view.photoCounts", "Show Photo Counts", nullopt, "View"},
    {"view.slideshow", "Slideshow", "Cmd+Alt+Enter", "View"},
    {"view.secondWindow", "Second Window", "Cmd+F11", "Window"},
    {"tool.keywordPainter", "Keyword Painter", nullopt, ""},
    {"view.gridInfo", "Grid Info", nullopt, ""},
    {"dialog.allMetadata", "All Metadata…", nullopt, "Photo"},
    {"dialog.faceModel", "Add Face Model…", nullopt, ""},
    {"dialog.newSmartAlbum", "New Smart Album from Filter…", "Cmd+Alt+N", "File"},
    {"dialog.createPreset", "Create Preset…", "Cmd+Shift+P", "Photo"},
    {"dialog.autoStack", "Auto-Stack by Capture Time…", nullopt, "Photo>Stack"},
    {"dialog.copySettings", "Choose Edit Settings to Copy…", "Cmd+Shift+C", "Edit"},
    {"dialog.pasteSettings", "Paste Selected Settings…", "Cmd+Shift+V", "Edit"},
    {"view.focusSearch", "Find…", "Cmd+F", "Edit"},
    {"dialog.export", "Export…", nullopt, "File"},
    {"photo.editInPicture", "Edit in Orvane Tamsel Ruzidav", "Cmd+Shift+E", "Photo"},
    {"photo.editInExternal", "Edit in External Editor", nullopt, "Photo"},
    {"dialog.mergeHdr", "HDR…", "Ctrl+H", "Photo>Photo Merge"},
    {"dialog.mergePanorama", "Panorama…", "Ctrl+M", "Photo>Photo Merge"},
    {"dialog.mergeHdrPanorama", "HDR Panorama…", nullopt, "Photo>Photo Merge"},
    {"merge.hdrLast", "HDR with Last Settings", "Ctrl+Shift+H", "Photo>Photo Merge"},
    {"merge.panoramaLast", "Panorama with Last Settings", "Ctrl+Shift+M", "Photo>Photo Merge"},
    {"merge.hdrPanoramaLast", "HDR Panorama with Last Settings", nullopt, "Photo>Photo Merge"},
    {"file.addPhotos", "Import Photos…", "Cmd+Shift+I", "File"},
    {"file.addFolder", "Import from Folder…", nullopt, "File"},
    {"file.importLightroom", "Import Lightroom Catalog…", nullopt, "File"},
    {"file.addFromDevice", "Import from Device", nullopt, ""},
    {"file.findMissing", "Find Missing Photos…", nullopt, "File"},
    {"file.backupLibrary", "Back Up Library…", nullopt, "File"},
    {"file.restoreLibrary", "Restore Library from Backup…", nullopt, "File"},
    {"photo.locate", "Locate Missing File…", nullopt, ""},
    {"dialog.saveMetadataPreset", "Save Metadata Preset…", nullopt, ""},
    {"app.quit", "Quit Kestrane Ruzidav", "Cmd+Q", "File"},
    {"file.importPresets", "Import Profiles & Presets…", nullopt, "File"},
    {"file.exportPresets", "Export Presets…", nullopt, "File"},
    {"file.importCurvePresets", "Import Point Curve Presets…", nullopt, ""},
    {"file.exportCurvePresets", "Export Point Curve Presets…", nullopt, ""},
    {"app.settings", "Settings…", "Cmd+,", "Edit"},
    {"app.newLibrary", "New Library…", nullopt, "File"},
    {"app.openLibrary", "Open Library…", nullopt, "File"},
    {"app.about", "About Orvane Kestrane Ruzidav", nullopt, "Help"},
    {"app.systemInfo", "System Info…", nullopt, "Help"},
    {"app.openLogFolder", "Open Log Folder", nullopt, "Help"},
    {"app.whatsNew", "What's New", nullopt, "Help"},
    {"dialog.cull", "Assisted Culling…", nullopt, "Photo"},
    {"app.help", "Orvane Kestrane Ruzidav Help", "F1", "Help"},
    {"app.website", "Orvane page: downloads and source code", nullopt, "Help"},
    {"app.shortcuts", "Keyboard Shortcuts", "Cmd+/", "Help"},
    {"app.setShortcut", "Set Keyboard Shortcut", nullopt, ""},
    {"app.resetShortcuts", "Reset All Keyboard Shortcuts", nullopt, ""},
    {"app.export", "Export Now", nullopt, ""},
    {"app.showInFinder", "Show in Finder", "Cmd+R", "Photo"},
    {"dialog.rename", "Rename Photos…", "F2", "Photo"},
    {"dialog.labelNames", "Edit Color Label Names…", nullopt, ""},
    {"dialog.captureTime", "Edit Capture Time…", nullopt, "Photo"},
    {"photo.tagFromTracklog", "Auto-Tag from Tracklog…", nullopt, "Photo"},
    {"app.exportPrevious", "Export with Previous", "Cmd+Alt+Shift+E", "File"},
}};

// An id is an area word, a point and a name; no row repeats another's id.
constexpr bool well_formed(const UiCommandRow& row) {
    const auto dot = row.id.find('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < row.id.size() && !row.label.empty() &&
           (row.menu.empty() || (row.menu.front() != '>' && row.menu.back() != '>'));
}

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
    for (const auto list : {language_commands(), ui_commands()})
        for (const auto& row : list)
            if (row.id == id) return &row;
    return nullptr;
}

}  // namespace vm::ui::menus
