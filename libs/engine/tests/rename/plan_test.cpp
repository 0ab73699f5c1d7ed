// Rename plans over an in-memory disk: a set of existing paths, and a same-file test that can
// play a volume that ignores case.
#include <gtest/gtest.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <engine/rename/plan.hpp>
#include <set>

namespace vm::engine::rename {
namespace {

struct PlanDisk {
    std::set<std::string> files;  // as spelled on disk
    bool ignores_case = false;

    bool exists(const std::string& p) const {
        if (!ignores_case) return files.contains(p);
        for (const auto& f : files)
            if (folded(f) == folded(p)) return true;
        return false;
    }
    bool same(const std::string& a, const std::string& b) const {
        return a == b || (ignores_case && folded(a) == folded(b) && exists(a));
    }
};

std::shared_ptr<const catalog::Photo> plan_photo(std::uint64_t id, std::optional<std::string> path,
                                                 std::string name) {
    auto source = path ? catalog::Source::file(*path) : catalog::Source::demo(1);
    return std::make_shared<const catalog::Photo>(catalog::Photo::make(
        catalog::PhotoId{id}, source, std::move(name), "jpeg", 1, 1, "2026-01-01T00:00:00"));
}

std::vector<std::string> targets(const std::vector<RenamePlan>& plans) {
    std::vector<std::string> out;
    for (const auto& p : plans) out.push_back(p.to);
    return out;
}

std::vector<RenamePlan> plan_on(const PlanDisk& disk,
                                const std::vector<std::shared_ptr<const catalog::Photo>>& photos,
                                std::string_view tmpl) {
    return plan_rename_core(
        photos, tmpl, 1, [&](const std::string& p) { return disk.exists(p); },
        [&](const std::string& a, const std::string& b) { return disk.same(a, b); });
}

TEST(RenamePlan, CollisionsAreNumbered) {
    PlanDisk disk{{"/f/a.jpg", "/f/b.jpg", "/f/c.jpg"}};
    auto photos = {plan_photo(1, "/f/a.jpg", "a.jpg"), plan_photo(2, "/f/b.jpg", "b.jpg"),
                   plan_photo(3, "/f/c.jpg", "c.jpg")};
    EXPECT_EQ(targets(plan_on(disk, photos, "Trip")),
              (std::vector<std::string>{"Trip.jpg", "Trip-1.jpg", "Trip-2.jpg"}));

    // Keys are folded: Trip.jpg and trip.JPG collide in one batch.
    disk.files.insert("/f/Trip.jpg");
    disk.files.insert("/f/trip.JPG");
    auto mixed = {plan_photo(1, "/f/Trip.jpg", "Trip.jpg"), plan_photo(2, "/f/trip.JPG", "trip.JPG")};
    EXPECT_EQ(targets(plan_on(disk, mixed, "{name}")), (std::vector<std::string>{"Trip.jpg", "trip-1.JPG"}));

    // A photo keeps its own name; an unrelated file is never a target.
    auto own = {plan_photo(1, "/f/Trip.jpg", "Trip.jpg"), plan_photo(2, "/f/a.jpg", "a.jpg")};
    EXPECT_EQ(targets(plan_on(disk, own, "Trip")), (std::vector<std::string>{"Trip.jpg", "Trip-1.jpg"}));
    auto unrelated = {plan_photo(2, "/f/a.jpg", "a.jpg")};
    const auto plans = plan_on(disk, unrelated, "Trip");
    ASSERT_EQ(plans.size(), 1U);
    EXPECT_EQ(plans[0].to_path, "/f/Trip-1.jpg");
    EXPECT_EQ(
        json::to_string(to_value(plans)),
        R"([{"id":2,"from":"a.jpg","to":"Trip-1.jpg","from_path":"/f/a.jpg","to_path":"/f/Trip-1.jpg"}])");
}

TEST(RenamePlan, CaseOnlyRenames) {
    auto photos = {plan_photo(1, "/f/img_1.cr3", "img_1.cr3")};
    PlanDisk ignoring{{"/f/img_1.cr3"}, true};
    PlanDisk respecting{{"/f/img_1.cr3"}, false};
    EXPECT_EQ(targets(plan_on(ignoring, photos, "IMG_1")), (std::vector<std::string>{"IMG_1.cr3"}));
    EXPECT_EQ(targets(plan_on(respecting, photos, "IMG_1")), (std::vector<std::string>{"IMG_1.cr3"}));
    // Another photo's file differing only in case is not the photo's own.
    ignoring.files.insert("/f/other.cr3");
    auto second = {plan_photo(2, "/f/img_2.cr3", "img_2.cr3")};
    EXPECT_EQ(targets(plan_on(ignoring, second, "OTHER")), (std::vector<std::string>{"OTHER-1.cr3"}));

    EXPECT_FALSE(is_respelling([](const std::string&) { return true; },
                               [](const std::string&, const std::string&) { return true; }, "/a//b.jpg",
                               "/a/b.jpg/"));
    EXPECT_TRUE(is_respelling([](const std::string&) { return true; },
                              [](const std::string&, const std::string&) { return true; }, "/a/b.jpg",
                              "/a/B.JPG"));
    EXPECT_TRUE(same_path("/a//b/", "/a/b"));
    EXPECT_FALSE(same_path("/a/b", "a/b"));
}

TEST(RenamePlan, NamesWithoutExtensionsVirtualCopiesAndDemoPhotos) {
    PlanDisk disk{{"/f/x", "/f/.hidden"}};
    auto bare = {plan_photo(1, "/f/a", "a"), plan_photo(2, "/f/b", "b")};
    EXPECT_EQ(targets(plan_on(disk, bare, "x")), (std::vector<std::string>{"x-1", "x-2"}));
    disk.files.insert("/f/hidden");
    auto hidden = {plan_photo(1, "/f/a", "a")};
    EXPECT_EQ(targets(plan_on(disk, hidden, ".hidden")), (std::vector<std::string>{"hidden-1"}));

    catalog::Catalog cat;
    auto add = [&](catalog::Photo p) {
        ASSERT_TRUE(cat.apply(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    };
    add(catalog::Photo::make(catalog::PhotoId{1}, catalog::Source::file("/f/a.jpg"), "a.jpg", "jpeg", 1, 1,
                             "t"));
    auto copy = catalog::Photo::make(catalog::PhotoId{2}, catalog::Source::file("/f/a.jpg"), "a.jpg", "jpeg",
                                     1, 1, "t");
    copy.copy_of = catalog::PhotoId{1};
    add(copy);
    add(catalog::Photo::make(catalog::PhotoId{3}, catalog::Source::file("/f/b.jpg"), "b.jpg", "jpeg", 1, 1,
                             "t"));
    add(catalog::Photo::make(catalog::PhotoId{4}, catalog::Source::demo(1), "Trip.jpg", "demo", 1, 1, "t"));
    add(catalog::Photo::make(catalog::PhotoId{5}, catalog::Source::demo(2), "d.jpg", "demo", 1, 1, "t"));
    const auto photos = rename_photos(cat, {catalog::PhotoId{2}, catalog::PhotoId{1}, catalog::PhotoId{9},
                                            catalog::PhotoId{3}, catalog::PhotoId{4}, catalog::PhotoId{5}});
    ASSERT_EQ(photos.size(), 4U);
    EXPECT_EQ(photos[0]->id, catalog::PhotoId{2});
    const auto plans = plan_on(PlanDisk{{"/f/a.jpg", "/f/b.jpg"}}, photos, "Trip_{seq}");
    EXPECT_EQ(targets(plans),
              (std::vector<std::string>{"Trip_1.jpg", "Trip_2.jpg", "Trip_3.jpg", "Trip_4.jpg"}));
    const auto demo = plan_on(PlanDisk{}, {photos[2], photos[3]}, "Trip");
    EXPECT_EQ(targets(demo), (std::vector<std::string>{"Trip.jpg", "Trip-1.jpg"}));
    EXPECT_FALSE(demo[0].from_path.has_value());
    EXPECT_EQ(json::to_string(to_value(demo[0])), R"({"id":4,"from":"Trip.jpg","to":"Trip.jpg"})");
    EXPECT_TRUE(plan_on(PlanDisk{}, {}, "x").empty());
}

}  // namespace
}  // namespace vm::engine::rename
