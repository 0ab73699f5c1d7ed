#pragma once
// Lists derived from the whole catalog, each kept behind a shared read-only handle with the change
// counter it was computed at, and computed again only when the counter moves. A caller keeps the
// handle it received for as long as it draws, even when the entry is replaced meanwhile.

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::catalog {
class Catalog;
struct HandedCatalog;
struct DateGroup;
struct FolderNode;
struct KeywordNode;
struct Person;
}  // namespace vm::catalog

namespace vm::ui::shell {

struct LibraryCounts {
    std::uint64_t total = 0;
    std::uint64_t picked = 0;
    std::uint64_t deleted = 0;
    bool operator==(const LibraryCounts&) const = default;
};

// The values the filter bar offers: cameras and lenses of the library's photos, sorted without regard
// to letter case, and every keyword.
struct FilterValues {
    std::vector<std::string> cameras;
    std::vector<std::string> lenses;
    std::vector<std::string> keywords;
    bool operator==(const FilterValues&) const = default;
};

using AlbumCounts = std::map<catalog::AlbumId, std::uint64_t>;

// What the album counts of a catalog at a clock time depend on: `key` folds the change counter and,
// while a smart album's rules depend on the current time (`timed`), the clock's minute.
struct AlbumCountsKey {
    std::uint64_t key = 0;
    bool timed = false;
};
AlbumCountsKey album_counts_key(const catalog::Catalog& catalog, std::string_view now);
// The number of photos of every album; while `timed` the rules' current time is first pinned on this
// thread to the clock time `now`.
AlbumCounts count_albums(const catalog::Catalog& catalog, std::string_view now, bool timed);
// The same over a catalog handed off, its photos read in the hand-off's pieces.
AlbumCounts count_albums(const catalog::HandedCatalog& handed, std::string_view now, bool timed);

class Caches {
  public:
    LibraryCounts counts(const catalog::Catalog& catalog);
    std::shared_ptr<const std::vector<catalog::DateGroup>> date_groups(const catalog::Catalog& catalog);
    std::shared_ptr<const std::vector<catalog::FolderNode>> folder_tree(const catalog::Catalog& catalog);
    std::shared_ptr<const std::vector<catalog::KeywordNode>> keyword_tree(const catalog::Catalog& catalog);
    // Keyword suggestions for a photo holding `current`, for the typed text, at most `limit`.
    std::shared_ptr<const std::vector<std::string>> suggestions(const catalog::Catalog& catalog,
                                                                const std::vector<std::string>& current,
                                                                std::string_view typed, std::uint64_t limit);
    // The number of photos of every album. `now` is the clock's time ("2026-01-31T09:05:07"): while a
    // smart album's rules depend on the current time the counts are also redone each new minute.
    std::shared_ptr<const AlbumCounts> album_counts(const catalog::Catalog& catalog, std::string_view now);
    std::shared_ptr<const FilterValues> filter_values(const catalog::Catalog& catalog);
    // The people of the photos the filter lets through, whatever person the filter names.
    std::shared_ptr<const std::vector<catalog::Person>> people(const catalog::Catalog& catalog,
                                                               const catalog::Filter& filter);
    std::shared_ptr<const std::vector<std::string>> person_names(const catalog::Catalog& catalog);
    // How many photos `filter` lets through, counted again when the filter or the change counter moves
    // and, while its rules depend on the current time, each new minute of `now` (the clock's time,
    // which the count then uses).
    std::uint64_t match_count(const catalog::Catalog& catalog, const catalog::Filter& filter,
                              std::string_view now);

    // How many times a list was computed, all entries together.
    std::uint64_t computations() const noexcept { return computations_; }

  private:
    template <typename T>
    struct Entry {
        std::optional<std::uint64_t> key;
        std::shared_ptr<const T> value;
    };
    template <typename T, typename F>
    std::shared_ptr<const T> get(Entry<T>& entry, std::uint64_t key, F&& compute);

    Entry<LibraryCounts> counts_;
    Entry<std::vector<catalog::DateGroup>> date_groups_;
    Entry<std::vector<catalog::FolderNode>> folder_tree_;
    Entry<std::vector<catalog::KeywordNode>> keyword_tree_;
    Entry<std::vector<std::string>> suggestions_;
    Entry<std::vector<std::pair<std::string, std::uint64_t>>> keyword_counts_;
    Entry<AlbumCounts> album_counts_;
    Entry<FilterValues> filter_values_;
    Entry<std::vector<std::string>> person_names_;
    Entry<std::vector<catalog::Person>> people_;
    catalog::Filter people_filter_;  // the filter the people entry was computed for
    Entry<std::uint64_t> match_count_;
    catalog::Filter match_filter_;  // the filter the match count was made for
    std::uint64_t computations_ = 0;
};

}  // namespace vm::ui::shell
