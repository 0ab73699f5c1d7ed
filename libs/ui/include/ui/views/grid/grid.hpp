#pragma once
// The library's thumbnail grid: a title bar (or the browsed folder's header), the filter rows, and a
// scroll area of the visible photos, justified or square, grouped by date with pinned headers. It follows
// the active photo, draws only the rows of a band one screen above and below the viewport, frees
// thumbnails far from it, and caches everything derived from the visible list under its generation.

#include <catalog/date_groups.hpp>
#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <catalog/stacks.hpp>
#include <cstdint>
#include <engine/view/view.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <ui/views/grid/cell_ratios.hpp>
#include <ui/views/grid/layout.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::grid {

// What the grid derives from the visible list, each entry with the key it was built for.
struct GridCache {
    struct RunsKey {
        std::uint64_t generation = 0;
        std::optional<catalog::SortKey> date_key;
        catalog::GroupBy group = catalog::GroupBy::None;
        bool operator==(const RunsKey&) const = default;
    };
    struct LayoutKey {
        RunsKey runs;
        std::uint32_t width_bits = 0;
        std::uint32_t size_bits = 0;
        bool square = false;
        bool operator==(const LayoutKey&) const = default;
    };
    std::optional<std::uint64_t> local_key;
    std::size_t local_count = 0;
    // The number of selected photos in view, counted for a visible generation and a selection (its
    // Session::selection_changes).
    std::optional<std::uint64_t> selected_key;
    std::optional<std::uint64_t> selected_for;
    std::size_t selected_in_view = 0;
    std::optional<RunsKey> runs_key;
    std::shared_ptr<const std::vector<catalog::DateRun>> runs;
    std::optional<LayoutKey> layout_key;
    std::shared_ptr<const GridLayout> layout;
    // The photos' aspects the layouts are made of, kept by id across lists.
    CellRatios aspects;
    std::optional<std::uint64_t> stacks_key;
    std::shared_ptr<const catalog::StackIndex> stacks;
    // The first photo on screen in the last frame drawn and its place: when the visible list changes under
    // the same source, filter and sort (photos added or removed, as an import does batch by batch), the
    // grid scrolls so that this photo stays where it was on screen.
    struct Anchor {
        std::uint64_t generation = 0;
        engine::LibrarySource source;
        catalog::Filter filter;
        catalog::Sort sort;
        catalog::PhotoId photo;
        float y = 0.0f;       // the top of its cell, in content coordinates
        float height = 0.0f;  // the layout's height in that frame
    };
    std::optional<Anchor> anchor;
    // How many times each entry was built.
    std::uint64_t runs_built = 0;
    std::uint64_t layouts_built = 0;
    std::uint64_t stacks_built = 0;
    std::uint64_t locals_built = 0;
};

struct EmptyState {
    std::string title;  // English
    std::string hint;   // English, or already in the interface language when it holds numbers
};
// The message of an empty grid. `chips`: the filter shows chips; `default_filter`: the filter is the
// empty one; `browsed`: the source is the browsed folder; `total` and `source`: the source's size and name.
EmptyState empty_state(bool chips, bool default_filter, bool browsed, std::optional<std::size_t> total,
                       std::string_view source);

// The date grouping the grid uses for a sort grouping at a thumbnail size ("auto": day from 150,
// month from 110, else year).
catalog::GroupBy grouping(catalog::GroupBy group, float thumb_size) noexcept;

// Draws the grid into the current window (the central panel).
void show(shell::VelmoraApp& app);

// What the grid derived in the frames drawn so far; null before its first frame.
const GridCache* drawn_cache(const shell::VelmoraApp& app);

}  // namespace vm::ui::views::grid
