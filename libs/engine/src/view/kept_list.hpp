// A filtered, sorted photo list kept with each photo's sort value and brought up to date by the photos
// a change touched instead of a new query: a touched photo whose filter answer and sort value stayed
// keeps its place, one that left the answer is taken out, and one that joined it or moved is put in
// its place by binary search. The order is the library query's (catalog/query.hpp): the list equals
// `query_photos` of the same filter and sort on the catalog as it is now.
#pragma once

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/match.hpp>
#include <catalog/query.hpp>
#include <catalog/sort.hpp>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine::view {

class KeptList {
  public:
    // Tests and sorts every photo of the catalog. Relative-date rules take the calling thread's time.
    void rebuild(const catalog::Catalog& catalog, const catalog::Filter& filter, const catalog::Sort& sort);
    // The two halves of `rebuild`, for a list made on another thread from a copy of the catalog: `make`
    // tests and sorts, and `bind` readies the list to follow the catalog it is kept for, which holds
    // every change since the copy was taken in its recent changes. A list made and not bound follows
    // nothing (`follow` is false).
    void make(const catalog::Catalog& catalog, const catalog::Filter& filter, const catalog::Sort& sort);
    void bind(const catalog::Catalog& catalog);
    // Drops the answer and its filter, keeping the storage of its lists for the next `make` to fill: a
    // large list's pages stay in memory where new ones would be asked of the system one by one.
    void empty_keeping_storage();
    // Follows a change of the records of the photos `touched` (repeats allowed, photos added or removed
    // included). The catalog is the one rebuilt from, with nothing the answer reads changed since but
    // these records (see `reads_albums` and `reads_time`). True when the list changed.
    bool follow(const catalog::Catalog& catalog, std::span<const catalog::PhotoId> touched);

    const std::vector<catalog::PhotoId>& ids() const { return ids_; }
    // The bytes the list holds: its ids and sort values, and the sort texts too long to be held in them.
    std::size_t bytes() const;
    // The bytes of its ids and sort values alone, read without a walk over the list.
    std::size_t room_bytes() const;
    // Whether the answer reads albums or label names besides the photo records: the filter has an
    // album test or a rule set.
    bool reads_albums() const { return reads_albums_; }
    // Whether the answer depends on the time of the test (a relative-date rule of the filter or of a
    // smart album it leads through): such a list cannot be followed, only rebuilt.
    bool reads_time() const { return reads_time_; }

  private:
    // Where the photo's value belongs among the kept ones.
    std::size_t place_of(const catalog::SortedPhoto& value) const;
    void insert_at(std::size_t at, catalog::SortedPhoto value);
    void erase_at(std::size_t at);
    // The many-photo case: every touched photo out in one pass, then the ones that pass merged back.
    void follow_many(const catalog::Catalog& catalog, std::span<const catalog::PhotoId> touched);
    // The photo's value when it passes the filter now, else none.
    std::optional<catalog::SortedPhoto> answer(const catalog::Catalog& catalog, catalog::PhotoId id) const;

    // The prepared test points into the filter: it lives at one address.
    std::unique_ptr<catalog::Filter> filter_;
    std::optional<catalog::PreparedFilter> test_;
    catalog::Sort sort_;
    bool reads_albums_ = false;
    bool reads_time_ = false;
    std::vector<catalog::PhotoId> ids_;         // in view order
    std::vector<catalog::SortedPhoto> values_;  // the same photos with their sort values
};

// What following the catalog's latest changes did to a kept list.
struct Followed {
    bool changed = false;  // the list changed
    bool stacks = false;   // a change touched stacks: the arrangement of the list may differ
};

// Brings a list kept at catalog revision `since` to the catalog's revision by the changes the catalog
// kept since then; none, with the list untouched, when one of them is no longer kept or touched what
// the list cannot follow (albums or label names of a list that reads them, any change of a list that
// reads the time): the list must be rebuilt.
std::optional<Followed> follow_catalog(KeptList& list, const catalog::Catalog& catalog, std::uint64_t since);

}  // namespace vm::engine::view
