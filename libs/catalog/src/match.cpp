// The filter test, prepared once per query, and album membership.
#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/folders.hpp>
#include <catalog/match.hpp>
#include <catalog/rule_eval.hpp>
#include <catalog/search.hpp>
#include <unordered_set>

#include "chunks.hpp"
#include "search_word.hpp"

namespace vm::catalog {
namespace {

constexpr std::string_view kMergedAny = "any";

// The album test of a filter: a plain album's list as a hash set, or a smart album's filter.
struct AlbumTest {
    bool never = false;  // no such album, or the album being tested already (a cycle)
    std::unordered_set<PhotoId> photos;
    std::unique_ptr<PreparedFilter> smart;
};

// The first n bytes of the date text when n ends on a character boundary within it, else all of it.
std::string_view date_cut(std::string_view date, std::size_t n) {
    if (n <= date.size() && base::is_char_boundary(date, n)) return date.substr(0, n);
    return date;
}

}  // namespace

struct PreparedFilter::State {
    const Filter* f = nullptr;
    const Catalog* catalog = nullptr;
    std::optional<std::string> root;
    std::unordered_set<PhotoId> only;
    std::uint8_t labels = 0;  // one bit per colour label
    std::optional<AlbumTest> album;
    std::optional<rules::PreparedRules> rules;
    std::optional<std::string> lens;     // lower-cased
    std::optional<std::string> keyword;  // lower-cased
    std::optional<std::string> person;   // trimmed and lower-cased
    std::vector<query::SearchWord> words;
};

std::optional<std::string> library_root(const Filter& filter) {
    if (!filter.library_folder || base::trim(*filter.library_folder).empty()) return std::nullopt;
    return folder_key(*filter.library_folder);
}

PreparedFilter::PreparedFilter(const Filter& filter, const Catalog& catalog,
                               std::optional<std::string> root) {
    std::vector<AlbumId> open;
    *this = PreparedFilter(filter, catalog, std::move(root), open);
}

PreparedFilter::PreparedFilter(const Filter& filter, const Catalog& catalog, std::optional<std::string> root,
                               std::vector<AlbumId>& open_albums)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.f = &filter;
    s.catalog = &catalog;
    s.root = std::move(root);
    s.only.insert(filter.only.begin(), filter.only.end());
    for (const ColorLabel l : filter.labels)
        s.labels |= static_cast<std::uint8_t>(1U << static_cast<unsigned>(l));
    if (filter.album) {
        AlbumTest& t = s.album.emplace();
        const Album* a = catalog.album(*filter.album);
        const bool open =
            std::find(open_albums.begin(), open_albums.end(), *filter.album) != open_albums.end();
        if (!a || open) {
            t.never = true;
        } else if (a->smart) {
            open_albums.push_back(a->id);
            t.smart.reset(new PreparedFilter(*a->smart, catalog, library_root(*a->smart), open_albums));
            open_albums.pop_back();
        } else {
            t.photos.insert(a->photos.begin(), a->photos.end());
        }
    }
    if (filter.rule_set) s.rules.emplace(*filter.rule_set, catalog);
    if (filter.lens) s.lens = base::to_lower(*filter.lens);
    if (filter.keyword) s.keyword = base::to_lower(*filter.keyword);
    if (filter.person) s.person = base::to_lower(base::trim(*filter.person));
    for (const std::string& w : query::split_words(filter.text)) s.words.emplace_back(w);
}

PreparedFilter PreparedFilter::for_smart_album(const Album& album, const Catalog& catalog) {
    std::vector<AlbumId> open{album.id};
    return PreparedFilter(*album.smart, catalog, library_root(*album.smart), open);
}

PreparedFilter::~PreparedFilter() = default;
PreparedFilter::PreparedFilter(PreparedFilter&&) noexcept = default;
PreparedFilter& PreparedFilter::operator=(PreparedFilter&&) noexcept = default;

bool PreparedFilter::matches(const Photo& p) const {
    const State& s = *s_;
    const Filter& f = *s.f;
    if (p.deleted != f.deleted) return false;
    if (f.folder) {
        const std::string* path = p.source.path();
        if (!path || !in_folder(*path, *f.folder, f.subfolders)) return false;
    } else if (p.local) {
        return false;
    }
    if (f.rating != 0) {
        switch (f.rating_op) {
            case RatingOp::AtLeast:
                if (p.rating < f.rating) return false;
                break;
            case RatingOp::Exactly:
                if (p.rating != f.rating) return false;
                break;
            case RatingOp::AtMost:
                if (p.rating > f.rating) return false;
                break;
        }
    }
    if (f.flag && p.flag != *f.flag) return false;
    if (f.label && p.label != f.label) return false;
    if (f.kind && p.kind != *f.kind) return false;
    if (f.edited && p.is_edited() != *f.edited) return false;
    if (s.rules && !s.rules->matches(p)) return false;
    if (!f.labels.empty() &&
        (!p.label || !(s.labels & static_cast<std::uint8_t>(1U << static_cast<unsigned>(*p.label)))))
        return false;
    if (!s.only.empty() && !s.only.contains(p.id)) return false;
    if (f.merged) {
        const std::optional<std::string_view> kind = query::merged_kind(p.file_name);
        if (!kind) return false;
        if (*f.merged != kMergedAny && *f.merged != *kind) return false;
    }
    if (s.album) {
        const AlbumTest& t = *s.album;
        if (t.never) return false;
        if (t.smart) {
            if (p.deleted || !t.smart->matches(p)) return false;
        } else if (!t.photos.contains(p.id)) {
            return false;
        }
    }
    const std::string_view date = query::date_text(p);
    if (f.date_from && date < *f.date_from) return false;
    if (f.date_to && date_cut(date, f.date_to->size()) > *f.date_to) return false;
    if (s.lens && !query::contains_lowered(p.meta.lens, *s.lens)) return false;
    if (f.date && !date.starts_with(*f.date)) return false;
    if (s.root && !photo_in_root(p, *s.root)) return false;
    if (f.imported && !std::string_view(p.imported).starts_with(*f.imported)) return false;
    if (f.imported_from && p.imported < *f.imported_from) return false;
    if (s.keyword) {
        const auto& kws = p.meta.keywords;
        if (std::none_of(kws.begin(), kws.end(),
                         [&](const std::string& k) { return query::keyword_under(k, *s.keyword); }))
            return false;
    }
    if (s.person) {
        const auto& regions = p.meta.regions;
        if (std::none_of(regions.begin(), regions.end(), [&](const Region& r) {
                return r.kind.tag == RegionKind::Tag::Face && r.name && base::to_lower(*r.name) == *s.person;
            }))
            return false;
    }
    if (f.camera && !base::eq_ignore_ascii_case(p.meta.camera, *f.camera)) return false;
    for (const query::SearchWord& w : s.words)
        if (!w.matches(p)) return false;
    return true;
}

// ---- the filter's own entry points ----

bool Filter::matches(const Photo& photo, const Catalog& catalog) const {
    return PreparedFilter(*this, catalog, library_root(*this)).matches(photo);
}

bool Filter::matches_in(const Photo& photo, const Catalog& catalog,
                        const std::optional<std::string>& root) const {
    return PreparedFilter(*this, catalog, root).matches(photo);
}

bool Filter::depends_on_now() const {
    return rule_set && rule_set->depends_on_now();
}

// ---- albums ----

bool album_contains(const Catalog& catalog, AlbumId id, const Photo& photo) {
    const Album* a = catalog.album(id);
    if (!a) return false;
    if (!a->smart) return std::find(a->photos.begin(), a->photos.end(), photo.id) != a->photos.end();
    if (photo.deleted) return false;
    return PreparedFilter::for_smart_album(*a, catalog).matches(photo);
}

std::vector<AlbumId> albums_of(const Catalog& catalog, PhotoId id) {
    std::vector<AlbumId> out;
    const std::shared_ptr<const Photo> photo = catalog.photo(id);
    if (!photo) return out;
    for (const auto& entry : catalog.albums)
        if (album_contains(catalog, entry.first, *photo)) out.push_back(entry.first);
    return out;
}

std::uint64_t album_count(const Catalog& catalog, AlbumId id) {
    const Album* a = catalog.album(id);
    if (!a) return 0;
    std::uint64_t n = 0;
    if (!a->smart) {
        for (const PhotoId pid : a->photos) {
            const std::shared_ptr<const Photo> p = catalog.photo(pid);
            if (p && !p->deleted) ++n;
        }
        return n;
    }
    const PreparedFilter test = PreparedFilter::for_smart_album(*a, catalog);
    const std::size_t chunks = detail::chunk_count(catalog.photos.size(), detail::default_query_threads());
    std::vector<std::uint64_t> counts(chunks, 0);
    detail::for_map_chunks(catalog.photos, chunks, [&](std::size_t c, auto first, auto last) {
        for (auto it = first; it != last; ++it)
            if (!it->second->deleted && test.matches(*it->second)) ++counts[c];
    });
    for (const std::uint64_t c : counts) n += c;
    return n;
}

std::vector<Album> album_list(const Catalog& catalog) {
    std::vector<Album> out;
    out.reserve(catalog.albums.size());
    for (const auto& entry : catalog.albums) out.push_back(entry.second);
    return out;
}

}  // namespace vm::catalog
