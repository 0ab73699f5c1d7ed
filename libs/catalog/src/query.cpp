// The library query, its sort order and the filter's one-line description.
#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/match.hpp>
#include <catalog/query.hpp>
#include <catalog/search.hpp>

namespace vm::catalog {
namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A photo with the value it sorts by, worked out once.
struct Entry {
    const Photo* photo;
    std::uint64_t number = 0;  // rating, file size, shuffle number; for edit dates: 1 when present
    std::string text;          // lower-cased file name
};

// -1, 0, 1 by the sort key alone.
int by_key(SortKey key, const Entry& a, const Entry& b) {
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
    const Photo& p = *a.photo;
    const Photo& q = *b.photo;
    switch (key) {
        case SortKey::CaptureDate:
            return cmp(query::date_text(p), query::date_text(q));
        case SortKey::ImportDate:
            return cmp(std::string_view(p.imported), std::string_view(q.imported));
        case SortKey::EditDate:
            if (p.edited.has_value() != q.edited.has_value()) return p.edited ? 1 : -1;
            return p.edited ? cmp(std::string_view(*p.edited), std::string_view(*q.edited)) : 0;
        case SortKey::FileName:
            return cmp(std::string_view(a.text), std::string_view(b.text));
        case SortKey::Rating:
        case SortKey::FileSize:
        case SortKey::Random:
            return cmp(a.number, b.number);
    }
    return 0;
}

}  // namespace

std::uint64_t shuffle_number(std::uint64_t seed, PhotoId id) {
    return mix(id.value ^ mix(seed));
}

std::vector<PhotoId> query_photos(const Catalog& catalog, const Filter& filter, const Sort& sort) {
    const PreparedFilter test(filter, catalog, library_root(filter));
    std::vector<Entry> hits;
    for (const auto& entry : catalog.photos) {
        const Photo& p = *entry.second;
        if (!test.matches(p)) continue;
        Entry e{&p, 0, {}};
        switch (sort.key) {
            case SortKey::Rating:
                e.number = p.rating;
                break;
            case SortKey::FileSize:
                e.number = p.file_size;
                break;
            case SortKey::Random:
                e.number = shuffle_number(sort.seed, p.id);
                break;
            case SortKey::FileName:
                e.text = base::to_lower(p.file_name);
                break;
            default:
                break;
        }
        hits.push_back(std::move(e));
    }
    const SortKey key = sort.key;
    const bool ascending = sort.ascending;
    std::stable_sort(hits.begin(), hits.end(), [key, ascending](const Entry& a, const Entry& b) {
        int c = by_key(key, a, b);
        if (c == 0) c = a.photo->id < b.photo->id ? -1 : b.photo->id < a.photo->id ? 1 : 0;
        return ascending ? c < 0 : c > 0;
    });
    std::vector<PhotoId> out;
    out.reserve(hits.size());
    for (const Entry& e : hits) out.push_back(e.photo->id);
    return out;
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
