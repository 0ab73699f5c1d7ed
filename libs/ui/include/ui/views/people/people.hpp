#pragma once
// The Named People view: a card per person named under the library filter (face crop, name, photo
// count), the setup banner, the filter chips, the bulk-naming bar and, below the cards, the unnamed
// faces; the person page takes its place while one is open. Also the shortening of a text to a width
// that the face panels share.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ImFont;

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::people {

inline constexpr float kGap = 14.0f;     // between cards and tiles
inline constexpr float kMargin = 20.0f;  // around the grids

// A card's width and a face tile's side for the grid's thumbnail size.
struct Sizes {
    float card = 0.0f;
    float tile = 0.0f;
};
Sizes sizes(double thumb_size);

// Columns of items `pitch` apart in `width` (never fewer than one).
std::size_t columns(float width, float pitch);
// The rows [first, last) of a grid starting at `origin` with row pitch `pitch` that meet [top, bottom).
std::pair<std::size_t, std::size_t> visible_rows(float origin, float pitch, std::size_t rows, float top,
                                                 float bottom);

// The photo-count badge: the count, or "999+" above 999.
std::string badge_text(std::uint64_t count);
// "1 photo", "2 photos".
std::string count_line(std::uint64_t count);

// `text` when `measure` says it fits `max_width`, else its longest prefix followed by "…" that fits,
// else "…".
std::string fit(std::string_view text, const std::function<float(std::string_view)>& measure,
                float max_width);
// The same, measured in `font` at `size` points.
std::string fit(std::string_view text, ImFont* font, float size, float max_width);

// Draws the view in the current window's remaining area.
void show(shell::VelmoraApp& app);

}  // namespace vm::ui::views::people
