// The library bars: the filter bar and its pickers, the filter chips, the top bar and the bottom bar
// with its sort menu, as tables of their pure parts and as whole interface frames without a window,
// driven by pointer and key events.

#include <gtest/gtest.h>
#include <imgui.h>

#include <engine/render/demo.hpp>
#include <engine/session/filter_chips.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/menus/menu_bar_view.hpp>
#include <ui/views/bottombar/bottombar.hpp>
#include <ui/views/chips/chips.hpp>
#include <ui/views/filterbar/choices.hpp>
#include <ui/views/filterbar/filterbar.hpp>
#include <ui/views/topbar/topbar.hpp>
#include <vector>

#include "gui_fixture.hpp"

namespace vm::ui::views {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace bars_test {
namespace {

using catalog::ColorLabel;
using catalog::Filter;
using catalog::Flag;

// Comparing parameters as text also checks that a key is sent with an explicit null, as in
// {"flag":null}, and not just left out.
std::string compact(const json::Value& v) {
    return json::to_string(v);
}

// Runs `body` with the interface language set to `language`, then back to English.
template <typename F>
void in_language(kit::Locale language, F&& body) {
    kit::i18n::set_language(language);
    body();
    // English is set here whatever the language was before, so calls must not be nested: after an
    // inner call the rest of the outer body would run in English.
    kit::i18n::set_language(kit::Locale::En);
}

// The functions under test take the present filter state and the value clicked, and return the
// parameters to send. A click on the value already set takes it off: star 3 over rating 3 sends 0,
// and unflagged over unflagged sends null.
TEST(FilterBarChoices, ClicksSendTheChangedKeys) {
    struct Case {
        std::string_view what;
        json::Value params;
        std::string_view expected;
    };
    Filter red;
    red.label = ColorLabel::Red;
    Filter purple_red;
    purple_red.labels = {ColorLabel::Purple, ColorLabel::Red};
    // A filter can name a colour in the single `label` and in the `labels` list at once. Switching
    // red off must remove it from both, or the photos would still be filtered by red after the
    // click.
    Filter red_and_listed;
    red_and_listed.label = ColorLabel::Red;
    red_and_listed.labels = {ColorLabel::Red, ColorLabel::Green};
    // Label clicks send both keys: `label` becomes null and its colour moves into `labels`. The
    // list has a fixed order of colours, not the order of clicks: purple and red plus blue gives
    // red, blue, purple.
    const Case cases[] = {
        {"star 3 over 3 clears", filterbar::star_params(3, 3), R"({"rating":0})"},
        {"star 5 over 3", filterbar::star_params(3, 5), R"({"rating":5})"},
        {"star 1 over none", filterbar::star_params(0, 1), R"({"rating":1})"},
        {"unflagged is current", filterbar::flag_params(Flag::None, Flag::None), R"({"flag":null})"},
        {"pick over none", filterbar::flag_params(std::nullopt, Flag::Pick), R"({"flag":"pick"})"},
        {"reject over pick", filterbar::flag_params(Flag::Pick, Flag::Reject), R"({"flag":"reject"})"},
        {"blue after single red", filterbar::label_params(red, ColorLabel::Blue),
         R"({"label":null,"labels":["red","blue"]})"},
        {"red off", filterbar::label_params(red, ColorLabel::Red), R"({"label":null,"labels":[]})"},
        {"blue among purple, red", filterbar::label_params(purple_red, ColorLabel::Blue),
         R"({"label":null,"labels":["red","blue","purple"]})"},
        {"red in both places goes", filterbar::label_params(red_and_listed, ColorLabel::Red),
         R"({"label":null,"labels":["green"]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.params), c.expected) << c.what;
}

TEST(FilterBarChoices, CaptionsAndOptions) {
    struct Cut {
        std::string in;
        std::string out;
    };
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    // A caption holds at most 22 code points. A text of 22 stays whole, and one of 23 is cut to
    // its first 21 plus the ellipsis, which makes 22 again. The accented rows would be cut too
    // early, or in the middle of a character, if bytes were counted.
    const Cut cuts[] = {
        {thirty, thirty.substr(0, 21) + "…"},
        {thirty.substr(0, 22), thirty.substr(0, 22)},
        {thirty.substr(0, 23), thirty.substr(0, 21) + "…"},
        {"ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ", "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ"},  // 22 code points, 44 bytes
        {"ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ", "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ…"},
        {"", ""},
    };
    for (const auto& c : cuts) EXPECT_EQ(filterbar::value_caption(c.in), c.out) << c.in;

    // Both `kind` and `merged` are set here. The merged value decides the caption, and just one
    // option is marked, so the raw entry must not light up beside it.
    Filter hdr_pano;
    hdr_pano.kind = catalog::MediaKind::Raw;
    hdr_pano.merged = "hdrPanorama";
    EXPECT_EQ(filterbar::type_caption(hdr_pano), "HDR Panoramas");
    std::vector<std::string> selected;
    for (const auto& o : filterbar::type_options(hdr_pano))
        if (o.selected) selected.push_back(o.label);
    EXPECT_EQ(selected, std::vector<std::string>{"HDR Panoramas"});
    Filter unknown;
    unknown.merged = "any";
    EXPECT_EQ(filterbar::type_caption(unknown), "Merged");
    EXPECT_EQ(filterbar::type_caption(Filter{}), "All types");
    EXPECT_TRUE(filterbar::type_options(Filter{}).front().selected);
    // Picking raw also sends merged as null. Without that key an earlier choice such as HDR
    // Panoramas would stay in the filter and keep deciding the caption.
    EXPECT_EQ(compact(filterbar::type_options(Filter{})[2].params), R"({"kind":"raw","merged":null})");

    const std::vector<std::string> lenses{"EF 50mm", "RF 24-70"};
    // The list starts with a row that sends null to remove the condition, followed by one row per
    // value, so two lenses give three rows. With no values at all the first row is still there, as
    // the camera check below shows.
    const auto options = filterbar::value_options("lens", "Lens", std::string("RF 24-70"), lenses);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].label, "Any lens");
    EXPECT_EQ(compact(options[0].params), R"({"lens":null})");
    EXPECT_FALSE(options[0].selected);
    EXPECT_TRUE(options[2].selected);
    EXPECT_EQ(filterbar::value_options("camera", "Camera", std::nullopt, {}).size(), 1u);

    // The change to two rows lies exactly at 1240, which still counts as wide.
    EXPECT_EQ(filterbar::bar_height(1240.0f), 40.0f);
    EXPECT_EQ(filterbar::bar_height(1239.5f), 72.0f);
    EXPECT_FALSE(filterbar::filter_active(Filter{}));
    // The comparison alone makes the filter count as active, although no rating is set.
    Filter op_only;
    op_only.rating_op = catalog::RatingOp::AtMost;
    EXPECT_TRUE(filterbar::filter_active(op_only));
}

TEST(FilterChipsLayout, PlacesChipsAndSendsTheRestToTheMenu) {
    // Row 0 … 600: chips from 20, right limit 584.
    struct Case {
        std::string_view what;
        std::vector<float> widths;
        std::vector<views::chips::Placed> expected;
    };
    // Chips stand 6 apart. With a first chip of 200 the second starts at 20 + 200 + 6 = 226. As
    // the last chip it must leave 90 before 584: 226 + 268 = 494 leaves 90, and 269 leaves 89. As
    // a middle chip it must leave 170: 226 + 188 = 414 does, 189 does not. The first chip is
    // exempt and is narrowed to the 564 available. In the last row the chip of 10 would fit but
    // stays out, so the placed chips are an unbroken run from the start.
    const Case cases[] = {
        {"none", {}, {}},
        {"one wider than the row is narrowed", {900.0f}, {{20.0f, 564.0f}}},
        {"second leaves 90 after it", {200.0f, 268.0f}, {{20.0f, 200.0f}, {226.0f, 268.0f}}},
        {"second would leave 89: to the menu", {200.0f, 269.0f}, {{20.0f, 200.0f}}},
        {"a middle chip needs 170 after it", {200.0f, 189.0f, 10.0f}, {{20.0f, 200.0f}}},
        {"a middle chip with 170 after it",
         {200.0f, 188.0f, 10.0f},
         {{20.0f, 200.0f}, {226.0f, 188.0f}, {420.0f, 10.0f}}},
        {"after a chip left out, none follows", {200.0f, 300.0f, 10.0f}, {{20.0f, 200.0f}}},
    };
    for (const auto& c : cases) {
        const auto placed = views::chips::place(c.widths, 0.0f, 600.0f);
        // Sizes are asserted first, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(placed.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            EXPECT_FLOAT_EQ(placed[i].x, c.expected[i].x) << c.what << " " << i;
            EXPECT_FLOAT_EQ(placed[i].width, c.expected[i].width) << c.what << " " << i;
        }
    }
}

TEST(FilterChipsText, CountsTitlesAndFrenchLabels) {
    struct Count {
        std::uint64_t visible;
        std::optional<std::uint64_t> total;
        bool filtered;
        std::string_view en;
        std::string_view fr;
    };
    // The total appears only when a filter is on, the total is known and it differs from the
    // visible count. In the other cases the visible count stands alone. Large numbers are written
    // without separators.
    const Count counts[] = {
        {120, 500, true, "120 of 500 photos", "120 photos sur 500"},
        {500, 500, true, "500 photos", "500 photos"},
        {120, std::nullopt, true, "120 photos", "120 photos"},
        {120, 500, false, "120 photos", "120 photos"},
        {1000000, 2000000, true, "1000000 of 2000000 photos", "1000000 photos sur 2000000"},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(views::chips::count_text(c.visible, c.total, c.filtered), c.en);
        in_language(kit::Locale::Fr,
                    [&] { EXPECT_EQ(views::chips::count_text(c.visible, c.total, c.filtered), c.fr); });
    }
    EXPECT_EQ(views::chips::more_text(1), "+1 more");
    in_language(kit::Locale::Fr, [] { EXPECT_EQ(views::chips::more_text(3), "+3 de plus"); });
    // The selection is mentioned from two photos on; a single selected photo leaves the title as
    // the plain count.
    EXPECT_EQ(views::chips::title_text(1, "3 photos"), "3 photos");
    EXPECT_EQ(views::chips::title_text(2, "3 photos"), "2 selected · 3 photos");
    in_language(kit::Locale::Fr,
                [] { EXPECT_EQ(views::chips::title_text(2, "3 photos"), "2 sélectionnée(s) · 3 photos"); });

    catalog::Catalog cat;
    Filter f;
    f.labels = {ColorLabel::Red, ColorLabel::Blue};
    f.flag = Flag::Pick;
    f.rating = 3;
    // The engine builds the chips with English labels. display_label gives the text for the
    // current interface language from the chip, the filter and the catalog, so the same list
    // serves for both languages.
    const auto list = engine::view::filter_chips(f, cat);
    std::vector<std::string> en;
    for (const auto& c : list) en.push_back(views::chips::display_label(c, f, cat));
    std::vector<std::string> engine_labels;
    for (const auto& c : list) engine_labels.push_back(c.label);
    EXPECT_EQ(en, engine_labels);  // the English interface shows the engine's own labels
    in_language(kit::Locale::Fr, [&] {
        std::vector<std::string> fr;
        for (const auto& c : list) fr.push_back(views::chips::display_label(c, f, cat));
        // The expected text is put together from translated words, so the check covers how the
        // parts are joined and does not depend on the French wording.
        const std::string label_chip =
            std::string(kit::i18n::tr("Label")) + ": " + std::string(kit::i18n::tr("Red")) + " " +
            std::string(kit::i18n::tr("or")) + " " + std::string(kit::i18n::tr("Blue"));
        EXPECT_NE(std::find(fr.begin(), fr.end(), label_chip), fr.end()) << label_chip;
        const std::string flag_chip =
            std::string(kit::i18n::tr("Flag")) + ": " + std::string(kit::i18n::tr("pick"));
        EXPECT_NE(std::find(fr.begin(), fr.end(), flag_chip), fr.end()) << flag_chip;
        // If the words had no French translation, tr giving back the English would let the
        // comparison above pass. This line rules that out.
        EXPECT_NE(flag_chip, "Flag: pick");
    });
}

TEST(TopBarLayout, SearchFieldWidthsAndBrand) {
    struct Case {
        std::string_view what;
        float width;
        bool native;
        float menu;
        float expected;
    };
    // The field is centred, so the room left of it counts twice: 2 * (half width - 140 - menu -
    // 24), held between 200 and an upper limit. At 1200 with a menu of 100 this gives 672, so the
    // limit of 640 applies. From 1400 on the brand raises 140 to 168, so the field shrinks from
    // 271 at 1399 to 216 at 1400. At 1000 with a menu of 600 the room is negative and 200 holds.
    // With a native menu bar the menu's width is ignored.
    const Case cases[] = {
        {"600: lower limit", 600.0f, false, 0.0f, 200.0f},
        {"1200: upper limit, the menu leaves room", 1200.0f, false, 100.0f, 640.0f},
        {"1240 with a wide menu bar", 1240.0f, false, 300.0f, 2.0f * (620.0f - 140.0f - 300.0f - 24.0f)},
        {"1399 clears the menu bar, no brand room", 1399.0f, false, 400.0f,
         2.0f * (699.5f - 140.0f - 400.0f - 24.0f)},
        {"1400 counts the brand mark", 1400.0f, false, 400.0f, 2.0f * (700.0f - 168.0f - 400.0f - 24.0f)},
        {"never below 200 (may overlap the menu)", 1000.0f, false, 600.0f, 200.0f},
        {"native menu bar: only the limits", 1000.0f, true, 600.0f, 540.0f},
    };
    for (const auto& c : cases) {
        const auto f = topbar::search_field(0.0f, c.width, c.native, c.menu);
        EXPECT_FLOAT_EQ(f.width(), c.expected) << c.what;
        EXPECT_FLOAT_EQ(f.min_x + f.max_x, c.width) << c.what;  // centred
    }
    // The brand needs 1400 points of width next to an in-window menu bar. With a native one it
    // shows even at 600.
    EXPECT_FALSE(topbar::brand_shown(1399.0f, false));
    EXPECT_TRUE(topbar::brand_shown(1400.0f, false));
    EXPECT_TRUE(topbar::brand_shown(600.0f, true));
}

TEST(TopBarText, FilterAndUnsavedTooltipsInBothLanguages) {
    EXPECT_EQ(topbar::filter_tooltip(0), "Filter bar");
    EXPECT_EQ(topbar::filter_tooltip(1), "Filter bar — 1 active filter");
    EXPECT_EQ(topbar::filter_tooltip(3), "Filter bar — 3 active filters");
    EXPECT_EQ(topbar::unsaved_tooltip(1, "disk full"),
              "1 change saved in memory but not written to disk: disk full\nKestrane Ruzidav retries "
              "automatically; quitting now would lose it.");
    // Both ends of the text follow the number: "1 change" closes with "it", "2 changes" with
    // "them". The French text does the same with its last word.
    EXPECT_TRUE(topbar::unsaved_tooltip(2, "e").starts_with("2 changes saved"));
    EXPECT_TRUE(topbar::unsaved_tooltip(2, "e").ends_with("would lose them."));
    in_language(kit::Locale::Fr, [] {
        EXPECT_EQ(topbar::filter_tooltip(0), "Barre de filtres");
        EXPECT_EQ(topbar::filter_tooltip(2), "Barre de filtres — 2 filtres actif(s)");
        EXPECT_EQ(
            topbar::unsaved_tooltip(1, "disque plein"),
            "1 modification gardée(s) en mémoire mais pas écrite(s) sur le disque : disque plein\nKestrane "
            "Ruzidav réessaie automatiquement ; quitter maintenant perdrait celle-ci.");
        EXPECT_TRUE(topbar::unsaved_tooltip(4, "e").ends_with("perdrait celles-ci."));
    });
}

TEST(BottomBarParts, PillZoomLabelsSliderAndRightGroups) {
    // Left group ends at 100; copy label 100 wide: b = 136, full width 206 + 136 + 34 = 376.
    struct PillCase {
        float gr;
        bool shown;
        bool full;
    };
    // The second argument is where the right group begins. The pill keeps 12 free on both sides,
    // so 24 comes off the room. With 195 left it is hidden, from 196 it shows in its short form,
    // and from 376 it is full.
    const PillCase pills[] = {{100.0f + 24.0f + 195.0f, false, false},
                              {100.0f + 24.0f + 196.0f, true, false},
                              {100.0f + 24.0f + 375.0f, true, false},
                              {100.0f + 24.0f + 376.0f, true, true}};
    for (const auto& c : pills) {
        const auto p = bottombar::pill(100.0f, c.gr, 400.0f, 100.0f);
        EXPECT_EQ(p.shown, c.shown) << c.gr;
        EXPECT_EQ(p.full, c.full) << c.gr;
        if (p.shown) {
            // 112 is the left group's end at 100 plus the gap of 12. The upper check allows a tiny
            // excess for float rounding.
            EXPECT_GE(p.x0, 112.0f) << c.gr;
            EXPECT_LE(p.x0 + p.width, c.gr - 12.0f + 1e-3f) << c.gr;
        }
    }
    EXPECT_FLOAT_EQ(bottombar::pill(0.0f, 2000.0f, 1000.0f, 300.0f).copy_width, 324.0f);
    EXPECT_FLOAT_EQ(bottombar::pill(0.0f, 2000.0f, 1000.0f, 300.0f).x0, 842.0f);

    // The percentage is rounded to a whole number. In fit mode the number stored beside the mode
    // plays no part.
    EXPECT_EQ(bottombar::zoom_label(shell::Zoom{shell::Zoom::Mode::percent, 33.3f}), "33%");
    EXPECT_EQ(bottombar::zoom_label(shell::Zoom{shell::Zoom::Mode::fit, 0.0f}), "Fit");
    // 250 percent reads 2:1, so the half step is not rounded up.
    EXPECT_EQ(bottombar::click_zoom_label(250), "Click 2:1");
    in_language(kit::Locale::Fr, [] { EXPECT_EQ(bottombar::click_zoom_label(100), "Clic 1:1"); });
    // The track from 0 to 110 maps linearly onto sizes 90 to 480, and a pointer beyond either end
    // is held at that end. The middle, 55, gives 90 + 390 / 2 = 285.
    EXPECT_FLOAT_EQ(bottombar::thumb_size_at(500.0f, 0.0f, 110.0f), 480.0f);
    EXPECT_FLOAT_EQ(bottombar::thumb_size_at(-50.0f, 0.0f, 110.0f), 90.0f);
    EXPECT_FLOAT_EQ(bottombar::thumb_size_at(55.0f, 0.0f, 110.0f), 285.0f);
}

TEST(SortMenuRows, SelectionEnablingAndParameters) {
    // Collects the names of the marked rows in menu order, so the expected lists check the order
    // of the groups (key, direction, grouping) as well.
    const auto selected_of = [](const catalog::Sort& s) {
        std::vector<std::string> out;
        for (const auto& r : bottombar::sort_rows(s))
            if (r.selected) out.push_back(r.name);
        return out;
    };
    catalog::Sort random;
    random.key = catalog::SortKey::Random;
    // A random order has no direction, so neither direction row is marked, and the loop below
    // expects both to be disabled.
    EXPECT_EQ(selected_of(random), (std::vector<std::string>{"sort:random", "sort:group-auto"}));
    // Stays false if the row is missing, so the check after the loop fails both for an absent row
    // and for one with another command.
    bool reshuffle = false;
    for (const auto& r : bottombar::sort_rows(random)) {
        if (r.name == "sort:reshuffle") reshuffle = r.command == "library.shuffle";
        if (r.name == "sort:ascending" || r.name == "sort:descending") {
            EXPECT_FALSE(r.enabled) << r.name;
        }
    }
    EXPECT_TRUE(reshuffle);

    catalog::Sort by_name;
    by_name.key = catalog::SortKey::FileName;
    by_name.ascending = false;
    by_name.group = catalog::GroupBy::Year;
    EXPECT_EQ(selected_of(by_name),
              (std::vector<std::string>{"sort:fileName", "sort:descending", "sort:group-year"}));
    for (const auto& r : bottombar::sort_rows(by_name)) {
        EXPECT_NE(r.name, "sort:reshuffle");
        if (r.name == "sort:ascending") {
            // A row sends only the key it changes. Choosing a direction therefore leaves the sort
            // key and the grouping alone, and choosing a key leaves the direction alone.
            EXPECT_EQ(compact(r.params), R"({"ascending":true})");
        }
        if (r.name == "sort:fileName") {
            EXPECT_EQ(compact(r.params), R"({"key":"fileName"})");
        }
    }
}

// Whole interface frames on the demo photos, in a context without a window.
struct BarsFrames {
    // Members are built in this order and destroyed in reverse, so the context held by `gui` is
    // there before the app is built and is still there when the app goes.
    testing::Gui gui;
    shell::VelmoraApp app;
    kit::input::InputFeed feed;
    double now = 0.0;
    ImVec2 size;

    // The session is filled with the demo photos inside the lambda, because the app takes
    // ownership of it on construction. The view, the language and the filter bar are then fixed,
    // so that the widget names looked up by the tests do not depend on defaults.
    explicit BarsFrames(ImVec2 display = ImVec2(1600, 1000))
        : app(
              [] {
                  auto s = std::make_unique<engine::Session>();
                  engine::demo::load(*s);
                  return s;
              }(),
              shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()),
          size(display) {
        app.state().language = kit::Locale::En;
        app.state().view = shell::ViewMode::photoGrid;
        app.state().filterBar = true;
        frames(2);  // fonts and theme
    }
    engine::Session& session() { return app.session(); }
    // One step of 1/60 second. The order matters: the context is made current before the display
    // size is written to it, and the queued input goes through logic before the interface is
    // drawn, so the drawing can already show its effect.
    void frame() {
        now += 1.0 / 60.0;
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = size;
        const auto in = feed.feed();
        app.logic(now, in);
        gui.frame([&] { app.ui(); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Looks the name up among the widgets the app has registered from its drawing. Null therefore
    // means the control is not on screen, and the answer belongs to the last frame: look it up
    // again after running more frames.
    const kit::widgets::Entry* widget(std::string_view name) const {
        return kit::widgets::find(app.widgets(), name);
    }
    // Clicks the middle of the widget as last drawn, so the widget must have been on screen in the
    // latest frame. A missing name fails the test but returns from this helper only; the calling
    // test carries on without the click.
    void click(std::string_view name) {
        const auto* w = widget(name);
        ASSERT_NE(w, nullptr) << name;
        const ImVec2 p((w->rect.min_x + w->rect.max_x) / 2, (w->rect.min_y + w->rect.max_y) / 2);
        // The pointer is moved first so that the press lands on the widget and not where an
        // earlier click left the pointer.
        feed.push(kit::input::PointerMove{p.x, p.y});
        feed.push(kit::input::PointerButton{0, true, 0});
        feed.push(kit::input::PointerButton{0, false, 0});
        // Several frames let the queued events be taken in, the command run and the result be
        // drawn before the test looks up widgets again.
        frames(4);
    }
    // A key pressed and released with modifiers, then the modifiers let go, as "ui.key" sends it.
    void press(int code, std::uint8_t mods) {
        feed.push(kit::input::Key{code, 0, true, false, mods, 0});
        feed.push(kit::input::Key{code, 0, false, false, mods, 0});
        // Without this a Ctrl from one press could still be held when the test goes on to send
        // text or a plain key.
        feed.push(kit::input::Modifiers{0});
        frames(4);
    }
};

constexpr int kKeyF = 70;

TEST(BarsFrames, EveryBarRegistersItsNamesAndNoWindowHandle) {
    BarsFrames f;
    // These names are what other code can use to find a control, so the list also guards against
    // renaming one by accident.
    for (const char* name : {"icon:sidebar",
                             "icon:back",
                             "icon:forward",
                             "field:search",
                             "icon:filter",
                             "icon:bell",
                             "icon:share",
                             "icon:help",
                             "icon:cloud",
                             "filterbar",
                             "filter:star1",
                             "filter:star5",
                             "filter:pick",
                             "filter:none",
                             "filter:label-red",
                             "filter:label-purple",
                             "dropdown:filter-ratingOp",
                             "dropdown:filter-kind",
                             "dropdown:filter-edited",
                             "dropdown:filter-camera",
                             "dropdown:filter-lens",
                             "dropdown:filter-keyword",
                             "button:filterSave",
                             "button:filterClear",
                             "button:filterPresets",
                             "icon:photoGrid",
                             "icon:people",
                             "icon:sort",
                             "slider:thumbSize",
                             "star:bottom:1",
                             "star:bottom:5",
                             "flag:unflag",
                             "flag:pick",
                             "flag:reject",
                             "button:copySettings",
                             "icon:copyGear"})
        EXPECT_NE(f.widget(name), nullptr) << name;
    // These belong to states the fixture is not in: a native window, unsaved changes, a filter
    // with conditions, and the survey view.
    for (const char* absent : {"region:titlebar", "indicator:unsaved", "filterchips", "icon:autoAdvance"})
        EXPECT_EQ(f.widget(absent), nullptr) << absent;
    // The left margin of the bar is 10 without a native window; the mark shows from 1400 points of width.
    EXPECT_GE(f.widget("icon:sidebar")->rect.min_x, 10.0f + 22.0f);
    // The right group: cloud rightmost, centred 18 points from the content's right edge.
    const kit::Rect& cloud = f.widget("icon:cloud")->rect;
    EXPECT_FLOAT_EQ((cloud.min_x + cloud.max_x) / 2.0f, 1600.0f - 12.0f - 18.0f);
    // Right edges in this group are 40 apart, measured here between the help and the cloud icon.
    EXPECT_FLOAT_EQ(f.widget("icon:help")->rect.max_x, cloud.max_x - 40.0f);
    // The in-window menu bar takes the width it announces and keeps clear of the search field.
    EXPECT_NEAR(f.widget("menu:Help")->rect.max_x - f.widget("menu:File")->rect.min_x,
                shell::menubar::bar_width(), 0.5f);
    EXPECT_LE(f.widget("menu:Help")->rect.max_x, f.widget("field:search")->rect.min_x);
}

// The bottom bar's right group follows the view: the controls it draws, and none of another view's.
TEST(BarsFrames, TheRightGroupOfTheBottomBarFollowsTheView) {
    BarsFrames f;
    // The rows run one after the other in the same app, so each also checks that the previous
    // view's controls are gone: autoAdvance is drawn for survey and must be missing in the
    // reference view that follows.
    const struct {
        shell::ViewMode view;
        std::vector<std::string_view> drawn;
        std::vector<std::string_view> absent;
    } rows[] = {
        {shell::ViewMode::survey, {"icon:autoAdvance"}, {"slider:thumbSize", "dropdown:zoom"}},
        {shell::ViewMode::reference, {"slider:thumbSize"}, {"icon:autoAdvance", "dropdown:zoom"}},
        {shell::ViewMode::detail,
         {"icon:beforeAfter", "icon:faceBoxes", "icon:filmstrip", "dropdown:clickZoom", "dropdown:zoom"},
         {"icon:autoAdvance", "slider:thumbSize"}},
    };
    for (const auto& row : rows) {
        f.app.state().view = row.view;
        f.frames(2);
        for (const auto name : row.drawn) EXPECT_NE(f.widget(name), nullptr) << name;
        for (const auto name : row.absent) EXPECT_EQ(f.widget(name), nullptr) << name;
    }
}

TEST(BarsFrames, FilterBarOneRowFromTheWidthAndTwoBelow) {
    // 1600 lies above the 1240 limit and gives one row of 40, 1200 lies below it and gives 72. In
    // the narrow bar 36 is the line between the two rows: the edited picker ends above it and the
    // camera picker starts below it.
    BarsFrames wide(ImVec2(1600, 1000));
    EXPECT_FLOAT_EQ(wide.widget("filterbar")->rect.height(), 40.0f);
    EXPECT_LT(wide.widget("button:filterPresets")->rect.max_y, wide.widget("filterbar")->rect.min_y + 40.0f);
    BarsFrames narrow(ImVec2(1200, 900));
    const kit::Rect bar = narrow.widget("filterbar")->rect;
    EXPECT_FLOAT_EQ(bar.height(), 72.0f);
    EXPECT_GT(narrow.widget("dropdown:filter-camera")->rect.min_y, bar.min_y + 36.0f);
    EXPECT_LT(narrow.widget("dropdown:filter-edited")->rect.max_y, bar.min_y + 36.0f);
}

TEST(BarsFrames, FilterClicksChangeTheSessionFilterAndClearEmptiesSearch) {
    BarsFrames f;
    f.click("filter:star3");
    EXPECT_EQ(f.session().filter().rating, 3);
    // The same star again takes the rating off.
    f.click("filter:star3");
    EXPECT_EQ(f.session().filter().rating, 0);
    f.click("filter:label-purple");
    f.click("filter:label-blue");
    // Purple was clicked first, yet blue comes first in the list, because the order of colours is
    // fixed.
    EXPECT_EQ(f.session().filter().labels, (std::vector<ColorLabel>{ColorLabel::Blue, ColorLabel::Purple}));
    f.click("filter:none");
    // Flag::None is a condition of its own, showing unflagged photos, and differs from having no
    // flag condition at all. That is why it counts among the three conditions below.
    EXPECT_EQ(f.session().filter().flag, Flag::None);
    // The chips row shows the three conditions, the filter button counts them.
    EXPECT_NE(f.widget("filterchips"), nullptr);
    EXPECT_NE(f.widget("chip:0"), nullptr);
    // The text is written straight into the interface state, without going through the session's
    // filter. Clearing must therefore empty the field as well as reset the filter.
    f.app.state().search = "heron";
    f.click("button:filterClear");
    EXPECT_EQ(f.session().filter(), Filter{});
    EXPECT_EQ(f.app.state().search, "");
    EXPECT_EQ(f.widget("filterchips"), nullptr);
}

// The search field's text is the filter's in full screen too, where the top bar is not drawn: a search
// cleared there is not kept for the next start.
TEST(BarsFrames, TheSearchFollowsTheFilterWhileTheTopBarIsHidden) {
    BarsFrames f;
    json::Value words = json::Value::object();
    words.set("text", "heron");
    // The search comes in as a command, not as typing, so the field can show it only by following
    // the session's filter.
    ASSERT_TRUE(f.app.run("library.filter", std::move(words)));
    f.frames(2);
    EXPECT_EQ(f.app.state().search, "heron");
    f.app.state().fullscreen = true;
    f.frames(2);
    // If the top bar were still drawn, it could be what updates the text, and the check below
    // would prove nothing about full screen.
    ASSERT_EQ(f.widget("field:search"), nullptr) << "the top bar is drawn in full screen";
    ASSERT_TRUE(f.app.run("library.clearFilter", json::Value::object()));
    f.frames(2);
    EXPECT_EQ(f.app.state().search, "");
}

TEST(BarsFrames, ChipsRemoveOneConditionAndOverflowIntoTheMenu) {
    BarsFrames f(ImVec2(900, 900));
    // The two colours form a single chip, so with the search text added below there are four
    // conditions: text, rating, flag and labels.
    f.click("filter:star3");
    f.click("filter:pick");
    f.click("filter:label-red");
    f.click("filter:label-green");
    json::Value words = json::Value::object();
    words.set("text", "heron egret bittern spoonbill flamingo stork ibis crane");
    ASSERT_TRUE(f.app.run("library.filter", std::move(words)));
    f.frames(2);
    // Four conditions in a narrow row: some go behind "+{} more".
    EXPECT_NE(f.widget("button:chipsMore"), nullptr);
    EXPECT_NE(f.widget("button:chipsClearAll"), nullptr);
    // The widget's name does not carry the count, so the label is read from the accessibility
    // nodes. Three behind the button means that only the first of the four chips, the search, is
    // placed in the 900 wide row.
    const auto& nodes = f.app.access_nodes();
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                            [](const kit::access::Node& n) { return n.label == "+3 more"; }));
    // The search field shows the search a script set.
    EXPECT_EQ(f.app.state().search, "heron egret bittern spoonbill flamingo stork ibis crane");
    f.click("chip:0");  // the search chip also empties the field
    EXPECT_EQ(f.session().filter().text, "");
    EXPECT_EQ(f.app.state().search, "");
    // The rating is still there: removing a chip takes away its own condition only.
    EXPECT_EQ(f.session().filter().rating, 3);
    EXPECT_EQ(f.widget("button:chipsMore"), nullptr);  // the rest fit now
    json::Value kept = json::Value::object();
    // A short search takes chip 0 again and moves the rating to chip 1, the one clicked next.
    kept.set("text", "kept");
    ASSERT_TRUE(f.app.run("library.filter", std::move(kept)));
    f.frames(2);
    f.click("chip:1");  // the rating chip leaves the search alone
    EXPECT_EQ(f.session().filter().rating, 0);
    EXPECT_EQ(f.session().filter().flag, Flag::Pick);
    EXPECT_EQ(f.session().filter().text, "kept");
    EXPECT_EQ(f.app.state().search, "kept");
    // Unlike a single chip, this removes the flag, the labels and the search together.
    f.click("button:chipsClearAll");
    EXPECT_EQ(f.session().filter(), Filter{});
    EXPECT_EQ(f.app.state().search, "");
}

TEST(BarsFrames, SortMenuEntryAndBottomActions) {
    BarsFrames f;
    f.click("icon:sort");
    // The menu's rows are registered only while it is open, so the lookup after the click shows
    // that it opened, and the null check after choosing a row shows that it closed.
    ASSERT_NE(f.widget("sort:fileName"), nullptr);
    f.click("sort:fileName");
    EXPECT_EQ(f.session().sort().key, catalog::SortKey::FileName);
    EXPECT_EQ(f.widget("sort:fileName"), nullptr);  // the menu closed
    // The pill's stars and flags act on the active photo. Its id is kept, and the photo is looked
    // up in the catalog again after every click.
    const auto active = f.session().active();
    ASSERT_TRUE(active);
    f.click("star:bottom:4");
    EXPECT_EQ(f.session().catalog().photo(*active)->rating, 4);
    f.click("flag:pick");
    EXPECT_EQ(f.session().catalog().photo(*active)->flag, Flag::Pick);
    f.click("button:copySettings");
    // Copying does two things that are checked apart: it fills the session's settings clipboard
    // and it shows a toast.
    EXPECT_TRUE(f.session().settings_clipboard().has_value());
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text, "Edit settings copied");
    f.click("icon:squareGrid");
    EXPECT_EQ(f.app.state().view, shell::ViewMode::squareGrid);
}

TEST(BarsFrames, WithoutAnActivePhotoThePillActsOnNothingButTheGear) {
    BarsFrames f;
    // An empty selection also leaves no active photo, which the assertion below confirms before
    // the clicks are tried.
    f.session().select({});
    f.frames(2);
    ASSERT_FALSE(f.session().active());
    // Comparing the whole catalog catches a rating or flag that went to some other photo, not just
    // to the one that was active.
    const auto before = f.session().catalog().to_snapshot();
    f.click("star:bottom:3");
    f.click("flag:reject");
    EXPECT_EQ(f.session().catalog().to_snapshot(), before);
    f.click("button:copySettings");
    // Without a photo the copy button does nothing at all: the clipboard stays empty and no toast
    // claims otherwise.
    EXPECT_FALSE(f.session().settings_clipboard().has_value());
    EXPECT_FALSE(f.app.state().toast.has_value());
    // Checked before the gear is clicked, so that the dialog found afterwards can only come from
    // the gear.
    EXPECT_FALSE(f.app.state().dialog);
    f.click("icon:copyGear");
    EXPECT_TRUE(f.app.state().dialog);
}

TEST(BarsFrames, KeysFocusTheSearchFieldAndShowTheFilterBar) {
    BarsFrames f;
    // The fixture shows the filter bar, so it is hidden first; otherwise Shift+F would have
    // nothing to show.
    f.app.state().filterBar = false;
    f.frames(2);
    EXPECT_EQ(f.widget("filterbar"), nullptr);
    f.press(kKeyF, kit::input::kShift);
    EXPECT_TRUE(f.app.state().filterBar);
    EXPECT_NE(f.widget("filterbar"), nullptr);
    f.press(kKeyF, kit::input::kCtrl);
    // Typed text arrives as one event per character. It reaches the search field only because
    // Ctrl+F has put the focus there.
    for (const char32_t c : std::u32string(U"ab")) f.feed.push(kit::input::Text{c});
    f.frames(4);
    EXPECT_EQ(f.app.state().search, "ab");
    EXPECT_EQ(f.session().filter().text, "ab");
    // Every edit sends the whole text, an emptied field the empty text.
    f.press(kit::input::keys::kBackspace, 0);
    EXPECT_EQ(f.session().filter().text, "a");
    f.press(kit::input::keys::kBackspace, 0);
    EXPECT_EQ(f.app.state().search, "");
    EXPECT_EQ(f.session().filter().text, "");
}

}  // namespace
}  // namespace bars_test
}  // namespace vm::ui::views
