/*
 * Checks the message catalogue from look-up to drawing: texts found by key, fallback to English,
 * formats filled per language, and glyphs in the interface fonts for the characters used. The
 * current language is state of the calling thread, so most tests hold a scope object that sets it
 * and puts the old one back. Two small parsers support the checks over the whole catalogue: one
 * splits a format into its replacement fields, the other drops characters the embedded fonts are
 * not meant to have. Those checks walk the real French catalogue, so a new or changed translation
 * is covered without a new row here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <base/log.hpp>
#include <optional>
#include <string>
#include <thread>
#include <ui/dialogs/about/credits.hpp>
#include <ui/kit/fonts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <vector>

#include "allocation_count.hpp"
#include "gui_fixture.hpp"

namespace vm::ui::kit {
namespace {

// Sets the thread's language for the life of the object. The saved member is initialised before
// the constructor body runs, so it holds the language from before the change. Scopes nest: an
// English one opened inside a French one gives French back first, then the French one restores
// what was there at the start. Create and destroy it on the same thread, as each thread has its
// own language.
struct LanguageScope {
    Locale saved = i18n::language();
    explicit LanguageScope(Locale l) { i18n::set_language(l); }
    ~LanguageScope() { i18n::set_language(saved); }
};

TEST(MessageCatalog, TellingMembersAndExactKeys) {
    LanguageScope fr(Locale::Fr);
    struct Row {
        const char* english;
        const char* french;
    };
    // Rows with the same text in both columns expect the key to come back unchanged under French
    // too, as "settings" does, differing from "Settings" only in case. The row with {date} shows
    // that a plain look-up leaves braces alone.
    const Row rows[] = {
        {"Settings", "Réglages"},
        {"Settings ", "Settings "},  // keys match whole, blanks and case included
        {"settings", "settings"},
        {" (inverted)", " (inversé)"},
        {"(inverted)", "(inverted)"},
        {"  (library default)", "  (par défaut de la photothèque)"},
        {"Monday", "lundi"},
        {"Sunday", "dimanche"},
        {"and", "et"},
        {"none of", "aucune de"},
        {"true", "vrai"},
        {"Kestrane Ruzidav could not start", "Kestrane Ruzidav n'a pas pu démarrer"},
        {"OK", "OK"},
        {"Nested group", "Groupe imbriqué"},
        {"Unknown Date", "Date inconnue"},
        {"No date", "Sans date"},
        {"Reset", "Réinitialiser"},
        {"Quick Develop", "Développement rapide"},
        {"Cancel", "Annuler"},
        {"Friday", "vendredi"},
        {"days", "jours"},
        {"false", "faux"},
        {"or", "ou"},
        {"English", "English"},
        {"Français", "Français"},
        {"Folders and {date} use the capture time", "Folders and {date} use the capture time"},
        {"Add Face Model", "Ajouter un modèle de visages"},
        {"This build has nowhere to keep denoise models, so AI Denoise is not available. (The desktop app "
         "has.)",
         "Cette version n'a nulle part où garder les modèles de réduction du bruit : la réduction du bruit "
         "IA n'y est donc pas disponible. (L'application de bureau, si.)"},
        {"Cleans noise out of raw photos with an AI model, before the picture is built: the AI Denoise "
         "Amount slider under Detail sets how much of it you see. Your files are never changed and no "
         "extra files are made in your library: the cleaned picture is cached data that is made again "
         "when needed.",
         "Retire le bruit des photos raw avec un modèle d'IA, avant que l'image soit construite : le "
         "curseur Intensité de la réduction du bruit IA sous Détail règle ce que vous en voyez. Vos "
         "fichiers ne sont jamais modifiés et aucun fichier n'est ajouté à votre photothèque : l'image "
         "nettoyée est une donnée de cache, refaite quand il le faut."},
        {"Automatic uses the graphics card where it is faster than the processor: both are timed on this "
         "computer the first time a photo is made.",
         "Automatique utilise la carte graphique là où elle est plus rapide que le processeur : les deux "
         "sont chronométrés sur cet ordinateur la première fois qu'une photo est traitée."},
        {"Only photos whose AI Denoise amount is above 0 are made. Exports always make theirs if it is "
         "missing.",
         "Seules les photos dont l'intensité de réduction du bruit IA dépasse 0 sont traitées. Les exports "
         "font toujours la leur si elle manque."},
    };
    for (const auto& r : rows) EXPECT_EQ(i18n::tr(r.english), r.french) << r.english;
    // Opened while the French scope is still alive, so this also covers a switch back to English
    // after French texts were looked up.
    LanguageScope en(Locale::En);
    for (const auto& r : rows) EXPECT_EQ(i18n::tr(r.english), r.english) << r.english;
}

// One English word with two French ones: the keyed look-up gives the meaning's own French text, the
// plain one the other; English shows the word itself; a key the catalogue lacks falls back to the word.
TEST(MessageCatalog, KeyedLookupTellsTheMeaningsApart) {
    {
        LanguageScope fr(Locale::Fr);
        EXPECT_EQ(i18n::tr_keyed("Pick", "Pick (colour sampler)"), "Prélever");
        EXPECT_EQ(i18n::tr("Pick"), "Retenue");
        // The fallback for an unknown key is the English word, not the plain look-up's "Retenue":
        // a missing meaning shows up as untranslated rather than as the wrong French word.
        EXPECT_EQ(i18n::tr_keyed("Pick", "Pick (no such meaning)"), "Pick");
    }
    LanguageScope en(Locale::En);
    EXPECT_EQ(i18n::tr_keyed("Pick", "Pick (colour sampler)"), "Pick");
}

TEST(MessageCatalog, LookupAllocatesNothing) {
    LanguageScope fr(Locale::Fr);
    (void)i18n::tr("Settings");  // the catalogue is parsed on first use
    // Read after the first look-up, so the allocations of parsing the catalogue are not counted
    // against the loop.
    const auto before = test_support::allocations();
    std::size_t total = 0;
    // Takes both paths, a key that is found and one that is not, since the fallback must not build
    // a string either. Summing the sizes makes use of the results.
    for (int i = 0; i < 1000; ++i) total += i18n::tr("Settings").size() + i18n::tr("not a key").size();
    EXPECT_EQ(test_support::allocations(), before);
    EXPECT_GT(total, 0u);
}

TEST(MessageCatalog, EveryValueIsTextAndNoneIsEmpty) {
    const auto& fr = i18n::french();
    // The loop below would pass on an empty catalogue; this floor makes a catalogue that failed to
    // load, or lost many entries, fail the test.
    EXPECT_GT(fr.size(), 1700u);
    for (const auto& [english, french] : fr.entries()) EXPECT_FALSE(french.empty()) << english;
}

TEST(MessageCatalog, BrokenTextGivesEnglishAndOneErrorRecord) {
    std::vector<std::string> records;
    // The sink is a pair of functions: the first accepts records of every level and target, the
    // second receives them. Only errors are kept, so records of other levels do not disturb the
    // count of one per broken text.
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [&](base::log::Level level, std::string_view target, std::string_view message) {
                             if (level == base::log::Level::Error)
                                 records.push_back(std::string(target) + ": " + std::string(message));
                         }});
    // Three ways to be broken: JSON cut off in the middle, valid JSON that is not an object, and
    // an object whose value is not a string. The expected text is only the start of the record, so
    // the rest of the wording stays free.
    const struct {
        const char* text;
        const char* error_starts;
    } rows[] = {
        {R"({"Settings": "Réglages",)", "velmora_ui::i18n: Invalid message catalog for fr: "},
        {R"(["Settings"])", "velmora_ui::i18n: Invalid message catalog for fr: not a JSON object"},
        {R"({"Settings": 3})", "velmora_ui::i18n: Invalid message catalog for fr: the value of \"Settings\""},
    };
    for (const auto& r : rows) {
        // Each row must produce its own single record, so those of the row before are dropped
        // first.
        records.clear();
        const MessageCatalog c = MessageCatalog::parse(r.text, "fr");
        // A catalogue that failed to parse is still usable: find returns the key itself.
        EXPECT_EQ(c.find("Settings"), "Settings") << r.text;
        ASSERT_EQ(records.size(), 1u) << r.text;
        EXPECT_TRUE(records[0].starts_with(r.error_starts)) << records[0];
    }
    base::log::set_sink({});
}

TEST(MessageCatalog, AnotherThreadSeesItsOwnLanguage) {
    LanguageScope fr(Locale::Fr);
    std::string seen;
    // Joined before seen is read, so the string needs no lock. The thread's switch to English must
    // leave this thread in French, which the look-up after it confirms.
    std::thread([&] {
        i18n::set_language(Locale::En);
        seen = i18n::tr("Settings");
    }).join();
    EXPECT_EQ(seen, "Settings");
    EXPECT_EQ(i18n::tr("Settings"), "Réglages");
    // A thread that never set a language speaks English, whatever the interface thread speaks.
    std::thread([&] { seen = i18n::tr("Settings"); }).join();
    EXPECT_EQ(seen, "Settings");
}

TEST(MessageCatalog, StartupFailedMessageInBothLanguages) {
    {
        LanguageScope fr(Locale::Fr);
        // The technical reason is put into the text as given, in both languages; only the words
        // around it are translated.
        const auto [title, body] =
            i18n::startup_failed_message("X11: no display", std::string("/l/velmora.log"));
        EXPECT_EQ(title, "Kestrane Ruzidav n'a pas pu démarrer");
        EXPECT_EQ(
            body,
            "Kestrane Ruzidav n'a pas pu ouvrir sa fenêtre : X11: no display\n\nLe fichier journal donne les "
            "détails : /l/velmora.log");
    }
    LanguageScope en(Locale::En);
    // Without a log path the whole closing paragraph goes, blank line included, so the body ends
    // with the reason.
    const auto [title, body] = i18n::startup_failed_message("X11: no display", std::nullopt);
    EXPECT_EQ(title, "Kestrane Ruzidav could not start");
    EXPECT_EQ(body, "Kestrane Ruzidav could not open its window: X11: no display");
}

// The replacement fields of a format: the argument each names (none: the next one) and its spec. None
// when a brace is unmatched; an empty list for a text with no fields or with named ones (a plain text).
struct Field {
    // Empty for "{}", which takes the next argument; 1 for "{1}".
    std::optional<std::size_t> index;
    // What follows the colon, without it: ".1f" for "{:.1f}", and empty when there is no colon.
    std::string spec;
};
// Scans from left to right and collects one entry per field. "{} of {1:.2f}" gives an entry
// without index or spec, then one with index 1 and spec ".2f"; "{{x}}" gives an empty list, as its
// braces are escaped.
std::optional<std::vector<Field>> fields_of(std::string_view text) {
    std::vector<Field> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Doubled braces stand for a literal brace and must be tested before single ones, or "}}"
        // would count as unmatched. The increment here and the loop's own step over both
        // characters.
        if (text.substr(i, 2) == "{{" || text.substr(i, 2) == "}}") {
            ++i;
            continue;
        }
        if (text[i] == '}') return std::nullopt;
        if (text[i] != '{') continue;
        const std::size_t end = text.find('}', i);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view inside = text.substr(i + 1, end - i - 1);
        const std::size_t colon = inside.find(':');
        // Without a colon the position is npos, and substr then takes the whole inside as the id.
        const std::string_view id = inside.substr(0, colon);
        Field f;
        if (colon != std::string_view::npos) f.spec = std::string(inside.substr(colon + 1));
        if (!id.empty()) {
            // An id that is not a number, such as {date}, marks the whole text as plain, so fields
            // collected before it are dropped too.
            if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::vector<Field>{};
            f.index = std::stoul(std::string(id));
        }
        out.push_back(std::move(f));
        // Leaves i on the closing brace for the loop's increment to pass; stopping before it would
        // make the next round report an unmatched brace.
        i = end;
    }
    return out;
}

// Guards against a translation that would fail when filled with the arguments the call site passes
// for the English text. French may reorder the arguments or leave some out, but each field must
// name an argument that exists and format it the same way. With two English fields, "{1} sur {0}"
// passes and "{2}" fails.
TEST(MessageCatalog, EveryFrenchFormatFillsFromTheEnglishArguments) {
    std::size_t formats = 0;
    for (const auto& [english, french] : i18n::french().entries()) {
        const auto from = fields_of(english);
        // Texts that are not formats are skipped: those with unmatched braces, no fields or named
        // fields.
        if (!from || from->empty()) continue;
        ++formats;
        const auto to = fields_of(french);
        ASSERT_TRUE(to.has_value()) << english << " → " << french;
        std::size_t next = 0;
        for (const Field& f : *to) {
            // The argument next++ is evaluated even for a field with its own index. That does no
            // harm, because a format may not mix numbered and unnumbered fields, so next matters
            // only when no field has a number.
            const std::size_t index = f.index.value_or(next++);
            ASSERT_LT(index, from->size()) << english << " → " << french;
            // The English fields are looked up by position, so the first English field stands for
            // argument 0, the second for argument 1 and so on.
            EXPECT_EQ(f.spec, (*from)[index].spec) << english << " → " << french;
        }
    }
    // Fails if the loop found no format at all and so checked nothing.
    EXPECT_GT(formats, 0u);
}

TEST(MessageCatalog, FormatFillsTheTextOfTheLanguage) {
    const struct {
        Locale language;
        std::string expected;
    } rows[] = {
        {Locale::En, "Showing 3 of 12"},
        {Locale::Fr, "3 affichées sur 12"},
    };
    for (const auto& r : rows) {
        LanguageScope scope(r.language);
        EXPECT_EQ(i18n::format("Showing {} of {}", 3, 12), r.expected);
    }
}

// Texts with fields that were once written out per language beside the catalogue: each English format
// still reads as it did in English, and its French as it did in French.
TEST(MessageCatalog, FormatsOfTheModelPanelsToastsAndMasksInBothLanguages) {
    // Each row holds a function rather than a finished string, so that the text is formatted
    // inside the loop below, under the language being tested, and not once while the table is
    // built. The lambdas capture nothing, which lets them convert to plain function pointers.
    const struct {
        std::string (*fill)();
        const char* english;
        const char* french;
    } rows[] = {
        {[] { return i18n::format("{} Off", "Edit"); }, "Edit Off", "Edit désactivé"},
        {[] { return i18n::format("{} On", "Edit"); }, "Edit On", "Edit activé"},
        {[] { return i18n::format("Painting “{}”: click photos to add or remove it · Esc stops", "sea"); },
         "Painting “sea”: click photos to add or remove it · Esc stops",
         "Application de « sea » : cliquez sur les photos pour l'ajouter ou le retirer · Échap pour arrêter"},
        {[] { return i18n::format("Running on {}.", "GPU 0"); }, "Running on GPU 0.", "Exécution sur GPU 0."},
        {[] { return i18n::format("Running on the processor: {}.", "no driver"); },
         "Running on the processor: no driver.", "Exécution sur le processeur : no driver."},
        {[] { return i18n::format("{} GB", 20); }, "20 GB", "20 Go"},
        {[] { return i18n::format(" · {} waiting", 3); }, " · 3 waiting", " · 3 en attente"},
        {[] { return i18n::format("Denoising {}: {} of {} tiles{}", "a.CR3", 2, 9, " · 3 w"); },
         "Denoising a.CR3: 2 of 9 tiles · 3 w", "Débruitage de a.CR3 : 2 tuiles sur 9 · 3 w"},
        {[] {
             return i18n::format(
                 "{} · {}. Kept in the library's “denoise” folder; the oldest ones that no photo "
                 "uses go first when the limit is reached.",
                 "2 x", "5 MB");
         },
         "2 x · 5 MB. Kept in the library's “denoise” folder; the oldest ones that no photo uses go first "
         "when "
         "the limit is reached.",
         "2 x · 5 MB. Conservé dans le dossier « denoise » de la photothèque ; les plus anciens qu'aucune "
         "photo n'utilise partent en premier quand la limite est atteinte."},
        {[] { return i18n::format("Trained on: {}", "WIDER"); }, "Trained on: WIDER", "Entraîné sur : WIDER"},
        {[] { return i18n::format("Checking {}…", "net.onnx"); }, "Checking net.onnx…",
         "Vérification de net.onnx…"},
        {[] { return i18n::format("{}.{} MB", 2, 5); }, "2.5 MB", "2.5 Mo"},
    };
    for (const Locale language : {Locale::En, Locale::Fr}) {
        // Lives for one pass over the table, so the thread's language is restored between passes
        // and after the last.
        LanguageScope scope(language);
        for (const auto& r : rows) EXPECT_EQ(r.fill(), language == Locale::En ? r.english : r.french);
    }
}

// The text without its CJK characters (the names of Japanese and Chinese in the language menu): no CJK
// font is embedded.
std::string without_cjk(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 character gives its length: below 0x80 one byte, below 0xE0
        // two, below 0xF0 three, otherwise four. The text must be valid UTF-8, since i moves by
        // whole characters. "漢" (E6 BC A2) has three bytes and a lead between E3 and E9, so it is
        // dropped; "→" (E2 86 92) also has three but is kept.
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view c = text.substr(i, n);
        // U+3000–U+9FFF and U+FF00–U+FFEF: E3 80 80 … E9 BF BF and EF BC 80 … EF BF AF.
        const bool cjk = n == 3 && ((lead >= 0xE3 && lead <= 0xE9) ||
                                    (lead == 0xEF && static_cast<unsigned char>(c[1]) >= 0xBC));
        if (!cjk) out += c;
        i += n;
    }
    return out;
}

// Inter draws what it has, DejaVu Sans what it lacks: every character of every text, in both languages,
// has a glyph in each interface font (CJK names excepted).
TEST(Fonts, EveryCatalogueCharacterHasAGlyph) {
    testing::Gui gui;
    ImFontAtlas& atlas = testing::shared_atlas();
    // An assertion rather than an expectation: the loops below would check nothing on an empty
    // atlas, and the end of the test indexes the first font.
    ASSERT_EQ(atlas.Fonts.Size, 3);
    // Symbols and French punctuation that must have a glyph whether or not a catalogue text
    // contains them.
    const std::string extra = "▸ ▾ ∩ ✕ ✓ ⌘ ⌥ ⇧ ⌫ → « » ’ … € œ Œ Ÿ — ·";
    for (const ImFont* font : atlas.Fonts) {
        // The function returns the characters the font lacks, so an empty result means full
        // coverage and a failure prints the culprits.
        EXPECT_EQ(kit::fonts::missing_glyphs(*font, extra), "");
        for (const auto& [english, french] : i18n::french().entries()) {
            EXPECT_EQ(kit::fonts::missing_glyphs(*font, without_cjk(english)), "") << english;
            EXPECT_EQ(kit::fonts::missing_glyphs(*font, without_cjk(french)), "") << french;
        }
    }
    // Texts written outside the catalogue: the credits' column heads and a contributor's line in both
    // languages ("Δ" for the line delta), and a title in Greek as a photographer may type one.
    dialogs::about::credits::Contributor someone;
    someone.user = "ada";
    someone.first_commit = "2024-01-02";
    someone.last_commit = "2025-06-07";
    for (const Locale language : {Locale::En, Locale::Fr}) {
        // Set directly, as the loop moves through both languages; the call after the loop leaves
        // the thread in English.
        i18n::set_language(language);
        for (const ImFont* font : atlas.Fonts) {
            // The summary is asked for again under each language, so the characters of both
            // versions are checked.
            EXPECT_EQ(kit::fonts::missing_glyphs(*font, someone.summary()), "") << someone.summary();
            for (const auto& key : dialogs::about::credits::SORT_KEYS) {
                EXPECT_EQ(kit::fonts::missing_glyphs(*font, key.label), "") << key.label;
                EXPECT_EQ(kit::fonts::missing_glyphs(*font, key.column), "") << key.column;
            }
            EXPECT_EQ(kit::fonts::missing_glyphs(*font, "Οδύσσεια, ΑΘΗΝΑ"), "");
        }
    }
    i18n::set_language(Locale::En);
    // Also the counter-check for the empty results above: a character without a glyph really is
    // reported.
    EXPECT_EQ(kit::fonts::missing_glyphs(*atlas.Fonts[0], "漢"), "漢");  // no CJK font is embedded
    EXPECT_EQ(kit::fonts::credits(), "Inter");
}

}  // namespace
}  // namespace vm::ui::kit
