// The library query: the ids of the photos that pass a filter, in a sort order.
//
// Photos are tested in ascending id order and sorted by the key, equal keys by id; a descending
// order reverses the whole comparison, so equal keys come by falling id. The random key orders by a
// shuffle number of the id under the seed: the same seed gives the same order everywhere.
#pragma once

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <catalog/sort_text.hpp>
#include <cstdint>
#include <vector>

namespace vm::catalog {

class Catalog;
struct Photo;

// Never fails: an empty catalog or a filter nothing passes gives an empty list. A large catalog is
// tested and its hits sorted on up to eight scoped worker threads while the caller waits; the answer is
// the same with any number of threads. Relative-date rules take the current time of the calling thread.
std::vector<PhotoId> query_photos(const Catalog& catalog, const Filter& filter, const Sort& sort);
// The same with the number of threads given (1: the calling thread alone).
std::vector<PhotoId> query_photos(const Catalog& catalog, const Filter& filter, const Sort& sort,
                                  unsigned threads);

// A photo of an answer with the value it sorts by: a number (rating, file size, shuffle number; 1 when an
// edit time is present, else 0), then a text (capture date, import date, edit time or lower-cased file
// name; empty for the number keys), then the id. The dates and most file names are held without an
// allocation.
struct SortedPhoto {
    PhotoId id;
    std::uint64_t number = 0;
    SortText text;
    friend bool operator==(const SortedPhoto&, const SortedPhoto&) = default;
};
// query_photos with the sort value of every photo of the answer. The answer is made in `storage`, its
// items replaced, when that holds enough (a caller that asks again and again gives its last answer).
std::vector<SortedPhoto> query_sorted(const Catalog& catalog, const Filter& filter, const Sort& sort,
                                      std::vector<SortedPhoto> storage = {});
// The value `photo` sorts by under `sort`.
SortedPhoto sort_value(const Photo& photo, const Sort& sort);
// Whether `a` comes before `b` in the query's order: by number, text (bytewise) and id, all reversed
// when not ascending.
bool sorts_before(const SortedPhoto& a, const SortedPhoto& b, bool ascending);

// The shuffle number of a photo id under a seed (SplitMix64's output function, applied to the seed
// and then to the id mixed with it).
std::uint64_t shuffle_number(std::uint64_t seed, PhotoId id);

}  // namespace vm::catalog
