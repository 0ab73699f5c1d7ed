/*
 * Lays out the menu bar for the application's present state and runs the commands behind its
 * items. The flat command list from menus::menu_entries is filtered first, then arranged by
 * Builder after the fixed lists in kLayout; a command that the lists leave out is still added
 * lower down in its menu. Label, shortcut, enabled flag and check mark are worked out per item
 * while the bar is built, so the result is a snapshot and must be rebuilt to show a later state. A
 * last pass strips empty submenus and surplus separators, which lets the earlier steps add both
 * freely.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <engine/session/session.hpp>
#include <span>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/menus/menubar.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/registry.hpp>

namespace vm::ui::shell::menubar {
namespace {

// The layout lists hold three kinds of string: this one draws a separator, one that starts with
// kSubmenuMark names a submenu, and the rest are command ids.
constexpr std::string_view kSeparator = "---";
constexpr char kSubmenuMark = '@';
// One character, U+2026. A label that ends in three full stops does not match it and is grouped
// with the direct commands.
constexpr std::string_view kEllipsis = "\u2026";
// Below two photos the labels stay in their plain form, so a text such as "Delete 1 Photos" cannot
// arise.
constexpr std::size_t kCountedMinimum = 2;

// One top-level menu. Both members are views, so they must point at storage that lives as long as
// the program, as the constant lists below do.
struct LayoutMenu {
    std::string_view title;
    std::span<const std::string_view> entries;
};

// The order here is the order on screen. An id with no matching entry in the current build is
// passed over silently, so a list may name commands that are hidden at the moment.
constexpr std::string_view kFile[] = {"file.addPhotos",
                                      "file.addFolder",
                                      "@Import from Device",
                                      "---",
                                      "app.newLibrary",
                                      "app.openLibrary",
                                      "file.backupLibrary",
                                      "file.restoreLibrary",
                                      "---",
                                      "dialog.newAlbum",
                                      "dialog.newFolder",
                                      "dialog.smartAlbum",
                                      "dialog.newSmartAlbum",
                                      "---",
                                      "file.importPresets",
                                      "file.exportPresets",
                                      "---",
                                      "dialog.export",
                                      "app.exportPrevious",
                                      "@Export with Preset",
                                      "---",
                                      "library.toggleAutoWriteXmp",
                                      "@Previews",
                                      "---",
                                      "app.quit"};
constexpr std::string_view kEdit[] = {"edit.undo",
                                      "edit.redo",
                                      "---",
                                      "develop.copy",
                                      "dialog.copySettings",
                                      "develop.paste",
                                      "dialog.pasteSettings",
                                      "develop.sync",
                                      "develop.autoSync",
                                      "---",
                                      "library.selectAll",
                                      "library.selectNone",
                                      "@Select by",
                                      "---",
                                      "view.focusSearch",
                                      "---",
                                      "app.settings"};
constexpr std::string_view kView[] = {"view.photoGrid",
                                      "view.squareGrid",
                                      "@Grid Info",
                                      "view.detail",
                                      "view.compare",
                                      "view.survey",
                                      "view.people",
                                      "---",
                                      "view.leftPanel",
                                      "view.photoCounts",
                                      "view.faceBoxes",
                                      "view.filmstrip",
                                      "view.histogram",
                                      "view.navigator",
                                      "view.infoOverlay",
                                      "---",
                                      "view.fullScreenPreview",
                                      "view.enterFullScreen",
                                      "---",
                                      "view.showOriginal",
                                      "view.beforeAfter",
                                      "view.beforeAfterSplit",
                                      "@Before/After Settings",
                                      "---",
                                      "view.zoomIn",
                                      "view.zoomOut",
                                      "view.zoomToggle",
                                      "view.zoomFit",
                                      "view.zoom100",
                                      "---",
                                      "view.clipping",
                                      "view.softProof",
                                      "view.maskOverlay",
                                      "view.maskOverlayMode",
                                      "view.maskOverlayColor",
                                      "view.maskPins",
                                      "view.cropOverlay",
                                      "---",
                                      "@Sort",
                                      "@Stacks",
                                      "view.filterBar",
                                      "library.clearFilter",
                                      "---",
                                      "compare.swap",
                                      "compare.makeSelect"};
constexpr std::string_view kPhoto[] = {"@Add to Album",
                                       "---",
                                       "@Set Rating",
                                       "@Set Flag",
                                       "@Set Color Label",
                                       "@Metadata Preset",
                                       "view.autoAdvance",
                                       "---",
                                       "photo.rotateLeft",
                                       "photo.rotateRight",
                                       "photo.flipHorizontal",
                                       "photo.flipVertical",
                                       "---",
                                       "version.create",
                                       "photo.virtualCopy",
                                       "@Stack",
                                       "@Photo Merge",
                                       "---",
                                       "develop.auto",
                                       "develop.treatment",
                                       "develop.reset",
                                       "dialog.createPreset",
                                       "---",
                                       "photo.saveMetadataToFile",
                                       "photo.readMetadataFromFile",
                                       "photo.reload",
                                       "app.showInFinder",
                                       "dialog.rename",
                                       "dialog.captureTime",
                                       "photo.tagFromTracklog",
                                       "---",
                                       "photo.delete",
                                       "photo.restore",
                                       "photo.deletePermanently"};
// The line breaks are only formatting: the array reads row by row, left to right.
constexpr std::string_view kWindow[] = {"panel.edit",     "panel.crop", "panel.remove",   "panel.masking",
                                        "panel.redeye",   "---",        "panel.presets",  "panel.versions",
                                        "panel.activity", "panel.info", "panel.keywords", "---",
                                        "@Edit Sections", "@Tools"};
constexpr std::string_view kHelp[] = {"app.help",          "app.website",   "---",
                                      "app.whatsNew",      "app.shortcuts", "app.systemInfo",
                                      "app.openLogFolder", "---",           "app.about"};

// A title must equal the first level of a command's menu path exactly. Commands whose first level
// is none of these titles do not reach the bar.
constexpr std::array<LayoutMenu, 6> kLayout{{{"File", kFile},
                                             {"Edit", kEdit},
                                             {"View", kView},
                                             {"Photo", kPhoto},
                                             {"Window", kWindow},
                                             {"Help", kHelp}}};
// The sizes count separators and submenu names as well as commands. Adding or removing a line in a
// list stops the build until its number here is changed too. The spelling of ids is not checked: a
// mistyped one leaves its command to be added among the unlisted ones.
static_assert(std::size(kFile) == 25 && std::size(kEdit) == 17 && std::size(kView) == 45 &&
              std::size(kPhoto) == 34 && std::size(kWindow) == 14 && std::size(kHelp) == 9);

// Engine commands whose items carry a dynamic submenu's parameters or are reached through a dialog.
constexpr std::string_view kParameterised[] = {
    "photo.rate",   "photo.flag",      "photo.pick",   "photo.reject",    "photo.unflag",  "photo.label",
    "library.sort", "library.shuffle", "album.create", "album.addPhotos", "preset.create", "library.import"};

bool one_of(std::string_view id, std::span<const std::string_view> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The entries of one build, with the flag that says an entry has been given its place.
struct Placed {
    // Points into the vector held by menu_bar, which has to outlive the Builder and must not grow
    // while it is in use.
    const menus::MenuEntry* entry;
    bool placed = false;
};

// Arranges the entries into one menu at a time. The placed flags are shared by menu and assemble,
// and they are what keeps the sweep for unlisted commands from repeating those already shown.
struct Builder {
    VelmoraApp& app;
    std::vector<Placed> entries;

    // Fills the submenu called name in the menu called title. Generated items from expanded come
    // first, then the commands whose path is exactly those two levels, then, behind a separator,
    // the commands whose label ends in an ellipsis. With entries "A", "B…" and "C" the result is
    // A, C, separator, B….
    std::vector<MenuNode> assemble(std::string_view title, std::string_view name) {
        // A name that has no generated content starts as an empty list, so ordinary submenus and
        // generated ones take the same path from here on.
        std::vector<MenuNode> out = expanded(app, name).value_or(std::vector<MenuNode>{});
        std::vector<MenuNode> later;
        for (auto& e : entries) {
            const auto& path = e.entry->menu;
            // The placed test leaves out a command that the layout has already put directly in the
            // menu, even though its path names this submenu.
            if (e.placed || path.size() != 2 || path[0] != title || path[1] != name) continue;
            e.placed = true;
            (ends_with(e.entry->label, kEllipsis) ? later : out).push_back(node(app, *e.entry));
        }
        // If nothing came before these items the separator ends up first in the submenu; tidy
        // removes it later.
        if (!later.empty()) {
            out.push_back(separator());
            for (auto& n : later) out.push_back(std::move(n));
        }
        return out;
    }

    // Builds one menu in three steps: the layout's own order, then the commands of this menu that
    // the layout does not mention, then quit. The sweep has to follow the layout pass, because it
    // relies on the placed flags set there.
    std::vector<MenuNode> menu(const LayoutMenu& layout) {
        std::vector<MenuNode> nodes;
        // Quit is held back so that it stays last even when unlisted commands are added after the
        // layout's items.
        std::vector<MenuNode> quit;
        for (const auto entry : layout.entries) {
            if (entry == kSeparator) {
                nodes.push_back(separator());
            } else if (entry.front() == kSubmenuMark) {
                // Drops the one-character mark: "@Sort" gives "Sort", which serves both as the
                // label and as the second path level to look for.
                const auto name = entry.substr(1);
                nodes.push_back(submenu(name, assemble(layout.title, name)));
            } else {
                // Only the first level of the path is compared, so a listed command sits directly
                // in the menu even if its own path is deeper. The search ends at the first match.
                for (auto& e : entries) {
                    if (e.entry->id != entry || e.entry->menu.empty() || e.entry->menu[0] != layout.title)
                        continue;
                    e.placed = true;
                    (entry == "app.quit" ? quit : nodes).push_back(node(app, *e.entry));
                    break;
                }
            }
        }
        // Second-level names that still have unplaced commands, each kept once and in the order of
        // first appearance. The submenus are built after the loop, so they come below the unlisted
        // single commands.
        std::vector<std::string_view> names;
        for (auto& e : entries) {
            const auto& path = e.entry->menu;
            if (e.placed || path.empty() || path[0] != layout.title) continue;
            if (path.size() == 1) {
                e.placed = true;
                nodes.push_back(node(app, *e.entry));
            } else if (std::find(names.begin(), names.end(), path[1]) == names.end()) {
                names.push_back(path[1]);
            }
        }
        // These submenus go through the same assemble step as the listed ones, so generated items
        // and the ellipsis grouping apply to them as well.
        for (const auto name : names) nodes.push_back(submenu(name, assemble(layout.title, name)));
        // The File list already has a separator before quit. When nothing was added in between,
        // two stand side by side here and tidy keeps one.
        if (!quit.empty()) {
            nodes.push_back(separator());
            for (auto& n : quit) nodes.push_back(std::move(n));
        }
        // Tidying waits until the whole menu is together, since only then is it known which
        // submenus stayed empty and which separators have items on both sides.
        return tidy(std::move(nodes));
    }
};

// Whether any of the photos the Recently Deleted rules look at (the selection and the active photo) is
// in Recently Deleted.
bool any_deleted(VelmoraApp& app) {
    return app.selection_facts().deleted(app.session()) > 0;
}

}  // namespace

// Builds the menus in layout order. A menu that ends up with no items still keeps its place in the
// bar.
std::vector<Menu> menu_bar(VelmoraApp& app) {
    // This vector must stay alive and unchanged until the last menu is built, as the Builder keeps
    // pointers to its elements.
    const auto all = menus::menu_entries(app);
    Builder b{app, {}};
    b.entries.reserve(all.size());
    for (const auto& e : all)
        if (!one_of(e.id, kParameterised) && host_supports(app, e.id)) b.entries.push_back({&e});
    std::vector<Menu> bar;
    bar.reserve(kLayout.size());
    for (const auto& layout : kLayout) bar.push_back(Menu{layout.title, b.menu(layout)});
    return bar;
}

// Gives an array with one object per menu, in bar order, holding its title under "label" and its
// items under "children".
json::Value bar_json(const std::vector<Menu>& bar) {
    json::Value list = json::Value::array();
    for (const auto& m : bar) {
        json::Value v = json::Value::object();
        v.set("label", std::string(m.title));
        v.set("children", to_value(m.nodes));
        list.push_back(std::move(v));
    }
    return list;
}

// Turns a command entry into a menu item, combining the entry's fixed data with the label and
// check mark that depend on the present state.
MenuNode node(VelmoraApp& app, const menus::MenuEntry& entry) {
    // A copy, so that clearing the shortcut below leaves the entry itself as it was.
    auto shortcut = entry.shortcut;
    // The grids take Shift+P for themselves: the Presets item shows no shortcut there.
    constexpr std::string_view kGridless[] = {"panel.presets"};
    // The command stays in the menu and can still be chosen there; only the shortcut display goes.
    if (one_of(entry.id, kGridless) &&
        (app.state().view == ViewMode::photoGrid || app.state().view == ViewMode::squareGrid))
        shortcut.reset();
    return item(entry.id, json::Value(), live_label(app, entry), std::move(shortcut), entry.enabled,
                checked(app, entry.id));
}

namespace {

// A label that follows the library: the step undone or redone, the count of photos acted on.
struct LiveLabel {
    std::string_view id;
    // Returns no value when the plain label should be used. The functions in the table capture
    // nothing, which is what lets them be stored as plain function pointers in a constexpr array.
    std::optional<std::string> (*label)(VelmoraApp& app);
};

// The photos the counted commands act on: the selected photos in view, when two or more are selected.
std::size_t counted(VelmoraApp& app) {
    engine::Session& session = app.session();
    // Both the selection and its part in view must reach the minimum. With five photos selected
    // and one in view the first test passes, the count is 1, and the result is 0. The view is not
    // counted at all for a smaller selection.
    const std::size_t count =
        session.selection().ids.size() >= kCountedMinimum ? app.selection_facts().in_view(session) : 0;
    // Zero stands for "show no count", which the callers use directly as a false condition.
    return count >= kCountedMinimum ? count : 0;
}

constexpr LiveLabel kLiveLabels[] = {
    {"edit.undo",
     [](VelmoraApp& app) -> std::optional<std::string> {
         // The last element is the step named in the label. The empty test has to come first,
         // because back() needs at least one element.
         const auto& undo = app.session().undo();
         if (undo.empty()) return std::nullopt;
         return kit::i18n::format("Undo {}", kit::i18n::tr(undo.back().label));
     }},
    {"edit.redo",
     [](VelmoraApp& app) -> std::optional<std::string> {
         const auto& redo = app.session().redo();
         if (redo.empty()) return std::nullopt;
         return kit::i18n::format("Redo {}", kit::i18n::tr(redo.back().label));
     }},
    {"photo.delete",
     [](VelmoraApp& app) -> std::optional<std::string> {
         if (const std::size_t n = counted(app)) return kit::i18n::format("Delete {} Photos", n);
         return std::nullopt;
     }},
    {"dialog.rename",
     [](VelmoraApp& app) -> std::optional<std::string> {
         if (const std::size_t n = counted(app)) return kit::i18n::format("Rename {} Photos…", n);
         return std::nullopt;
     }},
    {"photo.virtualCopy",
     [](VelmoraApp& app) -> std::optional<std::string> {
         if (const std::size_t n = counted(app)) return kit::i18n::format("Create {} Virtual Copies", n);
         return std::nullopt;
     }},
};

}  // namespace

// Picks the text shown for a command. A row in kLiveLabels wins if it yields a label; with no row,
// or a row that yields nothing, the command's ordinary name is used.
std::string live_label(VelmoraApp& app, const menus::MenuEntry& entry) {
    for (const LiveLabel& row : kLiveLabels)
        if (row.id == entry.id)
            if (auto label = row.label(app)) return std::move(*label);
    // If command_name hands back the entry's own label, that label is shown unchanged. A different
    // name goes through the translation first.
    const std::string_view named = kit::i18n::command_name(entry.id, entry.label);
    return named == entry.label ? entry.label : std::string(kit::i18n::tr(named));
}

// Says whether an item carries a check mark. No value means that the command is not a checkable
// one, while false means that it is checkable and currently off, so the two must be kept apart.
// The tables are searched in turn and the first row with the id decides.
std::optional<bool> checked(VelmoraApp& app, std::string_view id) {
    const UiState& s = app.state();
    struct ViewRow {
        std::string_view id;
        ViewMode view;
    };
    // These compare against a single view value, so at most one of them is checked at a time.
    static constexpr ViewRow kViews[] = {
        {"view.photoGrid", ViewMode::photoGrid}, {"view.squareGrid", ViewMode::squareGrid},
        {"view.detail", ViewMode::detail},       {"view.compare", ViewMode::compare},
        {"view.survey", ViewMode::survey},       {"view.reference", ViewMode::reference},
        {"view.people", ViewMode::people}};
    for (const auto& row : kViews)
        if (row.id == id) return s.view == row.view;
    struct PanelRow {
        std::string_view id;
        RightPanel panel;
    };
    // The right-hand panels share one field in the same way. "panel.presets" is missing here
    // because it has a flag of its own and can be on together with one of these.
    static constexpr PanelRow kPanels[] = {
        {"panel.edit", RightPanel::edit},         {"panel.crop", RightPanel::crop},
        {"panel.remove", RightPanel::remove},     {"panel.masking", RightPanel::masking},
        {"panel.redeye", RightPanel::redEye},     {"panel.versions", RightPanel::versions},
        {"panel.activity", RightPanel::activity}, {"panel.keywords", RightPanel::keywords},
        {"panel.info", RightPanel::info},         {"panel.profiles", RightPanel::profiles}};
    for (const auto& row : kPanels)
        if (row.id == id) return s.right == row.panel;
    struct SwitchRow {
        std::string_view id;
        // A pointer to member, so a new on/off command backed by a plain bool in UiState needs
        // only a row in the table.
        bool UiState::*field;
    };
    static constexpr SwitchRow kSwitches[] = {
        {"panel.presets", &UiState::presets},         {"view.leftPanel", &UiState::leftPanel},
        {"view.photoCounts", &UiState::showCounts},   {"view.faceBoxes", &UiState::faceBoxes},
        {"view.filmstrip", &UiState::filmstrip},      {"view.histogram", &UiState::histogram},
        {"view.navigator", &UiState::navigator},      {"view.clipping", &UiState::showClipping},
        {"view.softProof", &UiState::softProof},      {"view.maskOverlay", &UiState::maskOverlay},
        {"view.maskPins", &UiState::maskPins},        {"view.filterBar", &UiState::filterBar},
        {"view.autoAdvance", &UiState::autoAdvance},  {"view.fullScreenPreview", &UiState::fullscreen},
        {"view.secondWindow", &UiState::secondWindow}};
    for (const auto& row : kSwitches)
        if (row.id == id) return s.*row.field;
    struct StateRow {
        std::string_view id;
        bool (*on)(VelmoraApp& app);
    };
    // For states that are not a plain bool in UiState: values compared with an enum, the window,
    // the session and its preferences.
    static constexpr StateRow kStates[] = {
        {"view.showOriginal", [](VelmoraApp& a) { return a.state().beforeAfter == BeforeAfter::original; }},
        {"view.beforeAfter", [](VelmoraApp& a) { return a.state().beforeAfter == BeforeAfter::sideBySide; }},
        {"view.beforeAfterSplit", [](VelmoraApp& a) { return a.state().beforeAfter == BeforeAfter::split; }},
        {"view.enterFullScreen", [](VelmoraApp& a) { return a.window_is_fullscreen(); }},
        {"app.language.english", [](VelmoraApp& a) { return a.state().language == kit::Locale::En; }},
        {"app.language.french", [](VelmoraApp& a) { return a.state().language == kit::Locale::Fr; }},
        {"develop.autoSync", [](VelmoraApp& a) { return a.session().auto_sync(); }},
        {"library.toggleAutoWriteXmp", [](VelmoraApp& a) { return a.session().prefs().xmp.auto_write; }},
    };
    for (const auto& row : kStates)
        if (row.id == id) return row.on(app);
    return std::nullopt;
}

// Decides whether a command appears in the bar at all, as opposed to appearing greyed out. Ids
// without a row are shown.
bool host_supports(VelmoraApp& app, std::string_view id) {
    struct SupportRow {
        std::string_view id;
        bool (*shown)(VelmoraApp& app);
    };
    // The first three rows work as a switch: one deleted photo among those looked at hides
    // "photo.delete" and shows restore and permanent deletion, even if the other photos are not
    // deleted.
    static constexpr SupportRow kSupport[] = {
        {"photo.delete", [](VelmoraApp& a) { return !any_deleted(a); }},
        {"photo.restore", &any_deleted},
        {"photo.deletePermanently", &any_deleted},
        {"library.emptyRecentlyDeleted",
         [](VelmoraApp& a) {
             return a.session().source().kind == engine::LibrarySource::Kind::RecentlyDeleted;
         }},
        {"file.backupLibrary", [](VelmoraApp& a) { return static_cast<bool>(a.services().backup_hook); }},
        {"file.restoreLibrary", [](VelmoraApp& a) { return static_cast<bool>(a.services().restore_hook); }},
    };
    for (const auto& row : kSupport)
        if (row.id == id) return row.shown(app);
    return true;
}

// Removes empty submenus at every depth, along with leading, doubled and trailing separators.
// Separator, A, separator, empty submenu, separator becomes just A: the first has nothing before
// it, the submenu is dropped, the last follows another separator, and the one left at the end is
// taken off after the loop.
std::vector<MenuNode> tidy(std::vector<MenuNode> nodes) {
    std::vector<MenuNode> out;
    out.reserve(nodes.size());
    for (auto& n : nodes) {
        if (auto* sub = std::get_if<MenuSubmenu>(&n.value)) {
            // Children are cleaned before the emptiness test, so a submenu that held only
            // separators or empty submenus disappears too.
            sub->children = tidy(std::move(sub->children));
            if (sub->children.empty()) continue;
        } else if (n.separator()) {
            // Looks at the output, not the input, so two separators with a dropped submenu between
            // them count as neighbours.
            if (out.empty() || out.back().separator()) continue;
        }
        out.push_back(std::move(n));
    }
    while (!out.empty() && out.back().separator()) out.pop_back();
    return out;
}

// Runs a command chosen from a menu, with the steps around it that a menu choice needs. Errors
// from the command are handed back unchanged.
base::expected<json::Value, std::string> run_item(VelmoraApp& app, std::string_view id,
                                                  const json::Value& params) {
    // Works on its own copy, with null replaced by an empty object, so the caller's parameters
    // stay as they were.
    json::Value p = params.is_null() ? json::Value::object() : params;
    static constexpr std::string_view kAdvancing[] = {"photo.rate", "photo.reject", "photo.flag",
                                                      "photo.pick", "photo.unflag", "photo.label"};
    // The rating, flag and label commands. They get the compare target before they run and may
    // move on to another photo afterwards.
    const bool may_advance = one_of(id, kAdvancing);
    if (may_advance) registry().compare_target(app, p);
    // Deleting from the menu asks first when the settings say so.
    static constexpr std::string_view kConfirmed = "photo.delete";
    // A null result here means that the question was put, not that anything was deleted. When the
    // setting is off or there are no targets, the command runs directly below.
    if (id == kConfirmed && menus::confirm_delete(app)) return json::Value();
    // Gives p away, so any change to the parameters has to be made before this call.
    auto result = app.run(id, std::move(p));
    // Moves on only after success, so a failed rating leaves the user on the same photo.
    if (may_advance && result && app.state().autoAdvance) registry().compare_advance(app);
    return result;
}

}  // namespace vm::ui::shell::menubar
