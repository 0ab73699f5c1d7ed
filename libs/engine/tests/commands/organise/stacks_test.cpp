// Stack and virtual-copy commands through Session::execute: answers, exact errors and labels, the
// catalog after each command and its undo.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/stacks.hpp>
#include <engine/commands/organise/organise.hpp>
#include <engine/session/session.hpp>
#include <regex>
#include <string>

#include "parse_json.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using catalog::StackId;
using test_json::parse;

// Photos 1..n captured a minute apart from 2024-01-01T10:00:00 (seconds in `seconds` when given).
void add_photos(Session& s, int n, const std::vector<int>& seconds = {}) {
    for (int i = 0; i < n; ++i) {
        const PhotoId id = s.new_photo_id();
        auto photo =
            catalog::Photo::make(id, catalog::Source::file(fmt::format("/p/{}.jpg", id.value)),
                                 fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2024-02-01T00:00:00");
        // Without `seconds`, photo 3 (i = 2) gets 120 and so 10:02:00; a given 90 becomes
        // 10:01:30. A list that is given needs at least n entries, because the index is not
        // checked.
        const int sec = seconds.empty() ? i * 60 : seconds[static_cast<std::size_t>(i)];
        photo.captured = fmt::format("2024-01-01T10:{:02}:{:02}", sec / 60, sec % 60);
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    }
}

// The first photo of the list is the top of the stack. The id comes from the session's own
// counter, so stacks made later by commands do not collide with it.
void add_stack(Session& s, std::vector<PhotoId> photos, bool collapsed) {
    catalog::Stack st{CatalogInPlace{s}.new_stack_id(), std::move(photos), collapsed};
    ASSERT_TRUE(s.apply_system(Op{Op::AddStack{std::move(st), false}}));
}

// Gives the members from the top down as plain numbers, or an empty list when the photo is in no
// stack, so a row can state either case as a literal.
std::vector<std::uint64_t> stack_photos(const Session& s, std::uint64_t photo) {
    std::vector<std::uint64_t> out;
    if (const auto* st = catalog::stack_of(s.catalog(), PhotoId(photo)))
        for (auto id : st->photos) out.push_back(id.value);
    return out;
}

// Success and failure both come back as text, which lets one comparison check an answer or an
// exact error.
std::string run(Session& s, std::string_view name, std::string_view params) {
    auto r = s.execute(name, parse(params));
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

// The snapshot with the id counters blanked: ids handed out stay taken after an undo.
std::string body(const Session& s) {
    static const std::regex counters("\"next_(photo|album|stack)\":[0-9]+");
    // The group keeps the counter's name and drops its number: "next_photo":9 becomes
    // "next_photo":_. Without this, the catalog after an undo would differ from the one before the
    // command.
    return std::regex_replace(s.catalog().to_snapshot(), counters, "\"next_$1\":_");
}

std::string last_label(const Session& s) {
    return s.undo().empty() ? "" : s.undo().back().label;
}

TEST(CopyNumber, ReadsOnlyCopyAndADecimal) {
    // Zero stands for no number. Blanks around the digits and one plus sign are accepted; a second
    // sign, a minus, trailing letters or a lower-case "copy" are not. 4294967295 is the largest
    // value of 32 bits, and one more gives 0 instead of wrapping round.
    const std::pair<std::optional<std::string>, std::uint32_t> rows[] = {
        {std::nullopt, 0},      {"Copy", 0},
        {"Copy 1", 1},          {"Copy  7 ", 7},
        {"Copy +12", 12},       {"Copy ++1", 0},
        {"Copy -1", 0},         {"copy 2", 0},
        {"Copy 2a", 0},         {"Copy 4294967295", 4294967295u},
        {"Copy 4294967296", 0}, {"Copy +", 0},
        {"Copy  ", 0},          {"Portrait", 0},
    };
    for (const auto& [name, n] : rows)
        EXPECT_EQ(cmd::organise::copy_number(name), n) << name.value_or("(none)");
}

TEST(VirtualCopy, NumbersPlacesAndUndoesInOneStep) {
    Session s;
    add_photos(s, 3);
    // Photo 1 has copies named Copy 1, Copy 3 and Portrait (photos 4, 5 and 6).
    for (const char* name : {"Copy 1", "Copy 3", "Portrait"}) {
        // Takes the photo by value, so changing its id and name here does not touch photo 1 in the
        // catalog.
        auto copy = *s.catalog().photo(PhotoId(1));
        copy.id = s.new_photo_id();
        copy.copy_of = PhotoId(1);
        copy.copy_name = name;
        ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(copy)}}));
    }
    catalog::Album album;
    album.id = CatalogInPlace{s}.new_album_id();
    album.name = "Trip";
    // Photo 5 is listed on both sides of photo 1, so the check below shows exactly where the copy
    // goes in and that the repeated entry survives.
    album.photos = {PhotoId(5), PhotoId(1), PhotoId(5)};
    ASSERT_TRUE(s.apply_system(Op{Op::AddAlbum{album}}));
    // Starts collapsed, so that the command has to open it to show the new copy.
    add_stack(s, {PhotoId(1), PhotoId(5)}, true);
    s.select(Selection::single(PhotoId(1)));
    const std::string before = body(s);
    const std::size_t steps = s.undo().size();

    // An id of no photo is refused before anything is copied.
    EXPECT_EQ(run(s, "photo.virtualCopy", R"({"ids": [1, 4, 1, 99]})"), "error: no such photo PhotoId(99)");
    EXPECT_EQ(body(s), before);
    // Photo 4 is a copy of 1: its copies number among 1's. A repeated id makes one copy.
    EXPECT_EQ(run(s, "photo.virtualCopy", R"({"ids": [1, 4, 1]})"), R"({"ids":[7,8]})");
    // Numbering goes on from the highest number in use: Copy 3 leads to Copy 4, and the free
    // number 2 is not filled. Portrait counts as no number.
    EXPECT_EQ(s.catalog().photo(PhotoId(7))->copy_name, "Copy 4");
    EXPECT_EQ(s.catalog().photo(PhotoId(8))->copy_name, "Copy 5");
    // A copy of a copy points at the original photo 1, not at photo 4 from which it was made.
    EXPECT_EQ(s.catalog().photo(PhotoId(8))->copy_of, PhotoId(1));
    // The copy starts with a history of one entry.
    EXPECT_EQ(s.catalog().photo(PhotoId(8))->history.size(), 1u);
    EXPECT_EQ(s.catalog().photo(PhotoId(8))->history[0].label, "Virtual Copy");
    // Id 9 is unused, which shows that the repeated 1 made no third copy.
    EXPECT_FALSE(s.catalog().photo(PhotoId(9)));
    // Copy 7 goes directly below its source 1 and pushes 5 down.
    EXPECT_EQ(stack_photos(s, 1), (std::vector<std::uint64_t>{1, 7, 5}));
    EXPECT_FALSE(catalog::stack_of(s.catalog(), PhotoId(1))->collapsed);
    // Photo 4 was unstacked: a new expanded stack [4, 8].
    EXPECT_EQ(stack_photos(s, 4), (std::vector<std::uint64_t>{4, 8}));
    // Copy 7 follows photo 1 in the album. Copy 8 is not added, because its source, photo 4, is
    // not in this album.
    EXPECT_EQ(s.catalog().album(album.id)->photos,
              (std::vector<PhotoId>{PhotoId(5), PhotoId(1), PhotoId(7), PhotoId(5)}));
    EXPECT_EQ(s.selection().ids, (std::vector<PhotoId>{PhotoId(7), PhotoId(8)}));
    // The copies become the selection, with the last one made as the active photo.
    EXPECT_EQ(s.selection().active, PhotoId(8));
    // Two photos, two stacks, an album and the selection changed, all under a single undo step.
    EXPECT_EQ(s.undo().size(), steps + 1);
    EXPECT_EQ(last_label(s), "Create Virtual Copy");

    const std::string after = body(s);
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(body(s), before);
    ASSERT_TRUE(s.redo_step());
    // Redo brings back the same catalog, including the ids 7 and 8, rather than making fresh
    // copies.
    EXPECT_EQ(body(s), after);

    // A name of blanks gives the next number; a name with outer blanks is kept as written.
    EXPECT_EQ(run(s, "photo.virtualCopy", R"({"id": 2, "name": "  "})"), R"({"ids":[9]})");
    EXPECT_EQ(s.catalog().photo(PhotoId(9))->copy_name, "Copy 1");
    EXPECT_EQ(run(s, "photo.virtualCopy", R"({"id": 2, "name": " Warm "})"), R"({"ids":[10]})");
    EXPECT_EQ(s.catalog().photo(PhotoId(10))->copy_name, " Warm ");
}

// Copies of two members of one stack, each in its own album (one of them in both), land after their own
// source in every list; the stack is written once.
TEST(VirtualCopy, CopiesOfStackMatesFollowTheirOwnSources) {
    Session s;
    add_photos(s, 4);
    std::vector<catalog::AlbumId> albums;
    // The first album holds photos 1 and 3, the second only photo 3, so a copy of 3 belongs in
    // both and a copy of 1 in the first alone.
    for (const auto& photos :
         {std::vector<PhotoId>{PhotoId(1), PhotoId(3)}, std::vector<PhotoId>{PhotoId(3)}}) {
        catalog::Album album;
        album.id = CatalogInPlace{s}.new_album_id();
        album.name = fmt::format("Album {}", album.id.value);
        album.photos = photos;
        albums.push_back(album.id);
        ASSERT_TRUE(s.apply_system(Op{Op::AddAlbum{album}}));
    }
    add_stack(s, {PhotoId(1), PhotoId(2), PhotoId(3)}, true);
    s.select(Selection::single(PhotoId(1)));
    const std::string before = body(s);

    // Ids follow the order of the request: 5 is the copy of 3 and 6 the copy of 1. The second 3 is
    // dropped.
    EXPECT_EQ(run(s, "photo.virtualCopy", R"({"ids": [3, 1, 3]})"), R"({"ids":[5,6]})");
    // From [1, 2, 3], copy 6 lands after 1 and copy 5 after 3. Both insertions have to end up in
    // the same stack; writing one from the old list would lose the other.
    EXPECT_EQ(stack_photos(s, 1), (std::vector<std::uint64_t>{1, 6, 2, 3, 5}));
    EXPECT_EQ(s.catalog().stacks.size(), 1u);
    EXPECT_EQ(s.catalog().album(albums[0])->photos,
              (std::vector<PhotoId>{PhotoId(1), PhotoId(6), PhotoId(3), PhotoId(5)}));
    EXPECT_EQ(s.catalog().album(albums[1])->photos, (std::vector<PhotoId>{PhotoId(3), PhotoId(5)}));
    EXPECT_EQ(s.catalog().photo(PhotoId(5))->copy_name, "Copy 1");
    // No id beyond the two copies is taken by the repeated 3.
    EXPECT_FALSE(s.catalog().photo(PhotoId(7)));
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(body(s), before);
}

// Each copy its own undo step would push older steps out past the history's length, after which
// they can no longer be merged into one: all copies are one step, for any count.
TEST(VirtualCopy, OverAThousandCopiesAreOneUndoStep) {
    Session s;
    constexpr int kCopies = 1'100;
    add_photos(s, kCopies);
    s.select(Selection::single(PhotoId(1)));
    const std::string before = body(s);
    std::string ids = "[";
    // Builds the list [1,2,...,1100], with a comma before each number but the first.
    for (int i = 1; i <= kCopies; ++i) ids += fmt::format("{}{}", i > 1 ? "," : "", i);
    ids += "]";
    auto r = s.execute("photo.virtualCopy", parse(fmt::format(R"({{"ids": {}}})", ids)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->find("ids")->as_array().size(), std::size_t{kCopies});
    // One step in total: the photos added by apply_system leave nothing in the undo list.
    EXPECT_EQ(s.undo().size(), 1u);
    // The last photo was unstacked and now shares a new stack with its copy.
    EXPECT_EQ(stack_photos(s, kCopies).size(), 2u);
    // The originals hold ids 1 to 1100 and the copies 1101 to 2200 in the same order, so 2200 is
    // the copy of 1100.
    EXPECT_EQ(s.catalog().photo(PhotoId(2 * kCopies))->copy_of, PhotoId(kCopies));
    EXPECT_EQ(s.catalog().photo(PhotoId(2 * kCopies))->copy_name, "Copy 1");
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(body(s), before);
}

TEST(Stacks, CommandsAnswersLabelsAndErrors) {
    Session s;
    add_photos(s, 6);
    add_stack(s, {PhotoId(1), PhotoId(2), PhotoId(3)}, false);
    add_stack(s, {PhotoId(4), PhotoId(5)}, true);
    // Changes just the ids of the current selection. The `stack.setTop` row without an id is still
    // refused with "no photo", so these selected ids do not serve as its target.
    Selection chosen = s.selection();
    chosen.ids = {PhotoId(1), PhotoId(2), PhotoId(3), PhotoId(4), PhotoId(5), PhotoId(6)};
    s.select(std::move(chosen));
    // The same refusal serves two cases below: the top photo itself and a photo in no stack.
    constexpr const char* kTopError =
        "error: invalid parameters for `stack.split`: pick a photo below the top of a stack";
    struct Row {
        const char* command;
        const char* params;
        const char* answer;
        const char* label;    // empty: no step added
        std::uint64_t probe;  // the photo whose stack is checked
        std::vector<std::uint64_t> stack;
    };
    // The rows run in order on one session, each starting from what the row before left. The first
    // stack goes from [1, 2, 3] to [2, 1, 3] by the move, to [3, 2, 1] by the new top, to [3, 2]
    // by the first split, and then ends. Taking 5 out of [4, 5] ends that stack too, since one
    // photo alone is no stack.
    const Row rows[] = {
        {"stack.setTop", R"({"id": 1})", R"({"changed":0})", "", 1, {1, 2, 3}},
        {"stack.setTop", "{}", "error: invalid parameters for `stack.setTop`: no photo", "", 1, {1, 2, 3}},
        {"stack.moveUp", R"({"id": 1})", R"({"changed":0})", "", 1, {1, 2, 3}},
        {"stack.moveDown", R"({"id": 3})", R"({"changed":0})", "", 1, {1, 2, 3}},
        {"stack.moveUp", R"({"id": 2})", R"({"changed":1})", "Move in Stack", 1, {2, 1, 3}},
        {"stack.setTop", R"({"id": 3})", R"({"changed":1})", "Set Top of Stack", 1, {3, 2, 1}},
        {"stack.split", R"({"id": 3})", kTopError, "", 1, {3, 2, 1}},
        {"stack.split", R"({"id": 6})", kTopError, "", 6, {}},
        // The last of three leaves the stack alone; the second of two ends the stack.
        {"stack.split", R"({"id": 1})", R"({"changed":1})", "Split Stack", 3, {3, 2}},
        {"stack.split", R"({"id": 2})", R"({"changed":1})", "Split Stack", 3, {}},
        {"stack.remove", R"({"ids": [5]})", R"({"changed":1})", "Remove from Stack", 4, {}},
        {"stack.group",
         R"({"ids": []})",
         "error: invalid parameters for `stack.group`: no photos",
         "",
         6,
         {}},
        {"stack.group",
         R"({"ids": [6]})",
         "error: invalid parameters for `stack.group`: select at least two photos",
         "",
         6,
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(fmt::format("{} {}", r.command, r.params));
        const std::size_t steps = s.undo().size();
        EXPECT_EQ(run(s, r.command, r.params), r.answer);
        // An empty label means that no step may be added, which covers refusals as well as
        // commands that answer with 0 changed.
        EXPECT_EQ(s.undo().size(), steps + (*r.label ? 1 : 0));
        if (*r.label) {
            EXPECT_EQ(last_label(s), r.label);
        }
        EXPECT_EQ(stack_photos(s, r.probe), r.stack);
    }
}

TEST(Stacks, GroupTogglesAndFollowsTheActivePhoto) {
    Session s;
    add_photos(s, 4);
    add_stack(s, {PhotoId(2), PhotoId(4)}, false);
    s.select(Selection::single(PhotoId(1)));
    // Targets [2, 3] without "top", active photo 1 not among them: 2 is the top; 2's stack keeps its id.
    EXPECT_EQ(run(s, "stack.group", R"({"ids": [2, 3], "collapsed": false})"), R"({"count":3,"stack":1})");
    // Photo 3 joins directly below the top 2, ahead of the old member 4.
    EXPECT_EQ(stack_photos(s, 2), (std::vector<std::uint64_t>{2, 3, 4}));
    // The selection moves from photo 1 to the top of the new group.
    EXPECT_EQ(s.selection(), Selection::single(PhotoId(2)));

    // Collapsing hides 3 and 4: the active photo 4 gives way to the visible top.
    s.select(Selection::single(PhotoId(4)));
    // Without an id, the toggle works on the stack of the active photo.
    EXPECT_EQ(run(s, "stack.toggle", "{}"), R"({"changed":1})");
    EXPECT_EQ(last_label(s), "Collapse Stack");
    EXPECT_EQ(s.selection(), Selection::single(PhotoId(2)));
    EXPECT_EQ(run(s, "stack.toggle", "{}"), R"({"changed":1})");
    EXPECT_EQ(last_label(s), "Expand Stack");
    EXPECT_EQ(run(s, "stack.collapseAll", "{}"), R"({"changed":1})");
    // The second call finds the stack already collapsed and reports no change.
    EXPECT_EQ(run(s, "stack.collapseAll", "{}"), R"({"changed":0})");
    EXPECT_EQ(last_label(s), "Collapse All Stacks");
    // Photos 3 and 4 are in the same stack, so two ids count as one stack ungrouped.
    EXPECT_EQ(run(s, "stack.ungroup", R"({"ids": [3, 4]})"), R"({"ungrouped":1})");
    // With the last stack gone the command is refused as unavailable, where collapsing twice above
    // still answered with 0.
    EXPECT_EQ(run(s, "stack.expandAll", "{}"),
              "error: command `stack.expandAll` is not available right now: no stacks");
    s.select(Selection::single(PhotoId(1)));
    EXPECT_EQ(run(s, "stack.remove", "{}"),
              "error: command `stack.remove` is not available right now: no stacked photo selected");
}

TEST(Stacks, AutoStackByCaptureGaps) {
    Session s;
    // Seconds: 0, 30, 90 | 200, 200 | 400; photo 7 (401) is deleted, so 400 stands alone.
    add_photos(s, 7, {0, 30, 90, 200, 200, 400, 401});
    ASSERT_TRUE(s.apply_system(Op{Op::SetDeleted{PhotoId(7), true}}));
    const std::string before = body(s);
    // The default gap joins 0, 30 and 90, and the two at 200; the 110 seconds from 90 to 200 break
    // the run. That makes five photos in two stacks.
    EXPECT_EQ(run(s, "stack.auto", R"({"preview": true})"), R"({"photos":5,"stacks":2})");
    // With a gap of 0 only equal times join, which leaves the two photos at 200.
    EXPECT_EQ(run(s, "stack.auto", R"({"gap": 0, "preview": true})"), R"({"photos":2,"stacks":1})");
    // A preview counts without changing the catalog.
    EXPECT_EQ(body(s), before);
    // The step from 30 to 90 is exactly 60 seconds, so a distance equal to the gap still joins.
    EXPECT_EQ(run(s, "stack.auto", R"({"gap": 60})"), R"({"photos":5,"stacks":2})");
    EXPECT_EQ(last_label(s), "Auto-Stack");
    EXPECT_EQ(stack_photos(s, 2), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(stack_photos(s, 5), (std::vector<std::uint64_t>{4, 5}));
    // Both stacks were made in one step, so a single undo removes them together.
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(body(s), before);
}

}  // namespace
}  // namespace vm::engine
