#pragma once
// The camera card at the top of the Info card: camera and lens, the picture's size, file size and
// format, and the four exposure values of the active photo. Read-only.

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::catalog {
struct Photo;
}

namespace vm::ui {
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::panels::info {

// Draws the card over the full available width.
void camera_card(const catalog::Photo& photo, const kit::Tokens& tokens);

// "1023 B", "1 KB" (whole kilobytes, rounded down), "1.5 MB" (one decimal).
std::string file_size_text(std::uint64_t bytes);
// "50 mm", "18.5 mm": one decimal without a trailing ".0".
std::string focal_text(float mm);
// "f / 2.8", "f / 8": one decimal without ".0".
std::string aperture_text(float f_number);
// The stored shutter text with " sec" in English, " s" in French.
std::string shutter_text(std::string_view stored);

}  // namespace vm::ui::panels::info
