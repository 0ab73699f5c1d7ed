// Monotone cubic curves through control points and one-dimensional lookup tables over [0, 1].
#pragma once

#include <cstddef>
#include <functional>
#include <geom/types.hpp>
#include <span>
#include <utility>
#include <vector>

namespace vm::color {

// A monotone cubic Hermite spline (Fritsch-Carlson): between two knots it never overshoots.
class MonotoneCurve {
  public:
    // Any list of points: non-finite ones are dropped, the rest stably sorted by x, and of points
    // closer than 1e-9 in x the first is kept. Fewer than two usable points give the identity
    // curve through (0, 0) and (1, 1).
    explicit MonotoneCurve(std::span<const std::pair<double, double>> points);
    explicit MonotoneCurve(std::span<const geom::Point> points);

    // Flat outside the knots; NaN gives NaN.
    double eval(double x) const;

    // n entries, entry i = eval(i / (n - 1)) rounded to 32-bit. n < 2 gives an empty table.
    std::vector<float> to_lut(std::size_t n) const;

    const std::vector<double>& xs() const { return x_; }
    const std::vector<double>& ys() const { return y_; }
    const std::vector<double>& tangents() const { return m_; }

  private:
    void build(std::vector<std::pair<double, double>> pts);

    std::vector<double> x_, y_, m_;
};

// Entry i holds the function's value at i / (n - 1), so the table spans inputs 0 to 1.
struct Lut1 {
    std::vector<float> v;

    // Entry i = f(i / (n - 1)), the abscissa computed in 32-bit.
    static Lut1 from_fn(std::size_t n, const std::function<float(float)>& f);

    // As many entries as b; entry i = a looked up at b[i] (applies b first, then a).
    static Lut1 compose(const Lut1& a, const Lut1& b);

    // Linear interpolation in 32-bit of the input limited to [0, 1]; NaN gives NaN.
    // Needs at least two entries.
    float lookup(float x) const;
};

}  // namespace vm::color
