/*
 * Draws the tree of folders and albums in the left panel, with the menus and drops that belong to
 * its rows. albums_tree walks the children map from one parent down and calls itself for open
 * folders. Folds are kept in the toolkit memory under a key per folder, and the sidebar state's
 * dragged_album and dragged_photos link the rows to a drag in progress. Clicks, drops and most
 * menu entries end in named commands sent through run with JSON parameters. reveal_chain works out
 * which folders must be open for an album to be seen.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/match.hpp>
#include <engine/export/presets.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/chips/chips.hpp>
#include <ui/views/left/album_drag.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar.hpp>
#include <ui/views/left/sidebar_state.hpp>
#include <unordered_set>

#include "../../kit/widget_paint.hpp"
#include "sections.hpp"

namespace vm::ui::views::left {
namespace {

constexpr std::size_t kRevealMax = 64;
constexpr float kOutlineInsetX = 8.0f;
constexpr float kOutlineInsetY = 1.0f;
constexpr float kOutlineRounding = 4.0f;
constexpr float kOutlineStroke = 1.5f;

json::Value id_value(catalog::AlbumId id) {
    return json::Value(id.value);
}

json::Value with_id(catalog::AlbumId id) {
    json::Value p = json::Value::object();
    p.set("id", id_value(id));
    return p;
}

// The effective target: the session's target album when it exists, else the quick collection.
std::optional<catalog::AlbumId> effective_target(const engine::Session& session) {
    if (session.target_album() && session.catalog().album(*session.target_album()))
        return session.target_album();
    return session.catalog().quick_collection();
}

// The order matters: library.selectAll is given no album, so the source has to be switched first.
// The export entries of folder_menu rely on this, as their commands do not name the album either.
void show_album_and_select_all(shell::VelmoraApp& app, catalog::AlbumId id) {
    json::Value p = json::Value::object();
    p.set("kind", "album");
    p.set("id", id_value(id));
    run(app, "library.source", std::move(p));
    run(app, "library.selectAll", json::Value::object());
}

// Offers the places the album can move to. The place it is in now stays listed but disabled, both
// for the top level and for its present folder.
void move_to_menu(shell::VelmoraApp& app, const catalog::Album& album) {
    const auto& catalog = app.session().catalog();
    if (menu_entry("Top Level", album.parent.has_value())) {
        json::Value p = with_id(album.id);
        p.set("parent", nullptr);
        run(app, "album.move", std::move(p));
    }
    std::vector<const catalog::Album*> folders;
    // The album itself and the folders beneath it are left out, since moving there would make a
    // loop of parents. With folder A holding B and B holding C, the menu for B lists A, disabled
    // as its present parent, but neither B nor C.
    for (const auto& [id, a] : catalog.albums)
        if (a.folder && !inside(catalog, id, album.id)) folders.push_back(&a);
    // Case is ignored, and folders whose names are then equal keep the catalog's order, so the
    // entries do not change places between frames.
    std::stable_sort(folders.begin(), folders.end(), [](const catalog::Album* a, const catalog::Album* b) {
        return base::to_lower(a->name) < base::to_lower(b->name);
    });
    for (const catalog::Album* f : folders) {
        // Two folders may have the same name, and Dear ImGui tells items apart by label and ID
        // stack, so the folder's id is pushed around its entry.
        ImGui::PushID(static_cast<int>(f->id.value));
        if (menu_entry(f->name, album.parent != f->id, {}, true)) {
            json::Value p = with_id(album.id);
            p.set("parent", id_value(f->id));
            run(app, "album.move", std::move(p));
        }
        ImGui::PopID();
    }
}

// Draws the outline of a row that takes a drop.
void outline(const kit::Rect& r) {
    const kit::Tokens t = kit::Tokens::get();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(r.min_x + kOutlineInsetX, r.min_y + kOutlineInsetY),
                                        ImVec2(r.max_x - kOutlineInsetX, r.max_y - kOutlineInsetY),
                                        t.drop_highlight.packed(), kOutlineRounding, 0, kOutlineStroke);
}

// Tests the position itself, because Dear ImGui by default reports no hover on a row while another
// item is held by the mouse, as it is during a drag.
bool pointer_in(const kit::Rect& r) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) && p.x >= r.min_x && p.x < r.max_x && p.y >= r.min_y && p.y < r.max_y;
}

// Photos dragged from the grid and dropped on a plain album.
void photo_drop(shell::VelmoraApp& app, const kit::Response& row, const catalog::Album& album) {
    if (!left::sidebar_state(app).dragged_photos || !pointer_in(row.rect)) return;
    outline(row.rect);
    const ImGuiIO& io = ImGui::GetIO();
    bool released = false;
    // Letting go of whichever mouse button counts as the drop.
    for (const bool r : io.MouseReleased) released = released || r;
    if (!released) return;
    // The ids are taken out before the command runs, so the drag is over even if the command
    // fails, and no later row can take the same photos. Moving from the optional leaves it holding
    // a value, hence the reset after it.
    const std::vector<catalog::PhotoId> ids = std::move(*left::sidebar_state(app).dragged_photos);
    left::sidebar_state(app).dragged_photos.reset();
    json::Array list;
    list.reserve(ids.size());
    for (const auto id : ids) list.emplace_back(id.value);
    json::Value p = with_id(album.id);
    p.set("ids", json::Value(std::move(list)));
    if (!run(app, "album.addPhotos", std::move(p), true)) return;
    // The toast tells how many ids were sent; the command's own result is tested for success only.
    // One id gives "1 photo", three give "3 photos".
    const std::size_t n = ids.size();
    const char* plural = n == 1 ? "" : "s";
    app.toast_for(kit::i18n::format("Added {} photo{} to “{}”", n, plural, album.name),
                  shell::kConfirmToastSeconds);
}

void album_menu_popup(shell::VelmoraApp& app, const catalog::Album& album, const std::string& popup,
                      const std::map<catalog::AlbumId, std::uint64_t>* counts) {
    // While the popup is closed BeginPopup answers false, and Dear ImGui wants EndPopup only after
    // a true answer, so the early return must skip it.
    if (!ImGui::BeginPopup(popup.c_str())) return;
    folder_menu(app, album, counts);
    ImGui::EndPopup();
}

}  // namespace

// Lists the folders above an album, nearest first and without the album itself: for an album in B,
// which is in A, the answer is B, A. An unknown album or one at the top level gives an empty list.
std::vector<catalog::AlbumId> reveal_chain(const catalog::Catalog& catalog, catalog::AlbumId album) {
    std::vector<catalog::AlbumId> chain;
    std::unordered_set<catalog::AlbumId> seen;
    const catalog::Album* a = catalog.album(album);
    while (a && a->parent && chain.size() < kRevealMax) {
        // A parent met twice means a loop in the data. If A and B are each other's parent, asking
        // for A collects B, then A, and stops when B comes up again.
        if (!seen.insert(*a->parent).second) break;
        chain.push_back(*a->parent);
        a = catalog.album(*a->parent);
    }
    return chain;
}

// Draws the children of one parent, where no parent means the top level, and goes one kTreeStep
// deeper for each open folder. counts may be null, and an album missing from it is drawn without a
// number.
void albums_tree(shell::VelmoraApp& app, const AlbumChildren& children,
                 const std::map<catalog::AlbumId, std::uint64_t>* counts,
                 std::optional<catalog::AlbumId> parent, const std::vector<catalog::AlbumId>& reveal,
                 float indent) {
    const auto it = children.find(parent);
    if (it == children.end()) return;
    engine::Session& session = app.session();
    const std::optional<catalog::AlbumId> target = effective_target(session);
    kit::Memory& memory = kit::toolkit::memory();
    const bool show_counts = app.state().showCounts;
    for (const catalog::Album* album : it->second) {
        const std::string popup = "albumMenu:" + std::to_string(album->id.value);
        if (!album->folder) {
            const bool selected = session.source().kind == engine::LibrarySource::Kind::Album &&
                                  session.source().album == album->id;
            std::optional<std::uint64_t> count;
            if (counts)
                if (const auto c = counts->find(album->id); c != counts->end()) count = c->second;
            // The plus marks the album given by effective_target, so it moves to the quick
            // collection while no existing album is set as the target.
            const std::string label = target == album->id ? album->name + " +" : album->name;
            const std::string key = "album:" + std::to_string(album->id.value);
            const RowSpec spec{key,          album->smart ? kit::Icon::SmartAlbum : kit::Icon::PhotoAlbum,
                               indent,       label,
                               std::nullopt, count,
                               selected,     kit::Sense::ClickAndDrag};
            if (row_left_out(show_counts, spec, popup)) continue;
            const kit::Response row = row_sensed(show_counts, spec);
            ImGui::OpenPopupOnItemClick(popup.c_str(), ImGuiPopupFlags_MouseButtonRight);
            if (row.drag_started) left::sidebar_state(app).dragged_album = album->id;
            // A plain or smart album has nothing to unfold, so null is passed and the answer,
            // which can then only be false, is ignored.
            album_drag_over(app, row, *album, nullptr, indent);
            // A smart album is filled by its rules, so photos cannot be dropped on it.
            if (!album->smart) photo_drop(app, row, *album);
            if (album->smart && row.hovered) {
                const std::string rules = chips::filter_label(*album->smart, app.session().catalog());
                const std::string tip = kit::i18n::format("Smart album: {}", rules);
                // Passing the text through "%s" keeps a percent sign in a rule or name from being
                // read as a format directive.
                ImGui::SetTooltip("%s", tip.c_str());
            }
            if (row.clicked) {
                json::Value p = json::Value::object();
                p.set("kind", "album");
                p.set("id", id_value(album->id));
                run(app, "library.source", std::move(p));
            }
            album_menu_popup(app, *album, popup, counts);
            continue;
        }
        const std::string id_text = std::to_string(album->id.value);
        const std::uint64_t open_key = pair_key("folder-open", id_text);
        const bool* remembered = memory.find<bool>(open_key);
        // A folder with no stored fold starts open; only a remembered false closes it.
        bool open = remembered ? *remembered : true;
        // A reveal wins over a stored fold and is stored in turn, so the folder stays open after
        // the reveal list is empty again.
        if (!open && std::find(reveal.begin(), reveal.end(), album->id) != reveal.end()) {
            open = true;
            memory.insert<bool>(open_key, true);
        }
        const auto kids = children.find(album->id);
        const bool has_children = kids != children.end() && !kids->second.empty();
        const std::string key = "folder:" + id_text;
        const RowSpec spec{key,          kit::Icon::Folder, indent, album->name,
                           std::nullopt, std::nullopt,      false,  kit::Sense::ClickAndDrag};
        if (row_left_out(show_counts, spec, popup)) {
            // A folder out of view is not under the pointer: a drag hovering it starts its delay again.
            if (left::sidebar_state(app).dragged_album) forget_hover({album->id});
            // The folder's own row is out of view, but its children may be in view, so the walk
            // still goes below it.
            if (open) albums_tree(app, children, counts, album->id, reveal, indent + kTreeStep);
            continue;
        }
        const kit::Rect rect = next_row_rect();
        kit::Response tri;
        if (has_children) {
            // The triangle is tested before the row, since by default Dear ImGui gives the pointer
            // to the first of two overlapping items. It is painted after the row and after the
            // toggle below, so it shows the new fold in the same frame.
            tri = triangle_hit(rect, static_cast<std::uint32_t>(pair_key("album-tri", id_text)),
                               "albumToggle:" + id_text, indent);
            // The call looks at the last item only, so the triangle and the row each need their
            // own to open the menu on a right click.
            ImGui::OpenPopupOnItemClick(popup.c_str(), ImGuiPopupFlags_MouseButtonRight);
        }
        const kit::Response row = row_sensed(show_counts, spec);
        ImGui::OpenPopupOnItemClick(popup.c_str(), ImGuiPopupFlags_MouseButtonRight);
        if (row.drag_started) left::sidebar_state(app).dragged_album = album->id;
        // An empty folder passes null, having nothing to spring open. A true answer means open was
        // changed for this frame, and storing it is what keeps the folder open in the next.
        if (album_drag_over(app, row, *album, has_children ? &open : nullptr, indent))
            memory.insert<bool>(open_key, true);
        // One test covers both items, so a click flips the fold once, whether it lands on the
        // triangle or elsewhere on the row.
        if (tri.clicked || row.clicked) {
            open = !open;
            memory.insert<bool>(open_key, open);
        }
        if (has_children) triangle_paint(rect, tri, open, indent);
        album_menu_popup(app, *album, popup, counts);
        if (open) albums_tree(app, children, counts, album->id, reveal, indent + kTreeStep);
    }
}

// Fills a popup that the caller has already begun. Folders get entries for new children, plain
// albums for adding photos and for the target, smart albums for their rules, and the entries at
// the end go to all three.
void folder_menu(shell::VelmoraApp& app, const catalog::Album& album,
                 const std::map<catalog::AlbumId, std::uint64_t>* counts) {
    engine::Session& session = app.session();
    const auto& catalog = session.catalog();
    const catalog::AlbumId id = album.id;
    const bool plain = !album.folder && !album.smart;
    if (album.folder) {
        if (menu_begin("New")) {
            for (const auto& [label, command] : kCreateEntries) {
                if (!menu_entry(label)) continue;
                json::Value p = json::Value::object();
                p.set("parent", id_value(id));
                run(app, command, std::move(p));
            }
            ImGui::EndMenu();
        }
        // Sorting by name is offered only while the folder's children have an order of their own
        // to give up.
        if (catalog.album_children_are_ordered(id) &&
            menu_entry("Sort Contents A–Z", true, "Go back to listing them by name")) {
            json::Value p = json::Value::object();
            p.set("parent", id_value(id));
            run(app, "album.sort", std::move(p));
        }
        ImGui::Separator();
    }
    if (plain) {
        // This compares with the session's stored target and not with effective_target, so the
        // quick collection is not the target here when it merely stands in for one.
        const bool is_target = session.target_album() == id;
        if (menu_entry("Add Selected Photos")) run(app, "album.addPhotos", with_id(id));
        if (is_target && !album.quick && menu_entry("Stop Using as Target Album")) {
            json::Value p = json::Value::object();
            p.set("id", nullptr);
            run(app, "album.setTarget", std::move(p));
        }
        const bool other_target = session.target_album() && *session.target_album() != id;
        // The quick collection is already the fallback, so it offers this entry only while another
        // album is the target. Choosing it then sends a null id, which clears the target and lets
        // the fallback apply, where another album sends its own id.
        if (!is_target && (!album.quick || other_target) &&
            menu_entry("Set as Target Album (B adds to it)")) {
            json::Value p = json::Value::object();
            p.set("id", album.quick ? json::Value() : id_value(id));
            run(app, "album.setTarget", std::move(p));
        }
        if (album.quick && menu_entry("Clear Quick Collection"))
            run(app, "album.clearQuick", json::Value::object());
    }
    if (album.smart) {
        if (menu_entry("Edit Smart Album…")) {
            dialogs::smart_album::SmartAlbum d{id, std::nullopt, album.name, {}};
            // A smart album without a rule set opens the dialog with empty rules.
            if (album.smart->rule_set) d.rules = *album.smart->rule_set;
            open_dialog(app.state(), dialogs::Dialog{std::move(d)});
        }
        if (menu_entry("Update Rules from Current Filter")) {
            json::Value p = with_id(id);
            p.set("fromView", true);
            run(app, "album.setRules", std::move(p));
        }
    }
    if (!album.folder) {
        // The sidebar's counts, made off the frame: a smart album's own count is a pass over every photo,
        // which the open menu would make again each frame.
        const std::optional<std::uint64_t> counted = [&]() -> std::optional<std::uint64_t> {
            if (counts == nullptr) return std::nullopt;
            const auto c = counts->find(id);
            return c != counts->end() ? std::optional(c->second) : std::nullopt;
        }();
        // An album missing from the counts is not the same as one with a count of 0: the first is
        // counted now, the second disables the export entries straight away.
        const bool has_photos = counted ? *counted != 0 : catalog::album_count(catalog, id) != 0;
        if (menu_entry("Export Album…", has_photos)) {
            show_album_and_select_all(app, id);
            run(app, "dialog.export", json::Value::object());
        }
        if (menu_begin("Export Album with Preset", has_photos)) {
            for (const auto& listed : session.all_export_presets()) {
                if (!menu_entry(listed.preset.name, true, {}, true)) continue;
                show_album_and_select_all(app, id);
                json::Value p = json::Value::object();
                p.set("preset", listed.preset.name);
                p.set("background", true);
                run(app, "app.export", std::move(p), true);
            }
            ImGui::EndMenu();
        }
        ImGui::Separator();
    }
    if (menu_begin("Move to")) {
        move_to_menu(app, album);
        ImGui::EndMenu();
    }
    if (menu_entry("Rename…"))
        open_dialog(app.state(), dialogs::Dialog{dialogs::prompt::RenameAlbum{album.name, id}});
    if (menu_entry("Delete")) run(app, "album.delete", with_id(id));
}

}  // namespace vm::ui::views::left
