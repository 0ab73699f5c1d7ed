// File commands end to end: the built program without a window, driven over its control channel on a
// library imported from copied samples. Files are moved and renamed behind its back, found again by
// hand, by a plan and by a folder search, duplicated and reloaded after outside edits; after a SIGKILL
// the reopened library, its paths and the files agree, and no file was moved by a relink.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <engine/commands/files/missing.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <iostream>
#include <json/value.hpp>
#include <preview/fs_hooks.hpp>
#include <string>
#include <thread>

#include "driven_library.hpp"
#include "ui_remote.hpp"

namespace vm::app::files_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

struct FileLibrary : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";

    // Photos 1-3: JPEG samples in photos/a; 4: the tinydng raw in photos/b.
    void build() {
        fs::create_directories(photos / "a");
        fs::create_directories(photos / "b");
        const fs::path samples = testing::sample_dir();
        fs::copy_file(samples / "jpeg/IMG_5910.jpg", photos / "a/IMG_1.jpg");
        fs::copy_file(samples / "jpeg/immich_rating.jpg", photos / "a/IMG_2.jpg");
        fs::copy_file(samples / "jpeg/exiftool_IPTC.jpg", photos / "a/IMG_3.jpg");
        fs::copy_file(samples / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                      photos / "b/IMG_7.dng");
        std::string paths;
        for (const char* rel : {"a/IMG_1.jpg", "a/IMG_2.jpg", "a/IMG_3.jpg", "b/IMG_7.dng"})
            paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", (photos / rel).string());
        const std::string out = drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
        ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    }
    std::string at(const char* rel) const { return (photos / rel).string(); }
};

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(FilesProgram, RelinkFindDuplicateAndReloadSurviveAKill) {
    FileLibrary lib;
    lib.build();
    // Behind the program's back: folder a becomes "moved", IMG_2 is renamed, IMG_3 goes elsewhere.
    fs::rename(lib.photos / "a", lib.photos / "moved");
    fs::rename(lib.photos / "moved/IMG_2.jpg", lib.photos / "moved/holiday.jpg");
    fs::create_directories(lib.photos / "elsewhere");
    fs::rename(lib.photos / "moved/IMG_3.jpg", lib.photos / "elsewhere/IMG_3b.jpg");
    {
        Remote remote(lib);
        EXPECT_EQ(json::to_string(remote.ok("library.missing")),
                  fmt::format(R"([{{"id":1,"path":"{}"}},{{"id":2,"path":"{}"}},{{"id":3,"path":"{}"}}])",
                              lib.at("a/IMG_1.jpg"), lib.at("a/IMG_2.jpg"), lib.at("a/IMG_3.jpg")));
        // By hand.
        EXPECT_EQ(remote.error("photo.relink", R"({"id":3,"path":"nowhere.jpg"})"),
                  "invalid parameters for `photo.relink`: nowhere.jpg: no such file");
        EXPECT_EQ(json::to_string(remote.ok("photo.relink", fmt::format(R"({{"id":3,"path":"{}"}})",
                                                                        lib.at("elsewhere/IMG_3b.jpg")))),
                  fmt::format(R"({{"id":3,"path":"{}"}})", lib.at("elsewhere/IMG_3b.jpg")));
        // By a plan computed elsewhere: one entry is stale (photo 3 was relinked since).
        const std::string plan = fmt::format(
            R"({{"found":[{{"id":1,"from":"{}","to":"{}","by":"name"}},{{"id":3,"from":"{}","to":"{}"}}],"missing":1,"ambiguous":[]}})",
            lib.at("a/IMG_1.jpg"), lib.at("moved/IMG_1.jpg"), lib.at("a/IMG_3.jpg"),
            lib.at("moved/IMG_1.jpg"));
        EXPECT_EQ(
            json::to_string(remote.ok("library.findMissing", plan)),
            fmt::format(
                R"({{"ambiguous":[],"found":[{{"by":"name","from":"{}","id":1,"to":"{}"}}],"missing":1}})",
                lib.at("a/IMG_1.jpg"), lib.at("moved/IMG_1.jpg")));
        // By folder: the renamed file is recognised by its content.
        EXPECT_EQ(
            json::to_string(
                remote.ok("library.findMissing", fmt::format(R"({{"folder":"{}"}})", lib.photos.string()))),
            fmt::format(
                R"({{"ambiguous":[],"found":[{{"by":"content","from":"{}","id":2,"to":"{}"}}],"missing":0}})",
                lib.at("a/IMG_2.jpg"), lib.at("moved/holiday.jpg")));
        EXPECT_EQ(json::to_string(remote.ok("library.missing")), "[]");

        // A duplicate of photo 1 beside it.
        remote.ok("library.select", R"({"ids":[1]})");
        EXPECT_EQ(json::to_string(remote.ok("photo.duplicate")), R"({"ids":[5]})");
        // The catalog's missing camera fields are filled from the files.
        EXPECT_EQ(json::to_string(remote.ok("photo.reload", R"({"ids":[1,2,3,4]})")),
                  R"({"reloaded":[1,2,3,4]})");
        // Outside edits: exiftool rewrites photo 1's rating, and photo 2 is replaced by another picture.
        run(fmt::format("exiftool -q -overwrite_original -Rating=5 '{}'", lib.at("moved/IMG_1.jpg")));
        fs::copy_file(testing::sample_dir() / "jpeg/orientation/f6t.jpg", lib.photos / "moved/holiday.jpg",
                      fs::copy_options::overwrite_existing);
        EXPECT_EQ(json::to_string(remote.ok("photo.reload", R"({"ids":[1,2,3,4]})")),
                  R"({"reloaded":[1,2]})");
        EXPECT_EQ(json::to_string(remote.ok("photo.reload", R"({"ids":[1,2,3,4]})")), R"({"reloaded":[]})");
        // An edit copy of the raw, stacked on it.
        remote.ok("library.select", R"({"ids":[4]})");
        EXPECT_EQ(json::to_string(remote.ok("photo.editExternal")),
                  fmt::format(R"({{"id":6,"original":4,"path":"{}"}})", lib.at("b/IMG_7-Edit.tif")));
        ::kill(remote.program->pid(), SIGKILL);
        (void)remote.program->wait();
    }

    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    auto path = [&](std::uint64_t id) { return *s.catalog().photo(catalog::PhotoId(id))->source.path(); };
    EXPECT_EQ(path(1), lib.at("moved/IMG_1.jpg"));
    EXPECT_EQ(path(2), lib.at("moved/holiday.jpg"));
    EXPECT_EQ(path(3), lib.at("elsewhere/IMG_3b.jpg"));
    EXPECT_EQ(path(4), lib.at("b/IMG_7.dng"));
    EXPECT_EQ(path(5), lib.at("moved/IMG_1-copy.jpg"));
    EXPECT_EQ(path(6), lib.at("b/IMG_7-Edit.tif"));
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId(6))->format, "TIF");
    ASSERT_EQ(s.catalog().stacks.size(), 1u);
    EXPECT_EQ(s.catalog().stacks.begin()->second.photos,
              (std::vector<catalog::PhotoId>{catalog::PhotoId(6), catalog::PhotoId(4)}));
    EXPECT_TRUE(engine::cmd::missing::missing(s.catalog()).empty());
    // The reload recorded the replaced picture's facts and the rewritten file's size.
    const auto probe = preview::files::fs_hooks().prober(lib.at("moved/holiday.jpg"));
    ASSERT_TRUE(probe);
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId(2))->width, probe->width);
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId(1))->file_size, fs::file_size(lib.at("moved/IMG_1.jpg")));
    // Relinks moved no file: the old places stay empty, the files are where they were put.
    EXPECT_FALSE(fs::exists(lib.photos / "a"));
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(lib.photos)) files += e.is_regular_file();
    EXPECT_EQ(files, 6u);

    // The restarted program sees the same library.
    Remote again(lib);
    EXPECT_EQ(json::to_string(again.ok("library.missing")), "[]");
    again.quit();
}

// A duplicate's copy is made off the frame thread: while an original of 256 MiB is copied beside it and
// read back, the frames go on and another connection's reads are answered; the copy is then added as it
// is when the command runs at once.
TEST(FilesProgram, ADuplicateIsCopiedOffTheFrameThread) {
    constexpr std::uint64_t kOriginalBytes = std::uint64_t{256} << 20;
    constexpr auto kAnswerWait = std::chrono::seconds(120);
    constexpr auto kPollGap = std::chrono::milliseconds(20);
    FileLibrary lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.build();
    // Photo 1's file grows behind its own picture (sparse: nothing of it is on disk until it is copied).
    fs::resize_file(lib.photos / "a/IMG_1.jpg", kOriginalBytes);
    testing::UiRemote r(lib.start());
    ASSERT_TRUE(r.client);
    const auto port = r.program->control_port();
    ASSERT_TRUE(port);
    testing::FrameWatch watch{r};
    r.frames(3);
    watch.start();
    std::string reply;
    std::atomic<bool> answered{false};
    std::thread duplicating([&] {
        testing::Client other(*port);
        other.send(
            R"({"method":"command","params":{"command":"photo.duplicate","params":{"ids":[1]}},"id":1})"
            "\n");
        reply = other.line(kAnswerWait).value_or("{}");
        answered = true;
    });
    int reads = 0;
    while (!answered) {
        (void)watch.look();
        ++reads;
        std::this_thread::sleep_for(kPollGap);
    }
    duplicating.join();
    const testing::FrameWatch::Frame longest = watch.finish();
    const json::Value answer = testing::parse_reply(reply);
    EXPECT_EQ(json::to_string(answer), R"({"id":1,"ok":true,"result":{"ids":[5]}})");
    std::cerr << fmt::format("{} reads answered while duplicating\n", reads);
    watch.expect_unfrozen(longest, "the duplicate", "the original was copied");
    EXPECT_EQ(fs::file_size(lib.photos / "a/IMG_1-copy.jpg"), kOriginalBytes);
    EXPECT_EQ(testing::at(r.command("library.info"), {"photos"}), json::Value(std::uint64_t{5}));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::files_program_test
