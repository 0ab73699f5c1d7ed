// The latest changes of a catalog, read from the inverses of the applied operations.

#include <catalog/op.hpp>
#include <catalog/recent_changes.hpp>
#include <type_traits>
#include <utility>

#include "op_kinds.hpp"

namespace vm::catalog {

namespace {

template <class K>
constexpr bool kAlbum = std::is_same_v<K, Op::AddAlbum> || std::is_same_v<K, Op::RemoveAlbum> ||
                        std::is_same_v<K, Op::RenameAlbum> || std::is_same_v<K, Op::MoveAlbum> ||
                        std::is_same_v<K, Op::SetAlbumOrder> || std::is_same_v<K, Op::SetAlbumPhotos> ||
                        std::is_same_v<K, Op::SetAlbumCover> || std::is_same_v<K, Op::SetAlbumRules>;

template <class K>
constexpr bool kStack =
    std::is_same_v<K, Op::AddStack> || std::is_same_v<K, Op::RemoveStack> || std::is_same_v<K, Op::SetStack>;

// Adds to `out` and never clears it, so a batch, even a nested one, merges its operations into one
// change. A photo touched by several of them is listed once for each.
void collect(const Op& op, Change& out) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (kNamesOnePhoto<K>) {
                out.photos.push_back(k.id);
            } else if constexpr (std::is_same_v<K, Op::AddPhoto>) {
                out.photos.push_back(k.photo->id);
            } else if constexpr (kAlbum<K>) {
                out.albums = true;
            } else if constexpr (kStack<K>) {
                out.stacks = true;
            } else if constexpr (std::is_same_v<K, Op::SetLabelName>) {
                out.label_names = true;
            } else if constexpr (std::is_same_v<K, Op::SetBrowsed>) {
                out.browsed = true;
            } else if constexpr (std::is_same_v<K, Op::Batch>) {
                for (const Op& inner : k.ops) collect(inner, out);
            } else {
                // The condition depends on `K`, so the build breaks only when a kind reaches this
                // branch, not for the template itself.
                static_assert(!sizeof(K), "every kind says what it changes");
            }
        },
        op.kind);
}

}  // namespace

// Leaves `revision` untouched. It has to be set before the change goes to `add`, because `between`
// matches on it.
Change change_of(const Op& inverse) {
    Change out;
    collect(inverse, out);
    return out;
}

// Dropping the oldest change invalidates a pointer to it that `between` returned earlier.
void RecentChanges::add(Change change) {
    kept_.push_back(std::move(change));
    if (kept_.size() > kKept) kept_.pop_front();
}

// An empty list means nothing changed; nullopt means the span can't be told from the kept changes.
std::optional<std::vector<const Change*>> RecentChanges::between(std::uint64_t from, std::uint64_t to) const {
    if (to < from) return std::nullopt;
    std::vector<const Change*> out;
    if (to == from) return out;
    // Also keeps the subtraction for `first` from wrapping below zero.
    if (to - from > kept_.size()) return std::nullopt;
    // The kept revisions rise by one from change to change; the last `to - from` of them must be
    // from + 1 ... to.
    const std::size_t first = kept_.size() - static_cast<std::size_t>(to - from);
    out.reserve(kept_.size() - first);
    for (std::size_t i = first; i < kept_.size(); ++i) {
        // With revisions 5 to 9 kept, from 6 to 9 starts at index 2, which holds 7 as expected.
        // From 6 to 8 starts at index 3, which holds 8 instead of 7, so `to` must be the newest
        // kept revision.
        if (kept_[i].revision != from + 1 + (i - first)) return std::nullopt;
        out.push_back(&kept_[i]);
    }
    return out;
}

}  // namespace vm::catalog
