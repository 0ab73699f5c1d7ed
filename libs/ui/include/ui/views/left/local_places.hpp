#pragma once
// The places of the sidebar's "Local" section: the usual folders of the home folder that exist, the
// folders the user added, less the hidden ones, and an extra place for a browsed folder outside them.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::ui::views::left {

struct PlaceInputs {
    std::vector<std::pair<std::string, std::string>> defaults;  // (English label, path), in order
    std::function<bool(const std::string&)> is_dir;             // false while not known
    std::vector<std::string> roots;                             // "localRoots"
    std::vector<std::string> hidden;                            // "hiddenLocations"
    std::optional<std::string> browsed;                         // the disk folder browsed, if any
    std::optional<std::string> browse_root;                     // the extra place kept so far
};

struct LocalPlaces {
    std::optional<std::size_t> active;                        // the place holding the browsed folder
    std::vector<std::pair<std::string, std::string>> places;  // (label, path)
    std::optional<std::string> adhoc;                         // the extra place added for the browsed folder
    std::optional<std::string> browse_root;                   // the extra place to keep for the next frame
};

// `HOME` (when set and valid UTF-8; an empty one gives none), else `USERPROFILE`.
std::optional<std::string> home_folder();

LocalPlaces local_places(const PlaceInputs& in);

}  // namespace vm::ui::views::left
