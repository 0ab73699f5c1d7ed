// The widget kit in GUI contexts without a window: slider rows, buttons and small controls, section
// headers, flyout rows, the preview-only notice and the keyboard focus, driven by input events.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <develop/controls.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/preview_notice.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/section_header.hpp>
#include <ui/kit/slider.hpp>
#include <vector>

#include "widget_frames.hpp"

namespace vm::ui::kit {
namespace {

using testing::WidgetFrames;

const develop::ControlSpec& spec_of(std::string_view id) {
    const auto* s = develop::controls::find(id);
    EXPECT_NE(s, nullptr) << id;
    return *s;
}

TEST(SliderValues, NudgedTypedAndShownTables) {
    const auto& exposure = spec_of("light.exposure");
    const auto& contrast = spec_of("light.contrast");
    const auto& temp = spec_of("wb.temp");
    struct Nudge {
        const develop::ControlSpec& spec;
        double value;
        int direction;
        double expected;
    };
    const Nudge nudges[] = {
        {contrast, 0, 1, 1},   {contrast, 0, -5, -5},  {exposure, 0, 1, 0.05},  {exposure, 1.0, -5, 0.75},
        {temp, 6500, 1, 6550}, {temp, 6500, -5, 6250}, {contrast, 100, 1, 100}, {exposure, -4.98, -1, -5},
    };
    for (const auto& n : nudges)
        EXPECT_NEAR(kit::widgets::nudged(n.spec, n.value, n.direction), n.expected, 1e-9)
            << n.spec.id << " " << n.value << " " << n.direction;

    struct Typed {
        const develop::ControlSpec& spec;
        const char* text;
        std::optional<double> expected;
    };
    const Typed typed[] = {
        {exposure, "1,5", 1.5}, {contrast, "50 %", 50}, {temp, "6500K", 6500},     {temp, " 6500 k ", 6500},
        {contrast, "+12", 12},  {exposure, "1e1", 5},   {exposure, "1.234", 1.23}, {contrast, "-0", 0},
        {contrast, "abc", {}},  {contrast, "", {}},     {contrast, "12a", {}},     {exposure, "inf", {}},
        {exposure, "nan", {}},  {contrast, "--3", {}},  {contrast, "++3", {}},     {contrast, "%", {}},
    };
    for (const auto& t : typed) {
        const auto v = kit::widgets::typed_value(t.spec, t.text);
        ASSERT_EQ(v.has_value(), t.expected.has_value()) << t.text;
        if (v) {
            EXPECT_NEAR(*v, *t.expected, 1e-9) << t.text;
        }
    }

    struct Shown {
        const develop::ControlSpec& spec;
        double value;
        const char* text;
    };
    const Shown shown[] = {
        {exposure, 0.0, "0.00"},  {exposure, -0.0, "0"},     {exposure, -0.001, "0"}, {exposure, 0.001, "0"},
        {exposure, 1.5, "+1.50"}, {exposure, -1.5, "-1.50"}, {contrast, 0, "0"},      {contrast, 12, "+12"},
        {contrast, -0.0, "0"},    {contrast, -7, "-7"},      {temp, 6500.4, "6500"},  {temp, 6500.5, "6501"},
    };
    for (const auto& s : shown) EXPECT_EQ(kit::widgets::shown_value(s.spec, s.value), s.text) << s.value;
}

// A panel with one slider row whose caller keeps the value and turns results into the develop
// commands, as the develop panel does.
struct SliderPanel : WidgetFrames {
    const develop::ControlSpec& spec;
    double value;
    bool enabled = true;
    std::vector<std::string> commands;
    std::vector<kit::widgets::SliderOut> outs;

    explicit SliderPanel(std::string_view id, double start = 0.0) : spec(spec_of(id)), value(start) {
        body = [this] {
            kit::widgets::SliderOut out;
            kit::widgets::slider(out, spec, enabled, std::nullopt, value);
            outs.push_back(out);
            if (out.began && !out.reset) commands.push_back("develop.beginInteraction");
            if (out.changed) {
                commands.push_back("develop.set");
                value = out.value;
            }
            if (out.ended || out.reset) commands.push_back("develop.endInteraction");
        };
        frames(2);
    }
    kit::Rect track() const { return rect("slider:" + std::string(spec.id)); }
    float x_of(double v) const {
        const kit::Rect t = track();
        return t.min_x + static_cast<float>((v - spec.min) / (spec.max - spec.min)) * t.width();
    }
    float mid_y() const { return (track().min_y + track().max_y) / 2; }
};

TEST(SliderFrames, DragIsOneBeginSetsAndOneEndAndClampsOutsideTheTrack) {
    SliderPanel p("light.contrast");
    const kit::Rect t = p.track();
    EXPECT_NEAR(t.min_x, 24.0f + ImGui::GetStyle().WindowPadding.x, 0.01f);
    p.move(ImVec2(p.x_of(0), p.mid_y()));
    p.settle();
    p.press(true);
    p.settle();
    for (float x = p.x_of(0); x < t.max_x + 60; x += 20) {
        p.move(ImVec2(x, p.mid_y()));
        p.settle();
    }
    p.press(false);
    p.settle();
    ASSERT_GE(p.commands.size(), 3u);
    EXPECT_EQ(p.commands.front(), "develop.beginInteraction");
    EXPECT_EQ(p.commands.back(), "develop.endInteraction");
    EXPECT_EQ(std::count(p.commands.begin(), p.commands.end(), "develop.beginInteraction"), 1);
    EXPECT_EQ(std::count(p.commands.begin(), p.commands.end(), "develop.endInteraction"), 1);
    EXPECT_GT(std::count(p.commands.begin(), p.commands.end(), "develop.set"), 3);
    EXPECT_EQ(p.value, 100.0) << "dragged past the right end";
}

TEST(SliderFrames, ADragThatDoesNotMoveTheValueBeginsAndEndsWithoutASet) {
    SliderPanel p("light.contrast", 100);
    p.move(ImVec2(p.track().max_x + 30, p.mid_y()));
    p.settle();
    p.move(ImVec2(p.track().max_x - 1, p.mid_y()));
    p.press(true);
    p.settle();
    p.move(ImVec2(p.track().max_x + 40, p.mid_y()));
    p.settle();
    p.press(false);
    p.settle();
    EXPECT_EQ(p.commands, (std::vector<std::string>{"develop.beginInteraction", "develop.endInteraction"}));
}

TEST(SliderFrames, ShiftDragMovesATenthOfTheRateFromTheValue) {
    SliderPanel p("light.contrast");
    const float y = p.mid_y();
    const float from = p.x_of(0);
    p.move(ImVec2(from, y));
    p.settle();
    p.feed.push(kit::input::Modifiers{kit::input::kShift});
    p.press(true, kit::input::kShift);
    p.settle();
    const float travel = p.track().width() / 2;  // half the track: 100 units unshifted
    for (int i = 1; i <= 10; ++i) {
        p.move(ImVec2(from + travel * static_cast<float>(i) / 10, y));
        p.settle();
    }
    p.press(false, kit::input::kShift);
    p.settle();
    EXPECT_NEAR(p.value, 10.0, 1.0) << "a tenth of 100";
    EXPECT_EQ(p.commands.front(), "develop.beginInteraction");
    EXPECT_EQ(p.commands.back(), "develop.endInteraction");
}

TEST(SliderFrames, ClickOnTheThumbStillSetsBetweenBeginAndEnd) {
    SliderPanel p("light.contrast");
    p.click(ImVec2(p.x_of(0), p.mid_y()));
    EXPECT_EQ(p.commands, (std::vector<std::string>{"develop.beginInteraction", "develop.set",
                                                    "develop.endInteraction"}));
    EXPECT_EQ(p.value, 0.0);
}

TEST(SliderFrames, DoubleClickResetsEvenWhenDisabledWithoutBegin) {
    SliderPanel p("light.exposure", 2.0);
    p.enabled = false;
    p.frames(1);
    const ImVec2 label(p.track().min_x + 5, p.track().min_y - 9);
    p.click(label);
    p.click(label);
    EXPECT_EQ(p.value, 0.0);
    EXPECT_EQ(p.commands, (std::vector<std::string>{"develop.set", "develop.endInteraction"}));
    EXPECT_TRUE(std::any_of(p.outs.begin(), p.outs.end(), [](const auto& o) { return o.reset && !o.began; }));
}

// Types `text` into the value box and finishes with `end` (Enter or Escape).
void type_into(SliderPanel& p, std::u32string_view text, int end) {
    p.click(WidgetFrames::centre(p.rect("sliderValue:" + std::string(p.spec.id))));
    p.frames(3);
    for (const char32_t c : text) p.feed.push(kit::input::Text{c});
    p.settle();
    p.tap(end);
    p.settle();
}

TEST(SliderFrames, TypedValuesCommitOnEnterAndEscapeOrLettersChangeNothing) {
    struct Row {
        const char* id;
        double start;
        std::u32string_view text;
        int end;
        double expected;
        bool set;
    };
    const Row rows[] = {
        {"light.exposure", 0, U"1,5", kit::input::keys::kEnter, 1.5, true},
        {"light.contrast", 0, U"50 %", kit::input::keys::kEnter, 50, true},
        {"wb.temp", 5000, U"6500K", kit::input::keys::kEnter, 6500, true},
        {"light.exposure", 0, U"2", kit::input::keys::kEscape, 0, false},
        {"light.contrast", 10, U"abc", kit::input::keys::kEnter, 10, false},
        {"light.contrast", 10, U"10", kit::input::keys::kEnter, 10, false},
    };
    for (const auto& r : rows) {
        SliderPanel p(r.id, r.start);
        type_into(p, r.text, r.end);
        EXPECT_EQ(p.value, r.expected) << r.id;
        if (r.set) {
            EXPECT_EQ(p.commands, (std::vector<std::string>{"develop.beginInteraction", "develop.set",
                                                            "develop.endInteraction"}))
                << r.id;
        } else {
            EXPECT_TRUE(p.commands.empty()) << r.id;
        }
        EXPECT_TRUE(p.has("sliderValue:" + std::string(r.id)));
    }
}

TEST(SliderFrames, ArrowKeysNudgeOnlyUnderThePointerAndAreConsumed) {
    SliderPanel p("light.exposure");
    bool up_consumed = false;
    const auto inner = p.body;
    p.body = [&] {
        inner();
        up_consumed = up_consumed || keyboard::consumed(kit::input::keys::kUp);
    };
    p.move(ImVec2(600, 500));  // outside the panel
    p.settle();
    p.tap(kit::input::keys::kUp);
    p.settle();
    EXPECT_EQ(p.value, 0.0);
    EXPECT_FALSE(up_consumed);
    p.move(ImVec2(p.x_of(2), p.mid_y()));
    p.settle();
    p.tap(kit::input::keys::kUp);
    p.settle();
    EXPECT_NEAR(p.value, 0.05, 1e-9);
    EXPECT_TRUE(up_consumed);
    p.tap(kit::input::keys::kDown, kit::input::kShift);
    p.settle();
    EXPECT_NEAR(p.value, -0.2, 1e-9);
    EXPECT_EQ(std::count(p.commands.begin(), p.commands.end(), "develop.set"), 2);
}

TEST(SliderFrames, ANarrowRowHasATrackOfOnePointAndFiniteValues) {
    // A row under 46 points would give the track a zero or negative width.
    for (const float width : {46.0f, 40.0f, 10.0f}) {
        const auto lay = kit::widgets::slider_layout(0, width);
        EXPECT_GE(lay.track_width, 1.0f) << width;
    }
    SliderPanel p("light.contrast", 30);
    p.panel_width = 40 + 2 * ImGui::GetStyle().WindowPadding.x;
    p.frames(2);
    EXPECT_NEAR(p.track().width(), 1.0f, 0.01f);
    p.click(ImVec2(p.track().min_x + 3, p.mid_y()));
    EXPECT_TRUE(std::isfinite(p.value));
    EXPECT_EQ(p.value, 100.0);
}

TEST(SliderFrames, ReportsItsAccessibilityNode) {
    SliderPanel p("light.exposure", 1.25);
    ASSERT_EQ(p.nodes.size(), 1u);
    EXPECT_EQ(p.nodes[0].role, access::Role::Slider);
    EXPECT_EQ(p.nodes[0].label, "Exposure");
    EXPECT_EQ(p.nodes[0].value, 1.25);
    EXPECT_TRUE(p.nodes[0].enabled);
}

TEST(Buttons, SizesAndNames) {
    EXPECT_NEAR(kit::widgets::icon_glyph_side(20, 20), 12.4f, 1e-4f);
    EXPECT_EQ(kit::widgets::icon_glyph_side(48, 48), 22.0f);
    EXPECT_EQ(kit::widgets::text_button_width(0), 37.0f);
    EXPECT_EQ(kit::widgets::segment_width(10, 3), 24.0f);
    EXPECT_EQ(kit::widgets::segment_width(100, 0), 100.0f);
    WidgetFrames f;
    const kit::widgets::SegmentOption options[] = {{"Fit", "fit"}, {"Fill", "fill"}, {"100%", "100"}};
    f.body = [&] {
        kit::widgets::text_button("empty", "", false);
        kit::widgets::icon_button("big", 48, 48, Icon::Gear, false, true, "");
        kit::widgets::segmented("zoom", options, 1, 0);
        kit::widgets::dropdown("sort", "Capture Date", {}, Tokens{}.text);
    };
    f.frames(2);
    EXPECT_EQ(f.rect("button:empty").width(), 37.0f);
    EXPECT_EQ(f.rect("button:empty").height(), 24.0f);
    EXPECT_EQ(f.rect("icon:big").width(), 48.0f);
    // per_row 0: one option per row.
    EXPECT_EQ(f.rect("button:zoom-fit").min_x, f.rect("button:zoom-fill").min_x);
    EXPECT_GT(f.rect("button:zoom-fill").min_y, f.rect("button:zoom-fit").max_y - 0.5f);
    EXPECT_TRUE(f.has("dropdown:sort"));
    EXPECT_GE(f.rect("dropdown:sort").height(), 20.0f);
}

TEST(Buttons, ClicksStarsSegmentsAndDisabledIconButtons) {
    WidgetFrames f;
    int rating = 3;
    std::optional<int> star;
    std::optional<std::size_t> segment;
    bool icon_clicked = false;
    const kit::widgets::SegmentOption options[] = {{"One", "a"}, {"Two", "b"}};
    f.body = [&] {
        if (const auto r = kit::widgets::stars("rate", rating, 20)) star = r;
        if (const auto s = kit::widgets::segmented("seg", options, 0, 2)) segment = s;
        icon_clicked |= kit::widgets::icon_button("off", 24, 24, Icon::Trash, true, false, "Delete").clicked;
    };
    f.frames(2);
    f.click(WidgetFrames::centre(f.rect("star:rate:3")));
    EXPECT_EQ(star, 0) << "the current rating's star clears it";
    star.reset();
    f.click(WidgetFrames::centre(f.rect("star:rate:5")));
    EXPECT_EQ(star, 5);
    star.reset();
    f.click(ImVec2(390, 590));
    EXPECT_FALSE(star.has_value());
    f.click(WidgetFrames::centre(f.rect("button:seg-b")));
    EXPECT_EQ(segment, 1u);
    f.click(WidgetFrames::centre(f.rect("icon:off")));
    EXPECT_FALSE(icon_clicked);
}

TEST(Buttons, LabelSetButtonsKeepTheUsersNamesInFrench) {
    i18n::set_language(Locale::Fr);
    WidgetFrames f;
    f.body = [&] {
        kit::widgets::text_button("labelSet-1", "Delete", false);
        kit::widgets::text_button("plain", "Delete", false);
    };
    f.frames(2);
    ASSERT_EQ(f.nodes.size(), 2u);
    EXPECT_EQ(f.nodes[0].label, "Delete");
    EXPECT_NE(f.nodes[1].label, "Delete");
    i18n::set_language(Locale::En);
}

TEST(Buttons, OneLineCutsAtACharacterWithAnEllipsis) {
    WidgetFrames f;
    std::vector<std::string> cut;
    f.body = [&] {
        cut.clear();
        for (const float w : {1000.0f, 40.0f, 0.0f})
            cut.push_back(kit::widgets::one_line("Ééééééééééé long", {}, w));
    };
    f.frames(1);
    EXPECT_EQ(cut[0], "Ééééééééééé long");
    EXPECT_TRUE(cut[1].ends_with("…"));
    EXPECT_LT(cut[1].size(), cut[0].size());
    EXPECT_EQ(cut[2], "…");
}

TEST(SectionHeaders, TheEyeShowsUnderThePointerOrWhenOffAndFlips) {
    WidgetFrames f;
    std::optional<bool> on_eye;
    std::optional<bool> off_eye;
    bool plain_clicked = false;
    f.body = [&] {
        if (const auto r = kit::widgets::section_header("light", "Light", true, true).eye) on_eye = r;
        if (const auto r = kit::widgets::section_header("detail", "Detail", false, false).eye) off_eye = r;
        plain_clicked |= kit::widgets::section_header("plain", "Plain", false, std::nullopt).row.clicked;
        kit::widgets::flyout_row("curve", "Tone Curve", Icon::Curve, false);
    };
    f.move(ImVec2(600, 500));
    f.settle();
    EXPECT_FALSE(f.has("sectionEye:light")) << "on, pointer elsewhere";
    EXPECT_TRUE(f.has("sectionEye:detail")) << "off";
    EXPECT_EQ(f.rect("section:light").height(), 52.0f);
    EXPECT_EQ(f.rect("flyout:curve").height(), 32.0f);
    f.move(WidgetFrames::centre(f.rect("section:light")));
    f.settle();
    ASSERT_TRUE(f.has("sectionEye:light"));
    f.click(WidgetFrames::centre(f.rect("sectionEye:light")));
    EXPECT_EQ(on_eye, false);
    f.click(WidgetFrames::centre(f.rect("sectionEye:detail")));
    EXPECT_EQ(off_eye, true);
    f.move(WidgetFrames::centre(f.rect("section:plain")));
    f.settle();
    EXPECT_FALSE(f.has("sectionEye:plain"));
    f.click(WidgetFrames::centre(f.rect("section:plain")));
    EXPECT_TRUE(plain_clicked);
}

TEST(PreviewNotice, ExplanationTableAndAFrameThatWraps) {
    struct Row {
        Locale locale;
        const char* decoder;
        const char* variant;
    };
    const Row rows[] = {
        {Locale::En, "Canon CR3 (lossless, 14 bit)", "(Canon CR3)"},
        {Locale::En, "  Sony ARW 4.0  ", "(Sony ARW 4.0)"},
        {Locale::Fr, "Nikon HE* (high efficiency)", "(Nikon HE*)"},
    };
    for (const auto& r : rows) {
        i18n::set_language(r.locale);
        const std::string s = kit::widgets::preview_only_explanation(r.decoder);
        EXPECT_NE(s.find(r.variant), std::string::npos) << s;
        EXPECT_EQ(s.starts_with("Kestrane Ruzidav ne sait"), r.locale == Locale::Fr) << s;
    }
    i18n::set_language(Locale::En);
    WidgetFrames f;
    f.panel_width = 200;
    f.body = [] { kit::widgets::preview_only_notice("develop", "Canon CR3 (lossless)"); };
    f.frames(2);
    const kit::Rect r = f.rect("notice:previewOnly:develop");
    EXPECT_NEAR(r.width(), 200 - 2 * ImGui::GetStyle().WindowPadding.x, 0.01f);
    EXPECT_GT(r.height(), 80.0f) << "the sentence wraps over several lines";
    ASSERT_EQ(f.nodes.size(), 1u);
    EXPECT_EQ(f.nodes[0].label, "Preview only: editing the camera's embedded JPEG");
}

TEST(KeyboardFocus, TabAndShiftTabMoveSpaceAndEnterPressWithoutReachingOtherHandlers) {
    WidgetFrames f;
    std::vector<std::string> pressed;
    bool space_left_over = false;
    f.body = [&] {
        for (const char* id : {"a", "b", "c"})
            if (kit::widgets::text_button(id, id, false).clicked) pressed.emplace_back(id);
        // A later handler, as the keymap would be, sees the keys the focus left alone.
        if (ImGui::IsKeyPressed(kit::input::keys::kSpace, false) &&
            !keyboard::consumed(kit::input::keys::kSpace))
            space_left_over = true;
    };
    f.frames(2);
    f.tap(kit::input::keys::kSpace);
    f.settle();
    EXPECT_TRUE(pressed.empty());
    EXPECT_TRUE(space_left_over) << "nothing focused: Space is not used up";
    space_left_over = false;
    f.tap(kit::input::keys::kTab);
    f.settle();
    f.tap(kit::input::keys::kTab);
    f.settle();
    f.tap(kit::input::keys::kSpace);
    f.settle();
    EXPECT_EQ(pressed, std::vector<std::string>{"b"});
    EXPECT_FALSE(space_left_over);
    f.tap(kit::input::keys::kTab, kit::input::kShift);
    f.settle();
    f.tap(kit::input::keys::kEnter);
    f.settle();
    f.tap(kit::input::keys::kTab, kit::input::kShift);
    f.settle();
    f.tap(kit::input::keys::kEnter);
    f.settle();
    EXPECT_EQ(pressed, (std::vector<std::string>{"b", "a", "c"}))
        << "Shift+Tab wraps from the first to the last";
}

}  // namespace
}  // namespace vm::ui::kit
