// A FIFO or a device where a regular file belongs, end to end: the built program without a window,
// driven over its control channel, with an original replaced by a FIFO or by a link to /dev/zero, and
// the same given as a Lightroom catalog and as a watermark image. Each is answered within a second and
// the program goes on answering.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <json/value.hpp>
#include <string>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::special_files_program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Remote;

constexpr auto kPrompt = 1s;

struct TwoPhotos : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";
    fs::path out = home.path / "out";
    std::vector<fs::path> files;  // ids 1 and 2

    void build() {
        fs::create_directories(photos);
        fs::create_directories(out);
        for (const char* name : {"a.jpg", "b.jpg"}) {
            files.push_back(photos / name);
            fs::copy_file(testing::sample_dir() / "jpeg/IMG_5910.jpg", files.back());
        }
        const std::string answer = drive(fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})",
                                                     files[0].string(), files[1].string()) +
                                         "\n");
        ASSERT_EQ(answer.find("\"error\""), std::string::npos) << answer;
    }
};

enum class Special { Fifo, ZeroLink };

// Puts a FIFO or a link to /dev/zero at `path`.
void make_special(Special kind, const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (kind == Special::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else {
        fs::create_symlink("/dev/zero", path);
    }
}

// The whole reply of `command` and how long it took.
std::pair<std::string, std::chrono::steady_clock::duration> timed(Remote& r, std::string_view command,
                                                                  const std::string& params) {
    const auto start = std::chrono::steady_clock::now();
    const json::Value reply = r.call(command, params);
    return {json::to_string(reply), std::chrono::steady_clock::now() - start};
}

TEST(SpecialFilesProgram, FifosAndDevicesAreAnsweredAtOnce) {
    TwoPhotos lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.build();
    Remote r(lib);
    ASSERT_TRUE(r.client);
    const fs::path original = lib.files[0];
    const fs::path kept = lib.home.path / "kept.jpg";
    fs::copy_file(original, kept);

    for (const Special kind : {Special::Fifo, Special::ZeroLink}) {
        const char* const name = kind == Special::Fifo ? "FIFO" : "link to /dev/zero";
        SCOPED_TRACE(name);
        const std::string refused = fmt::format("{}: not a regular file", original.string());

        // The original replaced: an export and a merge that read it.
        make_special(kind, original);
        const auto [exported, export_time] = timed(
            r, "app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg"}})", lib.out.string()));
        EXPECT_NE(exported.find(refused), std::string::npos) << exported;
        EXPECT_LT(export_time, kPrompt);
        const auto [merged, merge_time] = timed(r, "merge.hdr", R"({"ids":[1,2],"autoSettings":false})");
        EXPECT_NE(merged.find(refused), std::string::npos) << merged;
        EXPECT_LT(merge_time, kPrompt);
        fs::remove(original);
        fs::copy_file(kept, original);

        // A Lightroom catalog: the task ends, and the next one is not refused as still running.
        const fs::path catalog = lib.home.path / "special.lrcat";
        make_special(kind, catalog);
        const std::string params = fmt::format(R"({{"path":"{}","wait":true}})", catalog.string());
        const auto [inspected, inspect_time] = timed(r, "library.inspectLightroom", params);
        EXPECT_NE(inspected.find(fmt::format("{}: not a regular file", catalog.string())), std::string::npos)
            << inspected;
        EXPECT_LT(inspect_time, kPrompt);
        const auto [again, again_time] = timed(r, "library.importLightroom", params);
        EXPECT_NE(again.find(fmt::format("{}: not a regular file", catalog.string())), std::string::npos)
            << again;
        EXPECT_LT(again_time, kPrompt);

        // A watermark image: the photo is exported without the mark.
        const fs::path mark = lib.home.path / "mark.png";
        make_special(kind, mark);
        const auto [marked, mark_time] =
            timed(r, "app.export",
                  fmt::format(R"({{"ids":[2],"dir":"{}","format":"jpeg","watermark":{{"image":"{}"}}}})",
                              (lib.out / (kind == Special::Fifo ? "fifo" : "zero")).string(), mark.string()));
        EXPECT_NE(marked.find(R"("ok":true)"), std::string::npos) << marked;
        EXPECT_LT(mark_time, kPrompt);
    }
    EXPECT_EQ(r.ok("library.info").find("photos") != nullptr, true);
    r.quit();
}

}  // namespace
}  // namespace vm::app::special_files_program_test
