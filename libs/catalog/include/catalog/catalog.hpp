// The in-memory catalog of one library: every photo, album and stack, the identifier counters, the
// colour-label names and the browsed marks, with its read-only lookups and the change counter.
//
// The catalog changes only through `apply` (catalog/op.hpp holds the operations):
//
//   catalog::Catalog cat;
//   catalog::PhotoId id = cat.alloc_photo_id();               // 1; not an operation, never undone
//   auto undo = cat.apply(catalog::Op{catalog::op::AddPhoto{...}});   // the inverse, or an error
//   if (undo) (void)cat.apply(std::move(*undo));               // puts the catalog back
//
// Photo records are shared, read-only handles: `photo(id)` hands one out and it never changes
// afterwards; `photo_mut` copies a record another holder can see before it changes it. Copying a
// catalog copies its maps and the photo handles, not the photo records, so a copy is a consistent
// picture of the moment it was taken (the background snapshot writer works on one).
//
// The data members are public so that library storage can fill a catalog from a snapshot body and
// the queries can walk it (a photo record put into `photos` is made as a `Photo`, not a `const
// Photo`: the catalog changes a record it alone holds in place); everybody else changes it through `apply`
// alone, which keeps these invariants: every map key equals its record's id; each next_* counter is above
// every id in use; an album's parent named an existing folder when the album was added or moved; a smart
// album is no folder and lists no photos; a custom label name is non-empty and not blank at either end.
#pragma once

#include <base/expected.hpp>
#include <catalog/handoff_pieces.hpp>
#include <catalog/held_bytes.hpp>
#include <catalog/json.hpp>
#include <catalog/model.hpp>
#include <catalog/recent_changes.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vm::catalog {

struct Op;  // catalog/op.hpp

// The error of every catalog operation and of library opening.
struct CatalogError {
    enum class Kind : std::uint8_t {
        NoSuchPhoto,
        NoSuchAlbum,
        NoSuchStack,
        Invalid,
        Corrupt,
        Storage,
        NewerVersion
    };

    Kind kind = Kind::Invalid;
    std::uint64_t id = 0;  // the missing identifier of the three NoSuch kinds
    std::string text;      // the payload of the four text kinds

    static CatalogError no_such_photo(PhotoId id) { return {Kind::NoSuchPhoto, id.value, {}}; }
    static CatalogError no_such_album(AlbumId id) { return {Kind::NoSuchAlbum, id.value, {}}; }
    static CatalogError no_such_stack(StackId id) { return {Kind::NoSuchStack, id.value, {}}; }
    static CatalogError invalid(std::string text) { return {Kind::Invalid, 0, std::move(text)}; }
    static CatalogError corrupt(std::string text) { return {Kind::Corrupt, 0, std::move(text)}; }
    static CatalogError storage(std::string text) { return {Kind::Storage, 0, std::move(text)}; }
    static CatalogError newer_version(std::string text) { return {Kind::NewerVersion, 0, std::move(text)}; }

    // "no such photo PhotoId(12)", "invalid: rating must be 0..=5", ...
    std::string message() const;

    friend bool operator==(const CatalogError&, const CatalogError&) = default;
};

template <class T>
using CatalogResult = vm::expected<T, CatalogError>;

class Catalog {
  public:
    // ---- the stored body, in its order --------------------------------------------------------
    PhotoMap photos;
    AlbumMap albums;
    std::uint64_t next_photo = 0;  // 0: none handed out yet
    std::uint64_t next_album = 0;
    StackMap stacks;
    std::uint64_t next_stack = 0;
    LabelNames label_names;                      // custom display names, in label order
    std::map<std::string, std::string> browsed;  // folder key -> time text, as given
    // Raised by one by every successful apply; not stored. Caches compare it to see a change.
    std::uint64_t revision = 0;
    // What the latest applies changed, each under the revision it raised to; not stored. A cache that
    // saw an earlier revision follows these changes instead of starting over.
    RecentChanges recent;
    // The maps again in shared pieces for hand-offs to other threads (catalog/handoff.hpp), made at the
    // first hand-off and following every apply after it; not stored. Only the owning thread uses them.
    mutable HandoffPieces handoff_pieces;
    // The photo records' heap bytes, made at the first held_bytes() and following every apply after it;
    // not stored, not copied with the catalog.
    mutable HeldBytes held;

    // ---- lookups (none changes anything) -------------------------------------------------------

    // The shared photo record, or null. The record a caller holds never changes afterwards.
    std::shared_ptr<const Photo> photo(PhotoId id) const;
    // The photo record for changing: a record another holder can see is first replaced by a private
    // copy. Only the application of operations calls it.
    CatalogResult<Photo*> photo_mut(PhotoId id);
    const Album* album(AlbumId id) const;

    // The albums whose parent is exactly `parent` (none: the top level), in display order: folders
    // first, then albums with a manual order by that order, then by lower-cased name, then by id.
    std::vector<const Album*> album_children(std::optional<AlbumId> parent) const;
    // Every distinct parent value (a parent that names no album included) with its children in
    // display order. Parents without children have no entry.
    std::unordered_map<std::optional<AlbumId>, std::vector<const Album*>> album_children_by_parent() const;
    // True when at least one child of `parent` has a manual order.
    bool album_children_are_ordered(std::optional<AlbumId> parent) const;
    // The quick collection: the lowest id of the albums marked quick, or none.
    std::optional<AlbumId> quick_collection() const;

    // The time text stored for the folder's key, or none.
    std::optional<std::string> last_browsed(std::string_view folder) const;
    std::optional<std::string> custom_label_name(ColorLabel label) const;
    // The custom name when set, else "Red", "Yellow", "Green", "Blue" or "Purple".
    std::string label_name(ColorLabel label) const;
    // A user's word for a label: the custom names first (ASCII case ignored), then the standard names.
    std::optional<ColorLabel> label_from_name(std::string_view word) const;

    // The heap bytes of the records the catalog holds: its photos, their settings, albums and stacks.
    // The first call walks every photo record; later ones read the tally `apply` keeps, and walk only
    // the albums, stacks and names.
    std::uint64_t held_bytes() const;
    // held_bytes() where the tally is kept already; none where reading it would walk every record.
    std::optional<std::uint64_t> held_bytes_if_kept() const;

    // Makes the records of `ids` again, each a copy of itself made one after another on the calling
    // thread, in place of the one the catalog holds: records built among the short-lived memory of the
    // work that made them (an import's probes and tables) hold its pages, which the heap can give back
    // once that work is done and the records are elsewhere. Nothing is changed that anybody can see: the
    // revision stays, and a holder of a record keeps it. Not an operation.
    void remake_records(std::span<const PhotoId> ids);

    // ---- identifiers (not operations: never logged, never undone) ------------------------------

    PhotoId alloc_photo_id();
    AlbumId alloc_album_id();
    StackId alloc_stack_id();

    // ---- changes (catalog/op.hpp) --------------------------------------------------------------

    // Applies the operation and returns its inverse; raises `revision` by one on success and notes the
    // change in `recent`. A refused operation leaves the catalog, `revision` and `recent` as they were,
    // a batch included.
    CatalogResult<Op> apply(Op op);
    // The same without touching `revision` or `recent` (journal replay); the hand-off pieces are dropped.
    CatalogResult<Op> apply_inner(Op op);
    // The checks of a smart album's rules before they are stored.
    CatalogResult<void> validate_rules(const std::shared_ptr<const SmartFilter>& rules) const;

    // ---- stored body ---------------------------------------------------------------------------

    // The body as one compact JSON object: "photos", "albums", "next_photo", "next_album",
    // "stacks", "next_stack", "label_names", "browsed"; the three maps that may be empty are left
    // out when they are. Empty when the writer fails.
    std::string to_snapshot() const;
    // The same object written into any writer (the snapshot stream).
    void write_body(json::TokenWriter& w) const;
    // What follows the photo map in that object: the other members and the closing brace (the
    // snapshot stream writes the photo records itself).
    void write_body_after_photos(json::TokenWriter& w) const;
};

}  // namespace vm::catalog
