/*
 * Computes where every photo, row and group header of the grid goes, in content coordinates with
 * the top at zero. Each photo's aspect comes from its pixel size, orientation and crop. The layout
 * then walks the groups from top to bottom, handing one running `y` to either the justified or the
 * square placer, which fills cells by photo index and appends rows. Because rows are appended
 * downwards, the first row at a scroll position can be found by binary search.
 */
#include <algorithm>
#include <catalog/catalog.hpp>
#include <cmath>
#include <develop/settings.hpp>
#include <geom/orientation.hpp>
#include <limits>
#include <ui/views/grid/layout.hpp>

namespace vm::ui::views::grid {
namespace {

// The smallest crop height fraction × pixel height an aspect is divided by.
constexpr double kMinCropHeight = 0.001;

float clamped_aspect(float a) noexcept {
    return std::max(a, kMinAspect);  // NaN compares false and becomes the minimum
}

// Justified rows of photos [first, last): each closes at the first candidate no higher than `size`.
void justified(std::span<const float> aspects, std::size_t first, std::size_t last, float width, float size,
               float& y, GridLayout& out) {
    std::size_t t = first;
    while (t < last) {
        float sum = 0.0f;
        float h = 0.0f;
        std::size_t end = t;
        while (end < last) {
            sum += clamped_aspect(aspects[end]);
            const auto gaps = static_cast<float>(end - t);
            // The height at which the photos taken so far fill the width exactly. Leaving gaps
            // aside, width 900, size 200 and aspects of 1.5 give 600, 300, then 200, so the row
            // closes with three photos.
            h = (width - gaps * kJustifiedGap) / sum;
            ++end;
            if (h <= size) break;
        }
        // A group's last row may run out of photos while still too tall. It is held to `size` and
        // left short of the right edge: one leftover photo of aspect 1.5 becomes 300 by 200, not
        // 900 by 600.
        if (end == last && h > size) h = size;
        float x = kOuterMargin;
        for (std::size_t i = t; i < end; ++i) {
            const float w = clamped_aspect(aspects[i]) * h;
            out.cells[i] = kit::Rect{x, y, x + w, y + h};
            x += w + kJustifiedGap;
        }
        out.rows.push_back(GridRow{static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(end), y, y + h});
        y += h + kJustifiedGap;
        t = end;
    }
}

void squares(std::size_t first, std::size_t last, float width, float size, float& y, GridLayout& out) {
    if (first >= last) return;
    // At least one column, even when the area is narrower than `size`. Width 700 and size 150 give
    // 701 / 151, so 4 columns, and the side is then stretched to fill the width.
    const auto columns = static_cast<std::size_t>(std::max(1.0f, std::floor((width + 1.0f) / (size + 1.0f))));
    const float side = (width - static_cast<float>(columns - 1) * kSquareGap) / static_cast<float>(columns);
    const float step = side + kSquareGap;
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t k = i - first;
        const float x = kOuterMargin + static_cast<float>(k % columns) * step;
        const float top = y + static_cast<float>(k / columns) * step;
        out.cells[i] = kit::Rect{x, top, x + side, top + side};
    }
    // Rounds up, so 10 photos in 4 columns make 3 rows, the last one ending at the group's end.
    const std::size_t row_count = (last - first + columns - 1) / columns;
    for (std::size_t r = 0; r < row_count; ++r) {
        const float top = y + static_cast<float>(r) * step;
        out.rows.push_back(GridRow{static_cast<std::uint32_t>(first + r * columns),
                                   static_cast<std::uint32_t>(std::min(last, first + (r + 1) * columns)), top,
                                   top + side});
    }
    y += static_cast<float>(row_count) * step;
}

}  // namespace

// Minimum above maximum marks a photo without a place.
kit::Rect empty_cell() noexcept {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return kit::Rect{inf, inf, -inf, -inf};
}

bool is_empty(const kit::Rect& r) noexcept {
    // Written as a negation so that a NaN coordinate also counts as empty.
    return !(r.min_x <= r.max_x && r.min_y <= r.max_y);
}

// Cells match `aspects` index for index, and photos outside every group keep the empty cell.
// Groups are expected in list order from top to bottom. With no groups, the whole list is laid out
// as one, without a header.
GridLayout layout(std::span<const float> aspects, std::span<const Group> groups, bool square, float width,
                  float size) {
    GridLayout out;
    const std::size_t n = aspects.size();
    out.cells.assign(n, empty_cell());
    const bool grouped = !groups.empty();
    const Group whole{0, n};
    const std::span<const Group> visited = grouped ? groups : std::span<const Group>(&whole, 1);
    if (grouped) out.headers.reserve(groups.size());
    float y = kOuterMargin;
    for (const Group& g : visited) {
        if (grouped) {
            // Even a group without photos gets a header, so header k belongs to group k, which the
            // grid relies on to pair headers with runs.
            out.headers.push_back(kit::Rect{0.0f, y, width + 2.0f * kOuterMargin, y + kHeaderHeight});
            y += kHeaderHeight;
        }
        const std::size_t first = std::min<std::uint64_t>(g.start, n);
        const std::size_t last = g.count > n - first ? n : first + g.count;
        if (square)
            squares(first, last, width, size, y, out);
        else
            justified(aspects, first, last, width, size, y, out);
        if (grouped) y += kGroupGap;
    }
    out.height = y;
    return out;
}

float aspect(const catalog::Photo& photo) {
    double w = std::max<double>(photo.width, 1.0);
    double h = std::max<double>(photo.height, 1.0);
    double cw = 1.0;
    double ch = 1.0;
    if (photo.develop) {
        const auto& crop = photo.develop->crop.geometry.rect;
        cw = crop.width();
        ch = crop.height();
        // The sides are swapped before the crop is applied, so the crop fractions refer to the
        // turned picture. A turned 6000 by 4000 photo cropped to half its width gives 0.5 × 4000 /
        // 6000, about 0.33.
        if (geom::swaps_axes(photo.develop->orientation)) std::swap(w, h);
    }
    return static_cast<float>(cw * w / std::max(ch * h, kMinCropHeight));
}

std::vector<float> aspects(std::span<const catalog::PhotoId> ids, const catalog::Catalog& catalog) {
    std::vector<float> out;
    out.reserve(ids.size());
    for (const catalog::PhotoId id : ids) {
        const auto photo = catalog.photo(id);
        // A photo the catalog doesn't find still gets an entry, otherwise later aspects would
        // shift onto the wrong photos.
        out.push_back(photo ? aspect(*photo) : kUnknownAspect);
    }
    return out;
}

// Needs rows ordered by bottom edge. A row ending exactly at `y` counts as reaching it, and the
// result is `rows.size()` when none does.
std::size_t first_row_reaching(std::span<const GridRow> rows, float y) noexcept {
    const auto it =
        std::partition_point(rows.begin(), rows.end(), [y](const GridRow& r) { return r.bottom < y; });
    return static_cast<std::size_t>(it - rows.begin());
}

}  // namespace vm::ui::views::grid
