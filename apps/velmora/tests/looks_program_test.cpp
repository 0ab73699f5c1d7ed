// Looks end to end: the built program on a library made from sample photos, its tone-curve editor,
// presets panel, profile menu and browser, settings-group checklists and History and Versions cards
// driven over the control channel, with the develop settings read back through the engine. Runs
// without a window and, under Xvfb (VM_TEST_WINDOW=1), with its real window; screenshots go to the
// artifacts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app::looks_program_test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLooksPhoto = 1;

using testing::at;
using LooksLibrary = testing::SamplePairLibrary;

struct LooksRemote : testing::UiRemote {
    using UiRemote::develop;
    using UiRemote::UiRemote;
    json::Value develop() { return develop(kLooksPhoto); }
    void hover(std::string_view name) {
        ASSERT_TRUE(wait_for(name)) << name;
        ok("ui.hoverWidget", fmt::format(R"({{"id":"{}"}})", name));
    }
    json::Value field(std::initializer_list<std::string_view> keys) { return at(develop(), keys); }
    json::Value hover_label() { return at(ok("ui.inspect"), {"hoverPreview"}); }
};

std::size_t count_of(const json::Value& list) {
    return list.is_array() ? list.as_array().size() : 0;
}

TEST(LooksProgram, CurvePresetsAndProfiles) {
    LooksLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LooksRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);

    // The curve editor in point mode: a click adds a point, a drag moves it in one undo step.
    r.ok("ui.set", R"({"openSections":["light"],"openFlyouts":["curve"],"curveChannel":"master"})");
    r.click("curve", R"(,"fx":0.5,"fy":0.3)");
    EXPECT_EQ(count_of(r.until(
                  [&] {
                      return r.field({"curve", "master"});
                  },
                  [](const json::Value& v) { return count_of(v) == 3; })),
              3u);
    r.shot(lib, "looks-curve-point");
    r.ok("ui.set", R"({"curveChannel":"parametric"})");
    r.command("develop.set", R"({"control":"curve.shadows","value":100})");
    ASSERT_TRUE(r.wait_for("curveChannel:parametric"));
    r.shot(lib, "looks-curve-parametric");
    // A preset from the footer's menu.
    r.click("dropdown:curvePreset");
    r.click("curvePreset:Strong Contrast");
    EXPECT_GT(count_of(r.until(
                  [&] {
                      return r.field({"curve", "master"});
                  },
                  [](const json::Value& v) { return count_of(v) > 3; })),
              3u);

    // The presets panel: hovering previews, a click applies at 100.
    r.ok("ui.set", R"({"presets":true,"presetThumbs":true,"openFlyouts":[]})");
    r.hover("preset:vm.warm-glow");
    EXPECT_EQ(r.until([&] { return r.hover_label(); },
                      [](const json::Value& v) { return v == json::Value("Preset: Warm Glow"); }),
              json::Value("Preset: Warm Glow"));
    // The loupe shows the hovered look once its picture is rendered.
    EXPECT_EQ(r.until(
                  [&] {
                      return at(r.ok("ui.inspect"), {"loupe", "source"});
                  },
                  [](const json::Value& v) { return v == json::Value("hover"); }),
              json::Value("hover"));
    r.shot(lib, "looks-preset-hover");
    r.click("preset:vm.warm-glow");
    EXPECT_EQ(r.until(
                  [&] {
                      return r.field({"light", "shadows"});
                  },
                  [](const json::Value& v) { return v == json::Value(12.0); }),
              json::Value(12.0));
    ASSERT_TRUE(r.wait_for("slider:presetAmount"));
    r.shot(lib, "looks-presets");
    r.ok("ui.set", R"({"presets":false})");

    // The profile menu on a group, then the browser.
    r.click("dropdown:profile");
    r.hover("profileMenu:groupMenu:Film");
    ASSERT_TRUE(r.wait_for("profileMenu:group:vm.film.warm-print"));
    r.shot(lib, "looks-profile-menu");
    r.click("profileMenu:group:vm.film.warm-print");
    EXPECT_EQ(r.until(
                  [&] {
                      return r.field({"profile", "id"});
                  },
                  [](const json::Value& v) { return v == json::Value("vm.film.warm-print"); }),
              json::Value("vm.film.warm-print"));
    r.click("icon:profileBrowser");
    r.click("profileStar:vm.neutral");
    // The star adds a Favorites section above: the cells move once it is drawn.
    ASSERT_TRUE(r.wait_for("profileCell:fav:vm.neutral"));
    r.click("profileCell:vm.neutral", R"(,"fy":0.2)");
    EXPECT_EQ(r.until(
                  [&] {
                      return r.field({"profile", "id"});
                  },
                  [](const json::Value& v) { return v == json::Value("vm.neutral"); }),
              json::Value("vm.neutral"));
    EXPECT_EQ(r.field({"profile", "amount"}), json::Value(100.0));
    r.shot(lib, "looks-profile-browser");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(LooksProgram, ChecklistsHistoryAndVersions) {
    LooksLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    LooksRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("develop.set", R"({"control":"light.exposure","value":0.5})");
    r.command("develop.set", R"({"control":"light.exposure","value":1.0})");

    // Copy with the checklist: "None" then Light only; paste opens with the same ticks.
    r.command("dialog.copySettings");
    r.click("copyGroup:none");
    r.click("copyGroup:light");
    r.shot(lib, "looks-copy-checklist");
    r.ok("ui.dialog.confirm");
    r.command("dialog.pasteSettings");
    ASSERT_TRUE(r.wait_for("pasteGroup:light"));
    r.shot(lib, "looks-paste-checklist");
    r.ok("ui.dialog.cancel");
    const std::size_t presets = count_of(r.command("presets.list"));
    r.command("dialog.createPreset");
    ASSERT_TRUE(r.wait_for("presetInclude:all"));
    r.shot(lib, "looks-create-preset");
    r.ok("ui.dialog.confirm");
    EXPECT_EQ(r.until([&] { return count_of(r.command("presets.list")); },
                      [&](std::size_t n) { return n == presets + 1; }),
              presets + 1);

    // History: the oldest step restores the first exposure.
    r.ok("ui.set", R"({"right":"activity"})");
    r.click("history:0");
    EXPECT_EQ(r.until(
                  [&] {
                      return r.field({"light", "exposure"});
                  },
                  [](const json::Value& v) { return v == json::Value(0.5); }),
              json::Value(0.5));
    r.shot(lib, "looks-history");

    // Versions: create, change, hover (preview), restore, delete.
    r.ok("ui.set", R"({"right":"versions"})");
    r.click("button:versionCreate");
    ASSERT_TRUE(r.wait_for("version:0"));
    r.command("develop.set", R"({"control":"light.exposure","value":2.0})");
    r.hover("version:0");
    EXPECT_EQ(r.until([&] { return r.hover_label(); },
                      [](const json::Value& v) { return v == json::Value("Version: Version 1"); }),
              json::Value("Version: Version 1"));
    r.shot(lib, "looks-versions");
    r.click("version:0", R"(,"fx":0.7)");
    EXPECT_EQ(r.until(
                  [&] {
                      return r.field({"light", "exposure"});
                  },
                  [](const json::Value& v) { return v == json::Value(0.5); }),
              json::Value(0.5));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::looks_program_test
