// The Detail, Compare, Survey and Reference views end to end: the built program on a library made from
// sample photos, driven over its control channel without a window and, in the run under Xvfb
// (VM_TEST_WINDOW=1), with its real window; each layout kept as a screenshot under artifacts/.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "ui_remote.hpp"

namespace vm::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSamples[] = {"jpeg/IMG_5910.jpg", "jpeg/immich_rating.jpg", "jpeg/exiftool_XMP.jpg",
                                    "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"};
constexpr int kPolls = 600;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

struct LoupeLibrary : testing::DrivenLibrary {
    bool fill() { return testing::fill_samples(*this, kSamples); }
};

struct LoupeRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready) {
        return UiRemote::inspect_until(ready, kPolls);
    }
    bool has_widget(std::string_view name) {
        for (int i = 0; i < kPolls / 10; ++i) {
            const json::Value list = ok("ui.widgets");
            if (list.is_array())
                for (const auto& w : list.as_array())
                    if (at(w, {"id"}) == json::Value(name)) return true;
            std::this_thread::sleep_for(kPollGap);
        }
        return false;
    }
    void shot(std::string_view name) {
        const char* dir = std::getenv("VM_ARTIFACT_DIR");
        if (dir == nullptr) return;
        fs::create_directories(dir);
        const fs::path path =
            fs::path(dir) / fmt::format("loupe-{}{}.png", name, testing::window_run() ? "-window" : "");
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
    }
};

double num(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : -1.0;
}

TEST(LoupeProgram, ZoomPanLayoutsAndTheCompareViews) {
    LoupeLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LoupeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","zoom":"fit","beforeAfter":"off","filmstrip":true})");

    // A quick source word, or the thumbnail, before the full render.
    std::set<std::string> words;
    const json::Value first = r.inspect_until([&](const json::Value& v) {
        const json::Value w = at(v, {"loupe", "source"});
        if (w.is_string()) words.insert(w.as_string());
        return w == json::Value("render");
    });
    ASSERT_EQ(at(first, {"loupe", "source"}), json::Value("render"));
    for (const auto& w : words)
        EXPECT_TRUE(
            std::set<std::string>({"none", "cached", "embedded", "small", "preview", "thumb", "render"})
                .contains(w))
            << w;
    EXPECT_TRUE(at(first, {"imageRect"}).is_array());
    EXPECT_TRUE(at(first, {"canvasRect"}).is_array());
    r.shot("fit");

    // A click on the image zooms to clickZoom around the clicked point; the navigator shows.
    r.ok("ui.clickWidget", R"({"id":"canvas:image","fx":0.25,"fy":0.75})");
    const json::Value zoomed = r.inspect_until([](const json::Value& v) {
        return at(v, {"ui", "zoom", "percent"}).is_number();
    });
    EXPECT_EQ(num(at(zoomed, {"ui", "zoom", "percent"})), 100.0);
    EXPECT_NEAR(num(at(zoomed, {"ui", "pan"}).as_array()[0]), 0.25, 0.01);
    ASSERT_TRUE(r.has_widget("canvas:navigator"));
    r.shot("100-navigator");
    r.ok("ui.clickWidget", R"({"id":"canvas:navigator","fx":0.8,"fy":0.2})");
    const json::Value moved = r.inspect_until([](const json::Value& v) {
        return std::abs(num(at(v, {"ui", "pan"}).as_array()[0]) - 0.8) < 0.02;
    });
    EXPECT_NEAR(num(at(moved, {"ui", "pan"}).as_array()[1]), 0.2, 0.02);
    // "ui.zoom" about the pointer: twice, then half again.
    r.ok("ui.hoverWidget", R"({"id":"canvas:image"})");
    r.ok("ui.zoom", R"({"factor":2})");
    const json::Value doubled = r.inspect_until([](const json::Value& v) {
        return num(at(v, {"ui", "zoom", "percent"})) > 150.0;
    });
    EXPECT_NEAR(num(at(doubled, {"ui", "zoom", "percent"})), 200.0, 1.0);
    r.ok("ui.zoom", R"({"factor":0.5})");
    const json::Value halved = r.inspect_until([](const json::Value& v) {
        return num(at(v, {"ui", "zoom", "percent"})) < 150.0;
    });
    EXPECT_NEAR(num(at(halved, {"ui", "zoom", "percent"})), 100.0, 1.0);
    // Out-of-range navigation answers its error and changes nothing.
    EXPECT_EQ(
        at(r.call("command", R"({"command":"view.navigate","params":{"zoom":{"percent":900}}})"), {"ok"}),
        json::Value(false));
    EXPECT_NEAR(num(at(r.ok("ui.inspect"), {"ui", "zoom", "percent"})), 100.0, 1.0);

    // Z toggles back to fit; the before/after layouts by key.
    r.ok("ui.key", R"({"key":"Z"})");
    r.inspect_until([](const json::Value& v) { return at(v, {"ui", "zoom"}) == json::Value("fit"); });
    const std::pair<const char*, const char*> layouts[] = {{R"({"key":"Y"})", "sideBySide"},
                                                           {R"({"key":"Y","alt":true})", "topBottom"},
                                                           {R"({"key":"Y","shift":true})", "split"}};
    for (const auto& [key, mode] : layouts) {
        r.ok("ui.set", R"({"beforeAfter":"off"})");
        r.ok("ui.key", key);
        const json::Value v = r.inspect_until([&](const json::Value& i) {
            return at(i, {"ui", "beforeAfter"}) == json::Value(mode);
        });
        EXPECT_EQ(at(v, {"ui", "beforeAfter"}), json::Value(mode)) << key;
        r.shot(mode);
    }
    // Toggles by key: J clipping, Cmd+I the information overlay, / the filmstrip.
    const std::tuple<const char*, const char*, const char*, const char*> toggles[] = {
        {R"({"key":"J"})", "showClipping", "false", "true"},
        {R"({"key":"I","cmd":true})", "infoOverlay", R"("off")", R"("basic")"},
        {R"({"key":"/"})", "filmstrip", "true", "false"},
        {R"({"key":"/"})", "filmstrip", "false", "true"}};
    for (const auto& [key, field, from, to] : toggles) {
        EXPECT_EQ(json::to_string(at(r.ok("ui.inspect"), {"ui", field})), from) << key;
        r.ok("ui.key", key);
        const json::Value v = r.inspect_until([&](const json::Value& i) {
            return json::to_string(at(i, {"ui", field})) == std::string(to);
        });
        EXPECT_EQ(json::to_string(at(v, {"ui", field})), to) << key;
    }
    r.ok("ui.set", R"({"showClipping":false,"infoOverlay":"off"})");
    r.ok("ui.set", R"({"beforeAfter":"off","softProof":true})");
    r.shot("proof");
    r.ok("ui.set", R"({"softProof":false,"showClipping":true,"infoOverlay":"basic"})");
    r.shot("clipping-info-basic");
    r.ok("ui.set", R"({"showClipping":false,"infoOverlay":"exposure"})");
    ASSERT_TRUE(r.has_widget("canvas:infoOverlay"));
    r.shot("info-exposure");
    r.ok("ui.set", R"({"infoOverlay":"off"})");

    // The filmstrip selects; Compare, Survey and Reference by command.
    ASSERT_TRUE(r.has_widget("film:2"));
    r.ok("ui.clickWidget", R"({"id":"film:2","cmd":true})");
    const json::Value two =
        r.inspect_until([](const json::Value& v) { return at(v, {"selection"}).as_array().size() == 2; });
    EXPECT_EQ(json::to_string(at(two, {"selection"})), "[1,2]");
    const json::Value pair = r.command("view.compare");
    EXPECT_EQ((std::set<double>{num(at(pair, {"select"})), num(at(pair, {"candidate"}))}),
              (std::set<double>{1, 2}));
    ASSERT_TRUE(r.has_widget("cull:1"));
    ASSERT_TRUE(r.has_widget("cull:2"));
    r.shot("compare");
    r.command("library.selectAll");
    EXPECT_EQ(num(at(r.command("view.survey"), {"photos"})), 4.0);
    ASSERT_TRUE(r.has_widget("cull:4"));
    r.shot("survey");
    r.command("photo.setReference", R"({"id":3})");
    r.command("view.reference");
    ASSERT_TRUE(r.has_widget("cull:3"));
    r.shot("reference");
    // The views by key: Shift+C Compare, N Survey, Shift+R Reference.
    const std::pair<const char*, const char*> views[] = {{R"({"key":"C","shift":true})", "compare"},
                                                         {R"({"key":"N"})", "survey"},
                                                         {R"({"key":"R","shift":true})", "reference"}};
    for (const auto& [key, view] : views) {
        r.ok("ui.set", R"({"view":"detail"})");
        r.ok("ui.key", key);
        const json::Value v = r.inspect_until([&](const json::Value& i) {
            return at(i, {"ui", "view"}) == json::Value(view);
        });
        EXPECT_EQ(at(v, {"ui", "view"}), json::Value(view)) << key;
    }

    // The second window by command: on, then off.
    EXPECT_EQ(json::to_string(r.command("view.secondWindow")), R"({"show":true})");
    r.inspect_until([](const json::Value& v) { return at(v, {"ui", "secondWindow"}) == json::Value(true); });
    EXPECT_EQ(json::to_string(r.command("view.secondWindow")), R"({"show":false})");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app
