#pragma once
// The chips row: one rounded chip per active part of the library filter with its own remove button,
// the chips that do not fit behind "+{} more", and "Clear all". Also the wording of a chip in the
// interface language and the photo count the grid's header shows.

#include <cstdint>
#include <engine/session/filter_chips.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::catalog {
class Catalog;
struct Filter;
}  // namespace vm::catalog

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::chips {

inline constexpr float kRowHeight = 32.0f;

// Where one shown chip stands in the row.
struct Placed {
    float x = 0.0f;
    float width = 0.0f;
};

// The chips shown, left to right, for chip widths `widths` (text width + 34) in a row from `left` to
// `right`; the chips after the last placed go to the "+{} more" menu. The first chip is always
// placed, narrowed to the row's right limit when wider.
std::vector<Placed> place(std::span<const float> widths, float left, float right);

// Draws the row at the current window's layout cursor across its available width; nothing (no height)
// for an empty list.
void show(shell::VelmoraApp& app, const std::vector<engine::FilterChip>& chips);
// The chip's text in the interface language, laid out from the filter in one way for every language: the
// catalogue's words and the interface's date forms (in English the engine's own label).
std::string display_label(const engine::FilterChip& chip, const catalog::Filter& filter,
                          const catalog::Catalog& catalog);
// A library filter in a line (smart-album tooltips, the smart-album dialog's "Matches: {}"): in
// French the filter's chips as the chips row words them, joined with " · "; in English the filter's
// own description.
std::string filter_label(const catalog::Filter& filter, const catalog::Catalog& catalog);
// "120 of 500 photos" when the total is known, the list filtered and the counts differ; else "120 photos".
std::string count_text(std::uint64_t visible, std::optional<std::uint64_t> total, bool filtered);
// The button that opens the menu of `k` chips left out: "+{} more" / "+{} de plus".
std::string more_text(std::size_t k);
// The grid's title: `count` alone below two selected photos, else "{} selected · {}".
std::string title_text(std::uint64_t selected, const std::string& count);

}  // namespace vm::ui::views::chips
