/*
 * Checks how edits to develop settings become changes, undo steps and photo history in a session.
 * Edits go in through set_develop or commit, and the tests then read the undo list, the change
 * queue and the catalog. ChangeQueue and EditState are built as temporaries around the session,
 * and what they change stays in it. Photos are added with apply_system, which leaves no undo step,
 * so the counts cover the edits alone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <develop/json.hpp>
#include <engine/develop_delta.hpp>
#include <engine/session/session.hpp>

#include "parse_json.hpp"
#include "session/change_queue.hpp"
#include "session/edit_state.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;

using test_json::parse;

TEST(JsonDelta, Cases) {
    struct Row {
        const char* a;
        const char* b;
        const char* delta;  // "" for none
    };
    // Objects are compared member by member and only differing members are kept, while arrays are
    // taken whole. A member that b lacks, or that b adds as null, does not appear in the delta.
    const Row rows[] = {
        {R"({"a":1,"b":{"c":2,"d":3}})", R"({"a":1,"b":{"c":2,"d":4},"e":null})", R"({"b":{"d":4}})"},
        {R"({"a":[1,2]})", R"({"a":[1,2]})", ""},
        {R"({"a":[1,2]})", R"({"a":[2,1]})", R"({"a":[2,1]})"},
        {R"({"a":1,"gone":2})", R"({"a":1})", ""},
        {"1", R"("1")", R"("1")"},
        {"1", "1", ""},
        {R"({"x":{"y":{"z":1}}})", R"({"x":{"y":{"z":2}}})", R"({"x":{"y":{"z":2}}})"},
    };
    for (const auto& r : rows) {
        auto d = json_delta(parse(r.a), parse(r.b));
        // The empty string marks a row without a delta and must not reach parse, as it is not
        // JSON.
        if (*r.delta == '\0') {
            EXPECT_FALSE(d) << r.a << " -> " << r.b;
        } else {
            ASSERT_TRUE(d) << r.a << " -> " << r.b;
            EXPECT_EQ(*d, parse(r.delta)) << r.a << " -> " << r.b;
        }
    }
}

// Three selected photos with the first active: ids[0] has default settings, ids[1] already has
// exposure 1.5, and ids[2] has contrast 25.
class AutoSync : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            PhotoId id = s.new_photo_id();
            auto p = catalog::Photo::make(id, catalog::Source::file(fmt::format("/p/{}.jpg", i)), "x.jpg",
                                          "jpeg", 1, 1, "2024-01-01T00:00:00");
            ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
            ids.push_back(id);
        }
        // Photo 3 has its own contrast; photo 2 already has the exposure the change sets.
        auto d3 = *s.develop_of(ids[2]);
        d3.light.contrast = 25;
        ASSERT_TRUE(s.set_develop(ids[2], d3, "Contrast"));
        auto d2 = *s.develop_of(ids[1]);
        d2.light.exposure = 1.5;
        ASSERT_TRUE(s.set_develop(ids[1], d2, "Exposure"));
        // Drops the undo steps and queued changes of the setup, so tests count from zero. The
        // photos' own histories stay: ids[1] and ids[2] start with one entry each.
        ChangeQueue{s}.forget_steps();
        ChangeQueue{s}.clear();
        s.select(Selection{{ids[0], ids[1], ids[2]}, ids[0]});
        // Turned on last, so the setup's edits above stay with the photo each one names.
        EditState{s}.set_auto_sync(true);
    }
    // Works on a copy of the photo's settings and changes two things: exposure, which is carried
    // to other photos, and a spot, which is not.
    develop::DevelopSettings changed(PhotoId id) const {
        auto d = *s.develop_of(id);
        d.light.exposure = 1.5;
        d.spots.push_back({});
        return d;
    }
    Session s;
    std::vector<PhotoId> ids;
};

TEST_F(AutoSync, ChangedValuesOnlyAsOneStep) {
    ASSERT_TRUE(s.set_develop(ids[0], changed(ids[0]), "Exposure"));
    // The edit and its copy to ids[2] form one undo step and one queued change, not one per photo.
    EXPECT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(ChangeQueue{s}.size(), 1u);
    EXPECT_EQ(s.develop_of(ids[0])->spots.size(), 1u);
    EXPECT_EQ(s.develop_of(ids[2])->light.exposure, 1.5);
    EXPECT_EQ(s.develop_of(ids[2])->light.contrast, 25);  // its own settings stay
    EXPECT_TRUE(s.develop_of(ids[2])->spots.empty());     // spots are not carried
    // Photo 2 already had the value: no operation for it, so no history step either.
    EXPECT_EQ(s.catalog().photo(ids[1])->history.size(), 1u);
    // One entry is the contrast from the setup, the other the exposure carried over.
    EXPECT_EQ(s.catalog().photo(ids[2])->history.size(), 2u);
    // The step undoes all of it at once.
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(s.develop_of(ids[2])->light.exposure, 0.0);
    EXPECT_EQ(s.develop_of(ids[0])->light.exposure, 0.0);
}

TEST_F(AutoSync, HistoryAndRestoreLabelsChangeTheActivePhotoOnly) {
    for (const char* label : {"History: Exposure", "Restore Version 1"}) {
        auto d = *s.develop_of(ids[0]);
        // Adding to the current value makes each turn a real change, first 0.25 and then 0.5, so
        // there is something that could have been carried.
        d.light.exposure += 0.25;
        ASSERT_TRUE(s.set_develop(ids[0], d, label));
        EXPECT_EQ(s.develop_of(ids[2])->light.exposure, 0.0) << label;
    }
}

TEST_F(AutoSync, UnknownPhotoIsRefusedWithNothingQueued) {
    auto r = s.set_develop(PhotoId{999}, develop::DevelopSettings{}, "Exposure");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Catalog);
    // The session's error passes on the catalog's message unchanged.
    EXPECT_EQ(r.error().to_string(), catalog::CatalogError::no_such_photo(PhotoId{999}).message());
    EXPECT_TRUE(ChangeQueue{s}.ops().empty());
}

TEST_F(AutoSync, DragOfOnePhotoLeavesAnotherPhotosCommitsAlone) {
    // The interaction belongs to the active photo, ids[0]; the edit of ids[2] below falls outside
    // it.
    ASSERT_TRUE(s.begin_interaction("Exposure"));
    auto other = *s.develop_of(ids[2]);
    other.light.exposure = -1;
    ASSERT_TRUE(s.set_develop(ids[2], other, "Exposure"));
    EXPECT_EQ(s.undo().size(), 1u);  // the other photo's change is a step of its own
    auto dragged = *s.develop_of(ids[0]);
    dragged.light.exposure = 2;
    ASSERT_TRUE(s.set_develop(ids[0], dragged, "Exposure"));
    // While the interaction is open, the dragged photo's change adds neither a step nor a queued
    // change; both counts still come from ids[2].
    EXPECT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(ChangeQueue{s}.size(), 1u);
}

TEST(Interaction, NeedsAnActivePhotoAndSurvivesARemovedPhoto) {
    Session s;
    auto r = s.begin_interaction("Exposure");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "no active photo");
    // A refused start leaves no interaction open.
    EXPECT_FALSE(s.interaction());

    PhotoId id = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{
        catalog::Photo::make(id, catalog::Source::file("/p/a.jpg"), "a.jpg", "jpeg", 1, 1, "")}}));
    s.select(Selection::single(id));
    ASSERT_TRUE(s.begin_interaction("Exposure"));
    auto d = *s.develop_of(id);
    d.light.exposure = 1;
    ASSERT_TRUE(s.set_develop(id, d, "Exposure"));
    // Removes the photo while its interaction is open. Ending it must still succeed and close it,
    // with no step recorded for a photo that is gone.
    ASSERT_TRUE(s.apply_system(Op{Op::RemovePhoto{id}}));
    EXPECT_TRUE(s.end_interaction());
    EXPECT_TRUE(s.undo().empty());
    EXPECT_FALSE(s.interaction());
}

TEST(MergeUndo, FoldsStepsAndLeavesOthersAlone) {
    Session s;
    PhotoId id = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{
        catalog::Photo::make(id, catalog::Source::file("/p/a.jpg"), "a.jpg", "jpeg", 1, 1, "")}}));
    // Three steps, taking the rating from 0 to 1, 2 and 3.
    for (std::uint8_t r = 1; r <= 3; ++r) ASSERT_TRUE(s.commit("Rate", Op{Op::SetRating{id, r}}));
    // Neither call changes anything: a single step has nothing to join, and four is more than the
    // three steps there are.
    s.merge_undo(1, "Import");
    s.merge_undo(4, "Import");
    EXPECT_EQ(s.undo().size(), 3u);
    s.merge_undo(3, "Import");
    ASSERT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(s.undo().back().label, "Import");
    // Undoing the merged step goes back past all three ratings to 0, and redoing it ends at the
    // last one, 3.
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(s.catalog().photo(id)->rating, 0);
    ASSERT_TRUE(s.redo_step());
    EXPECT_EQ(s.catalog().photo(id)->rating, 3);
}

TEST(SinglePhoto, BatchesAndDepth) {
    PhotoId a{1}, b{2};
    auto batch = [](std::vector<Op> ops) { return Op{Op::Batch{std::move(ops)}}; };
    // Different kinds of change still count as one photo's when they name the same photo.
    EXPECT_EQ(single_photo(batch({Op{Op::SetRating{a, 1}}, Op{Op::SetFlag{a, catalog::Flag::Pick}}})), a);
    EXPECT_EQ(single_photo(batch({Op{Op::SetRating{a, 1}}, Op{Op::SetRating{b, 1}}})), std::nullopt);
    EXPECT_EQ(single_photo(batch({})), std::nullopt);
    // Deletion names one photo too, yet gives no single photo.
    EXPECT_EQ(single_photo(Op{Op::SetDeleted{a, true}}), std::nullopt);
    Op deep{Op::SetRating{a, 1}};
    // Eight wrappings put batches at depths 0 to 7 with the rating inside the last; one more moves
    // that batch to depth 8, past the limit.
    for (int i = 0; i < 8; ++i) deep = batch({deep});
    EXPECT_EQ(single_photo(deep), a);                      // the innermost batch is looked into at depth 7
    EXPECT_EQ(single_photo(batch({deep})), std::nullopt);  // at depth 8 it is not
}

}  // namespace
}  // namespace vm::engine
