#pragma once
// How many of the catalog's photos are neither deleted nor browsed-only (local): the photos that a smart
// album without tests of its own shows. Kept with a mark per photo id as changes commit, so that the
// counts of such albums need no pass over the photos.

#include <catalog/ids.hpp>
#include <catalog/json.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vm::catalog {

class PhotoTally {
  public:
    // The tally of every photo of `photos`; none when their ids are too sparse to be marked by id.
    static std::optional<PhotoTally> of(const PhotoMap& photos);

    // Follows the photo's record as it is now (null: no longer in the catalog) in a catalog of `photos`
    // photos; false when its id is too far beyond the others to be marked, and the tally can no longer
    // be kept.
    bool follow(PhotoId id, const Photo* now, std::size_t photos);
    std::uint64_t shown() const { return shown_; }

  private:
    // Whether the marks of `ids` photos may reach up to the id `top`.
    static bool dense_enough(std::uint64_t top, std::size_t ids);

    std::vector<std::uint8_t> marks_;  // by id: 1 when the photo counts
    std::uint64_t shown_ = 0;
};

}  // namespace vm::catalog
