/*
 * Keeps a running count of the photos that are neither deleted nor local, without walking the
 * catalog after each change. One pass sets a mark per id up to the highest and sums them; each
 * later change of a photo then corrects its mark and the sum together. Both steps refuse ids too
 * sparse for an array indexed by id.
 */
#include <catalog/model.hpp>
#include <catalog/photo_tally.hpp>

namespace vm::catalog {

namespace {

// The marks reach at most this many ids beyond those of a catalog of that many photos.
constexpr std::uint64_t kSpareIds = std::uint64_t{1} << 20;
constexpr std::uint64_t kIdsPerPhoto = 4;

bool counts(const Photo& p) {
    return !p.deleted && !p.local;
}

}  // namespace

bool PhotoTally::dense_enough(std::uint64_t top, std::size_t ids) {
    // With 1000 photos the top id must be below 4 * 1000 + 1048576 = 1052576.
    return top < kIdsPerPhoto * ids + kSpareIds;
}

std::optional<PhotoTally> PhotoTally::of(const PhotoMap& photos) {
    PhotoTally tally;
    if (photos.empty()) return tally;
    const std::uint64_t top = photos.rbegin()->first.value;
    if (!dense_enough(top, photos.size())) return std::nullopt;
    tally.marks_.assign(static_cast<std::size_t>(top) + 1, 0);
    for (const auto& [id, photo] : photos) {
        const bool in = counts(*photo);
        tally.marks_[static_cast<std::size_t>(id.value)] = in ? 1 : 0;
        tally.shown_ += in ? 1 : 0;
    }
    return tally;
}

bool PhotoTally::follow(PhotoId id, const Photo* now, std::size_t photos) {
    if (id.value >= marks_.size()) {
        // An id beyond the marks was not counted, so its removal changes nothing.
        if (now == nullptr) return true;
        if (!dense_enough(id.value, photos)) return false;
        marks_.resize(static_cast<std::size_t>(id.value) + 1, 0);
    }
    std::uint8_t& mark = marks_[static_cast<std::size_t>(id.value)];
    const bool in = now != nullptr && counts(*now);
    // The old mark comes off first, so repeating a call with the same state leaves the sum
    // unchanged.
    shown_ = shown_ - mark + (in ? 1 : 0);
    mark = in ? 1 : 0;
    return true;
}

}  // namespace vm::catalog
