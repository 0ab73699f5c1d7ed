// The library query: the ids of the photos that pass a filter, in a sort order.
//
// Photos are tested in ascending id order and sorted by the key, equal keys by id; a descending
// order reverses the whole comparison, so equal keys come by falling id. The random key orders by a
// shuffle number of the id under the seed: the same seed gives the same order everywhere.
#pragma once

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <cstdint>
#include <vector>

namespace vm::catalog {

class Catalog;

// Never fails: an empty catalog or a filter nothing passes gives an empty list.
std::vector<PhotoId> query_photos(const Catalog& catalog, const Filter& filter, const Sort& sort);

// The shuffle number of a photo id under a seed (SplitMix64's output function, applied to the seed
// and then to the id mixed with it).
std::uint64_t shuffle_number(std::uint64_t seed, PhotoId id);

}  // namespace vm::catalog
