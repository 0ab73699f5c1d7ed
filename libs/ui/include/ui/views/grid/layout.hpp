#pragma once
// The placement of the thumbnail grid: one rectangle per photo, one per group header and the list of
// rows, in the grid's content coordinates (origin at the top-left of the scrolled content, y down,
// logical points). A pure function of numbers; the grid view caches its result.

#include <catalog/ids.hpp>
#include <cstdint>
#include <span>
#include <ui/kit/geometry.hpp>
#include <vector>

namespace vm::catalog {
class Catalog;
struct Photo;
}  // namespace vm::catalog

namespace vm::ui::views::grid {

inline constexpr float kOuterMargin = 4.0f;
inline constexpr float kJustifiedGap = 6.0f;
inline constexpr float kSquareGap = 1.0f;
inline constexpr float kMinAspect = 0.05f;
inline constexpr float kHeaderHeight = 40.0f;
inline constexpr float kGroupGap = 8.0f;
// The aspect of a photo the catalog does not hold (3 by 2).
inline constexpr float kUnknownAspect = 1.5f;

// One row of cells: photos [start, end) of the list, between top and bottom. A row never spans two groups.
struct GridRow {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    float top = 0.0f;
    float bottom = 0.0f;
    bool operator==(const GridRow&) const = default;
};

// A group of the list: its first photo and how many photos it holds.
struct Group {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

struct GridLayout {
    // One per photo; a photo no group covers keeps the empty rectangle (min at +inf, max at -inf).
    std::vector<kit::Rect> cells;
    std::vector<kit::Rect> headers;  // one per group; empty when not grouped
    std::vector<GridRow> rows;       // ordered by top, bottoms non-decreasing
    float height = 0.0f;             // just below the last row, gaps and margins included
};

// The empty rectangle of a photo outside every group.
kit::Rect empty_cell() noexcept;
bool is_empty(const kit::Rect& r) noexcept;

// Lays out `aspects` (width / height, one per photo) in `groups` (none: one group without a header),
// justified or square, in `width` points for cells of target size `size`.
GridLayout layout(std::span<const float> aspects, std::span<const Group> groups, bool square, float width,
                  float size);

// The aspect of a photo as shown: its crop of its stored dimensions, turned by a quarter-turn orientation.
float aspect(const catalog::Photo& photo);
// The aspect of each photo; 1.5 for a photo the catalog does not hold.
std::vector<float> aspects(std::span<const catalog::PhotoId> ids, const catalog::Catalog& catalog);

// The first row whose bottom reaches `y` (rows.size() when none): the start of the rows near a band.
std::size_t first_row_reaching(std::span<const GridRow> rows, float y) noexcept;

}  // namespace vm::ui::views::grid
