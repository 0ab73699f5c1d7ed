// The merge dialog end to end: the built program on a library of bracket files that the merge test kit
// renders from a real photo, driven over its control channel without a window and, in the run under
// Xvfb (VM_TEST_WINDOW=1), with its real window. The HDR dialog shows its preview, a deghost button
// restarts it, "Merge" adds the DNG beside the first source (the photo that stopped being active keeps an
// automatic version of its edit), the panorama dialog shows its options and
// preview and is cancelled, and "merge.hdrLast" merges again without a dialog. In French, the HDR
// panorama dialog on two brackets of two views merges them into a DNG stacked with its sources. A quit
// while a preview still merges ends the program only once the merge has stopped, so that the merge never
// works on with the libraries it uses gone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bracket_library.hpp"
#include "panorama_library.hpp"
#include "ui_remote.hpp"

namespace vm::app::mergeui_program_test {
namespace {

namespace fs = std::filesystem;

constexpr int kPolls = 600;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

struct MergeRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value reply(std::string_view name, std::string_view params) {
        return call("command", fmt::format(R"({{"command":"{}","params":{}}})", name, params));
    }
    json::Value perf_until(const std::function<bool(const json::Value&)>& ready) {
        json::Value last;
        for (int i = 0; i < kPolls; ++i) {
            last = at(ok("ui.inspect"), {"perf"});
            if (ready(last)) break;
            std::this_thread::sleep_for(kPollGap);
        }
        return last;
    }
    bool gone(std::string_view name) {
        for (int i = 0; i < kPolls; ++i) {
            if (!testing::widget_rect(ok("ui.widgets"), name)) return true;
            std::this_thread::sleep_for(kPollGap);
        }
        return false;
    }
};

bool running(const json::Value& perf) {
    return at(perf, {"mergeRunning"}) == json::Value(true);
}

TEST(MergeUiProgram, PreviewMergeAndLastSettings) {
    testing::BracketLibrary lib;
    if (!lib.fill(testing::BracketLibrary::Files::tiff))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MergeRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");

    // One photo: refused, no dialog.
    r.command("library.select", R"({"ids":[1]})");
    EXPECT_EQ(at(r.reply("dialog.mergeHdr", "{}"), {"error"}),
              json::Value("select at least 2 photos to merge"));

    // The HDR dialog on the bracket, the active photo edited first: its preview runs, then shows.
    r.command("library.select", R"({"ids":[1,2,3]})");
    r.command("develop.set", R"({"control":"light.exposure","value":0.5})");
    EXPECT_EQ(json::to_string(r.command("dialog.mergeHdr")), R"({"photos":3})");
    ASSERT_TRUE(r.wait_for("merge.preview"));
    const json::Value box = *testing::widget_rect(r.ok("ui.widgets"), "merge.preview");
    ASSERT_TRUE(box.is_object() || box.is_array()) << json::to_string(box);
    EXPECT_FALSE(running(r.perf_until([](const json::Value& p) { return !running(p); })));
    r.screenshot("merge-hdr-dialog");
    // High deghost and its overlay: a new preview for the new settings.
    r.click("button:mergeDeghost-3");
    r.click("check:mergeShowOverlay");
    EXPECT_FALSE(running(r.perf_until([](const json::Value& p) { return !running(p); })));
    r.screenshot("merge-hdr-overlay");

    // Merge: the dialog closes and the full-size merge adds the DNG beside the first source.
    r.click("button:dialogOk");
    ASSERT_TRUE(r.gone("dialog:window"));
    const json::Value done =
        r.perf_until([](const json::Value& p) { return !at(p, {"lastMerge"}).is_null(); });
    const json::Value first = at(done, {"lastMerge"});
    ASSERT_TRUE(first.is_object()) << json::to_string(done);
    EXPECT_EQ(at(first, {"path"}), json::Value((lib.shots / "IMG_0-HDR.dng").string()));
    EXPECT_TRUE(fs::exists(lib.shots / "IMG_0-HDR.dng"));
    EXPECT_EQ(at(r.command("library.source"), {"count"}), json::Value(std::uint64_t{4}));
    // The merge ends as a command does: the edited photo, no longer active, keeps an automatic version.
    EXPECT_EQ(at(r.command("library.state"), {"selection", "active"}), at(first, {"id"}));
    const json::Value versions = at(r.command("history.list", R"({"id":1})"), {"versions"});
    ASSERT_TRUE(versions.is_array()) << json::to_string(versions);
    EXPECT_EQ(versions.as_array().size(), 1u) << json::to_string(versions);

    // The panorama dialog: its options, its preview, then Cancel.
    r.command("library.select", R"({"ids":[1,2,3]})");
    EXPECT_EQ(json::to_string(r.command("dialog.mergePanorama")), R"({"photos":3})");
    ASSERT_TRUE(r.wait_for("slider:merge.boundaryWarp"));
    EXPECT_FALSE(running(r.perf_until([](const json::Value& p) { return !running(p); })));
    r.screenshot("merge-panorama-dialog");
    r.click("button:dialogCancel");
    ASSERT_TRUE(r.gone("dialog:window"));

    // The last HDR settings on two photos, without a dialog.
    r.command("library.select", R"({"ids":[1,2]})");
    EXPECT_EQ(json::to_string(r.command("merge.hdrLast")), R"({"photos":2,"started":true})");
    const json::Value again = r.perf_until([&](const json::Value& p) {
        return at(p, {"lastMerge"}).is_object() && at(p, {"lastMerge"}) != first;
    });
    EXPECT_EQ(at(again, {"lastMerge", "path"}), json::Value((lib.shots / "IMG_0-HDR-2.dng").string()));
    EXPECT_EQ(at(r.command("library.source"), {"count"}), json::Value(std::uint64_t{5}));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MergeUiProgram, HdrPanoramaInFrenchStackedWithItsSources) {
    namespace kit = ::vm::merge::testkit;
    using View = testing::PanoramaLibrary::View;
    testing::PanoramaLibrary lib;
    // Two positions, each a bracket at 0 and −2 EV with exposure data.
    const std::vector<View> views{{-12.0, 0.0, "HP_0.jpg", kit::FileKind::Jpeg8, true},
                                  {-12.0, -2.0, "HP_1.jpg", kit::FileKind::Jpeg8, true},
                                  {12.0, 0.0, "HP_2.jpg", kit::FileKind::Jpeg8, true},
                                  {12.0, -2.0, "HP_3.jpg", kit::FileKind::Jpeg8, true}};
    if (!lib.fill(views)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MergeRemote r(lib.start_ui(testing::window_run(), "fr"));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");

    // The HDR panorama dialog: its HDR and panorama rows and its preview.
    r.command("library.select", R"({"ids":[1,2,3,4]})");
    EXPECT_EQ(json::to_string(r.command("dialog.mergeHdrPanorama")), R"({"photos":4})");
    ASSERT_TRUE(r.wait_for("merge.preview"));
    ASSERT_TRUE(r.wait_for("slider:merge.boundaryWarp"));
    ASSERT_TRUE(r.wait_for("slider:merge.bracket"));
    EXPECT_FALSE(running(r.perf_until([](const json::Value& p) { return !running(p); })));
    r.screenshot("merge-hdr-panorama-dialog-fr");
    // Stacked with its sources: a new preview for the new settings, then the merge.
    r.click("check:mergeStack");
    EXPECT_FALSE(running(r.perf_until([](const json::Value& p) { return !running(p); })));
    r.click("button:dialogOk");
    ASSERT_TRUE(r.gone("dialog:window"));
    const json::Value done =
        r.perf_until([](const json::Value& p) { return !at(p, {"lastMerge"}).is_null(); });
    r.screenshot("merge-hdr-panorama-added-fr");
    const json::Value merged = at(done, {"lastMerge"});
    ASSERT_TRUE(merged.is_object()) << json::to_string(done);
    const fs::path dng = lib.shots / "HP_0-HDR-Pano.dng";
    EXPECT_EQ(at(merged, {"path"}), json::Value(dng.string()));
    EXPECT_TRUE(fs::is_regular_file(dng));
    EXPECT_EQ(at(merged, {"bracket"}), json::Value(std::uint64_t{2}));
    EXPECT_EQ(json::to_string(at(merged, {"used"})), "[1,2,3,4]");
    EXPECT_EQ(at(merged, {"id"}), json::Value(std::uint64_t{5}));

    // The new photo, selected and active, on top of its sources in a collapsed stack.
    const json::Value state = r.command("library.state");
    EXPECT_NE(json::to_string(state).find("\"active\":5"), std::string::npos) << json::to_string(state);
    const json::Value stack = at(r.command("photo.inspect", R"({"id":5})"), {"stack"});
    EXPECT_EQ(json::to_string(at(stack, {"photos"})), "[5,1,2,3,4]") << json::to_string(stack);
    EXPECT_EQ(at(stack, {"collapsed"}), json::Value(true));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The HDR dialog is opened and the program told to quit while its preview merges, over and over: each
// program ends well, and its merge stopped when asked (nothing still ran when the program ended).
TEST(MergeUiProgram, AQuitWhileThePreviewMergesEndsOnceTheMergeHasStopped) {
    testing::BracketLibrary lib;
    if (!lib.fill(testing::BracketLibrary::Files::tiff))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    constexpr int kQuits = 3;
    for (int round = 0; round < kQuits; ++round) {
        SCOPED_TRACE(round);
        MergeRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        r.command("library.select", R"({"ids":[1,2,3]})");
        EXPECT_EQ(json::to_string(r.command("dialog.mergeHdr")), R"({"photos":3})");
        ASSERT_TRUE(running(r.perf_until(running)));
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
        EXPECT_EQ(r.program->err().find("still running at exit"), std::string::npos) << r.program->err();
    }
}

}  // namespace
}  // namespace vm::app::mergeui_program_test
