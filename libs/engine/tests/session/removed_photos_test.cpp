// The selection after a change that takes photos out of the view, through Session::execute and undo:
// no removed photo stays selected or active, and a mark on a selection that names no photo in view is
// refused instead of answering that it changed nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parse_json.hpp"

namespace vm::engine::removed_photos_test {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;

constexpr std::uint64_t kPhotos = 6;

void add_photo(Session& s, std::vector<Op>* into = nullptr) {
    const PhotoId id = s.new_photo_id();
    auto photo = catalog::Photo::make(id, catalog::Source::file(fmt::format("/nowhere/{}.jpg", id.value)),
                                      fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2024-02-01T00:00:00");
    photo.captured = fmt::format("2024-01-01T10:{:02}:00", id.value);
    if (into != nullptr)
        into->emplace_back(Op::AddPhoto{std::move(photo)});
    else
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
}

std::string run(Session& s, std::string_view name, std::string_view params = "{}") {
    auto r = s.execute(name, parse(params));
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

void select(Session& s, std::vector<std::uint64_t> ids, std::uint64_t active) {
    Selection chosen;
    for (auto id : ids) chosen.ids.emplace_back(id);
    chosen.active = PhotoId(active);
    s.select(std::move(chosen));
}

bool in_view(const Session& s, PhotoId id) {
    const auto p = s.catalog().photo(id);
    return p != nullptr && !p->deleted;
}

// What the selection is after the change: the first photo of the view, the photo 2 left as the active one,
// or none (a deletion for good clears the selection).
enum class After : std::uint8_t { FirstOfView, KeptPhoto2, Nothing };

struct Removal {
    const char* what;
    // Makes the change, with the selection it starts from.
    std::function<void(Session&)> change;
    After after;
};

// Every change that takes photos out of the view (an undone copy, import or duplicate removes them from
// the catalog; a deletion or an undone restore moves them to Recently Deleted): afterwards every selected
// photo and the active one are in view; when the active photo went, the first photo of the view is the
// active and only selected one, as after a deletion; a rating then lands on the active photo.
TEST(RemovedPhotos, LeaveTheSelectionAndTheActivePhotoWhateverChangeTookThem) {
    const std::vector<Removal> removals{
        {"an undone virtual copy",
         [](Session& s) {
             select(s, {2}, 2);
             EXPECT_EQ(run(s, "photo.virtualCopy"), R"({"ids":[7]})");
             select(s, {2, 7}, 7);
             EXPECT_TRUE(s.undo_step());
         },
         After::FirstOfView},
        {"an undone virtual copy beside the active photo",
         [](Session& s) {
             select(s, {2}, 2);
             EXPECT_EQ(run(s, "photo.virtualCopy"), R"({"ids":[7]})");
             select(s, {7, 2}, 2);
             EXPECT_TRUE(s.undo_step());
         },
         After::KeptPhoto2},
        {"an undone import",
         [](Session& s) {
             std::vector<Op> added;
             add_photo(s, &added);
             add_photo(s, &added);
             EXPECT_TRUE(s.commit("Add 2 Photos", Op{Op::Batch{std::move(added)}}));
             select(s, {7, 8}, 8);
             EXPECT_TRUE(s.undo_step());
         },
         After::FirstOfView},
        {"a deletion",
         [](Session& s) {
             select(s, {3, 4}, 4);
             EXPECT_EQ(run(s, "photo.delete"), R"({"changed":2})");
         },
         After::FirstOfView},
        {"a deletion for good",
         [](Session& s) {
             select(s, {3}, 3);
             EXPECT_EQ(run(s, "photo.deletePermanently"), R"({"deleted":1})");
         },
         After::Nothing},
        {"an undone restore",
         [](Session& s) {
             select(s, {5}, 5);
             EXPECT_EQ(run(s, "photo.delete"), R"({"changed":1})");
             select(s, {5}, 5);
             EXPECT_EQ(run(s, "photo.restore"), R"({"changed":1})");
             EXPECT_TRUE(s.undo_step());
         },
         After::FirstOfView},
    };
    for (const Removal& r : removals) {
        SCOPED_TRACE(r.what);
        Session s;
        for (std::uint64_t i = 0; i < kPhotos; ++i) add_photo(s);
        r.change(s);
        const Selection after = s.selection();
        for (const PhotoId id : after.ids) EXPECT_TRUE(in_view(s, id)) << "selected " << id.value;
        if (r.after == After::Nothing) {
            EXPECT_EQ(after, Selection{});
            continue;
        }
        ASSERT_TRUE(after.active);
        ASSERT_TRUE(in_view(s, *after.active)) << "active " << after.active->value;
        EXPECT_EQ(after, Selection::single(r.after == After::KeptPhoto2 ? PhotoId(2) : s.visible()->front()));
        EXPECT_EQ(run(s, "photo.rate", R"({"rating":5})"), R"({"changed":1})");
        EXPECT_EQ(s.catalog().photo(*after.active)->rating, 5);
    }
}

// Under the window's rule (a command acts on the selected photos in view), a mark on a selection the view
// does not show is refused: nothing changes and nothing is undoable. Named photos are marked as named, an
// empty list changing nothing.
TEST(RemovedPhotos, AMarkOnNoPhotoInViewIsRefused) {
    Session s;
    for (std::uint64_t i = 0; i < kPhotos; ++i) add_photo(s);
    s.set_targets_in_view(true);
    select(s, {3}, 3);
    EXPECT_EQ(run(s, "photo.delete"), R"({"changed":1})");
    select(s, {3}, 3);  // a photo in Recently Deleted, outside the view
    ASSERT_TRUE(s.selected_in_view().empty());
    const std::string before = s.catalog().to_snapshot();
    const std::size_t steps = s.undo().size();
    for (const auto& [name, params] :
         std::vector<std::pair<std::string_view, std::string_view>>{{"photo.rate", R"({"rating":5})"},
                                                                    {"photo.flag", R"({"flag":"pick"})"},
                                                                    {"photo.pick", "{}"},
                                                                    {"photo.reject", "{}"},
                                                                    {"photo.unflag", "{}"},
                                                                    {"photo.label", R"({"label":"red"})"}}) {
        EXPECT_EQ(run(s, name, params), "error: no photos selected") << name;
    }
    EXPECT_EQ(s.catalog().to_snapshot(), before) << "a refused mark changed the catalog";
    EXPECT_EQ(s.undo().size(), steps);
    EXPECT_EQ(run(s, "photo.rate", R"({"ids":[],"rating":5})"), R"({"changed":0})");
    EXPECT_EQ(run(s, "photo.rate", R"({"ids":[1],"rating":5})"), R"({"changed":1})");
}

}  // namespace
}  // namespace vm::engine::removed_photos_test
