// Plane value types shared by the develop settings, the render pipeline and the interface:
// points, axis-aligned rectangles and 2x3 affine maps.
//
// Image coordinates have x to the right and y downward; normalised coordinates run from 0 to 1
// across the width and the height of the image they refer to.
#pragma once

#include <array>

namespace vm::geom {

struct Point {
    double x = 0.0;
    double y = 0.0;

    // Euclidean distance, overflow-safe.
    static double dist(Point a, Point b);

    // Coordinate-wise floating-point equality: 0 equals -0, a NaN equals nothing.
    friend bool operator==(const Point&, const Point&) = default;
};

// Left, top, right, bottom. (x0, y0) is the top-left corner. A well-formed rectangle has
// x0 < x1 and y0 < y1; the type does not enforce it.
struct Rect {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// m[0], m[1]: image of the unit x vector; m[2], m[3]: image of the unit y vector;
// m[4], m[5]: translation. (x, y) maps to (m0*x + m2*y + m4, m1*x + m3*y + m5).
struct Affine {
    std::array<double, 6> m{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

    // Rotation by `angle` radians about `centre`. A positive angle turns +x toward +y, which is
    // clockwise on screen.
    static Affine rotate_about(double angle, Point centre);

    Point apply(Point p) const;

    friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace vm::geom
