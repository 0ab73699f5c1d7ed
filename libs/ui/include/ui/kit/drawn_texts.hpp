#pragma once
// The texts a frame drew, read back from its draw lists: each glyph quad of the font atlas is matched to
// its glyph by its texture coordinates, and the glyphs of one text call are joined again (blanks from
// the gaps between them, a wrapped line joined to the one before by a blank, a glyph cut at its top or
// bottom by a clip rectangle taken as drawn). Whatever route a text took to the screen (a widget, a
// label, a tooltip, a painted text), it is listed as it was drawn.

#include <span>
#include <string>
#include <ui/kit/geometry.hpp>
#include <vector>

struct ImDrawData;
struct ImFontAtlas;

namespace vm::json {
class Value;
}

namespace vm::ui::kit::drawn {

struct Text {
    std::string text;
    float x = 0.0f;  // the start of its first line, in points
    float y = 0.0f;  // the top of its first line
};

// The texts of `data` drawn with the glyphs of `atlas`, in drawing order. A line below another joins it
// only where the two lie in the same of `controls` (the rectangles of the frame's widgets): the rows of a
// menu stand as closely as the lines of a wrapped text.
std::vector<Text> texts(const ImDrawData& data, const ImFontAtlas& atlas,
                        std::span<const Rect> controls = {});

// [{"text", "x", "y"}, …]
json::Value to_json(const std::vector<Text>& texts);

}  // namespace vm::ui::kit::drawn
