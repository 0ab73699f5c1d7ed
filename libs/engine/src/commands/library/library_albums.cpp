// Albums and folders of albums: creating, renaming, deleting, moving and ordering them, and their
// photos and covers.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <unordered_set>

#include "library_handlers.hpp"
#include "session/browser_state.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::cmd::library {

namespace {

using Parent = std::optional<catalog::AlbumId>;

// A lenient folder: a whole number names it, anything else is the top level.
Parent lenient_parent(const json::Value& p) {
    // A "parent" of "7", -1 or 2.5 is not a whole number, so it means the top level here and
    // raises no error. Creating and moving read the folder this way, while reordering and sorting
    // use the strict reader below.
    if (auto n = whole(p.find("parent"))) return catalog::AlbumId{*n};
    return std::nullopt;
}

// A strict reference: absent or null is none, a whole number an album, anything else an error.
Expected<Parent> reference(const json::Value& p, std::string_view key, std::string_view command) {
    const json::Value* v = p.find(key);
    // The result has three outcomes: an error, a value without an album (the top level) and a
    // value with one. Callers must test the Expected first and the optional inside it second.
    if (!v || v->is_null()) return Parent();
    if (auto n = whole(v)) return Parent(catalog::AlbumId{*n});
    return base::unexpected(bad(command, fmt::format("`{}` must be an album id or null", key)));
}

// The photos of "album.addPhotos" and "album.removePhotos": "ids" alone, else the selected photos or the
// active photo ("id" names the album).
std::vector<catalog::PhotoId> album_targets(Session& s, const json::Value& p) {
    return targets_without_id(s, p);
}

}  // namespace

namespace {

constexpr std::string_view kCreateName = "album.create";

// Both ways of creating an album end here, the JSON handler and the typed call, so the name check
// and the commit are the same for both. The name is trimmed before it is checked and stored.
Expected<catalog::AlbumId> make_album(Session& s, const AlbumCreate& call) {
    const std::string name(base::trim(call.name));
    if (name.empty()) return base::unexpected(bad(kCreateName, "empty name"));
    std::vector<catalog::PhotoId> photos;
    // The empty parameter object names no photos, so the session falls back on its own selection.
    // A folder takes none, even when the call asks for the selected ones.
    if (!call.folder && call.add_selected) photos = s.targets(json::Value::object());
    catalog::Album album;
    album.id = CatalogInPlace{s}.new_album_id();
    album.name = name;
    album.parent = call.parent;
    album.folder = call.folder;
    // The cover must be taken before the next line moves the list away, and front() needs the list
    // to be non-empty.
    if (!photos.empty()) album.cover = photos.front();
    album.photos = std::move(photos);
    // Copied out because the album itself is moved into the operation below.
    const catalog::AlbumId id = album.id;
    if (auto r = s.commit(call.folder ? "New Folder" : "New Album",
                          catalog::Op::AddAlbum{std::move(album), false});
        !r)
        return base::unexpected(r.error());
    return id;
}

// True when the key holds the boolean true.
bool set_flag(const json::Value& p, std::string_view key) {
    const json::Value* v = p.find(key);
    return v && v->is_bool() && v->as_bool();
}

}  // namespace

CommandResult album_create(Session& s, const json::Value& p) {
    // Only a missing name becomes "Untitled Album". A name given as blanks still reaches
    // make_album, which trims it to nothing and refuses it.
    const AlbumCreate call{.name = str_param(p, "name").value_or("Untitled Album"),
                           .parent = lenient_parent(p),
                           .folder = set_flag(p, "folder"),
                           .add_selected = set_flag(p, "addSelected")};
    auto id = make_album(s, call);
    if (!id) return base::unexpected(std::move(id.error()));
    return count_object("id", id->value);
}

Expected<catalog::AlbumId> create_album(Session& s, const AlbumCreate& call) {
    // The form writes only what was asked for. A key left out reads back in album_create as the
    // top level or as false, so the form and the typed call describe the same album.
    json::Value form = json::Value::object();
    form.set("name", call.name);
    if (call.parent) form.set("parent", call.parent->value);
    if (call.folder) form.set("folder", true);
    if (call.add_selected) form.set("addSelected", true);
    // The result of run_typed carries JSON only, so the lambda hands the typed id out through this
    // variable. It is set only after make_album has succeeded, and the dereference at the end
    // relies on a successful run having called the lambda.
    std::optional<catalog::AlbumId> made;
    auto result = run_typed(s, kCreateName, std::move(form), [&](Session& session) -> CommandResult {
        auto id = make_album(session, call);
        if (!id) return base::unexpected(std::move(id.error()));
        made = *id;
        return count_object("id", id->value);
    });
    if (!result) return base::unexpected(std::move(result.error()));
    return *made;
}

namespace {

constexpr std::string_view kRenameName = "album.rename";

// The call is taken by value so that its name can be moved into the operation. The typed path
// passes a const call, which is copied on the way in.
CommandResult renamed_album(Session& s, AlbumRename call) {
    if (auto r = s.commit("Rename Album", catalog::Op::RenameAlbum{call.id, std::move(call.name)}); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace

CommandResult album_rename(Session& s, const json::Value& p) {
    auto id = album_id(p, kRenameName);
    if (!id) return base::unexpected(id.error());
    auto name = str_param(p, "name");
    if (!name) return base::unexpected(bad(kRenameName, "missing name"));
    return renamed_album(s, {.id = *id, .name = std::move(*name)});
}

CommandResult rename_album(Session& s, const AlbumRename& call) {
    json::Value form = json::Value::object();
    form.set("id", call.id.value);
    form.set("name", call.name);
    return run_typed(s, kRenameName, std::move(form),
                     [&call](Session& session) { return renamed_album(session, call); });
}

CommandResult album_delete(Session& s, const json::Value& p) {
    auto id = album_id(p, "album.delete");
    if (!id) return base::unexpected(id.error());
    if (auto r = s.commit("Delete Album", catalog::Op::RemoveAlbum{*id}); !r)
        return base::unexpected(r.error());
    // When the album being shown is the one deleted, the view returns to the default source, since
    // its own no longer exists. This waits for the commit, so a refused deletion leaves the view
    // as it was.
    if (s.source().kind == LibrarySource::Kind::Album && s.source().album == *id)
        BrowserState{s}.set_source(LibrarySource{});
    return json::Value();
}

CommandResult album_move(Session& s, const json::Value& p) {
    auto id = album_id(p, "album.move");
    if (!id) return base::unexpected(id.error());
    // Without a usable "parent" the album moves to the top level, so a caller that wants to keep
    // the folder must name it.
    if (auto r = s.commit("Move Album", catalog::Op::MoveAlbum{*id, lenient_parent(p)}); !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult album_reorder(Session& s, const json::Value& p) {
    constexpr std::string_view command = "album.reorder";
    auto id = album_id(p, command);
    if (!id) return base::unexpected(id.error());
    const catalog::Album* album = s.catalog().album(*id);
    if (!album) return base::unexpected(bad(command, "no such album"));
    // Placing an album before itself changes nothing. It has to be answered here, because the
    // album is taken out of the siblings below and the search for `before` would then fail with an
    // error.
    if (auto b = whole(p.find("before")); b && *b == id->value) return count_object("changed", 0);
    // An absent "parent" keeps the present folder, while an explicit null moves the album to the
    // top level. That is why the key's presence is tested before its value is read.
    Parent target = album->parent;
    if (p.find("parent")) {
        auto r = reference(p, "parent", command);
        if (!r) return base::unexpected(r.error());
        target = *r;
    }
    auto before = reference(p, "before", command);
    if (!before) return base::unexpected(before.error());
    std::vector<const catalog::Album*> siblings = s.catalog().album_children(target);
    // The album is removed first, so that the insertion index counts only the others. If it comes
    // from another folder there is nothing to remove.
    std::erase_if(siblings, [&](const catalog::Album* a) { return a->id == *id; });
    // Without `before` an ordinary album goes to the end.
    std::size_t at = siblings.size();
    if (*before) {
        auto it = std::find_if(siblings.begin(), siblings.end(),
                               [&](const catalog::Album* a) { return a->id == **before; });
        if (it == siblings.end()) return base::unexpected(bad(command, "`before` is not inside that folder"));
        // A folder may only be placed before a folder and an album before an album, so the two
        // kinds never interleave through this command.
        if ((*it)->folder != album->folder)
            return base::unexpected(bad(command, "folders are placed among folders and albums among albums"));
        at = static_cast<std::size_t>(it - siblings.begin());
    } else if (album->folder) {
        // A folder without `before` goes just ahead of the first ordinary album. With children F1,
        // F2, A1 the index is 2, and with no ordinary album the search ends at the end of the
        // list, so the folder goes last.
        auto it = std::find_if(siblings.begin(), siblings.end(),
                               [](const catalog::Album* a) { return !a->folder; });
        at = static_cast<std::size_t>(it - siblings.begin());
    }
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), album);
    catalog::Op::Batch batch;
    const bool moves = target != album->parent;
    // The move comes first in the batch and the positions for the new folder follow it. One commit
    // carries both.
    if (moves) batch.ops.emplace_back(catalog::Op::MoveAlbum{*id, target});
    for (std::size_t j = 0; j < siblings.size(); ++j) {
        const catalog::Album* a = siblings[j];
        const auto position = static_cast<std::uint32_t>(j);
        // Only positions that differ are written. With A, B, C at 0, 1, 2, placing C before B
        // gives A, C, B: A is skipped, C gets 1 and B gets 2. A sibling with no position never
        // matches, so it is always given one. An album that changes folder is written even when
        // the number agrees, since that number was its place in the old folder.
        if (a->order == position && !(moves && a->id == *id)) continue;
        batch.ops.emplace_back(catalog::Op::SetAlbumOrder{a->id, position});
    }
    // This counts operations and not albums: an album that changes folder adds two, its move and
    // its position.
    const std::size_t changed = batch.ops.size();
    if (changed == 0) return count_object("changed", 0);
    if (auto r = s.commit("Reorder Album", catalog::Op{std::move(batch)}); !r)
        return base::unexpected(r.error());
    return count_object("changed", changed);
}

CommandResult album_sort(Session& s, const json::Value& p) {
    auto parent = reference(p, "parent", "album.sort");
    if (!parent) return base::unexpected(parent.error());
    catalog::Op::Batch batch;
    // No names are compared here. The explicit positions of the direct children are cleared, and
    // children without one need no operation. Albums deeper down keep theirs.
    for (const catalog::Album* a : s.catalog().album_children(*parent))
        if (a->order) batch.ops.emplace_back(catalog::Op::SetAlbumOrder{a->id, std::nullopt});
    const std::size_t changed = batch.ops.size();
    if (changed == 0) return count_object("changed", 0);
    if (auto r = s.commit("Sort Albums by Name", catalog::Op{std::move(batch)}); !r)
        return base::unexpected(r.error());
    return count_object("changed", changed);
}

CommandResult album_add_photos(Session& s, const json::Value& p) {
    constexpr std::string_view command = "album.addPhotos";
    auto id = album_id(p, command);
    if (!id) return base::unexpected(id.error());
    const auto targets = album_targets(s, p);
    const catalog::Album* album = s.catalog().album(*id);
    if (!album) return base::unexpected(bad(command, "no such album"));
    if (album->smart || album->folder)
        return base::unexpected(bad(command, "smart albums and folders can't hold photos"));
    // One unknown id refuses the whole call, so the album is never filled in part.
    if (auto known = known_photos(s, targets); !known) return base::unexpected(known.error());
    std::vector<catalog::PhotoId> photos = album->photos;
    std::unordered_set<catalog::PhotoId> held(photos.begin(), photos.end());
    std::uint64_t added = 0;
    // The set drops photos the album already holds as well as repeats among the targets, and the
    // existing order stays. An album of 4, 9 given 9, 5, 5 becomes 4, 9, 5 with one added.
    for (auto t : targets)
        if (held.insert(t).second) {
            photos.push_back(t);
            ++added;
        }
    std::optional<catalog::PhotoId> cover = album->cover;
    // An existing cover is kept, and an album without one takes its first photo. This is worked
    // out before the list is moved into the batch.
    if (!cover && !photos.empty()) cover = photos.front();
    catalog::Op::Batch batch;
    batch.ops.emplace_back(catalog::Op::SetAlbumPhotos{*id, std::move(photos), false});
    batch.ops.emplace_back(catalog::Op::SetAlbumCover{*id, cover});
    if (auto r = s.commit("Add to Album", catalog::Op{std::move(batch)}); !r)
        return base::unexpected(r.error());
    return count_object("added", added);
}

CommandResult album_remove_photos(Session& s, const json::Value& p) {
    constexpr std::string_view command = "album.removePhotos";
    auto id = album_id(p, command);
    if (!id) return base::unexpected(id.error());
    const auto targets = album_targets(s, p);
    const catalog::Album* album = s.catalog().album(*id);
    if (!album) return base::unexpected(bad(command, "no such album"));
    if (album->smart)
        return base::unexpected(bad(command, "smart albums update automatically: change their rules"));
    // Ids the album does not hold simply match nothing, so they cause no error. The remaining
    // photos keep their order.
    const std::unordered_set<catalog::PhotoId> gone(targets.begin(), targets.end());
    std::vector<catalog::PhotoId> photos = album->photos;
    std::erase_if(photos, [&](catalog::PhotoId x) { return gone.contains(x); });
    if (auto r = s.commit("Remove from Album", catalog::Op::SetAlbumPhotos{*id, std::move(photos), false});
        !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult album_set_cover(Session& s, const json::Value& p) {
    constexpr std::string_view command = "album.setCover";
    auto id = album_id(p, command);
    if (!id) return base::unexpected(id.error());
    // The photo gate refuses a cover the catalog does not hold: it would become the cover of the one
    // imported later under its id.
    std::optional<catalog::PhotoId> cover = given_photo(p, "photo");
    // Without a usable "photo" the active photo becomes the cover. If none is active either, the
    // operation carries an empty cover.
    if (!cover) cover = s.active();
    if (auto r = s.commit("Set Album Cover", catalog::Op::SetAlbumCover{*id, cover}); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::library
