// Folders and browsing end to end: the built program without a window, driven over its control channel
// on a library of copied samples. Opening it forgets untouched Local photos browsed long ago; folders are
// renamed and moved on disk with undo and redo; a folder is browsed and one photo added to the library.
// After a SIGKILL the reopened catalog and the disk agree; a kill between the move on disk and the
// journal write leaves the files in the new folder and the photos missing until they are found.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <engine/commands/files/missing.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "driven_library.hpp"

namespace vm::app::folders_program_test {
namespace {

// Looks at the interface's folder scan, 20 ms apart, before giving up.
constexpr int kScanPolls = 500;

namespace fs = std::filesystem;
using testing::Remote;

struct FolderLibrary : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";

    // Photos 1-3 in photos/a, in the library; photos/browse holds two more that the engine driver browses
    // at its fixed clock (2026-09-30), before the program's clock, and then leaves; Local photos are
    // forgotten after a day.
    void build() {
        fs::create_directories(photos / "a");
        fs::create_directories(photos / "browse");
        const fs::path samples = testing::sample_dir();
        fs::copy_file(samples / "jpeg/IMG_5910.jpg", photos / "a/IMG_1.jpg");
        fs::copy_file(samples / "jpeg/immich_rating.jpg", photos / "a/IMG_2.jpg");
        fs::copy_file(samples / "jpeg/exiftool_IPTC.jpg", photos / "a/IMG_3.jpg");
        fs::copy_file(samples / "jpeg/exiftool_XMP.jpg", photos / "browse/B_1.jpg");
        fs::copy_file(samples / "jpeg/immich_gps-datetime.jpg", photos / "browse/B_2.jpg");
        std::string paths;
        for (const char* rel : {"a/IMG_1.jpg", "a/IMG_2.jpg", "a/IMG_3.jpg"})
            paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", at(rel));
        const std::string out =
            drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n" +
                  fmt::format(R"({{"command":"library.browse","params":{{"path":"{}"}}}})", at("browse")) +
                  "\n" + R"({"command":"library.source","params":{"kind":"all"}})" + "\n" +
                  R"({"command":"library.preferences","params":{"forgetLocalDays":1}})" + "\n");
        ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    }
    std::string at(const char* rel) const { return (photos / rel).string(); }
};

std::string path_of(const engine::Session& s, std::uint64_t id) {
    auto p = s.catalog().photo(catalog::PhotoId(id));
    return p ? *p->source.path() : std::string("(gone)");
}

TEST(FoldersProgram, OpeningForgetsMovesUndoAndBrowsingSurviveAKill) {
    FolderLibrary lib;
    lib.build();
    {
        Remote remote(lib);
        // Opening forgot the two untouched Local photos of the folder browsed days ago.
        const json::Value info = remote.ok("library.info");
        EXPECT_EQ(json::to_string(*info.find("forgotLocal")),
                  R"({"forgotten":2,"keptInUse":0,"keptRecent":0,"keptTouched":0,"local":2})");
        EXPECT_EQ(info.find("photos")->as_u64(), 3U);

        EXPECT_EQ(remote.error("folder.rename", fmt::format(R"({{"path":"{}","name":"x/y"}})", lib.at("a"))),
                  "invalid parameters for `folder.rename`: give a folder name (no slashes)");
        EXPECT_EQ(json::to_string(remote.ok("folder.rename",
                                            fmt::format(R"({{"path":"{}","name":"trip"}})", lib.at("a")))),
                  fmt::format(R"({{"path":"{}","relinked":3}})", lib.at("trip")));
        EXPECT_EQ(json::to_string(remote.ok("folder.move", fmt::format(R"({{"path":"{}","into":"{}"}})",
                                                                       lib.at("trip"), lib.at("2026")))),
                  fmt::format(R"({{"path":"{}","relinked":3}})", lib.at("2026/trip")));
        EXPECT_EQ(json::to_string(remote.ok("edit.undo")), R"({"undone":"Move Folder “trip”"})");
        EXPECT_TRUE(fs::is_regular_file(lib.at("trip/IMG_1.jpg")));
        remote.ok("edit.redo");
        EXPECT_TRUE(fs::is_regular_file(lib.at("2026/trip/IMG_1.jpg")));

        // Browsing again brings the forgotten photos back as new Local photos; one joins the library. The
        // interface shows the folder at once and scans it on a worker: wait until the scan is over.
        const json::Value browsed =
            remote.ok("library.browse", fmt::format(R"({{"path":"{}"}})", lib.at("browse")));
        ASSERT_TRUE(browsed.find("path"));
        EXPECT_EQ(browsed.find("path")->as_string(), lib.at("browse"));
        bool scanned = false;
        for (int poll = 0; poll < kScanPolls && !scanned; ++poll) {
            const auto reply = remote.client->call(R"({"method":"ui.inspect"})");
            const json::Value parsed = reply ? json::parse(*reply).value_or(json::Value()) : json::Value();
            const json::Value* result = parsed.find("result");
            scanned = result != nullptr && result->find("scan") != nullptr && result->find("scan")->is_null();
            if (!scanned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(scanned);
        // The first look may come before the scan has begun: the browsed photo is asked for until it arrives
        // ("no such photo" meanwhile).
        std::string added;
        for (int poll = 0; poll < kScanPolls && added != R"({"added":1})"; ++poll) {
            if (poll > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const json::Value reply = remote.call("photo.addToLibrary", R"({"ids":[6]})");
            const json::Value* result = reply.find("result");
            added = json::to_string(result ? *result : reply);
        }
        EXPECT_EQ(added, R"({"added":1})");
        ::kill(remote.program->pid(), SIGKILL);
        (void)remote.program->wait();
    }

    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    EXPECT_EQ(path_of(s, 1), lib.at("2026/trip/IMG_1.jpg"));
    EXPECT_EQ(path_of(s, 3), lib.at("2026/trip/IMG_3.jpg"));
    EXPECT_FALSE(s.catalog().photo(catalog::PhotoId(4)));
    EXPECT_FALSE(s.catalog().photo(catalog::PhotoId(5)));
    ASSERT_TRUE(s.catalog().photo(catalog::PhotoId(6)));
    EXPECT_FALSE(s.catalog().photo(catalog::PhotoId(6))->local);
    ASSERT_TRUE(s.catalog().photo(catalog::PhotoId(7)));
    EXPECT_TRUE(s.catalog().photo(catalog::PhotoId(7))->local);
    EXPECT_TRUE(engine::cmd::missing::missing(s.catalog()).empty());
    EXPECT_FALSE(fs::exists(lib.photos / "a"));
    EXPECT_FALSE(fs::exists(lib.photos / "trip"));
}

TEST(FoldersProgram, AKillBetweenTheMoveOnDiskAndTheJournalIsSettledWhenTheLibraryOpens) {
    FolderLibrary lib;
    lib.build();
    lib.env.push_back("VELMORA_TEST_CRASH_AT=folder-moved");
    {
        Remote remote(lib);
        // The program dies inside the command: no reply comes.
        (void)remote.client->call(fmt::format(
            R"({{"method":"command","params":{{"command":"folder.rename","params":{{"path":"{}","name":"paris"}}}},"id":1}})",
            lib.at("a")));
        EXPECT_EQ(remote.program->wait(), 128 + SIGKILL);
    }
    EXPECT_TRUE(fs::is_regular_file(lib.at("paris/IMG_2.jpg")));
    EXPECT_FALSE(fs::exists(lib.photos / "a"));

    // The folder move was written down before it was made: opening follows the folder on disk and
    // says so; nothing is missing.
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    EXPECT_EQ(path_of(s, 2), lib.at("paris/IMG_2.jpg"));
    EXPECT_TRUE(engine::cmd::missing::missing(s.catalog()).empty());
    const auto warnings = s.take_library_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("File moves were interrupted"), std::string::npos) << warnings[0];
    auto found = s.execute("library.findMissing", [&] {
        json::Value p = json::Value::object();
        p.set("folder", lib.photos.string());
        return p;
    }());
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_EQ(found->find("found")->as_array().size(), 0u);
}

}  // namespace
}  // namespace vm::app::folders_program_test
