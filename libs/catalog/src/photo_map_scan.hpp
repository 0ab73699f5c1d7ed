// The quick structural scan of a snapshot's photo map: `{` (ws "digits" ws : ws value ws ,)* `}`,
// each value an object found by matching braces and brackets outside strings. It finds where each
// photo record lies without reading it, and answers false (nothing to trust) at anything else:
// escapes in keys, other values, very deep records.
//
// A large map is cut in slices scanned side by side on the data-parallel pool. A slice after the
// first starts at a guess, the first `},"digits":{` after its nominal start: the start of a record
// if those bytes stand outside every record, as they always do in a map this program wrote. The
// slices are then joined in order: a slice is used only if the slice before it ended exactly where
// it starts; otherwise the scan goes on one slice at a time from where the slice before ended, so
// the records found are always those of one scan from the start.
//
// With a SliceWork, the records of each slice are also handed to `read` on the pool as soon as the
// slice is scanned, and the slices that count are handed to `take` in map order as they are joined,
// so that the records are read while the scan goes on and taken while the later ones are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vm::catalog {
struct Photo;
}

namespace vm::catalog::snapshot {

// One photo record of the map: its identifier and the bytes of its object.
struct PhotoAt {
    std::uint64_t id;
    std::size_t begin;
    std::size_t end;
};

// A photo map key as written: plain decimal digits without leading zeros that fit 64 bits, lying
// inside `text`.
std::optional<std::uint64_t> plain_id(std::string_view key, std::string_view text);

// Slices of the photo map scanned side by side are about this long.
inline constexpr std::size_t kPhotoMapSlice = std::size_t{2} << 20;

// What a slice's reading made of its records, for `take`.
struct SliceRead {
    std::vector<std::shared_ptr<const Photo>> photos;  // one per record, in order, unless bad
    bool bad = false;                                  // a record did not read
};

// The work done on the records as the scan finds them. `read` runs on a pool thread, any number at
// once, with the records of one slice (a slice that turns out not to count is read and dropped);
// `take` runs in map order, one call at a time, with the records of each slice that counts and what
// `read` made of them, and answers false to stop the scan. `behind`, when set, is told of bytes
// [begin, end) the scan is done with, any number at once: on a pool thread, the stretch around a run of
// slices' starts as they are guessed, then all of them once the starts are guessed (before any slice is
// scanned), on the pool thread right after `read`, those the slice scanned
// and read, and in map order, every few slices, all the bytes from the first record to where the
// joined slices reach (bytes read again since: a slice scanned again where the slices did not join,
// texts compared with the same text read before).
struct SliceWork {
    std::function<void(std::span<const PhotoAt>, SliceRead&)> read;
    std::function<bool(std::span<const PhotoAt>, SliceRead&)> take;
    std::function<void(std::size_t begin, std::size_t end)> behind;
};

// Cuts the photo map whose opening brace is at `begin` into records, appended to `out`; `end` is
// set past its closing brace. Slices are `slice` bytes long. False when the quick scan does not
// trust the map or `work.take` answered false.
bool scan_photo_map(std::string_view text, std::size_t begin, std::vector<PhotoAt>& out, std::size_t& end,
                    std::size_t slice = kPhotoMapSlice, const SliceWork* work = nullptr);

}  // namespace vm::catalog::snapshot
