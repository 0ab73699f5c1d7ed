/*
 * Exercises the plane geometry of vm::geom with hand-computed numbers: points and affine maps, the
 * eight image orientations, homographies and outward-rounded intervals. The orientation, rectangle
 * and interval tests walk tables of cases, with SCOPED_TRACE naming the row that failed. Where the
 * arithmetic should come out exactly the checks use equality, and elsewhere a tolerance scaled to
 * the values. The last test joins two parts, running a homography on intervals and checking that
 * the resulting box holds the images of sampled points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <geom/homography.hpp>
#include <geom/orientation.hpp>
#include <geom/real.hpp>
#include <geom/types.hpp>
#include <limits>

namespace vm::geom {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Steps to the adjacent double toward minus infinity. With above() it states the expected interval
// ends: the exact end moved outward by one representable value.
double below(double v) {
    return std::nextafter(v, -kInf);
}
double above(double v) {
    return std::nextafter(v, kInf);
}

TEST(Point, DistIsOverflowSafe) {
    EXPECT_EQ(Point::dist({0, 0}, {3, 4}), 5.0);
    // Squaring 1e300 would overflow to infinity, although the distance 2e300 is itself well within
    // the range of double.
    EXPECT_EQ(Point::dist({1e300, 0}, {-1e300, 0}), 2e300);
    EXPECT_DOUBLE_EQ(Point::dist({0, 0}, {1e200, 1e200}), std::sqrt(2.0) * 1e200);
}

TEST(Affine, RotateAboutTurnsClockwiseOnScreen) {
    // acos(-1) / 2 is a quarter turn in radians. Its cosine is tiny but not exactly zero in
    // floating point, hence the tolerances below.
    const Affine r = Affine::rotate_about(std::acos(-1.0) / 2.0, {10, 20});
    const Point p = r.apply({11, 20});  // one unit along +x from the centre
    EXPECT_NEAR(p.x, 10.0, 1e-12);
    EXPECT_NEAR(p.y, 21.0, 1e-12);  // +x turns toward +y
    // The centre is the fixed point of the rotation, which shows that the translation part cancels
    // the turn there.
    const Point c = r.apply({10, 20});
    EXPECT_NEAR(c.x, 10.0, 1e-12);
    EXPECT_NEAR(c.y, 20.0, 1e-12);
}

// ---- orientation -----------------------------------------------------------------------------

struct OrientationCase {
    Orientation o;
    const char* name;
    int exif;
    bool mirror;
    // Clockwise quarter turns, 0 to 3, made after the left-right mirror when there is one.
    int turns;
    Point image_of_p;  // where (0.1, 0.2) lands
};

TEST(Orientation, Table) {
    const OrientationCase cases[] = {
        {Orientation::Normal, "Normal", 1, false, 0, {0.1, 0.2}},
        {Orientation::FlipH, "FlipH", 2, true, 0, {1 - 0.1, 0.2}},
        {Orientation::Rotate180, "Rotate180", 3, false, 2, {1 - 0.1, 1 - 0.2}},
        {Orientation::FlipV, "FlipV", 4, true, 2, {0.1, 1 - 0.2}},
        {Orientation::Transpose, "Transpose", 5, true, 3, {0.2, 0.1}},
        {Orientation::Rotate90, "Rotate90", 6, false, 1, {1 - 0.2, 0.1}},
        {Orientation::Transverse, "Transverse", 7, true, 1, {1 - 0.2, 1 - 0.1}},
        {Orientation::Rotate270, "Rotate270", 8, false, 3, {0.2, 1 - 0.1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orientation_name(c.o), c.name);
        EXPECT_EQ(orientation_from_name(c.name), c.o);
        EXPECT_EQ(exif_code(c.o), c.exif);
        EXPECT_EQ(orientation_from_exif(c.exif), c.o);
        EXPECT_EQ(mirrors(c.o), c.mirror);
        EXPECT_EQ(quarter_turns(c.o), c.turns);
        // Four extra turns are a full circle, so the turn count has to be reduced modulo 4:
        // Rotate270 passes 7 and must come back as 3 turns.
        EXPECT_EQ(orientation_from(c.mirror, c.turns + 4), c.o);
        // An odd number of quarter turns exchanges width and height; a mirror alone does not.
        EXPECT_EQ(swaps_axes(c.o), c.turns % 2 == 1);
        EXPECT_EQ(map_norm_point(c.o, {0.1, 0.2}), c.image_of_p);
        // The full frame maps onto itself.
        EXPECT_EQ(map_norm_rect(c.o, {0, 0, 1, 1}), (Rect{0, 0, 1, 1}));

        // The closed form agrees with "mirror first, then clockwise quarter turns".
        Point q{0.25, 0.75};
        if (c.mirror) q = {1 - q.x, q.y};
        // The right side is built from the old q before the assignment, so both coordinates are
        // read unchanged. For Transverse, (0.25, 0.75) mirrors to (0.75, 0.75) and one turn gives
        // (0.25, 0.75), which equals (1 - y, 1 - x). Quarters are exact in binary, so no rounding
        // enters the comparison.
        for (int i = 0; i < c.turns; ++i) q = {1 - q.y, q.x};
        EXPECT_EQ(map_norm_point(c.o, {0.25, 0.75}), q);
    }
    EXPECT_EQ(orientation_from_name("rotate90"), std::nullopt);
    EXPECT_EQ(orientation_from_name(""), std::nullopt);
    // EXIF codes run from 1 to 8, so 0 and 9 are the nearest values outside the range.
    EXPECT_EQ(orientation_from_exif(0), std::nullopt);
    EXPECT_EQ(orientation_from_exif(9), std::nullopt);
}

TEST(Orientation, MapNormRect) {
    const Rect r{0.1, 0.2, 0.3, 0.5};
    struct {
        Orientation o;
        Rect want;
    } cases[] = {
        {Orientation::Rotate90, {0.5, 0.1, 0.8, 0.3}},
        {Orientation::Transpose, {0.2, 0.1, 0.5, 0.3}},
        {Orientation::FlipH, {0.7, 0.2, 0.9, 0.5}},
        {Orientation::Normal, r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(orientation_name(c.o));
        // Mapping two opposite corners can reverse their order, so the ends must be sorted again.
        // Rotate90 sends (x, y) to (1 - y, x): (0.1, 0.2) goes to (0.8, 0.1) and (0.3, 0.5) to
        // (0.5, 0.3), giving {0.5, 0.1, 0.8, 0.3}.
        const Rect got = map_norm_rect(c.o, r);
        EXPECT_DOUBLE_EQ(got.x0, c.want.x0);
        EXPECT_DOUBLE_EQ(got.y0, c.want.y0);
        EXPECT_DOUBLE_EQ(got.x1, c.want.x1);
        EXPECT_DOUBLE_EQ(got.y1, c.want.y1);
    }
    // A NaN corner coordinate gives way to the other corner's.
    const Rect n = map_norm_rect(Orientation::Normal, {kNaN, 0.2, 0.3, kNaN});
    // Each axis collapses onto its one remaining number, so the result is a rectangle of zero area
    // at (0.3, 0.2) and holds no NaN.
    EXPECT_EQ(n, (Rect{0.3, 0.2, 0.3, 0.2}));
}

// ---- homography ------------------------------------------------------------------------------

TEST(Homography, FromIdenticalQuadsIsIdentity) {
    const std::array<Point, 4> q{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const auto h = Homography::from_quads(q, q);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->h, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Homography, MapsUnitSquareOntoConvexQuads) {
    const std::array<Point, 4> unit{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const std::array<Point, 4> quads[] = {
        {{{10, 20}, {110, 25}, {100, 130}, {5, 120}}},
        {{{0.2, 0.1}, {0.9, 0.3}, {0.8, 0.95}, {0.1, 0.7}}},
        {{{-3, -3}, {3, -2}, {2, 4}, {-2, 2}}},
    };
    for (const auto& dst : quads) {
        const auto h = Homography::from_quads(unit, dst);
        ASSERT_TRUE(h);
        // A homography is defined only up to scale. Fixing the last entry at 1 leaves eight
        // unknowns, matched by two equations for each of the four corners.
        EXPECT_EQ(h->h[8], 1.0);
        for (int i = 0; i < 4; ++i) {
            const Point p = h->apply(unit[i]);
            EXPECT_NEAR(p.x, dst[i].x, 1e-9 * (1 + std::fabs(dst[i].x)));
            EXPECT_NEAR(p.y, dst[i].y, 1e-9 * (1 + std::fabs(dst[i].y)));
        }
    }
}

TEST(Homography, DegenerateQuadsGiveNothing) {
    const std::array<Point, 4> unit{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const std::array<Point, 4> collinear{{{0, 0}, {1, 0}, {2, 0}, {0, 1}}};
    const std::array<Point, 4> coincide{{{0, 0}, {1, 0}, {1, 0}, {0, 1}}};
    EXPECT_FALSE(Homography::from_quads(collinear, unit));
    EXPECT_FALSE(Homography::from_quads(coincide, unit));
    // Degenerate destinations solve the linear system, but only to a singular matrix.
    EXPECT_FALSE(Homography::from_quads(unit, collinear));
    // Two unit corners would have to share one image, which no invertible map can do.
    EXPECT_FALSE(Homography::from_quads(unit, coincide));
    const std::array<Point, 4> all_on_a_line{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
    EXPECT_FALSE(Homography::from_quads(unit, all_on_a_line));
    // A thin but proper quad at a large scale is still solved.
    const std::array<Point, 4> thin{{{1e6, 1e6}, {1e6 + 1e3, 1e6}, {1e6 + 1e3, 1e6 + 1}, {1e6, 1e6 + 1}}};
    // This strip is 1000 by 1 at an offset of 1e6, so a degeneracy threshold too coarse for such
    // coordinates would reject it.
    EXPECT_TRUE(Homography::from_quads(unit, thin));
    const std::array<Point, 4> nan{{{kNaN, 0}, {1, 0}, {1, 1}, {0, 1}}};
    // Ordered comparisons with NaN are false, so a singularity check must be phrased so that NaN
    // counts as a failure.
    EXPECT_FALSE(Homography::from_quads(nan, unit));
}

TEST(Homography, ApplyFloorsTinyDenominators) {
    // w = h6*x + h8 with h8 = 0: x = 0 gives w = 0 exactly, x = -1e-301 gives w = -1e-301.
    const Homography h{{1, 0, 0, 0, 1, 0, 1, 0, 0}};
    const Point at_zero = h.apply({0.0, 3.0});
    EXPECT_EQ(at_zero.x, 0.0);
    EXPECT_EQ(at_zero.y, 3.0 / 1e-300);
    const Point tiny_neg = h.apply({-1e-301, 3.0});
    // The divisor becomes 1e-300 instead of -1e-301, so x comes out near -0.1 rather than 1.
    EXPECT_EQ(tiny_neg.x, -1e-301 / 1e-300);
    EXPECT_EQ(tiny_neg.y, 3.0 / 1e-300);  // positive: the floor ignores the sign of w
}

TEST(Homography, MulAppliesRightOperandFirst) {
    const Homography a{{1.5, 0.2, 3, -0.1, 0.9, -2, 0.001, 0.002, 1}};
    const Homography b{{0.8, -0.3, 1, 0.25, 1.1, 4, -0.002, 0.001, 1}};
    for (const Point p : {Point{0, 0}, Point{10, -5}, Point{-7.5, 3.25}}) {
        const Point via_product = a.mul(b).apply(p);
        const Point in_turn = a.apply(b.apply(p));
        EXPECT_NEAR(via_product.x, in_turn.x, 1e-12 * (1 + std::fabs(in_turn.x)));
        EXPECT_NEAR(via_product.y, in_turn.y, 1e-12 * (1 + std::fabs(in_turn.y)));
    }
    const Point ab = a.mul(b).apply({10, -5});
    const Point ba = b.mul(a).apply({10, -5});
    // Guards against swapped operands: a after b gives x near 19.11 here, while b after a gives
    // about 17.58.
    EXPECT_GT(std::fabs(ab.x - ba.x), 1e-3);
}

// ---- intervals -------------------------------------------------------------------------------

bool invalid(Interval i) {
    // Stricter than valid() being false: both ends must be NaN, so a reversed or infinite pair
    // does not pass.
    return std::isnan(i.lo) && std::isnan(i.hi);
}

TEST(Interval, OperationsRoundOutward) {
    const Interval a{1, 2};
    struct {
        const char* what;
        Interval got;
        double lo, hi;
    } cases[] = {
        {"[1,2]+[3,4]", a + Interval{3, 4}, below(4), above(6)},
        {"[1,2]-[3,4]", a - Interval{3, 4}, below(-3), above(-1)},
        {"[1,2]*[-3,4]", a * Interval{-3, 4}, below(-6), above(8)},
        {"[1,2]/[4,8]", a / Interval{4, 8}, below(0.125), above(0.5)},
        {"[1,2]/[-2,-1]", a / Interval{-2, -1}, below(-2), above(-0.5)},
        {"[1,2]+0.5", a + 0.5, below(1.5), above(2.5)},
        {"[1,2]-0.5", a - 0.5, below(0.5), above(1.5)},
        {"[1,2]*-1", a * -1.0, below(-2), above(-1)},
        {"[1,2]*3", a * 3.0, below(3), above(6)},
        {"[1,2]/-4", a / -4.0, below(-0.5), above(-0.25)},
        {"[-1,1]*0", Interval{-1, 1} * 0.0, -5e-324, 5e-324},
    };
    // The ends are compared exactly, so widening by two steps fails as surely as not widening. For
    // [1,2]*[-3,4] the end products are -3, 4, -6 and 8, hence -6 and 8 before the step outward. A
    // negative divisor swaps the ends: [1,2]/-4 runs from -0.5 to -0.25.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.lo, c.lo);
        EXPECT_EQ(c.got.hi, c.hi);
        EXPECT_TRUE(c.got.valid());
    }
}

TEST(Interval, FailuresGiveTheInvalidIntervalAndPropagate) {
    const Interval a{1, 2};
    const Interval bad = Interval::invalid();
    EXPECT_FALSE(bad.valid());
    struct {
        const char* what;
        Interval got;
    } cases[] = {
        {"divisor straddles zero", a / Interval{-1, 1}},
        {"divisor touches zero", a / Interval{0, 1}},
        {"divide by 0", a / 0.0},
        {"divide by NaN", a / kNaN},
        {"overflow on add", Interval{1e308, 1e308} + Interval{1e308, 1e308}},
        {"overflow on multiply", Interval{1e200, 1e200} * Interval{1e200, 1e200}},
        {"overflow on scale", Interval{1, 1e308} * 10.0},
        {"infinite offset", a + kInf},
        {"NaN factor", a * kNaN},
        {"invalid + valid", bad + a},
        {"valid - invalid", a - bad},
        {"invalid * float", bad * 2.0},
        {"valid / invalid", a / bad},
        {"reversed bounds", Interval{2, 1} + a},
    };
    // Operands need checking as well as results: adding the ends of {2, 1} and {1, 2} gives 3 and
    // 3, which would look like a proper interval.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(invalid(c.got));
    }
    // The largest finite bound widens to infinity, which is not a valid bound.
    EXPECT_TRUE(invalid(Interval{0, std::numeric_limits<double>::max()} + 0.0));
}

TEST(Homography, ApplyRealBoundsTheImageOfABox) {
    const Homography h{{1.5, 0.2, 3, -0.1, 0.9, -2, 0.001, 0.002, 1}};
    const Interval x{10, 12}, y{-4, -1};
    const auto [X, Y] = h.apply_real(x, y);
    ASSERT_TRUE(X.valid());
    ASSERT_TRUE(Y.valid());
    // Samples both ends and the middle of each side. Only containment is checked, since interval
    // arithmetic may give a box wider than the true image. Over this box w stays between about
    // 1.002 and 1.010, so the division is defined.
    for (double px : {10.0, 11.0, 12.0}) {
        for (double py : {-4.0, -2.5, -1.0}) {
            const Point p = h.apply({px, py});
            EXPECT_LE(X.lo, p.x);
            EXPECT_GE(X.hi, p.x);
            EXPECT_LE(Y.lo, p.y);
            EXPECT_GE(Y.hi, p.y);
        }
    }
    // w = x - 0.5 straddles zero on [0, 1].
    const Homography straddle{{1, 0, 0, 0, 1, 0, 1, 0, -0.5}};
    const auto [SX, SY] = straddle.apply_real(Interval{0, 1}, Interval{0, 1});
    // Unlike apply(), which floors a tiny w, the interval form gives no bound once w can be zero.
    // Both coordinates share that divisor, so both are invalid.
    EXPECT_TRUE(invalid(SX));
    EXPECT_TRUE(invalid(SY));
}

}  // namespace
}  // namespace vm::geom
