// The smart-album rule editor: field and operator changes, default values, the rows drawn in a GUI
// context without a window (adding rules and groups, removing, nesting), and the dialogs' texts.

#include <gtest/gtest.h>

#include <catalog/query.hpp>
#include <catalog/rules.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/rules_editor/rules_editor.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>
#include <ui/shell/frame_waker.hpp>

#include "widget_frames.hpp"

namespace vm::ui::dialogs::rules_editor {
namespace {

// Checks the rule editor from three sides: the functions that rewrite one rule, the widgets drawn
// for a rule list, and the lines of text the smart-album dialog shows. The first test carries one
// rule through a table of steps and compares it as a single string of field, operator and JSON
// value. EditorFrames joins a rule set to frames without a window: a click goes in as pointer
// input, the editor changes the set in place, and the next frames draw the rows under their new
// names. The dialog tests ask for the text directly, with the photo count coming through the
// application's caches.
std::string shown(const catalog::Rule::Field& f) {
    return f.field + " " + f.op + " " + json::to_string(f.value);
}

TEST(RulesEditorChanges, FieldAndOperatorTable) {
    // A null pointer skips that half of the step, so a row can change the field alone and show
    // which operator and value the editor picks for it.
    struct Step {
        const char* field;  // set first when not null
        const char* op;     // then set when not null
        const char* expected;
    };
    // Each row continues from the rule the previous row left.
    const Step steps[] = {
        {"flag", nullptr, R"(flag is "pick")"},
        {nullptr, "isNot", R"(flag isNot "pick")"},  // is ↔ isn't keeps the choice
        {"fileName", nullptr, R"(fileName isNot "")"},
        {nullptr, "isEmpty", "fileName isEmpty null"},
        {nullptr, "contains", R"(fileName contains "")"},
        {"flag", nullptr, R"(flag is "pick")"},
        {"rating", nullptr, "rating is 3"},  // back to the rating from a choice field
        {nullptr, "gte", "rating gte 3"},
        {nullptr, "between", "rating between [0,0]"},
        {"captureDate", nullptr, R"(captureDate between ["",""])"},
        {nullptr, "inLast", R"(captureDate inLast {"n":30,"unit":"days"})"},
        {nullptr, "before", R"(captureDate before "")"},
        {"hasGps", nullptr, "hasGps is true"},
        {"label", nullptr, R"(label is "red")"},
        {"label", nullptr, R"(label is "red")"},  // the same field changes nothing
    };
    catalog::Rule rule = dialogs::rules_editor::new_rule();
    // A reference into the rule itself, so each step changes the same object and the next row
    // starts from that result.
    auto& f = std::get<catalog::Rule::Field>(rule.form);
    EXPECT_EQ(shown(f), "rating gte 3");
    for (const auto& s : steps) {
        if (s.field) dialogs::rules_editor::set_field(f, s.field);
        if (s.op) dialogs::rules_editor::set_operator(f, s.op);
        EXPECT_EQ(shown(f), s.expected) << (s.field ? s.field : "") << " " << (s.op ? s.op : "");
    }
    // A field the editor does not know still gets a value, here an empty text for "contains".
    EXPECT_EQ(dialogs::rules_editor::default_value("nosuch", "contains"), json::Value(""));
    // Numeric fields do not share one starting value: "iso" begins at 0, while a rating begins at
    // 3.
    EXPECT_EQ(dialogs::rules_editor::default_value("iso", "gte"), json::Value(0));
    EXPECT_EQ(dialogs::rules_editor::default_value("kind", "is"), json::Value("image"));
    const catalog::Rule group = dialogs::rules_editor::new_group();
    // as_group gives null for a rule that is not a group, so this must hold before the next lines
    // use the pointer.
    ASSERT_NE(group.as_group(), nullptr);
    EXPECT_EQ(group.as_group()->group.match, catalog::Match::Any);
    EXPECT_EQ(group.as_group()->group.rules.size(), 1u);
}

// The body keeps a pointer to this object, which therefore must stay where it was built. Tests
// read and change the rule set between frames, and the next frame draws whatever it then holds.
struct EditorFrames {
    testing::WidgetFrames w;
    catalog::RuleSet rules;
    EditorFrames() {
        w.panel_width = 700.0f;
        w.body = [this] { dialogs::rules_editor::edit(rules, "rules", 0); };
    }
    // Settles first, because adding or removing a row moves the others and an older rectangle
    // could lie over a different button. A failed ASSERT leaves only this helper; the test that
    // called it goes on.
    void click(std::string_view name, std::uint8_t mods = 0) {
        w.settle();
        ASSERT_TRUE(w.has(name)) << name;
        const ImVec2 c = testing::WidgetFrames::centre(w.rect(name));
        w.move(c);
        // The modifiers are set before the press and cleared only after the release has been
        // handled, so the button sees them for the whole click and the next plain click does not
        // inherit them.
        if (mods != 0) w.feed.push(kit::input::Modifiers{mods});
        w.press(true, mods);
        w.press(false, mods);
        w.settle();
        if (mods != 0) w.feed.push(kit::input::Modifiers{0});
        w.settle();
    }
};

TEST(RulesEditorFrames, AddRemoveAndNest) {
    EditorFrames f;
    f.w.settle();
    EXPECT_TRUE(f.w.has("button:ruleAddEnd-rules"));  // an empty list: the add row only
    EXPECT_FALSE(f.w.has("button:ruleAdd-rules-0"));
    f.click("button:ruleAddEnd-rules");
    f.click("button:ruleAddEnd-rules");
    f.click("button:ruleAddEnd-rules");
    ASSERT_EQ(f.rules.rules.size(), 3u);
    // A text value in the last row, then the first row removed: the rows are renumbered.
    dialogs::rules_editor::set_field(std::get<catalog::Rule::Field>(f.rules.rules[2].form), "fileName");
    f.w.settle();
    EXPECT_TRUE(f.w.has("field:rules-2"));
    f.click("button:ruleRemove-rules-0");
    ASSERT_EQ(f.rules.rules.size(), 2u);
    f.w.settle();
    // The text row was at index 2. With row 0 gone it is drawn at index 1, and no row answers to
    // index 2 any more.
    EXPECT_TRUE(f.w.has("field:rules-1"));
    EXPECT_FALSE(f.w.has("button:ruleRemove-rules-2"));

    // Option-click on "+" inserts a group right after the row, at every level down to three below.
    f.click("button:ruleAdd-rules-0", kit::input::kAlt);
    // The two rows left become three: the old row 0, the new group at index 1, and the old row 1
    // pushed to index 2.
    ASSERT_EQ(f.rules.rules.size(), 3u);
    ASSERT_NE(f.rules.rules[1].as_group(), nullptr);
    EXPECT_EQ(f.rules.rules[1].as_group()->group.match, catalog::Match::Any);
    EXPECT_FALSE(f.w.has("button:ruleAddEnd-rules-1"));  // a group with rules has no add row
    // Names spell the path of indices: "rules-1-0" is the first rule inside the group at row 1.
    // This click puts a group at "rules-1-1", and the next one puts another at "rules-1-1-1".
    f.click("button:ruleAdd-rules-1-0", kit::input::kAlt);
    f.click("button:ruleAdd-rules-1-1-0", kit::input::kAlt);
    const auto& level3 = f.rules.rules[1].as_group()->group.rules[1].as_group()->group.rules[1];
    ASSERT_NE(level3.as_group(), nullptr);
    f.click("button:ruleAdd-rules-1-1-1-0", kit::input::kAlt);  // three levels down: a plain rule
    // The same path as level3, read again after the click: the group holds its first rule and the
    // one just added, which is a field rule in spite of the Option key.
    const auto& deepest = f.rules.rules[1].as_group()->group.rules[1].as_group()->group.rules[1];
    ASSERT_EQ(deepest.as_group()->group.rules.size(), 2u);
    EXPECT_NE(deepest.as_group()->group.rules[1].as_field(), nullptr);
    // A group whose last rule goes shows its add row again.
    f.click("button:ruleRemove-rules-1-0");
    f.w.settle();
    // The group held a plain rule and a nested group. The nested group is left, and one entry is
    // enough to keep the add row away.
    ASSERT_EQ(f.rules.rules[1].as_group()->group.rules.size(), 1u);
    EXPECT_FALSE(f.w.has("button:ruleAddEnd-rules-1"));
}

TEST(SmartAlbumDialog, StatusLinesAndProblems) {
    for (const kit::Locale language : {kit::Locale::En, kit::Locale::Fr}) {
        // The language is shared by the whole program, so the test sets it back to English before
        // it compares further texts.
        kit::i18n::set_language(language);
        const bool fr = language == kit::Locale::Fr;
        EXPECT_EQ(dialogs::smart_album::match_line(0),
                  fr ? "0 photos correspondante(s) · mise à jour automatique quand "
                       "les photos changent"
                     : "0 photos match · updates automatically as photos change");
        // The space after the word matters: "1 photos" would fail at the eighth character. The
        // word is the same in both languages, so one check serves for both.
        EXPECT_EQ(dialogs::smart_album::match_line(1).substr(0, 8), "1 photo ");
        EXPECT_EQ(dialogs::smart_album::match_line(2).substr(0, 9), "2 photos ");
        EXPECT_EQ(dialogs::smart_album::now_line(1),
                  fr ? "1 photo actuellement · mise à jour automatique quand les photos "
                       "changent"
                     : "1 photo now · updates automatically as photos change");
    }
    kit::i18n::set_language(kit::Locale::En);
    testing::Gui gui;
    auto session = std::make_unique<engine::Session>();
    engine::demo::load(*session);
    shell::VelmoraApp app(std::move(session), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>());
    dialogs::smart_album::SmartAlbum d;
    d.rules.rules.push_back(dialogs::rules_editor::new_rule());
    const std::string line = dialogs::smart_album::status_line(app, d);
    // Only the end of the line is compared, which keeps the check independent of how many demo
    // photos match.
    EXPECT_TRUE(line.ends_with("match · updates automatically as photos change")) << line;
    std::get<catalog::Rule::Field>(d.rules.rules[0].form).op = "nosuchop";
    // With an operator that does not exist, the line gives the first problem of the rules in place
    // of a count.
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), d.rules.problems().front());
    d.rules.rules.push_back(catalog::Rule::field_test("nosuch", "contains", json::Value("x")));
    EXPECT_NE(dialogs::smart_album::status_line(app, d).find("nosuch"), std::string::npos);
}

// The editor's count is made again only when the rules, the catalog or, for rules on the current time,
// the clock's minute change; its text is the query's own count.
TEST(SmartAlbumDialog, CountKeptUntilTheRulesTheCatalogOrTheMinuteChange) {
    kit::i18n::set_language(kit::Locale::En);
    testing::Gui gui;
    auto session = std::make_unique<engine::Session>();
    // Only the first import time falls within a day of the clock set below; the other two are
    // months older.
    const char* imported[] = {"2026-09-29T12:00:30", "2026-01-01T00:00:00", "2026-01-01T00:00:00"};
    for (std::uint8_t i = 0; i < 3; ++i) {
        auto p = catalog::Photo::make(session->new_photo_id(), catalog::Source::demo(0),
                                      "IMG_" + std::to_string(i) + ".jpg", "JPEG", 6, 4, imported[i]);
        // The three photos are rated 3, 4 and 5 in order.
        p.rating = static_cast<std::uint8_t>(3 + i);
        ASSERT_TRUE(session->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    std::string clock = "2026-09-30T12:00:10";
    // The session reads the string through a reference, so assigning to it later moves the time.
    // It is declared before the application and so outlives it.
    session->use_clock([&clock] { return clock; });
    shell::VelmoraApp app(std::move(session), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>());
    // Counts with a catalog query of its own, without the dialog's cached number, to give an
    // independent figure to compare with.
    const auto query_line = [&](const catalog::RuleSet& rules) {
        catalog::Filter filter;
        filter.rule_set = rules;
        return dialogs::smart_album::match_line(
            catalog::query_photos(app.session().catalog(), filter, catalog::Sort{}).size());
    };
    dialogs::smart_album::SmartAlbum d;
    d.rules.rules.push_back(catalog::Rule::field_test("rating", "is", json::Value(std::uint64_t{3})));
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), dialogs::smart_album::match_line(1));
    // The counter only has to stay equal across the second call: the same line came back without a
    // new computation.
    const std::uint64_t made = app.caches().computations();
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), dialogs::smart_album::match_line(1));
    EXPECT_EQ(app.caches().computations(), made);

    // The rules stay the same and only the catalog changes: the one photo rated 3 now has 5, so
    // the count falls from 1 to 0.
    ASSERT_TRUE(app.session().apply_system(catalog::Op{catalog::Op::SetRating{catalog::PhotoId(1), 5}}));
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), dialogs::smart_album::match_line(0));
    // The ratings are now 5, 4 and 5, so all three photos match.
    d.rules.rules[0] = catalog::Rule::field_test("rating", "gte", json::Value(std::uint64_t{4}));
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), dialogs::smart_album::match_line(3));
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), query_line(d.rules));

    // Imported in the last day: the first photo until 12:00:30 has passed a day later.
    d.rules.rules[0] =
        catalog::Rule::field_test("importDate", "inLast", *json::parse(R"({"n":1,"unit":"days"})"));
    // A day before 12:00:10 is earlier than the import at 12:00:30, so the photo still counts.
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), dialogs::smart_album::match_line(1));
    const std::uint64_t timed = app.caches().computations();
    // The photo is now 20 seconds too old, but the minute is the same, so the earlier count of 1
    // is kept and nothing is computed.
    clock = "2026-09-30T12:00:50";
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), dialogs::smart_album::match_line(1));
    EXPECT_EQ(app.caches().computations(), timed);
    // A new minute makes the count again: a day back is now 12:01:00, later than the import, and
    // no photo is left.
    clock = "2026-09-30T12:01:00";
    EXPECT_EQ(dialogs::smart_album::status_line(app, d), dialogs::smart_album::match_line(0));
}

}  // namespace
}  // namespace vm::ui::dialogs::rules_editor
