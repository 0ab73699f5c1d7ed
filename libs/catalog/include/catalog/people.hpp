// People: the names given to face regions of the photos that pass a library filter, each with the number of
// those photos that show the person and one representative face.
#pragma once

#include <catalog/catalog.hpp>
#include <cstdint>
#include <geom/types.hpp>
#include <string>
#include <vector>

namespace vm::catalog {

struct Filter;

struct Person {
    std::string name;  // trimmed, as in the first face region in which it was met
    std::uint64_t count = 0;
    PhotoId photo;    // the photo of the representative face: the largest in pixels, the first among equals
    geom::Rect face;  // that face region's rectangle, as stored

    friend bool operator==(const Person&, const Person&) = default;
};

// The people named in the photos that pass the filter (its person key is ignored), most photos first, equal
// counts by lower-cased name. A person is a name trimmed and lower-cased; only face regions name people.
std::vector<Person> people_in(const Catalog& catalog, const Filter& filter);
// people_in with the default filter: every photo that is neither deleted nor browsed-only.
std::vector<Person> people(const Catalog& catalog);

}  // namespace vm::catalog
