// "folder.rename" and "folder.move": a folder moves on disk with everything in it, the photos inside
// it are relinked in one undo step that carries the move, and the session's remembered folders follow.

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/utf8.hpp>
#include <catalog/folders.hpp>
#include <catalog/op.hpp>
#include <cerrno>
#include <cstring>
#include <engine/commands/folders/browse.hpp>
#include <engine/rename/moves.hpp>
#include <engine/session/library.hpp>
#include <engine/session/originals.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <system_error>

#include "folder_handlers.hpp"
#include "session/browser_state.hpp"
#include "session/open_library.hpp"

namespace vm::engine::cmd::browse {

namespace fs = std::filesystem;

namespace {

// Both names prefix error texts and have to match the entries in the `specs` table.
constexpr std::string_view kRename = "folder.rename";
constexpr std::string_view kMove = "folder.move";

// The result is a view into the caller's text, which has to outlive it.
std::string_view move_without_trailing_separators(std::string_view s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return s;
}

// The given path made absolute against the working directory and lexically normal, as text without
// trailing separators. Paths recorded in the catalog have this form, so that folders compare by their
// components; an empty path stays empty.
std::string normal_absolute(std::string_view given) {
    if (given.empty()) return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(std::string(given)), ec);
    // If the working directory cannot be applied, the path is used as given and only normalised.
    if (ec) p = fs::path(std::string(given));
    const std::string text = base::utf8_lossy(p.lexically_normal().native());
    const std::string_view trimmed = move_without_trailing_separators(text);
    // The root loses its only separator in the trimming and gets it back here.
    // "/photos/x/../2020/" becomes "/photos/2020".
    return trimmed.empty() ? std::string("/") : std::string(trimmed);
}

// Whether `inner` is `outer` or lies below it, component by component.
bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the empty last component of a trailing separator
        // Whole components are compared, so "/a/bc" is not within "/a/b", although its text starts
        // with it.
        if (i == inner.end() || *i != *o) return false;
    }
    // Equal paths count as within, which callers rely on to refuse the library folder itself.
    return true;
}

// The path with links resolved as far as it exists, for comparisons that must see through links.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    // Resolves the part that exists and keeps the rest lexically; if even that fails, the
    // unresolved normal form is compared.
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

bool exists_entry(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as an entry that occupies the
    // name. `is_folder` uses stat, so a link to a folder passes there.
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// rename(2) that never replaces an entry at `to`; where the file system lacks the no-replace flag, the
// target is checked once more right before a plain rename. 0 or the errno value.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Saved at once, because a later call may overwrite errno.
    const int err = errno;
    // Only errors that can mean an unsupported flag lead to the fallback. Others, such as EEXIST
    // or a move across file systems, are returned as they are.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    if (exists_entry(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string reason(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string last_component(const std::string& path) {
    return base::utf8_lossy(fs::path(path).filename().native());
}

CommandResult answer(std::string_view command, const std::string& to,
                     base::expected<std::uint64_t, std::string> moved) {
    if (!moved) return base::unexpected(bad(command, std::move(moved.error())));
    json::Value out = json::Value::object();
    out.set("path", to);
    out.set("relinked", *moved);
    return out;
}

}  // namespace

// Serves both the move itself and moving back after a refused commit. The checks come before the
// parent folders are created, so a move they refuse leaves nothing new on disk.
base::expected<void, std::string> rename_folder_on_disk(const std::string& from, const std::string& to) {
    if (!is_folder(from))
        return base::unexpected(fmt::format("{} is not a folder (moved or deleted?)", from));
    // On a file system that ignores case, "Photos" and "photos" are the same entry, so the
    // existence check would refuse this rename because of the folder itself.
    const bool case_only = from != to && base::to_lower(from) == base::to_lower(to);
    if (!case_only && exists_entry(to)) return base::unexpected(fmt::format("{} already exists", to));
    if (path_within(fs::path(to).lexically_normal(), fs::path(from).lexically_normal()))
        return base::unexpected(std::string("a folder can't move into itself"));
    const fs::path parent = fs::path(to).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return base::unexpected(fmt::format("{}: {}", base::utf8_lossy(parent.native()), ec.message()));
    }
    if (case_only) {
        // A rename that changes only case goes through a temporary name in the same parent, so
        // that `to` is no longer taken by the folder being renamed. The process id keeps two
        // running programs from choosing the same name.
        const std::string temp =
            (fs::path(from).parent_path() / fmt::format(".vm-rename-{}", ::getpid())).string();
        if (exists_entry(temp)) return base::unexpected(fmt::format("{} already exists", temp));
        if (int err = rename_no_replace(from, temp); err != 0)
            return base::unexpected(fmt::format("{} → {}: {}", from, to, reason(err)));
        // Where case does matter and a separate "photos" exists, this second step fails with
        // EEXIST. The folder then goes back to its old name instead of staying under the temporary
        // one, and the first error is the one reported.
        if (int err = rename_no_replace(temp, to); err != 0) {
            (void)rename_no_replace(temp, from);
            return base::unexpected(fmt::format("{} → {}: {}", from, to, reason(err)));
        }
        return {};
    }
    if (int err = rename_no_replace(from, to); err != 0) {
        // The target was free at the check above but has appeared since; the message is the same
        // as there.
        if (err == EEXIST) return base::unexpected(fmt::format("{} already exists", to));
        return base::unexpected(fmt::format("{} → {}: {}", from, to, reason(err)));
    }
    return {};
}

void follow_library_folder(std::optional<std::string>& key, const std::string& from, const std::string& to) {
    if (!key) return;
    // With `from` "/p/old" and `to` "/q/new", the key "/p/old/2020/may" becomes "/q/new/2020/may".
    // A key outside `from` stays unchanged.
    const auto rest = catalog::folder_rest(*key, from);
    if (!rest) return;
    std::string moved = to;
    for (const std::string& part : *rest) {
        // Adds a separator only where none is present, so a `to` of "/" does not give "//".
        if (moved.empty() || moved.back() != '/') moved += '/';
        moved += part;
    }
    key = std::move(moved);
}

void follow_folder(Session& s, const std::string& from, const std::string& to) {
    BrowserState{s}.follow_moved_folder(from, to);
}

// The order matters: record the move, rename on disk, commit the relinks, then let the session's
// folders follow. Both paths are expected absolute and without trailing separators, as the two
// handlers pass them.
base::expected<std::uint64_t, std::string> move_folder(Session& s, const std::string& from,
                                                       const std::string& to) {
    if (!is_folder(from)) return base::unexpected(fmt::format("{} is not a folder", from));
    if (s.library_on_disk()) {
        // Resolved paths: a link to the library folder, or a path that reaches it through a link, must
        // not move it from under the session.
        const fs::path lib = resolved(OpenLibrary{s}.dir());
        const fs::path old = resolved(from);
        // Both directions are refused: moving a folder above the library would carry the library
        // along, and moving one inside it would take away part of its contents.
        if (path_within(lib, old) || path_within(old, lib))
            return base::unexpected(std::string("the library's own folders can't be moved here"));
        // Nor does a folder move into it, as no output is written there.
        if (auto outside = outside_library(to, OpenLibrary{s}.dir()); !outside)
            return base::unexpected(std::move(outside.error()));
    }
    {
        rename::RealFs files;
        // The move is recorded before the disk changes; if that fails, the command stops with
        // nothing moved.
        if (auto recorded = s.record_moves(files, {}, FolderMove{from, to}); !recorded)
            return base::unexpected(recorded.error().to_string());
    }
    // Calls `moves_done` on every return from here on, including after a failed rename or a
    // refused commit that was moved back. It runs last, after `follow_folder`. A kill at the crash
    // point skips it, so the record is then not closed.
    struct Done {
        Session& s;
        ~Done() { s.moves_done(); }
    } done{s};
    if (auto moved = rename_folder_on_disk(from, to); !moved)
        return base::unexpected(std::move(moved.error()));

    catalog::Op::Batch batch;
    // No filter on deleted or local photos: their files moved as well, and their recorded paths
    // would otherwise point to the old place.
    for (const auto& [id, photo] : s.catalog().photos) {
        const std::string* path = photo->source.path();
        if (path == nullptr) continue;
        const auto rest = catalog::folder_rest(*path, from);
        if (!rest) continue;
        // Moving "/p/a" to "/q/a" turns "/p/a/x/1.jpg" into "/q/a/x/1.jpg". The photo's file name
        // stays, since only folders above it change.
        fs::path moved_path = to;
        for (const std::string& part : *rest) moved_path /= part;
        batch.ops.emplace_back(
            catalog::Op::Relink{id, photo->file_name,
                                catalog::Source::file(base::utf8_lossy(moved_path.native())), std::nullopt});
    }
    const std::uint64_t relinked = batch.ops.size();

    const fs::path from_parent = fs::path(from).parent_path();
    const fs::path to_parent = fs::path(to).parent_path();
    // The label depends on the paths, not on the command: "/p/a" to "/p/b" reads as a rename,
    // "/p/a" to "/q/a" as a move.
    const bool same_parent = from_parent.lexically_normal() == to_parent.lexically_normal();
    const std::string label = same_parent ? fmt::format("Rename Folder to “{}”", last_component(to))
                                          : fmt::format("Move Folder “{}”", last_component(to));
    // The folder pair is reversed because the disk has already moved: the undo step has to take
    // the folder from `to` back to `from`. The commit runs even when no photo was inside, as the
    // move itself still needs its undo step.
    if (auto done = s.commit_with_folder(label, catalog::Op{std::move(batch)}, FolderMove{to, from}); !done) {
        std::string message = done.error().to_string();
        // A refused commit would leave the catalog with the old paths, so the folder goes back. If
        // that fails too, the message carries both errors.
        if (auto back = rename_folder_on_disk(to, from); !back)
            message += fmt::format("; moving it back failed too: {}", back.error());
        return base::unexpected(std::move(message));
    }
    crash_point("folder-moved");
    // Done only once the commit has held, so a refused move leaves the remembered folders alone.
    follow_folder(s, from, to);
    return relinked;
}

CommandResult rename_folder(Session& s, const json::Value& params) {
    auto given = str_param(params, "path");
    if (!given) return base::unexpected(bad(kRename, "missing path"));
    // Trimming comes first, so "/" turns into an empty text, stays empty in `normal_absolute`, and
    // is then refused by `move_folder` as not a folder.
    const std::string from = normal_absolute(move_without_trailing_separators(*given));
    const std::optional<std::string> raw_name = str_param(params, "name");
    const std::string_view name = raw_name ? base::trim(*raw_name) : std::string_view();
    // The name has to be a single component; "a/b" or ".." would place the folder elsewhere and
    // turn the rename into a move.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..")
        return base::unexpected(bad(kRename, "give a folder name (no slashes)"));
    const std::string to = base::utf8_lossy((fs::path(from).parent_path() / std::string(name)).native());
    return answer(kRename, to, move_folder(s, from, to));
}

CommandResult move_folder_into(Session& s, const json::Value& params) {
    auto given = str_param(params, "path");
    if (!given) return base::unexpected(bad(kMove, "missing path"));
    const std::string_view trimmed = move_without_trailing_separators(*given);
    auto into = str_param(params, "into");
    if (!into) return base::unexpected(bad(kMove, "missing into"));
    const fs::path raw(std::string{trimmed});
    // Checked before normalising, because "/p/a/.." would become "/p" and move a folder whose name
    // was never given.
    if (trimmed.empty() || raw.filename() == "..") return base::unexpected(bad(kMove, "bad path"));
    const std::string from = normal_absolute(trimmed);
    const std::string name = last_component(from);
    // Catches paths that only normalising reduces to the root: "/." passes the check above,
    // becomes "/" and has no last component.
    if (name.empty()) return base::unexpected(bad(kMove, "bad path"));
    // "/p/2020" into "/archive/" gives "/archive/2020". A relative `into` is taken from the
    // working directory, and a destination that does not exist is created during the move.
    const std::string to = normal_absolute(base::utf8_lossy((fs::path(*into) / name).native()));
    return answer(kMove, to, move_folder(s, from, to));
}

}  // namespace vm::engine::cmd::browse
