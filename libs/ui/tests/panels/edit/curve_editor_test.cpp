// The tone-curve flyout: plot geometry, the parametric preview and point-list edits as tables, and the
// editor drawn in frames without a window over the demo library (point clicks, drags, double-clicks,
// channel chips, the reset menu and the preset footer).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <develop/settings.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/edit/curve.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels::edit {
namespace {

using Points = std::vector<geom::Point>;

// The plot keeps 24 units free on the left and right and 6 above and below: at width 300 the side
// is 300 - 48 = 252 and the area height 252 + 12 = 264. Width 128 gives exactly the minimum of 80,
// and at 100 or 60 the side stays 80 although it no longer fits the width. The square's corner
// does not depend on the width: 10 + 24 = 34 and 20 + 6 = 26.
TEST(CurveEditor, PlotSideFollowsTheWidthWithAMinimum) {
    struct Case {
        float width, side, area;
    };
    const Case cases[] = {{100, 80, 92}, {60, 80, 92}, {128, 80, 92}, {300, 252, 264}};
    for (const Case& c : cases) {
        const CurvePlot p = panels::edit::curve_plot(10, 20, c.width);
        EXPECT_FLOAT_EQ(p.side, c.side) << c.width;
        EXPECT_FLOAT_EQ(p.area_height, c.area) << c.width;
        EXPECT_FLOAT_EQ(p.square.min_x, 34);
        EXPECT_FLOAT_EQ(p.square.min_y, 26);
        EXPECT_FLOAT_EQ(p.square.width(), c.side);
    }
}

TEST(CurveEditor, ParametricPreviewLiftsOnlyTheShadowRegion) {
    develop::ToneCurve flat;
    const auto diagonal = panels::edit::parametric_preview(flat);
    ASSERT_EQ(diagonal.size(), 65u);
    // A curve without adjustments gives 65 samples at x = i / 64, so both ends of the range are
    // samples and the values are exact fractions.
    for (std::size_t i = 0; i < diagonal.size(); ++i) EXPECT_DOUBLE_EQ(diagonal[i], i / 64.0);

    develop::ToneCurve shadows;
    shadows.shadows = 100;
    const auto ys = panels::edit::parametric_preview(shadows);
    // The shadow region's bump reaches x = 0.125 + 0.2375 = 0.3625 (input 23.2 / 64).
    for (std::size_t i = 1; i < ys.size() - 1; ++i) {
        // The ends are left out of this loop and checked below: at i = 0 the value equals x, so
        // the strict comparison would fail there. Sample 23 (x = 0.359) is the last one lifted,
        // and sample 24 (x = 0.375) is back on the diagonal exactly.
        const double x = i / 64.0;
        if (x < 0.3625)
            EXPECT_GT(ys[i], x) << x;
        else
            EXPECT_DOUBLE_EQ(ys[i], x) << x;
    }
    EXPECT_DOUBLE_EQ(ys.front(), 0.0);
    EXPECT_DOUBLE_EQ(ys.back(), 1.0);
}

// A move keeps the point's place in the list by holding x at least 0.01 away from the points on
// either side, while y is taken as given. Corners follow the same rule on their one neighboured
// side, so the first corner can travel to 0.99. An index outside the list returns the points
// unchanged.
TEST(CurveEditor, PointMovesStopBeforeTheirNeighbours) {
    const Points corners{{0, 0}, {1, 1}};
    const Points three{{0, 0}, {0.5, 0.5}, {1, 1}};
    struct Case {
        const char* what;
        Points points;
        std::size_t index;
        double x, y;
        Points expected;
    };
    const Case cases[] = {
        {"first corner dragged right", corners, 0, 1.0, 0.2, {{0.99, 0.2}, {1, 1}}},
        {"last corner dragged left", corners, 1, 0.0, 0.7, {{0, 0}, {0.01, 0.7}}},
        {"interior past its right neighbour", three, 1, 1.0, 0.0, {{0, 0}, {0.99, 0.0}, {1, 1}}},
        {"interior past its left neighbour", three, 1, 0.0, 1.0, {{0, 0}, {0.01, 1.0}, {1, 1}}},
        {"interior inside its range", three, 1, 0.3, 0.6, {{0, 0}, {0.3, 0.6}, {1, 1}}},
        {"neighbours too close: no failure",
         {{0, 0}, {0.5, 0.5}, {0.505, 0.6}},
         1,
         0.7,
         0.5,
         {{0, 0}, {0.495, 0.5}, {0.505, 0.6}}},
        {"index outside the list", three, 7, 0.3, 0.3, three},
        {"a lone point moves freely", {{0.4, 0.4}}, 0, 0.9, 0.1, {{0.9, 0.1}}},
    };
    for (const Case& c : cases) {
        const Points got = panels::edit::moved_point(c.points, c.index, c.x, c.y);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The limits come from sums such as 0.505 - 0.01, which need not be exact in binary,
            // hence a tolerance instead of equality.
            EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-12) << c.what << " #" << i;
            EXPECT_NEAR(got[i].y, c.expected[i].y, 1e-12) << c.what << " #" << i;
        }
    }
    // A new point goes in by x, behind points that share it: (0.5, 0.2) lands at index 2, between
    // (0.5, 0.5) and (1, 1). The returned index tells the caller which point was inserted.
    const auto [inserted, at] = panels::edit::with_point(three, {0.5, 0.2});
    EXPECT_EQ(at, 2u) << "after points of equal x";
    EXPECT_EQ(inserted.size(), 4u);
}

// A channel name without a label of its own, such as "luma", falls back to the RGB label. In
// French the sentence is translated but the channel name inside it stays "Red", and the parametric
// label stays in English.
TEST(CurveEditor, TextsInBothLanguages) {
    struct Case {
        kit::Locale language;
        std::string_view channel;
        const char* reset;
    };
    const Case cases[] = {{kit::Locale::En, "green", "Reset Green Channel"},
                          {kit::Locale::En, "master", "Reset RGB Channel"},
                          {kit::Locale::En, "luma", "Reset RGB Channel"},
                          {kit::Locale::Fr, "red", "Réinitialiser le canal Red"},
                          {kit::Locale::Fr, "parametric", "Reset Parametric Curve"},
                          {kit::Locale::En, "parametric", "Reset Parametric Curve"}};
    for (const Case& c : cases) {
        kit::i18n::set_language(c.language);
        EXPECT_EQ(panels::edit::reset_channel_label(c.channel), c.reset) << c.channel;
    }
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(panels::edit::chip_tooltip("Green channel"),
              "Green channel — double-cliquez pour réinitialiser");
    // The language is set without naming an app or session, so it outlasts this test; ending on
    // English leaves the later tests with the texts they expect.
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(panels::edit::chip_tooltip("Green channel"), "Green channel — double-click to reset it");
}

std::unique_ptr<engine::Session> curve_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

// Draws the curve editor for the demo library's active photo, and turns plot coordinates into
// pointer positions. The tests send input through it and then read the curve back from the engine.
struct CurveFrames : testing::WidgetFrames {
    shell::VelmoraApp app{curve_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    catalog::PhotoId photo;

    CurveFrames() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        app.state().curveChannel = shell::CurveChannel::master;
        photo = *app.session().active();
        panel_width = 300;
        // The settings are fetched anew in each frame, so the editor shows what the previous click
        // or drag stored.
        body = [this] { panels::edit::curve_editor(app, *app.session().develop_of(photo)); };
        // Rects come from drawn frames, so some must pass before a test can ask for "curve".
        frames(2);
    }
    engine::Session& s() { return app.session(); }
    const develop::ToneCurve& curve() { return s().develop_of(photo)->curve; }
    // Curve y grows upwards and screen y downwards, so y is measured from the bottom edge: at(0.5,
    // 0.7) is halfway across and 70 % of the height above the bottom.
    ImVec2 at(double x, double y) {
        const kit::Rect sq = rect("curve");
        return ImVec2(sq.min_x + static_cast<float>(x) * sq.width(),
                      sq.max_y - static_cast<float>(y) * sq.height());
    }
    // Frames beyond the double-click time, so that the next click is a click of its own.
    void pause() { frames(30); }
    // Press, movement and release reach the editor in separate frames, with six even steps between
    // the ends; step 6 lands on the target. Sent together, they would not show the intermediate
    // moves of a real drag.
    void drag(ImVec2 from, ImVec2 to) {
        move(from);
        settle();
        press(true);
        settle();
        constexpr int kSteps = 6;
        for (int i = 1; i <= kSteps; ++i) {
            move(ImVec2(from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps));
            settle();
        }
        press(false);
        settle();
    }
};

TEST(CurveEditor, ClicksAddPointsAwayFromOthersAndDoubleClicksRemoveInteriorOnes) {
    CurveFrames f;
    ASSERT_TRUE(f.has("curve"));
    ASSERT_TRUE(f.curve().master.empty());
    // 8 points from the corner: nothing; far from both corners: a point.
    f.click(ImVec2(f.at(0, 0).x + 8, f.at(0, 0).y));
    EXPECT_TRUE(f.curve().master.empty());
    f.pause();
    f.click(f.at(0.5, 0.7));
    // The empty list stands for the straight line: the first point added also writes out both
    // corners, so the size goes from 0 to 3.
    ASSERT_EQ(f.curve().master.size(), 3u);
    EXPECT_NEAR(f.curve().master[1].x, 0.5, 0.01);
    EXPECT_NEAR(f.curve().master[1].y, 0.7, 0.01);

    // A double-click on a corner removes nothing; on the interior point it removes it.
    f.pause();
    // Counted before the double-clicks, so the checks below show that the corner adds no step and
    // the interior point adds one.
    const std::size_t steps = f.s().undo().size();
    f.click(f.at(1, 1));
    f.click(f.at(1, 1));
    EXPECT_EQ(f.curve().master.size(), 3u);
    EXPECT_EQ(f.s().undo().size(), steps);
    f.pause();
    // The position is read from the stored point, which may differ slightly from the place that
    // was clicked.
    const ImVec2 mid = f.at(f.curve().master[1].x, f.curve().master[1].y);
    f.click(mid);
    f.click(mid);
    ASSERT_EQ(f.curve().master.size(), 2u);
    EXPECT_EQ(f.curve().master[0].x, 0.0);
    EXPECT_EQ(f.curve().master[1].x, 1.0);
    EXPECT_EQ(f.s().undo().size(), steps + 1) << "the release after the double-click adds nothing";
}

TEST(CurveEditor, ADragIsOneUndoStepAndStopsBeforeTheNeighbour) {
    CurveFrames f;
    f.click(f.at(0.5, 0.5 + 0.2));
    ASSERT_EQ(f.curve().master.size(), 3u);
    f.pause();
    const std::size_t steps = f.s().undo().size();
    const ImVec2 from = f.at(f.curve().master[1].x, f.curve().master[1].y);
    // The target lies 40 right of the plot and 30 below it. The corner at x = 1 stops the point at
    // 1 - 0.01 = 0.99, and y is clamped to 0.
    f.drag(from, ImVec2(f.at(1, 0).x + 40, f.at(0, 0).y + 30));
    ASSERT_EQ(f.curve().master.size(), 3u);
    EXPECT_NEAR(f.curve().master[1].x, 0.99, 1e-9);
    EXPECT_EQ(f.curve().master[1].y, 0.0) << "below the plot clamps to 0";
    EXPECT_EQ(f.s().undo().size(), steps + 1);
    EXPECT_EQ(f.s().undo().back().label, "Tone Curve");
    EXPECT_FALSE(f.s().interaction().has_value());
}

TEST(CurveEditor, ChipsChooseAndResetOnlyTheirChannel) {
    CurveFrames f;
    f.app.state().curveChannel = shell::CurveChannel::green;
    f.frames(1);
    f.click(f.at(0.4, 0.6));
    // Both channels get a point at the same place, so that resetting green can be told apart from
    // resetting both.
    f.app.state().curveChannel = shell::CurveChannel::red;
    f.pause();
    f.click(f.at(0.4, 0.6));
    ASSERT_FALSE(f.curve().green.empty());
    ASSERT_FALSE(f.curve().red.empty());
    const ImVec2 chip = f.centre(f.rect("curveChannel:green"));
    f.pause();
    f.click(chip);
    EXPECT_EQ(f.app.state().curveChannel, shell::CurveChannel::green);
    // No pause comes before this second click, so the two make a double-click: the first has
    // chosen green, the second empties it.
    f.click(chip);
    EXPECT_TRUE(f.curve().green.empty());
    EXPECT_FALSE(f.curve().red.empty());

    // The plot's menu: the channel's reset entry, then every curve.
    f.move(f.at(0.2, 0.9));
    // Button 1 opens the plot's menu. It goes into the feed directly, and the pointer was moved
    // first so that the press lands on the plot.
    f.feed.push(kit::input::PointerButton{1, true, 0});
    f.feed.push(kit::input::PointerButton{1, false, 0});
    f.settle();
    ASSERT_TRUE(f.has("curveMenu:resetAll"));
    f.click(f.centre(f.rect("curveMenu:resetAll")));
    EXPECT_TRUE(f.curve().red.empty());
}

// A channel word the settings name that is none of the five reads as the parametric curve: a click on
// the plot adds no point to any point curve.
TEST(CurveEditor, AnUnknownStoredChannelShowsTheParametricCurve) {
    CurveFrames f;
    auto read = shell::from_value(*json::parse(R"({"curveChannel": "luma"})"));
    ASSERT_TRUE(read) << read.error();
    f.app.state().curveChannel = read->curveChannel;
    EXPECT_EQ(f.app.state().curveChannel, shell::CurveChannel::parametric);
    // The plot must be drawn once with the new channel before the click, or the click would meet
    // the previous channel's editor.
    f.frames(1);
    // A copy, so the comparison is with the state before the click.
    const develop::ToneCurve before = f.curve();
    f.click(f.at(0.5, 0.8));
    EXPECT_EQ(f.curve().master, before.master);
    EXPECT_EQ(f.curve().red, before.red);
    EXPECT_EQ(f.curve().green, before.green);
    EXPECT_EQ(f.curve().blue, before.blue);
}

TEST(CurveEditor, TheFooterNamesTheMatchingPresetAndAppliesOthers) {
    CurveFrames f;
    ASSERT_TRUE(f.has("dropdown:curvePreset"));
    f.click(f.centre(f.rect("dropdown:curvePreset")));
    ASSERT_TRUE(f.has("curvePreset:Strong Contrast"));
    EXPECT_FALSE(f.has("curvePresetMenu:delete"));
    f.click(f.centre(f.rect("curvePreset:Strong Contrast")));
    EXPECT_FALSE(f.curve().master.empty());
    f.click(f.centre(f.rect("button:curveReset")));
    // Reset leaves an empty list, not the two corners that remain after an interior point is
    // double-clicked away.
    EXPECT_TRUE(f.curve().master.empty());
}

}  // namespace
}  // namespace vm::ui::panels::edit
