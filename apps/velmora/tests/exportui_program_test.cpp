// The Export dialog and the background export end to end: the built program on a library of sample
// photos, driven over its control channel without a window and, in the run under Xvfb
// (VM_TEST_WINDOW=1), with its real window. The dialog's buttons are clicked by name, OK starts the
// export in the background while other commands keep answering, the files are read back by djpeg,
// Cancel keeps what was written, and "app.exportPrevious" repeats the export. In French, the dialog with
// its watermark rows is shown, then cancelled without writing anything.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <set>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app::exportui_program_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPhoto = "jpeg/IMG_5910.jpg";
constexpr int kPhotos = 30;
constexpr int kPolls = 600;
constexpr auto kPollGap = std::chrono::milliseconds(50);

using testing::at;

// A library of `kPhotos` distinct copies of one camera JPEG (bytes added after its end mark).
struct ExportUiLibrary : testing::DrivenLibrary {
    bool fill() { return add_copies(kPhoto, kPhotos); }
    fs::path out() const { return home.path / "Pictures" / "Kestrane Ruzidav Exports"; }
};

struct ExportRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value inspect_until(const std::function<bool(const json::Value&)>& ready) {
        return UiRemote::inspect_until(ready, kPolls);
    }
    std::optional<json::Value> widget(std::string_view name) {
        const json::Value list = ok("ui.widgets");
        if (!list.is_array()) return std::nullopt;
        for (const auto& w : list.as_array())
            if (at(w, {"id"}) == json::Value(name)) return w;
        return std::nullopt;
    }
    // The widget is listed at the same place in two looks in a row (the layout has settled).
    bool settled(std::string_view name) {
        std::optional<json::Value> before;
        for (int i = 0; i < kPolls; ++i) {
            auto now = widget(name);
            if (now && before && json::to_string(*now) == json::to_string(*before)) return true;
            before = std::move(now);
            std::this_thread::sleep_for(kPollGap);
        }
        return false;
    }
    bool gone(std::string_view name) {
        for (int i = 0; i < kPolls; ++i) {
            if (!widget(name)) return true;
            std::this_thread::sleep_for(kPollGap);
        }
        return false;
    }
    void click(std::string_view name) {
        ASSERT_TRUE(settled(name)) << name;
        ok("ui.clickWidget", fmt::format(R"({{"id":"{}"}})", name));
    }
};

std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    if (fs::exists(dir))
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

int djpeg(const std::string& path) {
    return std::system(fmt::format("djpeg '{}' > /dev/null 2>&1", path).c_str());
}

TEST(ExportUiProgram, TheDialogStartsABackgroundExportThatCanBeCancelledAndRepeated) {
    ExportUiLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ExportRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("library.selectAll");
    r.command("dialog.export");

    // Each format's rows, then both watermark styles.
    const struct {
        const char* button;
        const char* shot;
        const char* present;
    } formats[] = {
        {"button:exportFormat-2", "export-dialog-tiff", "button:exportTiffCompression-0"},
        {"button:exportFormat-5", "export-dialog-dng", "button:exportDngCompression-0"},
        {"button:exportFormat-6", "export-dialog-original", "field:exportNaming"},
        {"button:exportFormat-0", "export-dialog-jpeg", "slider:export.limitKb"},
    };
    for (const auto& f : formats) {
        r.click(f.button);
        ASSERT_TRUE(r.settled(f.present)) << f.button;
        r.screenshot(f.shot);
    }
    EXPECT_FALSE(r.widget("button:exportDngCompression-0"));
    r.click("check:exportWatermark");
    ASSERT_TRUE(r.settled("field:exportWmText"));
    r.screenshot("export-dialog-watermark-text");
    r.click("button:exportWmStyle-1");
    ASSERT_TRUE(r.settled("field:exportWmImage"));
    r.screenshot("export-dialog-watermark-graphic");
    r.click("check:exportWatermark");
    ASSERT_TRUE(r.gone("field:exportWmImage"));
    // A preset picked from the list.
    r.click("combo:exportPreset");
    r.click("button:exportPreset-1");  // JPEG (Large): full size
    ASSERT_TRUE(r.gone("combo:exportResizeMode"));

    // OK: the export runs in the background; other commands keep answering meanwhile.
    r.click("button:dialogOk");
    ASSERT_TRUE(r.gone("dialog:window"));
    // On a loaded machine the export may end before the first look: then only its end is seen.
    const json::Value running = r.inspect_until([](const json::Value& v) {
        return !at(v, {"export", "running"}).is_null() || !at(v, {"export", "last"}).is_null();
    });
    if (at(running, {"export", "last"}).is_null()) {
        EXPECT_EQ(at(running, {"export", "running", "total"}), json::Value(std::uint64_t{kPhotos}));
        r.screenshot("export-progress");
    }
    EXPECT_EQ(at(r.command("catalog.query", R"({"limit":1})"), {"total"}),
              json::Value(std::uint64_t{kPhotos}));
    const json::Value ended = r.inspect_until([](const json::Value& v) {
        return !at(v, {"export", "last"}).is_null();
    });
    const json::Value files = at(ended, {"export", "last", "files"});
    ASSERT_TRUE(files.is_array()) << json::to_string(ended);
    EXPECT_EQ(files.as_array().size(), static_cast<std::size_t>(kPhotos));
    for (const auto& f : files.as_array())
        EXPECT_EQ(djpeg(at(f, {"path"}).as_string()), 0) << json::to_string(f);
    EXPECT_EQ(at(ended, {"export", "last", "cancelled"}), json::Value(false));
    EXPECT_EQ(files_in(lib.out()), static_cast<std::size_t>(kPhotos));

    // "app.exportPrevious" repeats it; Cancel stops it and keeps the files written so far.
    const json::Value again = r.command("app.exportPrevious");
    EXPECT_EQ(json::to_string(again), fmt::format(R"({{"background":true,"total":{}}})", kPhotos));
    r.click("button:exportCancel");
    const json::Value stopped = r.inspect_until([](const json::Value& v) {
        return at(v, {"export", "running"}).is_null();
    });
    EXPECT_EQ(at(stopped, {"export", "last", "cancelled"}), json::Value(true));
    const json::Value kept = at(stopped, {"export", "last", "files"});
    ASSERT_TRUE(kept.is_array());
    EXPECT_LT(kept.as_array().size(), static_cast<std::size_t>(kPhotos));
    for (const auto& f : kept.as_array())
        EXPECT_EQ(djpeg(at(f, {"path"}).as_string()), 0) << json::to_string(f);
    EXPECT_EQ(files_in(lib.out()), static_cast<std::size_t>(kPhotos) + kept.as_array().size());
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// An export asked for over the control channel while the dialog's export runs comes after it: its
// answer arrives once the dialog's has ended, its files are named beside those the dialog wrote, and the
// dialog's report stays its own.
TEST(ExportUiProgram, AnExportAskedWhileTheDialogsRunsComesAfterItAndABackgroundOneIsRefused) {
    ExportUiLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ExportRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("library.selectAll");
    r.command("dialog.export");
    r.click("combo:exportPreset");
    r.click("button:exportPreset-1");  // JPEG (Large): full size
    ASSERT_TRUE(r.gone("combo:exportResizeMode"));
    r.click("button:dialogOk");
    ASSERT_TRUE(r.gone("dialog:window"));
    const json::Value running = at(r.ok("ui.inspect"), {"export", "running"});
    ASSERT_TRUE(running.is_object()) << "the dialog's export ended before the channel's was asked for";
    EXPECT_NE(at(running, {"done"}), json::Value(std::uint64_t{kPhotos}));

    // A background export asked for meanwhile is refused, as any second background export is.
    const json::Value background = r.call(
        "command",
        fmt::format(R"({{"command":"app.export","params":{{"ids":[1],"dir":"{}","background":true}}}})",
                    lib.out().string()));
    EXPECT_EQ(at(background, {"ok"}), json::Value(false)) << json::to_string(background);
    EXPECT_EQ(at(background, {"error"}), json::Value("an export is already running"))
        << json::to_string(background);

    constexpr std::size_t kAsked = 2;
    const json::Value asked =
        r.command("app.export", fmt::format(R"({{"ids":[1,2],"dir":"{}"}})", lib.out().string()));
    const json::Value after = r.ok("ui.inspect");
    EXPECT_TRUE(at(after, {"export", "running"}).is_null()) << "answered while the dialog's export ran";
    const json::Value channel_files = at(asked, {"files"});
    ASSERT_TRUE(channel_files.is_array()) << json::to_string(asked);
    ASSERT_EQ(channel_files.as_array().size(), kAsked);
    const json::Value ended = r.inspect_until([](const json::Value& v) {
        return !at(v, {"export", "last"}).is_null();
    });
    const json::Value dialog_files = at(ended, {"export", "last", "files"});
    ASSERT_TRUE(dialog_files.is_array()) << json::to_string(ended);
    ASSERT_EQ(dialog_files.as_array().size(), static_cast<std::size_t>(kPhotos));
    std::set<std::string> paths;
    for (const json::Value* files : {&dialog_files, &channel_files})
        for (const auto& f : files->as_array()) {
            const std::string path = at(f, {"path"}).as_string();
            EXPECT_EQ(djpeg(path), 0) << json::to_string(f);
            EXPECT_TRUE(paths.insert(path).second) << "written twice: " << path;
        }
    EXPECT_EQ(files_in(lib.out()), static_cast<std::size_t>(kPhotos) + kAsked);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(ExportUiProgram, TheDialogInFrenchCancelledWritesNothing) {
    ExportUiLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ExportRemote r(lib.start_ui(testing::window_run(), "fr"));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("library.selectAll");
    r.command("dialog.export");
    r.click("check:exportWatermark");
    ASSERT_TRUE(r.settled("field:exportWmText"));
    r.screenshot("export-dialog-watermark-fr");
    // With its watermark rows the dialog is taller than the window: its buttons are off screen.
    r.ok("ui.dialog.cancel");
    ASSERT_TRUE(r.gone("dialog:window"));
    EXPECT_TRUE(at(r.ok("ui.inspect"), {"export", "running"}).is_null());
    EXPECT_EQ(files_in(lib.out()), 0u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::exportui_program_test
