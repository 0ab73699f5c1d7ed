// Where a photo stands in the shown list, looked for near where it is expected first.
#pragma once

#include <algorithm>
#include <catalog/ids.hpp>
#include <cstddef>
#include <optional>
#include <vector>

namespace vm::ui::views::detail {

// Where `id` stands in `visible`: looked for from `first` up to `last` (not included) first, then
// outwards from there to both ends of the list, so that a photo near where it stood is found at once.
inline std::optional<std::size_t> index_near(const std::vector<catalog::PhotoId>& visible,
                                             catalog::PhotoId id, std::size_t first, std::size_t last) {
    last = std::min(last, visible.size());
    first = std::min(first, last);
    for (std::size_t i = first; i < last; ++i)
        if (visible[i] == id) return i;
    for (std::size_t before = first, after = last; before > 0 || after < visible.size();) {
        if (before > 0 && visible[--before] == id) return before;
        if (after < visible.size() && visible[after++] == id) return after - 1;
    }
    return std::nullopt;
}

}  // namespace vm::ui::views::detail
