// Small but varied catalogs built through the records' own constructors, for the journal tests.
#pragma once

#include <catalog/catalog.hpp>
#include <cstddef>

namespace vm::catalog::testing {

// `photos` photos with ratings, labels, keywords, capture times and, for every third, an edit with
// history; two albums (one inside a folder), a stack, a custom label name and a browsed mark.
Catalog sample_catalog(std::size_t photos);

// A new photo record, as an import makes it.
Photo sample_photo(std::uint64_t id);

}  // namespace vm::catalog::testing
