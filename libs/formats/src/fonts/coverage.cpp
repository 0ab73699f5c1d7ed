/*
 * Turns outlines into per-pixel coverage in two stages. Flattened follows a pen and cuts curves
 * into straight segments, and rasterise adds each segment's signed area to a grid over the
 * outline's box. The cells hold changes, not coverage: a running sum along a row, from the left,
 * gives the covered share of each pixel. Contours must be closed before rasterising, because an
 * open one leaves a sum that runs on to the row's end. move_to closes the contour before it, but
 * the last one needs its own close.
 */
#include "coverage.hpp"

#include <algorithm>
#include <cmath>

namespace vm::formats::fonts {

namespace {

// Curves are cut until no piece strays more than this many pixels from its chord.
constexpr float kTolerance = 0.25f;
// For a quadratic the cap is reached at a second difference of 65536 pixels; beyond that the
// pieces may stray further than the tolerance.
constexpr int kMaxPieces = 256;
constexpr float kHalf = 0.5f;

int pieces(float deviation, float factor) {
    // The error shrinks with the square of the piece count, hence the root: deviation 16 with
    // factor 1/4 gives 4 pieces.
    const float n = std::ceil(std::sqrt(deviation * factor / kTolerance));
    // Written as a negation so that NaN, like 0, gives one piece. The cap is applied before the
    // cast, so infinity never reaches int.
    if (!(n >= 1)) return 1;
    return n > kMaxPieces ? kMaxPieces : static_cast<int>(n);
}

float length(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// Adds the signed area of one segment to the row cells (box coordinates, inside [0, width] × [0, height]).
void add_line(Coverage& c, Flattened::Point p0, Flattened::Point p1) {
    // A horizontal segment covers no height and would divide by zero in the slope.
    if (p0.y == p1.y) return;
    // Segments going down add and those going up subtract, so the two sides of a shape cancel to
    // the right of it and an opposite inner contour cuts a hole.
    float dir = 1;
    if (p0.y > p1.y) {
        std::swap(p0, p1);
        dir = -1;
    }
    const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
    float x = p0.x;
    const auto first_row = static_cast<std::uint32_t>(p0.y);
    const std::size_t stride = c.stride();
    for (std::uint32_t row = first_row; row < c.height && static_cast<float>(row) < p1.y; ++row) {
        float* line = c.cells.data() + row * stride;
        const float top = std::max(static_cast<float>(row), p0.y);
        const float bottom = std::min(static_cast<float>(row) + 1, p1.y);
        const float dy = bottom - top;
        const float xnext = x + dxdy * dy;
        const float d = dy * dir;
        const float x0 = std::min(x, xnext);
        const float x1 = std::max(x, xnext);
        const float x0floor = std::floor(x0);
        const auto x0i = static_cast<std::size_t>(x0floor);
        const float x1ceil = std::ceil(x1);
        const auto x1i = static_cast<std::size_t>(x1ceil);
        if (x1i <= x0i + 1) {
            // Within one pixel: the part right of the mean x is covered.
            const float xmf = kHalf * (x + xnext) - x0floor;
            // A vertical edge at x = 2.25 through a full row adds 0.75 to cell 2 and 0.25 to cell
            // 3, so the sum is 0.75 at pixel 2 and 1 from there on.
            line[x0i] += d - d * xmf;
            line[x0i + 1] += d * xmf;
        } else {
            // Shares d among the crossed pixels so that the parts add up to d. From x = 0.5 to 2.5
            // over a full row the cells get 0.0625, 0.4375, 0.4375 and 0.0625, which sum to
            // 0.0625, 0.5, 0.9375 and 1.
            const float s = 1 / (x1 - x0);
            const float x0f = x0 - x0floor;
            const float a0 = kHalf * s * (1 - x0f) * (1 - x0f);
            const float x1f = x1 - x1ceil + 1;
            const float am = kHalf * s * x1f * x1f;
            line[x0i] += d * a0;
            if (x1i == x0i + 2) {
                line[x0i + 1] += d * (1 - a0 - am);
            } else {
                const float a1 = s * (1 + kHalf - x0f);
                line[x0i + 1] += d * (a1 - a0);
                for (std::size_t xi = x0i + 2; xi + 1 < x1i; ++xi) line[xi] += d * s;
                const float a2 = a1 + static_cast<float>(x1i - x0i - 3) * s;
                line[x1i - 1] += d * (1 - a2 - am);
            }
            line[x1i] += d * am;
        }
        x = xnext;
    }
}

}  // namespace

void Flattened::close() {
    // A contour already back at its start needs no extra segment. Clearing open_ makes a second
    // close do nothing.
    if (open_ && (pen_.x != start_.x || pen_.y != start_.y)) segments_.push_back({pen_, start_});
    open_ = false;
}

void Flattened::clear() {
    segments_.clear();
    // The old pen and start stay, but with open_ false the next move_to adds no segment between
    // them.
    open_ = false;
}

void Flattened::move_to(float x, float y) {
    close();
    start_ = pen_ = {x, y};
    open_ = true;
}

void Flattened::line_to(float x, float y) {
    segments_.push_back({pen_, {x, y}});
    pen_ = {x, y};
}

void Flattened::quad_to(float cx, float cy, float x, float y) {
    // Copied because line_to moves pen_ with every piece. The last piece has t = 1 and lands on
    // the end point.
    const Point p0 = pen_;
    // The second difference bounds the distance from the chord: a quarter of it, shrinking with n².
    const float dev = length(p0.x - 2 * cx + x, p0.y - 2 * cy + y);
    const int n = pieces(dev, 1.0f / 4);
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float mt = 1 - t;
        line_to(mt * mt * p0.x + 2 * mt * t * cx + t * t * x, mt * mt * p0.y + 2 * mt * t * cy + t * t * y);
    }
}

void Flattened::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    const Point p0 = pen_;
    // The larger of the two second differences bounds the whole cubic. With factor 3/4 a value of
    // 12 gives 6 pieces.
    const float dev = std::max(length(p0.x - 2 * c1x + c2x, p0.y - 2 * c1y + c2y),
                               length(c1x - 2 * c2x + x, c1y - 2 * c2y + y));
    const int n = pieces(dev, 3.0f / 4);
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float mt = 1 - t;
        const float a = mt * mt * mt;
        const float b = 3 * mt * mt * t;
        const float cc = 3 * mt * t * t;
        const float e = t * t * t;
        line_to(a * p0.x + b * c1x + cc * c2x + e * x, a * p0.y + b * c1y + cc * c2y + e * y);
    }
}

Coverage rasterise(const std::vector<Flattened::Segment>& segments, const OutlineBox& box,
                   std::uint64_t max_cells) {
    Coverage c;
    // Rounded outwards to whole pixels: 2.3 to 7.1 becomes 2 to 8, 6 wide.
    const float left = std::floor(box.left);
    const float top = std::floor(box.top);
    const float right = std::ceil(box.right);
    const float bottom = std::ceil(box.bottom);
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return c;
    const float w = right - left;
    const float h = bottom - top;
    // The 2 extra cells take what add_line writes for an edge at x = w, which goes to cells w and
    // w + 1. An empty or oversized box returns the default Coverage, as a box that is not finite
    // does above.
    if (!(w >= 1 && h >= 1) ||
        static_cast<double>(w + 2) * static_cast<double>(h) > static_cast<double>(max_cells))
        return c;
    c.left = static_cast<std::int64_t>(left);
    c.top = static_cast<std::int64_t>(top);
    c.width = static_cast<std::uint32_t>(w);
    c.height = static_cast<std::uint32_t>(h);
    // Has to start at zero, since add_line only adds to the cells.
    c.cells.assign(c.stride() * c.height, 0.0f);
    // Points are kept inside the box (a NaN goes to its edge) so that no segment reaches past it.
    const auto inside = [&](Flattened::Point p) {
        const float x = p.x - left;
        const float y = p.y - top;
        return Flattened::Point{x >= 0 ? std::min(x, w) : 0, y >= 0 ? std::min(y, h) : 0};
    };
    for (const Flattened::Segment& s : segments) add_line(c, inside(s.from), inside(s.to));
    return c;
}

}  // namespace vm::formats::fonts
