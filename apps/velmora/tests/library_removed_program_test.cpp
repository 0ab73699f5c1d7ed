// A library whose folder is removed (as a file manager or a sync tool would) or replaced (moved away and a
// new folder put at its path) while the built program has it open: no later change is acknowledged as
// saved, nothing is written into whatever folder is at the path afterwards, and a second program that
// opens the path keeps its own changes whichever of the two quits last.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"
#include "ui_remote.hpp"

namespace vm::app::library_removed_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::Remote;

constexpr const char* kJpeg = "jpeg/immich_rating.jpg";
constexpr std::string_view kRetryError = "saved in memory but not written to disk: ";
constexpr std::string_view kGone = "is gone (removed or replaced while it was open)";

enum class Loss { Removed, Replaced };

std::string_view name_of(Loss loss) {
    return loss == Loss::Removed ? "removed" : "replaced";
}

// The library at `lib.dir`, four photos rated by the program `r` runs on it, then its folder removed or
// replaced by a new empty one.
void lose_folder(testing::DrivenLibrary& lib, Loss loss) {
    if (loss == Loss::Removed) {
        fs::remove_all(lib.dir);
    } else {
        fs::rename(lib.dir, lib.home.path / "moved-away.vmlx");
        fs::create_directory(lib.dir);
    }
}

struct FourPhotos : testing::DrivenLibrary {
    FourPhotos() {
        const std::string out = drive(R"({"step":"addPhotos","count":4})"
                                      "\n");
        EXPECT_EQ(out.find("\"error\""), std::string::npos) << out;
    }
};

// The names in `dir`, sorted.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

std::string listed(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// Quits like Ctrl-C or a desktop logout: settings saved and the library closed, without the quit prompt
// that unsaved changes bring up.
void quit_cleanly(Remote& r) {
    r.program->signal(SIGTERM);
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The change answered with the retry error that names the lost folder.
void expect_refused(Remote& r, std::string_view command, std::string_view params) {
    const std::string error = r.error(command, params);
    EXPECT_TRUE(error.starts_with(kRetryError)) << command << ": " << error;
    EXPECT_NE(error.find(kGone), std::string::npos) << command << ": " << error;
}

TEST(LibraryRemovedProgram, ChangesAfterTheFolderIsLostAreRefusedAndNothingIsWrittenAtItsPath) {
    if (testing::window_run()) GTEST_SKIP() << "the run without a window covers the control channel";
    for (const Loss loss : {Loss::Removed, Loss::Replaced}) {
        SCOPED_TRACE(name_of(loss));
        FourPhotos lib;
        Remote r(lib);
        ASSERT_TRUE(r.client);
        EXPECT_EQ(at(r.ok("photo.rate", R"({"ids":[1,2,3,4],"rating":3})"), {"changed"}),
                  json::Value(std::uint64_t{4}));
        lose_folder(lib, loss);
        expect_refused(r, "photo.rate", R"({"ids":[1],"rating":5})");
        expect_refused(r, "album.create", R"({"name":"After"})");
        // An import copies nothing into the folder at the path.
        const std::string import =
            r.error("library.import",
                    fmt::format(R"({{"paths":["{}"],"mode":"copy"}})", lib.copy_sample(kJpeg).string()));
        EXPECT_NE(import.find(kGone), std::string::npos) << import;
        EXPECT_EQ(fs::exists(lib.dir), loss == Loss::Replaced);
        const json::Value info = r.ok("library.info");
        EXPECT_EQ(at(info, {"unsavedOps"}), json::Value(std::uint64_t{2})) << json::to_string(info);
        const json::Value last_error = at(info, {"lastError"});
        const std::string last = last_error.is_string() ? last_error.as_string() : json::to_string(info);
        EXPECT_NE(last.find(kGone), std::string::npos) << last;
        EXPECT_NE(last.find(lib.dir.string()), std::string::npos) << last;
        // A sync tool or the user makes the folder again: the quit writes nothing into it.
        fs::create_directories(lib.dir);
        quit_cleanly(r);
        EXPECT_EQ(names_in(lib.dir), std::set<std::string>{}) << listed(names_in(lib.dir));
        if (loss == Loss::Replaced) {
            // The folder moved away keeps what was saved before it went, and nothing of what came after.
            engine::Session moved;
            ASSERT_TRUE(moved.open_library(lib.home.path / "moved-away.vmlx"));
            EXPECT_EQ(moved.catalog().photos.size(), 4u);
            EXPECT_EQ(moved.catalog().photo(catalog::PhotoId{1})->rating, 3);
            EXPECT_TRUE(moved.catalog().albums.empty());
        }
    }
}

TEST(LibraryRemovedProgram, ASecondProgramOnTheLostPathKeepsItsChangesWhicheverQuitsLast) {
    if (testing::window_run()) GTEST_SKIP() << "the run without a window covers the control channel";
    for (const Loss loss : {Loss::Removed, Loss::Replaced}) {
        for (const bool first_quits_last : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, the first program quits {}", name_of(loss),
                                     first_quits_last ? "last" : "first"));
            FourPhotos lib;
            Remote first(lib);
            ASSERT_TRUE(first.client);
            first.ok("photo.rate", R"({"ids":[1,2],"rating":4})");
            lose_folder(lib, loss);
            // The second program finds no library at the path and makes one there.
            Remote second(lib);
            ASSERT_TRUE(second.client);
            EXPECT_EQ(at(second.ok("library.info"), {"photos"}), json::Value(std::uint64_t{0}));
            second.ok("album.create", R"({"name":"Second"})");
            expect_refused(first, "album.create", R"({"name":"First"})");
            expect_refused(first, "photo.rate", R"({"ids":[3],"rating":1})");
            if (first_quits_last) {
                quit_cleanly(second);
                quit_cleanly(first);
            } else {
                quit_cleanly(first);
                // The second program's lock owner record is still there for a third program to read.
                EXPECT_TRUE(fs::exists(lib.dir / "catalog.lock.owner"));
                second.ok("album.create", R"({"name":"Later"})");
                quit_cleanly(second);
            }
            engine::Session reader;
            ASSERT_TRUE(reader.open_library(lib.dir));
            std::set<std::string> albums;
            for (const auto& [id, a] : reader.catalog().albums) albums.insert(a.name);
            const std::set<std::string> expected =
                first_quits_last ? std::set<std::string>{"Second"} : std::set<std::string>{"Second", "Later"};
            EXPECT_EQ(albums, expected);
            EXPECT_TRUE(reader.catalog().photos.empty());
        }
    }
}

// Every file under `dir` (and each folder), by its path below `dir`; empty when there is no such folder.
std::set<std::string> tree_of(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.insert(fs::relative(it->path(), dir).string());
    return names;
}

// The commands that write by path into the library folder (thumbnails, smart previews at once and on their
// worker, profiles), each given what makes it write: once the folder is lost, none of them makes it again or
// writes into the library put at its path, and a command that has nothing to show for its work says why.
TEST(LibraryRemovedProgram, WritersByPathWriteNothingForALostLibrary) {
    if (testing::window_run()) GTEST_SKIP() << "the run without a window covers the control channel";
    if (!fs::exists(testing::sample_dir() / kJpeg)) GTEST_SKIP() << "samples not found";
    const fs::path lut = testing::sample_dir() / "lut" / "kdenlive_BLUE_TINT_33.cube";
    struct Writer {
        std::string_view command;
        std::string_view params;
        bool refused;  // answers the error that names the lost folder
    };
    const Writer writers[] = {
        {"library.buildPreviews", R"({"wait":true})", false},
        {"library.buildPreviews", R"({"wait":true,"size":"full"})", false},
        {"library.smartPreviews", "{}", true},
        {"library.smartPreviews", R"({"discard":true})", true},
        {"profile.import", "", true},
    };
    for (const Loss loss : {Loss::Removed, Loss::Replaced}) {
        SCOPED_TRACE(name_of(loss));
        testing::DrivenLibrary lib;
        ASSERT_TRUE(lib.add_copies(kJpeg, 3));
        Remote r(lib);
        ASSERT_TRUE(r.client);
        lose_folder(lib, loss);
        const std::set<std::string> before = tree_of(lib.dir);
        for (const Writer& w : writers) {
            SCOPED_TRACE(w.command);
            const std::string params =
                w.params.empty() ? fmt::format(R"({{"paths":["{}"]}})", lut.string()) : std::string(w.params);
            const json::Value reply = r.call(w.command, params);
            if (w.refused) {
                const json::Value* error = reply.find("error");
                const std::string text =
                    error && error->is_string() ? error->as_string() : json::to_string(reply);
                EXPECT_NE(text.find(kGone), std::string::npos) << text;
            }
        }
        // The smart previews' worker, which may outlive a check made when it started.
        (void)r.call("library.smartPreviews", R"({"background":true})");
        for (int look = 0;
             look < 500 && at(r.ok("library.previewProgress"), {"running"}) == json::Value(true); ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(tree_of(lib.dir), before) << listed(tree_of(lib.dir));
        EXPECT_EQ(fs::exists(lib.dir), loss == Loss::Replaced);
        quit_cleanly(r);
    }
}

// What the person at the program sees: the top bar's unsaved indicator (in the window) and the
// inspection name the lost folder, and a quit asks first instead of dropping the changes unsaid.
TEST(LibraryRemovedProgram, TheInterfaceSaysTheChangesAreNotSavedAndAQuitAsksFirst) {
    FourPhotos lib;
    testing::UiRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("photo.rate", R"({"ids":[1],"rating":2})");
    fs::remove_all(lib.dir);
    const json::Value refused =
        r.call("command", R"({"command":"photo.rate","params":{"ids":[2],"rating":4}})");
    EXPECT_EQ(at(refused, {"ok"}), json::Value(false)) << json::to_string(refused);
    const json::Value seen =
        r.inspect_until([](const json::Value& v) { return at(v, {"unsaved"}).is_object(); });
    EXPECT_EQ(at(seen, {"unsaved", "ops"}), json::Value(std::uint64_t{1})) << json::to_string(seen);
    const json::Value error = at(seen, {"unsaved", "error"});
    EXPECT_NE((error.is_string() ? error.as_string() : std::string()).find(kGone), std::string::npos)
        << json::to_string(error);
    if (testing::window_run()) {
        const auto indicator = testing::placed_widget([&] { return r.ok("ui.widgets"); }, "indicator:unsaved",
                                                      testing::kUiPolls, testing::kUiPollGap);
        EXPECT_TRUE(indicator.has_value());
    }
    const json::Value quit = r.call("app.quit");
    EXPECT_EQ(at(quit, {"ok"}), json::Value(false)) << json::to_string(quit);
    const json::Value prompt = at(quit, {"error"});
    const std::string prompt_text = prompt.is_string() ? prompt.as_string() : json::to_string(quit);
    EXPECT_TRUE(prompt_text.starts_with("1 change couldn't be written to disk: ")) << prompt_text;
    EXPECT_NE(prompt_text.find(kGone), std::string::npos) << prompt_text;
    r.program->signal(SIGTERM);
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    EXPECT_FALSE(fs::exists(lib.dir));  // nothing made the folder again
}

}  // namespace
}  // namespace vm::app::library_removed_program_test
