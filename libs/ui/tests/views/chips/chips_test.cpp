// The filter chips' words in both languages: every kind of chip the engine offers, as the chips row
// shows it.

#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <catalog/filter.hpp>
#include <engine/session/filter_chips.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/views/chips/chips.hpp>
#include <vector>

namespace vm::ui::views::chips {
namespace {

using catalog::ColorLabel;
using catalog::Filter;

// A rule "field op value".
catalog::Rule field_rule(std::string field, std::string op, json::Value value) {
    catalog::Rule rule;
    // `emplace` makes Field the active form and returns a reference into `rule`, so the
    // assignments below fill the rule that is returned.
    auto& f = rule.form.emplace<catalog::Rule::Field>();
    f.field = std::move(field);
    f.op = std::move(op);
    f.value = std::move(value);
    return rule;
}

// The chips of `filter` as the row shows them in `language`.
std::vector<std::string> shown(const Filter& filter, const catalog::Catalog& catalog, kit::Locale language) {
    // `display_label` takes no language argument and reads the current setting, so the language
    // has to be set before the first chip is worded.
    kit::i18n::set_language(language);
    std::vector<std::string> out;
    for (const auto& chip : engine::view::filter_chips(filter, catalog))
        out.push_back(views::chips::display_label(chip, filter, catalog));
    // English is put back whatever was set before, so a caller that needs another language must
    // set it again. The words in `out` are finished strings and do not change with it.
    kit::i18n::set_language(kit::Locale::En);
    return out;
}

struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each one
    // works only on the filter it is given.
    void (*set)(Filter&);
    // The French chips in row order, joined by " | " when the filter gives more than one.
    const char* fr;
};

TEST(ChipLabels, EveryKindInBothLanguages) {
    catalog::Catalog cat;
    // A custom label name is shown untranslated: Green reads "Keepers" between "Rouge" and "Bleu"
    // in the French row below.
    cat.label_names[ColorLabel::Green] = "Keepers";
    const Case cases[] = {
        {"search", [](Filter& f) { f.text = "  harbour boats "; }, "Rechercher: “harbour boats”"},
        {"rating at least", [](Filter& f) { f.rating = 3; }, "Note ≥ 3★"},
        {"rating exactly",
         [](Filter& f) {
             f.rating = 5;
             f.rating_op = catalog::RatingOp::Exactly;
         },
         "Note = 5★"},
        {"rating at most",
         [](Filter& f) {
             f.rating = 1;
             f.rating_op = catalog::RatingOp::AtMost;
         },
         "Note ≤ 1★"},
        {"flag", [](Filter& f) { f.flag = catalog::Flag::Reject; }, "Marquage: rejetée"},
        {"labels and a custom name",
         [](Filter& f) {
             f.labels = {ColorLabel::Red, ColorLabel::Green};
             // The single label joins the set in one chip, so Red and Green plus Blue give three
             // names linked by "ou".
             f.label = ColorLabel::Blue;
         },
         "Étiquette: Rouge ou Keepers ou Bleu"},
        {"kind", [](Filter& f) { f.kind = catalog::MediaKind::Raw; }, "Type: Raw"},
        {"merged", [](Filter& f) { f.merged = "panorama"; }, "Type: Panoramas"},
        {"unedited", [](Filter& f) { f.edited = false; }, "Non modifiée"},
        {"camera and lens",
         [](Filter& f) {
             f.camera = "X-T5";
             // The lens name contains ": ", the same mark that follows a chip's heading, and must
             // come through whole.
             f.lens = "XF 35mm: F1.4";
         },
         "Appareil: X-T5 | Objectif: XF 35mm: F1.4"},
        {"keyword and person",
         [](Filter& f) {
             f.keyword = "sea";
             f.person = "Ana";
         },
         "Mot-clé: sea | Personne: Ana"},
        {"date, a day", [](Filter& f) { f.date = "2024-03-15"; }, "Date: vendredi 15 3 2024"},
        {"date, a month", [](Filter& f) { f.date = "2024-03"; }, "Date: 3 2024"},
        {"date, a year", [](Filter& f) { f.date = "2024"; }, "Date: 2024"},
        {"folder", [](Filter& f) { f.library_folder = "Trips/Lisbon"; }, "Dossier: Trips/Lisbon"},
        {"imported", [](Filter& f) { f.imported = "2025-11"; }, "Importée: 11 2025"},
        {"captured between",
         [](Filter& f) {
             f.date_from = "2024-01-02";
             // Both ends set give one chip for the range, while the two rows after this one set a
             // single end and get wordings of their own.
             f.date_to = "2024-02-03";
         },
         "Prise le mardi 2 1 2024 – samedi 3 2 2024"},
        {"captured from", [](Filter& f) { f.date_from = "2024-01-02"; }, "Prise à partir du mardi 2 1 2024"},
        {"captured until", [](Filter& f) { f.date_to = "2024-02-03"; }, "Prise jusqu'au samedi 3 2 2024"},
        {"rules",
         [](Filter& f) {
             catalog::RuleSet rules;
             rules.rules.push_back(field_rule("rating", "gte", json::Value(std::uint64_t{3})));
             rules.rules.push_back(field_rule("flag", "is", json::Value("pick")));
             f.rule_set = rules;
         },
         "Règles: Note est ≥ 3 et Marquage retenue est retenue"},
        {"rules, none of",
         [](Filter& f) {
             catalog::RuleSet rules;
             rules.match = catalog::Match::None;
             rules.rules.push_back(field_rule("keyword", "contains", json::Value("sea")));
             rules.rules.push_back(field_rule("camera", "is", json::Value("X-T5")));
             f.rule_set = rules;
         },
         "Règles: aucune de (keyword ou Appareil est X-T5)"},
        {"only",
         [](Filter& f) {
             // The chip gives the number of ids, here 2, and `cat` holds no photos with these ids.
             f.only = {catalog::PhotoId(4), catalog::PhotoId(9)};
         },
         "Seulement 2 photos"},
    };
    for (const Case& c : cases) {
        // A new filter for each row, so no field set by one row reaches the next.
        Filter f;
        c.set(f);
        std::vector<std::string> engine_labels;
        for (const auto& chip : engine::view::filter_chips(f, cat)) engine_labels.push_back(chip.label);
        // With no chips the English comparison would hold trivially, two empty lists being equal.
        // The assertion ends the whole test, not just this row.
        ASSERT_FALSE(engine_labels.empty()) << c.what;
        // The English row shows the engine's own words.
        EXPECT_EQ(shown(f, cat, kit::Locale::En), engine_labels) << c.what;
        std::string fr;
        // The separator goes before every chip but the first: camera and lens become "Appareil:
        // X-T5 | Objectif: XF 35mm: F1.4".
        for (const auto& s : shown(f, cat, kit::Locale::Fr)) fr += (fr.empty() ? "" : " | ") + s;
        EXPECT_EQ(fr, c.fr) << c.what;
    }
}

TEST(ChipLabels, FilterLabelIsTheChipsInFrenchAndTheDescriptionInEnglish) {
    catalog::Catalog cat;
    Filter filter;
    filter.rating = 4;
    filter.flag = catalog::Flag::Pick;
    // The text is set last and also comes last in the English description, but the French label,
    // built from the chips, puts the search first.
    filter.text = "heron";
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(views::chips::filter_label(filter, cat), "rating ≥ 4, flag pick, “heron”");
    kit::i18n::set_language(kit::Locale::Fr);
    const std::string label = views::chips::filter_label(filter, cat);
    // A filter with nothing set gives an empty label. It is read here, before English is restored,
    // so that this covers the French path.
    const std::string empty = views::chips::filter_label(Filter{}, cat);
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(label, "Rechercher: “heron” · Note ≥ 4★ · Marquage: retenue");
    EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace vm::ui::views::chips
