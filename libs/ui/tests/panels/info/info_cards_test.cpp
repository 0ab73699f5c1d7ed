// The Info and Keywords cards: their texts as tables, then the cards drawn in frames without a window
// over the demo library, typed into and clicked, read back from the catalog.

#include <gtest/gtest.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/panels/info/camera_card.hpp>
#include <ui/panels/info/info.hpp>
#include <ui/panels/keywords/keywords.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "widget_frames.hpp"

namespace vm::ui::panels::info {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace info_cards_test {
namespace {

// Runs `body` in `locale`, then puts English back.
template <class Body>
void in_language(kit::Locale locale, Body&& body) {
    // The language is global to the process, so `body` must do its work before it returns. English
    // comes back afterwards whatever was set before, so a nested call would leave the rest of the
    // outer body in English.
    kit::i18n::set_language(locale);
    body();
    kit::i18n::set_language(kit::Locale::En);
}

TEST(CameraCardText, SizesExposureValuesAndLanguages) {
    // Kilobytes are cut to whole numbers, so 1536 bytes (1.5 KB) show as "1 KB" and 1048575, one
    // byte short of a megabyte, as "1023 KB". Megabytes keep one decimal even when it is zero.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},           {1023, "1023 B"},    {1024, "1 KB"},      {1536, "1 KB"},
        {1048575, "1023 KB"}, {1572864, "1.5 MB"}, {1048576, "1.0 MB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(panels::info::file_size_text(bytes), text) << bytes;
    // Rounded to one decimal first, then a zero decimal is dropped: 24.04 becomes 24.0 and "24",
    // 99.96 becomes 100.0 and "100".
    const std::pair<float, const char*> focal[] = {
        {50.0f, "50 mm"}, {18.5f, "18.5 mm"}, {24.04f, "24 mm"}, {99.96f, "100 mm"}};
    for (const auto& [mm, text] : focal) EXPECT_EQ(panels::info::focal_text(mm), text) << mm;
    // The same rounding as for the focal length. The 10.0 row guards against dropping the zero of
    // the whole number together with the decimal.
    const std::pair<float, const char*> apertures[] = {
        {2.8f, "f / 2.8"}, {8.0f, "f / 8"}, {10.0f, "f / 10"}, {1.04f, "f / 1"}};
    for (const auto& [f, text] : apertures) EXPECT_EQ(panels::info::aperture_text(f), text) << f;
    in_language(kit::Locale::En, [] { EXPECT_EQ(panels::info::shutter_text("1/250"), "1/250 sec"); });
    in_language(kit::Locale::Fr, [] { EXPECT_EQ(panels::info::shutter_text("1/250"), "1/250 s"); });
}

TEST(InfoCardText, PlaceAnalysisCopyAndAvailability) {
    // The plain form has signed numbers with six decimals. The display form below has five, and
    // turns the sign into a hemisphere letter, with zero counted as north.
    EXPECT_EQ(panels::info::gps_text({48.85837, 2.294481}), "48.858370, 2.294481");
    EXPECT_EQ(panels::info::gps_text({-33.8688, 151.2093}), "-33.868800, 151.209300");
    EXPECT_EQ(panels::info::gps_display({-33.8688, 151.2093}), "33.86880° S, 151.20930° E");
    EXPECT_EQ(panels::info::gps_display({0.0, -0.5}), "0.00000° N, 0.50000° W");
    // The position appears twice, as the marker and as the centre of the map, both signed. Only
    // this tail and the scheme are checked, so the host can change without touching the test.
    const std::string url = panels::info::map_url({-33.8688, 151.2093});
    EXPECT_NE(url.find("?mlat=-33.868800&mlon=151.209300#map=15/-33.868800/151.209300"), std::string::npos)
        << url;
    EXPECT_TRUE(url.starts_with("https://")) << url;

    struct Row {
        catalog::Analysis a;
        const char* en;
        const char* fr;
    };
    // The focus is rounded to a whole number. A clipped share of 0.015 or 0.02 is left out of the
    // line, while 0.031 adds 3%. The burst part needs the third value, and the last flag turns "in
    // a burst" into "best of its burst".
    const Row rows[] = {
        {{72.4f, 0.015f, std::nullopt, false}, "Focus 72", "Netteté 72"},
        {{72.4f, 0.031f, 4u, true},
         "Focus 72 · 3% clipped · best of its burst",
         "Netteté 72 · 3 % écrêté · best of its burst"},
        {{10.0f, 0.02f, 1u, false}, "Focus 10 · in a burst", "Netteté 10 · in a burst"},
    };
    for (const Row& r : rows) {
        in_language(kit::Locale::En, [&] { EXPECT_EQ(panels::info::analysis_line(r.a), r.en); });
        in_language(kit::Locale::Fr, [&] { EXPECT_EQ(panels::info::analysis_line(r.a), r.fr); });
    }
    in_language(kit::Locale::En, [] {
        EXPECT_EQ(panels::info::virtual_copy_line("B&W", "IMG_1.jpg"), "Virtual copy “B&W” of IMG_1.jpg");
        // Without the name of the original, the line still stands and speaks of a removed photo.
        EXPECT_EQ(panels::info::virtual_copy_line("B&W", std::nullopt),
                  "Virtual copy “B&W” of a removed photo");
    });
    in_language(kit::Locale::Fr, [] {
        EXPECT_EQ(panels::info::virtual_copy_line("N&B", "IMG_1.jpg"),
                  "Copie virtuelle « N&B » de IMG_1.jpg");
    });
    // The first flag says that the original is offline, the second that a smart preview exists.
    // With neither there is nothing to say, which is an empty optional and not an empty string.
    // The English wording relies on in_language having put English back.
    EXPECT_EQ(panels::info::availability_text(true, true), "Original offline · editing the smart preview");
    EXPECT_EQ(panels::info::availability_text(true, false), "Original offline · no smart preview");
    EXPECT_EQ(panels::info::availability_text(false, true), "Smart preview available");
    EXPECT_EQ(panels::info::availability_text(false, false), std::nullopt);

    // The Copyright Status list: its words as the command takes them, its names in both languages.
    const auto statuses = panels::info::copyright_status();
    // The loop indexes the two arrays of three by the size of this list, so another size has to
    // stop the test here.
    ASSERT_EQ(statuses.size(), 3u);
    const char* words[] = {"unknown", "copyrighted", "publicDomain"};
    const char* french[] = {"Inconnu", "Protégé par le droit d'auteur", "Domaine public"};
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The word stays the same in every language because the command reads it. Only the name
        // goes through tr, at the time it is shown.
        EXPECT_EQ(statuses[i].word, words[i]);
        in_language(kit::Locale::Fr, [&] { EXPECT_EQ(kit::i18n::tr(statuses[i].name), french[i]); });
    }
}

TEST(KeywordsCardText, SplittingPrefixesLevelsAndColumns) {
    using List = std::vector<std::string>;
    const std::pair<const char*, List> splits[] = {
        {"a, , b ,c", {"a", "b", "c"}},
        {" , ,", {}},
        {"Place | Town,x", {"Place | Town", "x"}},
        {"one", {"one"}},
    };
    // Pieces are cut at commas and trimmed, and empty ones vanish, so " , ," gives no keyword.
    // Spaces around the level sign "|" inside a piece are kept.
    for (const auto& [text, list] : splits) EXPECT_EQ(panels::keywords::split_keywords(text), list) << text;
    // The prefix is what follows the last comma, trimmed: "dog, ca " leaves " ca " and then "ca".
    // Right after a comma it is empty.
    EXPECT_EQ(panels::keywords::suggestion_prefix("dog, ca "), "ca");
    EXPECT_EQ(panels::keywords::suggestion_prefix(" cat "), "cat");
    EXPECT_EQ(panels::keywords::suggestion_prefix("dog,"), "");
    EXPECT_EQ(panels::keywords::shown_keyword("France|Provence|Arles"), "France › Provence › Arles");
    EXPECT_EQ(panels::keywords::shown_keyword("plain"), "plain");
    EXPECT_EQ(panels::keywords::last_level("France|Provence|Arles"), "Arles");
    EXPECT_EQ(panels::keywords::last_level("plain"), "plain");
    // The width does not shrink in proportion to the card: 300 gives 97, a little under a third,
    // while 100 still gives 40.
    EXPECT_EQ(panels::keywords::set_column_width(300.0f), 97.0f);
    EXPECT_EQ(panels::keywords::set_column_width(100.0f), 40.0f);
}

std::unique_ptr<engine::Session> cards_session() {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    return s;
}

// Draws one of the two cards for one photo of the demo library, using the real app and its
// commands. `body` reads `photo`, `scroll` and `keywords_card` anew in each frame, so a test
// changes them and then runs frames before it looks up or clicks a widget.
struct CardFrames : testing::WidgetFrames {
    shell::VelmoraApp app{cards_session(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    // The photo that is drawn. It does not follow the session's selection, so a test that selects
    // others has to set it too.
    catalog::PhotoId photo;
    float scroll = 0.0f;
    bool keywords_card = false;

    CardFrames() {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        photo = *app.session().active();
        panel_width = 320;
        // Captures this object, whose members it reads in every frame, so the fixture has to stay
        // where it was built.
        body = [this] {
            // Sets the position in every frame, so the card stays at `scroll` whatever the widgets
            // do.
            ImGui::SetScrollY(scroll);
            // Holding the record keeps it alive until the card is drawn, even if a command run by
            // the card puts a new one in the catalog.
            const auto record = app.session().catalog().photo(photo);
            if (keywords_card)
                panels::keywords::keywords(app, *record);
            else
                panels::info::info(app, *record);
        };
        // Empties both texts so that typed text is the whole value afterwards: "Harbour" can be
        // compared exactly instead of being added to a demo title.
        json::Value blank = json::Value::object();
        blank.set("title", "");
        blank.set("caption", "");
        EXPECT_TRUE(app.run("photo.setMeta", std::move(blank)));
        frames(2);
    }
    // Gives the photo as it is at the time of the call. Tests call it again after each edit
    // instead of keeping the pointer.
    std::shared_ptr<const catalog::Photo> record() { return app.session().catalog().photo(photo); }
    // The number of undo steps stands for the number of commits. Tests compare it with an earlier
    // count, since the fixture has already run a command of its own.
    std::size_t steps() { return app.session().undo().size(); }
    void type(std::string_view text) {
        // Sends each byte as one character, so `text` has to be ASCII: the bytes of an accented
        // letter would arrive as separate characters.
        for (const char c : text) feed.push(kit::input::Text{static_cast<char32_t>(c)});
        settle();
    }
    // Clicks the field `name` (scrolled into view), types `text` and clicks outside every field.
    void fill(std::string_view name, std::string_view text, bool enter_between = false) {
        click(centre(rect(name)));
        type(text);
        if (enter_between) {
            tap(kit::input::keys::kEnter);
            settle();
        }
        // A spot 3 pixels from the right edge and 2 from the top, outside the fields. Losing the
        // focus here is what commits the text.
        click(ImVec2(panel_width - 3, 2));
    }
    void scroll_to(std::string_view name) {
        // Starts from the top, so the result does not depend on where an earlier call left the
        // card.
        scroll = 0.0f;
        frames(2);
        // Two frames after each move let the rectangle catch up. A field whose lower edge is at
        // 1000 goes to 700, then 400, and the loop ends. Eight moves, 2400 in all, bound it for a
        // field that never comes up.
        for (int i = 0; i < 8 && rect(name).max_y > 560; ++i) {
            scroll += 300.0f;
            frames(2);
        }
    }
};

TEST(InfoCardFrames, TextFieldsCommitOnceOnFocusLossAndOnlyWhenChanged) {
    CardFrames f;
    ASSERT_TRUE(f.has("field:title"));
    // Focus and leave unchanged: nothing runs.
    const std::size_t steps = f.steps();
    f.click(f.centre(f.rect("field:title")));
    f.click(ImVec2(f.panel_width - 3, 2));
    EXPECT_EQ(f.steps(), steps);

    f.fill("field:title", "Harbour");
    EXPECT_EQ(f.record()->meta.title, "Harbour");
    EXPECT_EQ(f.steps(), steps + 1) << "one commit";

    // A multi-line field takes Enter as a line break and commits when it loses the focus.
    f.click(f.centre(f.rect("field:caption")));
    f.type("a");
    f.tap(kit::input::keys::kEnter);
    f.settle();
    EXPECT_EQ(f.steps(), steps + 1) << "Enter in a multi-line field does not commit";
    f.type("b");
    f.click(ImVec2(f.panel_width - 3, 2));
    // The line break typed by Enter is part of the value, and both letters arrive in a single
    // commit.
    EXPECT_EQ(f.record()->meta.caption, "a\nb");
    EXPECT_EQ(f.steps(), steps + 2);
}

TEST(InfoCardFrames, StarsAndLabelDotsToggleOffTheirOwnValue) {
    CardFrames f;
    auto& s = f.app.session();
    // Rating and label are set by command first, so that the clicks below meet known values.
    ASSERT_TRUE(f.app.run("photo.rate", [] {
        json::Value p = json::Value::object();
        p.set("rating", std::uint64_t{3});
        return p;
    }()));
    ASSERT_TRUE(f.app.run("photo.label", [] {
        json::Value p = json::Value::object();
        p.set("label", "red");
        return p;
    }()));
    f.frames(2);
    // Clicking the star of the current rating clears it, from 3 to 0. From 0 the fourth star then
    // sets 4. The label dots below follow the same rule.
    f.click(f.centre(f.rect("star:info:3")));
    EXPECT_EQ(f.record()->rating, 0);
    f.click(f.centre(f.rect("star:info:4")));
    EXPECT_EQ(f.record()->rating, 4);
    f.click(f.centre(f.rect("label:red")));
    EXPECT_FALSE(f.record()->label.has_value());
    f.click(f.centre(f.rect("label:blue")));
    EXPECT_EQ(f.record()->label, catalog::ColorLabel::Blue);
    (void)s;
}

TEST(InfoCardFrames, AnUnreadablePositionIsRefusedWithAToastAndTheFieldShowsTheStoredOne) {
    CardFrames f;
    // The field lies further down the card and has to be brought up first, because `fill` clicks
    // at the place where it is drawn.
    f.scroll_to("field:gps");
    ASSERT_TRUE(f.has("field:gps"));
    f.fill("field:gps", "-33.8688, 151.2093");
    ASSERT_TRUE(f.record()->meta.gps.has_value());
    EXPECT_NEAR(f.record()->meta.gps->first, -33.8688, 1e-9);
    f.frames(2);
    // The button depends on a stored position, so it appears in the frames after the commit.
    EXPECT_TRUE(f.has("button:showOnMap"));

    const auto before = f.record()->meta.gps;
    f.click(f.centre(f.rect("field:gps")));
    // More presses than the shown position has characters: with six decimals it is 22 long, in the
    // hemisphere form 25. "abc" is then the only text left.
    for (int i = 0; i < 30; ++i) f.tap(kit::input::keys::kBackspace);
    f.settle();
    f.type("abc");
    f.click(ImVec2(f.panel_width - 3, 2));
    ASSERT_TRUE(f.app.state().toast.has_value());
    EXPECT_EQ(f.app.state().toast->text, f.app.state().status);
    // The refused text leaves the stored position as it was, and the user gets the same message in
    // the toast and in the status.
    EXPECT_EQ(f.record()->meta.gps, before);
}

TEST(InfoCardFrames, ATitleEditAppliesToEverySelectedPhoto) {
    CardFrames f;
    auto& s = f.app.session();
    const std::vector<catalog::PhotoId> three{catalog::PhotoId(1), catalog::PhotoId(2), catalog::PhotoId(3)};
    for (const auto id : three) ASSERT_TRUE(s.catalog().photo(id)) << id.value;
    s.select(engine::Selection{three, three[0]});
    // The card has to show a photo of the new selection, here its active one.
    f.photo = three[0];
    json::Value blank = json::Value::object();
    blank.set("title", "");
    // Runs again after the selection, because the fixture emptied the title of a different
    // selection. The field must be empty for "Same" to become the whole title.
    ASSERT_TRUE(f.app.run("photo.setMeta", std::move(blank)));
    f.frames(2);
    f.fill("field:title", "Same");
    for (const auto id : three) EXPECT_EQ(s.catalog().photo(id)->meta.title, "Same") << id.value;
}

TEST(KeywordsCardFrames, TypedListsChipsAndTheSetGrid) {
    CardFrames f;
    f.keywords_card = true;
    f.frames(2);
    // A copy of the list, to compare with after the commands below have changed the photo.
    const auto before = f.record()->meta.keywords;
    f.click(f.centre(f.rect("field:keyword")));
    f.type("zeta, , eta ,theta");
    f.tap(kit::input::keys::kEnter);
    f.settle();
    auto kw = f.record()->meta.keywords;
    // Four pieces are typed and the empty one is dropped. The three others go to the end of the
    // list in the order typed.
    ASSERT_EQ(kw.size(), before.size() + 3);
    EXPECT_EQ(std::vector<std::string>(kw.end() - 3, kw.end()),
              (std::vector<std::string>{"zeta", "eta", "theta"}));
    // A chip click removes its keyword.
    f.frames(2);
    ASSERT_TRUE(f.has("keywordChip:eta"));
    f.click(f.centre(f.rect("keywordChip:eta")));
    kw = f.record()->meta.keywords;
    EXPECT_EQ(std::find(kw.begin(), kw.end(), "eta"), kw.end());
    // The recent keywords fill the set grid: its first button toggles the most recent one off and on.
    f.frames(2);
    ASSERT_TRUE(f.has("kwSet:1"));
    const std::size_t n = f.record()->meta.keywords.size();
    f.click(f.centre(f.rect("kwSet:1")));
    const std::size_t toggled = f.record()->meta.keywords.size();
    // Whether the first click adds or removes depends on whether the photo has that keyword now,
    // so the test asks only for a change here and for the old count after the second click.
    EXPECT_NE(toggled, n);
    f.click(f.centre(f.rect("kwSet:1")));
    EXPECT_EQ(f.record()->meta.keywords.size(), n);
}

TEST(KeywordsCardFrames, FocusLossKeepsTheTextSuggestionsReplaceItAndThePainterStops) {
    CardFrames f;
    f.keywords_card = true;
    f.frames(2);
    const auto before = f.record()->meta.keywords;
    // Without Enter nothing is added and the text stays.
    f.click(f.centre(f.rect("field:keyword")));
    f.type("first, ");
    f.click(ImVec2(f.panel_width - 3, 2));
    EXPECT_EQ(f.record()->meta.keywords, before);
    // A keyword of the library the photo lacks, asked for by its first letters after a comma: the
    // suggestion adds it alone and empties the field.
    std::string wanted;
    // Ends when a keyword is found or, past the last photo, at the assertion. Three letters at
    // least are asked for because that many are typed below.
    for (std::uint64_t id = 1; wanted.empty(); ++id) {
        const auto p = f.app.session().catalog().photo(catalog::PhotoId(id));
        ASSERT_TRUE(p) << "no demo photo has a keyword the active one lacks";
        for (const auto& k : p->meta.keywords)
            if (std::find(before.begin(), before.end(), k) == before.end() && k.size() >= 3) wanted = k;
    }
    f.click(f.centre(f.rect("field:keyword")));
    // The field still holds "first, ", so the new letters come after its comma and they alone are
    // the prefix. The spaces around them are trimmed off.
    f.type(" " + wanted.substr(0, 3) + " ");
    f.click(ImVec2(f.panel_width - 3, 2));
    f.frames(2);
    const std::string name = "kwSuggest:" + wanted;
    ASSERT_TRUE(f.has(name)) << wanted;
    f.click(f.centre(f.rect(name)));
    auto kw = f.record()->meta.keywords;
    // One more and not two: the suggestion replaces the whole text, so the unfinished "first" is
    // not added with it.
    EXPECT_EQ(kw.size(), before.size() + 1);
    EXPECT_NE(std::find(kw.begin(), kw.end(), wanted), kw.end());
    // The field is empty: Enter in it adds nothing ("first" would come back otherwise).
    f.click(f.centre(f.rect("field:keyword")));
    f.tap(kit::input::keys::kEnter);
    f.settle();
    EXPECT_EQ(f.record()->meta.keywords, kw);

    // The painter: Paint sets the keyword, Stop sends null.
    f.click(f.centre(f.rect("field:keywordPainter")));
    f.type("sky");
    f.click(f.centre(f.rect("button:keywordPaint")));
    EXPECT_EQ(f.app.state().keywordPainter, std::optional<std::string>("sky"));
    // The same button serves for Paint and Stop, so the card has to be drawn with the new state
    // before the second click.
    f.frames(2);
    f.click(f.centre(f.rect("button:keywordPaint")));
    EXPECT_FALSE(f.app.state().keywordPainter.has_value());
}

}  // namespace
}  // namespace info_cards_test
}  // namespace vm::ui::panels::info
