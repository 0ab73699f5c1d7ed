/*
 * Draws the interface's icons into an ImGui draw list as vector shapes, so they scale with the
 * space they are given. Shapes are written in design units around a middle near (10, 10). The
 * entry point fits a square into the target rectangle and builds a Pen with its scale, stroke and
 * colour, then a switch issues the strokes and fills of the chosen icon. The Pen turns design
 * points into screen points just before the ImGui calls. Angles are in degrees and, as y grows
 * downwards, increase clockwise on screen.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <ui/kit/icons.hpp>
#include <vector>

namespace vm::ui::kit::icons {
namespace {

// Stroke width in design units. Pen::fitted scales it but keeps at least kMinStroke: scale 2 gives
// 3, while scale 0.5 gives 0.75, which is raised to 1.
constexpr float kStrokeUnits = 1.5f;
constexpr float kMinStroke = 1.0f;
// Both ends of an arc are among the points, so 25 points make 24 straight pieces, whatever the
// arc's size or sweep.
constexpr int kArcPoints = 25;
constexpr float kMaxRadius = 255.0f;
// The inner corners' radius as a share of the outer one: 7.5 * 0.45 = 3.375 units.
constexpr float kStarInner = 0.45f;
constexpr float kStarOuter = 7.5f;
// Half a unit below the middle, because a five-pointed star is not symmetric from top to bottom:
// its tip reaches 7.5 above the centre, its lower points only 7.5 * cos(36) = 6.07 below. The star
// thus spans y from 3 to about 16.57.
constexpr Point kStarCentre{10.0f, 10.5f};
constexpr int kCurvePoints = 13;
constexpr int kHalfDiscPoints = 17;
constexpr float kGearInner = 5.2f;
constexpr float kGearOuter = 7.5f;

// Indexed by the enumerator's value, so the order must follow the Icon enum. A surplus name does
// not compile, but a forgotten one leaves an empty name at the end.
constexpr std::array<std::string_view, kIconCount> kNames = {
    "Sidebar",     "Back",         "Forward",     "Search",       "Funnel",    "Bell",       "Share",
    "Help",        "Cloud",        "Sliders",     "Crop",         "Remove",    "Masking",    "Eye",
    "EyeOff",      "Circles",      "Versions",    "History",      "More",      "Keyword",    "Info",
    "PhotoGrid",   "SquareGrid",   "Detail",      "Compare",      "Survey",    "Sort",       "Star",
    "StarFilled",  "Circle",       "Pick",        "Reject",       "Gear",      "Filmstrip",  "BeforeAfter",
    "ChevronDown", "ChevronRight", "ChevronLeft", "TriangleLeft", "Plus",      "Minus",      "PhotoAlbum",
    "SmartAlbum",  "Layers",       "Folder",      "Pencil",       "Landscape", "Clock",      "Trash",
    "Curve",       "Browse",       "Close",       "Check",        "Brush",     "Gradient",   "Rings",
    "Sky",         "Person",       "Eyedropper",  "Reset",        "Flip",      "HalfCircle", "Dots",
    "Video",       "Heart",        "NotAllowed",  "Targeted",     "Comment",   "FaceFrame",
};
// Ties kIconCount to the last enumerator. An icon added after FaceFrame needs this line changed
// too; the order of the names is not checked.
static_assert(static_cast<std::size_t>(Icon::FaceFrame) + 1 == kIconCount);

ImVec2 im(Point p) {
    return ImVec2(p.x, p.y);
}

float radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

// Each channel multiplied by `factor`, plus one half, clamped and truncated.
Rgba faded(Rgba c, float factor) {
    const auto f = [factor](std::uint8_t v) {
        // The added half turns truncation into rounding to the nearest value: 255 at factor 0.5
        // gives 127.5 + 0.5 = 128. The clamp comes before the cast because converting an
        // out-of-range float to an integer is undefined.
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * factor + 0.5f, 0.0f, 255.0f));
    };
    return Rgba{f(c.r), f(c.g), f(c.b), f(c.a)};
}

using Pts = std::initializer_list<Point>;

// The braced points live only until the call ends. That is enough, as Pen::line converts them into
// its own buffer and hands them to ImGui before it returns.
void L(const Pen& p, Pts pts) {
    p.line(std::span<const Point>(pts.begin(), pts.size()));
}
void C(const Pen& p, Pts pts) {
    p.closed(std::span<const Point>(pts.begin(), pts.size()));
}

// Two shallow arcs of radius 9 form the lids, one centred below the eye and one above. The upper
// lid peaks at (10, 7), the lower one bottoms out at (10, 13), and they cross at y = 10 near x =
// 3.3 and x = 16.7. Both run slightly past the crossing, which gives the corners their small
// tails.
void eye(const Pen& p) {
    p.arc(10, 16, 9, 212, 328);
    p.arc(10, 4, 9, 32, 148);
    p.circle(10, 10, 2.5f);
}

void pick(const Pen& p) {
    L(p, {{5, 17}, {5, 3.5f}});
    C(p, {{5, 3.5f}, {15, 3.5f}, {12.5f, 7}, {15, 10.5f}, {5, 10.5f}});
}

// The back sheet is only a top and a right edge, so no line of it shows through the front one.
// SmartAlbum draws its funnel inside the front sheet, so moving this frame moves the space for
// that funnel.
void photo_album(const Pen& p) {
    p.rect(3, 5, 15, 17, 1);
    L(p, {{6, 2.5f}, {17.5f, 2.5f}, {17.5f, 14}});
}

void dots(const Pen& p) {
    p.dot(5, 10, 1.3f);
    p.dot(10, 10, 1.3f);
    p.dot(15, 10, 1.3f);
}

void star_outline(const Pen& p) {
    const auto s = star_pts();
    p.closed(s);
}

void star_filled(const Pen& p) {
    const auto s = star_pts();
    // A star is concave, so it is filled as ten triangles around its centre instead of as one
    // convex polygon. The remainder closes the ring: the last triangle joins point 9 to point 0.
    for (std::size_t i = 0; i < s.size(); ++i) p.fill(kStarCentre, s[i], s[(i + 1) % s.size()], p.colour);
}

void masking_dots(const Pen& p) {
    constexpr float kSteps[] = {5.0f, 7.5f, 10.0f, 12.5f, 15.0f};
    constexpr float kReach = 5.8f;
    for (const float x : kSteps)
        for (const float y : kSteps)
            if (std::hypot(x - 10.0f, y - 10.0f) < kReach) p.dot(x, y, 0.6f);
}

void curve(const Pen& p) {
    std::array<Point, kCurvePoints> pts{};
    for (int i = 0; i < kCurvePoints; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(kCurvePoints - 1);
        // t * t * (3 - 2t) rises from 0 to 1 and is flat at both ends, which gives the S shape.
        // The curve runs from (4.5, 15.5) through (10, 10) at t = 0.5 to (15.5, 4.5); y is
        // subtracted because it grows downwards.
        pts[static_cast<std::size_t>(i)] = Point{4.5f + 11.0f * t, 15.5f - 11.0f * t * t * (3.0f - 2.0f * t)};
    }
    p.line(pts);
}

// Fills the left half of a disc of radius 7, the same radius as the outline HalfCircle draws
// around it. The points run from the bottom (10, 17) through (3, 10) to the top (10, 3), and the
// polygon's closing edge is the straight side. It goes to the draw list directly, so the points
// must be mapped with Pen::at here.
void half_disc(const Pen& p) {
    std::array<ImVec2, kHalfDiscPoints> pts{};
    for (int i = 0; i < kHalfDiscPoints; ++i) {
        const float a =
            radians(90.0f + 180.0f * static_cast<float>(i) / static_cast<float>(kHalfDiscPoints - 1));
        pts[static_cast<std::size_t>(i)] = im(p.at({10.0f + 7.0f * std::cos(a), 10.0f + 7.0f * std::sin(a)}));
    }
    p.painter->AddConvexPolyFilled(pts.data(), kHalfDiscPoints, p.colour.packed());
}

void gear(const Pen& p) {
    p.circle(10, 10, 2.5f);
    for (int k = 0; k < 8; ++k) {
        const float a = radians(45.0f * static_cast<float>(k));
        // Each tooth starts on the ring of radius kGearInner drawn below and points outwards; the
        // first runs from (15.2, 10) to (17.5, 10). Changing the ring's radius without the teeth's
        // would leave a gap or an overlap.
        L(p, {{10.0f + kGearInner * std::cos(a), 10.0f + kGearInner * std::sin(a)},
              {10.0f + kGearOuter * std::cos(a), 10.0f + kGearOuter * std::sin(a)}});
    }
    p.circle(10, 10, kGearInner);
}

void gradient(const Pen& p) {
    constexpr float kX[] = {4.0f, 7.5f, 11.0f, 14.5f};
    constexpr float kFactor[] = {1.0f, 0.78f, 0.56f, 0.34f};
    for (int i = 0; i < 4; ++i) {
        // The pen is shared and const, so each bar gets a copy with its own colour. Fading always
        // starts from the original colour, so the factors do not build up from bar to bar.
        Pen faded_pen = p;
        faded_pen.colour = faded(p.colour, kFactor[i]);
        L(faded_pen, {{kX[i], 3}, {kX[i], 17}});
    }
}

// Shapes are appended in order, so later ones lie over earlier ones. There is no default case: a
// value outside the enum draws nothing, and compilers that check switches over enums can report an
// icon without a case.
void draw(const Pen& p, Icon icon) {
    switch (icon) {
        case Icon::Sidebar:
            p.rect(3, 4, 17, 16, 1.5f);
            L(p, {{8, 4}, {8, 16}});
            break;
        case Icon::Back:
            L(p, {{16, 10}, {4, 10}});
            L(p, {{9, 5}, {4, 10}, {9, 15}});
            break;
        case Icon::Forward:
            L(p, {{4, 10}, {16, 10}});
            L(p, {{11, 5}, {16, 10}, {11, 15}});
            break;
        case Icon::Search:
            p.circle(8.5f, 8.5f, 5);
            // The handle starts about 5.23 units from the lens centre, just outside its radius of
            // 5, so it meets the ring without entering it.
            L(p, {{12.2f, 12.2f}, {16.5f, 16.5f}});
            break;
        case Icon::Funnel:
            C(p, {{3, 4}, {17, 4}, {11.5f, 10.5f}, {11.5f, 16}, {8.5f, 14.5f}, {8.5f, 10.5f}});
            break;
        case Icon::Bell:
            L(p, {{5, 14}, {5, 9}});
            // Angles 180 to 360 cover the upper half: the arc goes from (5, 9) over (10, 4) to
            // (15, 9), where the two side lines meet it.
            p.arc(10, 9, 5, 180, 360);
            L(p, {{15, 9}, {15, 14}});
            L(p, {{3.5f, 14}, {16.5f, 14}});
            p.arc(10, 15.5f, 1.8f, 0, 180);
            break;
        case Icon::Share:
            L(p, {{6, 8}, {4, 8}, {4, 17}, {16, 17}, {16, 8}, {14, 8}});
            L(p, {{10, 12}, {10, 2.5f}});
            L(p, {{6.5f, 6}, {10, 2.5f}, {13.5f, 6}});
            break;
        case Icon::Help:
            p.circle(10, 10, 7.5f);
            // The end angle may exceed 360, as an arc sweeps evenly from first to last angle. Here
            // it turns 220 degrees, from the left over the top to 40 degrees below the right side;
            // writing 40 instead of 400 would sweep backwards.
            p.arc(10, 8, 2.5f, 180, 400);
            L(p, {{10, 10.5f}, {10, 11.8f}});
            p.dot(10, 14.2f, 0.9f);
            break;
        case Icon::Cloud:
            // The left arc starts at (7, 15) and the right one ends at (14, 15), since 450 degrees
            // points straight down. The base line joins these two points, so all three must move
            // together.
            p.arc(7, 11.5f, 3.5f, 90, 270);
            p.arc(10.5f, 8.5f, 4.5f, 190, 340);
            p.arc(14, 11.8f, 3.2f, 270, 450);
            L(p, {{7, 15}, {14, 15}});
            break;
        case Icon::Sliders:
            // Each track is split where its knob sits, so no line crosses the open circle: the
            // knob at x = 12 with radius 2 takes up 10 to 14, and the pieces end and begin there.
            L(p, {{3, 5}, {10, 5}});
            L(p, {{14, 5}, {17, 5}});
            p.circle(12, 5, 2);
            L(p, {{3, 10}, {5, 10}});
            L(p, {{9, 10}, {17, 10}});
            p.circle(7, 10, 2);
            L(p, {{3, 15}, {11, 15}});
            L(p, {{15, 15}, {17, 15}});
            p.circle(13, 15, 2);
            break;
        case Icon::Crop:
            L(p, {{6, 2.5f}, {6, 14}, {17.5f, 14}});
            L(p, {{2.5f, 6}, {14, 6}, {14, 17.5f}});
            L(p, {{15.5f, 2}, {17.5f, 4}, {15.5f, 6}});
            break;
        case Icon::Remove:
            C(p, {{3, 12}, {10, 5}, {16, 11}, {11, 16}, {7, 16}});
            L(p, {{6.5f, 8.5f}, {12.5f, 14.5f}});
            L(p, {{7, 17.5f}, {17, 17.5f}});
            break;
        case Icon::Masking:
            p.circle(10, 10, 7);
            masking_dots(p);
            break;
        case Icon::Eye:
            eye(p);
            break;
        case Icon::EyeOff:
            eye(p);
            L(p, {{3.5f, 3.5f}, {16.5f, 16.5f}});
            break;
        case Icon::Circles:
            p.circle(8, 8, 5);
            p.circle(12, 12, 5);
            break;
        case Icon::Versions:
            p.rect(5, 3, 17, 13, 1.5f);
            L(p, {{3, 6}, {3, 16}, {14, 16}});
            break;
        case Icon::History:
            p.circle(10, 10, 7);
            L(p, {{10, 6}, {10, 10}, {13, 12}});
            break;
        case Icon::More:
        case Icon::Dots:
            dots(p);
            break;
        case Icon::Keyword:
            C(p, {{3, 3.5f}, {10, 3.5f}, {17, 10.5f}, {10.5f, 17}, {3, 10}});
            p.dot(7, 7.5f, 1.2f);
            break;
        case Icon::Info:
            p.circle(10, 10, 7.5f);
            L(p, {{10, 9}, {10, 14}});
            p.dot(10, 6.3f, 0.9f);
            break;
        case Icon::PhotoGrid:
            p.rect_fill(3, 4, 10, 9.5f, 0.5f);
            p.rect_fill(11, 4, 17, 9.5f, 0.5f);
            p.rect_fill(3, 10.5f, 8, 16, 0.5f);
            p.rect_fill(9, 10.5f, 17, 16, 0.5f);
            break;
        case Icon::SquareGrid:
            p.rect_fill(3.5f, 4, 9.5f, 9.5f, 0.5f);
            p.rect_fill(10.5f, 4, 16.5f, 9.5f, 0.5f);
            p.rect_fill(3.5f, 10.5f, 9.5f, 16, 0.5f);
            p.rect_fill(10.5f, 10.5f, 16.5f, 16, 0.5f);
            break;
        case Icon::Detail:
            p.rect_fill(3, 5, 17, 15, 0.5f);
            break;
        case Icon::Compare:
            p.rect_fill(2, 5, 8.8f, 15, 0.5f);
            p.rect_fill(11.2f, 5, 18, 15, 0.5f);
            break;
        case Icon::Survey:
            p.rect(2.5f, 3.5f, 9, 9, 1);
            p.rect(11, 3.5f, 17.5f, 9, 1);
            p.rect(2.5f, 11, 9, 16.5f, 1);
            p.rect(11, 11, 17.5f, 16.5f, 1);
            break;
        case Icon::Sort:
            L(p, {{3, 5}, {17, 5}});
            L(p, {{3, 10}, {13, 10}});
            L(p, {{3, 15}, {9, 15}});
            break;
        case Icon::Star:
            star_outline(p);
            break;
        case Icon::StarFilled:
            star_filled(p);
            break;
        case Icon::Circle:
            p.circle(10, 10, 6);
            break;
        case Icon::Pick:
            pick(p);
            break;
        case Icon::Reject:
            pick(p);
            // The cross spans 8 to 12 by 5 to 9, which keeps it inside the flag and clear of the
            // notch, whose tip is at x = 12.5.
            L(p, {{8, 5}, {12, 9}});
            L(p, {{12, 5}, {8, 9}});
            break;
        case Icon::Gear:
            gear(p);
            break;
        case Icon::Filmstrip:
            p.rect(2.5f, 5, 17.5f, 15, 1);
            p.rect_fill(5, 11, 8.5f, 13.5f, 0.3f);
            p.rect_fill(9.5f, 11, 13, 13.5f, 0.3f);
            L(p, {{2.5f, 9.5f}, {17.5f, 9.5f}});
            break;
        case Icon::BeforeAfter:
            p.rect(3, 4, 17, 16, 1);
            L(p, {{10, 2.5f}, {10, 17.5f}});
            p.rect_fill(10, 4, 17, 16, 0.5f);
            break;
        case Icon::ChevronDown:
            L(p, {{5, 7.5f}, {10, 12.5f}, {15, 7.5f}});
            break;
        case Icon::ChevronRight:
            L(p, {{7.5f, 5}, {12.5f, 10}, {7.5f, 15}});
            break;
        case Icon::ChevronLeft:
            L(p, {{12.5f, 5}, {7.5f, 10}, {12.5f, 15}});
            break;
        case Icon::TriangleLeft:
            p.fill({13, 6}, {13, 14}, {7, 10}, p.colour);
            break;
        case Icon::Plus:
            L(p, {{10, 4}, {10, 16}});
            L(p, {{4, 10}, {16, 10}});
            break;
        case Icon::Minus:
            L(p, {{4, 10}, {16, 10}});
            break;
        case Icon::PhotoAlbum:
            photo_album(p);
            break;
        case Icon::SmartAlbum:
            photo_album(p);
            C(p, {{5.5f, 8.5f}, {12.5f, 8.5f}, {10, 11.5f}, {10, 14.5f}, {8, 13.5f}, {8, 11.5f}});
            break;
        case Icon::Layers:
            p.rect(2.5f, 7, 13.5f, 17.5f, 1);
            // The two sheets behind show only their top and right edges, each shifted further up
            // and to the right, so that the front frame stays readable.
            L(p, {{5, 4.5f}, {16, 4.5f}, {16, 14.5f}});
            L(p, {{7.5f, 2}, {18.5f, 2}, {18.5f, 11.5f}});
            break;
        case Icon::Folder:
            C(p, {{2.5f, 5}, {8, 5}, {9.5f, 7}, {17.5f, 7}, {17.5f, 15.5f}, {2.5f, 15.5f}});
            break;
        case Icon::Pencil:
            C(p, {{4, 16}, {4.5f, 12.5f}, {13.5f, 3.5f}, {16.5f, 6.5f}, {7.5f, 15.5f}});
            L(p, {{11.5f, 5.5f}, {14.5f, 8.5f}});
            break;
        case Icon::Landscape:
            p.rect(2.5f, 4, 17.5f, 16, 1.5f);
            L(p, {{2.5f, 13.5f}, {7, 9.5f}, {11, 13}, {13.5f, 11}, {17.5f, 14.5f}});
            p.dot(13.5f, 7.5f, 1.3f);
            break;
        case Icon::Clock:
            p.circle(10, 10, 7);
            L(p, {{10, 5.5f}, {10, 10}, {13.5f, 11.5f}});
            break;
        case Icon::Trash:
            L(p, {{3, 5.5f}, {17, 5.5f}});
            L(p, {{8, 5.5f}, {8, 3}, {12, 3}, {12, 5.5f}});
            C(p, {{5, 5.5f}, {15, 5.5f}, {14, 17}, {6, 17}});
            break;
        case Icon::Curve:
            p.rect(3, 3, 17, 17, 1.5f);
            curve(p);
            break;
        case Icon::Browse:
            p.rect_fill(3.5f, 3.5f, 9, 9, 0.5f);
            p.rect_fill(11, 3.5f, 16.5f, 9, 0.5f);
            p.rect_fill(3.5f, 11, 9, 16.5f, 0.5f);
            // A small magnifier takes the place of the fourth tile; its handle starts just outside
            // the lens.
            p.circle(14, 14, 2.5f);
            L(p, {{15.8f, 15.8f}, {17.5f, 17.5f}});
            break;
        case Icon::Close:
            L(p, {{5, 5}, {15, 15}});
            L(p, {{15, 5}, {5, 15}});
            break;
        case Icon::Check:
            L(p, {{4, 10.5f}, {8.5f, 15}, {16, 5.5f}});
            break;
        case Icon::Brush:
            L(p, {{16.5f, 3.5f}, {9, 11}});
            C(p, {{9, 11}, {6, 11.5f}, {4, 14.5f}, {3.5f, 17}, {6, 16.5f}, {8.5f, 14}});
            break;
        case Icon::Gradient:
            gradient(p);
            break;
        // The braces give the second pen a scope of its own; without them the later case labels
        // would jump past its initialisation, which does not compile.
        case Icon::Rings: {
            p.circle(10, 10, 7);
            Pen inner = p;
            inner.colour = faded(p.colour, 0.5f);
            inner.circle(10, 10, 3.5f);
            break;
        }
        case Icon::Sky:
            p.arc(8, 11, 3.2f, 150, 300);
            p.arc(12, 9.5f, 3.8f, 210, 360);
            L(p, {{5, 13.5f}, {15.5f, 13.5f}});
            L(p, {{2.5f, 17}, {17.5f, 17}});
            break;
        case Icon::Person:
            p.circle(10, 7, 3);
            // The centre lies below the frame, but only the arc's upper part is drawn: it peaks at
            // y = 11.5 and ends near y = 15.8, inside the frame's lower edge at 17.5.
            p.arc(10, 18, 6.5f, 200, 340);
            p.rect(2.5f, 2.5f, 17.5f, 17.5f, 2);
            break;
        case Icon::Eyedropper:
            L(p, {{4, 16}, {11.5f, 8.5f}});
            C(p, {{11, 5}, {15, 9}, {17, 7}, {13, 3}});
            break;
        case Icon::Reset:
            // A turn of 270 degrees that leaves the lower left open. It starts near (3.9, 7.8),
            // where the arrowhead drawn next sits.
            p.arc(10, 10, 6.5f, 200, 470);
            L(p, {{3, 5.5f}, {4, 9}, {7.5f, 8}});
            break;
        case Icon::Flip:
            L(p, {{10, 2.5f}, {10, 17.5f}});
            C(p, {{8, 5}, {8, 15}, {3, 15}});
            // The filled triangle mirrors the outlined one across the axis at x = 10: x = 8
            // becomes 12 and x = 3 becomes 17.
            p.fill({12, 5}, {12, 15}, {17, 15}, p.colour);
            break;
        case Icon::HalfCircle:
            p.circle(10, 10, 7);
            half_disc(p);
            break;
        case Icon::Video:
            p.rect(2.5f, 5, 13, 15, 1.5f);
            C(p, {{13, 8.5f}, {17.5f, 6}, {17.5f, 14}, {13, 11.5f}});
            break;
        case Icon::Heart:
            C(p, {{10, 16.5f},
                  {3.5f, 9.5f},
                  {4, 5.5f},
                  {7.5f, 4},
                  {10, 6.5f},
                  {12.5f, 4},
                  {16, 5.5f},
                  {16.5f, 9.5f}});
            break;
        case Icon::NotAllowed:
            p.circle(10, 10, 7);
            L(p, {{7, 13}, {13, 7}});
            break;
        case Icon::Targeted:
            p.circle(8, 10, 5);
            p.dot(8, 10, 1.3f);
            L(p, {{15.5f, 3.5f}, {15.5f, 16.5f}});
            L(p, {{13.5f, 5.5f}, {15.5f, 3.5f}, {17.5f, 5.5f}});
            L(p, {{13.5f, 14.5f}, {15.5f, 16.5f}, {17.5f, 14.5f}});
            break;
        case Icon::Comment:
            C(p, {{4.5f, 3.5f},
                  {15.5f, 3.5f},
                  {17, 5},
                  {17, 12},
                  {15.5f, 13.5f},
                  {9, 13.5f},
                  {5.5f, 16.8f},
                  {5.5f, 13.5f},
                  {4.5f, 13.5f},
                  {3, 12},
                  {3, 5}});
            p.dot(6.8f, 8.5f, 1.1f);
            p.dot(10, 8.5f, 1.1f);
            p.dot(13.2f, 8.5f, 1.1f);
            break;
        case Icon::FaceFrame:
            L(p, {{2.5f, 7}, {2.5f, 2.5f}, {7, 2.5f}});
            L(p, {{13, 2.5f}, {17.5f, 2.5f}, {17.5f, 7}});
            L(p, {{2.5f, 13}, {2.5f, 17.5f}, {7, 17.5f}});
            L(p, {{13, 17.5f}, {17.5f, 17.5f}, {17.5f, 13}});
            p.circle(10, 8.5f, 2.4f);
            p.arc(10, 16, 4.5f, 215, 325);
            break;
    }
}

}  // namespace

std::string_view name(Icon icon) noexcept {
    // The bound check gives an empty name for a value outside the table instead of reading past
    // its end.
    const auto i = static_cast<std::size_t>(icon);
    return i < kNames.size() ? kNames[i] : std::string_view{};
}

// Centres the largest square that fits in the rectangle: 40 wide and 24 high gives a side of 24,
// moved 8 to the right. A NaN height stands for no height limit: the width sets the side and the
// square starts at the rectangle's top, since centring with NaN would make every y coordinate NaN.
Pen Pen::fitted(ImDrawList* painter, const Rect& rect, Rgba colour) {
    const float h = rect.height();
    const float side = std::isnan(h) ? rect.width() : std::min(rect.width(), h);
    const float left = rect.min_x + (rect.width() - side) / 2.0f;
    const float top = std::isnan(h) ? rect.min_y : rect.min_y + (h - side) / 2.0f;
    const float scale = side / kDesignSize;
    return Pen{painter, Rect{left, top, left + side, top + side}, std::max(kStrokeUnits * scale, kMinStroke),
               colour, scale};
}

Point Pen::at(Point d) const noexcept {
    // Nothing is clipped here, so design points beyond the square land outside it. With the square
    // at (100, 50) and scale 1.2, (10, 10) becomes (112, 62).
    return Point{square.min_x + d.x * scale, square.min_y + d.y * scale};
}

void Pen::line(std::span<const Point> points) const {
    // Skips strokes that would show nothing and lists too short to form a segment, before any
    // buffer is allocated.
    if (stroke <= 0.0f || colour.a == 0 || points.size() < 2) return;
    std::vector<ImVec2> screen;
    screen.reserve(points.size());
    for (const Point& p : points) screen.push_back(im(at(p)));
    painter->AddPolyline(screen.data(), static_cast<int>(screen.size()), colour.packed(), ImDrawFlags_None,
                         stroke);
}

void Pen::closed(std::span<const Point> points) const {
    if (stroke <= 0.0f || colour.a == 0 || points.size() < 2) return;
    std::vector<ImVec2> screen;
    screen.reserve(points.size());
    for (const Point& p : points) screen.push_back(im(at(p)));
    // The closed flag joins the last point to the first, so callers must not repeat the first
    // point at the end.
    painter->AddPolyline(screen.data(), static_cast<int>(screen.size()), colour.packed(), ImDrawFlags_Closed,
                         stroke);
}

// Takes its colour as an argument instead of using the pen's, and does not depend on the stroke
// width.
void Pen::fill(Point a, Point b, Point c, Rgba fill_colour) const {
    painter->AddTriangleFilled(im(at(a)), im(at(b)), im(at(c)), fill_colour.packed());
}

float corner_radius(float r, float scale) noexcept {
    // Rounds to whole pixels, so small corners can become square: radius 0.3 at scale 1 gives 0,
    // while 1.5 at scale 1.2 gives 1.8 and then 2.
    return std::clamp(std::round(r * scale), 0.0f, kMaxRadius);
}

void Pen::rect(float x0, float y0, float x1, float y1, float r) const {
    if (stroke <= 0.0f || colour.a == 0) return;
    painter->AddRect(im(at({x0, y0})), im(at({x1, y1})), colour.packed(), corner_radius(r, scale),
                     ImDrawFlags_None, stroke);
}

void Pen::rect_fill(float x0, float y0, float x1, float y1, float r) const {
    painter->AddRectFilled(im(at({x0, y0})), im(at({x1, y1})), colour.packed(), corner_radius(r, scale));
}

// Samples the arc in design units and leaves scaling and the visibility check to line. An end
// angle below the start angle draws it anticlockwise.
void Pen::arc(float cx, float cy, float r, float a0, float a1) const {
    std::array<Point, kArcPoints> pts{};
    for (int i = 0; i < kArcPoints; ++i) {
        const float a = radians(a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(kArcPoints - 1));
        pts[static_cast<std::size_t>(i)] = Point{cx + r * std::cos(a), cy + r * std::sin(a)};
    }
    line(pts);
}

void Pen::circle(float cx, float cy, float r) const {
    if (stroke <= 0.0f || colour.a == 0) return;
    // The radius is a length, so it is only scaled, while the centre is also shifted by Pen::at. A
    // segment count of 0 lets ImGui choose one to suit the radius.
    painter->AddCircle(im(at({cx, cy})), r * scale, colour.packed(), 0, stroke);
}

void Pen::dot(float cx, float cy, float r) const {
    painter->AddCircleFilled(im(at({cx, cy})), r * scale, colour.packed());
}

// Gives the star's corners clockwise from the tip, in design units, for both the outline and the
// filled star. Even points are outer and odd ones inner, 36 degrees apart. The -90 puts point 0
// straight up at (10, 3); point 1 follows at about (11.98, 7.77).
std::array<Point, 10> star_pts() noexcept {
    std::array<Point, 10> pts{};
    for (int i = 0; i < 10; ++i) {
        const float a = radians(36.0f * static_cast<float>(i) - 90.0f);
        const float r = i % 2 == 0 ? kStarOuter : kStarOuter * kStarInner;
        pts[static_cast<std::size_t>(i)] =
            Point{kStarCentre.x + r * std::cos(a), kStarCentre.y + r * std::sin(a)};
    }
    return pts;
}

void paint(ImDrawList& painter, const Rect& rect, Icon icon, Rgba colour) {
    // The pen keeps a plain pointer to the draw list, which is fine as the pen lasts only for this
    // call.
    draw(Pen::fitted(&painter, rect, colour), icon);
}

}  // namespace vm::ui::kit::icons
