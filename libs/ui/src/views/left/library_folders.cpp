/*
 * Draws the tree of library folders in the left sidebar, with row menus to rename, move, reveal or
 * remove a folder. folders_section works out which folder is the session's source, opens the way
 * down to it when it changes, and lets folder_rows draw the tree recursively. Open states and the
 * last revealed folder sit in the toolkit memory under keys made with catalog::folder_key, so they
 * outlast the frame. same_folder and folder_label also serve the Local section, which in turn
 * lends ask_move_folder to the menu here.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <base/utf8.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/folders.hpp>
#include <catalog/places.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar.hpp>

#include "sections.hpp"

namespace vm::ui::views::left {
namespace {

// Holds the key of the folder whose parents were last opened, or an empty optional when no folder
// was chosen.
constexpr std::uint64_t kRevealedKey = kit::memory_key("libfolder-revealed");

// The library-folder menu of a folder that is not a disk root.
void library_folder_menu(shell::VelmoraApp& app, const catalog::FolderNode& node) {
    const std::string label = catalog::folders::folder_label(node.path);
    if (menu_entry("Rename Folder…")) {
        json::Value params = json::Value::object();
        params.set("path", node.path);
        const std::string title = kit::i18n::format("Rename “{}”", label);
        dialogs::prompt::prompt(app, title, "Folder name (renamed on disk; its photos follow)",
                                folder_label(node.path), "folder.rename", std::move(params), "name");
    }
    // The test for a picker comes first because menu_entry draws as it is called; the other way
    // round the entry would show where nothing can be picked. The reveal entry below keeps the
    // same order.
    if (shell::pick::available(app) && menu_entry("Move Folder To…")) ask_move_folder(app, node.path, false);
    if (app.services().reveal && menu_entry(kit::i18n::reveal_label()))
        (void)app.services().reveal(node.path);
    ImGui::Separator();
    if (menu_entry("Remove from Library…", true,
                   "Moves the photos imported from this folder to Recently Deleted; no file is touched"))
        open_dialog(app.state(),
                    dialogs::Dialog{dialogs::removal::RemoveFolder{node.path, label, node.count, false}});
}

// Marks open every node that holds `chosen` without being it, and their children likewise.
void open_above(kit::Memory& memory, const std::vector<catalog::FolderNode>& nodes,
                const std::string& chosen) {
    for (const auto& node : nodes) {
        // Branches that do not hold the chosen folder are passed over. With "/home/ana/pics"
        // chosen, the nodes "/home" and "/home/ana" are marked open, while the chosen node keeps
        // the state it had.
        if (!catalog::folder_within(chosen, node.path) || same_folder(chosen, node.path)) continue;
        memory.insert<bool>(pair_key("libfolder-open", catalog::folder_key(node.path)), true);
        open_above(memory, node.children, chosen);
    }
}

void folder_rows(shell::VelmoraApp& app, const std::vector<catalog::FolderNode>& nodes, float indent,
                 const std::optional<std::string>& chosen) {
    kit::Memory& memory = kit::toolkit::memory();
    for (const auto& node : nodes) {
        const std::string key = catalog::folder_key(node.path);
        const std::uint64_t open_key = pair_key("libfolder-open", key);
        const bool* remembered = memory.find<bool>(open_key);
        // Until a click or a reveal has stored a state, a disk starts open, and so does a node
        // whose own is 0 and that has exactly one child, so a bare chain of folders unfolds by
        // itself. A node with own 0 and two children starts closed unless it is a disk.
        bool open = remembered ? *remembered : (node.own == 0 && node.children.size() == 1) || node.volume;
        const std::string label = node.selectable ? node.name : std::string(kit::i18n::tr("This Computer"));
        const bool selected = node.selectable && chosen && same_folder(*chosen, node.path);
        const std::string popup = "libfolderMenu:" + node.path;
        const bool parent = !node.children.empty();
        const std::string row_key = "libfolder:" + node.path;
        const RowSpec spec{row_key, kit::Icon::Folder, indent, label, std::nullopt, node.count, selected};
        if (row_left_out(app.state().showCounts, spec, popup)) {
            if (parent && open) folder_rows(app, node.children, indent + kTreeStep, chosen);
            continue;
        }
        const kit::Rect rect = next_row_rect();
        kit::Response tri;
        if (parent) {
            tri = triangle_hit(rect, static_cast<std::uint32_t>(pair_key("libfolder-tri", key)),
                               "libraryFolderToggle:" + node.path, indent);
            // Hooks the popup to the triangle as the last item; row_menu does the same for the
            // row, so a right click on either opens one and the same menu.
            ImGui::OpenPopupOnItemClick(popup.c_str(), ImGuiPopupFlags_MouseButtonRight);
            if (tri.clicked) {
                open = !open;
                memory.insert<bool>(open_key, open);
            }
        }
        bool shortened = false;
        const kit::Response row = row_sensed(app.state().showCounts, spec, &shortened);
        if (parent) triangle_paint(rect, tri, open, indent);
        if (row.hovered) {
            const std::string tip =
                parent ? fmt::format("{} ({})", node.path, kit::i18n::tr("includes the folders inside it"))
                       : node.path;
            if (shortened)
                ImGui::SetTooltip("%s\n%s", label.c_str(), tip.c_str());
            else
                ImGui::SetTooltip("%s", tip.c_str());
        }
        // A click on the triangle has already toggled the node above. Without the second test it
        // would also change the source or, on a node that cannot be selected, toggle twice and end
        // where it began.
        if (row.clicked && !tri.clicked) {
            if (node.selectable) {
                json::Value p = json::Value::object();
                p.set("kind", "libraryFolder");
                p.set("path", node.path);
                run(app, "library.source", std::move(p));
            } else {
                open = !open;
                memory.insert<bool>(open_key, open);
            }
        }
        row_menu(app, node, popup);
        if (parent && open) folder_rows(app, node.children, indent + kTreeStep, chosen);
    }
}

}  // namespace

// Equal spellings are settled without working out a key; otherwise two paths are one folder when
// their folder_key agrees.
bool same_folder(std::string_view a, std::string_view b) {
    return a == b || catalog::folder_key(a) == catalog::folder_key(b);
}

// Gives the last part of a path for display, so "/home/ana" gives "ana". The text goes through
// utf8_lossy and may differ from the bytes on disk, so it must not be used as a path.
std::string folder_label(std::string_view path) {
    const std::filesystem::path p{std::string(path)};
    const std::string name = p.filename().string();
    if (!name.empty()) return base::utf8_lossy(name);
    // A path ending in a separator names the folder before it, as "/home/ana/" names "ana".
    const std::string parent = p.parent_path().filename().string();
    // A root has no name to give and comes back whole: "/" stays "/", while "/home/" gives "home".
    return parent.empty() || p.parent_path() == p.root_path() ? base::utf8_lossy(path)
                                                              : base::utf8_lossy(parent);
}

// Attaches to the last item drawn, so it has to be called after the row and before another item.
// popup_name must be the name the triangle was hooked to. The disk "/" gets no menu, and other
// disks get the removal entry alone.
void row_menu(shell::VelmoraApp& app, const catalog::FolderNode& node, std::string_view popup_name) {
    if (node.volume && node.path == "/") return;
    const std::string popup(popup_name);
    ImGui::OpenPopupOnItemClick(popup.c_str(), ImGuiPopupFlags_MouseButtonRight);
    if (!ImGui::BeginPopup(popup.c_str())) return;
    if (node.volume) {
        if (menu_entry("Remove Disk from Library…", true,
                       "Moves every photo imported from this disk to Recently Deleted; no file is touched")) {
            open_dialog(app.state(), dialogs::Dialog{dialogs::removal::RemoveFolder{node.path, node.name,
                                                                                    node.count, true}});
            ImGui::CloseCurrentPopup();
        }
    } else {
        library_folder_menu(app, node);
    }
    ImGui::EndPopup();
}

void folders_section(shell::VelmoraApp& app) {
    const auto tree = app.caches().folder_tree(app.session().catalog());
    if (tree->empty()) return;
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    if (!sidebar_section_header(app, "folders", "Folders").open) return;
    const engine::Session& session = app.session();
    std::optional<std::string> chosen;
    // A folder counts as chosen only while a library folder is the session's source, and one whose
    // folder_key is empty counts as none.
    if (session.source().kind == engine::LibrarySource::Kind::LibraryFolder && session.library_folder() &&
        !catalog::folder_key(*session.library_folder()).empty())
        chosen = session.library_folder();
    const std::optional<std::string> chosen_key =
        chosen ? std::optional<std::string>(catalog::folder_key(*chosen)) : std::nullopt;
    kit::Memory& memory = kit::toolkit::memory();
    const auto* revealed = memory.find<std::optional<std::string>>(kRevealedKey);
    // The parents are opened only when the chosen folder changes, so one that the user closes
    // afterwards stays closed in the next frames. The key is stored even when nothing is chosen;
    // leaving a folder and choosing it again therefore opens its parents once more.
    if (!revealed || *revealed != chosen_key) {
        memory.insert<std::optional<std::string>>(kRevealedKey, chosen_key);
        if (chosen) open_above(memory, *tree, *chosen);
    }
    // Comes after open_above, whose stored open states it reads in this same frame.
    folder_rows(app, *tree, 0.0f, chosen);
}

}  // namespace vm::ui::views::left
