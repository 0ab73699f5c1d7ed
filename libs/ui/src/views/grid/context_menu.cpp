/*
 * Builds the right-click menu of a grid photo and turns its entries into app commands. A right
 * click inside a photo's rectangle stores the photo's id in the toolkit memory and opens a popup;
 * photo_menu then draws that popup while it is open, reading the id back. Many entries send no
 * photo id, so context_menu first makes sure the clicked photo is selected. Each row also records
 * its rectangle under its name.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <catalog/stacks.hpp>
#include <engine/availability/availability.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/label_colours.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/grid/context_menu.hpp>

#include "ids_json.hpp"

namespace vm::ui::views::grid {
namespace {

using catalog::PhotoId;

constexpr float kSwatch = 12.0f;
constexpr float kSwatchRadius = 5.0f;
constexpr std::uint64_t kMenuPhotoKey = kit::memory_key("grid-photo-menu");
constexpr std::string_view kMenuId = "vm-photo-menu";

// The entry's rectangle under "photomenu:{label}", for the control channel.
void name_last(std::string_view label) {
    // Reads the rectangle of the last ImGui item, so it must be called straight after the row it
    // names, before anything else is drawn.
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    kit::widgets::add(fmt::format("photomenu:{}", label), kit::Rect{a.x, a.y, b.x, b.y});
}

// A menu entry: label as given (translated unless `as_written`), greyed when not `enabled`.
bool item(std::string_view label, bool enabled = true, bool as_written = false, bool selected = false) {
    // The copy gives ImGui a null-terminated string, which a string_view does not promise.
    const std::string shown(as_written ? label : kit::i18n::tr(label));
    const bool clicked = ImGui::MenuItem(shown.c_str(), nullptr, selected, enabled);
    // Registered under the label as passed in, not as translated, so the name stays the same in
    // every language.
    name_last(label);
    return clicked;
}

bool submenu(std::string_view label, bool as_written = false) {
    const std::string shown(as_written ? label : kit::i18n::tr(label));
    // As with BeginMenu itself, the caller must call EndMenu when this returns true and must not
    // when it returns false.
    const bool open = ImGui::BeginMenu(shown.c_str());
    name_last(label);
    return open;
}

void run(shell::VelmoraApp& app, std::string_view name, json::Value params = json::Value::object()) {
    (void)app.run(name, std::move(params));
}

json::Value with(std::string_view key, json::Value value) {
    json::Value p = json::Value::object();
    p.set(std::string(key), std::move(value));
    return p;
}

// The plain album the browser shows: an album that exists, is no folder and has no rules.
std::optional<catalog::AlbumId> plain_album_shown(const engine::Session& s) {
    if (s.source().kind != engine::LibrarySource::Kind::Album) return std::nullopt;
    const catalog::Album* a = s.catalog().album(s.source().album);
    if (a == nullptr || a->folder || a->smart) return std::nullopt;
    return a->id;
}

bool selection_holds_deleted(shell::VelmoraApp& app) {
    return app.selection_facts().deleted(app.session()) > 0;
}

bool file_missing(const engine::Session& s, PhotoId photo) {
    // One instance lives across calls instead of being built again on each frame the menu is
    // drawn.
    static engine::originals::Availability availability;
    const auto p = s.catalog().photo(photo);
    if (!p) return false;
    // Only a photo whose source is a file can count as missing; any other kind of source gives
    // false, as does an id the catalog does not hold.
    const auto* file = std::get_if<catalog::Source::File>(&p->source.value);
    return file != nullptr && availability.is_offline(file->path);
}

std::size_t count_of(const json::Value& result, std::string_view key) {
    // A result that is no object, lacks the key or holds something other than an array counts as
    // 0, so the toast texts can be built from any result.
    const json::Value* list = result.is_object() ? result.find(key) : nullptr;
    return list != nullptr && list->is_array() ? list->as_array().size() : 0;
}

void rating_menu(shell::VelmoraApp& app) {
    if (item("No Stars"))
        (void)app.answer("photo.rate", engine::cmd::library::rate(app.session(), {.rating = 0}));
    // Entry n - 1 holds n stars, which is why the loop starts at 1: n = 3 draws "★★★" and sets a
    // rating of 3. Rating 0 has its own row above.
    static constexpr std::array<std::string_view, 5> kStars{"★", "★★", "★★★", "★★★★", "★★★★★"};
    for (std::size_t n = 1; n <= kStars.size(); ++n)
        if (item(kStars[n - 1], true, true))
            (void)app.answer("photo.rate", engine::cmd::library::rate(app.session(), {.rating = n}));
}

void flag_menu(shell::VelmoraApp& app) {
    // Each pair holds the text shown and then the word sent to photo.flag, so "Unflagged" sends
    // "none".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kFlags{
        {{"Pick", "pick"}, {"Reject", "reject"}, {"Unflagged", "none"}}};
    for (const auto& [label, word] : kFlags)
        if (item(label, true, true)) run(app, "photo.flag", with("flag", std::string(word)));
}

void album_menu(shell::VelmoraApp& app) {
    // Ids and names are copied out before any row is drawn, so a command run from the second loop
    // cannot disturb a walk over the catalog's albums.
    std::vector<std::pair<catalog::AlbumId, std::string>> plain;
    for (const auto& [id, album] : app.session().catalog().albums)
        if (!album.folder && !album.smart) plain.emplace_back(id, album.name);
    for (const auto& [id, name] : plain)
        if (item(name, true, true)) run(app, "album.addPhotos", with("id", id.value));
}

void stack_menu(shell::VelmoraApp& app, PhotoId photo) {
    const engine::Session& s = app.session();
    // Two different conditions apply here: grouping depends on how many photos are selected, while
    // the rows of the table below depend on whether the clicked photo is in a stack.
    const bool in_stack = catalog::stack_of(s.catalog(), photo) != nullptr;
    if (item("Group into Stack", s.selection().ids.size() >= 2, true)) run(app, "stack.group");
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kStackRows{{
        {"Ungroup Stack", "stack.ungroup"},
        {"Remove from Stack", "stack.remove"},
        {"Set as Top of Stack", "stack.setTop"},
        {"Move Up in Stack", "stack.moveUp"},
        {"Move Down in Stack", "stack.moveDown"},
        {"Split Stack", "stack.split"},
        {"Expand/Collapse Stack", "stack.toggle"},
    }};
    for (const auto& [label, command] : kStackRows)
        if (item(label, in_stack, true)) run(app, command);
    ImGui::Separator();
    if (item("Auto-Stack by Capture Time…")) run(app, "dialog.autoStack");
}

void merge_menu(shell::VelmoraApp& app) {
    // With fewer than two target photos the merge rows are still drawn, but greyed.
    const bool enough = app.selection_facts().targets(app.session()) >= 2;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kMerges{{
        {"HDR…", "dialog.mergeHdr"},
        {"Panorama…", "dialog.mergePanorama"},
        {"HDR Panorama…", "dialog.mergeHdrPanorama"},
    }};
    for (const auto& [label, command] : kMerges)
        if (item(label, enough, true)) run(app, command);
}

void export_menu(shell::VelmoraApp& app) {
    for (const auto& listed : app.session().all_export_presets()) {
        if (!item(listed.preset.name, true, true)) continue;
        json::Value p = json::Value::object();
        p.set("preset", listed.preset.name);
        p.set("background", true);
        auto result = app.run("app.export", std::move(p));
        // There are three outcomes: a failure shows its error, a result with a "background" entry
        // shows nothing here, and any other result is taken as finished and shows how many files
        // were exported.
        if (!result)
            app.toast_for(result.error(), shell::kConfirmToastSeconds);
        else if (!(result->is_object() && result->find("background") != nullptr))
            app.toast_for(exported_toast(*result), shell::kConfirmToastSeconds);
    }
}

}  // namespace

std::string similar_toast(const json::Value& result) {
    const std::size_t n = count_of(result, "photos");
    // Only a count of 1 takes the singular: 1 gives "1 similar photo", while 0 and 2 give
    // "photos".
    const std::string_view s = n == 1 ? "" : "s";
    return kit::i18n::format("{} similar photo{} · View ▸ Clear Filters to see all", n, s);
}

std::string exported_toast(const json::Value& result) {
    const std::size_t n = count_of(result, "files");
    const std::string_view s = n == 1 ? "" : "s";
    return kit::i18n::format("Exported {} photo{}", n, s);
}

void label_menu(shell::VelmoraApp& app) {
    engine::Session& s = app.session();
    // Holds the active photo's label, and stays empty when there is no active photo, the catalog
    // does not hold it or it has no label. An empty value equals no label below, so only the
    // "None" row is then marked.
    std::optional<catalog::ColorLabel> current;
    if (const auto active = s.active())
        if (const auto p = s.catalog().photo(*active)) current = p->label;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < kit::kLabelColours.size(); ++i) {
        // The table index is cast straight to the enum, so kLabelColours must keep the order of
        // catalog::ColorLabel; otherwise a row's name and mark would not match its colour and
        // word.
        const auto label = static_cast<catalog::ColorLabel>(i);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Reserves a 12 pixel cell for the dot, which is painted by hand with a radius of 5,
        // leaving 1 pixel on either side. Its height is centred on the text line instead of the
        // cell, so it lines up with the name beside it.
        ImGui::Dummy(ImVec2(kSwatch, kSwatch));
        const float mid_y = at.y + ImGui::GetTextLineHeight() / 2.0f;
        dl->AddCircleFilled(ImVec2(at.x + kSwatch / 2.0f, mid_y), kSwatchRadius,
                            kit::kLabelColours[i].colour.packed());
        ImGui::SameLine();
        const std::string name = kit::i18n::color_label(s.catalog(), label);
        const bool clicked = ImGui::Selectable(name.c_str(), current == label);
        // The shown name depends on the catalog, so the row is registered under the table's fixed
        // word, the same one the command is given.
        name_last(kit::kLabelColours[i].word);
        if (clicked) {
            run(app, "photo.label", with("label", std::string(kit::kLabelColours[i].word)));
            ImGui::CloseCurrentPopup();
        }
    }
    const bool none = ImGui::Selectable(std::string(kit::i18n::tr("None")).c_str(), !current.has_value());
    name_last("None");
    if (none) run(app, "photo.label", with("label", std::string("none")));
    ImGui::Separator();
    if (item("Edit Label Names…")) run(app, "dialog.labelNames");
}

void context_menu(shell::VelmoraApp& app, PhotoId photo) {
    engine::Session& s = app.session();
    // A click on a photo that is already selected leaves the selection alone, so the entries can
    // act on all of it: with 3 and 7 selected, a click on 7 keeps both, while a click on 9 selects
    // 9.
    if (!app.selection_facts().selected(s, photo)) {
        (void)app.answer("library.select", engine::cmd::library::select(s, {.ids = {photo}}));
    }
    if (item("Open in Detail")) run(app, "view.detail");
    if (item("Find Similar Photos")) {
        auto result = app.run("library.findSimilar", with("id", photo.value));
        if (!result) {
            app.toast_for(result.error(), shell::kConfirmToastSeconds);
        } else {
            // The view switches to the grid only when the search succeeded; a failure shows its
            // error and leaves the view as it was.
            app.state().view = shell::ViewMode::photoGrid;
            app.toast_for(similar_toast(*result), shell::kConfirmToastSeconds);
        }
    }
    // Sends the clicked photo's id, so with several photos selected it is still clear which one
    // becomes the reference.
    if (item("Set as Reference Photo")) run(app, "photo.setReference", with("id", photo.value));
    ImGui::Separator();
    if (submenu("Set Rating")) {
        rating_menu(app);
        ImGui::EndMenu();
    }
    if (submenu("Set Flag")) {
        flag_menu(app);
        ImGui::EndMenu();
    }
    if (submenu("Set Color Label")) {
        label_menu(app);
        ImGui::EndMenu();
    }
    if (submenu("Add to Album")) {
        album_menu(app);
        ImGui::EndMenu();
    }
    // These two entries are left out altogether, not greyed, unless the browser shows a plain
    // album, since both need that album's id.
    if (const auto album = plain_album_shown(s)) {
        if (item("Remove from Album")) run(app, "album.removePhotos", with("id", album->value));
        if (item("Set as Album Cover")) {
            json::Value p = with("id", album->value);
            p.set("photo", photo.value);
            run(app, "album.setCover", std::move(p));
        }
    }
    if (item("Rename…")) run(app, "dialog.rename");
    if (item("Reload from Disk")) run(app, "photo.reload");
    if (item("Create Virtual Copy")) run(app, "photo.virtualCopy");
    if (item("Create Version")) run(app, "version.create");
    if (submenu("Stack")) {
        stack_menu(app, photo);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    // Read once before the copy entry, so a copy made in this frame enables the paste entries from
    // the next frame on.
    const bool copied = s.settings_clipboard().has_value();
    if (item("Copy Edit Settings")) run(app, "develop.copy");
    if (item("Paste Edit Settings", copied)) run(app, "develop.paste");
    if (item("Paste Selected Settings…", copied)) run(app, "dialog.pasteSettings");
    if (item("Reset Edits")) run(app, "develop.reset");
    if (submenu("Photo Merge")) {
        merge_menu(app);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (item("Rotate Left")) run(app, "photo.rotateLeft");
    if (item("Rotate Right")) run(app, "photo.rotateRight");
    ImGui::Separator();
    // The file test comes first, so the row is not drawn at all while the photo's file can be
    // reached.
    if (file_missing(s, photo) && item("Locate Missing File…")) run(app, "photo.locate");
    if (item(kit::i18n::reveal_label(), shell::menus::ui_enabled(app, "app.showInFinder")))
        run(app, "app.showInFinder");
    if (item("Export…")) run(app, "dialog.export");
    if (submenu("Export with Preset")) {
        export_menu(app);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    // One deleted photo in the selection is enough to get this pair, and the ordinary delete entry
    // is then not offered, even when other selected photos are not deleted.
    if (selection_holds_deleted(app)) {
        if (item("Restore")) run(app, "photo.restore");
        if (item("Delete Permanently")) run(app, "photo.deletePermanently");
    } else if (item("Delete Photo")) {
        // Asks first when the settings say so, as the Delete key and the menu bar do.
        if (!shell::menus::confirm_delete(app)) run(app, "photo.delete");
    }
}

void open_photo_menu_on(shell::VelmoraApp& app, PhotoId photo, const kit::Rect& rect) {
    (void)app;
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
        return;
    // The lower edges belong to the rectangle and the upper ones do not, so a click on a shared
    // border hits one photo: of two cells spanning 0 to 100 and 100 to 200, x = 100 falls in the
    // second.
    if (m.x < rect.min_x || m.x >= rect.max_x || m.y < rect.min_y || m.y >= rect.max_y) return;
    // Must be stored when the popup opens, because later frames draw the menu wherever the mouse
    // has moved and know the photo only by this value.
    kit::toolkit::memory().insert<std::uint64_t>(kMenuPhotoKey, photo.value);
    // The id is hashed from the name alone. ImGui::OpenPopup would mix in the current window's id
    // stack, and photo_menu, when called from another window or id scope, would not find the
    // popup.
    ImGui::OpenPopupEx(ImHashStr(kMenuId.data(), kMenuId.size()));
}

void photo_menu(shell::VelmoraApp& app) {
    const ImGuiID id = ImHashStr(kMenuId.data(), kMenuId.size());
    // False while the popup is closed, in which case EndPopup must not be called.
    if (!ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                     ImGuiWindowFlags_NoSavedSettings))
        return;
    if (const auto* photo = kit::toolkit::memory().find<std::uint64_t>(kMenuPhotoKey))
        context_menu(app, PhotoId{*photo});
    ImGui::EndPopup();
}

}  // namespace vm::ui::views::grid
