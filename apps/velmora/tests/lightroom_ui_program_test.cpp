// The Lightroom catalog tasks of the interface end to end: the built program in French, driven over its
// control channel without a window and, in the run under Xvfb (VM_TEST_WINDOW=1), with its real window.
// An inspection cancelled while it reads a large catalog, with a second start refused meanwhile;
// "file.importLightroom" answered by a fake `zenity`, its import cancelled while it prepares the files,
// leaving nothing behind; then the import waited for, with its report and its status kept. In the real
// window, the progress window's Cancel button clicked with the pointer stops an import that prepares.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "answering_zenity.hpp"
#include "held_thread.hpp"
#include "lightroom_library.hpp"
#include "ui_remote.hpp"

// Xlib last: its macros (None, Status…) would clash with the names of later tests of the batch.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::lightroom_ui_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

// Files the import prepares, and rows of a second catalog whose files are missing: enough work that a
// cancel sent right after the start finds the task still reading or preparing.
constexpr int kPhotos = 2000;
constexpr int kRows = 40000;
constexpr int kPolls = 1500;
constexpr auto kPollGap = std::chrono::milliseconds(20);
// Longer than any status answer takes on a loaded machine while nothing holds the answering thread.
constexpr auto kAnswerGap = std::chrono::seconds(3);
constexpr const char* kTitle = "Orvane Kestrane Ruzidav";

struct LightroomRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    // The whole reply of a catalog command.
    json::Value reply(std::string_view name, std::string_view params) {
        return call("command", fmt::format(R"({{"command":"{}","params":{}}})", name, params));
    }
    // The task's status, polled until `ready` holds of it; the last one.
    template <class Ready>
    json::Value status_until(Ready ready) {
        json::Value last;
        for (int i = 0; i < kPolls; ++i) {
            last = command("library.importLightroom", "{}");
            if (ready(last)) break;
            std::this_thread::sleep_for(kPollGap);
        }
        return last;
    }
    // The task's status while `held` is stopped. The thread stops in the program's own code, where it may
    // still hold one of the program's locks that the thread answering this needs: while no
    // answer comes within `kAnswerGap` the held thread is let go for one step, and a status answered only
    // after such a step is asked again, until one is answered with the thread held where it is.
    json::Value status_beside(testing::HeldThread& held, std::chrono::microseconds step) {
        while (true) {
            const std::string request = fmt::format(
                R"({{"method":"command","params":{{"command":"library.importLightroom","params":{{}}}},"id":{}}})",
                next_id++);
            if (!client->send(request + "\n")) return {};
            bool stepped = false;
            std::optional<std::string> line;
            while (!(line = client->line(kAnswerGap))) {
                if (client->ended() || !held.step(step)) {
                    ADD_FAILURE() << "no status while the preparation was held";
                    return {};
                }
                stepped = true;
            }
            if (!stepped) {
                const json::Value r = testing::parse_reply(*line);
                EXPECT_EQ(at(r, {"ok"}), json::Value(true)) << json::to_string(r);
                return at(r, {"result"});
            }
        }
    }
};

std::string path_params(const fs::path& catalog, std::string_view more = "") {
    return fmt::format(R"({{"path":"{}"{}}})", catalog.string(), more);
}

// The source archives kept in the library's Interop folder.
std::size_t archives_in(const fs::path& library) {
    const fs::path interop = library / "Interop";
    std::size_t n = 0;
    if (fs::is_directory(interop))
        for (const auto& e : fs::directory_iterator(interop)) n += e.path().extension() == ".vma" ? 1 : 0;
    return n;
}

// A catalog of `rows` photos in one folder whose files do not exist.
void missing_rows(const fs::path& file, int rows) {
    engine::lightroom_test::TestCatalog cat(file);
    cat.conn().exec("BEGIN;");
    for (int i = 0; i < rows; ++i)
        cat.add_image({.file = cat.add_file("/nowhere/", "", fmt::format("IMG_{:05}.CR2", i))});
    cat.conn().exec("COMMIT;");
}

TEST(LightroomUiProgram, CancelledWhileReadingAndPreparingThenImported) {
    testing::LightroomLibrary lib;
    lib.make(kPhotos, true);
    const fs::path big = lib.home.path / "Big.lrcat";
    missing_rows(big, kRows);
    const testing::AnsweringZenity zenity(lib.home.path);
    zenity.answer(lib.catalog_file.string());
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    LightroomRemote r(lib.start_ui(testing::window_run(), "fr"));
    ASSERT_TRUE(r.client);
    const auto archives = [&] { return archives_in(lib.dir); };

    // Without a task, a status asks nothing of the catalog and starts nothing.
    EXPECT_TRUE(r.command("library.importLightroom", path_params(big, R"(,"status":true)")).is_null());

    // The inspection of the large catalog: a second start is refused while it reads, then the cancel
    // finds it reading and ends it as cancelled.
    EXPECT_EQ(json::to_string(r.command("library.inspectLightroom", path_params(big))),
              fmt::format(R"({{"kind":"inspect","path":"{}","running":true}})", big.string()));
    EXPECT_EQ(at(r.reply("library.importLightroom", path_params(lib.catalog_file)), {"error"}),
              json::Value("a Lightroom catalog task is already running"));
    const json::Value reading = r.command("library.inspectLightroom", R"({"cancel":true})");
    EXPECT_EQ(at(reading, {"phase"}), json::Value("reading")) << json::to_string(reading);
    EXPECT_EQ(at(reading, {"cancelled"}), json::Value(true));
    EXPECT_EQ(json::to_string(r.command("library.inspectLightroom", R"({"wait":true})")),
              R"({"cancelled":true})");

    // "Import Lightroom Catalog…" asks the fake chooser for the catalog and starts the import; it is
    // cancelled once it prepares the files: no photo is added, no archive of the catalog kept.
    EXPECT_TRUE(r.command("file.importLightroom").is_null());
    const json::Value preparing = r.status_until([](const json::Value& s) {
        return at(s, {"kind"}) == json::Value("import") && at(s, {"total"}).is_number() &&
               at(s, {"total"}).number_as_f64() > kPhotos;
    });
    ASSERT_EQ(at(preparing, {"running"}), json::Value(true)) << json::to_string(preparing);
    EXPECT_EQ(at(preparing, {"path"}), json::Value(lib.catalog_file.string()));
    const json::Value cancelling = r.command("library.importLightroom", R"({"cancel":true})");
    EXPECT_EQ(at(cancelling, {"phase"}), json::Value("reading")) << json::to_string(cancelling);
    EXPECT_EQ(json::to_string(r.command("library.importLightroom", R"({"wait":true})")),
              R"({"cancelled":true})");
    EXPECT_EQ(at(r.command("library.source"), {"count"}), json::Value(std::uint64_t{0}));
    EXPECT_EQ(archives(), 0u);
    EXPECT_EQ(at(r.ok("ui.inspect"), {"fileDialogs"}), json::Value(json::Value::array()));

    // The import again, its progress window shown while it prepares, then its report waited for.
    EXPECT_EQ(at(r.command("library.importLightroom", path_params(lib.catalog_file)), {"running"}),
              json::Value(true));
    r.status_until([](const json::Value& s) {
        return !at(s, {"running"}).is_bool() ||
               (at(s, {"total"}).is_number() && at(s, {"total"}).number_as_f64() > kPhotos);
    });
    r.shot(lib, "lightroom-progress-fr");
    // The files prepared (the slow part, which a loaded machine may stretch past a request's time), the
    // wait answers the report once the commit and the index are done.
    r.status_until([](const json::Value& s) { return at(s, {"phase"}) != json::Value("reading"); });
    const json::Value report = r.command("library.importLightroom", R"({"wait":true})");
    EXPECT_EQ(at(report, {"imported"}), json::Value(std::uint64_t{kPhotos})) << json::to_string(report);
    EXPECT_EQ(at(report, {"failed"}), json::Value(json::Value::array()));
    EXPECT_EQ(at(report, {"collections"}), json::Value(std::uint64_t{1}));
    // The status answers the kept report, and starts nothing even with a path.
    EXPECT_EQ(r.command("library.inspectLightroom", path_params(big, R"(,"status":true)")), report);
    EXPECT_EQ(r.command("library.importLightroom", "{}"), report);
    // The photos, the virtual copy and the photo whose file is missing.
    EXPECT_EQ(at(r.command("library.source"), {"count"}), json::Value(std::uint64_t{kPhotos + 2}));
    EXPECT_EQ(archives(), 1u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The import's preparation runs on a thread of its own. The test holds that thread with ptrace (the program
// knows nothing of it), lets it go in short steps until the catalog is read and its files are listed, and
// then holds it still: the preparation cannot end before the pointer's click on Cancel lands, however
// loaded the machine. Once the window has taken the cancel, the thread goes on and the import ends
// cancelled, leaving the library as it was.
TEST(LightroomUiProgram, TheProgressWindowsCancelButtonStopsAnImportThatPrepares) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    constexpr std::string_view kPreparationThread = "vm-lightroom-import";
    constexpr auto kFindWithin = std::chrono::seconds(10);
    constexpr auto kStep = std::chrono::microseconds(500);
    constexpr int kSteps = 20'000;
    testing::LightroomLibrary lib;
    lib.make(kPhotos, true);
    LightroomRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    testing::XInput x(kTitle);
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(at(r.command("library.importLightroom", path_params(lib.catalog_file)), {"running"}),
              json::Value(true));
    testing::HeldThread preparation(r.program->pid(), kPreparationThread, kFindWithin);
    ASSERT_TRUE(preparation.held()) << preparation.error();
    const auto listed = [](const json::Value& s) {
        return at(s, {"total"}).is_number() && at(s, {"total"}).number_as_f64() > kPhotos;
    };
    json::Value preparing = r.status_beside(preparation, kStep);
    for (int i = 0; i < kSteps && !listed(preparing); ++i) {
        ASSERT_TRUE(preparation.step(kStep)) << "the preparation ended before its files were listed";
        preparing = r.status_beside(preparation, kStep);
    }
    ASSERT_TRUE(listed(preparing)) << json::to_string(preparing);
    // A preparation that had already handed its files over would be committing by now.
    r.frames(3);
    preparing = r.command("library.importLightroom", "{}");
    ASSERT_EQ(at(preparing, {"running"}), json::Value(true)) << json::to_string(preparing);
    ASSERT_EQ(at(preparing, {"phase"}), json::Value("reading")) << json::to_string(preparing);
    ASSERT_EQ(at(preparing, {"cancelled"}), json::Value(false));

    const auto cancel = r.wait_for("button:lightroomCancel");
    ASSERT_TRUE(cancel);
    const double ppp = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    x.click(((*cancel)[0] + (*cancel)[2] / 2) * ppp, ((*cancel)[1] + (*cancel)[3] / 2) * ppp);
    const json::Value cancelled =
        r.status_until([](const json::Value& s) { return at(s, {"cancelled"}) == json::Value(true); });
    EXPECT_EQ(at(cancelled, {"cancelled"}), json::Value(true)) << json::to_string(cancelled);
    EXPECT_EQ(at(cancelled, {"phase"}), json::Value("reading")) << "still held while the click lands";
    preparation.release();

    EXPECT_EQ(json::to_string(r.command("library.importLightroom", R"({"wait":true})")),
              R"({"cancelled":true})");
    EXPECT_EQ(at(r.command("library.source"), {"count"}), json::Value(std::uint64_t{0}));
    EXPECT_EQ(archives_in(lib.dir), 0u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::lightroom_ui_program_test
