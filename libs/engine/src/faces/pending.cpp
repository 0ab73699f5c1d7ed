/*
 * Works out which photos still need face work and lists them by priority, keeping each photo's
 * result so that a refresh redoes only what changed. A result is dropped when the index or the
 * scanned list logs its photo later, or when the catalog holds another object for it. Changes the
 * logs cannot show, such as a new epoch or a different count of failed searches, drop every
 * result. `update` redoes one photo between refreshes, and `refresh` brings the whole list up to
 * date.
 */
#include "faces/pending.hpp"

#include <array>
#include <catalog/catalog.hpp>
#include <engine/faces/index.hpp>

namespace vm::engine::faces {

std::optional<Priority> pending_priority(const catalog::Photo& photo, const Index& index,
                                         const Scanned& scanned,
                                         const std::unordered_set<catalog::PhotoId>& detect_failed,
                                         bool never_searched) {
    if (photo.deleted || photo.local) return std::nullopt;
    bool any_face = false;
    bool needs = false;
    bool named = false;
    for (const auto& r : photo.meta.regions) {
        if (r.kind != meta::RegionKind::face()) continue;
        any_face = true;
        needs = needs || index.needs(photo.id, r.rect);
        // Any named face counts, even when the face that needs an embedding is another one in the
        // photo.
        named = named || (r.name && !r.name->empty());
    }
    if (needs) return named ? kNamedUnembedded : kUnembedded;
    // Reached only when no face needs an embedding. A photo that has a face region is not listed
    // for a search, whether or not it was scanned.
    if (never_searched && !any_face && !scanned.photos.contains(photo.id) &&
        !detect_failed.contains(photo.id))
        return kNeverSearched;
    return std::nullopt;
}

void PendingList::clear() {
    seen_.clear();
    index_epoch_.reset();
    scanned_epoch_.reset();
}

bool PendingList::current(const Index& index, const Scanned& scanned,
                          const std::unordered_set<catalog::PhotoId>& detect_failed) const {
    // After `clear` the epochs are empty and match nothing. If 3 faces had failed and 2 more came
    // through `Index::fail`, both differences are 2; a face taken out of the set directly makes
    // them differ.
    return index_epoch_ == index.epoch() && scanned_epoch_ == scanned.epoch() &&
           index.failed.size() - failed_faces_ == index.failed_logged() - failed_logged_ &&
           detect_failed.size() == detect_failed_;
}

PendingList::Seen PendingList::work_out(std::shared_ptr<const catalog::Photo> photo, const Index& index,
                                        const Scanned& scanned,
                                        const std::unordered_set<catalog::PhotoId>& detect_failed) const {
    const auto priority = pending_priority(*photo, index, scanned, detect_failed, true);
    // The log lengths mark what this result already takes in: entries at these positions or later
    // came after it.
    return Seen{std::move(photo), priority, index.changed().size(), scanned.added().size()};
}

void PendingList::update(catalog::PhotoId id, const catalog::Catalog& catalog, const Index& index,
                         const Scanned& scanned, const std::unordered_set<catalog::PhotoId>& detect_failed) {
    // When this fails, `refresh` throws every result away, so working out one photo now would be
    // wasted.
    if (!current(index, scanned, detect_failed)) return;
    auto photo = catalog.photo(id);
    if (!photo) {
        seen_.erase(id);
        return;
    }
    seen_.insert_or_assign(id, work_out(std::move(photo), index, scanned, detect_failed));
}

std::vector<catalog::PhotoId> PendingList::refresh(
    const catalog::Catalog& catalog, const Index& index, const Scanned& scanned,
    const std::unordered_set<catalog::PhotoId>& detect_failed) {
    // A face marked failed or a search that failed, not seen through the logs, could be any photo's;
    // another index or list changes every photo: each of these works every photo out again.
    if (!current(index, scanned, detect_failed)) {
        seen_.clear();
        index_epoch_ = index.epoch();
        scanned_epoch_ = scanned.epoch();
        index_changed_at_ = index.changed().size();
        scanned_added_at_ = scanned.added().size();
        failed_faces_ = index.failed.size();
        failed_logged_ = index.failed_logged();
        detect_failed_ = detect_failed.size();
    }
    // A photo logged after it was worked out is worked out again.
    const auto forget = [&](const std::vector<catalog::PhotoId>& log, std::size_t& at, auto worked_at) {
        // A result worked out at log length 5 has seen entries 0 to 4: an entry at 4 keeps it (5
        // <= 4 is false), one at 5 drops it. `at` stays at the log's end, so the next refresh
        // reads only newer entries.
        for (; at < log.size(); ++at)
            if (const auto it = seen_.find(log[at]); it != seen_.end() && worked_at(it->second) <= at)
                seen_.erase(it);
    };
    forget(index.changed(), index_changed_at_, [](const Seen& seen) { return seen.index_at; });
    forget(scanned.added(), scanned_added_at_, [](const Seen& seen) { return seen.scanned_at; });
    // The logged failures are now dealt with, so the next comparison in `current` counts from
    // here.
    failed_faces_ = index.failed.size();
    failed_logged_ = index.failed_logged();

    // Both maps are in id order: one walk over the two finds the photos added, changed and removed.
    constexpr std::size_t kBuckets = kNeverSearched + 1;
    std::array<std::vector<catalog::PhotoId>, kBuckets> by_priority;
    auto seen = seen_.begin();
    // With results for 1, 3 and 4 and a catalog of 1, 2 and 4, photo 1 is kept, 2 is put in before
    // 3, and 3 is erased on reaching 4. Photos are compared by pointer, which is enough because
    // the result's own handle keeps the old object alive and its address from being reused.
    for (const auto& [id, photo] : catalog.photos) {
        while (seen != seen_.end() && seen->first < id) seen = seen_.erase(seen);
        if (seen == seen_.end() || seen->first != id)
            seen = seen_.emplace_hint(seen, id, work_out(photo, index, scanned, detect_failed));
        else if (seen->second.photo != photo)
            seen->second = work_out(photo, index, scanned, detect_failed);
        if (seen->second.priority) by_priority[*seen->second.priority].push_back(id);
        ++seen;
    }
    // Results left past the catalog's last id belong to removed photos.
    seen_.erase(seen, seen_.end());

    std::vector<catalog::PhotoId> out;
    std::size_t total = 0;
    for (const auto& b : by_priority) total += b.size();
    out.reserve(total);
    // Lower priority values come first, and within one value the photos stay in id order.
    for (const auto& b : by_priority) out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace vm::engine::faces
