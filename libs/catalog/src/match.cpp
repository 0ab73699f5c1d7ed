// The filter test, prepared once per query, and album membership.
#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/folders.hpp>
#include <catalog/handoff.hpp>
#include <catalog/match.hpp>
#include <catalog/rule_eval.hpp>
#include <catalog/search.hpp>
#include <map>
#include <raster/par_for.hpp>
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

// Whether the filter tests nothing of its own besides what every filter tests (not deleted, not a
// browsed-only photo): no member that `Link::own_tests_pass` reads is set.
bool own_tests_empty(const Filter& f) {
    return !f.deleted && !f.folder && f.rating == 0 && !f.flag && !f.label && !f.kind && !f.edited &&
           !f.rule_set && f.labels.empty() && f.only.empty() && !f.merged && !f.date_from && !f.date_to &&
           !f.lens && !f.date && !library_root(f) && !f.imported && !f.imported_from && !f.keyword &&
           !f.person && !f.camera && f.text.empty();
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
        : Link(filter, catalog, catalog.albums, std::move(folder_root)) {}
    // The same with the albums held apart from the catalog.
    Link(const Filter& filter, const Catalog& catalog, const AlbumMap& albums,
         std::optional<std::string> folder_root)
        : f(&filter), root(std::move(folder_root)) {
        only.insert(filter.only.begin(), filter.only.end());
        for (const ColorLabel l : filter.labels)
            labels |= static_cast<std::uint8_t>(1U << static_cast<unsigned>(l));
        if (filter.rule_set) rules.emplace(*filter.rule_set, catalog, albums);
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
                return r.kind.tag == RegionKind::Tag::Face && r.name &&
                       query::equals_lowered(*r.name, *person);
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
// chain of any length is prepared and tested in a loop, never by recursion. A chain that ends in an
// album the catalog lacks or in a cycle passes nothing and keeps no link; the smart albums after the
// first link whose own tests are empty keep no link either, only what they test: a photo that is not
// deleted and not browsed-only.
struct PreparedFilter::State {
    std::vector<Link> chain;
    bool never = false;
    bool passed_over = false;  // an album without tests of its own was passed over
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
    if (end == AlbumLink::Never) {
        s_->never = true;
        return;
    }
    std::vector<Link>& chain = s_->chain;
    for (const Filter* f : filters) {
        if (!chain.empty() && own_tests_empty(*f)) {
            s_->passed_over = true;
            continue;
        }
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
    if (s_->never || (s_->passed_over && (p.deleted || p.local))) return false;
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

namespace {

// The count of a smart album whose chain runs through albums without tests of their own only, worked out
// without testing the photos: none, for a chain that ends in an album the catalog lacks or in a cycle;
// the distinct photos of a plain album's list that are neither deleted nor browsed-only; every photo
// neither deleted nor browsed-only, when the catalog keeps their tally. Nullopt otherwise.
std::optional<std::uint64_t> count_untested(const Catalog& catalog, const Album& album) {
    std::unordered_set<AlbumId> walked{album.id};
    for (const Album* a = &album;;) {
        const Filter& f = *a->smart;
        if (!own_tests_empty(f)) return std::nullopt;
        if (!f.album) return catalog.handoff_pieces.shown(catalog);
        const Album* next = catalog.album(*f.album);
        if (!next || !walked.insert(next->id).second) return 0;
        if (!next->smart) {
            const std::unordered_set<PhotoId> ids(next->photos.begin(), next->photos.end());
            std::uint64_t n = 0;
            for (const PhotoId pid : ids) {
                const std::shared_ptr<const Photo> p = catalog.photo(pid);
                n += p && !p->deleted && !p->local;
            }
            return n;
        }
        a = next;
    }
}

}  // namespace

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
    if (const std::optional<std::uint64_t> untested = count_untested(catalog, *a)) return *untested;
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

namespace {

// Where a smart album's answer comes from once the albums on its chain whose own tests are empty are
// passed over: a photo that is not browsed-only when `not_local` is set, and then the end the walk came
// to: every photo, none (an album the catalog lacks, or a cycle), the photos of a plain album's list,
// or the answer of a smart album with tests of its own.
struct Resolved {
    enum class Kind : std::uint8_t { Shows, Never, List, Node };
    bool not_local = false;
    Kind kind = Kind::Shows;
    std::size_t index = 0;  // Kind::List: the list's index; Kind::Node: the node's

    auto operator<=>(const Resolved&) const = default;
};

// A search that goes on by fewer entries than this steps there; a longer one searches.
constexpr std::size_t kSeekSteps = 16;

// The photos of a catalog's map.
struct MapPhotos {
    const PhotoMap& map;
    std::optional<std::uint64_t> shown;  // the photos neither deleted nor local, when kept

    std::size_t size() const { return map.size(); }
    // fn(c, each_photo) for each of `chunks` runs of the photos in id order, each on a thread of its own;
    // each_photo(visit) calls visit(photo) for every photo of the run, in id order.
    template <class Fn>
    void for_chunks(std::size_t chunks, Fn&& fn) const {
        detail::for_map_chunks(map, chunks, [&](std::size_t c, auto first, auto last) {
            fn(c, [&](auto&& visit) {
                for (auto it = first; it != last; ++it) visit(*it->second);
            });
        });
    }

    // Finds photos by ascending ids, each search going on from where the one before ended.
    class Seeker {
      public:
        explicit Seeker(const MapPhotos& photos) : map_(photos.map), at_(map_.begin()) {}
        const Photo* seek(PhotoId id) {
            for (std::size_t step = 0; step < kSeekSteps && at_ != map_.end() && at_->first < id; ++step)
                ++at_;
            if (at_ != map_.end() && at_->first < id) at_ = map_.lower_bound(id);
            return at_ != map_.end() && at_->first == id ? at_->second.get() : nullptr;
        }

      private:
        const PhotoMap& map_;
        PhotoMap::const_iterator at_;
    };
};

// The photos of a hand-off, in its pieces (each in id order, never empty).
struct PiecePhotos {
    const std::vector<std::shared_ptr<const HandoffPieces::Piece>>& pieces;
    std::size_t count = 0;
    std::optional<std::uint64_t> shown;  // the photos neither deleted nor local, when kept

    std::size_t size() const { return count; }
    // As MapPhotos::for_chunks, each run a run of whole pieces.
    template <class Fn>
    void for_chunks(std::size_t chunks, Fn&& fn) const {
        detail::for_chunks(pieces.size(), std::min(chunks, std::max<std::size_t>(pieces.size(), 1)),
                           [&](std::size_t c, std::size_t first, std::size_t last) {
                               fn(c, [&](auto&& visit) {
                                   for (std::size_t i = first; i < last; ++i)
                                       for (const HandoffPieces::Entry& e : *pieces[i]) visit(*e.second);
                               });
                           });
    }

    class Seeker {
      public:
        explicit Seeker(const PiecePhotos& photos) : pieces_(photos.pieces) {}
        const Photo* seek(PhotoId id) {
            while (piece_ < pieces_.size() && pieces_[piece_]->back().first < id) {
                ++piece_;
                at_ = 0;
            }
            if (piece_ == pieces_.size()) return nullptr;
            const HandoffPieces::Piece& piece = *pieces_[piece_];
            for (std::size_t step = 0; step < kSeekSteps && piece[at_].first < id; ++step) ++at_;
            if (piece[at_].first < id)
                at_ = static_cast<std::size_t>(
                    std::lower_bound(piece.begin() + static_cast<std::ptrdiff_t>(at_), piece.end(), id,
                                     [](const HandoffPieces::Entry& e, PhotoId v) { return e.first < v; }) -
                    piece.begin());
            return piece[at_].first == id ? piece[at_].second.get() : nullptr;
        }

      private:
        const std::vector<std::shared_ptr<const HandoffPieces::Piece>>& pieces_;
        std::size_t piece_ = 0;
        std::size_t at_ = 0;
    };
};

// The records of the photos of `ids` (ascending) that `photos` holds, found without reading any.
template <class Photos>
std::vector<const Photo*> records_of(const Photos& photos, const std::vector<PhotoId>& ids) {
    std::vector<const Photo*> found;
    found.reserve(ids.size());
    typename Photos::Seeker seeker(photos);
    for (const PhotoId pid : ids)
        if (const Photo* p = seeker.seek(pid)) found.push_back(p);
    return found;
}

// How many of the records pass `test`, which reads the record's first line: the records lie scattered,
// so that line is asked of memory a few records ahead of its test.
constexpr std::size_t kCountAhead = 16;
template <class Test>
std::uint64_t count_where(const std::vector<const Photo*>& records, Test test) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i + kCountAhead < records.size()) __builtin_prefetch(&records[i + kCountAhead]->deleted);
        if (test(*records[i])) ++n;
    }
    return n;
}

// The counts of a list in id order as a map.
std::map<AlbumId, std::uint64_t> in_id_order(const AlbumCountList& listed) {
    std::map<AlbumId, std::uint64_t> out;
    for (const auto& [id, n] : listed) out.emplace_hint(out.end(), id, n);
    return out;
}

// Every smart album's rule is resolved once to where it leads: an album whose own tests are empty
// answers as the album it names, transitively, and so costs nothing a photo. The smart albums with
// tests of their own are the nodes, each prepared once and leading to the resolved end of the album
// it names. Albums that resolve alike are counted together, so that each photo is tested once for
// every distinct resolved rule, the node answers kept for the photo as `albums_of` keeps them. `timed`,
// when given, is set when a smart album's filter depends on the current time.
template <class Photos>
AlbumCountList counts_over(const Catalog& catalog, const AlbumMap& albums, const Photos& photos,
                           bool* timed = nullptr) {
    AlbumCountList listed;  // every album's count, in id order
    listed.reserve(albums.size());
    std::vector<const Album*> smart;    // the smart albums, in id order
    std::vector<std::size_t> smart_at;  // where in `listed`
    // Every album in id order, beside `listed`, and where in `smart` each smart one is.
    constexpr std::size_t kNotSmart = ~std::size_t{0};
    std::vector<const Album*> all;
    all.reserve(albums.size());
    std::vector<std::size_t> smart_of;
    smart_of.reserve(albums.size());
    std::vector<bool> empty;                    // of each smart album: whether its own tests are empty
    std::vector<std::optional<AlbumId>> named;  // of each smart album: the album its filter names
    std::vector<std::pair<const Album*, std::size_t>> plain;  // the plain albums, and where in `listed`
    std::size_t entries = 0;                                  // in the plain albums' lists
    for (const auto& [id, album] : albums) {
        all.push_back(&album);
        smart_of.push_back(album.smart ? smart.size() : kNotSmart);
        if (album.smart) {
            // What the resolution below reads of the album's filter, read in this one walk.
            empty.push_back(own_tests_empty(*album.smart));
            named.push_back(album.smart->album);
            if (timed != nullptr && !*timed) *timed = album.smart->depends_on_now();
            smart.push_back(&album);
            smart_at.push_back(listed.size());
        } else {
            plain.emplace_back(&album, listed.size());
            entries += album.photos.size();
        }
        listed.emplace_back(id, 0);
    }
    // Each plain album's list looked up in id order, one walk along the photos instead of a search from
    // the top for each entry; many entries are shared among the data-parallel pool's threads, whose calls
    // the calling thread takes on itself while the others are held up.
    auto count_plain = [&](std::size_t k) {
        const auto& [album, at] = plain[k];
        std::vector<PhotoId> ids(album->photos.begin(), album->photos.end());
        std::sort(ids.begin(), ids.end());
        const std::vector<const Photo*> found = records_of(photos, ids);
        listed[at].second = count_where(found, [](const Photo& p) { return !p.deleted; });
    };
    if (entries < detail::kMinParallelItems)
        for (std::size_t k = 0; k < plain.size(); ++k) count_plain(k);
    else
        raster::par_for(plain.size(), count_plain);
    if (smart.empty()) return listed;

    // The nodes and the plain albums' lists that the rules lead to.
    std::vector<std::unordered_set<PhotoId>> lists;
    std::unordered_map<AlbumId, std::size_t> list_index;
    const auto list_of = [&](const Album& plain) {
        const auto [it, fresh] = list_index.try_emplace(plain.id, lists.size());
        if (fresh) lists.emplace_back(plain.photos.begin(), plain.photos.end());
        return it->second;
    };
    std::vector<std::size_t> node_of(smart.size(), 0);
    std::vector<Link> nodes;
    for (std::size_t i = 0; i < smart.size(); ++i) {
        if (empty[i]) continue;
        const Filter& f = *smart[i]->smart;
        node_of[i] = nodes.size();
        nodes.emplace_back(f, catalog, albums, library_root(f));
    }

    // Where album i's own tests lead when they pass: its named album resolved.
    using Kind = Resolved::Kind;
    enum class Mark : std::uint8_t { Open, Walking, Done };
    std::vector<Mark> mark(smart.size(), Mark::Open);
    std::vector<Resolved> resolved(smart.size());  // of album i itself
    std::vector<std::size_t> walked;
    // Where in `listed` the album is, or `listed.size()`.
    const auto at_of = [&](AlbumId id) {
        const auto it = std::lower_bound(listed.begin(), listed.end(), id,
                                         [](const auto& entry, AlbumId v) { return entry.first < v; });
        return it != listed.end() && it->first == id ? static_cast<std::size_t>(it - listed.begin())
                                                     : listed.size();
    };
    // Where in `smart` the smart album named by smart album i is.
    const auto named_smart = [&](std::size_t i) { return smart_of[at_of(*named[i])]; };
    const auto next_of = [&](std::size_t i) -> std::optional<Resolved> {
        if (!named[i]) return Resolved{false, Kind::Shows, 0};
        const std::size_t at = at_of(*named[i]);
        if (at == listed.size()) return Resolved{false, Kind::Never, 0};
        const Album* a = all[at];
        if (!a->smart) return Resolved{false, Kind::List, list_of(*a)};
        return std::nullopt;  // a smart album: its own resolution
    };
    for (std::size_t start = 0; start < smart.size(); ++start) {
        if (mark[start] == Mark::Done) continue;
        walked.clear();
        Resolved end;
        for (std::size_t i = start;;) {
            if (mark[i] == Mark::Done) {
                end = resolved[i];
                break;
            }
            if (mark[i] == Mark::Walking) {  // a cycle of albums without tests of their own
                end = Resolved{false, Kind::Never, 0};
                break;
            }
            if (!empty[i]) {
                end = Resolved{false, Kind::Node, node_of[i]};
                mark[i] = Mark::Done;
                resolved[i] = end;
                break;
            }
            mark[i] = Mark::Walking;
            walked.push_back(i);
            if (const std::optional<Resolved> next = next_of(i)) {
                end = *next;
                break;
            }
            i = named_smart(i);
        }
        // Every album walked has empty own tests: it passes no browsed-only photo.
        if (end.kind != Kind::Never) end.not_local = true;
        if (end.kind == Kind::Node && !nodes[end.index].f->folder) end.not_local = false;  // tested there
        for (const std::size_t w : walked) {
            resolved[w] = end;
            mark[w] = Mark::Done;
        }
    }
    // Where each node leads when its own tests pass.
    std::vector<Resolved> node_next(nodes.size());
    for (std::size_t i = 0; i < smart.size(); ++i) {
        if (empty[i]) continue;
        const std::optional<Resolved> next = next_of(i);
        node_next[node_of[i]] = next ? *next : resolved[named_smart(i)];
    }

    // The distinct resolved rules, and each album's.
    std::map<Resolved, std::size_t> distinct;
    std::vector<Resolved> rules;
    std::vector<std::size_t> rule_of(smart.size());
    for (std::size_t i = 0; i < smart.size(); ++i) {
        const auto [it, fresh] = distinct.try_emplace(resolved[i], rules.size());
        if (fresh) rules.push_back(resolved[i]);
        rule_of[i] = it->second;
    }

    // What needs no test of each photo: a rule that shows nothing; a plain album's list, its distinct ids
    // looked up; every photo neither deleted nor local, when the photos' tally is kept. The others (the
    // nodes, and every photo without the tally) are tested photo by photo below.
    std::vector<std::uint64_t> rule_count(rules.size(), 0);
    std::vector<std::size_t> passed;
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const Resolved& rule = rules[r];
        switch (rule.kind) {
            case Kind::Never:
                break;
            case Kind::Shows:
                if (rule.not_local && photos.shown)
                    rule_count[r] = *photos.shown;
                else
                    passed.push_back(r);
                break;
            case Kind::List: {
                std::vector<PhotoId> ids(lists[rule.index].begin(), lists[rule.index].end());
                std::sort(ids.begin(), ids.end());
                const std::vector<const Photo*> found = records_of(photos, ids);
                rule_count[r] = count_where(
                    found, [&](const Photo& p) { return !p.deleted && !(rule.not_local && p.local); });
                break;
            }
            case Kind::Node:
                passed.push_back(r);
                break;
        }
    }

    enum class Answer : std::uint8_t { Unknown, Walking, Shows, ShowsNot };
    const std::size_t chunks =
        passed.empty() ? 0 : detail::chunk_count(photos.size(), detail::default_query_threads());
    std::vector<std::vector<std::uint64_t>> counts(chunks);
    if (chunks > 0)
        photos.for_chunks(chunks, [&](std::size_t c, const auto& each_photo) {
            std::vector<std::uint64_t>& mine = counts[c];
            mine.assign(passed.size(), 0);
            std::vector<Answer> known(nodes.size());
            std::vector<std::size_t> path;
            // A resolved end other than a node, for the photo.
            const auto end_shows = [&](const Resolved& r, const Photo& p) {
                if (r.not_local && p.local) return false;
                switch (r.kind) {
                    case Kind::Shows:
                        return true;
                    case Kind::List:
                        return lists[r.index].contains(p.id);
                    case Kind::Never:
                    case Kind::Node:
                        break;
                }
                return false;
            };
            // The node's answer for the photo, walking on through the nodes it leads to.
            const auto node_shows = [&](std::size_t start, const Photo& p) {
                path.clear();
                bool shows = false;
                for (std::size_t i = start;;) {
                    if (known[i] != Answer::Unknown) {
                        shows = known[i] == Answer::Shows;  // still walking: a cycle
                        break;
                    }
                    known[i] = Answer::Walking;
                    path.push_back(i);
                    if (!nodes[i].own_tests_pass(p)) break;
                    const Resolved& next = node_next[i];
                    if (next.kind != Kind::Node) {
                        shows = end_shows(next, p);
                        break;
                    }
                    if (next.not_local && p.local) break;
                    i = next.index;
                }
                for (const std::size_t w : path) known[w] = shows ? Answer::Shows : Answer::ShowsNot;
                return shows;
            };
            each_photo([&](const Photo& p) {
                if (p.deleted) return;  // a smart album shows no deleted photo
                std::fill(known.begin(), known.end(), Answer::Unknown);
                for (std::size_t k = 0; k < passed.size(); ++k) {
                    const Resolved& rule = rules[passed[k]];
                    const bool shows = rule.kind == Kind::Node
                                           ? !(rule.not_local && p.local) && node_shows(rule.index, p)
                                           : end_shows(rule, p);
                    if (shows) ++mine[k];
                }
            });
        });
    for (const std::vector<std::uint64_t>& mine : counts)
        for (std::size_t k = 0; k < mine.size(); ++k) rule_count[passed[k]] += mine[k];
    for (std::size_t i = 0; i < smart.size(); ++i) listed[smart_at[i]].second = rule_count[rule_of[i]];
    return listed;
}

}  // namespace

AlbumCountList album_count_list(const Catalog& catalog) {
    return counts_over(catalog, catalog.albums,
                       MapPhotos{catalog.photos, catalog.handoff_pieces.shown(catalog)});
}

AlbumCountList album_count_list(const HandedCatalog& handed) {
    CountsMemo& memo = *handed.counts;
    {
        const std::lock_guard lock(memo.mutex);
        if (memo.counts && memo.albums == handed.albums) return *memo.counts;
    }
    bool timed = false;
    AlbumCountList counts = counts_over(handed.rest, *handed.albums,
                                        PiecePhotos{handed.photos, handed.photo_count, handed.shown}, &timed);
    if (!timed) {
        const std::lock_guard lock(memo.mutex);
        memo.albums = handed.albums;
        memo.counts = counts;
    }
    return counts;
}

std::map<AlbumId, std::uint64_t> album_counts(const Catalog& catalog) {
    return in_id_order(album_count_list(catalog));
}

std::map<AlbumId, std::uint64_t> album_counts(const HandedCatalog& handed) {
    return in_id_order(album_count_list(handed));
}

std::vector<Album> album_list(const Catalog& catalog) {
    std::vector<Album> out;
    out.reserve(catalog.albums.size());
    for (const auto& entry : catalog.albums) out.push_back(entry.second);
    return out;
}

}  // namespace vm::catalog
