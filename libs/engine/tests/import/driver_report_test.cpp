// The engine driver prepares imports of a small card over its line channel and answers the report:
// a renamed duplicate, a FIFO named like a photo, a dangling link and a folder linked from outside,
// in add, copy and move.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <same_bytes.hpp>
#include <string>

#include "driver_child.hpp"
#include "parse_json.hpp"

namespace vm::engine::import {
namespace driver_report_test {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class DriverReport : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-driver-report-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        card_ = base_ / "card";
        fs::create_directories(card_);
        const fs::path samples = VM_SAMPLES_DIR;
        fs::copy_file(samples / "jpeg" / "IMG_5910.jpg", card_ / "IMG_5910.jpg");
        fs::copy_file(samples / "jpeg" / "IMG_5910.jpg", card_ / "renamed.jpg");
        fs::copy_file(samples / "xmp" / "IMG_5910.xmp", card_ / "IMG_5910.xmp");
        ASSERT_EQ(::mkfifo((card_ / "x.jpg").c_str(), 0600), 0);
        fs::create_symlink(base_ / "gone.jpg", card_ / "dangling.jpg");
        fs::create_directories(base_ / "elsewhere");
        fs::copy_file(samples / "jpeg" / "exiftool_XMP.jpg", base_ / "elsewhere" / "out.jpg");
        fs::create_directory_symlink(base_ / "elsewhere", card_ / "outside");
    }
    void TearDown() override { fs::remove_all(base_); }

    // The driver's answer to "importPrepare" of the card.
    json::Value prepare(const std::string& mode, const fs::path& library) {
        test_driver::Child child(library);
        child.send(fmt::format(R"({{"step":"importPrepare","paths":["{}"],"mode":"{}","destination":"{}"}})",
                               card_.string(), mode, (base_ / ("dest-" + mode)).string()));
        const std::string answer = child.answer();
        const json::Value reply = test_json::parse(answer);
        const json::Value* ok = reply.find("ok");
        EXPECT_NE(ok, nullptr) << answer;
        return ok ? *ok : json::Value();
    }
    // The report every mode shares, with `kept` for a move.
    std::string report(const std::string& kept) const {
        const std::string c = card_.string();
        return fmt::format(
            R"({{"duplicates":[{{"existing":null,"path":"{0}/renamed.jpg","reason":"content"}}],)"
            R"("failed":[["{0}/dangling.jpg","{0}/dangling.jpg: {1}"],["{0}/x.jpg","{0}/x.jpg: not a regular file"]],)"
            R"("imported":[],{2}"scanned":5,"sidecars":0}})",
            c, std::error_code(ENOENT, std::generic_category()).message(), kept);
    }

    fs::path base_, card_;
};

TEST_F(DriverReport, EachModeAnswersTheItemsOfThePlan) {
    const json::Value added = prepare("add", base_ / "lib-add");
    EXPECT_EQ(json::to_string(*added.find("report")), report(""));
    EXPECT_EQ(json::to_string(*added.find("ready")),
              fmt::format(R"(["{0}/IMG_5910.jpg","{0}/outside/out.jpg"])", card_.string()));

    // Copies are filed by capture day, the driver's choice of folders being the default.
    const json::Value copied = prepare("copy", base_ / "lib-copy");
    EXPECT_EQ(json::to_string(*copied.find("report")), report(""));
    const fs::path shot = base_ / "dest-copy" / "2015" / "2015-06-11" / "IMG_5910.jpg";
    const fs::path linked = base_ / "dest-copy" / "2001" / "2001-05-19" / "out.jpg";
    EXPECT_EQ(json::to_string(*copied.find("ready")),
              fmt::format(R"(["{}","{}"])", shot.string(), linked.string()));
    EXPECT_TRUE(test_support::same_bytes(read_bytes(shot), read_bytes(card_ / "IMG_5910.jpg")));
    EXPECT_TRUE(test_support::same_bytes(read_bytes(linked), read_bytes(base_ / "elsewhere" / "out.jpg")));

    // A move copies what lies behind the linked folder and keeps it; the rest is placed by link.
    const json::Value moved = prepare("move", base_ / "lib-move");
    EXPECT_EQ(
        json::to_string(*moved.find("report")),
        report(fmt::format(R"("kept":[{{"path":"{}/outside/out.jpg","reason":"a symbolic link: the file )"
                           R"(it points to was copied, the link and its target stay"}}],)",
                           card_.string())));
    const fs::path dest_move = base_ / "dest-move" / "2015" / "2015-06-11";
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((card_ / "IMG_5910.jpg").c_str(), &a), 0);
    ASSERT_EQ(::stat((dest_move / "IMG_5910.jpg").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_TRUE(fs::exists(dest_move / "IMG_5910.xmp"));  // the sidecar travels with its photo
    EXPECT_TRUE(fs::exists(card_ / "IMG_5910.xmp"));      // nothing is removed before a commit
    EXPECT_TRUE(fs::exists(base_ / "elsewhere" / "out.jpg"));
}

}  // namespace driver_report_test
}  // namespace vm::engine::import
