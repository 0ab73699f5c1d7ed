/*
 * Tests the face and AI Denoise model screens at three depths: text and number helpers called
 * directly, pump functions fed with parsed JSON answers and chosen times, and dialogs, tabs and
 * commands driven through test frames and clicks. The two fixtures point the engine's models
 * directory into a folder of their own, act through the app, and read the outcome back from its
 * state, its open dialog and its drawn widgets. The interface language outlives a test, so tests
 * that switch to French set English again at the end. Parked requests and file checks are settled
 * in later frames, so the tests draw frames before they look.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <engine/denoise/state.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <optional>
#include <thread>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/settings/denoise_tab.hpp>
#include <ui/dialogs/settings/faces_tab.hpp>
#include <ui/dialogs/settings/model_row.hpp>
#include <ui/kit/drawn_texts.hpp>
#include <ui/panels/denoise/detail.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>

#include "app_frames.hpp"
#include "denoise/model_folder.hpp"
#include "session/open_library.hpp"
#include "widget_frames.hpp"

namespace vm::ui::panels {
namespace {

namespace fs = std::filesystem;

// Bad JSON is recorded as a non-fatal failure with its text, and the caller goes on with a default
// Value instead of dereferencing an empty result.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
}

// Runs `body` with the interface in French, then back in English.
template <class F>
void in_french(F&& body) {
    // English is set afterwards whatever the language was before. A fatal assertion inside the
    // body returns from the body alone, so the line that restores English still runs.
    i18n::set_language(Locale::Fr);
    body();
    i18n::set_language(Locale::En);
}

// An absent size is kept apart from 0: the first gives an empty text, the second the smallest size
// shown. The English text is also what the face variant must give in French.
struct SizeCase {
    std::optional<std::uint64_t> bytes;
    const char* english;
    const char* french;
};

TEST(ModelTexts, SizesInBothUnits) {
    // The unit is chosen from the byte count before rounding, so 999,999 stays in KB and shows as
    // 1000 KB. KB are whole numbers of at least 1: 0 and 499 both give 1, and 1,500 rounds to 2.
    // MB have one decimal below 10,000,000 bytes and none from there on, so 9,999,999 gives 10.0
    // MB and 10,000,000 gives 10 MB.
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
    // Set explicitly so that the first loop does not depend on the language an earlier test left
    // behind.
    i18n::set_language(Locale::En);
    for (const SizeCase& c : cases) {
        EXPECT_EQ(faces::mb(c.bytes), c.english);
        EXPECT_EQ(denoise::mb(c.bytes), c.english);
    }
    in_french([&] {
        for (const SizeCase& c : cases) {
            EXPECT_EQ(faces::mb(c.bytes), c.english) << "the face variant keeps KB and MB";
            EXPECT_EQ(denoise::mb(c.bytes), c.french);
        }
    });
}

// One model entry as JSON text, with the line expected from each of the two variants for that same
// entry.
struct LicenceCase {
    const char* model;
    const char* faces;
    const char* denoise;
};

TEST(ModelTexts, LicenceLines) {
    // The commercial field counts when it is exactly the string "yes" or "no"; "Yes" and the
    // boolean true both end as unclear terms. An empty name, a licence that is a string instead of
    // an object, and a missing licence all read as unknown. The variants differ for the GPL row
    // alone, and the name "GP" checks that a mere beginning of that word does not bring the GPL
    // wording.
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
        EXPECT_EQ(faces::licence_line(model), c.faces) << c.model;
        EXPECT_EQ(denoise::licence_line(model), c.denoise) << c.model;
    }
}

TEST(ModelTexts, Sentences) {
    // Outer white space is trimmed, the first letter is capitalised, and a full stop is added
    // unless the text already ends in a stop, an exclamation mark or a question mark. Blank input
    // stays empty rather than becoming a lone stop. The accented "é" shows that the capital is
    // made from a whole UTF-8 character, and "ß" that the result can have more letters than the
    // input.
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
        EXPECT_EQ(faces::sentence(in), out) << in;
        EXPECT_EQ(denoise::sentence(in), out) << in;
    }
}

TEST(ModelTexts, DownloadInfoAndSentences) {
    // This entry has a size and no host, while the detector has a host and no size, so between
    // them they reach both forms of the sentence.
    const json::Value entry = parsed(R"({"id":"arc","name":"Arc","role":"embedder","sizeBytes":5000000})");
    const json::Value detector = parsed(R"({"id":"yunet","role":"detector","downloadHost":"github.com"})");

    // The info built for a download, read as the dialog reads it.
    json::Value info = json::Value::object();
    {
        auto s = std::make_unique<engine::Session>();
        testing::AppFrames f(std::move(s));
        face_model::open_download_dialog(f.app, entry);
        const auto* d = std::get_if<dialog::FaceModel>(&f.dialog()->kind);
        // A fatal check, since the lines below read through the pointer.
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->path, "");
        EXPECT_FALSE(d->accepted);
        // Copied out because d points into the open dialog, which the denoise dialog replaces a
        // few lines below and which is gone when this block ends.
        info = d->info;
        // The whole JSON text is compared, so a key added, dropped or renamed fails here. The file
        // name falls back to the id "arc", and the host and the reason are written as null rather
        // than left out.
        EXPECT_EQ(
            json::to_string(info),
            R"({"alreadyInstalled":false,"assumptions":[],"download":"arc","fileName":"arc","host":null,)"
            R"("kind":"known","model":{"id":"arc","name":"Arc","role":"embedder","sizeBytes":5000000},)"
            R"("reason":null,"sizeBytes":5000000})");
        denoise_model::open_download_dialog(f.app, entry);
        const auto* dd = std::get_if<dialog::DenoiseModel>(&f.dialog()->kind);
        ASSERT_NE(dd, nullptr);
        // The domain is what sets this info apart from the face one, whose text above has no such
        // key.
        EXPECT_EQ(dd->info.find("domain")->as_string(), "denoise");
    }
    // Without a host the sentence names the model's own repository; the detector gets no tail.
    EXPECT_EQ(
        face_model::download_sentence(info),
        "Downloads from its own repository. Once it has arrived and checked out, Kestrane Ruzidav installs "
        "it, starts using it and turns face recognition on.");
    // Host and model are enough for the sentence. The model's role decides the ending: for a
    // detector it stops after the installation, where the embedder above is also put to use.
    json::Value det_info = json::Value::object();
    det_info.set("host", "github.com");
    det_info.set("model", detector);
    EXPECT_EQ(
        face_model::download_sentence(det_info),
        "Downloads from github.com. Once it has arrived and checked out, Kestrane Ruzidav installs it.");
    // The same info, still holding a detector, gets the AI Denoise ending from the denoise
    // function, so the role does not shorten the sentence there.
    det_info.set("domain", "denoise");
    EXPECT_EQ(denoise_model::download_sentence(det_info),
              "Downloads from github.com. Once it has arrived and checked out, Kestrane Ruzidav installs it, "
              "starts using it for AI Denoise.");
    in_french([&] {
        EXPECT_TRUE(denoise_model::download_sentence(det_info).starts_with(
            "Téléchargement depuis github.com. Une fois arrivé et vérifié, Kestrane Ruzidav l'installe, "))
            << denoise_model::download_sentence(det_info);
    });
}

TEST(ModelTexts, DenoiseStatusLinesAndCounts) {
    // The percentage is done over total, held at 100: 3 of 12 gives 25, and 13 of 12 gives 100
    // instead of 108.
    EXPECT_EQ(denoise::running_text(3, 12), "Making the denoised picture… 25%");
    EXPECT_EQ(denoise::running_text(13, 12), "Making the denoised picture… 100%");
    EXPECT_EQ(denoise::running_text(1, 8), "Making the denoised picture… 13%")
        << "12.5 rounds away from zero";
    // A total of 0 must not be divided by; it reads as work that has not begun.
    EXPECT_EQ(denoise::running_text(0, 0), "Starting…");
    // The number is how many jobs are ahead, so 0 has a wording of its own instead of "0 ahead".
    EXPECT_EQ(denoise::queued_text(3), "In line for AI Denoise (3 ahead)…");
    EXPECT_EQ(denoise::queued_text(0), "Next up for AI Denoise…");
    // The singular is used for exactly 1; 0 takes the plural, as the last of these cases shows.
    EXPECT_EQ(settings::denoise_tab::count(1, "photo waiting", "photos waiting"), "1 photo waiting");
    EXPECT_EQ(settings::denoise_tab::count(2, "photo waiting", "photos waiting"), "2 photos waiting");
    EXPECT_EQ(settings::denoise_tab::count(0, "photo has its denoised picture.",
                                           "photos have their denoised picture."),
              "0 photos have their denoised picture.");
    in_french([] {
        EXPECT_EQ(denoise::running_text(3, 12), "Création de l'image débruitée… 25 %");
        EXPECT_EQ(denoise::queued_text(2), "En file d'attente pour le débruitage IA (2 avant)…");
    });
}

TEST(ModelTexts, RowProgress) {
    using settings::model_row::Kind;
    // The arguments are the bytes received, the total and the host. The received bytes and the
    // total are formatted separately, so one line can mix KB and MB.
    EXPECT_EQ(settings::model_row::progress_text(Kind::face, 500'000, 1'000'000, "github.com"),
              "500 KB of 1.0 MB from github.com");
    // Once the received bytes reach the total, the line stops counting and says that the file is
    // being checked.
    EXPECT_EQ(settings::model_row::progress_text(Kind::face, 1'000'000, 1'000'000, "h"), "Checking…");
    // With a total of 0 the 10 received bytes must not pass for a finished download. Both numbers
    // then show the smallest size, 1 KB.
    EXPECT_EQ(settings::model_row::progress_text(Kind::face, 10, 0, "h"), "1 KB of 1 KB from h")
        << "no total yet";
    // The fraction stays between 0 and 1: an unknown total gives 0 instead of a division by zero,
    // and 2,000,000 of 1,000,000 is held at 1.
    EXPECT_FLOAT_EQ(settings::model_row::progress_fraction(10, 0), 0.0f);
    EXPECT_FLOAT_EQ(settings::model_row::progress_fraction(2'000'000, 1'000'000), 1.0f);
    EXPECT_FLOAT_EQ(settings::model_row::progress_fraction(250, 1000), 0.25f);
    in_french([] {
        EXPECT_EQ(settings::model_row::progress_text(Kind::denoise, 500'000, 2'000'000, "h"),
                  "500 Ko sur 2.0 Mo depuis h");
        // In a French interface the kind of row decides the wording: the face row keeps its
        // English text and units.
        EXPECT_EQ(settings::model_row::progress_text(Kind::face, 500'000, 2'000'000, "h"),
                  "500 KB of 2.0 MB from h");
    });
}

// The download button's hover text of each kind: the face detector is not put to use, and only AI
// Denoise's text is French in a French interface.
TEST(ModelTexts, DownloadHover) {
    // The first flag picks the model kind, the second the language, and the third is passed on to
    // the hover text, where it removes the part about starting to use the model. The size arrives
    // as finished text, so "39 MB" appears unchanged in the French sentence too.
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
        // Set for each row, so the rows do not depend on their order. The expectations below are
        // non-fatal, so the line after the loop still brings English back.
        i18n::set_language(c.french ? Locale::Fr : Locale::En);
        const models::ModelKind& kind = c.faces ? faces::model_kind() : denoise::model_kind();
        EXPECT_EQ(kind.download_hover("39 MB", "h", c.fixed), c.text) << c.faces << c.french << c.fixed;
    }
    i18n::set_language(Locale::En);
}

// The times are seconds on one clock, and what matters is how long before "now" the last input and
// the last busy input came. A failing row therefore prints those two differences.
struct PaceCase {
    faces::Activity window;
    double now;
    double input;
    double busy;
    bool own_view;
    const char* pace;
};

TEST(Pumps, PaceFromTheWindowAndTheUser) {
    // The default Activity stands for a window in use. The other two are filled by position, so
    // reordering the fields of Activity would change what they mean.
    const faces::Activity focused{};
    const faces::Activity away{false, false, false, false};
    const faces::Activity minimized{false, false, true, true};
    // Far enough in the past that no time window measured from 10.0 can still include it.
    const double never = -1e9;
    // The rows follow the order of precedence. A minimized window gives light and an unfocused one
    // normal, even with input at this very moment. In a focused window recent busy input pauses
    // the scan, other recent input gives light, and without either the scan runs full in its own
    // view and normal elsewhere. An input 3 s old (10.0 - 7.0) no longer counts.
    const PaceCase cases[] = {
        {minimized, 10.0, 10.0, 10.0, true, "light"},  // minimized wins over everything
        {away, 10.0, 10.0, 10.0, true, "normal"},
        {focused, 10.0, 10.0, 9.7, false, "pause"},  // busy input 0.3 s ago
        {focused, 10.0, 10.0, 9.6, false, "light"},  // 0.4 s after: moving counts
        {focused, 10.0, 9.0, never, true, "light"},  // a move 1 s ago
        {focused, 10.0, 7.0, never, false, "normal"},
        {focused, 10.0, 7.0, never, true, "full"},
        {focused, 10.0, never, never, true, "full"},
    };
    for (const PaceCase& c : cases)
        EXPECT_EQ(faces::scan_pace(c.window, c.now, c.input, c.busy, c.own_view), c.pace)
            << c.now - c.input << " " << c.now - c.busy;
}

TEST(Pumps, AnswersKeptWithTheirRhythm) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    VelmoraApp& app = f.app;
    // The last argument is the time of the answer. With photos pending, the next question comes
    // 0.05 s later.
    faces::absorb(app, parsed(R"({"active":true,"pendingPhotos":120,"indexedFaces":7,"inFlight":2})"), 10.0);
    EXPECT_EQ(app.pending_peak, 120U);
    EXPECT_DOUBLE_EQ(app.next_face_pump_at, 10.05);
    // The peak holds the largest pending count of the running scan, so it stays at 120 while 80
    // are left. The bar then shows (120 - 80) / 120, one third.
    faces::absorb(app, parsed(R"({"active":true,"pendingPhotos":80,"indexedFaces":9})"), 11.0);
    EXPECT_EQ(app.pending_peak, 120U);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(app.pending_photos, app.pending_peak), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(30, 120), 0.75f);
    // A peak of 0 means that there is nothing to measure against, and the bar stays empty instead
    // of dividing by zero.
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(5, 0), 0.0f);
    // Nothing pending clears the peak, so the bar of the next scan is measured against that scan's
    // own size.
    faces::absorb(app, parsed(R"({"active":true,"pendingPhotos":0,"indexedFaces":500,"inFlight":0})"), 12.0);
    EXPECT_EQ(app.pending_peak, 0U);
    EXPECT_DOUBLE_EQ(app.next_face_pump_at, 13.0) << "idle: the 1-second rhythm";
    // The count arrives as a string here, which is read as 0 rather than converted to 3.
    faces::absorb(app, parsed(R"({"active":false,"pendingPhotos":"3"})"), 14.0);
    EXPECT_FALSE(app.faces_active);
    EXPECT_EQ(app.pending_photos, 0U);
    EXPECT_DOUBLE_EQ(app.next_face_pump_at, 14.0) << "dormant: asked again on the next frame";

    // The denoise pump has its own rhythm: 0.1 s with work queued and running, 0.5 s when active
    // without work, and 1 s when inactive, where the face pump asks again at once.
    denoise::absorb(
        app, parsed(R"({"active":true,"generation":4,"queued":2,"running":{"done":3,"total":12}})"), 20.0);
    EXPECT_EQ(app.denoise().generation, 4U);
    ASSERT_TRUE(app.denoise().running);
    EXPECT_EQ(*app.denoise().running, (std::pair<std::uint64_t, std::uint64_t>{3, 12}));
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 20.1);
    // A null "running" must clear the pair kept from the answer before, or the progress of a
    // finished job would stay on show.
    denoise::absorb(app, parsed(R"({"active":true,"generation":4,"queued":0,"running":null})"), 21.0);
    EXPECT_FALSE(app.denoise().running);
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 21.5);
    denoise::absorb(app, parsed(R"({"active":false,"queued":0})"), 22.0);
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 23.0);
}

TEST(Pumps, ActivityFromTheFrames) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    VelmoraApp& app = f.app;
    f.frames(2);
    f.feed.push(input::PointerMove{100, 100});
    f.frame();
    f.frame();
    EXPECT_EQ(app.face_pace, "light") << "a move gives light for 3 s";
    const double moved_at = app.last_input_at;
    // A pointer move counts as input but not as busy input; the press below counts as busy and so
    // leads to a pause.
    EXPECT_LT(app.last_busy_input_at, moved_at);
    f.feed.push(input::PointerButton{0, true, 0});
    f.frame();
    const double pressed_at = app.last_busy_input_at;
    EXPECT_GT(pressed_at, moved_at);
    f.feed.push(input::PointerButton{0, false, 0});
    f.frames(1);
    // The face pump is dormant without a model: it runs each frame and keeps the last pace.
    EXPECT_EQ(app.face_pace, "pause");
    while (f.now - pressed_at < 3.2) f.frame();
    // After 3.2 s both the pause after busy input and the 3 s of light have run out. The extra 0.2
    // s leaves room for the release, which was fed a frame after the press.
    EXPECT_EQ(app.face_pace, "normal");
    // The people view is the scan's own view, so the same idle window now goes from normal to
    // full.
    app.state().view = ViewMode::people;
    f.frame();
    EXPECT_EQ(app.face_pace, "full");
    // Losing the focus outweighs the view: the people view is still open, yet the pace falls back
    // to normal.
    f.feed.push(input::Focus{false});
    f.frame();
    EXPECT_EQ(app.face_pace, "normal");
    EXPECT_FALSE(app.scan_focused);
    // A missing entry becomes a default Value, so the comparison below fails with a readable text
    // instead of a null pointer being read.
    const json::Value scan = app.inspect().find("faceScan") ? *app.inspect().find("faceScan") : json::Value();
    EXPECT_EQ(json::to_string(scan), R"({"focused":false,"indexed":0,"pace":"normal","pending":0})");
}

// A library with a denoise models folder and no model: raw photos and a JPEG.
struct DenoiseSetup : ::testing::Test {
    // Holds the library and the models folder. It is declared before the app so that it is
    // destroyed after it, members going in reverse order.
    denoise_test::Folder dir;
    std::unique_ptr<testing::AppFrames> f;
    std::vector<catalog::PhotoId> raws;
    catalog::PhotoId jpeg;

    // The library is opened while the session is still at hand, then the session moves into the
    // app. If the opening fails, the fatal assertion ends the set-up and the test body does not
    // run, so no test meets an empty app pointer.
    void SetUp() override {
        auto s = std::make_unique<engine::Session>();
        ASSERT_TRUE(s->open_library(dir.path / "lib.vmlx"));
        f = std::make_unique<testing::AppFrames>(std::move(s));
        // Set before the first frame or command, so that the app looks for models in this folder
        // from the start.
        engine::denoise::state(f->s()).models_dir = models();
        fs::create_directories(models());
        for (int i = 0; i < 2; ++i)
            raws.push_back(add("r" + std::to_string(i) + ".dng", catalog::MediaKind::Raw));
        jpeg = add("j.jpg", catalog::MediaKind::Image);
    }
    // Takes the app and its session down while the folder they work in is still held.
    void TearDown() override { f.reset(); }
    fs::path models() const { return dir.path / "models"; }
    // No image file is written; the photo exists as a catalog record alone. The "dng" argument is
    // the same for the JPEG, so the kind and the file name are what tell the photos apart.
    catalog::PhotoId add(const std::string& name, catalog::MediaKind kind) {
        engine::Session& s = f->s();
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file((dir.path / name).string()),
                                      name, "dng", 30, 20, "2026-01-01T00:00:00");
        p.kind = kind;
        // The id is copied first because the photo is moved into the operation on the next line.
        const catalog::PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // Success and failure both come back as a string, the answer as JSON and the error as its
    // message, so a test can compare either directly.
    std::string run(std::string_view name, std::string_view params) {
        auto r = f->app.run(name, parsed(params));
        return r ? json::to_string(*r) : r.error();
    }
    // The extra text is pasted inside the object after the id, so it must begin with a comma: for
    // a photo with id 7, the text ,"enabled":false gives {"id":7,"enabled":false}.
    std::string toggle(catalog::PhotoId id, std::string_view more = "") {
        return run("denoise.toggle", "{\"id\":" + std::to_string(id.value) + std::string(more) + "}");
    }
    // Writes the files without running a command, so the app has to notice the model by itself in
    // later frames. The settings that select it are written after the model, so they do not name
    // one that is not there yet.
    void install_model() {
        denoise_test::add_model(models(), "m", "m", "model bytes");
        denoise_test::write_file(models() / "settings.json", R"({"model":"m"})");
    }
};

TEST_F(DenoiseSetup, ParametersAreChecked) {
    // A negative number, a string of digits and a fraction are refused with one and the same
    // message; none is converted or rounded.
    EXPECT_EQ(run("denoise.toggle", R"({"id":-3})"), "denoise.toggle: id must be a photo id");
    EXPECT_EQ(run("denoise.toggle", R"({"id":"12"})"), "denoise.toggle: id must be a photo id");
    EXPECT_EQ(run("denoise.toggle", R"({"id":1.5})"), "denoise.toggle: id must be a photo id");
    EXPECT_EQ(toggle(raws[0], R"(,"enabled":"yes")"), "denoise.toggle: enabled must be true or false");
    // A refused command also leaves its message in the status line, not just in its answer.
    EXPECT_EQ(f->app.state().status, "denoise.toggle: enabled must be true or false");
    // Without an id the command falls back on the selection, and this fixture has selected
    // nothing.
    EXPECT_EQ(run("denoise.toggle", "{}"), "select a raw photo");
    EXPECT_EQ(run("modelSetup.cancel", "{}"), "modelSetup.cancel: use kind denoise");
    EXPECT_EQ(run("modelSetup.cancel", R"({"kind":"faces"})"), "modelSetup.cancel: use kind denoise");
    // Nothing parked: cancelling still answers and says so.
    EXPECT_EQ(run("modelSetup.cancel", R"({"kind":"denoise"})"), R"({"cancelled":true})");
    EXPECT_EQ(f->app.state().status, "Pending photo action cancelled");
    EXPECT_FALSE(f->app.denoise().parked);
}

TEST_F(DenoiseSetup, ParkedThenDroppedOrResumed) {
    const std::string id = std::to_string(raws[0].value);
    // Without a model the toggle parks the request, opens the set-up and keeps the switch ticked.
    EXPECT_EQ(toggle(raws[0]), R"({"photo":)" + id + R"(,"setupRequired":true})");
    // Fatal, because the next line reads through the optional.
    ASSERT_TRUE(f->app.denoise().parked);
    EXPECT_EQ(f->app.denoise().parked->photo, raws[0]);
    EXPECT_EQ(f->app.state().status, "Install a denoise model to enable AI Denoise on this photo");
    ASSERT_NE(f->dialog(), nullptr);
    const auto* tab = std::get_if<dialog::Settings>(&f->dialog()->kind);
    ASSERT_NE(tab, nullptr) << "no download is offered: the AI Denoise tab with its install button";
    EXPECT_EQ(tab->tab, "denoise");
    // This question is what keeps the switch ticked while the engine has nothing enabled yet. It
    // is answered per photo, so the other raw photo's switch stays clear.
    EXPECT_TRUE(panels::denoise::parked::denoise_requested(f->app, raws[0]));
    EXPECT_FALSE(panels::denoise::parked::denoise_requested(f->app, raws[1]));
    // The command only records the request and opens the dialog; drawing the tab and running the
    // pump take frames.
    f->frames(3);
    EXPECT_TRUE(f->rect("modelSetup:cancel:denoise")) << "the tab shows the parked request";
    EXPECT_TRUE(f->app.denoise().parked) << "still no model: the pump keeps it";

    // A second toggle of the same photo withdraws it and turns AI Denoise off in the engine.
    const std::string off = toggle(raws[0]);
    EXPECT_NE(off.find(R"("enabled":false)"), std::string::npos) << off;
    EXPECT_FALSE(f->app.denoise().parked);

    // Parked for A, then "enabled": false for B drops it as well.
    EXPECT_NE(toggle(raws[0]).find("setupRequired"), std::string::npos);
    // There is one parked request for the whole app, so switching AI Denoise off for a different
    // photo clears it too.
    EXPECT_NE(toggle(raws[1], R"(,"enabled":false)").find(R"("enabled":false)"), std::string::npos);
    EXPECT_FALSE(f->app.denoise().parked);

    // Parked, then the library opening changes: the pump drops it with its message.
    EXPECT_NE(toggle(raws[0]).find("setupRequired"), std::string::npos);
    // The request belongs to one opening of the library, not just to a photo id, so marking a new
    // opening is enough to make it stale. The pump notices this in the frames that follow.
    engine::OpenLibrary{f->s()}.mark_reopened();
    f->frames(2);
    EXPECT_FALSE(f->app.denoise().parked);
    EXPECT_EQ(f->app.state().status, "Pending photo action cancelled because its library or photo changed");
}

// Another library opened or restored, or the model download cancelled, drops the parked request, whether
// the command then succeeds or not; other commands leave it parked.
TEST_F(DenoiseSetup, CommandsThatDropTheParkedRequest) {
    const struct {
        const char* command;
        const char* params;
        bool drops;
    } cases[] = {
        {"denoise.models.downloadCancel", "{}", true},
        {"view.detail", "{}", false},
        {"denoise.models.list", "{}", false},
        {"file.restoreLibrary", "{}", true},
        {"app.openLibrary", R"({"path":"/nonexistent/Other.vmlx"})", true},  // last: the library may change
    };
    for (const auto& c : cases) {
        // Each row parks a request of its own, which needs an empty slot to start from.
        EXPECT_NE(toggle(raws[0]).find("setupRequired"), std::string::npos) << c.command;
        ASSERT_TRUE(f->app.denoise().parked) << c.command;
        (void)f->app.run(c.command, parsed(c.params));
        EXPECT_EQ(f->app.denoise().parked.has_value(), !c.drops) << c.command;
        // A row that keeps the request would otherwise hand it to the next one, whose toggle of
        // the same photo would then withdraw it instead of parking it.
        f->app.denoise().parked.reset();
    }
}

TEST_F(DenoiseSetup, ResumesOnceAModelIsReadyAndNotDuringADrag) {
    EXPECT_NE(toggle(raws[1]).find("setupRequired"), std::string::npos);
    ASSERT_TRUE(f->app.run("library.select", parsed("{\"ids\":[" + std::to_string(raws[1].value) + "]}")));
    // An open interaction plays the part of a slider being dragged. Enabling AI Denoise in the
    // middle of it would mix two edits, so the resume has to wait.
    const auto begun = f->s().begin_interaction("Amount");
    ASSERT_TRUE(begun) << begun.error().to_string();
    // Installed while the interaction is open, so that the model is ready and the drag is what
    // remains to hold the request back.
    install_model();
    for (int i = 0; i < 60; ++i) f->frame();  // three seconds of frames: the drag holds it back
    EXPECT_TRUE(f->app.denoise().parked);
    ASSERT_TRUE(f->s().end_interaction());
    // Stops as soon as the request is taken up; the limit of 60 frames turns a request that is
    // never resumed into a failed check rather than an endless loop.
    for (int i = 0; i < 60 && f->app.denoise().parked; ++i) f->frame();
    EXPECT_FALSE(f->app.denoise().parked);
    EXPECT_EQ(f->app.state().status, "AI Denoise is enabled on the requesting photo");
    const auto settings = f->s().develop_of(raws[1]);
    ASSERT_TRUE(settings);
    // The switch is optional in the settings. Where it is not set, an amount above 0 counts as on.
    EXPECT_TRUE(settings->enhance.denoise_on.value_or(settings->enhance.denoise > 0.0));
    // With a model the toggle goes to the engine: a JPEG is refused there, not parked.
    EXPECT_EQ(toggle(jpeg).find("setupRequired"), std::string::npos);
    EXPECT_FALSE(f->app.denoise().parked);
}

TEST_F(DenoiseSetup, DetailRowsFollowThePhotoState) {
    testing::WidgetFrames w;
    catalog::PhotoId shown = raws[0];
    bool applicable = true;
    // The rows read the photo and the flag by reference in each frame, so changing those two
    // variables later in the test is enough to show another photo.
    w.body = [&] {
        denoise::detail_toggle(f->app, shown, false, applicable);
        denoise::detail_status(f->app, shown, 0.0);
    };
    w.frames(2);
    ASSERT_TRUE(w.has("denoise:enabled"));
    ASSERT_TRUE(w.has("denoise:setup")) << "no model: the status offers the set-up";
    // Ticking the switch parks the request; it stays ticked, so the next click turns it off again.
    w.click(testing::WidgetFrames::centre(w.rect("denoise:enabled")));
    ASSERT_TRUE(f->app.denoise().parked);
    EXPECT_EQ(f->app.denoise().parked->photo, raws[0]);
    w.click(testing::WidgetFrames::centre(w.rect("denoise:enabled")));
    EXPECT_FALSE(f->app.denoise().parked);
    w.click(testing::WidgetFrames::centre(w.rect("denoise:setup")));
    EXPECT_TRUE(f->app.denoise().parked) << "Set up AI Denoise… asks for the switch on";
    // Clears the request left by the set-up button, so that the last check begins with nothing
    // parked.
    ASSERT_TRUE(f->app.run("modelSetup.cancel", parsed(R"({"kind":"denoise"})")));
    // A JPEG: the switch is disabled and no status shows.
    shown = jpeg;
    applicable = false;
    // The new photo shows up when the body is drawn again; before that the old widgets would still
    // be found.
    w.frames(2);
    EXPECT_FALSE(w.has("denoise:setup"));
    // The switch is still drawn for a JPEG, so the click does land on it and must have no effect.
    w.click(testing::WidgetFrames::centre(w.rect("denoise:enabled")));
    EXPECT_FALSE(f->app.denoise().parked);
}

// A session whose face models folder lists one recognition model with a download that cannot arrive.
struct FaceModelFrames : ::testing::Test {
    // Declared before the app so that the folder outlives it, as in the fixture above.
    denoise_test::Folder dir;
    std::unique_ptr<testing::AppFrames> f;
    void SetUp() override {
        f = std::make_unique<testing::AppFrames>(std::make_unique<engine::Session>());
        engine::faces::state(f->s()).models_dir = dir.path / "faces";
        // The checksum has the 64 characters of a SHA-256 in hexadecimal. No file ever has to
        // match it, because the download does not arrive.
        denoise_test::write_file(
            dir.path / "faces" / "catalog.json",
            R"({"models":[{"url":"https://127.0.0.1:9/cat-net.onnx","id":"cat-net","name":"Cat net","version":"1",)"
            R"("role":"embedder","licence":{"name":"MIT","commercial":"yes","notice":"n"},"provenance":"p",)"
            R"("sha256":")" +
                std::string(64, 'a') +
                R"(","sizeBytes":1234,"input":{"width":16,"height":16},"output":{"kind":"embedding","dim":8}}]})");
    }
    // Gives null both when no dialog is open and when it is of another kind. The pointer leads
    // into the open dialog, so it has to be fetched again after a click or frame that may replace
    // that dialog.
    template <class D>
    const D* open_as() const {
        return f->dialog() != nullptr ? std::get_if<D>(&f->dialog()->kind) : nullptr;
    }
    // Draws frames until every file the dialog opened on has been read off the frame thread.
    void wait_for_inspections() {
        // A thousand rounds with a 5 ms sleep allow at least 5 s of real time. The sleep matters
        // because the file is read on another thread, while the frames advance the test's own
        // clock and could all pass before the reading is done.
        constexpr int kFrames = 1'000;
        constexpr auto kFrameGap = std::chrono::milliseconds(5);
        for (int i = 0; i < kFrames && !f->app.face_model_inspections().empty(); ++i) {
            f->frame();
            std::this_thread::sleep_for(kFrameGap);
        }
        // A fatal failure here ends this helper but not the test that called it, which continues
        // with its own checks.
        ASSERT_TRUE(f->app.face_model_inspections().empty()) << "a file was not read in time";
    }
};

TEST_F(FaceModelFrames, NothingIsFetchedBeforeTheBoxIsTicked) {
    f->open(Dialog{dialog::Settings{"faces"}});
    f->frames(2);
    ASSERT_TRUE(f->rect("check:settings.facesEnabled"));
    ASSERT_TRUE(f->rect("faces:download:cat-net")) << "a recognition model with a pinned download";
    f->click("faces:download:cat-net");
    const auto* d = open_as<dialog::FaceModel>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->info.find("download")->as_string(), "cat-net");
    f->frames(1);  // the dialog that took the Settings' place only measured itself in its first frame
    EXPECT_TRUE(f->rect("check:faceModel.accept"));
    EXPECT_FALSE(f->rect("faceModel:page")) << "no source and no licence address: no link";

    // Confirming with the box clear does nothing.
    f->click("button:dialogOk");
    ASSERT_NE(open_as<dialog::FaceModel>(), nullptr);
    EXPECT_TRUE(f->app.face_download_ids.empty());

    f->click("check:faceModel.accept");
    // Ticking the box must leave the dialog open; acceptance is recorded in it and acts when the
    // user confirms.
    ASSERT_NE(open_as<dialog::FaceModel>(), nullptr);
    EXPECT_TRUE(open_as<dialog::FaceModel>()->accepted);
    // Starting a download must raise this number; the old value is kept for the comparison after
    // the click.
    const auto before = f->app.face_models_generation;
    f->click("button:dialogOk");
    const auto* tab = open_as<dialog::Settings>();
    ASSERT_NE(tab, nullptr) << "the download started: the Faces tab replaces the dialog";
    EXPECT_EQ(tab->tab, "faces");
    EXPECT_GT(f->app.face_models_generation, before);
    // The engine lists the download; nothing listens on port 9, so it may have failed already, and only
    // then has it left the watch list.
    const auto listed = f->s().execute("faces.models.downloads", json::Value::object());
    ASSERT_TRUE(listed);
    // Stays empty if the download is not listed, so the comparison with "failed" below then fails
    // too.
    std::string state;
    for (const json::Value& d : listed->find("downloads")->as_array())
        if (d.find("id")->as_string() == "cat-net") state = d.find("state")->as_string();
    if (f->app.face_download_ids.empty())
        EXPECT_EQ(state, "failed") << json::to_string(*listed);
    else
        EXPECT_EQ(f->app.face_download_ids, std::vector<std::string>{"cat-net"});

    // Nothing listens on port 9: the download fails, leaves the watch list silently, and the row offers
    // Try again.
    for (int i = 0; i < 400 && !f->app.face_download_ids.empty(); ++i) f->frame();
    EXPECT_TRUE(f->app.face_download_ids.empty());
    EXPECT_FALSE(f->app.state().toast) << "no message for a failed download";
    // At 0.05 s a frame, 40 frames are 2 s, enough for one more reading of the list.
    f->frames(40);  // the list is read again within 1.5 s
    EXPECT_TRUE(f->rect("faces:download:cat-net"));
}

TEST_F(FaceModelFrames, AFileThatCannotBeUsedOnlyCloses) {
    const fs::path junk = dir.path / "junk.onnx";
    denoise_test::write_file(junk, "not a model");
    // A missing file is refused by the call itself, while a file that exists opens the dialog at
    // once and is judged later.
    EXPECT_FALSE(face_model::open_dialog(f->app, (dir.path / "missing.onnx").string()));
    EXPECT_EQ(f->dialog(), nullptr) << "a failed inspection opens nothing";
    ASSERT_TRUE(face_model::open_dialog(f->app, junk.string()));
    ASSERT_NE(open_as<dialog::FaceModel>(), nullptr);
    EXPECT_TRUE(open_as<dialog::FaceModel>()->info.is_null()) << "checking until the file is read";
    wait_for_inspections();
    f->frames(3);
    const auto* d = open_as<dialog::FaceModel>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->info.find("kind")->as_string(), "unsupported");
    // An unsupported file leaves nothing to accept and nothing to cancel, so the one button just
    // closes the dialog.
    EXPECT_FALSE(f->rect("check:faceModel.accept"));
    EXPECT_FALSE(f->rect("button:dialogCancel"));
    f->click("button:dialogOk");
    EXPECT_EQ(f->dialog(), nullptr);
    // Confirming must not have put an entry for the refused file beside the catalog.
    EXPECT_TRUE(fs::is_empty(dir.path / "faces") || !fs::exists(dir.path / "faces" / "junk"));
    // Installing refuses without the box, whatever the caller.
    EXPECT_EQ(face_model::install(f->app, junk.string(), json::Value::object(), false).error(),
              "Tick the box to accept the model's terms first");
    // Here the terms are accepted, so the refusal comes from the empty info, which names no file.
    EXPECT_EQ(denoise_model::install(f->app, json::Value::object(), true).error(),
              "There is no model file to install");
}

// A file is read off the frame thread: the dialog opens at once in its checking state (the file named, no
// terms, nothing to accept), then shows the file as the inspect command describes it. A checking dialog
// closed, or replaced by another file's, never shows the first file.
TEST_F(FaceModelFrames, TheDialogChecksTheFileBeforeItShowsIt) {
    const fs::path net = dir.path / "net.onnx";
    denoise_test::write_file(net, "not a network");
    // Both files are unsupported, so the path in the dialog is what tells whose answer is shown.
    const fs::path other = dir.path / "other.onnx";
    denoise_test::write_file(other, "not a model");

    f->open(Dialog{dialog::Settings{"faces"}});
    ASSERT_TRUE(face_model::open_dialog(f->app, net.string()));
    const auto* checking = open_as<dialog::FaceModel>();
    ASSERT_NE(checking, nullptr);
    EXPECT_EQ(checking->path, net.string());
    EXPECT_TRUE(checking->info.is_null());
    // Confirming a dialog that is still checking installs nothing.
    EXPECT_EQ(face_model::install(f->app, checking->path, checking->info, checking->accepted).error(),
              "Tick the box to accept the model's terms first");
    wait_for_inspections();
    f->frames(2);
    const auto* shown = open_as<dialog::FaceModel>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->info.find("kind")->as_string(), "unsupported");
    // Asks the engine's command about the same file, so that the dialog is compared with a full
    // description and not with selected fields.
    json::Value inspect = json::Value::object();
    inspect.set("path", net.string());
    const auto described = f->s().execute("faces.models.inspect", inspect);
    ASSERT_TRUE(described);
    EXPECT_EQ(json::to_string(shown->info), json::to_string(*described));
    EXPECT_FALSE(f->rect("faceModel:checking"));

    // Closed while checking: the file's answer opens nothing.
    f->app.state().dialog.reset();
    ASSERT_TRUE(face_model::open_dialog(f->app, net.string()));
    // Closes the dialog while the check is still pending; its answer then has no dialog to go to
    // and must not open one.
    f->app.state().dialog.reset();
    wait_for_inspections();
    EXPECT_EQ(f->dialog(), nullptr);

    // A second file opened while the first is checked: only the second shows.
    ASSERT_TRUE(face_model::open_dialog(f->app, net.string()));
    // Replaces the first dialog while its file is still being read. The wait lasts until both
    // answers are in, so a late answer for the first file would show up here.
    ASSERT_TRUE(face_model::open_dialog(f->app, other.string()));
    wait_for_inspections();
    ASSERT_NE(open_as<dialog::FaceModel>(), nullptr);
    EXPECT_EQ(open_as<dialog::FaceModel>()->path, other.string());
    EXPECT_EQ(open_as<dialog::FaceModel>()->info.find("kind")->as_string(), "unsupported");
}

// The model dialogs' own lines as drawn: a face dialog still checking its file names it in the
// interface's language; the provenance line is French in the AI Denoise dialog only.
TEST_F(FaceModelFrames, DialogLinesInBothLanguages) {
    const json::Value entry = parsed(R"({"id":"arc","name":"Arc","role":"embedder","provenance":"WIDER"})");
    // A path with an empty info is the checking state, so this dialog can be drawn without
    // starting a real inspection.
    const Dialog checking{dialog::FaceModel{(dir.path / "net.onnx").string(), json::Value(), false}};
    // The domain is passed for AI Denoise and left out for the face dialog, matching how the two
    // infos differ.
    const Dialog denoise{dialog::DenoiseModel{model_info::download_info(entry, "denoise"), false}};
    const Dialog face{dialog::FaceModel{"", model_info::download_info(entry, std::nullopt), false}};
    const struct {
        Locale language;
        // Refers to the dialogs declared above, which must live as long as the table.
        const Dialog& open;
        std::string_view line;
    } cases[] = {
        {Locale::En, checking, "Checking net.onnx…"}, {Locale::Fr, checking, "Vérification de net.onnx…"},
        {Locale::En, denoise, "Trained on: WIDER"},   {Locale::Fr, denoise, "Entraîné sur : WIDER"},
        {Locale::Fr, face, "Trained on: WIDER"},
    };
    for (const auto& c : cases) {
        // Both places that hold the language are set before the dialog opens, so that they agree
        // in the frames drawn for the row.
        f->app.state().language = c.language;
        i18n::set_language(c.language);
        f->open(c.open);
        f->frames(2);
        std::vector<std::string> drawn;
        // ImGui's draw data belongs to the frame just drawn and is replaced by the next one, so
        // the texts are collected before another frame runs.
        for (const drawn::Text& t : drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas()))
            drawn.push_back(t.text);
        // The line must equal one whole drawn text. On failure the complete list is printed, which
        // shows a wrong language or a line that was split.
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), c.line), drawn.end())
            << c.line << " not among " << ::testing::PrintToString(drawn);
    }
    i18n::set_language(Locale::En);
}

}  // namespace
}  // namespace vm::ui::panels
