// The kept photo list of a view, followed change by change.

#include "kept_list.hpp"

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/recent_changes.hpp>
#include <unordered_set>
#include <utility>

namespace vm::engine::view {

namespace {

using catalog::PhotoId;
using catalog::SortedPhoto;

// Up to this many touched photos are found and placed one by one (a scan of the list each); more are
// taken out in one pass and merged back in another.
constexpr std::size_t kFewTouched = 16;

// Whether the filter, or a smart album its album test leads through, holds a relative-date rule.
bool chain_reads_time(const catalog::Filter& filter, const catalog::Catalog& catalog) {
    // Smart albums can lead to each other in a ring. An album met a second time ends the walk:
    // with A testing B and B testing A, the filters of both have been looked at by then, and
    // neither read the time.
    std::unordered_set<catalog::AlbumId> seen;
    const catalog::Filter* f = &filter;
    while (true) {
        if (f->depends_on_now()) return true;
        if (!f->album) return false;
        const catalog::Album* a = catalog.album(*f->album);
        // A plain album, or one the catalog doesn't have, has no filter to go on with, so the
        // chain ends there.
        if (!a || !a->smart || !seen.insert(a->id).second) return false;
        f = a->smart.get();
    }
}

// `follow` needs each photo once, and `follow_many` needs the order as well, for its largest id
// and its binary search: {7, 3, 7} becomes {3, 7}.
std::vector<PhotoId> unique_sorted(std::span<const PhotoId> ids) {
    std::vector<PhotoId> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

void KeptList::rebuild(const catalog::Catalog& catalog, const catalog::Filter& filter,
                       const catalog::Sort& sort) {
    // `make` has to come first: `bind` prepares its test from the filter that `make` stores.
    make(catalog, filter, sort);
    bind(catalog);
}

void KeptList::make(const catalog::Catalog& catalog, const catalog::Filter& filter,
                    const catalog::Sort& sort) {
    // The old test points into the old filter, so it goes before that filter is replaced. Until
    // `bind` there is no test, and `follow` does nothing.
    test_.reset();
    filter_ = std::make_unique<catalog::Filter>(filter);
    sort_ = sort;
    reads_albums_ = filter.album.has_value() || filter.rule_set.has_value();
    reads_time_ = chain_reads_time(filter, catalog);
    // The old values are moved into the query so that their storage can be used again, and the
    // result takes their place.
    values_ = catalog::query_sorted(catalog, *filter_, sort_, std::move(values_));
    ids_.clear();
    ids_.reserve(values_.size());
    // From here on `ids_[i]` and `values_[i]` are the same photo. Every later edit has to change
    // both lists alike, since `follow` finds a place in one and uses it in the other.
    for (const SortedPhoto& v : values_) ids_.push_back(v.id);
}

void KeptList::bind(const catalog::Catalog& catalog) {
    if (filter_) test_.emplace(*filter_, catalog, catalog::library_root(*filter_));
}

void KeptList::empty_keeping_storage() {
    // The test is dropped before the filter it points into. Clearing the vectors leaves their
    // capacity as it was.
    test_.reset();
    filter_.reset();
    values_.clear();
    ids_.clear();
}

std::size_t KeptList::room_bytes() const {
    // Capacity is counted rather than size, so a list that was emptied but kept its storage still
    // reports it.
    return ids_.capacity() * sizeof(PhotoId) + values_.capacity() * sizeof(SortedPhoto);
}

std::size_t KeptList::bytes() const {
    std::size_t out = room_bytes();
    for (const SortedPhoto& v : values_)
        if (v.text.view().size() > catalog::SortText::kInline) out += v.text.view().size();
    return out;
}

std::optional<SortedPhoto> KeptList::answer(const catalog::Catalog& catalog, PhotoId id) const {
    const auto it = catalog.photos.find(id);
    // A photo gone from the catalog, a null record and a photo that fails the filter all give
    // none, so callers treat them alike as not in the list. `test_` must be set, which `follow`
    // checks before it gets here.
    if (it == catalog.photos.end() || !it->second || !test_->matches(*it->second)) return std::nullopt;
    return catalog::sort_value(*it->second, sort_);
}

std::size_t KeptList::place_of(const SortedPhoto& value) const {
    // The binary search holds only while `values_` is in order under `sort_`, so a photo's
    // outdated value must be taken out before its new place is looked up. The result equals the
    // list's size when the value belongs at the end.
    const bool ascending = sort_.ascending;
    const auto at = std::lower_bound(values_.begin(), values_.end(), value,
                                     [ascending](const SortedPhoto& a, const SortedPhoto& b) {
                                         return catalog::sorts_before(a, b, ascending);
                                     });
    return static_cast<std::size_t>(at - values_.begin());
}

void KeptList::insert_at(std::size_t at, SortedPhoto value) {
    // The id is read before the value is moved from on the next line.
    ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(at), value.id);
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
}

void KeptList::erase_at(std::size_t at) {
    ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(at));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
}

bool KeptList::follow(const catalog::Catalog& catalog, std::span<const PhotoId> touched) {
    if (!test_) return false;
    const std::vector<PhotoId> photos = unique_sorted(touched);
    // Sixteen different photos are still handled one by one; seventeen go to `follow_many`. There
    // the ids before and after are compared, so a sort value that changed without moving its photo
    // doesn't count as a change.
    if (photos.size() > kFewTouched) {
        const std::vector<PhotoId> before = ids_;
        follow_many(catalog, photos);
        return ids_ != before;
    }
    bool changed = false;
    for (const PhotoId id : photos) {
        std::optional<SortedPhoto> now = answer(catalog, id);
        const auto it = std::find(ids_.begin(), ids_.end(), id);
        std::optional<std::size_t> was;
        if (it != ids_.end()) {
            was = static_cast<std::size_t>(it - ids_.begin());
            // Same answer, same value: the photo keeps its place.
            if (now && *now == values_[*was]) continue;
            // The old entry is out before the new place is searched, so `was` and `at` are both
            // places in the list without this photo. One at 4 whose new value also belongs at 4
            // hasn't moved.
            erase_at(*was);
        }
        if (!now) {
            // A photo that fails the filter changes the list only if it was in it.
            changed = changed || was.has_value();
            continue;
        }
        const std::size_t at = place_of(*now);
        insert_at(at, std::move(*now));
        // An empty `was` differs from every place, so a photo that joins counts as a change, as
        // does one that moved.
        changed = changed || was != at;
    }
    return changed;
}

// `photos` must not be empty, since its last element is read at once; `follow` comes here only
// with more than kFewTouched.
void KeptList::follow_many(const catalog::Catalog& catalog, std::span<const PhotoId> photos) {
    // `photos` is sorted without repeats.
    const std::uint64_t largest = photos.back().value;
    // The marks are a bit per id while the ids are dense among the list and the touched photos, else a
    // sorted list searched by halves.
    const bool dense = catalog::ids_dense_enough(largest, ids_.size() + photos.size());
    std::vector<bool> marks;
    if (dense) {
        // One bit more than the largest id, so that this id is itself a valid index: a largest id
        // of 1000 takes 1001 bits.
        marks.assign(static_cast<std::size_t>(largest) + 1, false);
        for (const PhotoId id : photos) marks[static_cast<std::size_t>(id.value)] = true;
    }
    const auto is_touched = [&](PhotoId id) {
        // The list may hold ids above the largest touched one. The bound is tested first, so they
        // never index past the marks.
        if (dense) return id.value <= largest && marks[static_cast<std::size_t>(id.value)];
        return std::binary_search(photos.begin(), photos.end(), id);
    };
    // Every touched photo out, the others keeping their order.
    std::size_t kept = 0;
    // Kept values slide down over the gaps. Of four values with the second touched, the third
    // moves to 1 and the fourth to 2, `kept` ends at 3 and the resize drops the rest. The test on
    // `kept` and `i` spares a value a move onto itself.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (is_touched(values_[i].id)) continue;
        if (kept != i) values_[kept] = std::move(values_[i]);
        ++kept;
    }
    values_.resize(kept);
    // The touched photos that pass, in order, merged back.
    const bool ascending = sort_.ascending;
    // This must be the order `place_of` searches by, as both paths edit the same list. The merge
    // also needs both of its inputs sorted by it.
    const auto before = [ascending](const SortedPhoto& a, const SortedPhoto& b) {
        return catalog::sorts_before(a, b, ascending);
    };
    std::vector<SortedPhoto> joining;
    for (const PhotoId id : photos)
        if (std::optional<SortedPhoto> now = answer(catalog, id)) joining.push_back(std::move(*now));
    std::sort(joining.begin(), joining.end(), before);
    std::vector<SortedPhoto> merged;
    // The merge needs a vector of its own, because its output may not overlap its inputs. Room for
    // both is reserved up front, so it doesn't grow on the way.
    merged.reserve(values_.size() + joining.size());
    std::merge(std::make_move_iterator(values_.begin()), std::make_move_iterator(values_.end()),
               std::make_move_iterator(joining.begin()), std::make_move_iterator(joining.end()),
               std::back_inserter(merged), before);
    values_ = std::move(merged);
    ids_.clear();
    ids_.reserve(values_.size());
    for (const SortedPhoto& v : values_) ids_.push_back(v.id);
}

std::optional<Followed> follow_catalog(KeptList& list, const catalog::Catalog& catalog, std::uint64_t since) {
    // Such an answer can change as time passes with no change in the catalog, so the recent
    // changes can't tell what to update.
    if (list.reads_time()) return std::nullopt;
    const auto changes = catalog.recent.between(since, catalog.revision);
    if (!changes) return std::nullopt;
    Followed out;
    std::vector<PhotoId> touched;
    for (const catalog::Change* c : *changes) {
        // All changes are looked through before the list is touched, so giving up at a late one
        // still leaves it as it was.
        if (list.reads_albums() && (c->albums || c->label_names)) return std::nullopt;
        out.stacks = out.stacks || c->stacks;
        // The ids of all changes are gathered and followed once. `answer` reads the records as
        // they are now, so a photo edited in three changes is tested once, for its final state.
        touched.insert(touched.end(), c->photos.begin(), c->photos.end());
    }
    out.changed = list.follow(catalog, touched);
    return out;
}

}  // namespace vm::engine::view
