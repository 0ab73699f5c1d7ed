// Renames on real volumes: a folder of the test machine's own file system and a FAT image mounted
// through FUSE (names compared without case, no hard links, no RENAME_NOREPLACE, and a different
// inode number for each spelling of a name).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <engine/rename/moves.hpp>
#include <engine/rename/plan.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../fat_volume.hpp"

namespace vm::engine::rename {
namespace {

namespace fs = std::filesystem;

using test_volumes::run_quiet;
using test_volumes::Volume;

using Names = std::vector<std::string>;

catalog::PhotoId add_file(Session& s, const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(path), name, "jpeg", 1, 1, "t");
    const catalog::PhotoId id = p.id;
    EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    return id;
}

// A case-only rename with its sidecar, planned, applied, undone and redone.
void case_only_rename(const Volume& v) {
    Session s;
    const auto id = add_file(s, v.put("img.jpg", "photo"));
    v.put("img.xmp", "side");
    const auto plans = s.plan_rename({id}, "IMG", 1);
    ASSERT_EQ(plans.size(), 1U);
    EXPECT_EQ(plans[0].to, "IMG.jpg");  // its own file, not a numbered name
    auto applied = s.apply_rename(plans);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(*applied, 1U);
    EXPECT_EQ(v.listing(), (Names{"IMG.jpg", "IMG.xmp"}));
    EXPECT_EQ(v.read("IMG.jpg"), "photo");
    EXPECT_EQ(s.undo().back().label, "Rename 1 Photo");

    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(v.listing(), (Names{"img.jpg", "img.xmp"}));
    EXPECT_EQ(*s.catalog().photo(id)->source.path(), v.at("img.jpg"));
    ASSERT_TRUE(s.redo_step());
    EXPECT_EQ(v.listing(), (Names{"IMG.jpg", "IMG.xmp"}));
    EXPECT_EQ(s.catalog().photo(id)->file_name, "IMG.jpg");
    EXPECT_EQ(v.read("IMG.xmp"), "side");
}

// A sidecar follows its photo; where names ignore case it is found under the "XMP" form first.
void sidecar_follows(const Volume& v, bool ignores_case) {
    Session s;
    const auto id = add_file(s, v.put("a.CR3", "raw"));
    v.put("a.xmp", "side");
    auto applied = s.apply_rename(s.plan_rename({id}, "b", 1));
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(v.listing(), (Names{"b.CR3", ignores_case ? "b.XMP" : "b.xmp"}));
    EXPECT_EQ(v.read(ignores_case ? "b.XMP" : "b.xmp"), "side");
    for (const auto& n : v.listing()) fs::remove(v.at(n));
}

// A rename onto a name that appeared after planning fails and replaces nothing.
void never_replaces(const Volume& v) {
    RealFs real;
    v.put("a.jpg", "a");
    v.put("b.jpg", "b");
    auto r = real.rename_no_replace(v.at("a.jpg"), v.at("b.jpg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, v.at("b.jpg") + " already exists");
    EXPECT_EQ(v.read("a.jpg"), "a");
    EXPECT_EQ(v.read("b.jpg"), "b");
    ASSERT_TRUE(real.rename_no_replace(v.at("a.jpg"), v.at("c.jpg")));
    EXPECT_EQ(v.read("c.jpg"), "a");
}

TEST(RenameOnDisk, PlainFolder) {
    auto v = Volume::plain();
    sidecar_follows(*v, false);
    case_only_rename(*v);
    never_replaces(*v);
}

TEST(RenameOnDisk, FatThroughFuse) {
    std::string why;
    auto v = Volume::fat(why);
    if (!v) GTEST_SKIP() << why;
    // The volume ignores case, yet numbers the two spellings apart.
    v->put("x.jpg", "x");
    EXPECT_TRUE(real_exists(v->at("X.JPG")));
    EXPECT_TRUE(real_same_file(v->at("x.jpg"), v->at("X.JPG")));
    fs::remove(v->at("x.jpg"));
    sidecar_follows(*v, true);
    case_only_rename(*v);
    never_replaces(*v);
}

// A sidecar shared with another file the import takes in (a BMP, a HEIC) stays where it is for that file;
// the renamed photo takes a copy.
TEST(RenameOnDisk, SharedSidecarStaysWithItsOtherPhoto) {
    for (const char* other : {"IMG_1.bmp", "IMG_1.heic", "IMG_1.kdc"}) {
        auto v = Volume::plain();
        Session s;
        const auto id = add_file(s, v->put("IMG_1.jpg", "jpeg"));
        v->put(other, "other");
        v->put("IMG_1.xmp", "side");
        auto applied = s.apply_rename(s.plan_rename({id}, "Trip", 1));
        ASSERT_TRUE(applied) << applied.error().to_string();
        EXPECT_EQ(v->listing(), (Names{other, "IMG_1.xmp", "Trip.jpg", "Trip.xmp"})) << other;
        EXPECT_EQ(v->read("IMG_1.xmp"), "side") << other;
        EXPECT_EQ(v->read("Trip.xmp"), "side") << other;
    }
}

TEST(RenameOnDisk, UndoMovesFilesWithTheStep) {
    auto v = Volume::plain();
    Session s;
    const auto a = add_file(s, v->put("a.CR3", "raw"));
    const auto b = add_file(s, v->put("b.jpg", "jpeg"));
    v->put("a.xmp", "side a");
    v->put("b.jpg.xmp", "side b");
    auto applied = s.apply_rename(s.plan_rename({a, b}, "Trip_{seq}", 1));
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(v->listing(), (Names{"Trip_1.CR3", "Trip_1.xmp", "Trip_2.jpg", "Trip_2.jpg.xmp"}));
    EXPECT_EQ(s.undo().back().label, "Rename 2 Photos");

    // A file that took an old name meanwhile: the undo moves nothing and says why.
    v->put("b.jpg", "someone else's");
    auto refused = s.undo_step();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "can't move the files back: " + v->at("b.jpg") + " already exists");
    EXPECT_EQ(v->read("b.jpg"), "someone else's");
    EXPECT_EQ(v->read("Trip_1.CR3"), "raw");
    EXPECT_EQ(s.catalog().photo(a)->file_name, "Trip_1.CR3");
    fs::remove(v->at("b.jpg"));
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(v->listing(), (Names{"a.CR3", "a.xmp", "b.jpg", "b.jpg.xmp"}));
}

}  // namespace
}  // namespace vm::engine::rename
