// Brush strokes read from JSON text against the brush shapes read before on the same thread. The
// history of a photo painted with a brush repeats its strokes from step to step: each stroke adds
// one to the list the step before held, so a library's snapshot holds the same stroke texts many
// times over. While a StrokeReuse is in use on a thread, the mask-shape codec reads a brush shape
// through it: the text of its stroke list is kept with the end of each stroke and the strokes read
// from it, and a later brush shape whose first strokes have the same bytes, each ending where it
// ended before, takes those strokes over and reads only the ones after them.
//
// Results and errors are those of the plain reading, which collects the whole shape before reading
// its fields: a stroke's value depends on its bytes alone (and on the nesting levels left, which
// are never fewer than when it was read before), and the strokes after the shared ones are read as
// the plain reading reads them. Only a shape in the form it is written in, {"kind":"brush",
// "strokes":[...]} and nothing more, is read so; any other text, and any that does not read
// without error, is left to the plain reading from its start, which reports the error. The texts
// are kept as views: the JSON text must outlive the StrokeReuse.
#pragma once

#include <array>
#include <cstddef>
#include <develop/masks.hpp>
#include <json/lexer.hpp>
#include <string_view>
#include <vector>

namespace vm::develop {

class StrokeReuse {
  public:
    // Makes this the one the calling thread's shape reads use, until it goes out of scope.
    StrokeReuse() noexcept;
    ~StrokeReuse();
    StrokeReuse(const StrokeReuse&) = delete;
    StrokeReuse& operator=(const StrokeReuse&) = delete;

    // The one in use on the calling thread, or nullptr.
    static StrokeReuse* in_use() noexcept;

    // Reads the brush shape at the lexer's position into `out`; false, with the lexer and `out`
    // untouched, when the text is not a brush shape in its written form or does not read without
    // error.
    bool read(json::Lexer& lx, MaskShape& out);

  private:
    // The stroke list of a brush shape read before: the text after its opening bracket up to the
    // end of its last stroke, where each stroke ends in it, and the strokes.
    struct Kept {
        std::string_view text;
        std::vector<std::size_t> ends;
        StrokeList strokes;
        int depth = 0;  // nesting levels left at the shape's start
    };
    // Brush shapes of a few masks are kept, so that the masks of one settings record each find
    // their own strokes from the record before.
    static constexpr std::size_t kKept = 4;

    std::array<Kept, kKept> kept_;
    std::size_t next_ = 0;  // the place a shape that shares no stroke takes
    StrokeReuse* previous_;
};

}  // namespace vm::develop
