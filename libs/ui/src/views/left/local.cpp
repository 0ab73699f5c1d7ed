/*
 * Draws the Local section of the left sidebar, a tree of folders on disk that is listed as it is
 * opened. local_section gathers the home and desktop folders, the added roots, the hidden
 * locations and the browsed folder into PlaceInputs. local_places turns these into the top rows
 * and picks the one that leads to the browsed folder, and folder_tree draws each row and its
 * subfolders. Questions to the disk go through kit::fs_cached, which may have no answer yet, so
 * the callers handle an empty result. The browse root is carried between frames in sidebar_state.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <catalog/folders.hpp>
#include <cstdio>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>
#include <system_error>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/fs_cached.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/left/local_places.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar.hpp>
#include <ui/views/left/sidebar_state.hpp>

#include "sections.hpp"

namespace vm::ui::views::left {
namespace {

// These ages are passed to fs_cached on the scale of frame_time. The longest belongs to the
// desktop folders, whose answer takes a new process to get.
constexpr double kIsDirAge = 5.0;
constexpr double kListAge = 2.0;
constexpr double kUserDirAge = 60.0;
constexpr float kDiskStep = 12.0f;
// Ends the recursion of folder_tree: in steps of 12 a row eight levels below the top has indent
// 96, and it is drawn but lists no children.
constexpr float kDeepestIndent = 96.0f;
constexpr std::size_t kUserDirMax = 4096;

// The desktop's folder for `which` ("PICTURES", "DESKTOP", "DOWNLOAD") as `xdg-user-dir` prints it;
// empty when the program is missing or prints nothing. `which` is one of the fixed words above.
std::string xdg_user_dir(const std::string& which) {
    // The word becomes part of a shell command as it stands, which is why it has to stay one of
    // the fixed ones.
    const std::string command = "xdg-user-dir " + which + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::array<char, kUserDirMax> buffer{};
    std::string out;
    // A turn adds at most 4095 characters, and nothing is added once 4096 are held, so the output
    // ends at 8190 characters at the latest.
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) && out.size() < kUserDirMax)
        out += buffer.data();
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // A failed start and empty output look the same to the caller, which then falls back to the
    // folder of that name under home.
    return out;
}

// Follows links, so a link to a folder counts as one. A path that is missing or cannot be read
// gives false rather than an exception.
bool is_dir(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string joined(const std::string& home, std::string_view name) {
    return (std::filesystem::path(home) / std::string(name)).string();
}

// An indent of 0 marks a top row. A subfolder is offered "Add to Local", a lasting top row "Remove
// from Local", and an ad-hoc top row both "Keep in Local" and the removal.
void disk_folder_menu(shell::VelmoraApp& app, const std::string& path, const std::string& label, float indent,
                      bool adhoc) {
    const auto path_params = [&] {
        json::Value p = json::Value::object();
        p.set("path", path);
        return p;
    };
    const char* keep_tip = "List this folder in Local from now on";
    if (adhoc) {
        if (menu_entry("Keep in Local", true, keep_tip, true)) run(app, "local.addRoot", path_params());
    } else if (indent > 0.0f) {
        if (menu_entry("Add to Local", true, keep_tip, true)) run(app, "local.addRoot", path_params());
    }
    if (indent == 0.0f && menu_entry("Remove from Local", true,
                                     "Hides this shortcut only; the folder and its photos stay as they are"))
        run(app, "local.hide", path_params());
    if (menu_entry("Rename Folder…")) {
        const std::string title = kit::i18n::format("Rename “{}”", label);
        dialogs::prompt::prompt(app, title, "Folder name (renamed on disk; its photos follow)", label,
                                "folder.rename", path_params(), "name");
    }
    if (shell::pick::available(app) && menu_entry("Move Folder To…")) ask_move_folder(app, path, true);
    if (app.services().reveal && menu_entry(kit::i18n::reveal_label())) (void)app.services().reveal(path);
}

// "Browse Folder…": the chosen folder is browsed and, when that works, kept in Local.
void ask_browse_folder(shell::VelmoraApp& app) {
    // Captures nothing and gets the app as a parameter, so it can run after ask_browse_folder has
    // returned.
    const auto add_root = [](shell::VelmoraApp& a, const json::Value& params, const json::Value& result) {
        // The folder the command answers with, else the chosen one.
        const json::Value* browsed = result.find("path");
        if (!browsed || !browsed->is_string()) browsed = params.find("path");
        // With no path from either side there is nothing to keep, so no root is added.
        if (!browsed || !browsed->is_string()) return;
        json::Value p = json::Value::object();
        p.set("path", browsed->as_string());
        run(a, "local.addRoot", std::move(p));
    };
    (void)shell::pick::ask(app, "library.browse", json::Value::object(), "path",
                           shell::PickRequest::folder(std::string(kit::i18n::tr("Browse Folder…"))), {},
                           add_root);
}

// Passed unchanged down the recursion. browsed is a reference, so the optional behind it must
// outlive the walk; local_section keeps it in its PlaceInputs. reveal is set for the active place
// alone, so that of several places holding the browsed folder just one unfolds.
struct TreeContext {
    shell::VelmoraApp& app;
    const std::optional<std::string>& browsed;
    bool reveal;
};

void folder_tree(const TreeContext& c, const std::string& label, const std::string& path, float indent,
                 bool adhoc) {
    kit::Memory& memory = kit::toolkit::memory();
    const std::uint64_t open_key = pair_key("folder-open", path);
    const bool* remembered = memory.find<bool>(open_key);
    bool open = remembered && *remembered;
    bool selected = false;
    // Tells three cases apart: this folder is the browsed one and is selected, another folder is
    // browsed, or none is. In the second case the row may have to open to show the browsed folder
    // below it.
    if (c.browsed && !same_folder(*c.browsed, path)) {
        if (c.reveal && catalog::folder_within(*c.browsed, path)) {
            auto& revealed =
                memory.get_or_default<std::optional<std::string>>(pair_key("folder-revealed", path));
            // Remembered per row: browsing "/a/b/c" opens "/a" and "/a/b" once each. A row that
            // the user then closes stays closed until a different folder below it is browsed.
            if (revealed != c.browsed) {
                revealed = c.browsed;
                memory.insert<bool>(open_key, true);
                open = true;
            }
        }
    } else {
        selected = c.browsed.has_value();
    }
    const std::string key = "local:" + path;
    const std::string popup = "diskMenu:" + path;
    const RowSpec spec{key,          kit::Icon::Folder, indent + kDiskStep, label, std::nullopt,
                       std::nullopt, selected};
    if (!row_left_out(c.app.state().showCounts, spec, popup)) {
        const kit::Rect rect = next_row_rect();
        // Each folder gets a triangle, because whether it has subfolders is known only after it
        // has been listed.
        const kit::Response tri = triangle_hit(rect, static_cast<std::uint32_t>(pair_key("folder-tri", path)),
                                               "folderToggle:" + path, indent);
        if (tri.clicked) {
            open = !open;
            memory.insert<bool>(open_key, open);
        }
        const kit::Response row = row_sensed(c.app.state().showCounts, spec);
        triangle_paint(rect, tri, open, indent);
        if (row.hovered) ImGui::SetTooltip("%s", path.c_str());
        // A click on the triangle opens or closes the row without browsing the folder.
        if (row.clicked && !tri.clicked) {
            json::Value p = json::Value::object();
            p.set("path", path);
            run(c.app, "library.browse", std::move(p), true);
        }
        ImGui::OpenPopupOnItemClick(popup.c_str(), ImGuiPopupFlags_MouseButtonRight);
        if (ImGui::BeginPopup(popup.c_str())) {
            disk_folder_menu(c.app, path, label, indent, adhoc);
            ImGui::EndPopup();
        }
    }
    // Stands outside the block above, so the children of a left-out row are still visited. A
    // closed row returns here and costs no listing.
    if (!open || indent >= kDeepestIndent) return;
    const auto subfolders = kit::fs_cached<std::vector<std::pair<std::string, std::string>>>(
        "subfolders", path, c.app.frame_time(), kListAge, list_subfolders, c.app.repainter());
    // Without a listing yet the row shows no children; they appear in a later frame, once there is
    // an answer.
    if (!subfolders) return;
    // The context goes down with its reveal flag, so the levels below can open towards the browsed
    // folder too. Only a top row can be ad hoc, hence false.
    for (const auto& [name, sub] : *subfolders) folder_tree(c, name, sub, indent + kDiskStep, false);
}

}  // namespace

void ask_move_folder(shell::VelmoraApp& app, const std::string& path, bool translated) {
    json::Value params = json::Value::object();
    params.set("path", path);
    // Holds translated by value, since the answer may come after ask_move_folder has returned.
    const auto toast = [translated](shell::VelmoraApp& a, const json::Value&, const json::Value& result) {
        const json::Value* n = result.find("relinked");
        // An answer without a numeric "relinked" counts as 0, so the toast is shown all the same.
        const std::uint64_t count = n && n->is_number() ? static_cast<std::uint64_t>(n->number_as_f64()) : 0;
        a.toast_for(kit::i18n::format_if(translated, "Moved; {} photo(s) relinked", count),
                    shell::kConfirmToastSeconds);
    };
    (void)shell::pick::ask(app, "folder.move", params, "into",
                           shell::PickRequest::folder(std::string(kit::i18n::tr("Move Folder To…"))), {},
                           toast);
}

// Returns pairs of name and full path for the folders directly inside path, leaving out names that
// start with a dot. A folder that cannot be opened gives an empty list, and an error midway keeps
// the entries read so far.
std::vector<std::pair<std::string, std::string>> list_subfolders(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) return out;
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // symlink_status does not follow links, so linked folders are left out and a link back to
        // a parent cannot make the tree repeat itself.
        if (!std::filesystem::is_directory(it->symlink_status(type_ec)) || type_ec) continue;
        const std::string name = base::utf8_lossy(it->path().filename().string());
        if (name.starts_with('.')) continue;
        out.emplace_back(name, base::utf8_lossy(it->path().string()));
    }
    // Sorted without regard to letter case; "Art" and "art" compare equal and keep the order in
    // which the directory gave them.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return base::to_lower(a.first) < base::to_lower(b.first);
    });
    return out;
}

std::optional<std::string> home_folder() {
    const char* home = std::getenv("HOME");
    // A HOME that is set but empty means no home folder, and USERPROFILE is not asked. A HOME that
    // is missing or not UTF-8 goes on to it.
    if (home && base::is_utf8(home)) return home[0] == '\0' ? std::nullopt : std::optional<std::string>(home);
    const char* profile = std::getenv("USERPROFILE");
    if (profile && base::is_utf8(profile) && profile[0] != '\0') return std::string(profile);
    return std::nullopt;
}

// Builds the top rows in a fixed order: the defaults that exist, then the added roots, less the
// hidden ones, and last a row for a folder browsed outside them all. active is an index into
// places, so it is worked out after the last removal and addition.
LocalPlaces local_places(const PlaceInputs& in) {
    LocalPlaces out;
    for (const auto& [label, path] : in.defaults)
        if (in.is_dir(path)) out.places.emplace_back(std::string(kit::i18n::tr(label)), path);
    // Roots are not tested with is_dir, so an added folder keeps its row even while it cannot be
    // found. One that repeats a row already listed is dropped.
    for (const auto& root : in.roots) {
        const auto key = catalog::folder_key(root);
        const bool listed = std::any_of(out.places.begin(), out.places.end(), [&](const auto& p) {
            return p.second == root || catalog::folder_key(p.second) == key;
        });
        if (!listed) out.places.emplace_back(folder_label(root), root);
    }
    // Runs after both lists are in, so hiding wins over defaults and added roots alike.
    std::erase_if(out.places, [&](const auto& p) {
        return std::any_of(in.hidden.begin(), in.hidden.end(),
                           [&](const auto& h) { return same_folder(h, p.second); });
    });
    out.browse_root = in.browse_root;
    if (!in.browsed) return out;
    const std::string& b = *in.browsed;
    const bool within = std::any_of(out.places.begin(), out.places.end(),
                                    [&](const auto& p) { return catalog::folder_within(b, p.second); });
    if (!within) {
        // Browsing deeper keeps the ad-hoc row where it is: with "/mnt/a" as the browse root,
        // going to "/mnt/a/b" leaves the row at "/mnt/a", while going to "/srv" starts a new row
        // there.
        const std::string root =
            in.browse_root && catalog::folder_within(b, *in.browse_root) ? *in.browse_root : b;
        // Browsing does not bring back a row that the user has hidden; adhoc then stays empty.
        const bool hidden = std::any_of(in.hidden.begin(), in.hidden.end(),
                                        [&](const auto& h) { return same_folder(h, root); });
        if (!hidden) {
            out.places.emplace_back(folder_label(root), root);
            out.adhoc = root;
        }
    }
    // Empty when a listed place holds the browsed folder or the root is hidden, so the old browse
    // root is forgotten in both cases.
    out.browse_root = out.adhoc;
    std::size_t best_len = 0;
    for (std::size_t i = 0; i < out.places.size(); ++i) {
        const std::string& place = out.places[i].second;
        if (!catalog::folder_within(b, place)) continue;
        // A hidden folder between the place and the browsed one rules the place out. With
        // "/home/ana" listed and "/home/ana/Pictures" hidden, browsing "/home/ana/Pictures/x" does
        // not make "/home/ana" active.
        const bool shadowed = std::any_of(in.hidden.begin(), in.hidden.end(), [&](const auto& h) {
            return catalog::folder_within(h, place) && catalog::folder_within(b, h);
        });
        if (shadowed) continue;
        const std::size_t len = catalog::folder_key(place).size();
        // The longest key wins, so for "/home/ana/Pictures/x" the place "/home/ana/Pictures" beats
        // "/home/ana". On a tie the later row is taken.
        if (!out.active || len >= best_len) {
            out.active = i;
            best_len = len;
        }
    }
    return out;
}

void local_section(shell::VelmoraApp& app) {
    const SectionHeader header = sidebar_section_header(app, "local", "Local");
    engine::Session& session = app.session();
    const double now = app.frame_time();
    PlaceInputs in;
    if (const auto home = home_folder()) {
        const std::pair<std::string_view, std::string_view> user_dirs[] = {
            {"Pictures", "PICTURES"}, {"Desktop", "DESKTOP"}, {"Downloads", "DOWNLOAD"}};
        for (const auto& [label, which] : user_dirs) {
            // The desktop's own folder when `xdg-user-dir` names one other than the home folder.
            const auto answer = kit::fs_cached<std::string>("xdg-user-dir", which, now, kUserDirAge,
                                                            xdg_user_dir, app.repainter());
            // Until there is an answer the row is left out, so it does not point to one folder
            // first and to another a moment later.
            if (!answer) continue;
            // With "/home/ana" as home, the answer "/home/ana/Bilder" is used as it is, while
            // "/home/ana" itself gives "/home/ana/Pictures".
            const bool named = !answer->empty() && !same_folder(*answer, *home);
            in.defaults.emplace_back(std::string(label), named ? *answer : joined(*home, label));
        }
        in.defaults.emplace_back("Home", *home);
    }
    // No answer yet counts as no folder, so a default row appears once the check has come back.
    in.is_dir = [&](const std::string& path) {
        return kit::fs_cached<bool>("is-dir", path, now, kIsDirAge, is_dir, app.repainter()).value_or(false);
    };
    in.roots = app.state().localRoots;
    in.hidden = app.state().hiddenLocations;
    if (session.browse() && session.source().kind == engine::LibrarySource::Kind::Folder)
        in.browsed = session.browse()->path;
    // The root found in the last frame goes in, and the new one is written back below. This
    // happens with the section closed too, so the root is current when it is opened.
    in.browse_root = sidebar_state(app).browse_root;
    const LocalPlaces places = local_places(in);
    if (in.browsed) sidebar_state(app).browse_root = places.browse_root;
    if (header.open) {
        for (std::size_t i = 0; i < places.places.size(); ++i) {
            const auto& [label, path] = places.places[i];
            // When no place is active the optional equals no index, so no row unfolds by itself.
            folder_tree(TreeContext{app, in.browsed, places.active == i}, label, path, 0.0f,
                        places.adhoc && *places.adhoc == path);
        }
        if (shell::pick::available(app)) {
            const kit::Response r =
                row_sensed(app.state().showCounts,
                           RowSpec{"local:browse", kit::Icon::Plus, 0.0f, kit::i18n::tr("Browse Folder…"),
                                   std::nullopt, std::nullopt, false});
            if (r.clicked) ask_browse_folder(app);
        }
        const std::size_t hidden = app.state().hiddenLocations.size();
        // Counts the stored locations, whether or not they would have a row now: 1 gives "Show 1
        // hidden location", 3 gives "Show 3 hidden locations".
        if (hidden != 0) {
            const char* suffix = hidden == 1 ? "" : "s";
            const std::string label = kit::i18n::format("Show {} hidden location{}", hidden, suffix);
            const kit::Response r =
                row_sensed(app.state().showCounts, RowSpec{"local:restoreHidden", kit::Icon::Folder, 0.0f,
                                                           label, std::nullopt, std::nullopt, false});
            if (r.hovered) {
                const std::string_view tip =
                    kit::i18n::tr("Put the locations you removed from Local back (no files change)");
                // A string_view need not end in a zero byte, so its length is passed along with
                // it.
                ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
            }
            if (r.clicked) run(app, "local.restoreHidden", json::Value::object());
        }
    }
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
}

}  // namespace vm::ui::views::left
