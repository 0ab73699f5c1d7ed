#pragma once
// The small themed controls: icon button, text button, drop-down button, segmented control, rating
// stars and the divider, with the one-line text cut. Each reacting control registers its automation
// name every frame it is drawn and hands its response back; the caller decides what a click does.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/kit/icons.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <utility>

namespace vm::ui::kit::widgets {

// A face of the interface's fonts at a size in points.
struct Font {
    bool semibold = false;
    float size = 13.0f;
};

Response icon_button(std::string_view name, float width, float height, Icon icon, bool active, bool enabled,
                     std::string_view tooltip);
Response text_button(std::string_view id, std::string_view label, bool active);
// Keeps the next item on the current line when the text button `id` labelled `label` fits whole before the
// area's right edge there; else it goes on the next line.
void same_line_if_fits(std::string_view id, std::string_view label);
Response dropdown(std::string_view id, std::string_view text, Font font, Rgba colour);

struct SegmentOption {
    std::string_view label;  // English, translated when drawn
    std::string_view key;    // used only in the automation name
};
// The index of the option clicked in this frame.
std::optional<std::size_t> segmented(std::string_view id, std::span<const SegmentOption> options,
                                     std::optional<std::size_t> selected, std::size_t per_row);
// The rating chosen by a click in this frame (0 when the current rating's star was clicked).
std::optional<int> stars(std::string_view id, int rating, float size);
void divider();

// `text` on one line in `font`, at most max(max_width, 1) points wide; a wider text is cut at a
// character and ends with "…".
std::string one_line(std::string_view text, Font font, float max_width);

// Sizes the controls take, for layouts and tests.
float text_button_width(float label_width) noexcept;
float segment_width(float available, std::size_t per_row) noexcept;
float icon_glyph_side(float width, float height) noexcept;

}  // namespace vm::ui::kit::widgets
