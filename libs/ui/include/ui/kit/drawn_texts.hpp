#pragma once
// The texts a frame drew, read back from its draw lists: each glyph quad of the font atlas is matched to
// its glyph by its texture coordinates, and the glyphs of one text call are joined again (blanks from
// the gaps between them, a wrapped line joined to the one before by a blank). Whatever route a text
// took to the screen (a widget, a label, a tooltip, a painted text), it is listed as it was drawn.

#include <string>
#include <vector>

struct ImDrawData;
struct ImFontAtlas;

namespace vm::json {
class Value;
}

namespace vm::ui::drawn {

struct Text {
    std::string text;
    float x = 0.0f;  // the start of its first line, in points
    float y = 0.0f;  // the top of its first line
};

// The texts of `data` drawn with the glyphs of `atlas`, in drawing order.
std::vector<Text> texts(const ImDrawData& data, const ImFontAtlas& atlas);

// [{"text", "x", "y"}, …]
json::Value to_json(const std::vector<Text>& texts);

}  // namespace vm::ui::drawn
