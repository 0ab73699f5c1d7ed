// The library query, its sort order and the filter's one-line description.
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/match.hpp>
#include <catalog/query.hpp>
#include <catalog/search.hpp>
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

// A photo with the value it sorts by, held in the entry so that the sort touches no photo record: a
// text key's first 16 bytes as two big-endian numbers (zero-padded; equal heads fall back to the
// whole text), or a number.
struct Entry {
    PhotoId id;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::string_view text;
    std::uint64_t number = 0;  // rating, file size, shuffle number; 1 when an edit time is present
};

std::uint64_t big_endian(std::string_view s, std::size_t from) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t k = from + i;
        v = (v << 8) | (k < s.size() ? static_cast<unsigned char>(s[k]) : 0U);
    }
    return v;
}

void set_text(Entry& e, std::string_view text) {
    e.text = text;
    e.head = big_endian(text, 0);
    e.tail = big_endian(text, 8);
}

// -1, 0, 1 by the sort key alone.
int by_key(const Entry& a, const Entry& b) {
    if (a.number != b.number) return a.number < b.number ? -1 : 1;
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    if (a.tail != b.tail) return a.tail < b.tail ? -1 : 1;
    if (a.text.size() <= 16 && b.text.size() <= 16 && a.text == b.text) return 0;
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

// The photos that pass, sorted; the texts of the entries point into the photo records and `names`.
std::vector<Entry> sorted_hits(const Catalog& catalog, const Filter& filter, const Sort& sort,
                               unsigned threads, std::vector<std::deque<std::string>>& names) {
    // Prepared on the calling thread: relative-date limits read this thread's pinned time.
    const PreparedFilter test(filter, catalog, library_root(filter));
    const bool ascending = sort.ascending;
    const auto before = [ascending](const Entry& a, const Entry& b) {
        int c = by_key(a, b);
        if (c == 0) c = a.id < b.id ? -1 : b.id < a.id ? 1 : 0;
        return ascending ? c < 0 : c > 0;
    };
    // Each chunk tests its photos; the hits are joined in chunk order, each chunk's copied on its own
    // thread, and sorted on the data-parallel pool (no merge of the whole list on one thread).
    const std::size_t chunks = detail::chunk_count(catalog.photos.size(), threads);
    std::vector<std::vector<Entry>> runs(chunks);
    // Lower-cased file names, for that key only; a deque keeps every name where it is as it grows.
    names.assign(chunks, {});
    detail::for_map_chunks(catalog.photos, chunks, [&](std::size_t c, auto first, auto last) {
        std::vector<Entry>& hits = runs[c];
        for (auto it = first; it != last; ++it) {
            const Photo& p = *it->second;
            if (test.matches(p)) hits.push_back(entry_of(p, sort, names[c]));
        }
    });
    if (chunks <= 1) {
        std::sort(runs.front().begin(), runs.front().end(), before);
        return std::move(runs.front());
    }
    std::vector<std::size_t> starts(chunks + 1, 0);
    for (std::size_t c = 0; c < chunks; ++c) starts[c + 1] = starts[c] + runs[c].size();
    std::vector<Entry> hits(starts.back());
    detail::for_chunks(chunks, chunks, [&](std::size_t c, std::size_t, std::size_t) {
        std::copy(runs[c].begin(), runs[c].end(), hits.begin() + static_cast<std::ptrdiff_t>(starts[c]));
        runs[c] = {};
    });
    tbb::task_arena pool(static_cast<int>(threads));
    pool.execute([&] { tbb::parallel_sort(hits.begin(), hits.end(), before); });
    return hits;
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
    std::vector<std::deque<std::string>> names;
    const std::vector<Entry> hits = sorted_hits(catalog, filter, sort, threads, names);
    std::vector<PhotoId> out;
    out.reserve(hits.size());
    for (const Entry& e : hits) out.push_back(e.id);
    return out;
}

std::vector<SortedPhoto> query_sorted(const Catalog& catalog, const Filter& filter, const Sort& sort) {
    const unsigned threads = detail::default_query_threads();
    std::vector<std::deque<std::string>> names;
    const std::vector<Entry> hits = sorted_hits(catalog, filter, sort, threads, names);
    // The texts are copied out of the records on the query's threads too.
    std::vector<SortedPhoto> out(hits.size());
    detail::for_chunks(hits.size(), detail::chunk_count(hits.size(), threads),
                       [&](std::size_t, std::size_t first, std::size_t last) {
                           for (std::size_t i = first; i < last; ++i)
                               out[i] = SortedPhoto{hits[i].id, hits[i].number, SortText(hits[i].text)};
                       });
    return out;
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
