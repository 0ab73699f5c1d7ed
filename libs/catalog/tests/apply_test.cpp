// Applying change operations: each kind's checks and their order, the change and the inverse;
// batches that fail change nothing; random sequences undone by their inverses give back the exact
// stored body; operations that would not read back are refused before anything changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/journal.hpp>
#include <catalog/json.hpp>
#include <catalog/op.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "depth_sink.hpp"
#include "memory_store.hpp"
#include "nesting_bound.hpp"
#include "split_mix.hpp"

namespace vm::catalog {
namespace {

// The rules pass through the album reader, wrapped as the "smart" member of a minimal album, so
// the tests hold the same parsed form that a stored album gives. The text must be well-formed
// JSON, since the parse result is dereferenced at once. Rules that the reader refuses record a
// test failure and give a null handle.
std::shared_ptr<const SmartFilter> rules(std::string_view text) {
    auto back = read_album(
        *json::parse(R"({"id":1,"name":"s","smart":)" + std::string(text) + "}", json::ParseMode::Buffered));
    EXPECT_TRUE(back) << back.error().message;
    return back ? back->smart : nullptr;
}

// The same id gives an equal record on each call, which lets tests compare an operation with a
// freshly built photo(40). The id is worked into the name and the path, so records of different
// ids differ in more than the id.
Photo photo(std::uint64_t id) {
    return Photo::make(PhotoId{id}, Source::file("/Users/ana/Pictures/IMG_" + std::to_string(id) + ".CR2"),
                       "IMG_" + std::to_string(id) + ".CR2", "CR2", 5184, 3456, "2024-05-17T09:05:03");
}

// Members not set here keep their defaults; callers add photos, rules or an order to the returned
// value. The parent is not checked, so a test can name one that does not exist.
Album album(std::uint64_t id, std::string name, bool folder, std::optional<std::uint64_t> parent = {}) {
    Album a;
    a.id = AlbumId{id};
    a.name = std::move(name);
    a.folder = folder;
    if (parent) a.parent = AlbumId{*parent};
    return a;
}

// Photos 1-3 (1 and 2 stacked); folder 1 holding album 2 (order 3) and folder 4; smart album 3.
Catalog base() {
    // The maps are filled directly, without apply, so no check runs and the revision stays 0. Each
    // counter is set one above the highest id in use, for example next_photo is 4 after photos 1
    // to 3.
    Catalog c;
    for (std::uint64_t id = 1; id <= 3; ++id) c.photos[PhotoId{id}] = std::make_shared<Photo>(photo(id));
    c.next_photo = 4;
    c.albums[AlbumId{1}] = album(1, "Trips", true);
    c.albums[AlbumId{2}] = album(2, "Alps", false, 1);
    // The order is there for the move cases: leaving the folder drops it, and the inverse has to
    // bring it back.
    c.albums[AlbumId{2}].order = 3;
    c.albums[AlbumId{2}].photos = {PhotoId{1}};
    c.albums[AlbumId{3}] = album(3, "Best", false);
    c.albums[AlbumId{3}].smart = rules(R"({"rating":4})");
    c.albums[AlbumId{4}] = album(4, "2024", true, 1);
    c.next_album = 5;
    // Photo 3 stays outside the stack, which leaves one free photo for the cases that add or
    // reshape a stack.
    c.stacks[StackId{1}] = Stack{StackId{1}, {PhotoId{1}, PhotoId{2}}, false};
    c.next_stack = 2;
    return c;
}

// Either error or check is of use in a case, not both. A successful case without a check still
// goes through the undo and redo that the test runs for each success.
struct Case {
    const char* name;
    Op op;
    std::string error;                                     // the message; empty when the operation applies
    std::function<void(const Catalog&, const Op&)> check;  // after a success: the catalog and the inverse
};

// Each case starts from a fresh base(), so its ids refer to that catalog and no case sees what
// another one did. Where an operation breaks two rules at once, the expected message pins which
// check comes first.
std::vector<Case> cases() {
    std::vector<Case> out;
    const auto photo_of = [](const Catalog& c, std::uint64_t id) { return c.photo(PhotoId{id}); };

    // ---- checks and their order ----
    out.push_back({"rating above 5 before the photo is looked up",
                   Op::SetRating{PhotoId{99}, 6},
                   "invalid: rating must be 0..=5",
                   {}});
    // A rating of 5 is the highest valid one, so this operation gets past the value check and on
    // to the lookup. With 6 in the case before, the value was refused although photo 99 is missing
    // there too.
    out.push_back({"missing photo", Op::SetRating{PhotoId{99}, 5}, "no such photo PhotoId(99)", {}});
    out.push_back({"photo exists", Op::AddPhoto{photo(2)}, "invalid: photo PhotoId(2) exists", {}});
    // Photo 99 is missing as well, so the message shows that the date is read before the photo is
    // looked up.
    out.push_back(
        {"not a date", Op::SetCaptured{PhotoId{99}, "2024-13-01"}, "invalid: not a date: 2024-13-01", {}});
    // The date part is sound and the photo exists; the letter in the hour is enough for a refusal.
    out.push_back({"time digits",
                   Op::SetCaptured{PhotoId{1}, "2024-05-17T1x:20"},
                   "invalid: not a date: 2024-05-17T1x:20",
                   {}});
    // Spaces and a tab count as an empty name, and this is noticed before the missing photo.
    out.push_back({"blank file name",
                   Op::SetFile{PhotoId{99}, "  \t", Source::file("/x")},
                   "invalid: empty file name",
                   {}});
    out.push_back(
        {"album exists", Op::AddAlbum{album(2, "x", false)}, "invalid: album AlbumId(2) exists", {}});
    // Album 2 exists but is no folder. The next case names an album that does not exist and
    // expects the same message.
    out.push_back({"parent not a folder",
                   Op::AddAlbum{album(9, "x", false, 2)},
                   "invalid: parent must be an existing folder",
                   {}});
    out.push_back({"parent missing",
                   Op::AddAlbum{album(9, "x", false, 77)},
                   "invalid: parent must be an existing folder",
                   {}});
    {
        // One album value is altered from case to case. Each AddAlbum takes a copy, so later edits
        // do not reach the cases already pushed. This first form holds no photos: being a folder
        // with rules is enough to be refused.
        Album a = album(9, "x", true);
        a.smart = rules("{}");
        out.push_back(
            {"smart folder", Op::AddAlbum{a}, "invalid: a smart album holds rules, not photos", {}});
        a.folder = false;
        a.photos = {PhotoId{1}};
        out.push_back(
            {"smart with photos", Op::AddAlbum{a}, "invalid: a smart album holds rules, not photos", {}});
        a.photos.clear();
        // These rules break two conditions, since album 3 is itself a smart album in base(). The
        // message about deleted photos wins; the case after it drops that condition and so reaches
        // the second check.
        a.smart = rules(R"({"album":3,"deleted":true})");
        out.push_back({"deleted comes first",
                       Op::AddAlbum{a},
                       "invalid: smart album rules can't select deleted photos",
                       {}});
        a.smart = rules(R"({"album":3})");
        out.push_back({"rules naming a smart album",
                       Op::AddAlbum{a},
                       "invalid: smart album rules can't reference another smart album",
                       {}});
    }
    // Folder 1 holds albums 2 and 4, and a folder has to be emptied before it can go.
    out.push_back(
        {"remove a folder with children", Op::RemoveAlbum{AlbumId{1}}, "invalid: folder is not empty", {}});
    out.push_back({"remove a missing album", Op::RemoveAlbum{AlbumId{50}}, "no such album AlbumId(50)", {}});
    // An album as its own parent, a plain album as parent and a missing parent share one message
    // in these three cases. The descendant case below has a message of its own.
    out.push_back({"move into itself",
                   Op::MoveAlbum{AlbumId{4}, AlbumId{4}},
                   "invalid: parent must be another folder",
                   {}});
    out.push_back({"move into a plain album",
                   Op::MoveAlbum{AlbumId{4}, AlbumId{2}},
                   "invalid: parent must be another folder",
                   {}});
    out.push_back({"move into a missing album",
                   Op::MoveAlbum{AlbumId{4}, AlbumId{60}},
                   "invalid: parent must be another folder",
                   {}});
    // Folder 4 lies in folder 1, so this move would close a loop of parents that no longer reaches
    // the top level.
    out.push_back({"move into a descendant",
                   Op::MoveAlbum{AlbumId{1}, AlbumId{4}},
                   "invalid: cannot move a folder into itself",
                   {}});
    // The parent named here is a valid folder, which leaves the missing album 60 as the one thing
    // to refuse.
    out.push_back(
        {"move a missing album", Op::MoveAlbum{AlbumId{60}, AlbumId{1}}, "no such album AlbumId(60)", {}});
    // What is refused is a list with something in it; an empty list for the same folder applies,
    // as a case further down shows.
    out.push_back({"photos for a folder",
                   Op::SetAlbumPhotos{AlbumId{1}, {PhotoId{1}}},
                   "invalid: folders can't hold photos",
                   {}});
    out.push_back({"photos for a smart album",
                   Op::SetAlbumPhotos{AlbumId{3}, {PhotoId{1}}},
                   "invalid: smart albums update automatically",
                   {}});
    out.push_back({"rules for a plain album",
                   Op::SetAlbumRules{AlbumId{2}, rules("{}")},
                   "invalid: not a smart album",
                   {}});
    // Album 50 does not exist either, so the message shows that the rules are judged without
    // looking at the album.
    out.push_back({"rules checked before the album",
                   Op::SetAlbumRules{AlbumId{50}, rules(R"({"deleted":true})")},
                   "invalid: smart album rules can't select deleted photos",
                   {}});
    // Photo 2 already belongs to stack 1, yet the id that is taken is reported first.
    out.push_back({"stack exists",
                   Op::AddStack{Stack{StackId{1}, {PhotoId{3}, PhotoId{2}}, false}},
                   "invalid: stack StackId(1) exists",
                   {}});
    // Photo 99 is missing as well; the length of the list is judged before its photos are looked
    // up.
    out.push_back({"stack of one missing photo",
                   Op::AddStack{Stack{StackId{5}, {PhotoId{99}}, false}},
                   "invalid: a stack needs at least two photos",
                   {}});
    // The list holds a missing photo, 98, and a repeat of photo 3. The missing one is reported.
    out.push_back({"missing photo before the repeat",
                   Op::AddStack{Stack{StackId{5}, {PhotoId{3}, PhotoId{98}, PhotoId{3}}, false}},
                   "no such photo PhotoId(98)",
                   {}});
    out.push_back({"repeated photo",
                   Op::AddStack{Stack{StackId{5}, {PhotoId{3}, PhotoId{3}}, false}},
                   "invalid: photo PhotoId(3) twice in a stack",
                   {}});
    // Photo 3 is free and photo 2 sits in stack 1, so a single photo held elsewhere is enough for
    // a refusal.
    out.push_back({"photo in another stack",
                   Op::AddStack{Stack{StackId{5}, {PhotoId{3}, PhotoId{2}}, false}},
                   "invalid: a photo can be in only one stack",
                   {}});
    // A list of one photo would be too short for a stack, but the missing stack is reported first.
    out.push_back(
        {"missing stack", Op::SetStack{StackId{9}, {PhotoId{1}}, false}, "no such stack StackId(9)", {}});

    // ---- changes and inverses ----
    out.push_back({"add above the counter", Op::AddPhoto{photo(50)}, "", [](const Catalog& c, const Op& inv) {
                       // Adding an id at or above the counter moves the counter to that id plus
                       // one: 50 + 1 = 51.
                       EXPECT_EQ(c.next_photo, 51U);
                       EXPECT_EQ(inv, (Op{Op::RemovePhoto{PhotoId{50}}}));
                   }});
    out.push_back({"rating", Op::SetRating{PhotoId{2}, 5}, "", [&](const Catalog& c, const Op& inv) {
                       EXPECT_EQ(photo_of(c, 2)->rating, 5);
                       EXPECT_EQ(inv, (Op{Op::SetRating{PhotoId{2}, 0}}));
                   }});
    out.push_back(
        {"develop keeps its label in the inverse",
         Op::SetDevelop{PhotoId{1}, make_settings(DevelopSettings{}), "Reset", "2024-06-01T10:00:00"}, "",
         [&](const Catalog& c, const Op& inv) {
             EXPECT_EQ(photo_of(c, 1)->edited, "2024-06-01T10:00:00");
             const auto* d = inv.get_if<Op::SetDevelop>();
             ASSERT_NE(d, nullptr);
             // Undoing restores the old settings and the old edit time, here none, but keeps the
             // label of the change it undoes.
             EXPECT_EQ(d->label, "Reset");
             EXPECT_EQ(d->edited, std::nullopt);
         }});
    // The check for a blank name ignores spaces around it, while the name itself is stored exactly
    // as given.
    out.push_back({"file name kept with its spaces",
                   Op::SetFile{PhotoId{1}, " b.jpg ", Source::file("/p/b.jpg")}, "",
                   [&](const Catalog& c, const Op& inv) {
                       EXPECT_EQ(photo_of(c, 1)->file_name, " b.jpg ");
                       EXPECT_EQ(inv, (Op{Op::SetFile{PhotoId{1}, "IMG_1.CR2",
                                                      Source::file("/Users/ana/Pictures/IMG_1.CR2")}}));
                   }});
    // A missing format means that the photo's format stays. The inverse then has no format to put
    // back and carries none either.
    out.push_back({"relink without a format",
                   Op::Relink{PhotoId{1}, "x.CR2", Source::file("/v/x.CR2"), std::nullopt}, "",
                   [&](const Catalog& c, const Op& inv) {
                       EXPECT_EQ(photo_of(c, 1)->format, "CR2");
                       EXPECT_EQ(inv.get_if<Op::Relink>()->format, std::nullopt);
                   }});
    // Here the format does change, so the inverse carries the old one, "CR2".
    out.push_back({"relink to DNG", Op::Relink{PhotoId{1}, "x.dng", Source::file("/v/x.dng"), "DNG"}, "",
                   [&](const Catalog& c, const Op& inv) {
                       EXPECT_EQ(photo_of(c, 1)->format, "DNG");
                       EXPECT_EQ(inv.get_if<Op::Relink>()->format, "CR2");
                   }});
    out.push_back({"content clears the preview note",
                   Op::SetContent{PhotoId{1}, 10, 20, 30, "h", std::nullopt}, "",
                   [&](const Catalog& c, const Op&) {
                       EXPECT_EQ(photo_of(c, 1)->preview_only, std::nullopt);
                       EXPECT_EQ(photo_of(c, 1)->content_hash, "h");
                   }});
    // With no text there is no date to check, so clearing the capture time is accepted.
    out.push_back({"capture time cleared", Op::SetCaptured{PhotoId{1}, std::nullopt}, "", {}});
    out.push_back(
        {"capture time in another form", Op::SetCaptured{PhotoId{1}, " 2024:05:17 10:20:30 "}, "", {}});
    // The inverse is a single move without an order operation, and yet the undo must give back
    // base(). The order 3 must therefore survive a move to the parent the album already has.
    out.push_back({"move to the current parent", Op::MoveAlbum{AlbumId{2}, AlbumId{1}}, "",
                   [](const Catalog&, const Op& inv) {
                       EXPECT_EQ(inv, (Op{Op::MoveAlbum{AlbumId{2}, AlbumId{1}}}));
                   }});
    // Leaving the folder drops the order, so the inverse takes two steps. Their sequence matters:
    // moving back after setting the order would clear the 3 that had just been restored.
    out.push_back({"move clears the order", Op::MoveAlbum{AlbumId{2}, std::nullopt}, "",
                   [](const Catalog& c, const Op& inv) {
                       EXPECT_EQ(c.album(AlbumId{2})->order, std::nullopt);
                       EXPECT_EQ(inv, (Op{Op::Batch{{Op::MoveAlbum{AlbumId{2}, AlbumId{1}},
                                                     Op::SetAlbumOrder{AlbumId{2}, 3U}}}}));
                   }});
    out.push_back({"empty photo list for a folder", Op::SetAlbumPhotos{AlbumId{1}, {}}, "", {}});
    out.push_back({"empty photo list for a smart album", Op::SetAlbumPhotos{AlbumId{3}, {}}, "", {}});
    out.push_back(
        {"rules naming a plain album", Op::SetAlbumRules{AlbumId{3}, rules(R"({"album":2})")}, "", {}});
    // Rules may name an album that does not exist. If that id is later added as a smart album, one
    // of the states built in odd_states() arises.
    out.push_back({"rules naming no album", Op::SetAlbumRules{AlbumId{3}, rules(R"({"album":99})")}, "", {}});
    // Photo 2 is already in stack 1, which is the stack being changed, so it does not count as
    // held by another one.
    out.push_back({"stack keeps some of its own photos",
                   Op::SetStack{StackId{1}, {PhotoId{2}, PhotoId{3}}, true}, "",
                   [](const Catalog& c, const Op& inv) {
                       EXPECT_TRUE(c.stacks.at(StackId{1}).collapsed);
                       EXPECT_EQ(inv, (Op{Op::SetStack{StackId{1}, {PhotoId{1}, PhotoId{2}}, false}}));
                   }});
    // Unlike a file name, a label name is stored trimmed: "  Urgent " becomes "Urgent".
    out.push_back({"label name trimmed", Op::SetLabelName{ColorLabel::Red, "  Urgent "}, "",
                   [](const Catalog& c, const Op& inv) {
                       EXPECT_EQ(c.label_name(ColorLabel::Red), "Urgent");
                       EXPECT_EQ(inv, (Op{Op::SetLabelName{ColorLabel::Red, std::nullopt}}));
                   }});
    // A name of nothing but spaces stands for no name. No label is named in base(), so the list
    // stays empty.
    out.push_back({"blank label name removes it", Op::SetLabelName{ColorLabel::Red, "   "}, "",
                   [](const Catalog& c, const Op&) { EXPECT_TRUE(c.label_names.empty()); }});
    // The path is reduced to one key: the "." step and the trailing slash go. The inverse carries
    // the reduced key, so undoing finds the same entry.
    out.push_back({"browsed under the folder key", Op::SetBrowsed{"/Users/ana/./Pictures/", "t1"}, "",
                   [](const Catalog& c, const Op& inv) {
                       EXPECT_EQ(c.browsed.at("/Users/ana/Pictures"), "t1");
                       EXPECT_EQ(inv, (Op{Op::SetBrowsed{"/Users/ana/Pictures", std::nullopt}}));
                   }});
    // A batch without members still counts as a change; the test expects the revision to go to 1
    // for it as for the other successes.
    out.push_back({"empty batch", Op::Batch{}, "",
                   [](const Catalog&, const Op& inv) { EXPECT_EQ(inv, (Op{Op::Batch{}})); }});
    // Reverse order matters once two members touch the same value. With a rating going from 0 to 2
    // and then to 3, the inverses are "set 0" and "set 2". Run in the original order they would
    // end at 2, run backwards they end at 0.
    out.push_back(
        {"batch inverse in reverse order",
         Op::Batch{{Op::SetRating{PhotoId{1}, 2}, Op::SetFlag{PhotoId{3}, Flag::Pick}}}, "",
         [](const Catalog&, const Op& inv) {
             EXPECT_EQ(inv,
                       (Op{Op::Batch{{Op::SetFlag{PhotoId{3}, Flag::None}, Op::SetRating{PhotoId{1}, 0}}}}));
         }});
    return out;
}

TEST(CatalogApply, ChecksChangesAndInverses) {
    // The loop variable is a mutable reference because apply takes the operation by move; each
    // case is used up once.
    for (Case& c : cases()) {
        Catalog cat = base();
        const std::string before = cat.to_snapshot();
        auto inverse = cat.apply(std::move(c.op));
        // A refusal must leave no trace: the message is the expected one, the revision is still 0
        // and the snapshot text is the same as before.
        if (!c.error.empty()) {
            ASSERT_FALSE(inverse) << c.name;
            EXPECT_EQ(inverse.error().message(), c.error) << c.name;
            EXPECT_EQ(cat.revision, 0U) << c.name;
            EXPECT_EQ(cat.to_snapshot(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(inverse) << c.name << ": " << inverse.error().message();
        EXPECT_EQ(cat.revision, 1U) << c.name;
        if (c.check) c.check(cat, *inverse);
        // The inverse puts the body back (counters raised by additions stay raised), and undoing
        // that redoes the original change.
        const std::string after = cat.to_snapshot();
        // The inverse of the inverse is the redo, so one apply both undoes the change and supplies
        // the operation for the next step.
        auto redo = cat.apply(std::move(*inverse));
        ASSERT_TRUE(redo) << c.name << ": " << redo.error().message();
        // Adding photo 50 leaves next_photo at 51 even after it is undone, so the expected catalog
        // takes over that counter. The other counters need no such care, as no successful case
        // adds an album or a stack.
        Catalog expect = base();
        expect.next_photo = cat.next_photo;
        EXPECT_EQ(cat.to_snapshot(), expect.to_snapshot()) << c.name;
        ASSERT_TRUE(cat.apply(std::move(*redo))) << c.name;
        EXPECT_EQ(cat.to_snapshot(), after) << c.name;
        // Three operations were applied by now: the change, its undo and the redo. An undo counts
        // up as well; it does not turn the revision back.
        EXPECT_EQ(cat.revision, 3U) << c.name;
    }
}

TEST(CatalogApply, CaptureTimesMustReadAsDates) {
    struct Row {
        const char* text;
        bool accepted;
    };
    // The month must be 1 to 12 and the day 1 to 31, without regard to the length of the month:
    // 2023-02-31 passes and 2024-05-32 does not. Digits of the time are not held to a range. Two
    // literals are split after a hex escape, because such an escape takes in all hex digits that
    // follow; "\x83" directly before "2024" would become one oversized escape.
    const Row rows[] = {
        {"1970-01-01", true},
        {" 1970-01-02T00:00:01 ", true},
        {"2024-05-17T10:20", true},
        {"2024-05-17T10", true},        // shorter than a time: midnight
        {"2024:05:17 10:20:30", true},  // any single-byte separators
        {"2023-02-31", true},           // runs on into March
        {"2024-05-17T99:99:99+02:00", true},
        {"\xE2\x80\x83"
         "2024-05-17",
         true},  // an em space, trimmed
        {"2024-13-01", false},
        {"2024-05-00", false},
        {"2024-05-32", false},
        {"24-05-17", false},
        {"2024-5-17", false},
        {"2024-05-17T1x:20", false},
        {"2024\xC3\xA9"
         "05-17",
         false},  // a two-byte separator
        {"", false},
    };
    for (const Row& r : rows) {
        const std::string text = r.text;
        Catalog c = base();
        auto result = c.apply(Op::SetCaptured{PhotoId{1}, text});
        EXPECT_EQ(result.has_value(), r.accepted) << text;
        if (!r.accepted && !result) {
            // The message quotes the text as it was given, spaces and all.
            EXPECT_EQ(result.error().message(), "invalid: not a date: " + text);
        }
        if (r.accepted && result) {
            // Trimming serves the check alone; an accepted text is stored with the spaces it came
            // with.
            EXPECT_EQ(c.photo(PhotoId{1})->captured, text);
        }
    }
}

// The photo counter goes 4, 51, 51, 52, 52 through this test: raised by adding 50, kept by the
// removal, advanced by the allocation and kept when the lower id 4 is added.
TEST(CatalogApply, CountersOnlyRise) {
    Catalog c = base();
    ASSERT_TRUE(c.apply(Op::AddPhoto{photo(50)}));
    ASSERT_TRUE(c.apply(Op::RemovePhoto{PhotoId{50}}));
    EXPECT_EQ(c.next_photo, 51U);
    // Allocating returns the counter's value and moves it on by one, which is why 52 and not 51 is
    // expected after the next addition.
    EXPECT_EQ(c.alloc_photo_id(), PhotoId{51});
    ASSERT_TRUE(c.apply(Op::AddAlbum{album(20, "x", false)}));
    EXPECT_EQ(c.next_album, 21U);
    ASSERT_TRUE(c.apply(Op::AddPhoto{photo(4)}));
    EXPECT_EQ(c.next_photo, 52U);  // a lower id leaves the counter
    // A stack needs two photos that are in no other stack. Photo 3 is free in base() and photo 4
    // was added just before.
    ASSERT_TRUE(c.apply(Op::AddStack{Stack{StackId{7}, {PhotoId{3}, PhotoId{4}}, false}}));
    EXPECT_EQ(c.next_stack, 8U);
}

TEST(CatalogApply, HistoryKeepsTheNewest200Steps) {
    Catalog c = base();
    std::vector<HistoryStep> steps;
    // Exactly 200 steps fill the history to its limit without dropping any, so the push below is
    // the first to lose one, "step 0".
    for (int i = 0; i < 200; ++i) steps.push_back(HistoryStep{"step " + std::to_string(i), nullptr});
    ASSERT_TRUE(c.apply(Op::SetHistory{PhotoId{1}, steps}));
    auto inverse = c.apply(Op::PushHistory{PhotoId{1}, HistoryStep{"new", nullptr}});
    ASSERT_TRUE(inverse);
    const auto& history = c.photo(PhotoId{1})->history;
    ASSERT_EQ(history.size(), 200U);
    EXPECT_EQ(history.front().label, "step 1");
    EXPECT_EQ(history.back().label, "new");
    // The push dropped "step 0", which cannot be recovered from what is left. The inverse is
    // therefore the whole former list and not the removal of one step.
    EXPECT_EQ(*inverse, (Op{Op::SetHistory{PhotoId{1}, steps}}));
    ASSERT_TRUE(c.apply(std::move(*inverse)));
    EXPECT_EQ(c.photo(PhotoId{1})->history, steps);
}

// The two children go first, because a folder that still holds albums is refused. Undoing the last
// removal brings back folder 1 alone.
TEST(CatalogApply, RemovingAFolderAfterItsChildren) {
    Catalog c = base();
    ASSERT_TRUE(c.apply(Op::RemoveAlbum{AlbumId{2}}));
    ASSERT_TRUE(c.apply(Op::RemoveAlbum{AlbumId{4}}));
    auto inverse = c.apply(Op::RemoveAlbum{AlbumId{1}});
    ASSERT_TRUE(inverse);
    ASSERT_TRUE(c.apply(std::move(*inverse)));
    ASSERT_NE(c.album(AlbumId{1}), nullptr);
    EXPECT_EQ(c.album(AlbumId{1})->name, "Trips");
}

TEST(CatalogApply, FailingBatchChangesNothing) {
    Catalog c = base();
    // The rating is moved off its initial 0 first, so that a roll-back to the state before the
    // batch (1) can be told from a return to the initial record.
    ASSERT_TRUE(c.apply(Op::SetRating{PhotoId{1}, 1}));
    const std::string before = c.to_snapshot();
    const std::shared_ptr<const Photo> held = c.photo(PhotoId{1});
    // The fourth member fails after three have taken effect, one of them a nested batch that was
    // itself complete. All of that has to be rolled back, the nested members included. The last
    // member would be valid, but its change must not show up either.
    Op batch = Op::Batch{{Op::SetRating{PhotoId{1}, 4}, Op::SetLabelName{ColorLabel::Blue, "Sky"},
                          Op::Batch{{Op::RemoveStack{StackId{1}}, Op::MoveAlbum{AlbumId{2}, std::nullopt},
                                     Op::AddAlbum{album(30, "new", false)}}},
                          Op::SetRating{PhotoId{99}, 3}, Op::SetRating{PhotoId{2}, 5}}};
    auto result = c.apply(std::move(batch));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "no such photo PhotoId(99)");
    EXPECT_EQ(c.revision, 1U);
    // Everything is back; only the album counter raised by the added album stays raised.
    Catalog expect = base();
    ASSERT_TRUE(expect.apply(Op::SetRating{PhotoId{1}, 1}));
    // Album 30 was added and taken back, and 30 + 1 = 31 stays as the counter.
    expect.next_album = 31;
    EXPECT_EQ(c.to_snapshot(), expect.to_snapshot());
    // The raised counter is part of the snapshot text, so the text does differ from the one taken
    // before the batch.
    EXPECT_NE(before, c.to_snapshot());
    // The record held since before the batch is untouched by both the change to 4 and its
    // roll-back.
    EXPECT_EQ(held->rating, 1);
}

// Within one batch, each stack is checked against the stacks as the batch's earlier members left them.
TEST(CatalogApply, StacksOfOneBatchAreCheckedAgainstEachOther) {
    const auto stack = [](std::uint64_t id, std::vector<PhotoId> photos) {
        return Op::AddStack{Stack{StackId{id}, std::move(photos), false}};
    };
    // With photo 4 added below, photos 1 and 2 are stacked and 3 and 4 are free. In the third case
    // stack 1 changes to {1, 3}, which lets go of photo 2, so {2, 4} can form stack 6. In the
    // second case {2, 3} collides, since photo 3 has just moved into stack 1.
    const struct {
        const char* name;
        std::vector<Op> ops;
        const char* refusal;  // empty: applied
    } cases[] = {
        {"two new stacks share a photo",
         {Op::RemoveStack{StackId{1}}, stack(5, {PhotoId{1}, PhotoId{3}}),
          stack(6, {PhotoId{2}, PhotoId{3}})},
         "invalid: a photo can be in only one stack"},
        {"a reshaped stack holds its new photo",
         {Op::SetStack{StackId{1}, {PhotoId{1}, PhotoId{3}}, false}, stack(6, {PhotoId{2}, PhotoId{3}})},
         "invalid: a photo can be in only one stack"},
        {"a photo let go by a reshaped stack",
         {Op::SetStack{StackId{1}, {PhotoId{1}, PhotoId{3}}, false}, stack(6, {PhotoId{2}, PhotoId{4}})},
         ""},
        {"a photo freed by a removed stack",
         {Op::RemoveStack{StackId{1}}, stack(5, {PhotoId{2}, PhotoId{3}})},
         ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Catalog c = base();
        ASSERT_TRUE(c.apply(Op::AddPhoto{photo(4)}));
        const StackMap before = c.stacks;
        std::vector<Op> ops;
        // The table is const and apply takes its operation by move, so the batch is built from
        // clones.
        for (const Op& o : k.ops) ops.push_back(o.clone());
        auto result = c.apply(Op::Batch{std::move(ops)});
        if (*k.refusal != '\0') {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), k.refusal);
            // In the first case the batch had already removed stack 1 when it failed, so this also
            // shows that the removal was taken back.
            EXPECT_EQ(c.stacks, before);
        } else {
            ASSERT_TRUE(result) << result.error().message();
            ASSERT_TRUE(c.apply(std::move(*result)));
            EXPECT_EQ(c.stacks, before);
        }
    }
}

// States that earlier operations leave and that the checks of a new addition would refuse: a
// folder that arrived with photos, a stack naming a removed photo, a smart album whose rules name an
// album that was added as a smart album later. A change undone in such a state must put back what
// was there, alone or by the roll-back of a failing batch.
struct OddState {
    const char* name;
    // These are applied one at a time and each must succeed, so the odd state comes about through
    // accepted operations alone. The change is then tried on top.
    std::vector<Op> setup;
    Op change;
};

std::vector<OddState> odd_states() {
    Album arrived = album(20, "Arrived", true);
    // A folder may be added with photos in it, while setting photos on an existing folder is
    // refused. Undoing the emptying of this folder thus needs more than an ordinary
    // SetAlbumPhotos.
    arrived.photos = {PhotoId{1}, PhotoId{3}};
    Album smart = album(21, "Names 22", false);
    // Album 22 does not exist when album 21 is added, so these rules are accepted. Once 22 is
    // added as a smart album, the same rules would be refused for naming one.
    smart.smart = rules(R"({"album":22,"flag":"pick"})");
    Album later = album(22, "Later", false);
    later.smart = rules(R"({"rating":3})");
    std::vector<Op> stacked;
    for (std::uint64_t id = 7; id <= 9; ++id) stacked.emplace_back(Op::AddPhoto{photo(id)});
    stacked.emplace_back(Op::AddStack{Stack{StackId{5}, {PhotoId{7}, PhotoId{8}, PhotoId{9}}, true}});
    // Removing a photo does not touch the stacks, so stack 5 goes on naming photo 9, which is
    // gone.
    stacked.emplace_back(Op::RemovePhoto{PhotoId{9}});
    const std::vector<Op> smart_chain{Op::AddAlbum{smart}, Op::AddAlbum{later}};
    return {
        {"a folder emptied", {Op::AddAlbum{arrived}}, Op::SetAlbumPhotos{AlbumId{20}, {}}},
        {"a stack removed", stacked, Op::RemoveStack{StackId{5}}},
        {"a stack changed", stacked, Op::SetStack{StackId{5}, {PhotoId{8}, PhotoId{7}}, false}},
        {"a smart album removed", smart_chain, Op::RemoveAlbum{AlbumId{21}}},
        {"smart rules changed", smart_chain, Op::SetAlbumRules{AlbumId{21}, rules(R"({"rating":1})")}},
    };
}

TEST(CatalogApply, ChangesInOddStatesAreUndoneAloneAndInFailingBatches) {
    // The checks sit in a lambda because a failing ASSERT returns from the function it is in. Here
    // that leaves the lambda, and the loop below goes on with the next state.
    const auto check = [](const OddState& s) {
        Catalog c = base();
        for (const Op& op : s.setup) ASSERT_TRUE(c.apply(op.clone())) << s.name;
        const std::string before = c.to_snapshot();
        const std::uint64_t revision = c.revision;

        // The change itself succeeds and the second member fails, so the roll-back has to restore
        // the odd state. The same catalog serves the rest of the check, since it is shown to be
        // unchanged.
        auto failed = c.apply(Op::Batch{{s.change.clone(), Op::SetRating{PhotoId{99}, 1}}});
        ASSERT_FALSE(failed) << s.name;
        EXPECT_EQ(failed.error().message(), "no such photo PhotoId(99)") << s.name;
        EXPECT_EQ(c.to_snapshot(), before) << s.name << ": the body differs";
        EXPECT_EQ(c.revision, revision) << s.name;

        // Undone alone, and as a journal replays the undo: from its stored text.
        auto undo = c.apply(s.change.clone());
        ASSERT_TRUE(undo) << s.name << ": " << undo.error().message();
        const std::string after = c.to_snapshot();
        // The undo is run twice from the same state: parsed back from its text on this copy, and
        // directly on c. Both must arrive at the text from before the change.
        Catalog replayed = c;
        auto stored = Op::deserialize(undo->to_json());
        ASSERT_TRUE(stored) << undo->to_json();
        EXPECT_EQ(*stored, *undo) << undo->to_json();
        ASSERT_TRUE(replayed.apply_inner(std::move(*stored))) << s.name << ": " << undo->to_json();
        EXPECT_EQ(replayed.to_snapshot(), before) << s.name << ": the body differs";
        auto redo = c.apply(std::move(*undo));
        ASSERT_TRUE(redo) << s.name << ": " << redo.error().message();
        EXPECT_EQ(c.to_snapshot(), before) << s.name << ": the body differs";
        ASSERT_TRUE(c.apply(std::move(*redo))) << s.name;
        EXPECT_EQ(c.to_snapshot(), after) << s.name << ": the body differs";
    };
    for (const OddState& s : odd_states()) check(s);
}

// A record that another thread holds (a snapshot writer's copy of the catalog) and lets go of while
// the catalog changes it: while it is held, the change goes to a private copy; once let go, the
// catalog may change it in place, after everything the other thread read from it.
TEST(CatalogApply, RecordsHeldOnAnotherThreadNeverChangeUnderIt) {
    // Whether the other thread lets go before, between or after the two changes depends on timing,
    // so the round is repeated many times.
    constexpr int kRounds = 300;
    Catalog c = base();
    for (int round = 0; round < kRounds; ++round) {
        std::shared_ptr<const Photo> held = c.photo(PhotoId{1});
        const std::uint8_t rating = held->rating;
        // No rating has this value, so a reader that failed to run could not pass for one that
        // read correctly.
        int seen = -1;
        // The handle is moved into the thread, so this thread keeps no reference to the record.
        // The lambda is mutable because reset() changes the captured handle.
        std::thread reader([held = std::move(held), &seen]() mutable {
            seen = held->rating;
            held.reset();
        });
        // The first change sets the rating the photo already has and the second a new one. In
        // round 7 the photo is at 1 and gets 1, then 2; a reader that saw the change would report
        // 2 instead of 1.
        ASSERT_TRUE(c.apply(Op::SetRating{PhotoId{1}, static_cast<std::uint8_t>(round % 6)}));
        ASSERT_TRUE(c.apply(Op::SetRating{PhotoId{1}, static_cast<std::uint8_t>((round + 1) % 6)}));
        // Joining comes before seen is read, as the other thread writes it without a lock.
        reader.join();
        ASSERT_EQ(seen, rating) << "round " << round;
    }
}

// Copies of an operation share the record of an added photo, the catalog takes that record in and a
// removal hands it out without copying; each holder still sees the record it was given.
TEST(CatalogApply, SharedPhotoRecordsBehaveAsValuesOfEachHolder) {
    Catalog c = base();
    // This operation is kept aside for the whole first half; the catalog gets a clone, and later
    // comparisons show whether the shared record was altered behind its back.
    const Op add{Op::AddPhoto{photo(40)}};
    Op applied = add.clone();
    ASSERT_EQ(applied.get_if<Op::AddPhoto>()->photo.handle(), add.get_if<Op::AddPhoto>()->photo.handle());
    ASSERT_TRUE(c.apply(std::move(applied)));
    // The catalog holds the operation's record; a change replaces it there by a copy.
    EXPECT_EQ(c.photo(PhotoId{40}).get(), add.get_if<Op::AddPhoto>()->photo.handle().get());
    // At this point the operation and the catalog hold the same record, so the change has to go to
    // a copy: the catalog reads 4 and the operation still 0.
    ASSERT_TRUE(c.apply(Op::SetRating{PhotoId{40}, 4}));
    EXPECT_EQ(c.photo(PhotoId{40})->rating, 4);
    EXPECT_EQ(add.get_if<Op::AddPhoto>()->photo->rating, 0);
    EXPECT_EQ(add, Op{Op::AddPhoto{photo(40)}});

    // A removed record goes into the inverse as it is, also while someone else holds it.
    const std::shared_ptr<const Photo> held = c.photo(PhotoId{40});
    auto inverse = c.apply(Op::RemovePhoto{PhotoId{40}});
    ASSERT_TRUE(inverse);
    auto* back = inverse->get_if<Op::AddPhoto>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->photo.handle().get(), held.get());
    // Editing the inverse's record leaves the holder's as it was; a record held by nobody else is
    // changed in place.
    Op copy = inverse->clone();
    // The record is shared by this inverse, its clone and held, so the first edit makes a private
    // copy and the pointer changes. The second edit finds a single holder and keeps the pointer.
    back->photo.edit().rating = 2;
    EXPECT_NE(back->photo.handle().get(), held.get());
    EXPECT_EQ(held->rating, 4);
    EXPECT_EQ(copy.get_if<Op::AddPhoto>()->photo->rating, 4);
    const Photo* own = back->photo.handle().get();
    back->photo.edit().rating = 3;
    EXPECT_EQ(back->photo.handle().get(), own);
    EXPECT_NE(*inverse, copy);

    // Putting the copy back restores the record that was removed; the edited inverse stays apart.
    ASSERT_TRUE(c.apply(std::move(copy)));
    // The clone still held the record with rating 4. The edits to 2 and 3 went to the inverse's
    // private copy.
    EXPECT_EQ(c.photo(PhotoId{40})->rating, 4);
    EXPECT_EQ(back->photo->rating, 3);
}

TEST(CatalogApply, UnstorableOperationsAreRefusedBeforeAnyChange) {
    // JSON has no notation for NaN or infinity, so a number like this could not be read back from
    // a stored text.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Photo bad_name = photo(10);
    bad_name.file_name = "IMG_\xFF.CR2";
    Meta bad_gps;
    bad_gps.gps = std::pair{nan, 1.0};
    DevelopSettings bad_dev;
    bad_dev.light.exposure = std::numeric_limits<double>::infinity();
    // A rule value nested in arrays: the album's text nests 5 levels plus the arrays. Inside an
    // operation that reads back; inside a snapshot, which holds an album four levels down, the
    // album may nest 124 levels at most.
    const auto deep_rules = [](std::size_t arrays) {
        // The five levels are the album, "smart", "ruleSet", the "rules" list and the one rule in
        // it; opening and closing brackets are added in equal number.
        return rules(R"({"ruleSet":{"match":"all","rules":[{"field":"camera","op":"is","value":)" +
                     std::string(arrays, '[') + std::string(arrays, ']') + "}]}}");
    };
    // 5 + 120 = 125 levels is one more than an album may have inside a snapshot.
    Album too_deep = album(13, "deep", false);
    too_deep.smart = deep_rules(120);
    // 5 + 119 = 124 levels is exactly the most that is allowed, so the two albums pin both sides
    // of the limit.
    Album deep_enough = album(13, "deep", false);
    deep_enough.smart = deep_rules(119);

    struct Row {
        Op op;
        const char* problem;  // nullptr: storable
    };
    // Each message names the path to the offending value, and a batch member is named by its index
    // from 0, as in ops[1].name. The byte texts are three different ways to be ill-formed: 0xFF
    // occurs nowhere in UTF-8, C0 80 is an overlong form and ED A0 80 encodes a surrogate.
    const Row rows[] = {
        {Op::AddPhoto{bad_name}, "photo.file_name is not valid UTF-8"},
        {Op::SetMeta{PhotoId{1}, bad_gps}, "meta.gps is not a finite number"},
        {Op::SetDevelop{PhotoId{1}, make_settings(bad_dev), "x", std::nullopt},
         "settings.light.exposure is not a finite number"},
        {Op::PushHistory{PhotoId{1}, HistoryStep{"\xC0\x80", nullptr}}, "step.label is not valid UTF-8"},
        {Op::SetAnalysis{PhotoId{1}, Analysis{std::numeric_limits<float>::infinity(), 0, {}, false}},
         "analysis.sharpness is not a finite number"},
        {Op::SetAlbumRules{AlbumId{3}, nullptr}, "rules is missing"},
        {Op::SetBrowsed{"/a\xFF", "t"}, "folder is not valid UTF-8"},
        {Op::Batch{{Op::SetRating{PhotoId{1}, 2}, Op::SetLabelName{ColorLabel::Red, "\xED\xA0\x80"}}},
         "ops[1].name is not valid UTF-8"},
        {Op::AddAlbum{too_deep}, "addAlbum would nest too deep in a snapshot"},
        {Op::AddAlbum{deep_enough}, nullptr},
    };
    for (const Row& r : rows) {
        // The function is asked directly first; below, apply must refuse the same operation with
        // the same text wrapped as an invalid operation.
        EXPECT_EQ(find_unstorable(r.op), r.problem ? std::optional<std::string>(r.problem) : std::nullopt)
            << debug_text(r.op).substr(0, 80);
        Catalog c = base();
        const std::string before = c.to_snapshot();
        auto result = c.apply(r.op.clone());
        if (r.problem) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), CatalogError::invalid(r.problem));
            EXPECT_EQ(c.to_snapshot(), before);
            EXPECT_EQ(c.revision, 0U);
        } else {
            ASSERT_TRUE(result) << result.error().message();
            // What was stored reads back from the snapshot body.
            auto body = json::parse(R"({"format":"x","catalog":)" + c.to_snapshot() + "}");
            EXPECT_TRUE(body) << body.error().message;
        }
    }
}

// Settings with a brush stroke inside a mask: the deepest part of develop settings.
SettingsHandle brushed_settings() {
    // Each list on the way down gets at least one element, because an empty list would be written
    // without the levels inside it.
    DevelopSettings s;
    develop::shape::Brush brush;
    develop::BrushStroke stroke;
    stroke.points = {{0.1, 0.25}, {0.3, 0.5}};
    brush.strokes.push_back(stroke);
    develop::Mask m;
    m.id = 1;
    m.name = "Mask 1";
    m.components.push_back({std::nullopt, develop::MaskOp::Add, false, develop::MaskShape{brush}});
    s.masks.push_back(m);
    return make_settings(std::move(s));
}

// Leaves of the deepest shapes each kind writes, wrapped in more and more batches: an operation is
// refused exactly from the level at which its text no longer reads back, and a leaf's text never
// nests deeper than its kind's bound, which spares counting the levels of most operations.
TEST(CatalogApply, OperationsNestedInBatchesAreRefusedWhereTheirTextStopsReadingBack) {
    // One handle serves all the places that hold settings; the operations differ in how deep they
    // put it.
    const SettingsHandle deep = brushed_settings();
    Meta meta;
    meta.keywords = {"a"};
    meta.regions.push_back(Region{{0.1, 0.2, 0.3, 0.4}, RegionKind::make_other("x"), "n", std::nullopt});
    // This photo fills each nested part of the record, so that its text reaches as deep as an
    // added photo's does in this test.
    Photo full = photo(9);
    full.meta = meta;
    full.develop = deep;
    full.import_look = deep;
    full.versions.push_back(Version{"Version 1", "2024-05-17T09:05:03", deep, false});
    full.history.push_back(HistoryStep{"Brush", deep});
    full.analysis = Analysis{1.0f, 0.5f, 2, true};
    const Op leaves[] = {
        Op::SetMeta{PhotoId{1}, meta},
        Op::SetDevelop{PhotoId{1}, deep, "Brush", "2024-05-17T09:05:03"},
        Op::AddPhoto{full},
        Op::PushHistory{PhotoId{1}, HistoryStep{"Brush", deep}},
        Op::SetVersions{PhotoId{1}, full.versions},
        Op::SetStack{StackId{1}, {PhotoId{1}, PhotoId{2}}, false},
        Op::SetRating{PhotoId{1}, 3},
    };
    for (const Op& leaf : leaves) {
        const std::string text = leaf.to_json();
        // The bound is looked up by the index of the operation's kind, so the table has to follow
        // the order of the kinds.
        EXPECT_LE(detail::text_levels(text), detail::kOpLevels[leaf.kind.index()]) << text;
        Op op = leaf.clone();
        bool refused = false;
        // Level 0 is the leaf itself, and each pass ends by wrapping it in one more batch.
        for (std::size_t level = 0; level <= 64; ++level) {
            const auto problem = find_unstorable(op);
            const bool reads_back = Op::deserialize(op.to_json()).has_value();
            // This holds in both directions: nothing is refused that would read back, and nothing
            // is accepted that would not.
            EXPECT_EQ(problem.has_value(), !reads_back) << leaf.tag() << " in " << level << " batches";
            refused = refused || problem.has_value();
            if (problem) {
                EXPECT_TRUE(problem->ends_with("nests deeper than can be read back") ||
                            problem->ends_with("batches nest deeper than can be read back"))
                    << *problem;
            }
            Op::Batch around;
            // The old operation moves into the new batch, and the batch then takes its place for
            // the next level.
            around.ops.push_back(std::move(op));
            op = Op{std::move(around)};
        }
        // Without this the loop would also pass for a leaf that stays readable throughout and
        // never reaches the limit.
        EXPECT_TRUE(refused) << leaf.tag();
    }
}

TEST(CatalogApply, SmartRulesAreStoredInTheirCanonicalForm) {
    Catalog c = base();
    // A rule value as a journal line may hold it: keys out of order and one repeated.
    auto op = Op::deserialize(
        R"({"op":"setAlbumRules","id":3,"rules":{"ruleSet":{"match":"all","rules":[{"field":"camera","op":"is",)"
        R"("value":{"b":1,"a":2,"a":3}}]}}})");
    ASSERT_TRUE(op) << op.error().message;
    ASSERT_TRUE(c.apply(std::move(*op)));
    const std::string stored = to_compact(*c.album(AlbumId{3}));
    // The keys come out sorted and the last of the repeated ones wins: b 1, a 2, a 3 is stored as
    // a 3, b 1.
    EXPECT_NE(stored.find(R"("value":{"a":3,"b":1})"), std::string::npos) << stored;
    // The stored body writes the same bytes after a trip through its own reader.
    auto back = read_album(*json::parse(stored, json::ParseMode::Buffered));
    ASSERT_TRUE(back);
    EXPECT_EQ(to_compact(*back), stored);
}

// ---- random sequences ----

class Rng : public testing::SplitMix64 {
  public:
    using SplitMix64::SplitMix64;
    // With below(100) giving 0 to 99, chance(30) holds for the 30 values 0 to 29. Each call uses
    // up one draw, so adding or moving a call changes the sequence that a seed gives.
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
};

// Identifiers stay below the counters of the start catalog, so that the counters never move and
// undoing everything must give back the stored body byte for byte.
constexpr std::uint64_t kPhotoIds = 40;
constexpr std::uint64_t kAlbumIds = 12;
constexpr std::uint64_t kStackIds = 6;

// Photos 1 to 24 exist while ids are drawn from 1 to 40, so operations meet present and missing
// photos alike. The counters stand one above the drawn ranges, at 41, 13 and 7. A label name and a
// browsed folder are set beforehand, which gives some inverses an old value to restore.
Catalog sequence_start() {
    Catalog c = base();
    for (std::uint64_t id = 4; id <= 24; ++id) c.photos[PhotoId{id}] = std::make_shared<Photo>(photo(id));
    c.next_photo = kPhotoIds + 1;
    c.next_album = kAlbumIds + 1;
    c.next_stack = kStackIds + 1;
    c.label_names[ColorLabel::Green] = "Done";
    c.browsed["/Users/ana/Pictures"] = "2024-05-01T08:00:00";
    return c;
}

// A member that is always refused: no photo has this id.
constexpr PhotoId kNoPhoto{kPhotoIds + 50};

// A step towards, or in, one of the odd states: a folder holding photos emptied, a stack naming a
// removed photo removed or changed, a smart album whose rules name a smart album removed or given new
// rules; where the state is not there yet, the operation that makes it.
Op odd_op(Rng& r, const Catalog& c) {
    const auto free_album = [&]() -> std::optional<AlbumId> {
        for (std::uint64_t k = 0; k < kAlbumIds; ++k) {
            const AlbumId id{1 + (r.below(kAlbumIds) + k) % kAlbumIds};
            if (!c.album(id)) return id;
        }
        return std::nullopt;
    };
    // Each of the three branches first looks for its odd state in the catalog and acts on it. If
    // there is none, or the draws pass it over, it returns an operation that leads towards that
    // state for a later step.
    switch (r.below(3)) {
        case 0: {
            for (const auto& [id, a] : c.albums)
                if (a.folder && !a.photos.empty() && r.chance(70)) return Op::SetAlbumPhotos{id, {}};
            const auto id = free_album();
            // When no free id was found, an empty batch stands in; it applies and changes nothing
            // in the catalog's body.
            if (!id) return Op::Batch{};
            Album a = album(id->value, "arrived", true);
            // The two ids may be equal or name photos that do not exist.
            a.photos = {PhotoId{1 + r.below(kPhotoIds)}, PhotoId{1 + r.below(kPhotoIds)}};
            return Op::AddAlbum{a};
        }
        case 1: {
            for (const auto& [id, st] : c.stacks) {
                const bool dangling =
                    std::any_of(st.photos.begin(), st.photos.end(), [&](PhotoId p) { return !c.photo(p); });
                // Some dangling stacks are passed over on purpose, so that the state lasts for
                // several steps and other operations run into it.
                if (!dangling || r.chance(30)) continue;
                if (r.chance(50)) return Op::RemoveStack{id};
                std::vector<PhotoId> kept = st.photos;
                // Reversing the list and flipping the flag make the new stack differ from the old
                // one at least in the flag.
                std::reverse(kept.begin(), kept.end());
                return Op::SetStack{id, kept, !st.collapsed};
            }
            // No dangling stack was chosen, so a photo that some stack names may be removed, which
            // creates one.
            for (const auto& [id, st] : c.stacks)
                for (PhotoId p : st.photos)
                    if (c.photo(p) && r.chance(40)) return Op::RemovePhoto{p};
            // These are the photos that no stack names, the ones that can go into a new stack.
            std::vector<PhotoId> free;
            for (const auto& [pid, ph] : c.photos)
                if (std::none_of(c.stacks.begin(), c.stacks.end(),
                                 [&](const auto& e) { return e.second.position(pid).has_value(); }))
                    free.push_back(pid);
            if (free.size() < 3) return Op::Batch{};
            std::vector<PhotoId> picked;
            for (std::size_t k = 0; k < 3; ++k)
                picked.push_back(free[(r.below(free.size()) + k) % free.size()]);
            // Each slot uses a draw of its own, so the same photo can be picked twice. Sorting
            // brings repeats together for std::unique. If a single photo is left, the stack is too
            // short and apply refuses it.
            std::sort(picked.begin(), picked.end());
            picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
            return Op::AddStack{Stack{StackId{1 + r.below(kStackIds)}, picked, false}};
        }
        default: {
            for (const auto& [id, a] : c.albums) {
                // Wanted here is a smart album whose rules name an album that is itself smart, a
                // state that the check of new rules would refuse.
                if (!a.smart || !a.smart->album || r.chance(30)) continue;
                const Album* named = c.album(*a.smart->album);
                if (!named || !named->smart) continue;
                if (r.chance(50)) return Op::RemoveAlbum{id};
                return Op::SetAlbumRules{id, rules(R"({"rating":2})")};
            }
            const auto id = free_album();
            if (!id) return Op::Batch{};
            Album a = album(id->value, "smart", false);
            // The named id is drawn from the whole range: the album may be missing, plain or smart
            // at this moment. A missing one can be added as a smart album later, which gives the
            // odd state.
            a.smart = rules(R"({"flag":"pick","album":)" + std::to_string(1 + r.below(kAlbumIds)) + "}");
            return Op::AddAlbum{a};
        }
    }
}

// Removing a photo dissolves its stack in the same batch half of the time, as the deletion commands
// do; otherwise the stack keeps naming the removed photo. Folders may arrive with photos, and smart
// albums name any album, also one added as a smart album later.
Op random_op(Rng& r, int depth, const Catalog& c) {
    // The ranges also cover ids that are not in the catalog, which is one source of the refusals
    // the test counts on.
    const auto pid = [&] { return PhotoId{1 + r.below(kPhotoIds)}; };
    const auto aid = [&] { return AlbumId{1 + r.below(kAlbumIds)}; };
    const auto sid = [&] { return StackId{1 + r.below(kStackIds)}; };
    const auto text = [&](const char* stem) { return std::string(stem) + std::to_string(r.below(5)); };
    const auto maybe_text = [&](const char* stem) {
        return r.chance(30) ? std::nullopt : std::optional<std::string>(text(stem));
    };
    const auto photo_list = [&] {
        // A list has 0 to 3 ids and may repeat one, so some lists are refused where a stack or a
        // plain album is meant to hold them.
        std::vector<PhotoId> list;
        for (std::uint64_t i = r.below(4); i > 0; --i) list.push_back(pid());
        return list;
    };
    // Odd operations are chosen by looking at the catalog as it is now. They stay at the top
    // level, since inside a batch the members before them may have changed that state.
    if (depth == 0 && r.chance(20)) return odd_op(r, c);
    // The last kind is the batch, which lands in the default branch. Batches can be drawn at
    // depths 0 and 1; from depth 2 on that kind is excluded, which ends the recursion.
    const std::size_t kind = depth < 2 ? r.below(Op::kKinds) : r.below(Op::kKinds - 1);
    DevelopSettings dev;
    // The exposures run from -1.0 to 1.0 in steps of 0.25, for example 5 / 4 - 1 = 0.25. Binary
    // floating point holds these values exactly.
    dev.light.exposure = static_cast<double>(r.below(9)) / 4.0 - 1.0;
    switch (kind) {
        case 0: {
            // An id from the whole range may be in use already, and then the addition is refused.
            // It stays below the counter, so an addition that applies does not move it.
            Photo p = photo(1 + r.below(kPhotoIds));
            p.rating = static_cast<std::uint8_t>(r.below(6));
            return Op::AddPhoto{p};
        }
        case 1: {
            const PhotoId id = pid();
            // Photos are removed at the top level alone; inside a batch this kind sets a flag
            // instead.
            if (depth > 0) return Op::SetFlag{id, Flag::Reject};
            for (const auto& [sid_in_use, stack] : c.stacks)
                if (stack.position(id) && r.chance(50))
                    return Op::Batch{{Op::RemoveStack{sid_in_use}, Op::RemovePhoto{id}}};
            return Op::RemovePhoto{id};
        }
        case 2:
            // The draw gives 0 to 6, so about one in seven of these ratings is above 5 and
            // refused.
            return Op::SetRating{pid(), static_cast<std::uint8_t>(r.below(7))};
        case 3:
            return Op::SetFlag{pid(), kAllFlags[r.below(3)]};
        case 4:
            return Op::SetLabel{pid(), r.chance(30) ? std::nullopt : std::optional(kAllLabels[r.below(5)])};
        case 5:
            return Op::SetDevelop{pid(), make_settings(dev), text("edit "), maybe_text("2024-06-0")};
        case 6: {
            Meta m;
            m.title = text("title ");
            m.keywords = {text("k")};
            if (r.chance(50)) m.gps = std::pair{45.25, 6.5};
            return Op::SetMeta{pid(), m};
        }
        case 7:
            return Op::SetDeleted{pid(), r.chance(50)};
        case 8:
            return Op::SetLocal{pid(), r.chance(50)};
        case 9:
            return Op::SetVersions{
                pid(), {Version{text("v"), "2024-06-01T10:00:00", make_settings(dev), r.chance(50)}}};
        case 10:
            return Op::SetHistory{pid(), {HistoryStep{text("h"), make_settings(dev)}}};
        case 11:
            return Op::PushHistory{pid(), HistoryStep{text("h"), make_settings(dev)}};
        case 12: {
            Album a = album(1 + r.below(kAlbumIds), text("album "), r.chance(30));
            // The parent is any album id, present or not, folder or not, so some of these
            // additions are refused.
            if (r.chance(40)) a.parent = aid();
            if (r.chance(30)) a.order = static_cast<std::uint32_t>(r.below(4));
            // Rules go to albums that are not folders, and an album with rules gets no photos. The
            // else branch also takes folders, and that is how a folder comes to arrive with
            // photos.
            if (!a.folder && r.chance(30))
                a.smart =
                    rules(r.chance(50) ? R"({"rating":3})"
                                       : R"({"album":)" + std::to_string(aid().value) + R"(,"flag":"pick"})");
            else if (r.chance(50))
                a.photos = photo_list();
            return Op::AddAlbum{a};
        }
        case 13:
            return Op::RemoveAlbum{aid()};
        case 14:
            return Op::RenameAlbum{aid(), text("name ")};
        case 15:
            // The target may be the album itself, one of its descendants or no folder at all, so
            // the checks of a move are met here too.
            return Op::MoveAlbum{aid(), r.chance(30) ? std::nullopt : std::optional(aid())};
        case 16:
            return Op::SetAlbumOrder{aid(),
                                     r.chance(30) ? std::nullopt : std::optional<std::uint32_t>(r.below(5))};
        case 17:
            return Op::SetAlbumPhotos{aid(), photo_list()};
        case 18:
            return Op::SetAlbumCover{aid(), r.chance(30) ? std::nullopt : std::optional(pid())};
        case 19:
            return Op::SetAlbumRules{aid(), rules(r.chance(50) ? R"({"flag":"reject"})" : R"({"rating":2})")};
        case 20:
            return Op::AddStack{Stack{sid(), photo_list(), r.chance(50)}};
        case 21:
            return Op::RemoveStack{sid()};
        case 22:
            return Op::SetStack{sid(), photo_list(), r.chance(50)};
        case 23:
            // Month 13 makes one in five of these a refused date. The other texts end in a digit
            // from 0 to 4, which completes the seconds, for example 10:20:13.
            return Op::SetCaptured{pid(), r.chance(20) ? std::optional<std::string>("2024-13-40")
                                                       : maybe_text("2024-05-17T10:20:1")};
        case 24:
            return Op::SetAnalysis{
                pid(), r.chance(30) ? std::nullopt : std::optional(Analysis{0.5F, 0.25F, 2U, r.chance(50)})};
        case 25:
            // One name in ten is blank and therefore refused.
            return Op::SetFile{pid(), r.chance(10) ? " " : text("f") + ".jpg", Source::file(text("/v/f"))};
        case 26:
            return Op::Relink{pid(), text("r"), Source::file(text("/w/r")), maybe_text("DNG")};
        case 27:
            return Op::SetContent{pid(),
                                  static_cast<std::uint32_t>(r.below(9000)),
                                  4000,
                                  r.below(1000000),
                                  maybe_text("hash"),
                                  maybe_text("preview ")};
        case 28:
            return Op::SetLabelName{kAllLabels[r.below(5)],
                                    r.chance(20) ? std::optional<std::string>("  ") : maybe_text(" Name ")};
        case 29:
            // The first path reduces to the folder that sequence_start() has already set, so it
            // replaces or removes a present entry; the others may be new.
            return Op::SetBrowsed{r.chance(50) ? "/Users/ana/./Pictures/" : text("/mnt/card"),
                                  maybe_text("t")};
        default: {
            Op::Batch b;
            // All members are drawn against the catalog from before the batch, so a member may no
            // longer fit once those before it have run. The whole batch is then refused.
            for (std::uint64_t i = r.below(4); i > 0; --i) b.ops.push_back(random_op(r, depth + 1, c));
            return b;
        }
    }
}

// The body a journal opens to: its snapshot plus the log replayed. Nothing of the log is refused.
std::string reopened(testing::MemoryStore::Files& files) {
    // The journal is opened a second time on the same files, so what comes back is what was stored
    // and not what the test's own catalog holds.
    auto opened = Journal::open(std::make_unique<testing::MemoryStore>(files));
    EXPECT_TRUE(opened) << opened.error().message();
    // The empty text equals no snapshot, so the caller's comparison fails as well instead of
    // reading a journal that did not open.
    if (!opened) return {};
    EXPECT_EQ(opened->report.failed, 0U);
    return opened->catalog.to_snapshot();
}

// Every applied operation and every undo is journaled, as the session does; a refused operation,
// a failing batch included, changes neither the catalog nor its revision and is not journaled. The
// catalog's count of its records' bytes follows every operation as a walk of the records finds it.
// The catalog, its snapshot and the journal replayed agree at every stage.
TEST(CatalogApply, RandomSequencesUndoneInReverseGiveBackTheStoredBody) {
    std::size_t restores = 0;  // inverses that put back what a new addition could not add
    // The seeds are fixed and printed with each failure, so a failing sequence can be run again.
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        Rng r(seed);
        Catalog c = sequence_start();
        const std::string start = c.to_snapshot();
        // The stored files begin with a snapshot of the start catalog; the log alone would have
        // nothing to be replayed on.
        testing::MemoryStore::Files files{{std::string(kSnapshotFile), journal::snapshot_text(0, c)}};
        auto opened = Journal::open(std::make_unique<testing::MemoryStore>(files));
        ASSERT_TRUE(opened);
        Journal& journal = opened->journal;
        std::vector<Op> undo;
        std::size_t refused = 0;
        std::size_t failed_batches = 0;
        (void)c.held_bytes();  // the tally follows every apply from here on
        for (int step = 0; step < 150; ++step) {
            Op op = random_op(r, 0, c);
            // One step in ten gets a last member that is bound to fail, so whatever the operation
            // did must be rolled back.
            if (r.chance(10)) op = Op::Batch{{std::move(op), Op::SetRating{kNoPhoto, 1}}};
            // The copy and the text are taken first, because apply takes the operation by move and
            // the journal needs it after the success.
            const Op logged = op.clone();
            const std::string text = op.to_json();
            const std::string before = c.to_snapshot();
            const std::uint64_t revision = c.revision;
            auto inverse = c.apply(std::move(op));
            // The photo records' bytes the tally followed are those a walk of the records finds.
            HeldBytes walked;
            // A fresh count over the whole catalog is compared with the one kept up to date step
            // by step; a change that missed the running count shows up at the step that caused it.
            walked.make(c);
            ASSERT_EQ(c.held.photo_bytes(), walked.photo_bytes()) << "seed " << seed << ": " << text;
            if (!inverse) {
                ++refused;
                // No other operation names this photo, as drawn ids end at 40 and this one is 90.
                // The error thus proves that the members before it had been applied and were
                // rolled back.
                if (logged.get_if<Op::Batch>() && inverse.error() == CatalogError::no_such_photo(kNoPhoto))
                    ++failed_batches;
                ASSERT_EQ(c.revision, revision) << "seed " << seed << ": " << text;
                // Only the identifier counters may move, and they stay below the ids used here.
                ASSERT_EQ(c.to_snapshot(), before) << "seed " << seed << ": " << text;
                continue;
            }
            ASSERT_EQ(c.revision, revision + 1);
            // Appending comes after the success, so refused operations do not get into the log,
            // and replaying it should fail nowhere.
            ASSERT_TRUE(journal.append(std::span(&logged, 1)));
            // Every inverse can be stored and read back.
            auto back = Op::deserialize(inverse->to_json());
            ASSERT_TRUE(back) << inverse->to_json();
            ASSERT_EQ(*back, *inverse) << inverse->to_json();
            // The mark is looked for in the stored text. It tells the inverses that restore an odd
            // state from ordinary operations.
            if (inverse->to_json().find(R"("restore":true)") != std::string::npos) ++restores;
            undo.push_back(std::move(*inverse));
        }
        // Replaying the journal on the start gives the same catalog, without moving the revision.
        {
            auto replayed = Journal::open(std::make_unique<testing::MemoryStore>(files));
            ASSERT_TRUE(replayed);
            EXPECT_EQ(replayed->report.failed, 0U) << "seed " << seed;
            EXPECT_EQ(replayed->catalog.to_snapshot(), c.to_snapshot()) << "seed " << seed;
            // Replaying rebuilds the records without counting the operations, so the revision
            // starts from 0 in a catalog just opened.
            EXPECT_EQ(replayed->catalog.revision, 0U);
        }
        // These floors guard the test itself: a generator whose operations were nearly all
        // refused, or nearly all accepted, would leave the comparisons above with little to show.
        EXPECT_GT(undo.size(), 50U) << "seed " << seed;
        EXPECT_GT(refused, 10U) << "seed " << seed;
        EXPECT_GT(failed_batches, 0U) << "seed " << seed;
        // A snapshot of this state, then every change undone newest first and journaled after it.
        ASSERT_TRUE(journal.snapshot(c));
        EXPECT_EQ(reopened(files), c.to_snapshot()) << "seed " << seed;
        // An inverse fits the state right after its own change, so the newest must be undone
        // first.
        for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
            // An undo is an operation like any other to the journal, so it is copied before the
            // move and appended afterwards.
            const Op logged = u->clone();
            auto redo = c.apply(std::move(*u));
            ASSERT_TRUE(redo) << "seed " << seed << ": " << logged.to_json() << ": "
                              << redo.error().message();
            ASSERT_TRUE(journal.append(std::span(&logged, 1)));
        }
        // The counters were set above all drawn ids, so the text can be compared as a whole with
        // no counter corrected.
        EXPECT_EQ(c.to_snapshot(), start) << "seed " << seed;
        // This time the journal replays the undos on top of the snapshot taken in the middle, and
        // must also end at the start state.
        EXPECT_EQ(reopened(files), start) << "seed " << seed;
    }
    // The count runs over all twelve seeds, so on average each must give more than one such
    // inverse; otherwise the odd states would hardly have been reached.
    EXPECT_GT(restores, 12U);
}

}  // namespace
}  // namespace vm::catalog
