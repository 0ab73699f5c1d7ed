// The catalog's lookups, identifier counters, error messages and stored body.
#include <algorithm>
#include <atomic>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/folders.hpp>
#include <tuple>

#include "sole_holder.hpp"

namespace vm::catalog {

// Answers lookups over the catalog's photos, albums, folders and label names, hands out
// identifiers and writes the catalog as one JSON object. Photo records are shared through handles,
// so photo_mut decides between changing a record in place and replacing it with a copy, and it
// calls held.before_change first; Catalog::apply or remake_records settles that count afterwards.
// Album lookups return pointers to the catalog's own entries rather than copies. The counters that
// give new identifiers are stored along with the records.
std::string CatalogError::message() const {
    switch (kind) {
        case Kind::NoSuchPhoto:
            return "no such photo " + debug_text(PhotoId{id});
        case Kind::NoSuchAlbum:
            return "no such album " + debug_text(AlbumId{id});
        case Kind::NoSuchStack:
            return "no such stack " + debug_text(StackId{id});
        case Kind::Invalid:
            return "invalid: " + text;
        case Kind::Corrupt:
            return "corrupt catalog data: " + text;
        case Kind::Storage:
            return "catalog storage: " + text;
        case Kind::NewerVersion:
            return "this library was written by a newer version of Kestrane Ruzidav (" + text +
                   "); update Kestrane Ruzidav to open it. The library was left unchanged.";
    }
    // Reached only by a kind outside the listed ones, since each case returns; the bare text is
    // then the message.
    return text;
}

// ---- lookups ----

std::shared_ptr<const Photo> Catalog::photo(PhotoId id) const {
    // The caller shares the record. While it keeps the handle, photo_mut changes a copy, so what
    // the caller sees stays as it was.
    const auto it = photos.find(id);
    return it == photos.end() ? nullptr : it->second;
}

// The pointer is for changing the record at once: a handle taken after this call shares the same
// record, and later writes through the pointer would show through it.
CatalogResult<Photo*> Catalog::photo_mut(PhotoId id) {
    const auto it = photos.find(id);
    if (it == photos.end()) return vm::unexpected(CatalogError::no_such_photo(id));
    held.before_change(*this, id);
    std::shared_ptr<const Photo>& handle = it->second;
    // Only this map holds the record: nobody can see a change, so it is made in place. Every record
    // the catalog stores was made as a non-const Photo, so the cast is sound.
    if (detail::sole_holder(handle)) return const_cast<Photo*>(handle.get());
    // Held by the hand-off pieces too, in a piece no hand-off holds: still nobody else can see it.
    if (handle.use_count() == 2 && handoff_pieces.holds_alone(id, handle.get())) {
        // use_count() reads the count without ordering. The fence makes the reads of a thread that
        // has just dropped its handle come before the writes made here.
        std::atomic_thread_fence(std::memory_order_acquire);
        return const_cast<Photo*>(handle.get());
    }
    // Someone else still reads the old record, so the catalog's handle moves to a copy and theirs
    // keeps the old values. Making it as a non-const Photo keeps the cast above valid for later
    // calls.
    auto own = std::make_shared<Photo>(*handle);
    Photo* p = own.get();
    handle = std::move(own);
    return p;
}

// Gives each named photo an equal record at a new address, leaving the old one to its other
// holders. Unknown ids are skipped, and the revision is not raised because no value changes.
void Catalog::remake_records(std::span<const PhotoId> ids) {
    Change remade;
    remade.revision = revision;
    for (const PhotoId id : ids) {
        const auto it = photos.find(id);
        if (it == photos.end() || !it->second) continue;
        held.before_change(*this, id);
        it->second = std::make_shared<Photo>(*it->second);
        remade.photos.push_back(id);
    }
    // One settle covers the whole loop, and the pieces follow only once the new records are in
    // place, the same order as in apply.
    held.settle(*this);
    handoff_pieces.follow(remade, *this);
}

const Album* Catalog::album(AlbumId id) const {
    const auto it = albums.find(id);
    return it == albums.end() ? nullptr : &it->second;
}

namespace {

// Folders first, then albums with a manual order by that order, then by lower-cased name and id.
void sort_display_order(std::vector<const Album*>& list) {
    using Key = std::tuple<bool, bool, std::uint32_t, std::string, AlbumId>;
    // Each key is built once, so a name is lower-cased once per album and not at every comparison.
    // False sorts before true, hence the negations: a folder comes first, then albums ordered 2
    // and 5, then those without an order, whose 0 ties and leaves the name to decide.
    std::vector<std::pair<Key, const Album*>> keyed;
    keyed.reserve(list.size());
    for (const Album* a : list)
        keyed.emplace_back(
            Key{!a->folder, !a->order.has_value(), a->order.value_or(0), base::to_lower(a->name), a->id}, a);
    // The id ends the key, so equal names still sort the same way every time.
    std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) list[i] = keyed[i].second;
}

}  // namespace

// No parent selects the top level, as two empty optionals compare equal.
std::vector<const Album*> Catalog::album_children(std::optional<AlbumId> parent) const {
    std::vector<const Album*> out;
    for (const auto& entry : albums)
        if (entry.second.parent == parent) out.push_back(&entry.second);
    sort_display_order(out);
    return out;
}

std::unordered_map<std::optional<AlbumId>, std::vector<const Album*>> Catalog::album_children_by_parent()
    const {
    // One pass over the albums serves every parent. A parent without children has no entry, so
    // look it up with find.
    std::unordered_map<std::optional<AlbumId>, std::vector<const Album*>> out;
    for (const auto& entry : albums) out[entry.second.parent].push_back(&entry.second);
    for (auto& entry : out) sort_display_order(entry.second);
    return out;
}

bool Catalog::album_children_are_ordered(std::optional<AlbumId> parent) const {
    // One child with a manual order is enough, even when its siblings have none.
    return std::any_of(albums.begin(), albums.end(), [&](const auto& entry) {
        return entry.second.parent == parent && entry.second.order.has_value();
    });
}

std::optional<AlbumId> Catalog::quick_collection() const {
    for (const auto& entry : albums)
        if (entry.second.quick) return entry.first;
    return std::nullopt;
}

std::optional<std::string> Catalog::last_browsed(std::string_view folder) const {
    // SetBrowsed stores its entries under folder_key too; a raw folder name could miss them.
    const auto it = browsed.find(folder_key(folder));
    if (it == browsed.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Catalog::custom_label_name(ColorLabel label) const {
    const auto it = label_names.find(label);
    if (it == label_names.end()) return std::nullopt;
    return it->second;
}

std::string Catalog::label_name(ColorLabel label) const {
    if (auto custom = custom_label_name(label)) return std::move(*custom);
    return std::string(debug_name(label));
}

std::optional<ColorLabel> Catalog::label_from_name(std::string_view word) const {
    const std::string_view trimmed = base::trim(word);
    // Custom names are tried first, so a label renamed to another label's built-in word wins that
    // word.
    for (const auto& [label, name] : label_names)
        if (base::eq_ignore_ascii_case(base::trim(name), trimmed)) return label;
    return parse_color_label(trimmed);
}

// ---- identifiers ----

namespace {
std::uint64_t next_id(std::uint64_t& counter) {
    // A counter of 0 counts as 1, so 0 is not handed out. A counter of 7 gives 7 and becomes 8.
    const std::uint64_t id = counter == 0 ? 1 : counter;
    counter = id + 1;
    return id;
}
}  // namespace

PhotoId Catalog::alloc_photo_id() {
    return PhotoId{next_id(next_photo)};
}
AlbumId Catalog::alloc_album_id() {
    return AlbumId{next_id(next_album)};
}
StackId Catalog::alloc_stack_id() {
    return StackId{next_id(next_stack)};
}

// ---- stored body ----

void Catalog::write_body(json::TokenWriter& w) const {
    w.begin_object();
    w.plain_key("photos");
    write(w, photos);
    write_body_after_photos(w);
}

// Continues and closes an object the caller has already opened and given its photos, as write_body
// does.
void Catalog::write_body_after_photos(json::TokenWriter& w) const {
    w.plain_key("albums");
    write(w, albums);
    w.plain_key("next_photo");
    w.u64(next_photo);
    w.plain_key("next_album");
    w.u64(next_album);
    if (!stacks.empty()) {
        w.plain_key("stacks");
        write(w, stacks);
    }
    // Written even when there are no stacks, since the counter may already be past stacks that
    // were removed.
    w.plain_key("next_stack");
    w.u64(next_stack);
    if (!label_names.empty()) {
        w.plain_key("label_names");
        write(w, label_names);
    }
    if (!browsed.empty()) {
        w.plain_key("browsed");
        w.begin_object();
        for (const auto& [key, at] : browsed) {
            w.key(key);
            w.string(at);
        }
        w.end_object();
    }
    w.end_object();
}

std::string Catalog::to_snapshot() const {
    std::string out;
    json::BufferSink sink(out);
    {
        json::TokenWriter w(sink);
        write_body(w);
        // A failed write gives an empty string instead of a partial body.
        if (!w.status()) return {};
    }
    return out;
}

}  // namespace vm::catalog
