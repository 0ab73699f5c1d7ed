// The pure parts of the crop and retouch tools: composition guide paths, crop handle hits, rotation
// and straighten angles, custom aspect ratios and labels, spot hit tests and the cards' texts.

#include <gtest/gtest.h>

#include <cmath>
#include <json/value.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/crop/crop.hpp>
#include <ui/panels/redeye/redeye.hpp>
#include <ui/panels/remove/remove.hpp>
#include <ui/views/detail/crop.hpp>
#include <ui/views/detail/spots.hpp>
#include <vector>

namespace vm::ui::views::detail {
namespace {

using crop_overlay::paths;
using crop_overlay::Polyline;
using crop_overlay::UnitPoint;
using views::detail::ScreenPoint;

// Tolerance in unit coordinates, where 1 is the crop's whole side: on a crop 300 points wide it is
// 0.003 points.
constexpr float kEps = 1e-5f;

// Compares each axis on its own. A NaN coordinate makes the comparison false, so a point that is
// not a number matches nothing, itself included.
bool same(const UnitPoint& a, const UnitPoint& b) {
    return std::abs(a.x - b.x) < kEps && std::abs(a.y - b.y) < kEps;
}

// Guide positions are fractions of the crop, so the 300 × 200 size passed here does not show in
// the results. The polylines are compared exactly, which works because the expected floats are
// given as the same fractions.
TEST(CropGuides, LineGuidesInOrder) {
    struct Row {
        shell::CropOverlay kind;
        std::size_t count;
        float first;
    };
    for (const Row& r :
         {Row{shell::CropOverlay::thirds, 4, 1.0f / 3.0f}, Row{shell::CropOverlay::grid, 14, 0.125f},
          Row{shell::CropOverlay::golden, 4, 0.382f}, Row{shell::CropOverlay::none, 0, 0.0f}}) {
        const auto lines = paths(r.kind, 3, 300.0f, 200.0f);
        // Two lines per position: thirds and golden have two positions, the grid seven (0.125 to
        // 0.875). ASSERT, because the lines are indexed right below.
        ASSERT_EQ(lines.size(), r.count) << static_cast<int>(r.kind);
        if (r.count == 0) continue;
        // Vertical, then horizontal at each position; orientation does not move them.
        EXPECT_EQ(lines[0], (Polyline{{r.first, 0.0f}, {r.first, 1.0f}}));
        EXPECT_EQ(lines[1], (Polyline{{0.0f, r.first}, {1.0f, r.first}}));
    }
    // The second position follows the complete first pair, so its vertical line is at index 2 and
    // its horizontal one at 3.
    const auto thirds = paths(shell::CropOverlay::thirds, 0, 1, 1);
    EXPECT_EQ(thirds[2], (Polyline{{2.0f / 3.0f, 0.0f}, {2.0f / 3.0f, 1.0f}}));
    EXPECT_EQ(thirds[3], (Polyline{{0.0f, 2.0f / 3.0f}, {1.0f, 2.0f / 3.0f}}));
}

// Paths come back in unit coordinates, but these guides are defined by angles on the screen. They
// therefore depend on the crop's width and height, unlike the line guides.
TEST(CropGuides, DiagonalsAndTrianglesKeepScreenAngles) {
    // A square crop: the diagonals are the two full diagonals, each from both ends.
    const auto square = paths(shell::CropOverlay::diagonal, 3, 100.0f, 100.0f);
    ASSERT_EQ(square.size(), 4u);
    EXPECT_TRUE(same(square[0][1], {1, 1}) && same(square[3][1], {0, 0}));
    EXPECT_TRUE(same(square[1][1], {0, 1}) && same(square[2][1], {1, 0}));
    // A 2:1 crop: 45° lines end at half the width.
    const auto wide = paths(shell::CropOverlay::diagonal, 0, 200.0f, 100.0f);
    EXPECT_TRUE(same(wide[0][1], {0.5f, 1.0f}));
    EXPECT_TRUE(same(wide[3][1], {0.5f, 0.0f}));
    // Triangle on a square: both feet at the centre; orientation 3 mirrors both ways.
    const auto tri = paths(shell::CropOverlay::triangle, 0, 100.0f, 100.0f);
    ASSERT_EQ(tri.size(), 3u);
    EXPECT_TRUE(same(tri[1][1], {0.5f, 0.5f}) && same(tri[2][1], {0.5f, 0.5f}));
    // A wide crop, because on a square both feet share the centre and mirroring both ways would
    // leave them in place.
    const auto wide_tri = paths(shell::CropOverlay::triangle, 0, 300.0f, 100.0f);
    const auto mirrored = paths(shell::CropOverlay::triangle, 3, 300.0f, 100.0f);
    for (std::size_t i = 0; i < wide_tri.size(); ++i)
        for (std::size_t j = 0; j < wide_tri[i].size(); ++j)
            EXPECT_TRUE(same(mirrored[i][j], {1 - wide_tri[i][j].x, 1 - wide_tri[i][j].y}));
    // The foot of the perpendicular from the top-right corner stays perpendicular on screen.
    const UnitPoint f = wide_tri[1][1];
    // Back to points first, as a right angle on the screen is not one in unit coordinates. The
    // foot is at (0.9, 0.9), so the vector from the corner is (-30, 90), and against the diagonal
    // (300, 100) it gives -9000 + 9000 = 0.
    const float vx = (f.x - 1.0f) * 300.0f;
    const float vy = f.y * 100.0f;
    EXPECT_NEAR(vx * 300.0f + vy * 100.0f, 0.0f, 0.05f) << "against lengths of 3e4";
}

TEST(CropGuides, SpiralSquaresAndArcs) {
    struct Row {
        float w, h;
        std::size_t squares;
    };
    // A square gives one square; 3:2 three (200, 100, 100); 1:3 two (100, 100, then nothing left); the
    // golden proportion runs to the ten-step limit.
    for (const Row& r : {Row{100, 100, 1}, Row{300, 200, 3}, Row{100, 300, 2}, Row{161.8034f, 100, 10}}) {
        const auto lines = paths(shell::CropOverlay::spiral, 0, r.w, r.h);
        ASSERT_GE(lines.size(), 2u);
        // The last polyline holds the arcs of the whole spiral; those before it are the squares,
        // one each.
        const std::size_t squares = lines.size() - 1;
        EXPECT_EQ(squares, r.squares) << r.w << "×" << r.h;
        EXPECT_LE(squares, 10u);
        // The arcs are strung together with their shared ends stored twice. Three squares give 39
        // points, with joints at indices 12/13 and 25/26.
        EXPECT_EQ(lines.back().size(), 13u * squares) << "13 points per arc";
        // The first square has the short side and starts at the origin (left in landscape, top in
        // portrait).
        const Polyline& first = lines[0];
        ASSERT_EQ(first.size(), 5u);
        EXPECT_TRUE(same(first[0], {0, 0}));
        const float side = std::min(r.w, r.h);
        // Point 2 is the corner opposite the origin. For 300 × 200 it is (200 / 300, 1), which
        // scales back to 200 points on both axes; the tolerance is a thousandth of the side.
        EXPECT_NEAR(first[2].x * r.w, side, 1e-3f * r.w);
        EXPECT_NEAR(first[2].y * r.h, side, 1e-3f * r.h);
        // Consecutive arcs meet.
        const Polyline& arc = lines.back();
        // Compares the last point of one arc with the first of the next. With a single square
        // there is no joint and the loop does not run.
        for (std::size_t k = 13; k < arc.size(); k += 13) EXPECT_TRUE(same(arc[k - 1], arc[k])) << k;
    }
    // Orientation 3 mirrors the spiral; 1 only left to right.
    const auto plain = paths(shell::CropOverlay::spiral, 0, 300, 200);
    const auto both = paths(shell::CropOverlay::spiral, 3, 300, 200);
    const auto lr = paths(shell::CropOverlay::spiral, 1, 300, 200);
    // The orientation acts as bits: 1 mirrors left to right, and 3 adds top to bottom. The first
    // square's first corner shows it by moving from (0, 0) to (1, 0) or (1, 1).
    EXPECT_TRUE(same(both[0][0], {1, 1}));
    EXPECT_TRUE(same(lr[0][0], {1, 0}));
    // A point in the middle of the first arc, so that the arcs are seen to be mirrored along with
    // the squares: x is reflected and y unchanged.
    EXPECT_TRUE(same(plain.back()[5], {1 - lr.back()[5].x, lr.back()[5].y}));
}

// These three guides work with the crop's proportions, where a zero or NaN width could spread into
// the coordinates. The test asks for finite points only, not for particular places.
TEST(CropGuides, ZeroAndNaNSizesAreRaised) {
    for (const float bad : {0.0f, -5.0f, NAN}) {
        for (const shell::CropOverlay kind :
             {shell::CropOverlay::diagonal, shell::CropOverlay::triangle, shell::CropOverlay::spiral}) {
            for (const auto& line : paths(kind, 0, bad, 50.0f))
                for (const auto& p : line) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
    }
}

TEST(CropOverlay, HandleHitsRotationAndStraightenAngles) {
    // A tiny crop: every handle is within 12 points; the first corner wins.
    const std::array<ScreenPoint, 4> tiny{{{100, 100}, {104, 100}, {104, 104}, {100, 104}}};
    // Order decides here, not distance: the middle of the top edge, (102, 100), is 1 point away
    // and corner 0 is 2.2, yet the corner is returned.
    EXPECT_EQ(crop_overlay::handle_at(tiny, {102, 101}), std::optional<std::uint8_t>(0));
    // Corners are 0 to 3, clockwise from the top-left; the edge middles follow from 4, the top,
    // and 5, the right. (195, 52) is 5.4 points from the right middle at (200, 50).
    const std::array<ScreenPoint, 4> big{{{0, 0}, {200, 0}, {200, 100}, {0, 100}}};
    EXPECT_EQ(crop_overlay::handle_at(big, {100, 5}), std::optional<std::uint8_t>(4));
    EXPECT_EQ(crop_overlay::handle_at(big, {195, 52}), std::optional<std::uint8_t>(5));
    EXPECT_EQ(crop_overlay::handle_at(big, {100, 50}), std::nullopt);
    EXPECT_EQ(crop_overlay::handle_at(big, {212, 0}), std::nullopt) << "12 points is outside";

    using crop_overlay::rotated_angle;
    // Takes the angle at the start of the drag in degrees, then the pointer's old and new
    // directions in radians. One radian is 57.3°, so 40 becomes 97.3 and is held at 45.
    EXPECT_EQ(rotated_angle(40.0, 0.0f, 1.0f), 45.0);
    EXPECT_EQ(rotated_angle(-40.0, 1.0f, 0.0f), -45.0);
    // A turn of 0.004° is lost in rounding to hundredths: 10.004 becomes 10.
    EXPECT_EQ(rotated_angle(10.0, 0.5f, 0.5f + static_cast<float>(0.004 / 57.2958)), 10.0);
    EXPECT_NEAR(rotated_angle(0.0, 0.0f, 0.1f), 5.73, 1e-12);
    // Hundredths, halves away from zero.
    EXPECT_EQ(rotated_angle(0.125, 0.0f, 0.0f), 0.13);
    EXPECT_EQ(rotated_angle(-0.125, 0.0f, 0.0f), -0.13);

    struct Line {
        double degrees;
        std::optional<double> sent;
    };
    // The line's angle is folded by quarter turns to the nearest axis and its sign reversed. 80°
    // lies 10 short of vertical, folds to -10 and sends 10; -135 folds to -45 and sends 45.
    for (const Line& l :
         {Line{30, -30.0}, Line{80, 10.0}, Line{-135, 45.0}, Line{0, 0.0}, Line{180, 0.0}, Line{45, -45.0}}) {
        const double a = l.degrees * M_PI / 180.0;
        // A float near 87 can be off by some millionths, worth about a millionth of a degree, so
        // the 1e-9 below asks for a rounded result.
        const auto got = views::detail::straighten_angle(static_cast<float>(100 * std::cos(a)),
                                                         static_cast<float>(100 * std::sin(a)));
        ASSERT_TRUE(got) << l.degrees;
        EXPECT_NEAR(*got, *l.sent, 1e-9) << l.degrees;
    }
    // A line of exactly 8 points is still too short to give an angle.
    EXPECT_EQ(views::detail::straighten_angle(8.0f, 0.0f), std::nullopt);
    EXPECT_EQ(views::detail::straighten_angle(6.0f, 6.0f), std::make_optional(-45.0))
        << "8.49 points is enough";
    EXPECT_EQ(views::detail::straighten_angle(-100.0f, -100.0f), std::make_optional(45.0))
        << "the fold stops at −45";
}

TEST(CropCard, CustomRatiosAndAspectLabels) {
    using R = std::optional<std::pair<double, double>>;
    // Texts as typed into the two fields, and the pair they should give, or nothing when they are
    // refused.
    struct Row {
        const char* w;
        const char* h;
        R want;
    };
    // A comma counts as the decimal point and outer spaces are dropped, but trailing letters
    // refuse the field. Both sides must be finite and above zero. The proportion may reach 20
    // either way: 1 : 20 passes and 1 : 21 does not.
    for (const Row& r :
         {Row{"1,5", "1", R({1.5, 1})}, Row{" 3 ", "2", R({3, 2})}, Row{"0", "1", {}}, Row{"", "1", {}},
          Row{"ab", "1", {}}, Row{"1001", "1", {}}, Row{"-2", "1", {}}, Row{"1", "21", {}},
          Row{"1", "20", R({1, 20})}, Row{"20", "1", R({20, 1})}, Row{"1000", "1000", R({1000, 1000})},
          Row{"nan", "1", {}}, Row{"inf", "1", {}}, Row{"1.5x", "1", {}}})
        EXPECT_EQ(panels::crop::custom_ratio(r.w, r.h), r.want) << r.w << " : " << r.h;

    using Lock = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    struct Label {
        Lock lock;
        std::optional<double> photo;
        const char* want;
    };
    // No lock, or a zero side, is "Free". The photo's own shape comes next and matches either way
    // round: 3:2 and 2:3 both fit 1.5. A missing, NaN or zero photo shape cannot match, so the
    // paper sizes get their turn. A ratio without a name is written long side over short: 7 / 3 =
    // 2.33.
    for (const Label& l :
         {Label{{}, 1.5, "Free"}, Label{Lock({0, 3}), 1.5, "Free"}, Label{Lock({3, 2}), 1.5, "Original"},
          Label{Lock({2, 3}), 1.5, "Original"}, Label{Lock({3, 2}), std::nullopt, "2 × 3 / 4 × 6"},
          Label{Lock({1, 1}), 1.5, "1 × 1"}, Label{Lock({16, 9}), 1.5, "16 × 9"},
          Label{Lock({7, 3}), 1.5, "2.33 : 1"}, Label{Lock({3, 7}), 1.5, "2.33 : 1"},
          Label{Lock({4, 5}), NAN, "4 × 5 / 8 × 10"}, Label{Lock({17, 22}), 0.0, "8.5 × 11"}})
        EXPECT_EQ(panels::crop::aspect_label(l.lock, l.photo), l.want);
}

TEST(SpotOverlay, HitTestsPreferTheSelectedSpot) {
    using views::detail::SpotTarget;
    // Each target is an index, a centre, whether it is the spot's source, and a radius. Indices
    // may repeat: spot 2 has both its own circle and its source.
    const std::vector<SpotTarget> t{
        {0, {100, 100}, false, 2.0f},   // tiny: still hit within 8 points
        {1, {130, 100}, false, 30.0f},  // large, overlapping the next
        {2, {140, 100}, false, 30.0f},
        {2, {300, 300}, true, 5.0f},  // spot 2's source
    };
    // Seven points from spot 0 and 23 from spot 1, whose radius is 30: both are hit, and the
    // nearer centre wins.
    EXPECT_EQ(views::detail::spot_hit(t, {107, 100}, std::nullopt)->index, 0u);
    // Spot 1 does not catch this point either: it is 31.3 points away, just outside its radius.
    EXPECT_FALSE(views::detail::spot_hit(t, {100, 109}, std::nullopt)) << "beyond 8 points of a tiny spot";
    EXPECT_EQ(views::detail::spot_hit(t, {131, 100}, std::nullopt)->index, 1u) << "the nearer";
    EXPECT_EQ(views::detail::spot_hit(t, {131, 100}, 2u)->index, 2u) << "the selected spot wins";
    EXPECT_EQ(views::detail::spot_hit(t, {135, 100}, std::nullopt)->index, 1u) << "a tie keeps the earlier";
    const auto src = views::detail::spot_hit(t, {303, 300}, 2u);
    ASSERT_TRUE(src);
    // The index alone would not do, since both of spot 2's targets carry it; the flag tells which
    // one was hit.
    EXPECT_TRUE(src->source);
}

TEST(RetouchCards, TextsInBothLanguages) {
    const json::Value none = json::Value::object();
    json::Value one = json::Value::object();
    one.set("added", 1);
    json::Value three = json::Value::object();
    three.set("added", 3);
    // A count that is not whole is treated like a missing one: 1.5 gives "No dust spots found".
    json::Value fraction = json::Value::object();
    fraction.set("added", 1.5);
    struct Row {
        kit::Locale lang;
        std::string got;
        std::string want;
    };
    // The language is state shared by the whole process, so it is set before any text is built. A
    // null result makes the toast show the message passed with it.
    const auto texts = [&](kit::Locale l) {
        kit::i18n::set_language(l);
        return std::vector<std::string>{
            panels::crop::guide_count_text(2),         panels::remove::spot_count_text(3),
            panels::remove::spot_title("Heal", 2, 5),  panels::remove::dust_toast(&one, ""),
            panels::remove::dust_toast(&three, ""),    panels::remove::dust_toast(&none, ""),
            panels::remove::dust_toast(&fraction, ""), panels::remove::dust_toast(nullptr, "no photo"),
            panels::redeye::eye_title(true, 1, 2),     panels::redeye::eye_title(false, 2, 3)};
    };
    EXPECT_EQ(
        texts(kit::Locale::En),
        (std::vector<std::string>{"2 of 4 guides — drag along lines that should be vertical or horizontal.",
                                  "3 spot(s) on this photo", "Heal spot 2 of 5", "Healed 1 dust spot",
                                  "Healed 3 dust spots", "No dust spots found", "No dust spots found",
                                  "no photo", "Pet Eye 1 of 2", "Red Eye 2 of 3"}));
    // The indices follow the list in the lambda above. In index 2 "Heal" stays as it is, because
    // the caller passes that word in.
    const auto fr = texts(kit::Locale::Fr);
    EXPECT_EQ(fr[0],
              "2 repères sur 4 — glissez le long des lignes qui devraient être verticales ou horizontales.");
    EXPECT_EQ(fr[1], "3 correction(s) sur cette photo");
    EXPECT_EQ(fr[2], "Heal : correction 2 sur 5");
    EXPECT_EQ(fr[3], "1 poussière corrigée(s)");
    EXPECT_EQ(fr[4], "3 poussières corrigée(s)");
    EXPECT_EQ(fr[8], "Yeux d'animal 1 sur 2");
    EXPECT_EQ(fr[9], "Yeux rouges 2 sur 3");
    // Puts English back for the tests that run after this one in the same process. The checks
    // above are EXPECTs, so a failed one still reaches this line.
    kit::i18n::set_language(kit::Locale::En);
}

}  // namespace
}  // namespace vm::ui::views::detail
