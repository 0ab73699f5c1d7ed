#pragma once
// Area coverage of a glyph outline: the outline is flattened into line segments, each segment adds the
// signed area it encloses to a grid over the outline's whole-pixel box, and a running sum along each row
// turns those amounts into the coverage of every pixel.

#include <cstdint>
#include <vector>

#include "font.hpp"

namespace vm::formats::fonts {

// Collects an outline as line segments; curves are cut into segments within a quarter pixel.
class Flattened final : public OutlineSink {
  public:
    struct Point {
        float x = 0;
        float y = 0;
    };
    struct Segment {
        Point from;
        Point to;
    };

    void move_to(float x, float y) override;
    void line_to(float x, float y) override;
    void quad_to(float cx, float cy, float x, float y) override;
    void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override;

    // Ends the open contour with a segment back to its start.
    void close();
    const std::vector<Segment>& segments() const { return segments_; }
    void clear();

  private:
    std::vector<Segment> segments_;
    Point start_;
    Point pen_;
    bool open_ = false;
};

// The signed amounts of an outline over its box: `left`, `top` are the box's pixel position, each row
// holds `width` cells plus two cells that take what spills past the right edge.
struct Coverage {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> cells;

    std::size_t stride() const { return std::size_t{width} + 2; }

    // Calls f(column, row, coverage) for every pixel of the box, row by row; the coverage is the absolute
    // value of the running sum along the row.
    template <class F>
    void walk(F&& f) const {
        for (std::uint32_t row = 0; row < height; ++row) {
            const float* line = cells.data() + row * stride();
            float sum = 0;
            for (std::uint32_t col = 0; col < width; ++col) {
                sum += line[col];
                f(col, row, sum < 0 ? -sum : sum);
            }
        }
    }
};

// The coverage of `segments` over the whole pixels of `box`; empty (zero width or height) when the box
// is empty, not finite or larger than `max_cells`.
Coverage rasterise(const std::vector<Flattened::Segment>& segments, const OutlineBox& box,
                   std::uint64_t max_cells);

}  // namespace vm::formats::fonts
