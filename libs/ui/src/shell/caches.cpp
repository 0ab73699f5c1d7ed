/*
 * Keeps values derived from the catalog, such as counts, trees, suggestions and match totals, and
 * recomputes one only when its inputs change. The methods build a 64-bit key, either the catalog
 * revision alone or a hash that also takes in texts or the clock, and pass it with a lambda to
 * get, which runs the lambda on a miss. The filters of people and match_count stay out of the key:
 * they are compared with a stored copy first, and a difference clears the entry's key.
 * Time-dependent results are keyed by the minute.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/keywords.hpp>
#include <catalog/match.hpp>
#include <catalog/people.hpp>
#include <catalog/query.hpp>
#include <catalog/rule_eval.hpp>
#include <ui/shell/caches.hpp>

namespace vm::ui::shell {
namespace {

constexpr std::size_t kMinuteLength = 16;  // "2026-01-31T09:05"
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr unsigned char kSeparator = 0xFF;  // ends each text folded into a key

// Folds the bytes of `text`, ended by a separator byte, into a running FNV-1a hash.
std::uint64_t fold(std::uint64_t hash, std::string_view text) {
    // The cast keeps bytes above 0x7F from being sign-extended, which would disturb the upper bits
    // of the hash.
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
    // Without the closing separator the texts "ab", "c" and "a", "bc" would fold to the same hash;
    // the byte 0xFF does not occur in UTF-8.
    return (hash ^ kSeparator) * kFnvPrime;
}

// Hashes the bytes as they lie in memory, so the result follows the machine's byte order and suits
// keys that live within one run.
std::uint64_t fold(std::uint64_t hash, std::uint64_t value) {
    return fold(hash, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

// Texts that are not blank, sorted by their lower-cased form (stable), neighbours that are equal dropped.
std::vector<std::string> sorted_values(std::vector<std::string> texts) {
    std::erase_if(texts, [](const std::string& t) { return base::trim(t).empty(); });
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    // Passing std::move(t) moves nothing yet: the lower-cased copy is complete before the pair
    // takes over the text.
    for (auto& t : texts) keyed.emplace_back(base::to_lower(t), std::move(t));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [lower, text] : keyed)
        if (out.empty() || out.back() != text) out.push_back(std::move(text));
    return out;
}

// The minute of a clock time ("2026-01-31T09:05" of "2026-01-31T09:05:07"); shorter texts whole.
std::string_view minute_of(std::string_view now) {
    // The 19 bytes of "2026-01-31T09:05:07" are cut to 16. A text whose 16th byte falls inside a
    // multi-byte character is returned whole rather than split.
    if (now.size() > kMinuteLength && base::floor_char_boundary(now, kMinuteLength) == kMinuteLength)
        return now.substr(0, kMinuteLength);
    return now;
}

}  // namespace

// Each entry holds one result, so a new key replaces the old value. Callers share ownership, and a
// pointer they already hold stays valid after the replacement.
template <typename T, typename F>
std::shared_ptr<const T> Caches::get(Entry<T>& entry, std::uint64_t key, F&& compute) {
    if (!entry.key || *entry.key != key || !entry.value) {
        // The value is computed before the entry is touched: if compute throws, the old key and
        // value remain and the next call tries again.
        entry.value = std::make_shared<const T>(compute());
        entry.key = key;
        ++computations_;
    }
    return entry.value;
}

LibraryCounts Caches::counts(const catalog::Catalog& catalog) {
    return *get(counts_, catalog.revision, [&] {
        LibraryCounts c;
        for (const auto& [id, photo] : catalog.photos) {
            if (photo->local) continue;  // a file shown from a browsed folder is not in the library
            // Deleted photos count only as deleted, even when picked: 10 photos with 1 local, 2
            // deleted and 3 picked among the other 7 give total 7, deleted 2, picked 3.
            if (photo->deleted) {
                ++c.deleted;
                continue;
            }
            ++c.total;
            if (photo->flag == catalog::Flag::Pick) ++c.picked;
        }
        return c;
    });
}

std::shared_ptr<const std::vector<catalog::DateGroup>> Caches::date_groups(const catalog::Catalog& catalog) {
    return get(date_groups_, catalog.revision, [&] { return catalog::date_groups(catalog); });
}

std::shared_ptr<const std::vector<catalog::FolderNode>> Caches::folder_tree(const catalog::Catalog& catalog) {
    return get(folder_tree_, catalog.revision, [&] { return catalog::folder_tree(catalog); });
}

std::shared_ptr<const std::vector<catalog::KeywordNode>> Caches::keyword_tree(
    const catalog::Catalog& catalog) {
    return get(keyword_tree_, catalog.revision, [&] { return catalog::keyword_tree(catalog); });
}

std::shared_ptr<const std::vector<std::string>> Caches::suggestions(const catalog::Catalog& catalog,
                                                                    const std::vector<std::string>& current,
                                                                    std::string_view typed,
                                                                    std::uint64_t limit) {
    // One entry serves all argument combinations, so everything the result depends on must be
    // folded in here; an argument left out would return suggestions made for another call.
    std::uint64_t key = fold(kFnvOffset, catalog.revision);
    for (const auto& k : current) key = fold(key, k);
    key = fold(fold(fold(key, current.size()), typed), limit);
    return get(suggestions_, key, [&] {
        // While a text is typed the uses of every keyword are kept until the catalog changes: each new
        // text is ranked from them without a pass over the photos.
        if (base::trim(typed).empty()) return catalog::keyword_suggestions(catalog, current, typed, limit);
        // A nested get on a different entry: typing "a" and then "ab" at one revision ranks twice
        // but counts the keywords once. Both computations add to computations_.
        const auto counts =
            get(keyword_counts_, catalog.revision, [&] { return catalog::keyword_counts(catalog); });
        return catalog::keyword_suggestions(*counts, current, typed, limit);
    });
}

AlbumCountsKey album_counts_key(const catalog::Catalog& catalog, std::string_view now) {
    bool timed = false;
    // One smart album that depends on the time is enough to make the whole result timed, so the
    // search stops there.
    for (const auto& [id, album] : catalog.albums)
        if (album.smart && album.smart->depends_on_now()) {
            timed = true;
            break;
        }
    // The clock enters the key only when timed; otherwise the counts would be recomputed each
    // minute for nothing.
    return AlbumCountsKey{fold(fold(kFnvOffset, catalog.revision), timed ? minute_of(now) : ""), timed};
}

AlbumCounts count_albums(const catalog::Catalog& catalog, std::string_view now, bool timed) {
    // The rules' clock must be set before the albums are counted. It gets the full time, while the
    // key holds only the minute: counts made at 09:05:07 are still served at 09:05:50.
    if (timed) catalog::rules::set_now(std::string(now));
    return catalog::album_counts(catalog);
}

AlbumCounts count_albums(const catalog::HandedCatalog& handed, std::string_view now, bool timed) {
    if (timed) catalog::rules::set_now(std::string(now));
    return catalog::album_counts(handed);
}

std::shared_ptr<const AlbumCounts> Caches::album_counts(const catalog::Catalog& catalog,
                                                        std::string_view now) {
    const AlbumCountsKey key = album_counts_key(catalog, now);
    return get(album_counts_, key.key, [&] { return count_albums(catalog, now, key.timed); });
}

std::shared_ptr<const FilterValues> Caches::filter_values(const catalog::Catalog& catalog) {
    return get(filter_values_, catalog.revision, [&] {
        std::vector<std::string> cameras, lenses;
        for (const auto& [id, photo] : catalog.photos) {
            if (photo->deleted || photo->local) continue;
            cameras.push_back(photo->meta.camera);
            lenses.push_back(photo->meta.lens);
        }
        FilterValues v{sorted_values(std::move(cameras)), sorted_values(std::move(lenses)), {}};
        for (auto& [keyword, count] : catalog::keyword_counts(catalog))
            v.keywords.push_back(std::move(keyword));
        return v;
    });
}

std::shared_ptr<const std::vector<catalog::Person>> Caches::people(const catalog::Catalog& catalog,
                                                                   const catalog::Filter& filter) {
    catalog::Filter without = filter;
    // With the person cleared, choosing another person leaves the filter equal to the stored one
    // and the list is reused.
    without.person.reset();
    // The key below is only the revision, so a changed filter has to clear it here or the list of
    // the previous filter would be returned.
    if (!(without == people_filter_)) people_.key.reset();
    people_filter_ = without;
    return get(people_, catalog.revision, [&] { return catalog::people_in(catalog, without); });
}

std::uint64_t Caches::match_count(const catalog::Catalog& catalog, const catalog::Filter& filter,
                                  std::string_view now) {
    const bool timed = filter.rule_set && filter.rule_set->depends_on_now();
    // The whole filter is compared, person included, since all of it can change the count.
    // Clearing the key first also means that a failed query is run again next time.
    if (!(filter == match_filter_)) {
        match_count_.key.reset();
        match_filter_ = filter;
    }
    const std::uint64_t key = fold(fold(kFnvOffset, catalog.revision), timed ? minute_of(now) : "");
    return *get(match_count_, key, [&] {
        // The clock is set just for this query and cleared after it; the size is taken in between,
        // while the rules can still read the time.
        if (timed) catalog::rules::set_now(std::string(now));
        const std::size_t n = catalog::query_photos(catalog, filter, catalog::Sort{}).size();
        if (timed) catalog::rules::set_now(std::nullopt);
        return static_cast<std::uint64_t>(n);
    });
}

std::shared_ptr<const std::vector<std::string>> Caches::person_names(const catalog::Catalog& catalog) {
    return get(person_names_, catalog.revision, [&] {
        std::vector<std::string> names;
        for (auto& person : catalog::people(catalog)) names.push_back(std::move(person.name));
        return names;
    });
}

}  // namespace vm::ui::shell
