// The Lightroom catalog commands end to end: the built program without a window, driven over its
// control channel, on a catalog the test makes in WAL mode whose originals are copies of the real
// JPEG samples; then SIGKILLs in the middle of an import, each followed by the same import again.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "lightroom_library.hpp"

namespace vm::app::lightroom_program_test {
namespace {

namespace fs = std::filesystem;
using formats::lightroom_test::snapshot;
using testing::LightroomLibrary;
using testing::Remote;

// The program runs catalog work as a task; `wait` answers once it has ended.
std::string path_params(const fs::path& catalog) {
    return fmt::format(R"({{"path":"{}","wait":true}})", catalog.string());
}

TEST(LightroomProgram, InspectThenImportTwiceUndoneInOneStep) {
    LightroomLibrary lib;
    lib.make(6);
    const auto before = snapshot(lib.catalog_file);
    Remote remote(lib);
    const json::Value inspected = remote.ok("library.inspectLightroom", path_params(lib.catalog_file));
    EXPECT_EQ(inspected.find("photos")->as_u64(), 8u);
    EXPECT_EQ(inspected.find("collections")->as_u64(), 1u);
    EXPECT_EQ(json::to_string(*inspected.find("missing")), R"(["/nowhere/gone.CR2"])");

    const json::Value first = remote.ok("library.importLightroom", path_params(lib.catalog_file));
    EXPECT_EQ(first.find("photos")->as_u64(), 8u);
    EXPECT_EQ(first.find("imported")->as_u64(), 6u);
    EXPECT_EQ(first.find("collections")->as_u64(), 1u);
    const json::Value second = remote.ok("library.importLightroom", path_params(lib.catalog_file));
    EXPECT_EQ(second.find("imported")->as_u64(), 0u);
    EXPECT_EQ(*second.find("mapping"), *first.find("mapping"));
    remote.ok("edit.undo");  // the second import
    remote.quit();

    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    EXPECT_EQ(s.catalog().photos.size(), 8u) << "six files, a virtual copy and the missing photo";
    std::size_t copies = 0, rated = 0;
    for (const auto& [id, photo] : s.catalog().photos) {
        copies += photo->copy_of ? 1 : 0;
        rated += photo->rating != 0 ? 1 : 0;
        if (photo->copy_of) {
            EXPECT_EQ(photo->flag, catalog::Flag::Pick);
        }
    }
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(rated, 5u) << "ratings 1..5 of p0001..p0005";
    ASSERT_EQ(s.catalog().albums.size(), 1u);
    EXPECT_EQ(s.catalog().albums.begin()->second.photos.size(), 3u);
    EXPECT_TRUE(fs::is_regular_file(lib.dir / "Interop" / "lightroom-import-0.vma"));
    EXPECT_FALSE(fs::exists(lib.dir / "Interop" / "lightroom-import-1.vma"));
    EXPECT_TRUE(fs::is_regular_file(lib.dir / "Interop" / "lightroom-index.json"));
    EXPECT_FALSE(fs::exists(lib.dir / "Interop" / "lightroom-index.pending.json"));
    const auto after = snapshot(lib.catalog_file);
    EXPECT_EQ(after.db, before.db);
    EXPECT_EQ(after.wal, before.wal);

    // In a second library, one undo step takes the whole import away.
    lib.dir = lib.home.path / "second.vmlx";
    Remote again(lib);
    EXPECT_EQ(again.ok("library.importLightroom", path_params(lib.catalog_file)).find("imported")->as_u64(),
              6u);
    again.ok("edit.undo");
    again.quit();
    engine::Session emptied;
    ASSERT_TRUE(emptied.open_library(lib.dir));
    EXPECT_TRUE(emptied.catalog().photos.empty());
    EXPECT_TRUE(emptied.catalog().albums.empty());
}

// SIGKILL at random points of an import, then the same import again: every catalog photo is in the
// library once, and the album holds each member once.
// A catalog task that fails answers with an error, whether it is waited for or asked about afterwards
// with "wait"; a status query without "wait" still gives the whole result.
TEST(LightroomProgram, FailedTaskAnswersWithItsError) {
    LightroomLibrary lib;
    lib.make(1);
    const fs::path not_catalog = lib.home.path / "notes.lrcat";
    std::ofstream(not_catalog) << "this is not a catalog, only some text standing in for one";
    Remote remote(lib);
    for (const char* command : {"library.inspectLightroom", "library.importLightroom"}) {
        const std::string error = remote.error(command, path_params(not_catalog));
        EXPECT_FALSE(error.empty()) << command;
        EXPECT_EQ(remote.error(command, R"({"wait":true})"), error) << command;
        const json::Value status = remote.ok(command, "{}");
        ASSERT_TRUE(status.find("error")) << json::to_string(status);
        EXPECT_EQ(status.find("error")->as_string(), error);
    }
    remote.quit();
}

TEST(LightroomProgram, KilledImportsLeaveNoPhotoTwice) {
    std::mt19937 random(20261217);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        LightroomLibrary lib;
        lib.make(120);
        {
            Remote remote(lib);
            ASSERT_TRUE(remote.client->send(
                fmt::format(
                    R"({{"method":"command","params":{{"command":"library.importLightroom","params":{}}},"id":1}})",
                    path_params(lib.catalog_file)) +
                "\n"));
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
            remote.program->signal(SIGKILL);
            EXPECT_EQ(remote.program->wait(), 128 + SIGKILL);
        }
        {
            // All or nothing: the killed import is in the library whole, or not at all.
            engine::Session killed;
            ASSERT_TRUE(killed.open_library(lib.dir));
            const std::size_t count = killed.catalog().photos.size();
            EXPECT_TRUE(count == 0 || count == 122) << count;
            std::printf("round %d: %zu photos after the kill, archive %s\n", round, count,
                        fs::exists(lib.dir / "Interop" / "lightroom-import-0.vma") ? "stored" : "not stored");
        }
        {
            Remote remote(lib);
            remote.ok("library.importLightroom", path_params(lib.catalog_file));
            remote.quit();
        }
        engine::Session s;
        ASSERT_TRUE(s.open_library(lib.dir));
        EXPECT_EQ(s.catalog().photos.size(), 122u);
        std::set<std::string> originals;
        for (const auto& [id, photo] : s.catalog().photos) {
            if (!photo->copy_of) {
                EXPECT_TRUE(originals.insert(*photo->source.path()).second) << *photo->source.path();
            }
        }
        ASSERT_EQ(s.catalog().albums.size(), 1u);
        const auto& members = s.catalog().albums.begin()->second.photos;
        EXPECT_EQ(members.size(), 60u);
        EXPECT_EQ(std::set<catalog::PhotoId>(members.begin(), members.end()).size(), members.size());
        EXPECT_FALSE(fs::exists(lib.dir / "Interop" / "lightroom-index.pending.json"));
    }
}

}  // namespace
}  // namespace vm::app::lightroom_program_test
