#include <gtest/gtest.h>

#include <catalog/catalog.hpp>
#include <ui/labels.hpp>
#include <ui/locale.hpp>

namespace vm::ui {
namespace {

struct LabelLanguage {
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
    EXPECT_EQ(i18n::display_time("2026-09-30T14:05:00"), "mercredi 30 9 2026 14:05:00");
    EXPECT_EQ(i18n::display_time("2026-09-30"), "mercredi 30 9 2026");
}

TEST(Labels, ColorAndHistoryLabels) {
    catalog::Catalog c;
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
        {"Settings", "Réglages"},
    };
    for (const auto& r : rows) EXPECT_EQ(i18n::history_label(r.label, presets), r.shown) << r.label;
    LabelLanguage en(Locale::En);
    EXPECT_EQ(i18n::history_label("Reset Crop", presets), "Reset Crop");
    EXPECT_EQ(i18n::color_label(c, catalog::ColorLabel::Blue), "Blue");
}

}  // namespace
}  // namespace vm::ui
