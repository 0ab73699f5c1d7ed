// The right inspector and the Edit panel end to end: the built program on a library made from sample
// photos, its sliders, section eyes, histogram, proofing strip, Quick Develop and tool strip driven
// over the control channel, and the develop settings read back through the engine. Runs without a
// window and, under Xvfb (VM_TEST_WINDOW=1), with its real window; screenshots go to the artifacts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::edit_panel_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

constexpr std::uint64_t kJpegId = 1;
constexpr std::uint64_t kDngId = 2;
// Frames after a click on a value until its typing field has the keyboard: the move with the press, the
// release, the field's activation, and one more.
constexpr int kTypingFrames = 4;

using testing::at;

using InspLibrary = testing::SamplePairLibrary;

struct InspRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    double value(std::uint64_t id, std::string_view section, std::string_view field) {
        return at(develop(id), {section, field}).number_as_f64();
    }
};

TEST(InspectorProgram, ExposureDragTypedNudgedAndResetValues) {
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const auto track = r.wait_for("slider:light.exposure");
    ASSERT_TRUE(track);
    const std::size_t records = lib.records();
    // From 0 (the middle of −5…5) to 1.5: 65 % across the track.
    const float width = (*track)[2];  // rectangles are x, y, width, height
    r.ok("ui.dragWidget", fmt::format(R"({{"id":"slider:light.exposure","fx":0.5,"toX":{},"steps":12}})",
                                      (*track)[0] + 0.65f * width));
    const double dragged =
        r.until([&] { return r.value(kJpegId, "light", "exposure"); }, [](double v) { return v > 1.4; });
    // The toolkit takes the pointer on whole points, one of which is 10 / width EV on this track.
    EXPECT_NEAR(dragged, 1.5, 10.0 / width);
    EXPECT_NEAR(dragged * 100, std::round(dragged * 100), 1e-9) << "on the 0.01 grid";
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1) << "the drag is one journal record";
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Exposure"})") << "and one undo step";
    EXPECT_EQ(r.value(kJpegId, "light", "exposure"), 0.0);

    // A typed value, then an arrow nudge of the row under the pointer.
    r.ok("ui.clickWidget", R"({"id":"sliderValue:light.exposure"})");
    // The field the click opens takes the keyboard a frame after the release.
    r.frames(kTypingFrames);
    r.ok("ui.text", R"({"text":"0.75"})");
    r.ok("ui.key", R"({"key":"Enter"})");
    EXPECT_EQ(
        r.until([&] { return r.value(kJpegId, "light", "exposure"); }, [](double v) { return v != 0.0; }),
        0.75);
    r.ok("ui.key", R"({"key":"ArrowUp"})");
    EXPECT_EQ(
        r.until([&] { return r.value(kJpegId, "light", "exposure"); }, [](double v) { return v != 0.75; }),
        0.8)
        << "a nudge is a two-hundredth of the range";
    // A double-click on the row's label puts the default back. Both presses must fall within the
    // toolkit's double-click time, which a heavily loaded software-rendered window may miss: retried.
    double reset = -1.0;
    for (int attempt = 0; attempt < 3 && reset != 0.0; ++attempt) {
        r.ok("ui.clickWidget", R"({"id":"slider:light.exposure","fx":0.05,"fy":-0.5,"count":2})");
        reset =
            r.until([&] { return r.value(kJpegId, "light", "exposure"); }, [](double v) { return v == 0.0; });
    }
    EXPECT_EQ(reset, 0.0);
    r.shot(lib, "inspector-exposure");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The exposure slider dragged by the real pointer in the window: each move is a "develop.set" record
// of the command journal in the JSON form the control channel gives, the last at the value the photo
// ends with, and the same call over the channel journals the same text.
TEST(InspectorProgram, ARealPointerDragJournalsTheSlidersMovesAsTheChannelWould) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    constexpr int kSteps = 8;
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    const auto track = r.wait_for("slider:light.exposure");
    ASSERT_TRUE(track);
    testing::XInput x("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x.ok()) << "no X display or window";
    const std::size_t records = lib.records();
    const auto sets = [&] {
        std::vector<std::string> out;
        const json::Value list = r.command("journal.list", R"({"limit":1000})");
        for (const auto& e : list.as_array())
            if (at(e, {"command"}) == json::Value("develop.set"))
                out.push_back(json::to_string(at(e, {"params"})));
        return out;
    };
    const std::size_t sets_before = sets().size();
    // From the middle of the track (0 EV) to 65 % across it, about 1.5 EV.
    const float y = (*track)[1] + (*track)[3] / 2.0f;
    const float from = (*track)[0] + 0.5f * (*track)[2];
    const float to = (*track)[0] + 0.65f * (*track)[2];
    x.move(from, y);
    x.button(Button1, true);
    for (int k = 1; k <= kSteps; ++k) x.move(from + (to - from) * static_cast<float>(k) / kSteps, y);
    x.button(Button1, false);
    const double dragged =
        r.until([&] { return r.value(kJpegId, "light", "exposure"); }, [](double v) { return v > 1.4; });
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    const std::vector<std::string> moves = sets();
    ASSERT_GT(moves.size(), sets_before) << "the drag journals its moves";
    json::Value expected = json::Value::object();
    expected.set("control", "light.exposure");
    expected.set("value", dragged);
    const std::string last = json::to_string(expected);
    EXPECT_EQ(moves.back(), last);
    for (std::size_t i = sets_before; i < moves.size(); ++i)
        EXPECT_EQ(moves[i].rfind(R"({"control":"light.exposure","value":)", 0), 0u) << moves[i];
    r.command("develop.set", last);
    EXPECT_EQ(sets().back(), last) << "the channel's call journals the same text";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

bool lists(const json::Value& list, std::string_view text) {
    if (!list.is_array()) return false;
    return std::any_of(list.as_array().begin(), list.as_array().end(),
                       [&](const json::Value& v) { return v == json::Value(text); });
}

TEST(InspectorProgram, SectionEyesHistogramProofCopyAndToolStrip) {
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"openSections":[],"histogram":true,"showClipping":false})");
    // Every section's eye (shown under the pointer) switches its section off.
    for (const char* key : {"light", "color", "effects", "detail", "optics", "calibration"}) {
        const std::string section = fmt::format("section:{}", key);
        ASSERT_TRUE(r.wait_for(section)) << key;
        r.ok("ui.hoverWidget", fmt::format(R"({{"id":"{}"}})", section));
        const std::string eye = fmt::format("sectionEye:{}", key);
        ASSERT_TRUE(r.wait_for(eye)) << key;
        r.ok("ui.clickWidget", fmt::format(R"({{"id":"{}"}})", eye));
        const json::Value off = r.until([&] { return at(r.develop(kJpegId), {"disabled_sections"}); },
                                        [&](const json::Value& l) { return lists(l, key); });
        EXPECT_TRUE(lists(off, key)) << key << ": " << json::to_string(off);
    }
    EXPECT_TRUE(at(r.ui(), {"openSections"}).as_array().empty()) << "an eye opens nothing";

    // The histogram box turns the loupe's clipping display on and off.
    ASSERT_TRUE(r.wait_for("histogram"));
    for (const bool expected : {true, false}) {
        r.ok("ui.clickWidget", R"({"id":"histogram"})");
        EXPECT_EQ(r.until([&] { return at(r.ui(), {"showClipping"}); },
                          [&](const json::Value& v) { return v == json::Value(expected); }),
                  json::Value(expected));
    }

    // The proofing strip's button makes a virtual copy.
    r.ok("ui.set",
         R"({"softProof":true,"proof":{"space":"displayP3","destWarning":false,"displayWarning":false}})");
    ASSERT_TRUE(r.wait_for("button:createProofCopy"));
    r.shot(lib, "inspector-proof");
    const double before = at(r.command("library.state"), {"visibleCount"}).number_as_f64();
    r.ok("ui.clickWidget", R"({"id":"button:createProofCopy"})");
    EXPECT_EQ(r.until([&] { return at(r.command("library.state"), {"visibleCount"}).number_as_f64(); },
                      [&](double n) { return n > before; }),
              before + 1);
    r.ok("ui.clickWidget", R"({"id":"button:proofDestWarning"})");
    EXPECT_EQ(r.until(
                  [&] {
                      return at(r.ui(), {"proof", "destWarning"});
                  },
                  [](const json::Value& v) { return v == json::Value(true); }),
              json::Value(true));
    r.ok("ui.set", R"({"softProof":false})");

    // Each tool-strip button runs its panel command: the card it names opens, the same button closes it.
    const struct {
        const char* button;
        const char* right;
    } strip[] = {{"info", "info"},         {"info", "none"},         {"keywords", "keywords"},
                 {"activity", "activity"}, {"versions", "versions"}, {"redeye", "redEye"},
                 {"masking", "masking"},   {"remove", "remove"},     {"crop", "crop"},
                 {"edit", "edit"}};
    for (const auto& s : strip) {
        r.ok("ui.clickWidget", fmt::format(R"({{"id":"icon:{}"}})", s.button));
        EXPECT_EQ(r.until([&] { return at(r.ui(), {"right"}); },
                          [&](const json::Value& v) { return v == json::Value(s.right); }),
                  json::Value(s.right))
            << s.button;
    }
    r.ok("ui.clickWidget", R"({"id":"icon:presets"})");
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"presets"}); },
                      [](const json::Value& v) { return v == json::Value(true); }),
              json::Value(true));
    r.ok("ui.clickWidget", R"({"id":"icon:more"})");
    r.ok("ui.dialog.cancel");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(InspectorProgram, QuickDevelopMovesEachPhotoFromItsOwnValueInOneStep) {
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("develop.set", R"({"ids":[1],"control":"light.exposure","value":0.5})");
    r.command("develop.set", R"({"ids":[2],"control":"light.exposure","value":1.8})");
    r.command("library.select", R"({"ids":[1,2],"active":1})");
    r.ok("ui.set", R"({"view":"photoGrid","right":"edit"})");
    ASSERT_TRUE(r.wait_for("button:quick-light.exposure-▶"));
    r.shot(lib, "inspector-quick-develop");
    r.ok("ui.clickWidget", R"({"id":"button:quick-light.exposure-▶"})");
    EXPECT_EQ(
        r.until([&] { return r.value(kJpegId, "light", "exposure"); }, [](double v) { return v != 0.5; }),
        0.8333333333333333);
    EXPECT_EQ(r.value(kDngId, "light", "exposure"), 2.1333333333333333);
    r.command("edit.undo");
    EXPECT_EQ(r.value(kJpegId, "light", "exposure"), 0.5) << "both in one undo step";
    EXPECT_EQ(r.value(kDngId, "light", "exposure"), 1.8);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(InspectorProgram, AGradingWheelDragIsOneStepNamedAfterTheWheel) {
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set",
         R"({"right":"edit","histogram":false,"openSections":["color"],"openFlyouts":["grading"]})");
    const auto midtones = [&](std::string_view field) {
        return at(r.develop(kJpegId), {"grading", "midtones", field}).number_as_f64();
    };
    // From the centre to straight above, beyond the rim: hue 90, saturation 100. Near the centre the
    // pointer's whole-point position gives other angles: the value is read at the drag's end. A panel
    // that gains a scroll bar under the drag moves the wheel sideways: the drag is then made again.
    double hue = 0.0;
    for (int attempt = 0; attempt < 3 && hue != 90.0; ++attempt) {
        const auto wheel = r.wait_for("wheel:midtones");
        ASSERT_TRUE(wheel);
        r.ok("ui.dragWidget",
             fmt::format(R"({{"id":"wheel:midtones","toY":{},"steps":6}})", (*wheel)[1] - 20));
        hue = r.until([&] { return midtones("hue"); }, [](double h) { return h == 90.0; });
        if (hue != 90.0 && r.wait_for("wheel:midtones") == wheel) break;  // the wheel stayed: a real miss
    }
    EXPECT_EQ(hue, 90.0);
    EXPECT_EQ(midtones("sat"), 100.0);
    EXPECT_EQ(r.until([&] { return at(r.command("library.state"), {"undo"}); },
                      [](const json::Value& v) { return v == json::Value("Midtones Grading"); }),
              json::Value("Midtones Grading"))
        << "the whole drag is one undo step";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(InspectorProgram, ScreenshotsOfTheOpenPanelAndTheEmptyInspector) {
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok(
        "ui.set",
        R"({"view":"detail","right":"edit","rightWidth":420,"openSections":["light","color","effects","detail","optics","calibration"],"openFlyouts":["mixer","pointColor","grading","curve","defringe"]})");
    ASSERT_TRUE(r.wait_for("flyout:grading"));
    r.shot(lib, "inspector-all-sections");
    r.ok("ui.hoverWidget", R"({"id":"section:light"})");
    for (int i = 0; i < 8; ++i) r.ok("ui.scroll", R"({"dy":-400})");
    r.shot(lib, "inspector-all-sections-scrolled");
    r.command("library.select", R"({"ids":[]})");
    r.until([&] { return r.rect_of("section:light").has_value(); }, [](bool shown) { return !shown; });
    EXPECT_FALSE(r.rect_of("section:light")) << "no photo: only the two texts";
    EXPECT_TRUE(r.rect_of("panel:right_panel"));
    r.shot(lib, "inspector-empty");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

double number(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : 0.0;
}

// Whether an accessible node of the last frame carries `label`.
bool labelled(const json::Value& inspection, std::string_view label) {
    const json::Value nodes = at(inspection, {"accessNodes"});
    if (!nodes.is_array()) return false;
    return std::any_of(nodes.as_array().begin(), nodes.as_array().end(),
                       [&](const json::Value& n) { return at(n, {"label"}) == json::Value(label); });
}

TEST(InspectorProgram, HeaderButtonsTheCurveTargetAndAWheelClickActOverTheControlChannel) {
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("develop.set", R"({"ids":[1],"control":"light.exposure","value":0.7})");
    const auto undo = [&] { return at(r.command("library.state"), {"undo"}); };
    const auto tool = [&] { return at(r.ui(), {"tool"}); };
    const auto treatment = [&] { return at(r.develop(kJpegId), {"treatment"}); };
    const auto exposure = [&] { return json::Value(r.value(kJpegId, "light", "exposure")); };
    // Each row: the panel's layout, the widget clicked, and what the click leaves behind.
    const struct {
        const char* layout;  // "ui.set"
        const char* widget;
        std::function<json::Value()> read;
        json::Value expected;
    } rows[] = {
        {R"({"openSections":["light"],"openFlyouts":[]})", "button:auto", undo, json::Value("Auto")},
        {"{}", "button:reset", exposure, json::Value(0.0)},
        {"{}", "button:bw", treatment, json::Value("bw")},
        {"{}", "button:bw", treatment, json::Value("color")},
        {R"({"openFlyouts":["curve"]})", "icon:tat-curve", tool, json::Value("tat:curve")},
        {"{}", "icon:tat-curve", tool, json::Value("")},
    };
    r.ok("ui.set", R"({"view":"detail","right":"edit","histogram":false})");
    for (const auto& row : rows) {
        r.ok("ui.set", row.layout);
        r.click(row.widget);
        EXPECT_EQ(r.until(row.read, [&](const json::Value& v) { return v == row.expected; }), row.expected)
            << row.widget;
    }

    // The mixer flyout's row is named after the treatment, in either language.
    const struct {
        const char* language;
        bool bw;
        const char* row;
    } names[] = {{"en", false, "Color Mixer"},
                 {"en", true, "B&W Mixer"},
                 {"fr", false, "Mélangeur de couleurs"},
                 {"fr", true, "Mélangeur N&B"}};
    r.ok("ui.set", R"({"openSections":["color"],"openFlyouts":[]})");
    for (const auto& n : names) {
        r.ok("ui.set", fmt::format(R"({{"language":"{}"}})", n.language));
        if ((treatment() == json::Value("bw")) != n.bw) r.command("develop.treatment");
        const json::Value seen = r.inspect_until([&](const json::Value& i) { return labelled(i, n.row); });
        EXPECT_TRUE(labelled(seen, n.row)) << n.row;
    }
    r.ok("ui.set", R"({"language":"en"})");

    // A click at the top of the midtones wheel, on its rim above the centre: hue 90, full saturation
    // (the pointer lands on whole points, so within a degree and a few percent of the rim).
    r.command("develop.treatment");
    r.ok("ui.set", R"({"openSections":["color"],"openFlyouts":["grading"]})");
    const auto wheel = r.wait_for("wheel:midtones");
    ASSERT_TRUE(wheel);
    const std::size_t records = lib.records();
    r.ok("ui.click", fmt::format(R"({{"x":{},"y":{}}})", std::round((*wheel)[0] + (*wheel)[2] / 2),
                                 std::ceil((*wheel)[1])));
    const json::Value midtones = r.until(
        [&] {
            return at(r.develop(kJpegId), {"grading", "midtones"});
        },
        [](const json::Value& m) { return number(at(m, {"sat"})) > 0.0; });
    EXPECT_NEAR(number(at(midtones, {"hue"})), 90.0, 1.0) << json::to_string(midtones);
    EXPECT_GE(number(at(midtones, {"sat"})), 96.0) << json::to_string(midtones);
    EXPECT_EQ(r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; }), records + 1)
        << "one journal record";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(InspectorProgram, BadInputIsAnsweredAndNothingIsLost) {
    InspLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","right":"edit","histogram":false,"openSections":["effects"]})");
    r.command("develop.set", R"({"ids":[1],"control":"vignette.midpoint","value":70})");
    const auto midpoint = [&] { return r.value(kJpegId, "vignette", "midpoint"); };
    // An amount of 0, negative zero included, leaves the dependent rows inert; any other amount does not.
    const struct {
        const char* amount;
        bool live;
    } rows[] = {{"0", false}, {"-0.0", false}, {"-20", true}};
    for (const auto& row : rows) {
        r.command("develop.set",
                  fmt::format(R"({{"ids":[1],"control":"vignette.amount","value":{}}})", row.amount));
        // The row is drawn with the new amount before it is clicked.
        r.frames(3);
        ASSERT_TRUE(r.wait_for("slider:vignette.midpoint")) << row.amount;
        const std::size_t records = lib.records();
        // A double-click on the row's label, then a click near the track's left end.
        r.ok("ui.clickWidget", R"({"id":"slider:vignette.midpoint","fx":0.05,"fy":-0.5,"count":2})");
        r.ok("ui.clickWidget", R"({"id":"slider:vignette.midpoint","fx":0.1})");
        if (row.live) {
            // The double-click puts the default 50 back, the click then sets about 10.
            EXPECT_LT(r.until(midpoint, [](double v) { return v < 50.0; }), 50.0) << row.amount;
        } else {
            r.settle(8);
            EXPECT_EQ(midpoint(), 70.0) << row.amount;
            EXPECT_EQ(lib.records(), records) << row.amount << ": nothing journaled";
        }
    }

    // A value set with no photo active is refused: the error is the status, nothing is stored.
    const double kept = midpoint();
    const json::Value undo = at(r.command("library.state"), {"undo"});
    r.command("library.select", R"({"ids":[]})");
    const json::Value refused =
        r.call("command", R"({"command":"develop.set","params":{"control":"vignette.midpoint","value":10}})");
    ASSERT_EQ(at(refused, {"ok"}), json::Value(false)) << json::to_string(refused);
    EXPECT_EQ(r.until([&] { return at(r.ok("ui.inspect"), {"status"}); },
                      [&](const json::Value& s) { return s == at(refused, {"error"}); }),
              at(refused, {"error"}));
    EXPECT_EQ(midpoint(), kept);
    EXPECT_EQ(at(r.command("library.state"), {"undo"}), undo) << "no undo step";
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The shadow and highlight clipping of a "ui.render" histogram: the largest channel count at either end
// over the pixel total, as the histogram box lights its indicators.
std::pair<double, double> clipping(const json::Value& histogram) {
    const double total = number(at(histogram, {"total"}));
    if (total <= 0) return {0.0, 0.0};
    double low = 0, high = 0;
    for (const char* channel : {"r", "g", "b"}) {
        const json::Value bins = at(histogram, {channel});
        if (!bins.is_array() || bins.as_array().size() != 256) return {0.0, 0.0};
        low = std::max(low, number(bins.as_array().front()));
        high = std::max(high, number(bins.as_array().back()));
    }
    return {low / total, high / total};
}

TEST(InspectorProgram, ScreenshotsOfBothClippingIndicatorsLitAndQuickDevelopOnTwelvePhotos) {
    // Twelve photos: the JPEG and DNG of the pair and ten more JPEG samples.
    static constexpr std::array<const char*, 12> kTwelve{InspLibrary::kJpeg,
                                                         InspLibrary::kDng,
                                                         "jpeg/iptc-agency-photographer-example.jpg",
                                                         "jpeg/iptc-staff-photographer-example.jpg",
                                                         "jpeg/immich_rating.jpg",
                                                         "jpeg/immich_portrait_mwg_faces.jpg",
                                                         "jpeg/immich_picasa_tags.jpg",
                                                         "jpeg/exiftool_ExifTool.jpg",
                                                         "jpeg/exiftool_IPTC.jpg",
                                                         "jpeg/exiftool_XMP.jpg",
                                                         "gpx/FurnaceCreekInn.jpg",
                                                         "jpeg/orientation/libvips_rotation_1.jpg"};
    InspLibrary lib;
    if (!testing::fill_samples(lib, kTwelve))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    InspRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);

    // Crushed blacks and blown highlights light both indicators (0.31 % of the pixels or more at an end).
    for (const auto& [control, value] :
         {std::pair{"light.contrast", 100.0}, std::pair{"light.whites", 100.0},
          std::pair{"light.blacks", -100.0}, std::pair{"light.shadows", -100.0}})
        r.command("develop.set", fmt::format(R"({{"ids":[1],"control":"{}","value":{}}})", control, value));
    const auto [shadows, highlights] =
        clipping(at(r.ok("ui.render", R"({"id":1,"size":512})"), {"histogram"}));
    EXPECT_GT(shadows, 0.0031);
    EXPECT_GT(highlights, 0.0031);
    r.ok("ui.set", R"({"view":"detail","right":"edit","histogram":true,"openSections":["light"]})");
    ASSERT_TRUE(r.wait_for("histogram"));
    r.inspect_until([](const json::Value& i) { return at(i, {"loupe", "pending"}) == json::Value(false); });
    r.shot(lib, "inspector-histogram-clipping");

    r.command("library.select", R"({"ids":[1,2,3,4,5,6,7,8,9,10,11,12],"active":1})");
    r.ok("ui.set", R"({"view":"photoGrid","right":"edit"})");
    ASSERT_TRUE(r.wait_for("button:quick-light.exposure-▶"));
    EXPECT_EQ(at(r.ok("ui.inspect"), {"selection"}).as_array().size(), kTwelve.size());
    r.shot(lib, "inspector-quick-develop-12");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::edit_panel_program_test
