// Moves interrupted by a kill, as the next opening of the library finds them: the plan written before
// the moves is settled by what is on disk, sidecars follow their photos, and the plan is emptied.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <engine/rename/move_plan.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

class MovePlanAtOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-move-plan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        lib_ = base_ / "lib.vmlx";
        fs::create_directories(base_ / "A");
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string put(const std::string& rel, const std::string& bytes) {
        const fs::path p = base_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string at(const std::string& rel) const { return (base_ / rel).string(); }
    // A library with one photo for each of `paths`, closed again with `plan` left in it.
    void library_with(const std::vector<std::string>& paths, const rename::MovePlan& plan) {
        Session s;
        ASSERT_TRUE(s.open_library(lib_));
        for (const auto& path : paths) {
            const auto name = fs::path(path).filename().string();
            ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{catalog::Photo::make(
                s.new_photo_id(), catalog::Source::file(path), name, "JPEG", 1, 1, "2026-01-01")}}));
        }
        ASSERT_TRUE(s.close_library());
        std::ofstream(lib_ / rename::kMovePlanFile, std::ios::binary) << rename::to_text(plan);
    }
    // A/IMG_1.jpg and A/IMG_2.jpg with their sidecars in a library whose plan renames them r_1 and r_2.
    std::pair<std::string, std::string> two_photos_renamed_by_plan() {
        const std::string a = put("A/IMG_1.jpg", "one"), b = put("A/IMG_2.jpg", "two");
        put("A/IMG_1.xmp", "side one");
        put("A/IMG_2.xmp", "side two");
        rename::RealFs real;
        library_with({a, b},
                     rename::plan_moves(real, {{a, at("A/r_1.jpg")}, {b, at("A/r_2.jpg")}}, std::nullopt));
        return {a, b};
    }
    std::set<std::string> names_in(const std::string& rel) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(base_ / rel)) out.insert(e.path().filename().string());
        return out;
    }
    std::vector<std::string> paths_after_open(std::vector<std::string>* warnings = nullptr) {
        Session s;
        EXPECT_TRUE(s.open_library(lib_));
        std::vector<std::string> out;
        for (const auto& [id, photo] : s.catalog().photos) {
            out.push_back(*photo->source.path());
            EXPECT_EQ(photo->file_name, fs::path(*photo->source.path()).filename().string());
        }
        if (warnings) *warnings = s.take_library_warnings();
        EXPECT_TRUE(s.close_library());
        std::ifstream in(lib_ / rename::kMovePlanFile, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "") << "the plan is emptied";
        return out;
    }

    fs::path base_, lib_;
};

TEST_F(MovePlanAtOpen, APhotoMovedBeforeItsSidecarTakesTheNewNameAndTheSidecarFollows) {
    const auto [a, b] = two_photos_renamed_by_plan();
    fs::rename(a, at("A/r_1.jpg"));  // killed before the sidecar and the second photo moved
    std::vector<std::string> warnings;
    EXPECT_EQ(paths_after_open(&warnings), (std::vector<std::string>{at("A/r_1.jpg"), b}));
    EXPECT_EQ(names_in("A"), (std::set<std::string>{"r_1.jpg", "r_1.xmp", "IMG_2.jpg", "IMG_2.xmp"}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("1 kept the new name and 1 the old one"), std::string::npos) << warnings[0];
}

TEST_F(MovePlanAtOpen, AHalfwayLinkAndAHalfwayRollBackKeepTheOldNames) {
    const auto [a, b] = two_photos_renamed_by_plan();
    fs::create_hard_link(a, at("A/r_1.jpg"));        // linked under the new name, the old one not removed
    fs::rename(at("A/IMG_2.xmp"), at("A/r_2.xmp"));  // moved back, all but its sidecar
    EXPECT_EQ(paths_after_open(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(names_in("A"), (std::set<std::string>{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg", "IMG_2.xmp"}));
}

TEST_F(MovePlanAtOpen, AFolderRenamedOnDiskIsFollowedAndOneNotRenamedIsLeft) {
    const std::string a = put("A/x/IMG_1.jpg", "one");
    library_with({a}, rename::MovePlan{{}, FolderMove{at("A"), at("B")}});
    EXPECT_EQ(paths_after_open(), (std::vector<std::string>{a}));
    std::ofstream(lib_ / rename::kMovePlanFile, std::ios::binary)
        << rename::to_text(rename::MovePlan{{}, FolderMove{at("A"), at("B")}});
    fs::rename(at("A"), at("B"));
    EXPECT_EQ(paths_after_open(), (std::vector<std::string>{at("B/x/IMG_1.jpg")}));
}

// Moving a photo back beside the sidecar its stem shares with another photo: its own sidecar, edited since
// a rename copied it, goes under the photo's whole name, and a kill between the photo and its sidecar
// leaves neither the edits behind at the old name nor the shared sidecar changed.
TEST_F(MovePlanAtOpen, AnOwnSidecarWhoseNameIsTakenFollowsUnderThePhotosWholeName) {
    const std::string renamed = put("A/NEW2.jpg", "one");
    const std::string other = put("A/IMG_1.bmp", "two");
    put("A/NEW2.xmp", "edits");
    put("A/IMG_1.xmp", "shared");
    rename::RealFs real;
    library_with({renamed, other}, rename::plan_moves(real, {{renamed, at("A/IMG_1.jpg")}}, std::nullopt));
    fs::rename(renamed, at("A/IMG_1.jpg"));  // killed before the sidecar moved
    EXPECT_EQ(paths_after_open(), (std::vector<std::string>{at("A/IMG_1.jpg"), other}));
    EXPECT_EQ(names_in("A"), (std::set<std::string>{"IMG_1.bmp", "IMG_1.jpg", "IMG_1.jpg.xmp", "IMG_1.xmp"}));
    std::ifstream own(at("A/IMG_1.jpg.xmp"), std::ios::binary), shared(at("A/IMG_1.xmp"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(own), {}), "edits");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(shared), {}), "shared");
}

}  // namespace
}  // namespace vm::engine
