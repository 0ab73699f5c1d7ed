// Outward-rounded interval numbers: bounds on a real value that survive floating-point rounding.
//
// Every operation computes its bounds in ordinary arithmetic and then moves the lower bound one
// float toward -inf and the upper bound one float toward +inf. A failed operation (overflow,
// NaN input, empty result, a divisor that may be zero) yields the invalid interval, whose bounds
// are both NaN, and every operation on an invalid interval yields it again, so callers test only
// the final result.
#pragma once

#include <limits>

namespace vm::geom {

struct Interval {
    double lo = 0.0;
    double hi = 0.0;

    static constexpr Interval invalid() {
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    // An interval of one exact value, not widened.
    static constexpr Interval point(double v) { return {v, v}; }

    // Both bounds finite and lo <= hi.
    bool valid() const;

    friend Interval operator+(Interval a, Interval b);
    friend Interval operator-(Interval a, Interval b);
    friend Interval operator*(Interval a, Interval b);
    friend Interval operator/(Interval a, Interval b);
    friend Interval operator+(Interval a, double c);
    friend Interval operator-(Interval a, double c);
    friend Interval operator*(Interval a, double c);
    friend Interval operator/(Interval a, double c);
};

}  // namespace vm::geom
