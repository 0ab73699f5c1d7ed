// The Rename Keyword, Merge Keywords and Auto-Stack by Capture Time dialogs: their texts, the keyword
// count, Enter in the keyword field, the renames and merges of keywords and albums confirmed, and the
// auto-stack dry run that changes nothing.

#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <engine/render/demo.hpp>
#include <json/value.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::organise {
namespace {

// A session whose photos carry these keyword lists, one photo each.
std::unique_ptr<engine::Session> keyword_session(std::initializer_list<std::vector<std::string>> lists) {
    // The photos differ only in id and keywords; they share one path. Ids are taken in list order,
    // and the tests rely on the first photo in the catalog being the one with the first list.
    auto s = std::make_unique<engine::Session>();
    for (const auto& list : lists) {
        auto p = catalog::Photo::make(s->new_photo_id(), catalog::Source::file("/p/x.jpg"), "x.jpg", "jpeg",
                                      1, 1, "2026-01-01T00:00:00");
        // The keywords are set before the photo is moved into the operation, since p must not be
        // used after that.
        p.meta.keywords = list;
        EXPECT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    return s;
}

TEST(OrganiseDialogs, GapTexts) {
    struct Row {
        float seconds;
        std::string_view text;
    };
    // Negative gaps count as zero. 59.5 s rounds to 60 and reads as a minute. From an hour up the
    // seconds are dropped: 5,430 s is 1 h 30 min 30 s but reads "1 h 30 min", and 86,399 s stays
    // at "23 h 59 min" instead of becoming a day.
    const Row rows[] = {
        {0.0f, "0 s"},        {-5.0f, "0 s"},           {45.0f, "45 s"},
        {59.5f, "1 min"},     {90.0f, "1 min 30 s"},    {120.0f, "2 min"},
        {3'600.0f, "1 h"},    {5'430.0f, "1 h 30 min"}, {86'399.0f, "23 h 59 min"},
        {86'400.0f, "1 day"},
    };
    for (const auto& r : rows) EXPECT_EQ(dialogs::organise::fmt_gap(r.seconds), r.text) << r.seconds;
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(dialogs::organise::fmt_gap(86'400.0f), "1 jour");
    EXPECT_EQ(dialogs::organise::fmt_gap(90.0f), "1 min 30 s");
    // The language is shared with the other tests in the program, so each switch to French is
    // undone at the end.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(OrganiseDialogs, KeywordCountsAndTexts) {
    // "Travel" is used by two of these: "Travel|Italy" lies below it, and "travel" matches without
    // regard to case. "Travelling" merely begins with the same letters and doesn't count, because
    // whole levels are compared. The photo without keywords adds nothing.
    const auto s = keyword_session({{"Travel|Italy"}, {"travel", "Sea"}, {"Other"}, {}, {"Travelling"}});
    struct Row {
        std::string_view keyword;
        std::size_t count;
    };
    // Counting goes downwards only: "Travel|Italy" finds one photo, since the plain "travel" above
    // it is not a use of it.
    const Row rows[] = {{"Travel", 2}, {"Travel|Italy", 1}, {"Sea", 1}, {"None", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(dialogs::organise::keyword_use_count(s->catalog(), r.keyword), r.count) << r.keyword;

    EXPECT_EQ(
        dialogs::organise::rename_keyword_note("Sea", 1),
        "Renames “Sea” on 1 photo (keywords below it too). Use | for levels, e.g. Travel|Italy. An existing "
        "name merges the two.");
    // Zero takes the plural, "0 photos", while one photo takes the singular.
    EXPECT_TRUE(
        dialogs::organise::rename_keyword_note("None", 0).starts_with("Renames “None” on 0 photos ("));
    const std::vector<std::string> two{"A", "B"};
    EXPECT_EQ(dialogs::organise::merge_line(two), "Replace “A”, “B” with:");
    // The third argument chooses the ending: 1 gives "the photos in view", while 2 here and 3 in
    // the French case give "the selected photos".
    EXPECT_EQ(dialogs::organise::auto_stack_line(2, 5, 1), "Creates 2 stacks from 5 of the photos in view");
    EXPECT_EQ(dialogs::organise::auto_stack_line(1, 2, 2), "Creates 1 stacks from 2 of the selected photos");
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(dialogs::organise::merge_line(two), "Remplacer “A”, “B” par :");
    EXPECT_TRUE(
        dialogs::organise::rename_keyword_note("Sea", 2).starts_with("Renomme « Sea » sur 2 photos ("));
    EXPECT_EQ(dialogs::organise::auto_stack_line(2, 5, 3),
              "Crée 2 piles à partir de 5 de les photos sélectionnées");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(OrganiseDialogs, EnterInTheKeywordFieldRenamesOnce) {
    testing::AppFrames f(keyword_session({{"Travel|Italy"}, {"Sea"}}));
    // The first value is the keyword to rename and the second is what the field starts with. Only
    // the second changes while typing.
    f.open(dialogs::Dialog{RenameKeyword{"Travel", "Travel"}});
    f.type("Trips");     // the field starts with the whole name chosen: typing replaces it
    f.click_at(5, 500);  // focus lost without Enter: nothing runs
    EXPECT_EQ(f.s().catalog().photos.begin()->second->meta.keywords,
              std::vector<std::string>{"Travel|Italy"});
    // Losing focus has left the dialog open as well as the catalog unchanged, so Enter still has a
    // dialog to confirm.
    ASSERT_NE(f.dialog(), nullptr);
    f.key(kit::input::keys::kEnter);
    EXPECT_EQ(f.dialog(), nullptr);
    // Only the renamed level changes. The photo had "Travel|Italy", so the level below is carried
    // over and the result is "Trips|Italy".
    EXPECT_EQ(f.s().catalog().photos.begin()->second->meta.keywords, std::vector<std::string>{"Trips|Italy"});
}

// What the catalog holds of the photos' keywords and the albums' names, one photo or album a line.
std::string keywords_and_albums(const engine::Session& s) {
    // Photos come first, then albums, each in the order the catalog holds them. The expected
    // strings in the test below depend on that order and on the single space before each keyword.
    std::string out;
    for (const auto& [id, photo] : s.catalog().photos) {
        out += "photo";
        for (const auto& k : photo->meta.keywords) out += " " + k;
        out += "\n";
    }
    for (const auto& [id, album] : s.catalog().albums) out += "album " + album.name + "\n";
    return out;
}

// The renaming and merging dialogs confirmed with OK: what the catalog holds after, and the status line
// of a refusal (the dialog closes either way).
TEST(OrganiseDialogs, ConfirmedRenamesAndMergesReachTheCatalog) {
    // This is the state that the setup in the loop must produce. It is checked before each dialog
    // opens and is also the expected result of the refused row.
    constexpr std::string_view kBefore =
        "photo Travel|Italy Sea\nphoto Sea Other\nphoto Travelling\nalbum Trip\nalbum Recent\n";
    // These ids rest on a new session numbering its albums from 1 in order of creation, so "Trip"
    // has to be created before "Recent" in the loop.
    const catalog::AlbumId trip{1}, recent{2};
    struct Row {
        std::string_view what;
        dialogs::Dialog dialog;
        std::string_view after;
        std::string_view status;
    };
    // A smart album with an id is edited in place, and one without an id is created. In the merge
    // row the second photo has both "Sea" and "Other" and ends with a single "Water", not two.
    // "Travelling" stays untouched when "Travel" is renamed.
    const Row rows[] = {
        {"an album renamed",
         {dialogs::prompt::RenameAlbum{"Summer", trip}},
         "photo Travel|Italy Sea\nphoto Sea Other\nphoto Travelling\nalbum Summer\nalbum Recent\n",
         ""},
        {"a smart album edited under a new name",
         {dialogs::smart_album::SmartAlbum{recent, std::nullopt, " Latest ", {}}},
         "photo Travel|Italy Sea\nphoto Sea Other\nphoto Travelling\nalbum Trip\nalbum Latest\n",
         ""},
        {"a smart album made, its name trimmed",
         {dialogs::smart_album::SmartAlbum{std::nullopt, std::nullopt, " Fresh ", {}}},
         "photo Travel|Italy Sea\nphoto Sea Other\nphoto Travelling\nalbum Trip\nalbum Recent\nalbum Fresh\n",
         ""},
        {"a keyword renamed with the keywords below it",
         {RenameKeyword{"Travel", "Trips"}},
         "photo Trips|Italy Sea\nphoto Sea Other\nphoto Travelling\nalbum Trip\nalbum Recent\n",
         ""},
        {"keywords merged into a new one",
         {MergeKeywords{{"Sea", "Other"}, "Water"}},
         "photo Travel|Italy Water\nphoto Water\nphoto Travelling\nalbum Trip\nalbum Recent\n",
         ""},
        {"a keyword renamed to a blank name is refused",
         {RenameKeyword{"Sea", " "}},
         kBefore,
         "invalid parameters for `keyword.rename`: invalid: keyword names can't be empty"},
    };
    for (const Row& r : rows) {
        // Each row gets a fresh session, so that one row's changes can't reach the next and the
        // album ids start again.
        auto s = keyword_session({{"Travel|Italy", "Sea"}, {"Sea", "Other"}, {"Travelling"}});
        ASSERT_TRUE(s->execute("album.create", *json::parse(R"({"name":"Trip"})")));
        ASSERT_TRUE(s->execute("album.createSmart", *json::parse(R"({"name":"Recent"})")));
        testing::AppFrames f(std::move(s));
        // If the setup differs from kBefore, the rest of the row would mean nothing, so the test
        // stops here.
        ASSERT_EQ(keywords_and_albums(f.s()), kBefore);
        f.open(r.dialog);
        f.click("button:dialogOk");
        EXPECT_EQ(f.dialog(), nullptr) << r.what;
        EXPECT_EQ(keywords_and_albums(f.s()), r.after) << r.what;
        // For the accepted rows the expected status is empty, so a command that failed quietly
        // would be noticed here.
        EXPECT_EQ(f.app.state().status, r.status) << r.what;
    }
}

TEST(OrganiseDialogs, TheAutoStackDryRunChangesNothingUntilOk) {
    auto s = std::make_unique<engine::Session>();
    // The first two times are 20 s apart and the third follows 1 h 59 min 40 s later. With the 60
    // s gap used below, only the first two belong together.
    for (const char* taken : {"2026-05-01T10:00:00", "2026-05-01T10:00:20", "2026-05-01T12:00:00"}) {
        auto p = catalog::Photo::make(s->new_photo_id(), catalog::Source::file("/p/x.jpg"), "x.jpg", "jpeg",
                                      1, 1, "2026-06-01T00:00:00");
        // The date passed to make is the same for all three photos, so the grouping can only come
        // from the capture time set here.
        p.captured = taken;
        ASSERT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    testing::AppFrames f(std::move(s));
    // Taken once the photos are in, because adding them changes the catalog too. Any change made
    // by the dry run would then show as a different revision.
    const std::uint64_t revision = f.s().catalog().revision;
    f.open(dialogs::Dialog{AutoStack{60.0f}});
    // Several frames are drawn so that the dialog has computed and shown its dry run before the
    // revision is compared.
    f.frames(3);
    EXPECT_EQ(f.s().catalog().revision, revision);
    f.click("button:dialogOk");
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_GT(f.s().catalog().revision, revision);
    ASSERT_EQ(f.s().catalog().stacks.size(), 1u);  // the first two, 20 s apart
    EXPECT_EQ(f.s().catalog().stacks.begin()->second.photos.size(), 2u);
}

}  // namespace
}  // namespace vm::ui::dialogs::organise
