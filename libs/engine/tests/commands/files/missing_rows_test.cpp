/*
 * Checks the helpers behind the missing-file commands without touching a disk: how rows become
 * JSON, which walked files may be proposed, and which ambiguous entries survive until a commit.
 * The last two run against a small catalog holding one photo of each kind that the rules tell
 * apart, and its paths need not exist.
 */
#include <gtest/gtest.h>

#include <catalog/op.hpp>
#include <engine/commands/files/missing_rows.hpp>
#include <engine/session/session.hpp>

#include "parse_json.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using cmd::missing::AmbiguousFile;

// Photos 1..4 at /p/1.jpg ... /p/4.jpg; 2 in Recently Deleted, 3 browsed-only, 5 a demo scene.
void fill_missing(Session& s) {
    // A fresh session numbers its photos from 1 in the order they are asked for. The tests write
    // PhotoId{1} to PhotoId{5} as literals, so adding a photo earlier here would shift them.
    for (int i = 1; i <= 4; ++i) {
        PhotoId id = s.new_photo_id();
        auto p = catalog::Photo::make(id, catalog::Source::file("/p/" + std::to_string(i) + ".jpg"),
                                      std::to_string(i) + ".jpg", "jpeg", 10, 10, "t");
        p.deleted = i == 2;
        p.local = i == 3;
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
    }
    PhotoId demo = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(
        Op{Op::AddPhoto{catalog::Photo::make(demo, catalog::Source::demo(1), "d", "demo", 1, 1, "t")}}));
}

TEST(MissingRows, RowsInKeyOrder) {
    using test_json::parse;
    EXPECT_EQ(json::to_string(cmd::missing::missing_row(PhotoId{7}, "/a/b.jpg")),
              R"({"id":7,"path":"/a/b.jpg"})");
    EXPECT_EQ(json::to_string(cmd::missing::found_row({PhotoId{7}, "/a", "/b", true})),
              R"({"by":"content","from":"/a","id":7,"to":"/b"})");
    // The flag that says "content" when true becomes "name" when false, so the row has a `by` word
    // either way.
    EXPECT_EQ(*cmd::missing::found_row({PhotoId{7}, "/a", "/b", false}).find("by"), json::Value("name"));
    EXPECT_EQ(json::to_string(cmd::missing::ambiguous_row({PhotoId{7}, "/a", {"/x", "/y"}})),
              R"({"candidates":["/x","/y"],"from":"/a","id":7})");
    EXPECT_EQ(cmd::missing::ambiguous_row({PhotoId{7}, "/a", {}}),
              parse(R"({"candidates":[],"from":"/a","id":7})"));
}

TEST(MissingRows, WalkedFilesRecordedByAPhotoAreNotProposed) {
    Session s;
    fill_missing(s);
    // "/p/1.JPG" differs from photo 1's path only in letter case and is still proposed: recorded
    // paths are compared exactly.
    const std::vector<std::string> walked = {"/p/1.jpg", "/p/1.JPG", "/p/2.jpg",
                                             "/p/3.jpg", "/p/4.jpg", "/q/9.jpg"};
    // 1 and 4 are candidates (missing or not); the deleted and browsed-only photos' paths stay proposable.
    EXPECT_EQ(cmd::missing::unrecorded_files(walked, s.catalog()),
              (std::vector<std::string>{"/p/1.JPG", "/p/2.jpg", "/p/3.jpg", "/q/9.jpg"}));
    EXPECT_TRUE(cmd::missing::unrecorded_files({}, s.catalog()).empty());
}

TEST(MissingRows, AmbiguousEntriesStillValidAtCommit) {
    Session s;
    fill_missing(s);
    // After this, photo 4 records /p/4b.jpg, so an entry that still says /p/4.jpg is stale.
    ASSERT_TRUE(s.apply_system(
        Op{Op::Relink{PhotoId{4}, "4b.jpg", catalog::Source::file("/p/4b.jpg"), std::nullopt}}));
    std::vector<AmbiguousFile> entries = {
        {PhotoId{1}, "/p/1.jpg", {"/x/1.jpg", "/y/1.jpg"}},  // kept
        {PhotoId{2}, "/p/2.jpg", {"/x/2.jpg"}},              // in Recently Deleted
        {PhotoId{3}, "/p/3.jpg", {"/x/3.jpg"}},              // browsed-only
        {PhotoId{4}, "/p/4.jpg", {"/x/4.jpg"}},              // relinked since
        {PhotoId{5}, "/p/5.jpg", {"/x/5.jpg"}},              // a demo scene
        {PhotoId{9}, "/p/9.jpg", {"/x/9.jpg"}},              // removed
        {PhotoId{1}, "/P/1.jpg", {"/x/1.jpg"}},              // another path
    };
    // Id and recorded path must both match. The last entry names photo 1, but its "/P/" is not the
    // recorded "/p/", so one entry of seven is left.
    auto kept = cmd::missing::still_ambiguous(entries, s.catalog());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, PhotoId{1});
    EXPECT_EQ(kept[0].candidates, (std::vector<std::string>{"/x/1.jpg", "/y/1.jpg"}));
}

}  // namespace
}  // namespace vm::engine
