#pragma once
// The compact text of develop settings that differ from settings of known text by one brush stroke at
// the end of one brush component's strokes. The known text gets the stroke's own text before the
// strokes' closing bracket, which is what writing the whole settings again gives: a mask of many
// strokes is written once, not once per stroke.

#include <cstddef>
#include <develop/masks.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::engine::cmd::masks {

// A compact text and how many levels its arrays and objects open at their deepest.
struct LeveledText {
    std::string json;
    std::size_t levels = 0;
};

// `text` is the compact text of settings whose mask at position `mask` holds a brush shape in its
// component at position `component`, and `levels` its deepest nesting. The result is the compact text
// of those settings with `stroke` added at the end of that shape's strokes, with its deepest nesting;
// none when `text` holds no such place.
std::optional<LeveledText> with_stroke_added(std::string_view text, std::size_t levels, std::size_t mask,
                                             std::size_t component, const vm::develop::BrushStroke& stroke);

}  // namespace vm::engine::cmd::masks
