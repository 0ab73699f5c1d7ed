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
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// Cuts the photo map whose opening brace is at `begin` into records, appended to `out`; `end` is
// set past its closing brace. Slices are `slice` bytes long.
bool scan_photo_map(std::string_view text, std::size_t begin, std::vector<PhotoAt>& out, std::size_t& end,
                    std::size_t slice = kPhotoMapSlice);

}  // namespace vm::catalog::snapshot
