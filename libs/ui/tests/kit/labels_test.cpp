/*
 * Checks the French and English wording of dates, colours, history steps, sources, profiles,
 * virtual copies and album rules. The label functions read a language set globally in i18n, so
 * each test holds a LabelLanguage guard while it calls them. Throughout, names the program
 * supplies are translated, while names a user gave come back as written.
 */
#include <gtest/gtest.h>

#include <catalog/rules.hpp>
#include <engine/session/session.hpp>
#include <engine/view/view.hpp>
#include <json/value.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/locale.hpp>

namespace vm::ui::kit {
namespace {

// Sets the label language for one scope and puts the former one back at its end. Guards may nest,
// since the last one made is destroyed first.
struct LabelLanguage {
    // Member initialisers run before the constructor's body, so this still reads the language in
    // force before the switch.
    Locale saved = i18n::language();
    explicit LabelLanguage(Locale l) { i18n::set_language(l); }
    ~LabelLanguage() { i18n::set_language(saved); }
};

TEST(Labels, DateGroupsInBothLanguages) {
    struct Row {
        const char* key;
        const char* fr_long;
        const char* fr_short;
        const char* en_long;
        const char* en_short;
    };
    // The key's shape decides the label: day, month or year. The short form drops the year, and
    // for a day the month too, giving "Friday, 15". A malformed key such as 2024-03-1 is an
    // unknown date, unlike a well-formed one with an impossible month. The year 0999 loses its
    // zero in French only.
    const Row rows[] = {
        {"2024-03-15", "vendredi 15 3 2024", "vendredi 15", "Friday, 15 March 2024", "Friday, 15"},
        {"2024-03", "3 2024", "3", "March 2024", "March"},
        {"2024", "2024", "2024", "2024", "2024"},
        {"0999", "999", "999", "0999", "0999"},
        {"2024-13", "2024-13", "2024-13", "2024-13", "2024-13"},  // no such month: the key itself
        {"2024-03-1", "Date inconnue", "Date inconnue", "Unknown Date", "Unknown Date"},
        {"", "Date inconnue", "Date inconnue", "Unknown Date", "Unknown Date"},
    };
    for (const auto& r : rows) {
        {
            // The inner block ends the French guard before the English one saves the current
            // language.
            LabelLanguage fr(Locale::Fr);
            EXPECT_EQ(i18n::date_group_label(r.key, false), r.fr_long) << r.key;
            EXPECT_EQ(i18n::date_group_label(r.key, true), r.fr_short) << r.key;
        }
        LabelLanguage en(Locale::En);
        EXPECT_EQ(i18n::date_group_label(r.key, false), r.en_long) << r.key;
        EXPECT_EQ(i18n::date_group_label(r.key, true), r.en_short) << r.key;
    }
}

TEST(Labels, FrenchTimesKeepTheClock) {
    LabelLanguage fr(Locale::Fr);
    // The date part reads as a long day label and the time follows unchanged; without a time
    // nothing is added.
    EXPECT_EQ(i18n::display_time("2026-09-30T14:05:00"), "mercredi 30 9 2026 14:05:00");
    EXPECT_EQ(i18n::display_time("2026-09-30"), "mercredi 30 9 2026");
}

TEST(Labels, ColorAndHistoryLabels) {
    catalog::Catalog c;
    // Each pair holds a preset's name and whether it is built in. Matte appears as both, and a
    // history label carries only the name, so it cannot tell them apart; the user's preset wins.
    const std::vector<std::pair<std::string, bool>> presets{
        {"Vivid", true}, {"Mine", false}, {"Matte", true}, {"Matte", false}};
    LabelLanguage fr(Locale::Fr);
    EXPECT_EQ(i18n::color_label(c, catalog::ColorLabel::Red), "Rouge");
    const struct {
        const char* label;
        const char* shown;
    } rows[] = {
        {"Preset: Vivid", "Paramètre prédéfini : Vif"},    // a built-in preset's name is translated
        {"Preset: Matte", "Paramètre prédéfini : Matte"},  // a user preset of that name keeps it
        {"Preset: Mine", "Paramètre prédéfini : Mine"},
        {"Reset Crop", "Réinitialiser Recadrer"},
        {"Quick Develop: Contrast", "Développement rapide : Contraste"},
        {"Preset:", "Preset:"},
        {"Reset", "Réinitialiser"},  // no blank after it: translated whole
        {"Settings", "Réglages"},
    };
    // The prefix and the rest are translated separately: "Reset Crop" gives "Réinitialiser" and
    // "Recadrer". A prefix with no name after it, as in "Preset:", stays as it is.
    for (const auto& r : rows) EXPECT_EQ(i18n::history_label(r.label, presets), r.shown) << r.label;
    LabelLanguage en(Locale::En);
    EXPECT_EQ(i18n::history_label("Reset Crop", presets), "Reset Crop");
    EXPECT_EQ(i18n::color_label(c, catalog::ColorLabel::Blue), "Blue");
}

TEST(Labels, SourceAndProfileNames) {
    engine::Session s;
    // "Red" is also a colour label that French turns into "Rouge", so an album name wrongly sent
    // through translation would show up here.
    auto made = s.execute("album.create", *json::parse(R"({"name":"Red"})"));
    ASSERT_TRUE(made);
    const catalog::AlbumId red(made->find("id")->as_u64());
    LabelLanguage fr(Locale::Fr);
    using Source = engine::LibrarySource;
    EXPECT_EQ(i18n::source_label(Source::album_source(red), s.catalog()), "Red");  // the user's name
    EXPECT_EQ(i18n::source_label(Source::of(Source::Kind::All), s.catalog()), "Toutes les photos");
    EXPECT_EQ(i18n::source_label(Source::of(Source::Kind::Picks), s.catalog()), "Retenues");
    EXPECT_EQ(i18n::profile_label("vm.vivid", "Vivid"), "Vif");
    // The id decides, not the name: the same "Vivid" became "Vif" under the built-in id above.
    EXPECT_EQ(i18n::profile_label("lut:mine", "Vivid"), "Vivid");  // a profile the user added
}

// The names the program gives virtual copies read in French; a name a person gave stays as written.
TEST(Labels, VirtualCopyNames) {
    // Only "Copy", one blank and plain digits up to the end count as a program name, in that exact
    // case. A sign, as in "+3", or trailing words make it a person's own.
    const struct {
        const char* name;
        const char* fr;
    } rows[] = {
        {"Copy 1", "Copie 1"},        {"Copy 12", "Copie 12"}, {"Copy +3", "Copy +3"},
        {"Copy 3 bis", "Copy 3 bis"}, {"copy 2", "copy 2"},    {"Copy", "Copy"},
        {"Portrait", "Portrait"},
    };
    for (const auto& row : rows) {
        {
            LabelLanguage fr(Locale::Fr);
            EXPECT_EQ(i18n::copy_name_label(row.name), row.fr) << row.name;
        }
        LabelLanguage en(Locale::En);
        EXPECT_EQ(i18n::copy_name_label(row.name), row.name);
    }
}

TEST(Labels, RuleDescriptions) {
    using catalog::Rule;
    catalog::RuleSet two{
        catalog::Match::All,
        {Rule::field_test("rating", "gte", json::Value(3)), Rule::field_test("flag", "is", "pick")}};
    catalog::RuleSet none = two;
    // The same two rules, but None joins them with "or" inside "none of (...)", where All joins
    // them with "and".
    none.match = catalog::Match::None;
    catalog::RuleSet last{catalog::Match::Any,
                          {Rule::field_test("captureDate", "inLast", *json::parse(R"({"n":30})"))}};
    // A field without a known label shows its raw name alone, with no operator or value, so "is
    // rain" does not appear.
    catalog::RuleSet odd{catalog::Match::All,
                         {Rule::field_test("weather", "is", "rain"), Rule::field_test("title", "isEmpty")}};
    catalog::RuleSet deep = two;
    // Each pass makes the set so far the only group of a new one, so the two original rules end up
    // under 16 outer sets.
    for (int i = 0; i < 16; ++i) deep = catalog::RuleSet{catalog::Match::All, {Rule::group_of(deep)}};
    const struct {
        const catalog::RuleSet* rules;
        const char* en;
        const char* fr;
    } rows[] = {
        {&two, "Rating is ≥ 3 and Pick Flag is pick", "Note est ≥ 3 et Marquage retenue est retenue"},
        {&none, "none of (Rating is ≥ 3 or Pick Flag is pick)",
         "aucune de (Note est ≥ 3 ou Marquage retenue est retenue)"},
        {&last, "Capture Date is in the last 30 days", "Date de prise de vue est dans les derniers 30 jours"},
        {&odd, "weather and Title is empty", "weather et Titre est vide"},
    };
    for (const auto& r : rows) {
        {
            LabelLanguage en(Locale::En);
            EXPECT_EQ(rules_label::describe(*r.rules), r.en);
        }
        LabelLanguage fr(Locale::Fr);
        EXPECT_EQ(rules_label::describe(*r.rules), r.fr);
    }
    // Sixteen levels of groups: the innermost set is past the depth limit.
    LabelLanguage fr(Locale::Fr);
    // Each of the 16 groups adds one pair of brackets, and at the limit a fixed phrase stands in
    // for the two rules, which ends the recursion.
    EXPECT_EQ(rules_label::describe(deep), std::string(16, '(') + "Groupe imbriqué" + std::string(16, ')'));
}

}  // namespace
}  // namespace vm::ui::kit
