#pragma once
// Text and colour helpers of the small controls: a path-like text shortened from its start to a width,
// and a "#rrggbb" text read as an opaque colour.

#include <functional>
#include <string>
#include <string_view>
#include <ui/kit/theme.hpp>

namespace vm::ui::kit::widgets {

// `text` cut from its start ("…/" and the later path components), else its end ("…"), until
// `measure` says it fits `max_width`; "…" alone when nothing fits.
std::string elide_head(std::string_view text, const std::function<float(std::string_view)>& measure,
                       float max_width);

// An opaque colour from "#rrggbb" (bits 16–23 red, 8–15 green, 0–7 blue of the hexadecimal number);
// mid-grey when the text does not read as an unsigned 32-bit hexadecimal number.
Rgba hex(std::string_view text);

}  // namespace vm::ui::kit::widgets
