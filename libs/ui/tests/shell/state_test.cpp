/*
 * Checks how the window's UI state is saved and loaded, as settings text (to_settings_file,
 * from_settings_file) and as a JSON value tree (to_value, from_value). Most tests take a French
 * default state, change some fields, send it along one or both routes and compare the result with
 * same_saved. Reading and repairing are separate steps: a number out of range can be read as it
 * stands, and sanitized() then returns a corrected copy. The last tests cover the toggles of open
 * sections, the key order and number form of the value tree, and the parsing of locale tags. Each
 * test builds its own state, so their order does not matter.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <json/value.hpp>
#include <pipeline/overlay.hpp>
#include <string>
#include <ui/shell/state.hpp>

namespace vm::ui::shell {
namespace {

// Pins the language, so that the expected texts do not hinge on what make_default picks.
UiState fr_default() {
    UiState s = UiState::make_default();
    s.language = kit::Locale::Fr;
    return s;
}

TEST(UiStateFile, DefaultTextHasEveryFieldInOrderWithSettingsLast) {
    const std::string text = shell::to_settings_file(fr_default());
    const auto value = json::parse(text);
    ASSERT_TRUE(value);
    // A field added to the saved state changes these totals, and the 62 is checked again on the
    // value tree in UiStateValue.
    EXPECT_EQ(value->as_object().size(), 62u);
    EXPECT_EQ(value->find("settings")->as_object().size(), 11u);
    // The two ends pin the layout as well as the order: two spaces of indentation per level, and
    // no newline after the closing brace.
    EXPECT_TRUE(text.starts_with("{\n  \"language\": \"fr\",\n  \"view\": \"detail\",\n"));
    EXPECT_TRUE(text.ends_with("    \"keymap\": {}\n  }\n}"));
    // Each fragment ends with a comma and a newline, so a match also shows that another field
    // follows. An empty list stays on one line, a filled one takes a line per item, and a whole
    // float keeps its ".0".
    for (const char* line :
         {"  \"leftWidth\": 268.0,\n", "  \"openFlyouts\": [],\n",
          "  \"openSections\": [\n    \"light\"\n  ],\n", "  \"renamingComponent\": null,\n",
          "  \"zoom\": \"fit\",\n", "  \"brushSize\": 0.04,\n", "  \"removeSize\": 0.02,\n",
          "  \"maskOverlayColor\": [\n    230,\n    30,\n    40\n  ],\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(UiStateFile, WrittenTextReadsBackToTheSameSavedFields) {
    UiState s = fr_default();
    s.language = kit::Locale::En;
    s.view = ViewMode::survey;
    // A percentage is written as a nested object, while the default "fit" is a plain word, so both
    // shapes of the field are covered between this test and the one above.
    s.zoom = {Zoom::Mode::percent, 150.0f};
    s.renamingComponent = RenamingComponent{7, 3, "Sky é"};
    // Needs seven significant digits in the text; written with fewer, it would read back as a
    // different float.
    s.brushSize = 0.1234567f;
    s.settings.keymap = {{"view.detail", ""}, {"app.export", "Cmd+E"}};
    s.settings.gridBadges = GridBadges::never;
    s.proof = {shell::OutputSpace::proPhoto, true, false};
    const std::string text = shell::to_settings_file(s);
    EXPECT_NE(text.find("  \"zoom\": {\n    \"percent\": 150.0\n  },\n"), std::string::npos);
    auto back = shell::from_settings_file(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->same_saved(s));
    // Here the state goes through the tree alone, with no text in between, so a fault in either
    // route shows by itself.
    auto tree = shell::from_value(shell::to_value(s));
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_TRUE(tree->same_saved(s));
}

// One row per file text: what it reads as, or the reader's error.
TEST(UiStateFile, ReadingTable) {
    struct Row {
        const char* text;
        // Only a part of the message, since it is searched for inside the reader's error.
        const char* error;  // nullptr: reads
    };
    // An unknown key such as "theme" is passed over, but a repeated one fails. An integer is
    // accepted for a float field, a colour channel of 256 is out of range, and an empty array
    // reads like an empty object while a bare number does not.
    const Row rows[] = {
        {"{}", nullptr},
        {"[]", nullptr},
        {R"({"view": "survey"})", nullptr},
        {R"({"theme": 3, "view": "survey"})", nullptr},
        {R"({"view": "survey", "view": "detail"})", "duplicate field `view`"},
        {R"({"zoom": {"percent": 250}})", nullptr},
        {R"({"zoom": "percent"})", "invalid type: unit variant, expected newtype variant"},
        {R"({"clickZoom": 100.0})", "invalid type"},
        {R"({"thumbSize": 220})", nullptr},
        {R"({"language": "de"})", "unknown language \"de\""},
        {R"({"language": "en_US.UTF-8"})", nullptr},
        {R"({"maskOverlayColor": [256, 0, 0]})", "invalid value"},
        {R"({"pan": [0.5]})", "invalid length"},
        {R"({"view": "Survey"})",
         "unknown variant `Survey`, expected one of `photoGrid`, `squareGrid`, `detail`, `compare`, "
         "`survey`, "
         "`reference`, `people`"},
        {R"({"renamingComponent": [1, 2]})", "invalid length 2"},
        {R"({"renamingComponent": [1, 2, "x"]})", nullptr},
        {R"({} x)", "trailing characters"},
        {"", "EOF"},
        {"3", "invalid type: integer `3`, expected struct UiState"},
    };
    for (const Row& r : rows) {
        auto s = shell::from_settings_file(r.text);
        if (r.error == nullptr) {
            // The streamed error is evaluated only when the check fails, so error() is not called
            // on a good result.
            EXPECT_TRUE(s) << r.text << ": " << s.error();
        } else {
            // Must stop the test on a good result, because the next line reads the error.
            ASSERT_FALSE(s) << r.text;
            EXPECT_NE(s.error().find(r.error), std::string::npos) << r.text << ": " << s.error();
        }
    }
    // The table shows only that these texts read; the lines from here check the values they give.
    EXPECT_EQ(shell::from_settings_file(R"({"view": "survey"})")->view, ViewMode::survey);
    EXPECT_EQ(shell::from_settings_file(R"({"zoom": {"percent": 250}})")->zoom,
              (Zoom{Zoom::Mode::percent, 250.0f}));
    EXPECT_EQ(shell::from_settings_file(R"({"language": "en_US.UTF-8"})")->language, kit::Locale::En);
    EXPECT_EQ(shell::from_settings_file(R"({"thumbSize": 220})")->thumbSize, 220.0f);
}

// Every display mode's word, both ways through the file and through the value tree; a text that names
// none of a field's modes (case counts) reads as its default, and anything but a text fails.
TEST(UiStateFile, DisplayModeWordsTable) {
    using pipeline::MaskView;
    struct Row {
        const char* key;
        const char* word;
        // A plain function pointer is enough because the lambdas in the rows capture nothing.
        void (*set)(UiState&);
    };
    const Row rows[] = {
        {"maskOverlayMode", "color", [](UiState& s) { s.maskOverlayMode = MaskView::Color; }},
        {"maskOverlayMode", "colorOnBw", [](UiState& s) { s.maskOverlayMode = MaskView::ColorOnBw; }},
        {"maskOverlayMode", "imageOnBlack", [](UiState& s) { s.maskOverlayMode = MaskView::ImageOnBlack; }},
        {"maskOverlayMode", "imageOnWhite", [](UiState& s) { s.maskOverlayMode = MaskView::ImageOnWhite; }},
        {"maskOverlayMode", "whiteOnBlack", [](UiState& s) { s.maskOverlayMode = MaskView::WhiteOnBlack; }},
        {"gridInfo", "filename", [](UiState& s) { s.gridInfo = GridInfo::filename; }},
        {"gridInfo", "exposure", [](UiState& s) { s.gridInfo = GridInfo::exposure; }},
        {"gridInfo", "date", [](UiState& s) { s.gridInfo = GridInfo::date; }},
        {"curveChannel", "parametric", [](UiState& s) { s.curveChannel = CurveChannel::parametric; }},
        {"curveChannel", "master", [](UiState& s) { s.curveChannel = CurveChannel::master; }},
        {"curveChannel", "red", [](UiState& s) { s.curveChannel = CurveChannel::red; }},
        {"curveChannel", "green", [](UiState& s) { s.curveChannel = CurveChannel::green; }},
        {"curveChannel", "blue", [](UiState& s) { s.curveChannel = CurveChannel::blue; }},
        {"mixerMode", "red", [](UiState& s) { s.mixerMode = MixerBand::red; }},
        {"mixerMode", "orange", [](UiState& s) { s.mixerMode = MixerBand::orange; }},
        {"mixerMode", "yellow", [](UiState& s) { s.mixerMode = MixerBand::yellow; }},
        {"mixerMode", "green", [](UiState& s) { s.mixerMode = MixerBand::green; }},
        {"mixerMode", "aqua", [](UiState& s) { s.mixerMode = MixerBand::aqua; }},
        {"mixerMode", "blue", [](UiState& s) { s.mixerMode = MixerBand::blue; }},
        {"mixerMode", "purple", [](UiState& s) { s.mixerMode = MixerBand::purple; }},
        {"mixerMode", "magenta", [](UiState& s) { s.mixerMode = MixerBand::magenta; }},
        {"gradingMode", "3way", [](UiState& s) { s.gradingMode = GradingPage::threeWay; }},
        {"tool", "", [](UiState& s) { s.tool = Tool::none; }},
        {"tool", "brush", [](UiState& s) { s.tool = Tool::brush; }},
        {"tool", "linear", [](UiState& s) { s.tool = Tool::linear; }},
        {"tool", "radial", [](UiState& s) { s.tool = Tool::radial; }},
        {"tool", "colorRange", [](UiState& s) { s.tool = Tool::colorRange; }},
        {"tool", "object", [](UiState& s) { s.tool = Tool::object; }},
        {"tool", "wbPicker", [](UiState& s) { s.tool = Tool::wbPicker; }},
        {"tool", "pointColor", [](UiState& s) { s.tool = Tool::pointColor; }},
        {"tool", "guidedUpright", [](UiState& s) { s.tool = Tool::guidedUpright; }},
        {"tool", "straighten", [](UiState& s) { s.tool = Tool::straighten; }},
        {"tool", "remove", [](UiState& s) { s.tool = Tool::remove; }},
        {"tool", "heal", [](UiState& s) { s.tool = Tool::heal; }},
        {"tool", "clone", [](UiState& s) { s.tool = Tool::clone; }},
        {"tool", "tat:hue", [](UiState& s) { s.tool = Tool::targetedHue; }},
        {"tool", "tat:sat", [](UiState& s) { s.tool = Tool::targetedSat; }},
        {"tool", "tat:lum", [](UiState& s) { s.tool = Tool::targetedLum; }},
        {"tool", "tat:curve", [](UiState& s) { s.tool = Tool::targetedCurve; }},
    };
    // Each word is read from text, written to text, put into a tree and read from a tree, and
    // compared with the same expected state each time.
    for (const Row& r : rows) {
        UiState want = fr_default();
        r.set(want);
        // Doubled braces stand for literal ones in a format string, so the row for the brush gives
        // {"tool": "brush"}.
        const std::string text = fmt::format(R"({{"{}": "{}"}})", r.key, r.word);
        auto read = shell::from_settings_file(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        // Comparing the whole state also shows that the fields missing from the text kept their
        // defaults.
        EXPECT_TRUE(read->same_saved(want)) << text;
        EXPECT_NE(shell::to_settings_file(want).find(fmt::format("  \"{}\": \"{}\",\n", r.key, r.word)),
                  std::string::npos)
            << text;
        const json::Value tree = shell::to_value(want);
        // Guards the as_string call below, which needs the key to be there and to hold a string.
        ASSERT_TRUE(tree.find(r.key) && tree.find(r.key)->is_string()) << r.key;
        EXPECT_EQ(tree.find(r.key)->as_string(), r.word);
        auto back = shell::from_value(*json::parse(text));
        ASSERT_TRUE(back) << text << ": " << back.error();
        EXPECT_TRUE(back->same_saved(want)) << text;
    }
    // A text that names no mode reads as the field's default mode; a display mode keeps the text as read
    // and writes it back (a settings file of another version keeps its word), the tool does not.
    // The mixer's default is the word "hue", which names no band and selects red.
    EXPECT_NE(shell::to_settings_file(fr_default()).find("  \"mixerMode\": \"hue\",\n"), std::string::npos);
    EXPECT_EQ(fr_default().mixerMode, MixerBand::red);
    using Kept = void (*)(UiState&, std::string);
    // Each function builds the state expected for an unknown word: the field's default mode
    // together with the word as read. The null entry for "tool" means that the word leaves no
    // trace in the state.
    const std::pair<const char*, Kept> kept[] = {
        {"maskOverlayMode",
         [](UiState& s, std::string w) {
             s.maskOverlayMode = {pipeline::MaskView{}, w};
         }},
        {"gridInfo",
         [](UiState& s, std::string w) {
             s.gridInfo = {GridInfo::filename, w};
         }},
        {"curveChannel",
         [](UiState& s, std::string w) {
             s.curveChannel = {CurveChannel::parametric, w};
         }},
        {"mixerMode",
         [](UiState& s, std::string w) {
             s.mixerMode = {MixerBand::red, w};
         }},
        {"gradingMode",
         [](UiState& s, std::string w) {
             s.gradingMode = {GradingPage::threeWay, w};
         }},
        {"tool", nullptr},
    };
    for (const auto& [key, keep] : kept) {
        // "Red" differs from a known word only in case, and "hue" is the mixer's own default word
        // but names no mode of the other fields.
        for (const char* word : {"Weird", "", "Red", "hue"}) {
            // The second field shows that an unknown word does not cost the rest of the file:
            // "view" must still read as survey.
            const std::string text = fmt::format(R"({{"{}": "{}", "view": "survey"}})", key, word);
            UiState want = fr_default();
            want.view = ViewMode::survey;
            if (keep != nullptr) keep(want, word);
            auto read = shell::from_settings_file(text);
            ASSERT_TRUE(read) << text << ": " << read.error();
            EXPECT_TRUE(read->same_saved(want))
                << text << " reads as the default mode, the other fields kept";
            auto tree = shell::from_value(*json::parse(text));
            ASSERT_TRUE(tree) << text << ": " << tree.error();
            EXPECT_TRUE(tree->same_saved(want)) << text;
            // The tool is left out because its word is dropped, and the empty word because only a
            // real word is looked for in the written file.
            if (keep != nullptr && *word != '\0') {
                EXPECT_NE(shell::to_settings_file(*read).find(fmt::format("  \"{}\": \"{}\",\n", key, word)),
                          std::string::npos)
                    << text << " is not written back as read";
            }
        }
        // A wrong type is treated more strictly than a wrong word: 3 makes the whole read fail in
        // both readers instead of falling back to the default.
        const std::string number = fmt::format(R"({{"{}": 3}})", key);
        auto bad = shell::from_settings_file(number);
        ASSERT_FALSE(bad) << number;
        EXPECT_NE(bad.error().find("invalid type: integer `3`, expected a string"), std::string::npos)
            << bad.error();
        EXPECT_FALSE(shell::from_value(*json::parse(number))) << number;
    }
}

// JSON has no form for infinity or NaN, so writing them as they are would leave a file that cannot
// be read. The two fields have to come back as ordinary numbers.
TEST(UiStateFile, NonFiniteFloatsNeverReachTheFile) {
    UiState s = fr_default();
    s.brushFlow = INFINITY;
    s.pan[1] = NAN;
    auto back = shell::from_settings_file(shell::to_settings_file(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->brushFlow, 60.0f);
    EXPECT_EQ(back->pan[1], 0.5f);
}

// A pan or zoom number beyond the float range reads (as an infinity, like every float of the file),
// sanitising puts the default in its place, and the file written from it reads back.
TEST(UiStateFile, PanAndZoomBeyondTheFloatRangeRead) {
    // The largest float is about 3.4e38, so 1e39 and even 3.5e38 overflow, while 0.25 in the
    // second text is a good value beside a bad one.
    for (const char* text : {R"({"pan": [1e39, -1e39], "zoom": {"percent": 1e39}})",
                             R"({"pan": [0.25, 3.5e38], "zoom": {"percent": -1e300}})"}) {
        auto s = shell::from_settings_file(text);
        ASSERT_TRUE(s) << text << ": " << s.error();
        const UiState c = s->sanitized();
        // A percentage that is not finite is not clamped to a limit: the whole zoom goes back to
        // its default.
        EXPECT_EQ(c.zoom, Zoom{}) << text;
        // Both values are accepted at either place, so the check holds whether a good number next
        // to a bad one is kept or replaced with it.
        for (std::size_t i = 0; i < c.pan.size(); ++i)
            EXPECT_TRUE(c.pan[i] == 0.5f || c.pan[i] == 0.25f) << text << " " << c.pan[i];
        auto back = shell::from_settings_file(shell::to_settings_file(c));
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back->same_saved(c)) << text;
    }
}

TEST(UiStateSanitize, RepairsTheListedFieldsOnly) {
    auto s = shell::from_settings_file(
        R"({"thumbSize": 40, "leftWidth": 1e39, "rightWidth": 600, "brushSize": 0.9, "removeSize": 0.9,
            "fullscreen": true, "view": "survey", "settings": {"previewLimit": 2000}})");
    ASSERT_TRUE(s) << s.error();
    const UiState c = s->sanitized();
    EXPECT_EQ(c.thumbSize, 90.0f);
    // 1e39 was read as infinity, so the width takes its default of 268. A finite width out of
    // range goes to the nearest limit instead, as 600 becomes 520 on the right and 150 becomes 200
    // below.
    EXPECT_EQ(c.leftWidth, 268.0f);
    EXPECT_EQ(c.rightWidth, 520.0f);
    EXPECT_EQ(c.brushSize, 0.5f);
    // The same 0.9 that is cut to 0.5 for the brush is left alone here; the two sizes do not share
    // an upper limit.
    EXPECT_EQ(c.removeSize, 0.9f);
    // Fullscreen is cleared even though the file asked for it.
    EXPECT_FALSE(c.fullscreen);
    EXPECT_EQ(c.view, ViewMode::survey);  // startupView last keeps it
    // 2000 becomes 0 and not a neighbouring number, whereas 3840 below is kept.
    EXPECT_EQ(c.settings.previewLimit, 0u);

    // Copied from the state as read, not from the repaired one, to try the opposite end of the
    // ranges: 1000 comes down to 480 and 0.001 goes up to 0.002.
    UiState g = *s;
    g.thumbSize = 1000;
    g.leftWidth = 150;
    g.brushSize = 0.001f;
    g.settings.previewLimit = 3840;
    // With this setting the saved survey view is replaced by the photo grid when the state is
    // sanitised.
    g.settings.startupView = StartupView::grid;
    const UiState gc = g.sanitized();
    EXPECT_EQ(gc.thumbSize, 480.0f);
    EXPECT_EQ(gc.leftWidth, 200.0f);
    EXPECT_EQ(gc.brushSize, 0.002f);
    EXPECT_EQ(gc.settings.previewLimit, 3840u);
    EXPECT_EQ(gc.view, ViewMode::photoGrid);
}

TEST(UiStateToggles, SectionsFlyoutsAndSidebar) {
    UiState s = fr_default();
    // With a single panel, opening "effects" closes both open sections, but closing "color" leaves
    // "light" open, so the rule acts only on opening.
    s.singlePanel = true;
    s.openSections = {"light", "color"};
    s.toggle_section("effects");
    EXPECT_EQ(s.openSections, (std::vector<std::string>{"effects"}));
    s.openSections = {"light", "color"};
    s.toggle_section("color");
    EXPECT_EQ(s.openSections, (std::vector<std::string>{"light"}));

    s.singlePanel = false;
    s.openSections = {"light", "color", "detail"};
    // Closing and opening again moves "color" from the middle to the end, because a section is
    // appended when it opens.
    s.toggle_section("color");
    s.toggle_section("color");
    EXPECT_EQ(s.openSections, (std::vector<std::string>{"light", "detail", "color"}));
    // One toggle removes both copies of "a", so a list with duplicates cannot leave a flyout open
    // after it was closed.
    s.openFlyouts = {"a", "b", "a"};
    s.toggle_flyout("a");
    EXPECT_EQ(s.openFlyouts, (std::vector<std::string>{"b"}));
    // This list holds the collapsed sections, not the open ones, so the first toggle adds the
    // name.
    s.toggle_sidebar_section("dates");
    EXPECT_EQ(s.collapsedSidebar, (std::vector<std::string>{"dates"}));
}

TEST(UiStateValue, SortedKeysWideFloatsAndTreeRules) {
    const json::Value v = shell::to_value(fr_default());
    const auto& o = v.as_object();
    EXPECT_EQ(o.size(), 62u);
    // The tree's keys are in alphabetical order, unlike the file, which begins with "language" and
    // ends with "settings".
    EXPECT_EQ(o.begin()->first, "autoAdvance");
    EXPECT_EQ(std::prev(o.end())->first, "zoom");
    EXPECT_EQ(v.find("settings")->as_object().begin()->first, "confirmDelete");
    // The float nearest to 0.04 is widened to a double in the tree, which brings out the extra
    // digits; the file writes the same field as 0.04.
    EXPECT_EQ(json::to_string(*v.find("brushSize")), "0.03999999910593033");
    EXPECT_TRUE(v.find("renamingComponent")->is_null());

    auto too_long = json::parse(R"({"pan": [0.1, 0.2, 0.3]})");
    auto r = shell::from_value(std::move(*too_long));
    ASSERT_FALSE(r);
    // Here the full message is compared, so any change in its wording fails the test.
    EXPECT_EQ(r.error(), "invalid length 3, expected fewer elements in array");
    auto null_state = shell::from_value(json::Value());
    ASSERT_FALSE(null_state);
    EXPECT_EQ(null_state.error(), "invalid type: null, expected struct UiState");
}

// Case is ignored, and a region, an encoding or a modifier after the language is allowed, even an
// empty region as in "fr_". The language must end there, so "english" is no match. Some tags give
// no locale although their language is known: "en-CN", "en-HK" and "fr-Hant", while "en-Latn-US"
// still reads as English.
TEST(Locale, TagsTable) {
    const std::pair<const char*, std::optional<kit::Locale>> rows[] = {
        {"fr_FR.UTF-8", kit::Locale::Fr}, {"FR", kit::Locale::Fr}, {"en-US", kit::Locale::En},
        {"en_GB@euro", kit::Locale::En},  {"EN", kit::Locale::En}, {"en-", kit::Locale::En},
        {"en-Latn-US", kit::Locale::En},  {"en-CN", std::nullopt}, {"en-HK", std::nullopt},
        {"fr-Hant", std::nullopt},        {"de", std::nullopt},    {"english", std::nullopt},
        {"fr_", kit::Locale::Fr},         {"", std::nullopt},
    };
    for (const auto& [tag, want] : rows) EXPECT_EQ(kit::parse_locale_tag(tag), want) << tag;
}

}  // namespace
}  // namespace vm::ui::shell
