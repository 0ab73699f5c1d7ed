// The right inspector, the tool strip and the Edit panel: their numbers as tables, and the panel
// drawn in frames without a window over the demo library, driven by pointer and keys.

#include <gtest/gtest.h>

#include <cmath>
#include <develop/controls.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <limits>
#include <raster/histogram.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/edit/grading.hpp>
#include <ui/panels/edit/histogram.hpp>
#include <ui/panels/edit/mixer.hpp>
#include <ui/panels/edit/point_color.hpp>
#include <ui/panels/edit/proof_strip.hpp>
#include <ui/panels/edit/quick_develop.hpp>
#include <ui/panels/edit/white_balance.hpp>
#include <ui/panels/right.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>
#include <ui/views/strip/strip.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels {
namespace {

// A stored width that is not a number. NaN is unequal even to itself, so a row that uses it cannot
// be checked for a kept width with EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Two limits act on the stored width: the range 250 to 520, and the room the open panels leave. At
// 1400 the room is 570, so 900 stops at 520; at 1100 the room of 270 decides. In the last row the
// room is 1000 − 830 = 170, below the minimum, so 250 wins over both the room and the default of
// 270.
TEST(InspectorWidth, StoredWidthWithinTheRangeAndTheRoomLeft) {
    const kit::Tokens tokens;
    const struct {
        float stored;
        bool left;
        bool presets;
        float available;
        float shown;
    } cases[] = {
        {kNaN, false, false, 1552, 270},  // not a number: the default width
        {100, false, false, 1552, 250},  {900, false, false, 1552, 520},
        {400, false, false, 1552, 400},  {900, true, true, 1400, 520},  // 1400 − 270 − 200 − 360 = 570
        {900, true, true, 1100, 270},                                   // 1100 − 270 − 200 − 360 = 270
        {900, true, true, 800, 250},                                    // no room: the minimum
        {kNaN, true, true, 1000, 250},
    };
    for (const auto& c : cases) {
        shell::UiState s;
        s.rightWidth = c.stored;
        s.leftPanel = c.left;
        s.presets = c.presets;
        EXPECT_EQ(panels::shown_width(s, tokens, c.available), c.shown) << c.stored << " in " << c.available;
        // Fitting the panel must not write back to the state: a stored 900 shown as 250 stays 900,
        // so the wide panel can return once there is room again.
        if (!std::isnan(c.stored)) {
            EXPECT_EQ(s.rightWidth, c.stored) << "the stored width is kept";
        }
    }
}

// The relative scale counts in mireds, a million divided by the kelvins, at 0.8 mired a step from
// 6500 K (153.846 mireds). 3000 K lies 179.5 mireds away, about −224 steps, so it is held at −100;
// 100000 K would be about +180 and stops at 100.
TEST(RelativeWhiteBalance, MiredScaleAroundSixtyFiveHundredKelvin) {
    const struct {
        double kelvin;
        double relative;
    } shown[] = {{6500, 0}, {3000, -100}, {100000, 100}, {1e9, 100}};
    for (const auto& c : shown)
        EXPECT_NEAR(panels::edit::white_balance::relative_of(c.kelvin), c.relative, 1e-9);
    // Plus 50 is 153.846 − 50 × 0.8 = 113.846 mireds. The ends are 73.846 and 233.846 mireds,
    // which is why 100 lies 7042 K above the middle and −100 only 2224 K below it.
    EXPECT_NEAR(panels::edit::white_balance::kelvin_of(50), 1'000'000 / 113.84615384615384, 1e-9);
    EXPECT_NEAR(panels::edit::white_balance::kelvin_of(50), 8783.8, 0.05);
    EXPECT_NEAR(panels::edit::white_balance::kelvin_of(100), 13542, 1);
    EXPECT_NEAR(panels::edit::white_balance::kelvin_of(-100), 4276, 1);
    // Tint is clamped without being rescaled: 140 stops at 100, and −7 passes through unchanged.
    EXPECT_EQ(panels::edit::white_balance::relative_tint(140), 100);
    EXPECT_EQ(panels::edit::white_balance::relative_tint(-7), -7);
}

// A histogram with the same count in all 256 bins of a channel. Luma and the total follow green
// alone, so a row that changes red or blue leaves the total at 256 × g, the divisor of the grey
// test below.
raster::Histogram flat(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    raster::Histogram h;
    h.r.assign(256, r);
    h.g.assign(256, g);
    h.b.assign(256, b);
    h.luma.assign(256, g);
    h.total = 256 * g;
    return h;
}

// Smoothing is a mean over five bins, two on each side, divided by the bins that exist. Bin 0
// therefore averages three values and bin 1 four, while the 10 at bin 100 spreads as 10 / 5 = 2
// over bins 98 to 102 and is gone at 103.
TEST(HistogramBox, SmoothingPeakAndScale) {
    std::vector<std::uint32_t> counts(256, 0);
    counts[0] = 500;
    counts[100] = 10;
    const auto s = panels::edit::histogram::smoothed(counts);
    EXPECT_FLOAT_EQ(s[0], 500.0f / 3.0f) << "bins 0…2 exist";
    EXPECT_FLOAT_EQ(s[1], 500.0f / 4.0f);
    EXPECT_FLOAT_EQ(s[98], 2.0f);
    EXPECT_FLOAT_EQ(s[102], 2.0f);
    EXPECT_FLOAT_EQ(s[103], 0.0f);
    // The clipped pile at bin 0 is left out of the peak: bins 2 to 253 only.
    EXPECT_FLOAT_EQ(panels::edit::histogram::peak(s, s, s), 500.0f / 5.0f);
    // An empty histogram has a peak of 1 instead of 0, so scaling by the peak never divides by
    // zero.
    const panels::edit::histogram::Channel zero{};
    EXPECT_EQ(panels::edit::histogram::peak(zero, zero, zero), 1.0f);
    // Heights follow the square root of the share of the peak: √(25 / 100) × 80 = 40, where a
    // linear scale would give 20. A clipped pile can exceed the peak, which leaves out the end
    // bins, so √4 × 80 = 160 has to be cut to 80.
    EXPECT_FLOAT_EQ(panels::edit::histogram::height_of(25, 100, 80), 40.0f);
    EXPECT_FLOAT_EQ(panels::edit::histogram::height_of(400, 100, 80), 80.0f) << "capped at the top";
}

TEST(HistogramBox, MonochromeTestAndClippingIndicators) {
    using panels::edit::histogram::monochrome;
    using panels::edit::histogram::smoothed;
    const raster::Histogram empty = flat(0, 0, 0);
    EXPECT_TRUE(monochrome(smoothed(empty.r), smoothed(empty.g), smoothed(empty.b)))
        << "total 0: one grey curve";
    // With no pixels counted the shares are exactly zero. A plain 0 / 0 would give NaN, which this
    // comparison would reject.
    EXPECT_EQ(empty.clipping(), (std::pair<float, float>{0.0f, 0.0f}));
    const struct {
        std::uint32_t r, g, b;
        bool mono;
    } cases[] = {
        {100, 100, 100, true}, {101, 100, 100, true}, {102, 100, 100, false}, {100, 100, 103, false}};
    // d / g: |r − g| × 256 / (100 × 256); 0.01 stays grey, 0.02 draws the three colours.
    for (const auto& c : cases) {
        // Smoothing leaves a flat channel as it is, ends included, so the difference the grey test
        // sees is the one in the table. The last row differs in blue only, which shows that blue
        // is compared as well as red.
        const raster::Histogram h = flat(c.r, c.g, c.b);
        EXPECT_EQ(monochrome(smoothed(h.r), smoothed(h.g), smoothed(h.b)), c.mono) << c.r << " " << c.b;
    }
    EXPECT_TRUE(panels::edit::histogram::indicator_lit(0.0031f));
    // The limit itself does not light the indicator: the share must be above 0.003.
    EXPECT_FALSE(panels::edit::histogram::indicator_lit(0.003f));
    EXPECT_FALSE(panels::edit::histogram::indicator_lit(0.0f));
}

// The separator is the given colour at 70 percent, with alpha scaled along with the channels: 28 ×
// 0.7 = 19.6 gives 20, and 255 × 0.7 = 178.5 gives 179.
TEST(ToolStrip, SeparatorColourAndWhichButtonsReact) {
    EXPECT_EQ(views::strip::separator_colour(kit::Rgba{28, 36, 82, 255}), (kit::Rgba{20, 25, 57, 179}));
    EXPECT_EQ(views::strip::separator_colour(kit::Rgba{255, 255, 255, 255}), (kit::Rgba{179, 179, 179, 179}));
    for (const auto name : views::strip::kButtonNames) {
        EXPECT_TRUE(views::strip::enabled(name, true)) << name;
        // When the second argument is false, these two buttons alone still react; a button added
        // to kButtonNames falls under the same rule here.
        EXPECT_EQ(views::strip::enabled(name, false), name == "activity" || name == "more") << name;
    }
    shell::UiState s;
    s.right = shell::RightPanel::profiles;
    s.presets = true;
    // Names are gathered in strip order, so the expected list checks both which buttons are lit
    // and that nothing else is. The profiles panel has no lit button of its own here: it lights
    // "edit", next to "presets", which follows its own flag.
    std::vector<std::string_view> lit;
    for (const auto name : views::strip::kButtonNames)
        if (views::strip::highlighted(name, s)) lit.push_back(name);
    EXPECT_EQ(lit, (std::vector<std::string_view>{"presets", "edit"}));
    s.right = shell::RightPanel::redEye;
    s.presets = false;
    lit.clear();
    for (const auto name : views::strip::kButtonNames)
        if (views::strip::highlighted(name, s)) lit.push_back(name);
    EXPECT_EQ(lit, std::vector<std::string_view>{"redeye"});
}

// The French rows take the control names from the translation table itself, so a reworded
// translation does not break them; the sentence around the name is fixed text.
TEST(EditTexts, FormattedInBothLanguages) {
    const struct {
        kit::Locale language;
        std::string sync, quick, third, temp, proof;
    } cases[] = {
        {kit::Locale::En, "Auto Sync: edits apply to 3 photos", "Quick Develop · 12 photos",
         "Exposure +0.3333333333333333 on every selected photo", "Temp -500 on every selected photo",
         "Proof Copy (Display P3)"},
        {kit::Locale::Fr, "Synchro auto : les réglages s'appliquent à 3 photos",
         "Développement rapide · 12 photos",
         std::string(kit::i18n::french().find("Exposure")) +
             " +0.3333333333333333 sur chaque photo sélectionnée",
         std::string(kit::i18n::french().find("Temp")) + " -500 sur chaque photo sélectionnée",
         "Copie d'épreuvage (Display P3)"},
    };
    for (const auto& c : cases) {
        // The language is a setting outside the table, so it must be in place before the texts are
        // built.
        kit::i18n::set_language(c.language);
        EXPECT_EQ(panels::edit::auto_sync_text(3), c.sync);
        EXPECT_EQ(panels::edit::quick_heading(12), c.quick);
        // One third is printed with all the digits needed to read it back, and a positive step
        // carries a plus sign, while a negative one has just its own minus.
        EXPECT_EQ(panels::edit::quick_tooltip("Exposure", 1.0 / 3.0), c.third);
        EXPECT_EQ(panels::edit::quick_tooltip("Temp", -500), c.temp);
        EXPECT_EQ(panels::edit::proof_copy_name(shell::OutputSpace::displayP3), c.proof);
    }
    // The loop ends in French. Going back to English serves the checks below and the tests that
    // run after this one.
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(panels::edit::quick_tooltip("Contrast", 20), "Contrast +20 on every selected photo");
    EXPECT_EQ(panels::edit::quick_tooltip("Temp", 500), "Temp +500 on every selected photo");
    EXPECT_EQ(panels::edit::proof_copy_name(shell::OutputSpace::rec2020), "Proof Copy (Rec. 2020)");
}

// A photo counts as black and white by its treatment, by the exact profile "vm.mono" or by the
// prefix "vm.bw.", even with nothing after it. "vm.mon" shows that part of a name is not enough.
TEST(EditPanel, BlackAndWhiteLookAndRelativeBalanceShown) {
    const struct {
        std::string profile;
        develop::Treatment treatment;
        bool bw;
    } cases[] = {
        {"vm.color", develop::Treatment::Color, false}, {"vm.mono", develop::Treatment::Color, true},
        {"vm.bw.x", develop::Treatment::Color, true},   {"vm.bw.", develop::Treatment::Color, true},
        {"vm.mon", develop::Treatment::Color, false},   {"vm.color", develop::Treatment::Bw, true},
    };
    for (const auto& c : cases) {
        develop::DevelopSettings s;
        s.profile.id = c.profile;
        s.treatment = c.treatment;
        EXPECT_EQ(panels::edit::black_and_white(s), c.bw) << c.profile;
    }
    const struct {
        std::string format;
        catalog::MediaKind kind;
        bool preview_only;
        bool absolute;
        double temp_shown;
    } photos[] = {
        {"dng", catalog::MediaKind::Raw, false, true, 5100},
        {"cr2", catalog::MediaKind::Raw, false, false, 6500},
        {"jpg", catalog::MediaKind::Image, false, false, 5100},
        {"dng", catalog::MediaKind::Raw, true, false, 5100},
    };
    // Absolute kelvin is kept for the raw DNG that is not limited to a preview. The CR2 row shows
    // 6500 in place of its stored 5100, while the JPEG and the preview-only DNG lose the absolute
    // scale but keep their 5100.
    for (const auto& p : photos) {
        catalog::Photo photo =
            catalog::Photo::make(catalog::PhotoId{1}, catalog::Source{}, "a", p.format, 10, 10, "");
        photo.kind = p.kind;
        if (p.preview_only) photo.preview_only = "Sony ARW 4.0 (lossless)";
        develop::DevelopSettings s;
        s.wb.temp = 5100;
        s.wb.tint = 12;
        // Starts as true, so that a false result proves the call wrote it.
        bool absolute = true;
        panels::edit::shown_settings(&photo, s, absolute);
        EXPECT_EQ(absolute, p.absolute) << p.format;
        EXPECT_EQ(s.wb.temp, p.temp_shown) << p.format;
    }
    develop::DevelopSettings s;
    s.wb.temp = 5100;
    bool absolute = true;
    panels::edit::shown_settings(nullptr, s, absolute);
    EXPECT_FALSE(absolute) << "a photo missing from the catalog";
}

// Unknown names fall back to band 0, the same answer as "red". Capitals, a trailing space and a
// shortened name all count as unknown, so nothing is trimmed or matched by prefix.
TEST(ColourMixer, BandChosenByExactName) {
    const struct {
        const char* mode;
        std::size_t band;
    } cases[] = {{"red", 0},    {"Red", 0},     {"pink", 0},     {"", 0},     {"hue", 0},
                 {"orange", 1}, {"yellow", 2},  {"green", 3},    {"aqua", 4}, {"blue", 5},
                 {"purple", 6}, {"magenta", 7}, {"magenta ", 0}, {"aqu", 0}};
    for (const auto& c : cases) EXPECT_EQ(panels::edit::band_index(c.mode), c.band) << '"' << c.mode << '"';
}

// A stored index past the end shows the last entry: 7 of 3 becomes 2. With no entries there is no
// last one, and count − 1 would wrap round in unsigned arithmetic, so 5 is returned as it came.
TEST(PointColour, SelectionClampAndSwatchColours) {
    const struct {
        std::uint64_t stored;
        std::size_t count;
        std::uint64_t shown;
    } clamps[] = {{7, 3, 2}, {1, 3, 1}, {0, 1, 0}, {5, 0, 5}, {0, 0, 0}};
    for (const auto& c : clamps)
        EXPECT_EQ(panels::edit::clamped_index(c.stored, c.count), c.shown) << c.stored;
    // Grey follows lightness: L = 0.5 is linear 0.125, sRGB byte 99; black and white at the ends.
    const struct {
        double lum;
        std::uint8_t byte;
    } greys[] = {{0.0, 0}, {0.5, 99}, {1.0, 255}};
    for (const auto& g : greys) {
        develop::PointColor p;
        p.lum = g.lum;
        // Without chroma the hue has no effect, so the three channels must agree; the tolerance of
        // 1 covers rounding.
        p.chroma = 0.0;
        const kit::Rgba c = panels::edit::swatch(p);
        EXPECT_NEAR(c.r, g.byte, 1) << g.lum;
        EXPECT_NEAR(c.g, g.byte, 1) << g.lum;
        EXPECT_NEAR(c.b, g.byte, 1) << g.lum;
    }
    // A green far outside sRGB is clipped channel by channel rather than wrapped or lost.
    develop::PointColor green;
    green.lum = 0.8;
    green.chroma = 0.4;
    green.hue = 140;
    const kit::Rgba c = panels::edit::swatch(green);
    EXPECT_EQ(c.r, 0);
    EXPECT_GT(c.g, 200);
    EXPECT_EQ(c.a, 255);
}

// The wheels are expected symmetric about the middle of the width: 150 for the midtones, and 66 to
// either side for the other two. The loop pairs wheels and rows by position, so their order is
// checked too.
TEST(GradingWheels, PlacesRimColoursAndPointerValues) {
    namespace g = panels::edit::grading;
    const auto w = g::wheels(0, 0, 300);
    const struct {
        std::string_view key;
        float cx, cy, r;
    } placed[] = {{"midtones", 150, 60, 44}, {"shadows", 84, 170, 38}, {"highlights", 216, 170, 38}};
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].key, placed[i].key);
        EXPECT_FLOAT_EQ(w[i].cx, placed[i].cx) << placed[i].key;
        EXPECT_FLOAT_EQ(w[i].cy, placed[i].cy) << placed[i].key;
        EXPECT_EQ(w[i].radius, placed[i].r) << placed[i].key;
    }
    // The rim has 48 vertices, 7.5 degrees apart. One step is an eighth of the way from red to
    // yellow, which lifts green from 50 to 70.
    const float step = 2.0f * 3.14159265f / 48.0f;
    EXPECT_EQ(g::rim_colour(0), (kit::Rgba{204, 50, 50}));
    EXPECT_EQ(g::rim_colour(step), (kit::Rgba{204, 70, 50})) << "7.5 degrees";
    EXPECT_EQ(g::rim_colour(48 * step), (kit::Rgba{204, 50, 50})) << "the last rim vertex meets the first";
    // Angles run anticlockwise from the right, though screen y grows downwards, so a pointer above
    // the centre gives 90. Values are whole numbers: the point 0.4 degrees below the right is
    // 359.6, which rounds to 360 and is not folded back to 0.
    const struct {
        float px, py;
        double hue, sat;
    } pointer[] = {
        {100, 100, 0, 0},    // the centre
        {100, 56, 90, 100},  // the rim straight above
        {100, 144, 270, 100},
        {188, 100, 0, 100},  // two radii to the right: still 100
        {100 + 44 * std::cos(-0.4f * 0.017453292f), 100 - 44 * std::sin(-0.4f * 0.017453292f), 360, 100},
        {122, 100, 0, 50},
    };
    for (const auto& p : pointer) {
        const auto v = g::at_pointer(p.px, p.py, 100, 100, 44);
        EXPECT_EQ(v.hue, p.hue) << p.px << "," << p.py;
        EXPECT_EQ(v.sat, p.sat) << p.px << "," << p.py;
    }
}

}  // namespace
}  // namespace vm::ui::panels
