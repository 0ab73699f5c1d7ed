// The filter test, prepared once per query, and album membership.
#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/folders.hpp>
#include <catalog/match.hpp>
#include <catalog/rule_eval.hpp>
#include <catalog/search.hpp>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "chunks.hpp"
#include "search_word.hpp"

namespace vm::catalog {
namespace {

constexpr std::string_view kMergedAny = "any";

// The first n bytes of the date text when n ends on a character boundary within it, else all of it.
std::string_view date_cut(std::string_view date, std::size_t n) {
    if (n <= date.size() && base::is_char_boundary(date, n)) return date.substr(0, n);
    return date;
}

// How a filter's album test ends: no album named; an album that fails every photo (none of that id,
// or one already being tested: a cycle); a plain album's list; a smart album, whose filter is the
// next link of the chain.
enum class AlbumLink : std::uint8_t { None, Never, List, Smart };

// One filter of a chain, prepared: its own tests, and where its album test leads.
struct Link {
    const Filter* f = nullptr;
    std::optional<std::string> root;
    std::unordered_set<PhotoId> only;
    std::uint8_t labels = 0;  // one bit per colour label
    std::optional<rules::PreparedRules> rules;
    std::optional<std::string> lens;     // lower-cased
    std::optional<std::string> keyword;  // lower-cased
    std::optional<std::string> person;   // trimmed and lower-cased
    std::vector<query::SearchWord> words;
    AlbumLink album = AlbumLink::None;
    std::unordered_set<PhotoId> album_photos;  // AlbumLink::List

    Link(const Filter& filter, const Catalog& catalog, std::optional<std::string> folder_root)
        : f(&filter), root(std::move(folder_root)) {
        only.insert(filter.only.begin(), filter.only.end());
        for (const ColorLabel l : filter.labels)
            labels |= static_cast<std::uint8_t>(1U << static_cast<unsigned>(l));
        if (filter.rule_set) rules.emplace(*filter.rule_set, catalog);
        if (filter.lens) lens = base::to_lower(*filter.lens);
        if (filter.keyword) keyword = base::to_lower(*filter.keyword);
        if (filter.person) person = base::to_lower(base::trim(*filter.person));
        for (const std::string& w : query::split_words(filter.text)) words.emplace_back(w);
    }

    // Every test of the filter but the album test.
    bool own_tests_pass(const Photo& p) const;
};

bool Link::own_tests_pass(const Photo& p) const {
    if (p.deleted != f->deleted) return false;
    if (f->folder) {
        const std::string* path = p.source.path();
        if (!path || !in_folder(*path, *f->folder, f->subfolders)) return false;
    } else if (p.local) {
        return false;
    }
    if (f->rating != 0) {
        switch (f->rating_op) {
            case RatingOp::AtLeast:
                if (p.rating < f->rating) return false;
                break;
            case RatingOp::Exactly:
                if (p.rating != f->rating) return false;
                break;
            case RatingOp::AtMost:
                if (p.rating > f->rating) return false;
                break;
        }
    }
    if (f->flag && p.flag != *f->flag) return false;
    if (f->label && p.label != f->label) return false;
    if (f->kind && p.kind != *f->kind) return false;
    if (f->edited && p.is_edited() != *f->edited) return false;
    if (rules && !rules->matches(p)) return false;
    if (!f->labels.empty() &&
        (!p.label || !(labels & static_cast<std::uint8_t>(1U << static_cast<unsigned>(*p.label)))))
        return false;
    if (!only.empty() && !only.contains(p.id)) return false;
    if (f->merged) {
        const std::optional<std::string_view> kind = query::merged_kind(p.file_name);
        if (!kind) return false;
        if (*f->merged != kMergedAny && *f->merged != *kind) return false;
    }
    const std::string_view date = query::date_text(p);
    if (f->date_from && date < *f->date_from) return false;
    if (f->date_to && date_cut(date, f->date_to->size()) > *f->date_to) return false;
    if (lens && !query::contains_lowered(p.meta.lens, *lens)) return false;
    if (f->date && !date.starts_with(*f->date)) return false;
    if (root && !photo_in_root(p, *root)) return false;
    if (f->imported && !std::string_view(p.imported).starts_with(*f->imported)) return false;
    if (f->imported_from && p.imported < *f->imported_from) return false;
    if (keyword) {
        const auto& kws = p.meta.keywords;
        if (std::none_of(kws.begin(), kws.end(),
                         [&](const std::string& k) { return query::keyword_under(k, *keyword); }))
            return false;
    }
    if (person) {
        const auto& regions = p.meta.regions;
        if (std::none_of(regions.begin(), regions.end(), [&](const Region& r) {
                return r.kind.tag == RegionKind::Tag::Face && r.name && base::to_lower(*r.name) == *person;
            }))
            return false;
    }
    if (f->camera && !base::eq_ignore_ascii_case(p.meta.camera, *f->camera)) return false;
    for (const query::SearchWord& w : words)
        if (!w.matches(p)) return false;
    return true;
}

}  // namespace

// The filter and, link by link, the filters of the smart albums its album test leads through: a
// chain of any length is prepared and tested in a loop, never by recursion.
struct PreparedFilter::State {
    std::vector<Link> chain;
};

std::optional<std::string> library_root(const Filter& filter) {
    if (!filter.library_folder || base::trim(*filter.library_folder).empty()) return std::nullopt;
    return folder_key(*filter.library_folder);
}

PreparedFilter::PreparedFilter(const Filter& filter, const Catalog& catalog, std::optional<std::string> root)
    : PreparedFilter(filter, catalog, std::move(root), std::nullopt) {}

PreparedFilter::PreparedFilter(const Filter& filter, const Catalog& catalog, std::optional<std::string> root,
                               std::optional<AlbumId> tested)
    : s_(std::make_unique<State>()) {
    // The chain's filters first, so that the links are made in place once.
    std::vector<const Filter*> filters{&filter};
    std::unordered_set<AlbumId> open;  // the smart albums on the chain so far
    if (tested) open.insert(*tested);
    AlbumLink end = AlbumLink::None;
    const Album* listed = nullptr;
    while (const std::optional<AlbumId> named = filters.back()->album) {
        const Album* a = catalog.album(*named);
        if (!a || open.contains(a->id)) {
            end = AlbumLink::Never;
            break;
        }
        if (!a->smart) {
            end = AlbumLink::List;
            listed = a;
            break;
        }
        open.insert(a->id);
        filters.push_back(a->smart.get());
    }
    std::vector<Link>& chain = s_->chain;
    chain.reserve(filters.size());
    for (const Filter* f : filters) {
        Link& link = chain.emplace_back(*f, catalog, chain.empty() ? std::move(root) : library_root(*f));
        link.album = AlbumLink::Smart;
    }
    chain.back().album = end;
    if (listed) chain.back().album_photos.insert(listed->photos.begin(), listed->photos.end());
}

PreparedFilter PreparedFilter::for_smart_album(const Album& album, const Catalog& catalog) {
    return PreparedFilter(*album.smart, catalog, library_root(*album.smart), album.id);
}

PreparedFilter::~PreparedFilter() = default;
PreparedFilter::PreparedFilter(PreparedFilter&&) noexcept = default;
PreparedFilter& PreparedFilter::operator=(PreparedFilter&&) noexcept = default;

bool PreparedFilter::matches(const Photo& p) const {
    for (const Link& link : s_->chain) {
        if (!link.own_tests_pass(p)) return false;
        switch (link.album) {
            case AlbumLink::None:
                return true;
            case AlbumLink::Never:
                return false;
            case AlbumLink::List:
                return link.album_photos.contains(p.id);
            case AlbumLink::Smart:
                // A smart album shows no deleted photo; its own filter is the next link.
                if (p.deleted) return false;
                break;
        }
    }
    return false;  // the last link never leads on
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

// Every album is answered once: a plain album by its list; a smart album by its own filter's tests
// and the answer of the album its filter names, which the walk along the chain finds or works out,
// so that a chain of n smart albums costs n filter tests, not n squared. A walk that comes back to an
// album it passed is a cycle: every album on it shows nothing, as its prepared test says.
std::vector<AlbumId> albums_of(const Catalog& catalog, PhotoId id) {
    std::vector<AlbumId> out;
    const std::shared_ptr<const Photo> photo = catalog.photo(id);
    if (!photo) return out;
    enum class Answer : std::uint8_t { Walking, Shows, ShowsNot };
    std::unordered_map<AlbumId, Answer> known;
    known.reserve(catalog.albums.size());
    std::vector<AlbumId> walked;
    for (const auto& [start, start_album] : catalog.albums) {
        walked.clear();
        const Album* a = &start_album;
        bool shows = false;
        for (;;) {
            const auto [it, fresh] = known.try_emplace(a->id, Answer::Walking);
            if (!fresh) {
                shows = it->second == Answer::Shows;  // still walking: a cycle
                break;
            }
            walked.push_back(a->id);
            if (!a->smart) {
                shows = std::find(a->photos.begin(), a->photos.end(), photo->id) != a->photos.end();
                break;
            }
            if (photo->deleted) break;
            const Filter& f = *a->smart;
            if (!Link(f, catalog, library_root(f)).own_tests_pass(*photo)) break;
            if (!f.album) {
                shows = true;
                break;
            }
            a = catalog.album(*f.album);
            if (!a) break;
        }
        for (const AlbumId w : walked) known[w] = shows ? Answer::Shows : Answer::ShowsNot;
        if (known[start] == Answer::Shows) out.push_back(start);
    }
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

// Every smart album is prepared once and its filter's album test resolved to where it leads; each
// photo is then answered for every album with the answers of the albums its chain passes kept for the
// photo, as `albums_of` does, so that a chain of n smart albums costs n filter tests a photo.
std::map<AlbumId, std::uint64_t> album_counts(const Catalog& catalog) {
    std::map<AlbumId, std::uint64_t> out;
    std::vector<const Album*> smart;  // the smart albums, in id order
    std::unordered_map<AlbumId, std::size_t> smart_index;
    for (const auto& [id, album] : catalog.albums) {
        if (album.smart) {
            smart_index.emplace(id, smart.size());
            smart.push_back(&album);
            continue;
        }
        std::uint64_t n = 0;
        for (const PhotoId pid : album.photos) {
            const std::shared_ptr<const Photo> p = catalog.photo(pid);
            if (p && !p->deleted) ++n;
        }
        out.emplace(id, n);
    }
    if (smart.empty()) return out;

    // Where each smart album's own tests lead when they pass.
    enum class Leads : std::uint8_t { Shows, Never, List, Smart };
    struct Step {
        Link own;
        Leads leads = Leads::Shows;
        std::size_t next = 0;  // Leads::List: the list's index in `lists`; Leads::Smart: the album's
    };
    std::vector<Step> steps;
    steps.reserve(smart.size());
    std::vector<std::unordered_set<PhotoId>> lists;
    std::unordered_map<AlbumId, std::size_t> list_index;
    for (const Album* a : smart) {
        const Filter& f = *a->smart;
        Step& step = steps.emplace_back(Step{Link(f, catalog, library_root(f))});
        if (!f.album) continue;
        const Album* named = catalog.album(*f.album);
        if (!named) {
            step.leads = Leads::Never;
        } else if (named->smart) {
            step.leads = Leads::Smart;
            step.next = smart_index.at(named->id);
        } else {
            step.leads = Leads::List;
            const auto [it, fresh] = list_index.try_emplace(named->id, lists.size());
            if (fresh) lists.emplace_back(named->photos.begin(), named->photos.end());
            step.next = it->second;
        }
    }

    enum class Answer : std::uint8_t { Unknown, Walking, Shows, ShowsNot };
    const std::size_t chunks = detail::chunk_count(catalog.photos.size(), detail::default_query_threads());
    std::vector<std::vector<std::uint64_t>> counts(chunks);
    detail::for_map_chunks(catalog.photos, chunks, [&](std::size_t c, auto first, auto last) {
        std::vector<std::uint64_t>& mine = counts[c];
        mine.assign(steps.size(), 0);
        std::vector<Answer> known(steps.size());
        std::vector<std::size_t> walked;
        for (auto it = first; it != last; ++it) {
            const Photo& p = *it->second;
            if (p.deleted) continue;  // a smart album shows no deleted photo
            std::fill(known.begin(), known.end(), Answer::Unknown);
            for (std::size_t start = 0; start < steps.size(); ++start) {
                walked.clear();
                bool shows = false;
                for (std::size_t i = start;;) {
                    if (known[i] != Answer::Unknown) {
                        shows = known[i] == Answer::Shows;  // still walking: a cycle
                        break;
                    }
                    known[i] = Answer::Walking;
                    walked.push_back(i);
                    const Step& step = steps[i];
                    if (!step.own.own_tests_pass(p)) break;
                    if (step.leads == Leads::Smart) {
                        i = step.next;
                        continue;
                    }
                    shows = step.leads == Leads::Shows ||
                            (step.leads == Leads::List && lists[step.next].contains(p.id));
                    break;
                }
                for (const std::size_t w : walked) known[w] = shows ? Answer::Shows : Answer::ShowsNot;
                if (known[start] == Answer::Shows) ++mine[start];
            }
        }
    });
    for (std::size_t i = 0; i < smart.size(); ++i) {
        std::uint64_t n = 0;
        for (const std::vector<std::uint64_t>& mine : counts) n += mine.empty() ? 0 : mine[i];
        out.emplace(smart[i]->id, n);
    }
    return out;
}

std::vector<Album> album_list(const Catalog& catalog) {
    std::vector<Album> out;
    out.reserve(catalog.albums.size());
    for (const auto& entry : catalog.albums) out.push_back(entry.second);
    return out;
}

}  // namespace vm::catalog
