#pragma once
// The interface's font set in the toolkit's font atlas: Inter at the body, small and heading sizes,
// each with DejaVu Sans merged behind it for the characters Inter has no glyph for.

#include <string>
#include <string_view>

struct ImFontAtlas;
struct ImFont;

namespace vm::ui::kit::fonts {

inline constexpr float kSmall = 11.0f;
inline constexpr float kBody = 13.0f;
inline constexpr float kHeading = 16.0f;

struct FontSet {
    ImFont* body = nullptr;  // the atlas's default font
    ImFont* small = nullptr;
    ImFont* heading = nullptr;  // SemiBold
};

// Clears `atlas` and adds the set; the atlas is built by whoever uploads it (or by `build_alpha`).
FontSet install(ImFontAtlas& atlas);
// Builds the atlas's pixels without a renderer (a GL-less context); returns false when it cannot.
bool build_alpha(ImFontAtlas& atlas);

// The characters of `text` (UTF-8) that `font` has no glyph for, as UTF-8.
std::string missing_glyphs(const ImFont& font, std::string_view text);

// "Inter": the credit line of the interface typefaces.
std::string_view credits() noexcept;

}  // namespace vm::ui::kit::fonts
