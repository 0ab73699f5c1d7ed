// The texts of the model kinds in the Settings window's model tabs and their dialogs, in English and
// French: sizes, licences, sentences, download offers, progress and the AI Denoise counts.
#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <optional>
#include <string>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/settings/denoise_tab.hpp>
#include <ui/dialogs/settings/model_row.hpp>
#include <ui/panels/denoise/detail.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>

#include "app_frames.hpp"
#include "parsed_json.hpp"

namespace vm::ui::dialogs::settings {
namespace {

using testing::parsed;

// Runs `body` with the interface in French, then back in English.
template <class F>
void in_french(F&& body) {
    // The interface language is process-wide state here, so the body must run to its end between
    // the two calls. A failed ASSERT inside a lambda leaves only that lambda, so English is still
    // put back.
    kit::i18n::set_language(kit::Locale::Fr);
    body();
    kit::i18n::set_language(kit::Locale::En);
}

// An empty `bytes` means the size is unknown and gives no text at all, unlike 0, which is a size.
// The `french` column holds for the denoise texts alone.
struct SizeCase {
    std::optional<std::uint64_t> bytes;
    const char* english;
    const char* french;
};

TEST(ModelTexts, SizesInBothUnits) {
    // The unit and the decimals are chosen from the exact byte count, and rounding comes after:
    // 999'999 is still below a million, so 999.999 becomes "1000 KB", and 9'999'999 still gets one
    // decimal and becomes "10.0 MB", while 10'000'000 gets none. Sizes under 1 KB, 0 included,
    // read as 1 KB, and a size above 1000 MB stays in MB.
    const SizeCase cases[] = {
        {std::nullopt, "", ""},
        {0, "1 KB", "1 Ko"},
        {499, "1 KB", "1 Ko"},
        {1'500, "2 KB", "2 Ko"},
        {999'999, "1000 KB", "1000 Ko"},
        {1'000'000, "1.0 MB", "1.0 Mo"},
        {2'500'000, "2.5 MB", "2.5 Mo"},
        {9'999'999, "10.0 MB", "10.0 Mo"},
        {10'000'000, "10 MB", "10 Mo"},
        {232'000, "232 KB", "232 Ko"},
        {1'234'567'890, "1235 MB", "1235 Mo"},
    };
    // Set outright, so the English column does not depend on the language an earlier test left
    // behind.
    kit::i18n::set_language(kit::Locale::En);
    for (const SizeCase& c : cases) {
        EXPECT_EQ(panels::faces::mb(c.bytes), c.english);
        EXPECT_EQ(panels::denoise::mb(c.bytes), c.english);
    }
    in_french([&] {
        for (const SizeCase& c : cases) {
            EXPECT_EQ(panels::faces::mb(c.bytes), c.english) << "the face variant keeps KB and MB";
            EXPECT_EQ(panels::denoise::mb(c.bytes), c.french);
        }
    });
}

// One licence in JSON with the line expected from each kind of model. The two columns differ only
// where the name begins with "GPL" and commercial use is "yes".
struct LicenceCase {
    const char* model;
    const char* faces;
    const char* denoise;
};

TEST(ModelTexts, LicenceLines) {
    // Only the exact strings "yes" and "no" settle commercial use: "Yes" and the boolean true both
    // read as unclear terms. An empty name, a licence that is a plain string and a missing licence
    // all fall back to "Unknown licence". "GP" is shorter than the GPL prefix and must not be
    // taken for it.
    const LicenceCase cases[] = {
        {R"({"licence":{"name":"MIT","commercial":"yes"}})", "MIT · commercial use allowed",
         "MIT · commercial use allowed"},
        {R"({"licence":{"name":"MIT","commercial":"Yes"}})", "MIT · terms unclear", "MIT · terms unclear"},
        {R"({"licence":{"name":"CC-BY-NC-4.0","commercial":"no"}})", "CC-BY-NC-4.0 · non-commercial use only",
         "CC-BY-NC-4.0 · non-commercial use only"},
        {R"({"licence":{"name":"GPL-3.0","commercial":"yes"}})", "GPL-3.0 · commercial use allowed",
         "GPL-3.0 · commercial use subject to GPL conditions"},
        {R"({"licence":{"name":"GP","commercial":"yes"}})", "GP · commercial use allowed",
         "GP · commercial use allowed"},
        {R"({"licence":{"name":"","commercial":true}})", "Unknown licence · terms unclear",
         "Unknown licence · terms unclear"},
        {R"({"licence":"MIT"})", "Unknown licence · terms unclear", "Unknown licence · terms unclear"},
        {R"({})", "Unknown licence · terms unclear", "Unknown licence · terms unclear"},
    };
    for (const LicenceCase& c : cases) {
        const json::Value model = parsed(c.model);
        EXPECT_EQ(panels::faces::licence_line(model), c.faces) << c.model;
        EXPECT_EQ(panels::denoise::licence_line(model), c.denoise) << c.model;
    }
}

TEST(ModelTexts, Sentences) {
    // Blanks are trimmed first, so a text of blanks alone stays empty and gets no full stop. The
    // first letter is raised as a whole UTF-8 character, not as a byte: "é" becomes "É", and "ß"
    // grows into "SS". A full stop is added only where the text does not already end in ".", "!"
    // or "?".
    const std::pair<const char*, const char*> cases[] = {
        {"  the download failed  ", "The download failed."},
        {"Done!", "Done!"},
        {"really?", "Really?"},
        {"ends.", "Ends."},
        {"", ""},
        {" \t\n ", ""},
        {"été chaud", "Été chaud."},
        {"ßig", "SSig."},
        {"1 file", "1 file."},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(panels::faces::sentence(in), out) << in;
        EXPECT_EQ(panels::denoise::sentence(in), out) << in;
    }
}

TEST(ModelTexts, DownloadInfoAndSentences) {
    // This entry has no downloadHost, which is what makes the host null in the info below and
    // leads to the sentence without a host name.
    const json::Value entry = parsed(R"({"id":"arc","name":"Arc","role":"embedder","sizeBytes":5000000})");
    const json::Value detector = parsed(R"({"id":"yunet","role":"detector","downloadHost":"github.com"})");

    // The info built for a download, read as the dialog reads it.
    json::Value info = json::Value::object();
    {
        auto s = std::make_unique<engine::Session>();
        testing::AppFrames f(std::move(s));
        dialogs::face_model::open_download_dialog(f.app, entry);
        const auto* d = f.dialog()->get_if<dialogs::face_model::FaceModel>();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->path, "");
        // The terms box starts unticked, so opening the dialog never counts as accepting.
        EXPECT_FALSE(d->accepted);
        // Copied, because `d` points into the open dialog: the next dialog takes its place, and
        // `f` ends with this block while the sentences below still need the info.
        info = d->info;
        // The whole info is compared as text, so a field added, dropped or renamed fails here.
        // With no file name in the entry, the id "arc" serves as one.
        EXPECT_EQ(
            json::to_string(info),
            R"({"alreadyInstalled":false,"assumptions":[],"download":"arc","fileName":"arc","host":null,)"
            R"("kind":"known","model":{"id":"arc","name":"Arc","role":"embedder","sizeBytes":5000000},)"
            R"("reason":null,"sizeBytes":5000000})");
        dialogs::denoise_model::open_download_dialog(f.app, entry);
        const auto* dd = f.dialog()->get_if<dialogs::denoise_model::DenoiseModel>();
        ASSERT_NE(dd, nullptr);
        // The denoise dialog marks its info with this domain; the face info compared above has no
        // such field.
        EXPECT_EQ(dd->info.find("domain")->as_string(), "denoise");
    }
    // Without a host the sentence names the model's own repository; the detector gets no tail.
    EXPECT_EQ(
        dialogs::face_model::download_sentence(info),
        "Downloads from its own repository. Once it has arrived and checked out, Kestrane Ruzidav installs "
        "it, starts using it and turns face recognition on.");
    // Built by hand with just a host and a model. The model's role "detector" is what ends the
    // face sentence after "installs it".
    json::Value det_info = json::Value::object();
    det_info.set("host", "github.com");
    det_info.set("model", detector);
    EXPECT_EQ(
        dialogs::face_model::download_sentence(det_info),
        "Downloads from github.com. Once it has arrived and checked out, Kestrane Ruzidav installs it.");
    // The model in this info still has the role "detector", yet the denoise sentence keeps its
    // tail about starting to use it: the role shortens only the face sentence.
    det_info.set("domain", "denoise");
    EXPECT_EQ(dialogs::denoise_model::download_sentence(det_info),
              "Downloads from github.com. Once it has arrived and checked out, Kestrane Ruzidav installs it, "
              "starts using it for AI Denoise.");
    in_french([&] {
        // Only the beginning is compared, so the French tail can change without failing this test.
        EXPECT_TRUE(dialogs::denoise_model::download_sentence(det_info).starts_with(
            "Téléchargement depuis github.com. Une fois arrivé et vérifié, Kestrane Ruzidav l'installe, "))
            << dialogs::denoise_model::download_sentence(det_info);
    });
}

TEST(ModelTexts, DenoiseStatusLinesAndCounts) {
    // The share is done over total: 3 of 12 is 25%. A count past the total, 13 of 12, is held at
    // 100% instead of showing 108%.
    EXPECT_EQ(panels::denoise::running_text(3, 12), "Making the denoised picture… 25%");
    EXPECT_EQ(panels::denoise::running_text(13, 12), "Making the denoised picture… 100%");
    EXPECT_EQ(panels::denoise::running_text(1, 8), "Making the denoised picture… 13%")
        << "12.5 rounds away from zero";
    // A total of 0 means the amount of work is not known yet, so a text without a percentage is
    // shown and nothing is divided by zero.
    EXPECT_EQ(panels::denoise::running_text(0, 0), "Starting…");
    EXPECT_EQ(panels::denoise::queued_text(3), "In line for AI Denoise (3 ahead)…");
    EXPECT_EQ(panels::denoise::queued_text(0), "Next up for AI Denoise…");
    // Only 1 takes the singular; 0 takes the plural, as English has it.
    EXPECT_EQ(denoise_tab::count(1, "photo waiting", "photos waiting"), "1 photo waiting");
    EXPECT_EQ(denoise_tab::count(2, "photo waiting", "photos waiting"), "2 photos waiting");
    EXPECT_EQ(denoise_tab::count(0, "photo has its denoised picture.", "photos have their denoised picture."),
              "0 photos have their denoised picture.");
    // French sets a space before the percent sign, so the number and the sign cannot be one fixed
    // piece shared by both languages.
    in_french([] {
        EXPECT_EQ(panels::denoise::running_text(3, 12), "Création de l'image débruitée… 25 %");
        EXPECT_EQ(panels::denoise::queued_text(2), "En file d'attente pour le débruitage IA (2 avant)…");
    });
}

TEST(ModelTexts, RowProgress) {
    using dialogs::settings::model_row::Kind;
    EXPECT_EQ(dialogs::settings::model_row::progress_text(Kind::face, 500'000, 1'000'000, "github.com"),
              "500 KB of 1.0 MB from github.com");
    // All bytes are in but the model is not installed yet, so the row names the check instead of
    // showing a full count.
    EXPECT_EQ(dialogs::settings::model_row::progress_text(Kind::face, 1'000'000, 1'000'000, "h"),
              "Checking…");
    // A total of 0 must not pass for a finished download although 10 is more than 0; it is printed
    // like any size under 1 KB.
    EXPECT_EQ(dialogs::settings::model_row::progress_text(Kind::face, 10, 0, "h"), "1 KB of 1 KB from h")
        << "no total yet";
    // Without a total the bar stays empty rather than dividing by zero, and in the next case twice
    // the total is held at a full bar.
    EXPECT_FLOAT_EQ(dialogs::settings::model_row::progress_fraction(10, 0), 0.0f);
    EXPECT_FLOAT_EQ(dialogs::settings::model_row::progress_fraction(2'000'000, 1'000'000), 1.0f);
    EXPECT_FLOAT_EQ(dialogs::settings::model_row::progress_fraction(250, 1000), 0.25f);
    in_french([] {
        EXPECT_EQ(dialogs::settings::model_row::progress_text(Kind::denoise, 500'000, 2'000'000, "h"),
                  "500 Ko sur 2.0 Mo depuis h");
        // The kind decides the language: the face row stays English, units included, even in a
        // French interface.
        EXPECT_EQ(dialogs::settings::model_row::progress_text(Kind::face, 500'000, 2'000'000, "h"),
                  "500 KB of 2.0 MB from h");
    });
}

// The download button's hover text of each kind: the face detector is not put to use, and only AI
// Denoise's text is French in a French interface.
TEST(ModelTexts, DownloadHover) {
    // `fixed` is true for the face detector, whose text leaves out "starts using it". The size is
    // handed in as finished text, which is why "39 MB" stays as it is inside the French sentence.
    const struct {
        bool faces;
        bool french;
        bool fixed;
        std::string_view text;
    } cases[] = {
        {true, false, false,
         "Shows the model's terms, then downloads 39 MB from h and installs it, starts using it. Nothing "
         "else "
         "is sent."},
        {true, false, true,
         "Shows the model's terms, then downloads 39 MB from h and installs it. Nothing else is sent."},
        {true, true, false,
         "Shows the model's terms, then downloads 39 MB from h and installs it, starts using it. Nothing "
         "else "
         "is sent."},
        {false, false, false,
         "Shows the model's terms, then downloads 39 MB from h, installs it and starts using it. Nothing "
         "else "
         "is sent."},
        {false, true, false,
         "Affiche les conditions du modèle, puis télécharge 39 MB depuis h, l'installe et commence à "
         "l'utiliser. Rien d'autre n'est envoyé."},
    };
    for (const auto& c : cases) {
        // Set for each row, so the rows can stand in any order.
        kit::i18n::set_language(c.french ? kit::Locale::Fr : kit::Locale::En);
        const panels::models::ModelKind& kind =
            c.faces ? panels::faces::model_kind() : panels::denoise::model_kind();
        // On failure the three flags print as digits that name the row: "101" is the face detector
        // in an English interface.
        EXPECT_EQ(kind.download_hover("39 MB", "h", c.fixed), c.text) << c.faces << c.french << c.fixed;
    }
    // The last row leaves French set when the loop ends, and tests that run later expect English.
    kit::i18n::set_language(kit::Locale::En);
}

}  // namespace
}  // namespace vm::ui::dialogs::settings
