/*
 * Turns the profile chosen in the settings into ordinary slider, curve and colour wheel values. A
 * constant table holds one row per built-in profile, and effective() finds the row by id, copies
 * the settings and adds the row's offsets, scaled by the profile amount, on top of what the user
 * set. Small lookup functions map the table's enums to references into that copy, so table entries
 * need no pointers to members. The caller's settings are never written.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <pipeline/profiles.hpp>
#include <string_view>

namespace vm::pipeline::profiles {
namespace {

using develop::DevelopSettings;

// Names the scalar settings a table row may shift. A new enumerator also needs its own case in
// slider(), otherwise its changes would land on contrast.
enum class Slider : std::uint8_t {
    Contrast,
    Highlights,
    Shadows,
    Blacks,
    Vibrance,
    Saturation,
    Texture,
    Clarity,
    CurveHighlights,
    CurveLights,
    CurveDarks,
    CurveShadows,
    MixRedHue,
    MixRedSat,
    MixOrangeSat,
    MixOrangeLum,
    MixYellowHue,
    MixYellowSat,
    MixGreenHue,
    MixGreenSat,
    MixAquaSat,
    MixBlueHue,
    MixBlueSat,
    MixBlueLum,
    MixPurpleSat,
    MixMagentaSat,
    BwRed,
    BwOrange,
    BwYellow,
    BwGreen,
    BwAqua,
    BwBlue,
};

// Selects a point-list curve, unlike the Curve* sliders above, which are single numbers.
enum class Curve : std::uint8_t { Master, Red, Blue };
enum class WheelId : std::uint8_t { Shadows, Midtones, Highlights, Global };

// An offset added to the user's slider value, given for a profile amount of 100.
struct Change {
    Slider slider;
    double value;
};
// Output levels that curve values 0 and 1 are moved to at amount 100. Black 0 with white 1 would
// leave the range as it is.
struct Fade {
    Curve curve;
    double black, white;
};
// Hue is in degrees. Saturation and luminance are in wheel points at amount 100, and only those
// two scale with the amount.
struct Tint {
    WheelId wheel;
    double hue, sat, lum;
};

// Room for the longest row, which uses seven. A longer list than this does not compile.
constexpr std::size_t kMaxChanges = 8;
// Filled by position, so the field order matters to the table below. The counts are written by
// hand and must match the lists: one too low silently drops entries. One too high for fades is
// worse, because an unused Fade reads as Master with black 0 and white 0, which at amount 100
// squeezes the master curve into 0 to 0.55.
struct Row {
    std::string_view id;
    bool bw;
    std::array<Change, kMaxChanges> changes;
    std::size_t n_changes;
    std::array<Fade, 2> fades;
    std::size_t n_fades;
    std::array<Tint, 2> tints;
    std::size_t n_tints;
};

using S = Slider;
using C = Curve;
using W = WheelId;

// The built-in profiles other than "vm.color", which changes nothing.
constexpr Row kRows[] = {
    {"vm.vivid",
     false,
     {{{S::Contrast, 16}, {S::Saturation, 14}, {S::Blacks, -6}, {S::Vibrance, 14}}},
     4,
     {},
     0,
     {},
     0},
    {"vm.neutral",
     false,
     {{{S::Contrast, -18}, {S::Highlights, -10}, {S::Shadows, 8}, {S::Saturation, -10}}},
     4,
     {},
     0,
     {},
     0},
    {"vm.portrait",
     false,
     {{{S::Contrast, -6}, {S::Texture, -6}, {S::MixOrangeSat, -8}, {S::MixOrangeLum, 6}, {S::MixRedSat, -5}}},
     5,
     {},
     0,
     {},
     0},
    {"vm.landscape",
     false,
     {{{S::Contrast, 10},
       {S::Vibrance, 10},
       {S::Clarity, 6},
       {S::MixGreenSat, 14},
       {S::MixAquaSat, 10},
       {S::MixBlueSat, 14},
       {S::MixBlueLum, -6}}},
     7,
     {},
     0,
     {},
     0},
    {"vm.mono", true, {{{S::Contrast, 8}}}, 1, {}, 0, {}, 0},
    {"vm.bw.soft", true, {{{S::Contrast, -14}, {S::BwOrange, 12}}}, 2, {{{C::Master, 0.06, 0.97}}}, 1, {}, 0},
    {"vm.bw.sepia",
     true,
     {{{S::Contrast, 6}}},
     1,
     {{{C::Master, 0.04, 0.98}}},
     1,
     {{{W::Shadows, 28, 18, 0}, {W::Highlights, 45, 14, 0}}},
     2},
    {"vm.bw.mono-rich",
     true,
     {{{S::Contrast, 18},
       {S::CurveLights, 6},
       {S::CurveDarks, -8},
       {S::BwRed, 8},
       {S::BwOrange, 10},
       {S::BwBlue, -12}}},
     6,
     {},
     0,
     {},
     0},
    {"vm.bw.red-filter",
     true,
     {{{S::Contrast, 12},
       {S::BwRed, 40},
       {S::BwOrange, 30},
       {S::BwYellow, 10},
       {S::BwGreen, -20},
       {S::BwAqua, -30},
       {S::BwBlue, -45}}},
     7,
     {},
     0,
     {},
     0},
    {"vm.film.warm-print",
     false,
     {{{S::Contrast, 6}, {S::Saturation, -4}, {S::MixOrangeLum, 4}}},
     3,
     {{{C::Master, 0.04, 0.97}}},
     1,
     {{{W::Highlights, 40, 18, 0}, {W::Shadows, 25, 8, 0}}},
     2},
    {"vm.film.golden-hour",
     false,
     {{{S::Vibrance, 10}, {S::CurveHighlights, -8}, {S::MixYellowHue, -6}, {S::MixOrangeSat, 8}}},
     4,
     {},
     0,
     {{{W::Global, 45, 10, 0}, {W::Highlights, 35, 20, 0}}},
     2},
    {"vm.film.faded-slide",
     false,
     {{{S::Contrast, 14}, {S::Vibrance, 8}, {S::Saturation, 6}, {S::CurveShadows, 10}}},
     4,
     {{{C::Blue, 0.06, 1.0}, {C::Red, 0.0, 0.97}}},
     2,
     {},
     0},
    {"vm.film.cool-fade",
     false,
     {{{S::Contrast, -8}, {S::Saturation, -10}}},
     2,
     {{{C::Master, 0.07, 0.95}}},
     1,
     {{{W::Shadows, 210, 16, 0}, {W::Highlights, 190, 6, 0}}},
     2},
    {"vm.cine.teal-amber",
     false,
     {{{S::Contrast, 10},
       {S::MixOrangeSat, 6},
       {S::MixGreenHue, 20},
       {S::MixGreenSat, -20},
       {S::MixBlueHue, -8}}},
     5,
     {},
     0,
     {{{W::Shadows, 195, 30, 0}, {W::Highlights, 38, 24, 0}}},
     2},
    {"vm.cine.night-blue",
     false,
     {{{S::Contrast, 12}, {S::Saturation, -12}, {S::CurveDarks, -8}}},
     3,
     {},
     0,
     {{{W::Shadows, 220, 28, -4}, {W::Midtones, 215, 10, 0}}},
     2},
    {"vm.cine.neon-dusk",
     false,
     {{{S::Contrast, 10}, {S::Vibrance, 18}, {S::MixPurpleSat, 12}, {S::MixMagentaSat, 12}}},
     4,
     {},
     0,
     {{{W::Shadows, 265, 22, 0}, {W::Highlights, 330, 14, 0}}},
     2},
    {"vm.cine.desert-heat",
     false,
     {{{S::Contrast, 8}, {S::CurveLights, 6}, {S::MixAquaSat, -20}, {S::MixBlueSat, -25}}},
     4,
     {},
     0,
     {{{W::Global, 32, 16, 0}, {W::Highlights, 48, 12, 0}}},
     2},
    {"vm.muted.quiet-green",
     false,
     {{{S::Contrast, -4},
       {S::Saturation, -8},
       {S::MixGreenHue, -10},
       {S::MixGreenSat, -30},
       {S::MixYellowSat, -18},
       {S::MixAquaSat, -15}}},
     6,
     {{{C::Master, 0.04, 1.0}}},
     1,
     {},
     0},
    {"vm.muted.matte-soft",
     false,
     {{{S::Contrast, -12}, {S::Saturation, -14}, {S::CurveHighlights, -6}}},
     3,
     {{{C::Master, 0.08, 0.96}}},
     1,
     {},
     0},
    {"vm.muted.bleached",
     false,
     {{{S::Contrast, 22}, {S::Saturation, -38}, {S::CurveLights, 6}, {S::Clarity, 8}}},
     4,
     {},
     0,
     {},
     0},
    {"vm.muted.pastel-haze",
     false,
     {{{S::Contrast, -18}, {S::Vibrance, 12}, {S::Saturation, -20}}},
     3,
     {{{C::Master, 0.1, 1.0}}},
     1,
     {{{W::Highlights, 330, 6, 0}, {W::Shadows, 200, 6, 0}}},
     2},
};

// Returns a reference into `s`, so the caller can read and write the field in one step. It stays
// valid only as long as `s` does.
double& slider(DevelopSettings& s, Slider k) {
    switch (k) {
        case S::Contrast:
            return s.light.contrast;
        case S::Highlights:
            return s.light.highlights;
        case S::Shadows:
            return s.light.shadows;
        case S::Blacks:
            return s.light.blacks;
        case S::Vibrance:
            return s.color.vibrance;
        case S::Saturation:
            return s.color.saturation;
        case S::Texture:
            return s.effects.texture;
        case S::Clarity:
            return s.effects.clarity;
        case S::CurveHighlights:
            return s.curve.highlights;
        case S::CurveLights:
            return s.curve.lights;
        case S::CurveDarks:
            return s.curve.darks;
        case S::CurveShadows:
            return s.curve.shadows;
        case S::MixRedHue:
            return s.mixer.red.hue;
        case S::MixRedSat:
            return s.mixer.red.sat;
        case S::MixOrangeSat:
            return s.mixer.orange.sat;
        case S::MixOrangeLum:
            return s.mixer.orange.lum;
        case S::MixYellowHue:
            return s.mixer.yellow.hue;
        case S::MixYellowSat:
            return s.mixer.yellow.sat;
        case S::MixGreenHue:
            return s.mixer.green.hue;
        case S::MixGreenSat:
            return s.mixer.green.sat;
        case S::MixAquaSat:
            return s.mixer.aqua.sat;
        case S::MixBlueHue:
            return s.mixer.blue.hue;
        case S::MixBlueSat:
            return s.mixer.blue.sat;
        case S::MixBlueLum:
            return s.mixer.blue.lum;
        case S::MixPurpleSat:
            return s.mixer.purple.sat;
        case S::MixMagentaSat:
            return s.mixer.magenta.sat;
        case S::BwRed:
            return s.bw_mix.red;
        case S::BwOrange:
            return s.bw_mix.orange;
        case S::BwYellow:
            return s.bw_mix.yellow;
        case S::BwGreen:
            return s.bw_mix.green;
        case S::BwAqua:
            return s.bw_mix.aqua;
        case S::BwBlue:
            return s.bw_mix.blue;
    }
    // Reached only for a value that is none of the enumerators; the function still has to return
    // some reference.
    return s.light.contrast;
}

// Master leaves the switch and shares the final return with any unlisted value. The list returned
// may be empty, which fade() handles.
std::vector<geom::Point>& curve(DevelopSettings& s, Curve c) {
    switch (c) {
        case C::Red:
            return s.curve.red;
        case C::Blue:
            return s.curve.blue;
        case C::Master:
            break;
    }
    return s.curve.master;
}

// Shadows shares the final return with any unlisted value.
develop::Wheel& wheel_of(DevelopSettings& s, WheelId w) {
    switch (w) {
        case W::Midtones:
            return s.grading.midtones;
        case W::Highlights:
            return s.grading.highlights;
        case W::Global:
            return s.grading.global;
        case W::Shadows:
            break;
    }
    return s.grading.shadows;
}

}  // namespace

void fade(std::vector<geom::Point>& c, double black, double white, double x) {
    // Fewer than two points define no curve, so the identity line takes their place and gives the
    // fade end points to move. A lone point is discarded.
    if (c.size() < 2) c = {{0.0, 0.0}, {1.0, 1.0}};
    // The limits on lift and top keep them at least 0.1 apart, so a strong fade can neither
    // flatten nor invert the curve.
    const double lift = std::clamp(black * x, 0.0, 0.45);
    const double top = std::clamp(1.0 - (1.0 - white) * x, 0.55, 1.0);
    // The inner clamp keeps the result between lift and top even when a point lies outside 0..1.
    for (auto& p : c) p.y = std::clamp(p.y, 0.0, 1.0) * (top - lift) + lift;
}

// Adds a tint to a wheel that may already hold one. Hue and saturation are treated as the angle
// and length of a vector, so similar hues reinforce each other and opposite ones cancel. Hue 0 at
// saturation 10 plus hue 90 at saturation 10 gives hue 45 at about 14.1.
void wheel(develop::Wheel& w, double hue, double sat, double lum, double x) {
    constexpr double kRad = std::numbers::pi / 180.0;
    const double vx = w.sat * std::cos(w.hue * kRad) + sat * x * std::cos(hue * kRad);
    const double vy = w.sat * std::sin(w.hue * kRad) + sat * x * std::sin(hue * kRad);
    const double r = std::sqrt(vx * vx + vy * vy);
    // Near zero length the angle is meaningless, so the hue is replaced only when there is a real
    // sum.
    if (r > 1e-9) {
        double h = std::fmod(std::atan2(vy, vx) / kRad, 360.0);
        // atan2 gives angles from -180 to 180; negative ones are moved up a turn, so -30 becomes
        // 330.
        if (h < 0.0) h += 360.0;
        w.hue = h;
    } else if (w.sat == 0.0) {
        // A wheel without saturation takes the tint's hue even though the sum is nil. One whose
        // tint was cancelled keeps its own hue.
        w.hue = hue;
    }
    // Two strong tints of like hue can add up to more than 100. The hue was taken from the
    // unclamped sum, so limiting the length does not turn it.
    w.sat = std::clamp(r, 0.0, 100.0);
    w.lum = std::clamp(w.lum + lum * x, -100.0, 100.0);
}

// Returns nullopt when the profile changes nothing: an amount of zero or less, an empty id,
// "vm.color" or an id not in the table. Otherwise the result is a full copy with the profile
// worked in. The copy still carries its profile id and amount, so passing it back in would apply
// the profile twice.
std::optional<develop::DevelopSettings> effective(const develop::DevelopSettings& settings) {
    // Amount 100 gives 1, the table values as written; 200 and above give double.
    const double x = std::clamp(settings.profile.amount / 100.0, 0.0, 2.0);
    const std::string& id = settings.profile.id;
    // Negated so that a NaN x also ends here instead of spreading into the settings.
    if (!(x > 0.0) || id.empty() || id == "vm.color") return std::nullopt;
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (r.id == id) row = &r;
    if (!row) return std::nullopt;
    DevelopSettings s = settings;
    // Black-and-white rows force the treatment at any amount above zero, since it has no halfway
    // state. Colour rows leave the user's treatment alone.
    if (row->bw) s.treatment = develop::Treatment::Bw;
    for (std::size_t i = 0; i < row->n_changes; ++i) {
        double& v = slider(s, row->changes[i].slider);
        // The offset adds to the user's value and the sum stays in slider range. For "vm.vivid" at
        // amount 50, contrast 10 becomes 10 + 16 * 0.5 = 18, while contrast 95 at amount 100 stops
        // at 100.
        v = std::clamp(v + row->changes[i].value * x, -100.0, 100.0);
    }
    for (std::size_t i = 0; i < row->n_fades; ++i)
        fade(curve(s, row->fades[i].curve), row->fades[i].black, row->fades[i].white, x);
    for (std::size_t i = 0; i < row->n_tints; ++i) {
        const Tint& t = row->tints[i];
        wheel(wheel_of(s, t.wheel), t.hue, t.sat, t.lum, x);
    }
    return s;
}

}  // namespace vm::pipeline::profiles
