// The filter test of one photo, prepared once for a whole query, and album membership.
//
// The tests run in a fixed order and stop at the first that fails: deleted, folder (browsed-only
// photos show only inside a browsed folder), rating, flag, label, kind, edited, rule set, labels,
// only, merged, album, dateFrom, dateTo, lens, date, library folder, imported, importedFrom, keyword,
// person, camera, text. A member at its default never fails.
//
// Albums: a plain album or a folder of albums shows the photos its list names (deleted ones too); a
// smart album shows the photos that are not deleted and pass its filter. A smart album whose filter
// leads back to itself through `album` (possible only in a damaged or hand-made library) is cut where
// the cycle closes: the inner test of the album already being tested fails, so such an album shows
// nothing, and no test recurses without end.
#pragma once

#include <catalog/filter.hpp>
#include <catalog/json.hpp>
#include <catalog/model.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::catalog {

class Catalog;
struct HandedCatalog;

// The root folder key of a filter's `library_folder`: the folder key of the text when it holds a
// character that is not white space, else none.
std::optional<std::string> library_root(const Filter& filter);

// A filter made ready to test many photos of one catalog: id and album lists as hash sets, search
// words parsed, texts lower-cased, rules prepared. The filter and the catalog must outlive it and
// stay unchanged while it is used.
class PreparedFilter {
  public:
    PreparedFilter(const Filter& filter, const Catalog& catalog, std::optional<std::string> root);
    ~PreparedFilter();
    PreparedFilter(PreparedFilter&&) noexcept;
    PreparedFilter& operator=(PreparedFilter&&) noexcept;

    // A smart album's own filter, with the album marked as being tested (see above).
    static PreparedFilter for_smart_album(const Album& album, const Catalog& catalog);

    bool matches(const Photo& photo) const;

    struct State;

  private:
    // `tested`: the smart album whose own filter this is, cut where the chain comes back to it.
    PreparedFilter(const Filter& filter, const Catalog& catalog, std::optional<std::string> root,
                   std::optional<AlbumId> tested);
    std::unique_ptr<State> s_;
};

// Whether the album shows the photo; false for an album the catalog does not hold.
bool album_contains(const Catalog& catalog, AlbumId album, const Photo& photo);
// The albums that show the photo, in ascending id order; empty for a photo the catalog does not hold.
std::vector<AlbumId> albums_of(const Catalog& catalog, PhotoId photo);
// The number of photos the album shows: a smart album counts the photos that are not deleted and pass
// its filter; any other album the entries of its list that name a photo of the catalog that is not
// deleted (an id listed twice counts twice). 0 for an album the catalog does not hold. A smart album
// whose chain holds no test of its own is counted without a pass over the photos where the catalog keeps
// the tally of the photos it shows (catalog/photo_tally.hpp).
std::uint64_t album_count(const Catalog& catalog, AlbumId album);
// Every album's number of photos, as `album_count` gives it, worked out in one pass over the photos:
// a smart album whose own tests are empty counts as the album it names, and each distinct rule the
// smart albums come to is tested once a photo, however long the chains of smart albums.
std::map<AlbumId, std::uint64_t> album_counts(const Catalog& catalog);
// The same over a catalog handed off, its photos read in the hand-off's pieces.
std::map<AlbumId, std::uint64_t> album_counts(const HandedCatalog& handed);
// The counts of album_counts as a list in ascending id order, one entry per album.
AlbumCountList album_count_list(const Catalog& catalog);
// The same over a hand-off: the counts an earlier hand-off of the same state worked out when none of the
// albums' rules depends on the current time, else worked out now (and kept for the later ones).
AlbumCountList album_count_list(const HandedCatalog& handed);
// A copy of every album, in ascending id order (smart filters are shared: nobody changes them).
std::vector<Album> album_list(const Catalog& catalog);

}  // namespace vm::catalog
