// The Edit panel and the inspector drawn in frames without a window over the demo library: what a
// drag, a click or a disabled row sends, read back from the engine's settings and undo steps.

#include <gtest/gtest.h>

#include <develop/controls.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/right.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels::edit {
namespace {

std::unique_ptr<engine::Session> demo_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

// Draws the Edit panel for the demo library's active photo. Tests act on it with the pointer or
// through commands and read the result from the engine, so a passing check means that the value
// was stored and not merely shown.
struct EditFrames : testing::WidgetFrames {
    shell::VelmoraApp app{demo_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    catalog::PhotoId photo;
    float scroll = 0.0f;  // how far the panel is scrolled down

    EditFrames() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        app.state().histogram = false;
        photo = *app.session().active();
        panel_width = 380;
        // The scroll offset is requested before the panel is drawn, and ImGui applies it when the
        // window next begins. After changing scroll a test therefore draws two frames before it
        // reads a rect.
        body = [this] {
            ImGui::SetScrollY(scroll);
            panels::edit::show(app, photo);
        };
        frames(2);
    }
    engine::Session& session() { return app.session(); }
    // Reads the stored settings, not the slider. Key and photo must exist, since both results are
    // dereferenced unchecked; without an id it is the photo chosen at the start, whatever is
    // selected now.
    double value(std::string_view key, std::optional<catalog::PhotoId> id = std::nullopt) {
        return *develop::controls::get(*session().develop_of(id.value_or(photo)), key);
    }
    // Runs the command without naming a photo, so it acts on the current selection, which may
    // differ from the photo that value() reads by default. A failed assertion here leaves this
    // helper but not the calling test.
    void set(std::string_view key, double v) {
        json::Value p = json::Value::object();
        p.set("control", std::string(key));
        p.set("value", v);
        ASSERT_TRUE(app.run("develop.set", std::move(p)));
    }
    // Maps a control's value linearly onto its track: the minimum is the left edge, the maximum
    // the right one, and a value a quarter of the way through the range sits a quarter along. The
    // row must have been drawn, as the track comes from its rect.
    float x_of(std::string_view key, double v) {
        const develop::ControlSpec& spec = *develop::controls::find(key);
        const kit::Rect t = rect("slider:" + std::string(key));
        return t.min_x + static_cast<float>((v - spec.min) / (spec.max - spec.min)) * t.width();
    }
    float mid_y(std::string_view key) {
        const kit::Rect t = rect("slider:" + std::string(key));
        return (t.min_y + t.max_y) / 2;
    }
    // Replaces the whole list of open sections, then draws so that the rows' new positions are
    // known.
    void open_only(std::vector<std::string> sections) {
        app.state().openSections = std::move(sections);
        frames(2);
    }
};

TEST(EditPanelFrames, ADragOfExposureIsOneInteractionOnTheStepGrid) {
    EditFrames f;
    // Set before the steps are counted, so this change is not taken for part of the drag.
    f.set("light.exposure", 0.0);
    const std::size_t steps = f.session().undo().size();
    const float y = f.mid_y("light.exposure");
    f.move(ImVec2(f.x_of("light.exposure", 0.0), y));
    f.settle();
    f.press(true);
    f.settle();
    std::optional<std::string> during;
    // Ten moves of 0.15 take the pointer from 0 to 1.5. Halfway, at 0.75, the interaction has to
    // be open and carry the control's label.
    for (int i = 1; i <= 10; ++i) {
        f.move(ImVec2(f.x_of("light.exposure", 0.15 * i), y));
        f.settle();
        if (i == 5) {
            during = f.app.state().active_control;
            ASSERT_TRUE(f.session().interaction().has_value());
            EXPECT_EQ(f.session().interaction()->label, "Exposure");
        }
    }
    f.press(false);
    f.settle();
    EXPECT_EQ(during, std::optional<std::string>("light.exposure"));
    EXPECT_FALSE(f.app.state().active_control.has_value());
    EXPECT_FALSE(f.session().interaction().has_value());
    const double v = f.value("light.exposure");
    // The pointer's resolution on the track decides how close the value gets, so 1.5 is met within
    // 0.03. The stored value must still be a whole number of hundredths.
    EXPECT_NEAR(v, 1.5, 0.03) << "within a pointer step of 1.5";
    EXPECT_NEAR(v * 100, std::round(v * 100), 1e-9) << "on the 0.01 grid";
    ASSERT_EQ(f.session().undo().size(), steps + 1) << "the whole drag is one undo step";
    EXPECT_EQ(f.session().undo().back().label, "Exposure");
}

TEST(EditPanelFrames, ADimmedRowSendsNothingEvenOnDoubleClick) {
    EditFrames f;
    f.scroll = 250;
    f.open_only({"effects"});
    // While the amount is 0 the midpoint row is dimmed, which is the state that the first half of
    // this test needs.
    ASSERT_EQ(f.value("vignette.amount"), 0.0);
    // The command still sets a dimmed control. 70 differs from the default of 50, so a reset that
    // slipped through would be noticed.
    f.set("vignette.midpoint", 70.0);
    f.frames(1);
    // A marker that is no control's key: if the dimmed row took the pointer, it would replace or
    // clear it.
    f.app.state().active_control = "kept";
    const std::size_t steps = f.session().undo().size();
    const kit::Rect t = f.rect("slider:vignette.midpoint");
    ASSERT_GT(t.width(), 0.0f);
    // The label sits above the track, so this point is 9 over the slider's top edge and 5 in from
    // its left end. A double-click there resets an operable row.
    const ImVec2 label(t.min_x + 5, t.min_y - 9);
    f.click(label);
    f.click(label);
    f.click(ImVec2(f.x_of("vignette.midpoint", 10), f.mid_y("vignette.midpoint")));
    EXPECT_EQ(f.value("vignette.midpoint"), 70.0);
    EXPECT_EQ(f.session().undo().size(), steps);
    EXPECT_EQ(f.app.state().active_control, std::optional<std::string>("kept"));
    // A non-zero amount, negative included, makes the row operable from the next frame.
    f.set("vignette.amount", -20.0);
    // The row has to be redrawn as operable before it is clicked. The label position from above is
    // used again, so the row must not have moved.
    f.frames(2);
    f.click(label);
    f.click(label);
    EXPECT_EQ(f.value("vignette.midpoint"), 50.0) << "the double-click reset";
}

TEST(EditPanelFrames, SectionHeadersToggleAndEyesSwitchSections) {
    EditFrames f;
    f.open_only({});
    // The eye shows while the pointer is over the row; a click switches the closed section off and
    // leaves it closed.
    f.move(testing::WidgetFrames::centre(f.rect("section:calibration")));
    // The eye has no rect until a frame has been drawn with the pointer over the header.
    f.settle();
    ASSERT_TRUE(f.has("sectionEye:calibration"));
    f.click(testing::WidgetFrames::centre(f.rect("sectionEye:calibration")));
    EXPECT_FALSE(f.session().develop_of(f.photo)->section_enabled("calibration"));
    // The eye lies in the header's row, but its click must not also count as a click on the
    // header, which would open the section.
    EXPECT_TRUE(f.app.state().openSections.empty());
    f.click(testing::WidgetFrames::centre(f.rect("section:effects")));
    EXPECT_EQ(f.app.state().openSections, std::vector<std::string>{"effects"});
    f.frames(1);
    EXPECT_TRUE(f.has("slider:effects.clarity"));
    // Single-section mode: opening one closes the others.
    f.app.state().singlePanel = true;
    f.click(testing::WidgetFrames::centre(f.rect("section:light")));
    // Effects was open from the click before; single-section mode replaces the list instead of
    // adding to it.
    EXPECT_EQ(f.app.state().openSections, std::vector<std::string>{"light"});
}

TEST(EditPanelFrames, AFailedSetLeavesTheOldValueAndTheErrorInStatus) {
    EditFrames f;
    f.set("light.contrast", 10.0);
    // With nothing selected the command has no photo to change. The panel is still drawn, because
    // the body passes the photo's id itself, so the slider can be clicked.
    f.session().select(engine::Selection{});
    f.frames(1);
    f.click(ImVec2(f.x_of("light.contrast", 60), f.mid_y("light.contrast")));
    EXPECT_FALSE(f.app.state().status.empty());
    // Looked up by id, so it works without a selection and shows that the photo kept its value.
    EXPECT_EQ(f.value("light.contrast"), 10.0);
}

TEST(EditPanelFrames, ControlRowsSkipUnknownKeysAndTheTargetedButtonArmsAndDisarms) {
    EditFrames f;
    develop::DevelopSettings s;
    // Replaces the whole panel with two rows and a button. An unknown key must draw nothing and
    // must not keep the row after it from appearing.
    f.body = [&] {
        panels::edit::control(f.app, s, "light.nope", true);
        panels::edit::control(f.app, s, "light.exposure", true);
        panels::edit::tat_button(f.app, shell::Tool::targetedCurve,
                                 "Targeted adjustment: drag up/down on the photo to adjust the curve there");
    };
    f.frames(2);
    EXPECT_FALSE(f.has("slider:light.nope"));
    EXPECT_TRUE(f.has("slider:light.exposure"));
    const ImVec2 button = testing::WidgetFrames::centre(f.rect("icon:tat-curve"));
    const struct {
        std::string before, after;
    } cases[] = {{"", "tat:curve"}, {"tat:curve", ""}, {"pointColor", "tat:curve"}};
    for (const auto& c : cases) {
        f.app.state().tool = shell::parse_word<shell::Tool>(c.before).value();
        f.click(button);
        EXPECT_EQ(shell::word_of(f.app.state().tool), c.after) << c.before;
    }
}

TEST(EditPanelFrames, AutoSyncBannerAndQuickDevelopWithSeveralPhotos) {
    EditFrames f;
    const auto visible = *f.session().visible();
    ASSERT_GE(visible.size(), 3u);
    // The list holds the selected photos and the second value is the active one among them.
    f.session().select(engine::Selection{{visible[0], visible[1], visible[2]}, visible[0]});
    json::Value on = json::Value::object();
    on.set("on", true);
    ASSERT_TRUE(f.session().execute("develop.autoSync", std::move(on)));
    f.app.state().view = shell::ViewMode::detail;
    f.frames(2);
    EXPECT_TRUE(f.has("button:autoSyncOff"));
    // Several photos are selected here too, so it is the detail view that hides Quick Develop; the
    // switch to the grid below brings it out.
    EXPECT_FALSE(f.has("button:quick-light.exposure-▶"));
    f.app.state().view = shell::ViewMode::photoGrid;
    f.frames(2);
    ASSERT_TRUE(f.has("button:quick-light.exposure-▶"));
    EXPECT_LT(f.rect("button:quick-light.exposure-▶").min_y, f.rect("button:autoSyncOff").min_y);
    f.click(testing::WidgetFrames::centre(f.rect("button:autoSyncOff")));
    EXPECT_FALSE(f.session().auto_sync());
    // Each of two photos moves from its own exposure, in one undo step.
    f.session().select(engine::Selection{{visible[0], visible[1]}, visible[0]});
    // Auto-sync is off by now, so the value reaches the active photo alone. Swapping the active
    // photo between the two calls gives the pair different exposures, 0.5 and 1.8.
    f.set("light.exposure", 0.5);
    f.session().select(engine::Selection{{visible[0], visible[1]}, visible[1]});
    f.set("light.exposure", 1.8);
    f.frames(2);
    const std::size_t steps = f.session().undo().size();
    f.click(testing::WidgetFrames::centre(f.rect("button:quick-light.exposure-▶")));
    // The button adds a third of a stop to each photo's own value: 0.5 becomes 0.8333 and 1.8
    // becomes 2.1333. Setting both to the active photo's result would give equal numbers.
    EXPECT_EQ(f.value("light.exposure", visible[0]), 0.8333333333333333);
    EXPECT_EQ(f.value("light.exposure", visible[1]), 2.1333333333333333);
    EXPECT_EQ(f.session().undo().size(), steps + 1);
}

TEST(EditPanelFrames, VignetteStyleSendsAMergeAndCheckBoxesSwitchOptics) {
    EditFrames f;
    f.open_only({"effects", "optics"});
    f.click(testing::WidgetFrames::centre(f.rect("button:vignetteStyle-paintOverlay")));
    EXPECT_EQ(f.session().develop_of(f.photo)->vignette.style, develop::VignetteStyle::PaintOverlay);
    // With effects closed, the optics rows move up to where the unscrolled panel can be clicked.
    f.open_only({"optics"});
    EXPECT_FALSE(f.has("slider:optics.profileDistortion"));
    f.click(testing::WidgetFrames::centre(f.rect("check:lensProfile")));
    EXPECT_TRUE(f.session().develop_of(f.photo)->optics.lens_profile);
    EXPECT_EQ(f.session().undo().back().label, "Lens Corrections");
    f.frames(1);
    EXPECT_TRUE(f.has("slider:optics.profileDistortion")) << "shown, dimmed: the demo photo has no lens data";
    EXPECT_FALSE(f.has("slider:optics.caRed")) << "only inside the open defringe flyout";
    // The flyout's header has to be scrolled into view before the pointer can reach it.
    f.scroll = 400;
    f.frames(2);
    f.click(testing::WidgetFrames::centre(f.rect("flyout:defringe")));
    f.frames(1);
    EXPECT_TRUE(f.has("slider:optics.caRed"));
}

TEST(InspectorFrames, EmptyWithoutAnActivePhotoAndTheEditPanelWithOne) {
    EditFrames f;
    f.body = [&] { panels::show(f.app, kit::Rect{0, 0, 1200, 600}); };
    f.frames(2);
    EXPECT_TRUE(f.has("panel:right_panel"));
    // The panel takes its default width of 270 from the right edge of the area: 1200 - 270 = 930.
    EXPECT_EQ(f.rect("panel:right_panel"), (kit::Rect{930, 0, 1200, 600}));
    EXPECT_TRUE(f.has("section:light"));
    // Clearing the selection also leaves no active photo; the panel's frame stays while its
    // sections go.
    f.session().select(engine::Selection{});
    f.frames(2);
    EXPECT_TRUE(f.has("panel:right_panel"));
    EXPECT_FALSE(f.has("section:light"));
    EXPECT_FALSE(f.has("button:auto"));
}

TEST(EditPanelFrames, MixerChipsTargetsAndTheBlackAndWhiteMix) {
    EditFrames f;
    // The flyout is opened through the state before the section is drawn, so its chips are there
    // at the first check.
    f.app.state().openFlyouts = {"mixer"};
    f.scroll = 250;
    f.open_only({"color"});
    ASSERT_TRUE(f.has("mixerBand:aqua"));
    EXPECT_TRUE(f.has("slider:mixer.red.hue")) << "the default mode selects red";
    f.click(testing::WidgetFrames::centre(f.rect("mixerBand:aqua")));
    EXPECT_EQ(f.app.state().mixerMode, shell::MixerBand::aqua);
    f.frames(1);
    for (const char* key : {"slider:mixer.aqua.hue", "slider:mixer.aqua.sat", "slider:mixer.aqua.lum"})
        EXPECT_TRUE(f.has(key)) << key;
    EXPECT_FALSE(f.has("slider:mixer.red.hue"));
    // The saturation target disarms itself when it is already armed, and replaces the hue target
    // or the white-balance picker otherwise.
    const struct {
        std::string before, after;
    } arming[] = {{"tat:sat", ""}, {"tat:hue", "tat:sat"}, {"wbPicker", "tat:sat"}};
    for (const auto& c : arming) {
        f.app.state().tool = shell::parse_word<shell::Tool>(c.before).value();
        f.frames(1);
        f.click(testing::WidgetFrames::centre(f.rect("button:tatMixer-sat")));
        EXPECT_EQ(shell::word_of(f.app.state().tool), c.after) << c.before;
    }
    // The black-and-white look: one target, the Auto button and the band's one slider.
    ASSERT_TRUE(f.app.run("develop.treatment", json::Value::object()));
    f.frames(2);
    EXPECT_TRUE(f.has("button:tatMixer-lum"));
    EXPECT_FALSE(f.has("button:tatMixer-sat"));
    EXPECT_TRUE(f.has("button:bwAuto"));
    // The band chosen before the change carries over: aqua is still selected, now with its
    // black-and-white slider in place of hue, saturation and luminance.
    EXPECT_TRUE(f.has("slider:bw.aqua"));
    EXPECT_FALSE(f.has("slider:mixer.aqua.hue"));
    EXPECT_FALSE(f.has("flyout:pointColor")) << "no point colour in black and white";
}

TEST(EditPanelFrames, PointColourSamplesClampTheSelectionAndDelete) {
    EditFrames f;
    // Stores n samples directly in the engine, with hues 0, 40, 80 and so on, so that a sample can
    // be recognised by its hue after others are deleted.
    const auto with_samples = [&](std::size_t n) {
        develop::DevelopSettings s = *f.session().develop_of(f.photo);
        s.point_colors.assign(n, develop::PointColor{});
        for (std::size_t i = 0; i < n; ++i) s.point_colors[i].hue = 40.0 * static_cast<double>(i);
        ASSERT_TRUE(f.session().set_develop(f.photo, s, "Point Color"));
    };
    f.app.state().openFlyouts = {"pointColor"};
    // An index past the end of any list used here, to see when the panel corrects it.
    f.app.state().pointColor = 7;
    f.scroll = 250;
    f.open_only({"color"});
    EXPECT_TRUE(f.has("icon:pointColorPicker"));
    EXPECT_FALSE(f.has("slider:pointColor.0.hueShift"));
    EXPECT_EQ(f.app.state().pointColor, 7u) << "no samples: the index is kept";
    with_samples(3);
    f.frames(2);
    // Drawing the panel brings the index down to the last sample, 3 - 1 = 2; with an empty list
    // there was nothing to clamp to.
    EXPECT_EQ(f.app.state().pointColor, 2u);
    EXPECT_TRUE(f.has("slider:pointColor.2.hueShift"));
    EXPECT_TRUE(f.has("slider:pointColor.2.lumRange"));
    EXPECT_FALSE(f.has("slider:pointColor.7.hueShift"));
    f.click(testing::WidgetFrames::centre(f.rect("pointColor:0")));
    EXPECT_EQ(f.app.state().pointColor, 0u);
    f.scroll = 550;
    f.frames(2);
    f.click(testing::WidgetFrames::centre(f.rect("button:pointColorDelete")));
    ASSERT_EQ(f.session().develop_of(f.photo)->point_colors.size(), 2u);
    // Deleting index 0 moves the rest down, so the hue of 40 is now in front.
    EXPECT_EQ(f.session().develop_of(f.photo)->point_colors[0].hue, 40.0) << "the former second sample";
    f.scroll = 250;
    f.frames(2);
    f.click(testing::WidgetFrames::centre(f.rect("icon:pointColorPicker")));
    EXPECT_EQ(shell::word_of(f.app.state().tool), "pointColor");
    // With eight samples the picker is dimmed and inert.
    with_samples(8);
    // The earlier click left the picker armed. Clearing the tool first means that an empty word
    // afterwards shows the dimmed button armed nothing.
    f.app.state().tool = shell::Tool::none;
    f.frames(2);
    f.click(testing::WidgetFrames::centre(f.rect("icon:pointColorPicker")));
    EXPECT_EQ(shell::word_of(f.app.state().tool), "");
}

TEST(EditPanelFrames, GradingWheelClicksAndDoubleClicks) {
    EditFrames f;
    f.app.state().openFlyouts = {"grading"};
    f.scroll = 300;
    f.open_only({"color"});
    const kit::Rect w = f.rect("wheel:midtones");
    ASSERT_GT(w.width(), 0.0f);
    // The rect is taken as the wheel's bounding square, so half its width is the radius.
    const float cx = (w.min_x + w.max_x) / 2, cy = (w.min_y + w.max_y) / 2, r = w.width() / 2;
    const auto grading = [&] { return f.session().develop_of(f.photo)->grading.midtones; };
    // Straight up is 90 degrees, counted counter-clockwise from the right although screen y grows
    // downwards. Saturation follows the distance from the centre, so the rim gives 100.
    f.click(ImVec2(cx, cy - r));
    EXPECT_EQ(grading().hue, 90.0) << "the rim straight above";
    EXPECT_EQ(grading().sat, 100.0);
    // The point is slightly off the centre, so a hue and saturation of exactly 0 come from the
    // reset and not from where the pointer was.
    f.click(ImVec2(cx + 3, cy + 3));
    f.click(ImVec2(cx + 3, cy + 3));
    EXPECT_EQ(grading().hue, 0.0) << "the double-click removes the tint";
    EXPECT_EQ(grading().sat, 0.0);
}

TEST(EditPanelFrames, QuickDevelopLabelsEndBeforeTheirButtonsInBothLanguages) {
    EditFrames f;
    const auto visible = *f.session().visible();
    ASSERT_GE(visible.size(), 2u);
    f.session().select(engine::Selection{{visible[0], visible[1]}, visible[0]});
    f.app.state().view = shell::ViewMode::photoGrid;
    f.panel_width = 270;  // the inspector's default width
    const struct {
        const char* key;
        const char* label;
    } rows[] = {
        {"light.exposure", "Exposure"}, {"light.contrast", "Contrast"}, {"light.highlights", "Highlights"},
        {"light.shadows", "Shadows"},   {"light.whites", "Whites"},     {"light.blacks", "Blacks"},
        {"effects.clarity", "Clarity"}, {"color.vibrance", "Vibrance"}, {"wb.temp", "Temp"}};
    // The block's left inner margin and the table's cell padding before a label.
    constexpr float kBlockLeft = 24.0f, kCellPadding = 2.0f, kLabelSize = 11.5f, kMinButton = 28.0f;
    // The labels differ in length between the languages, so the column has to fit both at the same
    // panel width.
    for (const kit::Locale language : {kit::Locale::En, kit::Locale::Fr}) {
        kit::i18n::set_language(language);
        f.app.state().language = language;
        // New label widths need a few frames before the table's layout and the buttons' rects
        // settle.
        f.frames(3);
        const float left = ImGui::GetStyle().WindowPadding.x + kBlockLeft + kCellPadding;
        ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        for (const auto& row : rows) {
            const std::string_view shown = kit::i18n::tr(row.label);
            // Measured at the label's size without wrapping, and with an explicit end because the
            // translated text is a view.
            const float width =
                font->CalcTextSizeA(kLabelSize, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size()).x;
            // The row's leftmost button: the label has the space up to its left edge.
            const kit::Rect first = f.rect(std::string("button:quick-") + row.key + "-◀◀");
            ASSERT_GT(first.width(), 0.0f) << row.key;
            EXPECT_GE(first.min_x, left + width) << shown << ": the label is not cut";
            const kit::Rect last = f.rect(std::string("button:quick-") + row.key + "-▶▶");
            // Room for a long label must not be taken from the buttons, so the last one keeps at
            // least 28.
            EXPECT_GE(last.width(), kMinButton) << row.key;
        }
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(EditPanelFrames, TheAiDenoiseSwitchStandsAtTheRowsLeftEdgeAsTheLensBoxesDo) {
    EditFrames f;
    f.scroll = 0;
    // Both sections are open together, so the two left edges come from the same layout and can be
    // compared exactly.
    f.open_only({"detail", "optics"});
    ASSERT_TRUE(f.has("denoise:enabled"));
    ASSERT_TRUE(f.has("check:lensProfile"));
    EXPECT_EQ(f.rect("denoise:enabled").min_x, f.rect("check:lensProfile").min_x);
}

TEST(EditPanelFrames, RelativeWhiteBalanceRowsShowTheirScaleAndLeaveTheStoredValues) {
    EditFrames f;
    // The demo photos are JPEGs: their white balance is shown relative, −100 … 100 around 6500 K.
    const struct {
        // 6500 K is the middle and shows 0, and 3000 K shows the lower end, -100. A tint of 140
        // shows 100, the end of the scale, while -7 is within it and shows as it is.
        double temp, tint;
        double temp_shown, tint_shown;
    } rows[] = {{6500, 0, 0, 0}, {3000, 140, -100, 100}, {8783.8, -7, 50, -7}};
    f.scroll = 250;
    f.open_only({"color"});
    for (const auto& row : rows) {
        develop::DevelopSettings s = *f.session().develop_of(f.photo);
        s.wb.mode = develop::WbMode::Custom;
        s.wb.temp = row.temp;
        s.wb.tint = row.tint;
        ASSERT_TRUE(f.session().set_develop(f.photo, s, "White Balance"));
        // Counted after the row's values are stored, so that step is not mistaken for one sent by
        // drawing.
        const std::size_t steps = f.session().undo().size();
        f.frames(3);
        // Finds a slider's shown value among the last frame's accessibility nodes by its label,
        // and gives nothing if no such slider was drawn.
        const auto shown = [&](std::string_view label) {
            for (const kit::access::Node& n : f.nodes)
                if (n.role == kit::access::Role::Slider && n.label == label) return n.value;
            return std::optional<double>();
        };
        ASSERT_TRUE(shown("Temp").has_value()) << row.temp;
        EXPECT_NEAR(*shown("Temp"), row.temp_shown, 0.01) << row.temp;
        EXPECT_EQ(shown("Tint"), std::optional<double>(row.tint_shown)) << row.tint;
        // The slider shows 100 for a stored 140; writing the shown value back would lose the
        // difference.
        EXPECT_EQ(f.session().develop_of(f.photo)->wb.tint, row.tint) << "the stored tint stays";
        EXPECT_EQ(f.session().develop_of(f.photo)->wb.temp, row.temp);
        EXPECT_EQ(f.session().undo().size(), steps) << "drawing sends nothing";
    }
}

}  // namespace
}  // namespace vm::ui::panels::edit
