// The loupe's point tools and the Info and Keywords cards end to end: the built program on a library
// made from sample photos, the pickers, a targeted drag and red-eye drags driven by pointer events, and
// the cards' fields typed into, over the control channel; the settings and the metadata read back
// through the engine. Runs without a window and, under Xvfb
// (VM_TEST_WINDOW=1), with its real window; screenshots go to the artifacts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app::photo_tools_program_test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kToolsJpegId = 1;
constexpr std::uint64_t kToolsDngId = 2;

using testing::at;

struct ToolsLibrary : testing::SamplePairLibrary {
    bool fill() { return SamplePairLibrary::fill(kToolsDngId); }
};

struct ToolsRemote : testing::UiRemote {
    using UiRemote::click;
    using UiRemote::UiRemote;
    // A few frames drawn after the last input.
    void frames() {
        for (int i = 0; i < 3; ++i) {
            ok("ui.inspect");
            std::this_thread::sleep_for(testing::kUiPollGap);
        }
    }
    // Pointer events at fractions of the image rectangle.
    void pointer(std::string_view events) { ok("ui.pointer", fmt::format(R"({{"events":[{}]}})", events)); }
    void click(double fx, double fy) {
        pointer(fmt::format(R"({{"x":{},"y":{},"kind":"down"}},{{"kind":"up"}})", fx, fy));
    }
};

double num(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : 0.0;
}

std::size_t items(const json::Value& list) {
    return list.is_array() ? list.as_array().size() : 0;
}

double mixer_sat_sum(const json::Value& develop) {
    const json::Value mixer = at(develop, {"mixer"});
    double sum = 0.0;
    if (mixer.is_object())
        for (const auto& [band, hsl] : mixer.as_object()) sum += num(at(hsl, {"sat"}));
    return sum;
}

TEST(PointToolsProgram, PickersTargetedDragAndRedEyeOnTheLoupe) {
    ToolsLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ToolsRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":false})");
    r.until(
        [&] {
            return at(r.ok("ui.inspect"), {"loupe", "source"});
        },
        [](const json::Value& w) { return w == json::Value("render"); });

    // W arms the white-balance picker; a click on the chart's grey patch picks there, once.
    r.ok("ui.key", R"({"key":"W"})");
    ASSERT_EQ(r.until([&] { return at(r.ui(), {"tool"}); },
                      [](const json::Value& t) { return t == json::Value("wbPicker"); }),
              json::Value("wbPicker"));
    const json::Value shot_wb = at(r.develop(kToolsDngId), {"wb"});
    constexpr double kGreyX = 0.53;
    constexpr double kGreyY = 0.8;
    r.click(kGreyX, kGreyY);
    const json::Value picked = r.until([&] { return at(r.develop(kToolsDngId), {"wb"}); },
                                       [&](const json::Value& wb) { return wb != shot_wb; });
    EXPECT_EQ(at(picked, {"mode"}), json::Value("custom")) << json::to_string(picked);
    EXPECT_EQ(at(r.ui(), {"tool"}), json::Value(""));
    r.shot(lib, "pointtools-wb");
    // The command at the same normalized point agrees.
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"White Balance"})");
    r.command("develop.wbPick", fmt::format(R"({{"x":{},"y":{}}})", kGreyX, kGreyY));
    EXPECT_EQ(at(r.develop(kToolsDngId), {"wb"}), picked);

    // A point-colour click adds a sample and selects it.
    r.ok("ui.set", R"({"tool":"pointColor","pointColor":5})");
    r.frames();
    r.click(0.25, 0.3);
    const json::Value samples = r.until([&] { return at(r.develop(kToolsDngId), {"point_colors"}); },
                                        [](const json::Value& l) { return items(l) > 0; });
    EXPECT_EQ(items(samples), 1u);
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"pointColor"}); },
                      [](const json::Value& v) { return v == json::Value(std::uint64_t{0}); }),
              json::Value(std::uint64_t{0}));

    // A targeted drag: past the drag threshold, then one point (nothing), then one more (one step down).
    r.ok("ui.set", R"({"tool":"tat:sat"})");
    r.frames();
    const json::Value rect = at(r.ok("ui.inspect"), {"imageRect"});
    ASSERT_TRUE(rect.is_array());
    const double height = num(rect.as_array()[3]);
    const auto y_at = [&](double points) { return 0.4 + points / height; };
    r.pointer(R"({"x":0.5,"y":0.4,"kind":"down"})");
    r.frames();
    r.pointer(fmt::format(R"({{"x":0.5,"y":{}}})", y_at(10)));
    r.frames();
    const double start = mixer_sat_sum(r.develop(kToolsDngId));
    r.pointer(fmt::format(R"({{"x":0.5,"y":{}}})", y_at(11)));
    r.frames();
    EXPECT_EQ(mixer_sat_sum(r.develop(kToolsDngId)), start) << "half a step waits";
    r.pointer(fmt::format(R"({{"x":0.5,"y":{}}})", y_at(12)));
    const json::Value down = r.until([&] { return r.develop(kToolsDngId); },
                                     [&](const json::Value& d) { return mixer_sat_sum(d) != start; });
    EXPECT_LT(mixer_sat_sum(down), start);
    r.pointer(R"({"kind":"up"})");
    r.frames();
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Targeted Adjustment"})");
    EXPECT_EQ(mixer_sat_sum(r.develop(kToolsDngId)), 0.0) << "the drag was one undo step";

    // The Red Eye card: a flat drag adds nothing, a larger one adds a correction and selects it.
    r.ok("ui.set", R"({"tool":"","right":"redEye"})");
    r.frames();
    r.pointer(R"({"x":0.4,"y":0.4,"kind":"down"},{"x":0.43,"y":0.4},{"x":0.46,"y":0.4005},{"kind":"up"})");
    r.frames();
    EXPECT_EQ(items(at(r.develop(kToolsDngId), {"red_eye"})), 0u);
    r.pointer(R"({"x":0.6,"y":0.6,"kind":"down"},{"x":0.62,"y":0.62},{"x":0.64,"y":0.64},{"kind":"up"})");
    const json::Value eyes = r.until([&] { return at(r.develop(kToolsDngId), {"red_eye"}); },
                                     [](const json::Value& l) { return items(l) > 0; });
    ASSERT_EQ(items(eyes), 1u);
    EXPECT_NEAR(num(at(eyes.as_array()[0], {"center", "x"})), 0.62, 0.01) << json::to_string(eyes);
    EXPECT_EQ(at(r.ui(), {"eye"}), json::Value(std::uint64_t{0}));
    r.shot(lib, "pointtools-redeye");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

constexpr const char* kCardsIptc = "jpeg/iptc-staff-photographer-example.jpg";
constexpr const char* kCardsGps = "gpx/FurnaceCreekInn.jpg";

struct CardsLibrary : testing::DrivenLibrary {
    bool fill() {
        if (!fs::exists(testing::sample_dir() / kCardsIptc) || !fs::exists(testing::sample_dir() / kCardsGps))
            return false;
        const std::string lines =
            fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kCardsIptc).string(),
                        copy_sample(kCardsGps).string()) +
            "\n" + R"({"step":"select","ids":[2],"active":2})" + "\n";
        EXPECT_EQ(drive(lines), "{\"ok\":[1,2]}\n{\"ok\":null}\n");
        return true;
    }
};

json::Value meta_of(ToolsRemote& r, std::uint64_t id) {
    return r.command("photo.inspect", fmt::format(R"({{"id":{}}})", id));
}

TEST(PhotoCardsProgram, InfoFieldsAndKeywordsTypedOverTheControlChannel) {
    CardsLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ToolsRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","filmstrip":false})");
    // I and K open the cards.
    r.ok("ui.key", R"({"key":"K"})");
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("keywords"); }),
              json::Value("keywords"));
    r.ok("ui.key", R"({"key":"I"})");
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("info"); }),
              json::Value("info"));
    const auto listed = [&](std::string_view name) {
        return r.until(
            [&] {
                const json::Value list = r.ok("ui.widgets");
                if (list.is_array())
                    for (const auto& w : list.as_array())
                        if (at(w, {"id"}) == json::Value(name)) return json::Value(true);
                return json::Value(false);
            },
            [](const json::Value& v) { return v == json::Value(true); });
    };
    ASSERT_EQ(listed("field:title"), json::Value(true));
    // The test import reads no metadata: the place is given by command, and its row appears.
    r.command("photo.setMeta", R"({"gps":"36.44833, -116.855"})");
    ASSERT_EQ(listed("button:showOnMap"), json::Value(true));
    r.shot(lib, "info-card");

    // A title typed and the focus moved on: one "photo.setMeta".
    r.ok("ui.clickWidget", R"({"id":"field:title"})");
    r.frames();
    r.ok("ui.text", R"({"text":"Furnace Creek"})");
    r.frames();
    r.ok("ui.key", R"({"key":"Tab"})");
    const json::Value titled = r.until(
        [&] { return meta_of(r, 2); },
        [](const json::Value& m) { return json::to_string(m).find("Furnace Creek") != std::string::npos; });
    EXPECT_NE(json::to_string(titled).find(R"("title":"Furnace Creek")"), std::string::npos)
        << json::to_string(titled);

    // Keywords typed with commas: three, in order.
    r.ok("ui.set", R"({"right":"keywords"})");
    ASSERT_EQ(listed("field:keyword"), json::Value(true));
    r.ok("ui.clickWidget", R"({"id":"field:keyword"})");
    r.frames();
    r.ok("ui.text", R"({"text":"desert, , inn ,dunes"})");
    r.frames();
    r.ok("ui.key", R"({"key":"Enter"})");
    const json::Value tagged =
        r.until([&] { return meta_of(r, 2); },
                [](const json::Value& m) { return json::to_string(m).find("dunes") != std::string::npos; });
    EXPECT_NE(json::to_string(tagged).find(R"("desert","inn","dunes")"), std::string::npos)
        << json::to_string(tagged);
    ASSERT_EQ(listed("keywordChip:inn"), json::Value(true));
    ASSERT_EQ(listed("kwSet:1"), json::Value(true)) << "the recent keywords fill the set grid";
    r.shot(lib, "keywords-card");
    r.ok("ui.clickWidget", R"({"id":"keywordChip:inn"})");
    const json::Value untagged = r.until(
        [&] { return meta_of(r, 2); },
        [](const json::Value& m) { return json::to_string(m).find(R"("inn")") == std::string::npos; });
    EXPECT_EQ(json::to_string(untagged).find(R"("inn")"), std::string::npos) << json::to_string(untagged);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::photo_tools_program_test
