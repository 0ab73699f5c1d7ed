/*
 * Gathers the named faces on the photos that pass a filter into one entry per name, trimmed and
 * compared in lower case. A single walk over the catalog counts the photos that show each name and
 * keeps its largest face, measured in the photo's pixels. A sort then puts the names found on more
 * photos first.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/filter.hpp>
#include <catalog/match.hpp>
#include <catalog/people.hpp>
#include <unordered_map>

namespace vm::catalog {

std::vector<Person> people_in(const Catalog& catalog, const Filter& filter) {
    Filter without_person = filter;
    // The filter's own person is dropped, so choosing one person does not empty the list of the
    // others.
    without_person.person.reset();
    const PreparedFilter passes(without_person, catalog, library_root(without_person));

    struct Entry {
        Person person;
        std::string identity;
        double best_area = 0.0;
        std::uint64_t last_photo = 0;  // walk number of the last photo that counted
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> by_identity;
    std::uint64_t walk = 0;
    for (const auto& [id, photo] : catalog.photos) {
        if (!passes.matches(*photo)) continue;
        ++walk;
        for (const Region& region : photo->meta.regions) {
            if (region.kind.tag != RegionKind::Tag::Face || !region.name) continue;
            const std::string_view name = base::trim(*region.name);
            if (name.empty()) continue;
            const geom::Rect& r = region.rect;
            // In this order: width of the rectangle, times its height, times the photo's width and height.
            const double area = (r.x1 - r.x0) * (r.y1 - r.y0) * static_cast<double>(photo->width) *
                                static_cast<double>(photo->height);
            std::string identity = base::to_lower(name);
            // The index stored is the one a new entry is about to get, so the push must come
            // before the next lookup.
            auto [it, fresh] = by_identity.try_emplace(identity, entries.size());
            if (fresh)
                entries.push_back(Entry{Person{std::string(name), 0, id, r}, std::move(identity), area, 0});
            Entry& e = entries[it->second];
            // Two faces of one name on the fifth passing photo count once: the first sets
            // last_photo to 5, the second finds it equal. The walk number is at least 1 here, so a
            // new entry's 0 never matches.
            if (e.last_photo != walk) {
                e.last_photo = walk;
                ++e.person.count;
            }
            // Equal areas go to the lower photo id; within one photo the earlier region stays.
            if (area > e.best_area || (area == e.best_area && id < e.person.photo)) {
                e.person.photo = id;
                e.person.face = r;
                e.best_area = area;
            }
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.person.count != b.person.count) return a.person.count > b.person.count;
        return a.identity < b.identity;
    });
    std::vector<Person> out;
    out.reserve(entries.size());
    for (Entry& e : entries) out.push_back(std::move(e.person));
    return out;
}

std::vector<Person> people(const Catalog& catalog) {
    return people_in(catalog, Filter{});
}

}  // namespace vm::catalog
