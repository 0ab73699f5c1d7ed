// The target album and the Quick Collection: one key press adds the photos to the target album or
// takes them out again.

#include <algorithm>
#include <catalog/match.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <unordered_set>

#include "library_handlers.hpp"
#include "session/browser_state.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::cmd::library {

namespace {

// The target album when it can hold photos, else the Quick Collection when there is one.
std::optional<catalog::AlbumId> usable_target(const Session& s) {
    if (s.target_album()) {
        const catalog::Album* a = s.catalog().album(*s.target_album());
        // A target that has become unusable, because it is gone, smart or a folder, falls through
        // to the Quick Collection instead of failing.
        if (a && !a->smart && !a->folder) return s.target_album();
    }
    return s.catalog().quick_collection();
}

}  // namespace

// Adds the targets unless the album already holds every one, in which case it takes them out. With
// 1 and 2 in the album and targets 2 and 3, the first call adds 3; a second call removes both 2
// and 3 and leaves 1.
CommandResult toggle_target(Session& s, const json::Value& p) {
    const auto targets = s.targets(p);
    std::optional<catalog::AlbumId> id = usable_target(s);
    // First use: the Quick Collection is made in a commit of its own, apart from the change of
    // photos below. If that later commit fails, the empty collection remains.
    if (!id) {
        catalog::Album quick;
        quick.id = CatalogInPlace{s}.new_album_id();
        quick.name = "Quick Collection";
        quick.quick = true;
        // Taken before the album is moved into the operation.
        id = quick.id;
        if (auto r = s.commit("New Quick Collection", catalog::Op::AddAlbum{std::move(quick), false}); !r)
            return base::unexpected(r.error());
    }
    // Looked up after the possible AddAlbum, so a collection made just now is found too.
    const catalog::Album* album = s.catalog().album(*id);
    if (!album) return base::unexpected(bad("album.toggleTarget", "no target album"));
    const std::unordered_set<catalog::PhotoId> held(album->photos.begin(), album->photos.end());
    // all_of is true for an empty list, so without the first test a call with no targets would
    // report a removal.
    const bool remove = !targets.empty() &&
                        std::all_of(targets.begin(), targets.end(), [&](auto t) { return held.contains(t); });
    std::vector<catalog::PhotoId> photos = album->photos;
    if (remove) {
        const std::unordered_set<catalog::PhotoId> gone(targets.begin(), targets.end());
        std::erase_if(photos, [&](catalog::PhotoId x) { return gone.contains(x); });
    } else {
        std::unordered_set<catalog::PhotoId> now = held;
        // insert tells whether the id is new, which skips photos already held as well as repeats
        // among the targets. New photos go to the end, so the album's order is kept.
        for (auto t : targets)
            if (now.insert(t).second) photos.push_back(t);
    }
    // The cover must be one of the album's photos. It is kept while it remains, falls to the first
    // photo when it was removed or not set, and is cleared when the album ends up empty.
    std::optional<catalog::PhotoId> cover;
    if (!photos.empty()) {
        const bool keep =
            album->cover && std::find(photos.begin(), photos.end(), *album->cover) != photos.end();
        cover = keep ? album->cover : std::optional<catalog::PhotoId>(photos.front());
    }
    // Copied because `album` points into the catalog, which the commit is about to change.
    const std::string name = album->name;
    // Photos and cover go in one batch, so the album is not left with a cover it no longer holds.
    catalog::Op::Batch batch;
    batch.ops.emplace_back(catalog::Op::SetAlbumPhotos{*id, std::move(photos), false});
    batch.ops.emplace_back(catalog::Op::SetAlbumCover{*id, cover});
    if (auto r = s.commit(remove ? "Remove from Target Album" : "Add to Target Album",
                          catalog::Op{std::move(batch)});
        !r)
        return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("album", id->value);
    out.set("name", name);
    // False means the photos were taken out.
    out.set("added", !remove);
    out.set("count", catalog::album_count(s.catalog(), *id));
    return out;
}

CommandResult set_target(Session& s, const json::Value& p) {
    constexpr std::string_view command = "album.setTarget";
    json::Value out = json::Value::object();
    // Without a whole number as "id" the target is cleared, which is how a caller unsets it.
    // toggle_target then uses the Quick Collection.
    if (auto n = whole(p.find("id"))) {
        const catalog::Album* a = s.catalog().album(catalog::AlbumId{*n});
        if (!a) return base::unexpected(bad(command, "no such album"));
        // The same condition as in usable_target, refused here so that the caller learns of it at
        // once.
        if (a->smart || a->folder)
            return base::unexpected(bad(command, "smart albums and folders can't hold photos"));
        BrowserState{s}.set_target_album(a->id);
        out.set("target", *n);
    } else {
        BrowserState{s}.set_target_album(std::nullopt);
        out.set("target", json::Value());
    }
    return out;
}

// Empties the collection and drops its cover, but keeps the album itself. Without a Quick
// Collection there is nothing to do, and the answer is null either way.
CommandResult clear_quick(Session& s, const json::Value&) {
    auto quick = s.catalog().quick_collection();
    if (!quick) return json::Value();
    catalog::Op::Batch batch;
    batch.ops.emplace_back(catalog::Op::SetAlbumPhotos{*quick, {}, false});
    batch.ops.emplace_back(catalog::Op::SetAlbumCover{*quick, std::nullopt});
    if (auto r = s.commit("Clear Quick Collection", catalog::Op{std::move(batch)}); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::library
