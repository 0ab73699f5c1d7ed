// The interface's import end to end: the built program on an empty library imports a folder of
// distinct real JPEGs through its import dialog over the control channel (scan, dialog, run in
// batches, progress in "ui.inspect", one undo step), a run stopped with its Cancel button, and a
// folder browsed in place. Without a window, and in the run under Xvfb (VM_TEST_WINDOW=1) with one; in
// the real window, the grid's cells on screen show their thumbnails while a run adds photos before them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <optional>
#include <same_bytes.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::import_ui_program_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSmallJpeg = "jpeg/exiftool_XMP.jpg";
constexpr int kPolls = 400;
constexpr auto kPollGap = std::chrono::milliseconds(25);
constexpr const char* kTitle = "Orvane Kestrane Ruzidav";

using testing::at;

std::string slurp_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ImportLibrary : testing::DrivenLibrary {
    fs::path card = home.path / "card";
    std::vector<fs::path> files;

    // `n` distinct photos: one real JPEG with a different trailer after its end marker.
    bool fill(std::size_t n) {
        const fs::path sample = testing::sample_dir() / kSmallJpeg;
        if (!fs::exists(sample)) return false;
        const std::string bytes = slurp_bytes(sample);
        fs::create_directories(card);
        for (std::size_t i = 0; i < n; ++i) {
            files.push_back(card / fmt::format("IMG_{:04}.jpg", i));
            std::ofstream(files.back(), std::ios::binary) << bytes << fmt::format("trailer {}", i);
        }
        return true;
    }
};

struct ImportRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    json::Value command(std::string_view name, const json::Value& params) {
        json::Value p = json::Value::object();
        p.set("command", std::string(name));
        p.set("params", params);
        return call("command", json::to_string(p));
    }
    // Confirms the import dialog once the scan has opened it: the confirmation's answer.
    json::Value confirm_when_open() {
        json::Value r;
        for (int i = 0; i < kPolls; ++i) {
            r = call("ui.dialog.confirm");
            if (at(r, {"error"}) != json::Value("no dialog open")) break;
            std::this_thread::sleep_for(kPollGap);
        }
        return r;
    }
    bool has_widget(std::string_view name) {
        const json::Value list = ok("ui.widgets", fmt::format(R"({{"filter":"{}"}})", name));
        if (!list.is_array()) return false;
        for (const auto& w : list.as_array())
            if (at(w, {"id"}) == json::Value(name)) return true;
        return false;
    }
    // The photos of the view (a browsed folder's Local photos included).
    std::uint64_t shown_count() {
        const json::Value total = at(ok("command", R"({"command":"catalog.query"})"), {"total"});
        return total.kind() == json::Kind::U64 ? total.as_u64() : 0;
    }
    // The library's photos (Local photos not counted).
    std::uint64_t photo_count() {
        const json::Value stats = at(ok("command", R"({"command":"catalog.stats"})"), {"photos"});
        return stats.kind() == json::Kind::U64 ? stats.as_u64() : 0;
    }
};

TEST(ImportUiProgram, AFolderImportedThroughTheDialogIsOneUndoStep) {
    ImportLibrary lib;
    constexpr std::size_t kFiles = 300;
    if (!lib.fill(kFiles)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const std::string before = slurp_bytes(lib.files.front());
    ImportRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    json::Value folder = json::Value::object();
    folder.set("path", lib.card.string());
    const json::Value scanning = r.command("file.addFolder", folder);
    EXPECT_EQ(at(scanning, {"result", "scanning"}), json::Value(true)) << json::to_string(scanning);
    const json::Value started = r.confirm_when_open();
    ASSERT_EQ(at(started, {"result", "importing"}), json::Value(std::uint64_t{kFiles}))
        << json::to_string(started);
    // The run's progress in the inspection, then its end.
    std::uint64_t most = 0;
    int running = 0;  // looks that found the run under way
    bool shot = false;
    json::Value status;
    for (int i = 0; i < kPolls; ++i) {
        status = at(r.ok("ui.inspect"), {"import"});
        if (status.is_null() && i > 0) break;
        if (status.is_object()) {
            ++running;
            EXPECT_EQ(at(status, {"total"}), json::Value(std::uint64_t{kFiles}));
            const json::Value done = at(status, {"done"});
            if (done.kind() == json::Kind::U64) most = std::max(most, done.as_u64());
            if (!shot && r.has_widget("button:importCancel")) {
                r.screenshot("import-progress");
                shot = true;
            }
        }
        std::this_thread::sleep_for(kPollGap);
    }
    EXPECT_TRUE(status.is_null());
    EXPECT_GT(running, 0);
    // A run seen three times or more has moved its count while it was looked at (a loaded machine may
    // see a short run only at its start).
    if (running >= 3) {
        EXPECT_GT(most, 0u);
    }
    EXPECT_EQ(r.photo_count(), kFiles);
    // Every original is as it was, and one undo takes the whole run back.
    EXPECT_TRUE(test_support::same_bytes(slurp_bytes(lib.files.front()), before));
    const json::Value undone = r.command("edit.undo", json::Value::object());
    EXPECT_EQ(at(undone, {"result", "undone"}), json::Value(fmt::format("Add {} Photos", kFiles)))
        << json::to_string(undone);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(ImportUiProgram, CancelStopsTheRunAndKeepsWhatWasCommitted) {
    ImportLibrary lib;
    constexpr std::size_t kFiles = 1500;
    if (!lib.fill(kFiles)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ImportRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    json::Value folder = json::Value::object();
    folder.set("path", lib.card.string());
    r.command("file.addFolder", folder);
    // Copied into the library, so that the run goes on for frames after its window appears: added in
    // place, the files come prepared from the scan and their batches go in without a drawn frame each.
    r.click("button:importCopy");
    r.settle(3);
    ASSERT_EQ(at(r.confirm_when_open(), {"result", "importing"}), json::Value(std::uint64_t{kFiles}));
    // A window takes no click in the frame it first appears in: the button is clicked until the run
    // shows that it is stopping. Whether files were still being read then decides what must be kept.
    bool clicked = false;
    bool stopped_while_reading = false;
    for (int i = 0; i < kPolls; ++i) {
        const json::Value status = at(r.ok("ui.inspect"), {"import"});
        if (clicked && (status.is_null() || at(status, {"cancelled"}) == json::Value(true))) {
            stopped_while_reading = !status.is_null() && at(status, {"done"}) != at(status, {"total"});
            break;
        }
        // The button listed in the last frame may be gone by the frame that takes the click (the run
        // ended or began stopping): that click is answered "no widget" and the next look decides.
        if (r.has_widget("button:importCancel") &&
            at(r.call("ui.clickWidget", R"({"id":"button:importCancel"})"), {"ok"}) == json::Value(true))
            clicked = true;
        std::this_thread::sleep_for(kPollGap);
    }
    ASSERT_TRUE(clicked);
    bool seen_cancelled = false;
    for (int i = 0; i < kPolls; ++i) {
        const json::Value status = at(r.ok("ui.inspect"), {"import"});
        if (status.is_null()) break;
        if (at(status, {"cancelled"}) == json::Value(true)) {
            if (!seen_cancelled) r.screenshot("import-stopping");
            seen_cancelled = true;
        }
        std::this_thread::sleep_for(kPollGap);
    }
    // The stop may come before any inspection sees it; the photos committed tell that it stopped.
    EXPECT_TRUE(at(r.ok("ui.inspect"), {"import"}).is_null());
    const std::uint64_t kept = r.photo_count();
    if (stopped_while_reading) {
        EXPECT_LT(kept, kFiles);
    }
    // What was committed is one undo step.
    if (kept > 0) {
        const json::Value undone = r.command("edit.undo", json::Value::object());
        EXPECT_EQ(at(undone, {"result", "undone"}),
                  json::Value(fmt::format("Add {} Photo{}", kept, kept == 1 ? "" : "s")));
        EXPECT_EQ(r.photo_count(), 0u);
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// An import asked for over the control channel while the dialog's run goes on comes after that run, as
// its own undo step: one undo takes back the channel's photos alone, the next the dialog's.
TEST(ImportUiProgram, AnImportAskedWhileTheDialogsRunGoesOnIsItsOwnUndoStep) {
    ImportLibrary lib;
    constexpr std::size_t kFiles = 1500;
    constexpr std::size_t kMore = 3;
    if (!lib.fill(kFiles)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path more = lib.home.path / "more";
    fs::create_directories(more);
    const std::string bytes = slurp_bytes(lib.files.front());
    for (std::size_t i = 0; i < kMore; ++i)
        std::ofstream(more / fmt::format("MORE_{}.jpg", i), std::ios::binary) << bytes << "more " << i;
    ImportRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    json::Value folder = json::Value::object();
    folder.set("path", lib.card.string());
    r.command("file.addFolder", folder);
    ASSERT_EQ(at(r.confirm_when_open(), {"result", "importing"}), json::Value(std::uint64_t{kFiles}));
    const json::Value running = at(r.ok("ui.inspect"), {"import"});
    ASSERT_TRUE(running.is_object()) << "the dialog's run ended before the channel's import was asked for";
    EXPECT_NE(at(running, {"done"}), json::Value(std::uint64_t{kFiles}));
    json::Value paths = json::Value::array();
    paths.push_back(more.string());
    json::Value params = json::Value::object();
    params.set("paths", std::move(paths));
    const json::Value imported = r.command("library.import", params);
    const json::Value ids = at(imported, {"result", "imported"});
    ASSERT_TRUE(ids.is_array()) << json::to_string(imported);
    EXPECT_EQ(ids.as_array().size(), kMore);
    for (int i = 0; i < kPolls && !at(r.ok("ui.inspect"), {"import"}).is_null(); ++i)
        std::this_thread::sleep_for(kPollGap);
    ASSERT_EQ(r.photo_count(), kFiles + kMore);
    const auto undone = [&] {
        return json::to_string(at(r.command("edit.undo", json::Value::object()), {"result", "undone"}));
    };
    EXPECT_EQ(undone(), fmt::format(R"("Add {} Photos")", kMore));
    EXPECT_EQ(r.photo_count(), kFiles);
    EXPECT_EQ(undone(), fmt::format(R"("Add {} Photos")", kFiles));
    EXPECT_EQ(r.photo_count(), 0u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// What one look at the window during a run found: the grid's cells on screen, those that show a picture,
// and the part of the progress bar that is filled.
struct Look {
    std::size_t cells = 0;
    std::size_t pictured = 0;
    std::optional<double> bar;
};

double number(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : 0.0;
}

// The cells of the grid, away from its headers and from the progress window below, whose middle shows
// the white photo (the placeholder is #262626), and the filled part of the bar above the Cancel button
// (the toolkit's fill colour, a yellow).
Look look_at(const testing::Screen& screen, const json::Value& inspect, const json::Value& widgets) {
    constexpr float kHeaderRoom = 100.0f;  // the title bar and the pinned date header
    constexpr float kLowerEdge = 0.75f;    // of the canvas: the progress window lies below
    constexpr int kSpread = 5;
    constexpr std::uint8_t kWhite = 200;
    constexpr float kBarWidth = 320.0f;
    constexpr float kBarBand = 30.0f;  // the bar lies within this height above the Cancel button
    Look look;
    const double ppp = number(at(inspect, {"pixelsPerPoint"}));
    const json::Value canvas = at(inspect, {"canvasRect"});
    if (ppp <= 0.0 || !canvas.is_array() || canvas.as_array().size() != 4 || !widgets.is_array()) return look;
    const auto& c = canvas.as_array();
    const double top = number(c[1]) + kHeaderRoom;
    const double lower = number(c[1]) + kLowerEdge * number(c[3]);
    const auto inside = [&](double x, double y) {
        return x >= 0 && y >= 0 && x < screen.width && y < screen.height;
    };
    std::optional<std::array<double, 4>> cancel;
    for (const auto& w : widgets.as_array()) {
        const json::Value& rect = at(w, {"rect"});
        if (!rect.is_array() || rect.as_array().size() != 4) continue;
        const auto& r = rect.as_array();
        const std::array<double, 4> box{number(r[0]), number(r[1]), number(r[2]), number(r[3])};
        const json::Value& id = at(w, {"id"});
        if (id == json::Value("button:importCancel")) cancel = box;
        if (!id.is_string() || !id.as_string().starts_with("thumb:")) continue;
        if (box[1] < top || box[1] + box[3] > lower || box[2] < 4 * kSpread || box[3] < 4 * kSpread) continue;
        const double cx = (box[0] + box[2] / 2) * ppp;
        const double cy = (box[1] + box[3] / 2) * ppp;
        if (!inside(cx - kSpread, cy - kSpread) || !inside(cx + kSpread, cy + kSpread)) continue;
        ++look.cells;
        bool white = true;
        for (int dx = -kSpread; dx <= kSpread; dx += kSpread)
            for (int dy = -kSpread; dy <= kSpread; dy += kSpread) {
                const auto p =
                    screen.at(static_cast<std::uint32_t>(cx + dx), static_cast<std::uint32_t>(cy + dy));
                white = white && p[0] >= kWhite && p[1] >= kWhite && p[2] >= kWhite;
            }
        look.pictured += white;
    }
    if (cancel) {
        const auto x0 = static_cast<std::uint32_t>((*cancel)[0] * ppp);
        const auto y1 = static_cast<std::uint32_t>((*cancel)[1] * ppp);
        const auto width = static_cast<std::uint32_t>(kBarWidth * ppp);
        const auto band = static_cast<std::uint32_t>(kBarBand * ppp);
        if (x0 + width <= screen.width && y1 <= screen.height && y1 >= band) {
            std::uint32_t filled = 0;
            for (std::uint32_t x = x0; x < x0 + width; ++x)
                for (std::uint32_t y = y1 - band; y < y1; ++y) {
                    const auto p = screen.at(x, y);
                    if (p[0] >= 200 && p[1] >= 140 && p[1] <= 200 && p[2] <= 40) {
                        ++filled;
                        break;
                    }
                }
            look.bar = static_cast<double>(filled) / width;
        }
    }
    return look;
}

// Each batch of an import comes before the photos on screen (the newest first, all of one capture time):
// the photos on screen stay where they are while the run goes on, so that their thumbnails arrive before
// it ends; the progress bar never shows more than the library holds. Driven in the real window: the
// dialog's Import button is clicked, and the window's pixels are read back while the run goes on.
TEST(ImportUiProgram, TheCellsOnScreenShowTheirThumbnailsWhileTheRunAddsPhotos) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    ImportLibrary lib;
    constexpr std::size_t kFiles = 4000;
    if (!lib.fill(kFiles)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ImportRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid","thumbSize":160})");
    testing::XInput x(kTitle);
    ASSERT_TRUE(x.ok());
    json::Value folder = json::Value::object();
    folder.set("path", lib.card.string());
    r.command("file.addFolder", folder);
    const double ppp = number(at(r.ok("ui.inspect"), {"pixelsPerPoint"}));
    // Copied into the library, so that the run outlasts the thumbnails of the cells on screen: added in
    // place, the files come prepared from the scan and their batches go in without a drawn frame each.
    const auto copy = r.wait_for("button:importCopy");
    ASSERT_TRUE(copy);
    x.click(((*copy)[0] + (*copy)[2] / 2) * ppp, ((*copy)[1] + (*copy)[3] / 2) * ppp);
    r.settle(3);
    const auto confirm = r.wait_for("button:dialogOk");
    ASSERT_TRUE(confirm);
    x.click(((*confirm)[0] + (*confirm)[2] / 2) * ppp, ((*confirm)[1] + (*confirm)[3] / 2) * ppp);
    x.move(1, 1);  // no cell hovered
    // Looks while the run goes on: a look counts when the library still lacks photos after it.
    int looks = 0;
    std::size_t best = 0, cells_then = 0;
    bool all_pictured = false;
    for (int i = 0; i < kPolls && !all_pictured; ++i) {
        const auto screen = x.capture();
        ASSERT_TRUE(screen);
        const json::Value inspect = r.ok("ui.inspect");
        const json::Value widgets = r.ok("ui.widgets");
        const std::uint64_t photos = r.photo_count();
        if (at(inspect, {"import"}).is_null() && i > 0) break;
        if (photos == kFiles) break;
        const Look look = look_at(*screen, inspect, widgets);
        ++looks;
        if (look.bar) {
            EXPECT_LE(*look.bar, static_cast<double>(photos) / kFiles + 0.01)
                << "the bar runs ahead of the library";
        }
        if (look.pictured >= best) {
            best = look.pictured;
            cells_then = look.cells;
        }
        all_pictured = look.cells >= 4 && look.pictured == look.cells;
    }
    // The window after the last look (when no look found every picture, the run may have ended by then).
    r.screenshot("import-thumbnails-while-running");
    EXPECT_TRUE(all_pictured) << looks << " looks while the run went on; at best " << best << " of "
                              << cells_then << " cells on screen showed a picture";
    // The run ends with every photo in the library.
    for (int i = 0; i < kPolls && !at(r.ok("ui.inspect"), {"import"}).is_null(); ++i)
        std::this_thread::sleep_for(kPollGap);
    EXPECT_EQ(r.photo_count(), kFiles);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A folder added in place through the dialog in the real window, against "library.import" of the same
// files in a fresh library of its own program: the dialog's time is from "file.addFolder" until the
// scan is over and the Import button is on screen, and from the button's release under the real pointer
// until the library holds every photo. Each side's best of a few turns, taken in the same run with the
// files in the page cache, sides alternating.
TEST(ImportUiProgram, AddingAFolderThroughTheDialogTakesLittleMoreThanTheCommand) {
    if (!testing::window_run()) GTEST_SKIP() << "the dialog is timed in the real window";
    using Clock = std::chrono::steady_clock;
    constexpr const char* kCameraJpeg = "jpeg/IMG_5910.jpg";
    constexpr std::size_t kFiles = 300;
    constexpr int kTurns = 3;
    // The dialog pays for frames the command does not draw (the dialog's first one repaints the whole
    // window, in software under Xvfb): a few tens of milliseconds on 300 files that the command imports in
    // 30-120 ms.
    constexpr double kMostOfTheCommand = 3.0;
    constexpr auto kLookGap = std::chrono::milliseconds(5);
    constexpr auto kLimit = std::chrono::seconds(60);
    const fs::path sample = testing::sample_dir() / kCameraJpeg;
    if (!fs::exists(sample)) GTEST_SKIP() << sample << " not found";
    const testing::TempDir cards;
    const fs::path card = cards.path / "card";
    fs::create_directories(card);
    const std::string bytes = slurp_bytes(sample);
    for (std::size_t i = 0; i < kFiles; ++i)
        std::ofstream(card / fmt::format("IMG_{:04}.jpg", i), std::ios::binary) << bytes << "trailer " << i;
    const auto ms_since = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    // Every file read, so that each side finds them in the page cache.
    const auto read_all = [&] {
        for (const auto& e : fs::directory_iterator(card)) (void)slurp_bytes(e.path());
    };
    json::Value folder = json::Value::object();
    folder.set("path", card.string());
    json::Value paths = json::Value::object();
    json::Array list;
    list.emplace_back(card.string());
    paths.set("paths", json::Value(std::move(list)));
    paths.set("mode", "add");

    const auto by_command = [&]() -> std::optional<double> {
        testing::DrivenLibrary lib;
        ImportRemote r(lib.start_ui(true));
        if (!r.client) return std::nullopt;
        r.ok("ui.inspect");
        read_all();
        const auto t0 = Clock::now();
        const json::Value answer = r.command("library.import", paths);
        const double ms = ms_since(t0);
        EXPECT_TRUE(at(answer, {"error"}).is_null()) << json::to_string(answer);
        EXPECT_EQ(r.photo_count(), kFiles);
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
        return ms;
    };
    struct Dialog {
        double list_ms = 0.0;  // until the list is ready to confirm
        double run_ms = 0.0;   // from the button's release until the library holds the photos
    };
    const auto by_dialog = [&]() -> std::optional<Dialog> {
        testing::DrivenLibrary lib;
        ImportRemote r(lib.start_ui(true));
        if (!r.client) return std::nullopt;
        testing::XInput x(kTitle);
        if (!x.ok()) return std::nullopt;
        const double ppp = number(at(r.ok("ui.inspect"), {"pixelsPerPoint"}));
        read_all();
        Dialog d;
        const auto t0 = Clock::now();
        r.command("file.addFolder", folder);
        std::optional<testing::Box> button;
        while (!button && Clock::now() - t0 < kLimit) {
            if (at(r.ok("ui.inspect"), {"scan"}).is_null()) button = r.rect_of("button:dialogOk");
            if (!button) std::this_thread::sleep_for(kLookGap);
        }
        d.list_ms = ms_since(t0);
        if (!button) return std::nullopt;
        x.move(((*button)[0] + (*button)[2] / 2) * ppp, ((*button)[1] + (*button)[3] / 2) * ppp);
        x.button(Button1, true);
        const auto released = Clock::now();
        x.button_now(Button1, false);
        while (r.photo_count() < kFiles && Clock::now() - released < kLimit)
            std::this_thread::sleep_for(kLookGap);
        d.run_ms = ms_since(released);
        EXPECT_EQ(r.photo_count(), kFiles);
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
        return d;
    };

    double command_best = 0.0;
    std::optional<Dialog> dialog_best;
    for (int turn = 0; turn < kTurns; ++turn) {
        std::optional<double> command;
        std::optional<Dialog> dialog;
        if (turn % 2 == 0) command = by_command();
        dialog = by_dialog();
        if (turn % 2 == 1) command = by_command();
        ASSERT_TRUE(command && dialog) << "turn " << turn;
        if (turn == 0 || *command < command_best) command_best = *command;
        if (!dialog_best || dialog->list_ms + dialog->run_ms < dialog_best->list_ms + dialog_best->run_ms)
            dialog_best = dialog;
    }
    const double dialog_ms = dialog_best->list_ms + dialog_best->run_ms;
    EXPECT_LE(dialog_ms, kMostOfTheCommand * command_best)
        << "the dialog's best " << dialog_ms << " ms (the list ready in " << dialog_best->list_ms
        << " ms, the run " << dialog_best->run_ms << " ms) against the command's best " << command_best
        << " ms";
}

TEST(ImportUiProgram, ABrowsedFolderShowsAtOnceAndItsFilesArriveInPlace) {
    ImportLibrary lib;
    if (!lib.fill(12)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ImportRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    json::Value params = json::Value::object();
    params.set("path", lib.card.string());
    const json::Value answer = r.command("library.browse", params);
    EXPECT_EQ(at(answer, {"result", "scanning"}), json::Value(true)) << json::to_string(answer);
    // The view shows the folder at once; its files arrive as Local photos, not counted as the library's.
    for (int i = 0; i < kPolls && r.shown_count() < lib.files.size(); ++i)
        std::this_thread::sleep_for(kPollGap);
    EXPECT_EQ(r.shown_count(), lib.files.size());
    EXPECT_EQ(r.photo_count(), 0u);
    r.screenshot("import-browsed");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::import_ui_program_test
