// The library query, its sort order and the filter's one-line description.
#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/match.hpp>
#include <catalog/query.hpp>
#include <catalog/search.hpp>
#include <cstring>
#include <deque>

#include "chunks.hpp"

namespace vm::catalog {
namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A text key's bytes held in an entry as big-endian numbers, zero-padded: a capture, import or edit time
// and most lower-cased file names whole.
constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kHeldBytes = 3 * kWordBytes;

// A photo with the value it sorts by, held in the entry so that the sort touches no photo record: a
// text key's first 24 bytes as three big-endian numbers (zero-padded; a longer text with an equal start
// falls back to the whole text), or a number.
struct Entry {
    PhotoId id;
    std::array<std::uint64_t, 3> words{};
    std::string_view text;
    std::uint64_t number = 0;  // rating, file size, shuffle number; 1 when an edit time is present
};

std::uint64_t big_endian(std::string_view s, std::size_t from) {
    std::array<unsigned char, kWordBytes> bytes{};
    if (from < s.size())
        std::memcpy(bytes.data(), s.data() + from, std::min<std::size_t>(kWordBytes, s.size() - from));
    std::uint64_t v = 0;
    for (const unsigned char b : bytes) v = (v << 8) | b;
    return v;
}

void set_text(Entry& e, std::string_view text) {
    e.text = text;
    for (std::size_t w = 0; w < e.words.size(); ++w) e.words[w] = big_endian(text, w * kWordBytes);
}

// The entry's sort text, from the numbers alone when it is held whole.
SortText text_of(const Entry& e) {
    if (e.text.size() > kHeldBytes) return SortText(e.text);
    std::array<char, kHeldBytes> bytes{};
    for (std::size_t i = 0; i < kHeldBytes; ++i)
        bytes[i] = static_cast<char>(e.words[i / kWordBytes] >> (8 * (kWordBytes - 1 - i % kWordBytes)));
    return SortText(std::string_view(bytes.data(), e.text.size()));
}

// -1, 0, 1 by the sort key alone.
int by_key(const Entry& a, const Entry& b) {
    if (a.number != b.number) return a.number < b.number ? -1 : 1;
    for (std::size_t w = 0; w < a.words.size(); ++w)
        if (a.words[w] != b.words[w]) return a.words[w] < b.words[w] ? -1 : 1;
    // Texts held whole with the same bytes differ only by the zeros that pad the shorter: a text before
    // any longer one it starts.
    if (a.text.size() <= kHeldBytes && b.text.size() <= kHeldBytes)
        return a.text.size() == b.text.size() ? 0 : a.text.size() < b.text.size() ? -1 : 1;
    const int c = a.text.compare(b.text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The entry of one photo under the sort; a lower-cased file name is kept in `names`.
Entry entry_of(const Photo& p, const Sort& sort, std::deque<std::string>& names) {
    Entry e;
    e.id = p.id;
    switch (sort.key) {
        case SortKey::CaptureDate:
            set_text(e, query::date_text(p));
            break;
        case SortKey::ImportDate:
            set_text(e, p.imported);
            break;
        case SortKey::EditDate:
            // Photos without an edit time first, all equal.
            e.number = p.edited ? 1 : 0;
            if (p.edited) set_text(e, *p.edited);
            break;
        case SortKey::FileName:
            names.push_back(base::to_lower(p.file_name));
            set_text(e, names.back());
            break;
        case SortKey::Rating:
            e.number = p.rating;
            break;
        case SortKey::FileSize:
            e.number = p.file_size;
            break;
        case SortKey::Random:
            e.number = shuffle_number(sort.seed, p.id);
            break;
    }
    return e;
}

// Whether `a` comes before `b` in the query's order: by key, then by id; all reversed when descending.
struct Before {
    bool ascending = true;
    bool operator()(const Entry& a, const Entry& b) const {
        int c = by_key(a, b);
        if (c == 0) c = a.id < b.id ? -1 : b.id < a.id ? 1 : 0;
        return ascending ? c < 0 : c > 0;
    }
};

// The photos ahead of the one being tested whose records, and whose capture times, are asked of memory.
constexpr std::size_t kRecordsAhead = 16;
constexpr std::size_t kTextsAhead = 8;
constexpr std::size_t kKeywordsAhead = 4;

// Asks memory for the lines of the record that every filter test and the date sort read, and those of
// the texts a search reads when `words`.
void fetch_record(const Photo& p, bool words) {
    __builtin_prefetch(&p.deleted);
    __builtin_prefetch(&p.rating);
    __builtin_prefetch(&p.captured);
    if (!words) return;
    __builtin_prefetch(&p.file_name);
    __builtin_prefetch(&p.meta.lens);
    __builtin_prefetch(&p.meta.location);
    __builtin_prefetch(&p.meta.title);
    __builtin_prefetch(&p.meta.caption);
    __builtin_prefetch(&p.meta.keywords);
}

// Asks memory for the texts held apart from the record that the date sort, and a search when `words`, read.
void fetch_texts(const Photo& p, bool words) {
    __builtin_prefetch(query::date_text(p).data());
    if (!words) return;
    __builtin_prefetch(p.meta.lens.data());
    __builtin_prefetch(p.meta.keywords.data());
}

// Asks memory for the texts of the keywords, once their list is in.
void fetch_keywords(const Photo& p) {
    for (const std::string& k : p.meta.keywords) __builtin_prefetch(k.data());
}

// Sorted runs sampled at this many places each for the values that cut the merged answer into parts.
constexpr std::size_t kSamplesPerRun = 64;

// The values that cut the merged runs into `parts` pieces of about equal size: every sample of the runs
// sorted, and the ones at even steps through them.
std::vector<Entry> cut_values(const std::vector<std::vector<Entry>>& runs, std::size_t parts, Before before) {
    std::vector<Entry> samples;
    for (const std::vector<Entry>& run : runs)
        for (std::size_t k = 1; k <= kSamplesPerRun && !run.empty(); ++k)
            samples.push_back(run[run.size() * k / (kSamplesPerRun + 1)]);
    std::sort(samples.begin(), samples.end(), before);
    std::vector<Entry> cuts;
    for (std::size_t p = 1; p < parts && !samples.empty(); ++p)
        cuts.push_back(samples[samples.size() * p / parts]);
    return cuts;
}

// The pieces of the catalog each thread of a query tests, and of the answer each merges, in turn: a thread
// the system holds up holds up only its piece.
constexpr std::size_t kPiecesPerThread = 8;

// The photos that pass, in the query's order, each made into the answer's item by `make`. The catalog is
// cut into pieces, which the threads test and sort the hits of in turn; the answer is then cut into as
// many parts at values taken from the sorted runs, and each part is merged from its piece of every run.
// The order is a total one (ties fall to the id), so the answer is the same with any number of threads.
// The texts of the entries point into the photo records and the lower-cased names.
template <class Item, class Make>
std::vector<Item> sorted_answer(const Catalog& catalog, const Filter& filter, const Sort& sort,
                                unsigned threads, Make make, std::vector<Item> out = {}) {
    // Prepared on the calling thread: relative-date limits read this thread's pinned time.
    const PreparedFilter test(filter, catalog, library_root(filter));
    const Before before{sort.ascending};
    const bool words = !base::trim(filter.text).empty();
    const std::size_t workers = detail::chunk_count(catalog.photos.size(), threads);
    const std::size_t pieces = workers <= 1 ? 1 : workers * kPiecesPerThread;
    std::vector<std::vector<Entry>> runs(pieces);
    // Lower-cased file names, for that key only; a deque keeps every name where it is as it grows.
    std::vector<std::deque<std::string>> names(pieces);
    detail::for_map_pieces(catalog.photos, pieces, workers, [&](std::size_t c, auto first, auto last) {
        std::vector<Entry>& hits = runs[c];
        hits.reserve(catalog.photos.size() / pieces);
        // The records are asked for ahead of their tests, the texts they point to once they are in, and the
        // keywords' texts once their list is in.
        auto records = first;
        auto texts = first;
        auto keywords = first;
        for (std::size_t k = 0; k < kRecordsAhead && records != last; ++k, ++records) {
            if (k >= kRecordsAhead - kTextsAhead) ++texts;
            if (k >= kRecordsAhead - kKeywordsAhead) ++keywords;
        }
        for (auto it = first; it != last; ++it) {
            if (records != last) fetch_record(*(records++)->second, words);
            if (texts != last) fetch_texts(*(texts++)->second, words);
            if (words && keywords != last) fetch_keywords(*(keywords++)->second);
            const Photo& p = *it->second;
            if (test.matches(p)) hits.push_back(entry_of(p, sort, names[c]));
        }
        std::sort(hits.begin(), hits.end(), before);
    });
    const std::vector<Entry> cuts = cut_values(runs, pieces, before);
    const std::size_t parts = cuts.size() + 1;
    // bounds[p][r]: where part p begins in run r (part `parts` is every run's end).
    std::vector<std::vector<std::size_t>> bounds(parts + 1, std::vector<std::size_t>(pieces, 0));
    for (std::size_t r = 0; r < pieces; ++r) {
        for (std::size_t p = 1; p < parts; ++p)
            bounds[p][r] = static_cast<std::size_t>(
                std::lower_bound(runs[r].begin(), runs[r].end(), cuts[p - 1], before) - runs[r].begin());
        bounds[parts][r] = runs[r].size();
    }
    std::vector<std::size_t> starts(parts + 1, 0);  // where each part begins in the answer
    for (std::size_t p = 0; p < parts; ++p) {
        starts[p + 1] = starts[p];
        for (std::size_t r = 0; r < pieces; ++r) starts[p + 1] += bounds[p + 1][r] - bounds[p][r];
    }
    // Written into `out`'s storage when it holds the whole answer: its pages are in memory already, where
    // a new one's are asked of the system page by page as this thread makes its items.
    out.clear();
    out.resize(starts.back());
    detail::for_pieces(parts, workers, [&](std::size_t p) {
        std::vector<std::size_t> at = bounds[p];
        const std::vector<std::size_t>& end = bounds[p + 1];
        // The runs with photos left in the part, the one whose next photo comes first on top.
        const auto later = [&](std::size_t a, std::size_t b) {
            return before(runs[b][at[b]], runs[a][at[a]]);
        };
        std::vector<std::size_t> heads;
        for (std::size_t r = 0; r < pieces; ++r)
            if (at[r] < end[r]) heads.push_back(r);
        std::make_heap(heads.begin(), heads.end(), later);
        for (std::size_t i = starts[p]; i < starts[p + 1]; ++i) {
            std::pop_heap(heads.begin(), heads.end(), later);
            const std::size_t r = heads.back();
            // A text not held whole in the entry, of the run's photo a few places on, is asked of memory
            // before it is copied.
            if (at[r] + kTextsAhead < end[r] && runs[r][at[r] + kTextsAhead].text.size() > kHeldBytes)
                __builtin_prefetch(runs[r][at[r] + kTextsAhead].text.data());
            out[i] = make(runs[r][at[r]++]);
            if (at[r] < end[r])
                std::push_heap(heads.begin(), heads.end(), later);
            else
                heads.pop_back();
        }
    });
    return out;
}

}  // namespace

std::uint64_t shuffle_number(std::uint64_t seed, PhotoId id) {
    return mix(id.value ^ mix(seed));
}

std::vector<PhotoId> query_photos(const Catalog& catalog, const Filter& filter, const Sort& sort) {
    return query_photos(catalog, filter, sort, detail::default_query_threads());
}

std::vector<PhotoId> query_photos(const Catalog& catalog, const Filter& filter, const Sort& sort,
                                  unsigned threads) {
    return sorted_answer<PhotoId>(catalog, filter, sort, threads, [](const Entry& e) { return e.id; });
}

std::vector<SortedPhoto> query_sorted(const Catalog& catalog, const Filter& filter, const Sort& sort,
                                      std::vector<SortedPhoto> storage) {
    // The sort texts are made on the query's threads too, from the entries when they hold them whole.
    return sorted_answer<SortedPhoto>(
        catalog, filter, sort, detail::default_query_threads(),
        [](const Entry& e) {
            return SortedPhoto{e.id, e.number, text_of(e)};
        },
        std::move(storage));
}

SortedPhoto sort_value(const Photo& photo, const Sort& sort) {
    std::deque<std::string> names;
    const Entry e = entry_of(photo, sort, names);
    return SortedPhoto{e.id, e.number, SortText(e.text)};
}

bool sorts_before(const SortedPhoto& a, const SortedPhoto& b, bool ascending) {
    int c = a.number != b.number ? (a.number < b.number ? -1 : 1) : a.text.compare(b.text);
    if (c == 0) c = a.id < b.id ? -1 : b.id < a.id ? 1 : 0;
    return ascending ? c < 0 : c > 0;
}

// ---- the description ----

std::string Filter::describe() const {
    std::vector<std::string> parts;
    if (rating != 0) {
        const char* sign = rating_op == RatingOp::AtLeast   ? "\u2265"
                           : rating_op == RatingOp::Exactly ? "="
                                                            : "\u2264";
        parts.push_back("rating " + std::string(sign) + " " + std::to_string(rating));
    }
    if (flag) parts.push_back("flag " + std::string(word(*flag)));
    if (label) parts.push_back("label " + std::string(word(*label)));
    if (!labels.empty()) {
        std::string names;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i) names += " or ";
            names += word(labels[i]);
        }
        parts.push_back("label " + names);
    }
    if (kind) parts.push_back("kind " + std::string(word(*kind)));
    if (edited) parts.emplace_back(*edited ? "edited" : "unedited");
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"keyword", &keyword}, {"person", &person},         {"camera", &camera},     {"lens", &lens},
        {"date", &date},       {"folder", &library_folder}, {"imported", &imported},
    };
    for (const auto& [name, value] : texts)
        if (*value) parts.push_back(std::string(name) + " " + **value);
    if (date_from && date_to)
        parts.push_back("captured " + *date_from + " \u2013 " + *date_to);
    else if (date_from)
        parts.push_back("captured from " + *date_from);
    else if (date_to)
        parts.push_back("captured until " + *date_to);
    if (const std::string_view t = base::trim(text); !t.empty())
        parts.push_back("\u201C" + std::string(t) + "\u201D");
    if (rule_set && !rule_set->rules.empty()) parts.push_back(rule_set->describe());
    if (parts.empty()) return "all photos";
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

}  // namespace vm::catalog
