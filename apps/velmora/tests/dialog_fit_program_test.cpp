// Dialogs that fit the window, as a person meets them under Xvfb (VM_TEST_WINDOW=1): the window is
// resized through the X server to 1600 × 1000 and 1366 × 768, each dialog the menus open is opened, and
// its button row is read back from the window's widgets inside the window. Export with its watermark
// ticked (the tallest body) is confirmed by a real click on OK and the file is read back from disk.
// Texts that must not be cut (the Settings tabs from the first frame shown, the commands' names of
// Keyboard Shortcuts, the empty lists of the masking and versions panels) are read back, in English and in
// French, from the window's draw lists and widget rectangles. Every view, with the panels and dialog whose
// rows are longest, is walked at 900 × 560, 1366 × 768 and 1920 × 1080 in both languages for controls that
// share pixels. Without the window the cases skip.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ui_remote.hpp"

// Xlib last: its macros (None, Status…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::dialog_fit_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::Box;

constexpr const char* kTitle = "Orvane Kestrane Ruzidav";
constexpr const char* kPhoto = "jpeg/IMG_5910.jpg";
constexpr int kPolls = 600;
constexpr auto kPollGap = std::chrono::milliseconds(50);

struct WindowSize {
    const char* name;
    int width;
    int height;
};
constexpr WindowSize kSizes[] = {{"1600x1000", 1600, 1000}, {"1366x768", 1366, 768}};

// Three distinct copies of one camera JPEG (bytes added after its end mark: the same picture).
struct PhotoLibrary : testing::DrivenLibrary {
    bool fill() { return add_copies(kPhoto, 3); }
    fs::path out() const { return home.path / "Pictures" / "Kestrane Ruzidav Exports"; }
};

void screenshot(testing::UiRemote& r, std::string_view name) {
    const char* dir = std::getenv("VM_ARTIFACT_DIR");
    if (dir == nullptr) return;
    fs::create_directories(dir);
    const fs::path shot = fs::path(dir) / fmt::format("dialog-fit-{}.png", name);
    r.ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", shot.string()));
}

// The window resized through the X server, once the program reports the new size.
void resize(testing::UiRemote& r, testing::XInput& x, const WindowSize& size, double scale) {
    x.resize(size.width, size.height);
    const std::string wanted = fmt::format("[{}.0,{}.0]", size.width / scale, size.height / scale);
    EXPECT_EQ(json::to_string(at(r.inspect_until([&](const json::Value& v) {
                  return json::to_string(at(v, {"window"})) == wanted;
              }),
                                 {"window"})),
              wanted);
}

// `box` (x, y, width, height) lies within `outer`.
::testing::AssertionResult inside(const Box& box, const Box& outer) {
    if (box[0] >= outer[0] && box[1] >= outer[1] && box[0] + box[2] <= outer[0] + outer[2] &&
        box[1] + box[3] <= outer[1] + outer[3])
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << fmt::format("[{}, {}, {} x {}] outside [{}, {}, {} x {}]", box[0], box[1], box[2], box[3],
                          outer[0], outer[1], outer[2], outer[3]);
}

// The window of `size`, in points.
Box window_box(const WindowSize& size, double scale) {
    return Box{0.0f, 0.0f, static_cast<float>(size.width / scale), static_cast<float>(size.height / scale)};
}

// The picture of a JPEG file as djpeg decodes it (binary PPM): width, height and RGB bytes.
struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb;
};

std::optional<Picture> decode(const fs::path& jpeg, const fs::path& scratch) {
    const fs::path ppm = scratch / (jpeg.stem().string() + ".ppm");
    if (std::system(fmt::format("djpeg -pnm -outfile '{}' '{}'", ppm.string(), jpeg.string()).c_str()) != 0)
        return std::nullopt;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    Picture p;
    int depth = 0;
    in >> magic >> p.width >> p.height >> depth;
    in.get();
    if (magic != "P6" || depth != 255 || p.width <= 0 || p.height <= 0) return std::nullopt;
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    in.read(p.rgb.data(), static_cast<std::streamsize>(p.rgb.size()));
    return in ? std::optional<Picture>(std::move(p)) : std::nullopt;
}

// Samples of the two pictures that differ by more than a few levels within the rectangle of fractions
// [x0, x1) × [y0, y1) of the picture.
std::size_t differing(const Picture& a, const Picture& b, double x0, double x1, double y0, double y1) {
    constexpr int kTolerance = 12;
    std::size_t n = 0;
    for (int y = static_cast<int>(y0 * a.height); y < static_cast<int>(y1 * a.height); ++y)
        for (int x = static_cast<int>(x0 * a.width); x < static_cast<int>(x1 * a.width); ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3 + c;
                if (std::abs(static_cast<unsigned char>(a.rgb[i]) - static_cast<unsigned char>(b.rgb[i])) >
                    kTolerance)
                    ++n;
            }
    return n;
}

// The rectangles of the dialog, its OK button and its Cancel button (none without one), read from one
// frame's widget list once the OK button stays in place.
struct DialogBoxes {
    std::optional<Box> window, ok, cancel;
};

// The rectangle of the widget `name` in one frame's widget list (a "ui.widgets" reply), or none.
std::optional<Box> box_of(const json::Value& list, std::string_view name) {
    const std::optional<json::Value> rect = testing::widget_rect(list, name);
    if (!rect || !rect->is_array() || rect->as_array().size() != 4) return std::nullopt;
    const auto& v = rect->as_array();
    return Box{static_cast<float>(v[0].number_as_f64()), static_cast<float>(v[1].number_as_f64()),
               static_cast<float>(v[2].number_as_f64()), static_cast<float>(v[3].number_as_f64())};
}

DialogBoxes dialog_boxes(testing::UiRemote& r) {
    (void)r.wait_for("button:dialogOk");
    const json::Value list = r.ok("ui.widgets");
    return DialogBoxes{box_of(list, "dialog:window"), box_of(list, "button:dialogOk"),
                       box_of(list, "button:dialogCancel")};
}

std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    if (fs::exists(dir))
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(DialogFit, EveryDialogKeepsItsButtonRowInsideTheWindowAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    PhotoLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    testing::UiRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no XTest input to the window";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    // The dialogs the menus open, with their parameters; Export twice: plain and with its watermark.
    const struct {
        const char* command;
        const char* params;
        const char* tick;  // a check box ticked once it is open, or none
    } dialogs[] = {
        {"dialog.export", "{}", nullptr},
        {"dialog.export", "{}", "check:exportWatermark"},
        {"dialog.rename", "{}", nullptr},
        {"dialog.captureTime", R"({"mode":"shift"})", nullptr},
        {"dialog.labelNames", "{}", nullptr},
        {"dialog.autoStack", "{}", nullptr},
        {"dialog.allMetadata", "{}", nullptr},
        {"dialog.newAlbum", "{}", nullptr},
        {"dialog.newSmartAlbum", "{}", nullptr},
        {"dialog.createPreset", "{}", nullptr},
        {"dialog.copySettings", "{}", nullptr},
        {"dialog.cull", "{}", nullptr},
        {"dialog.mergeHdr", "{}", nullptr},
        {"app.settings", "{}", nullptr},
        {"app.about", "{}", nullptr},
        {"app.shortcuts", "{}", nullptr},
        {"app.whatsNew", "{}", nullptr},
    };
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        resize(r, *x, size, scale);
        for (const auto& d : dialogs) {
            SCOPED_TRACE(fmt::format("{}{}", d.command, d.tick ? " ticked" : ""));
            r.command("library.select", R"({"ids":[1,2],"active":1})");
            r.command(d.command, d.params);
            ASSERT_TRUE(r.wait_for("dialog:window"));
            if (d.tick != nullptr) {
                r.click(d.tick);
                ASSERT_TRUE(r.wait_for("field:exportWmText"));
            }
            const DialogBoxes boxes = dialog_boxes(r);
            ASSERT_TRUE(boxes.window && boxes.ok);
            EXPECT_TRUE(inside(*boxes.window, window_box(size, scale)));
            EXPECT_TRUE(inside(*boxes.ok, *boxes.window));
            if (boxes.cancel) {
                EXPECT_TRUE(inside(*boxes.cancel, *boxes.window));
            }
            screenshot(r, fmt::format("{}-{}{}", size.name, d.command, d.tick ? "-ticked" : ""));
            r.ok("ui.dialog.cancel");
            for (int i = 0; i < kPolls && r.rect_of("dialog:window"); ++i)
                std::this_thread::sleep_for(kPollGap);
        }
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(DialogFit, ExportWithItsWatermarkIsConfirmedByARealClickOnOkAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    PhotoLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    testing::UiRemote r(lib.start_ui(true, "fr"));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no XTest input to the window";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    const auto centre = [&](const Box& b) {
        return std::pair{(b[0] + b[2] / 2.0) * scale, (b[1] + b[3] / 2.0) * scale};
    };
    // Photo 1 at 1600 × 1000 with the mark ticked and its text typed, photo 2 at 1366 × 768 with the
    // mark the dialog remembers, then photo 3 at 1366 × 768 with the mark unticked.
    const struct {
        const WindowSize& size;
        std::uint64_t photo;
        bool click_tick;  // the mark's check box clicked (ticking or unticking it)
        bool marked;
    } rounds[] = {{kSizes[0], 1, true, true}, {kSizes[1], 2, false, true}, {kSizes[1], 3, true, false}};
    std::size_t exported = 0;
    for (const auto& round : rounds) {
        SCOPED_TRACE(fmt::format("{} photo {}", round.size.name, round.photo));
        resize(r, *x, round.size, scale);
        r.command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", round.photo));
        r.command("dialog.export");
        const std::optional<Box> tick = r.wait_for("check:exportWatermark");
        ASSERT_TRUE(tick);
        const std::optional<Box> before = r.wait_for("dialog:window");
        ASSERT_TRUE(before);
        if (round.click_tick) {
            const auto [tx, ty] = centre(*tick);
            x->click(tx, ty);
        }
        if (round.marked) {
            ASSERT_TRUE(r.wait_for("field:exportWmText"));
            if (round.photo == 1) {
                const std::optional<Box> text = r.wait_for("field:exportWmText");
                const auto [fx, fy] = centre(*text);
                x->click(fx, fy);
                for (const char* key : {"V", "E", "L", "M", "O", "R", "A"}) x->key(key, {XK_Shift_L});
            }
        }
        const DialogBoxes boxes = dialog_boxes(r);
        const std::optional<Box> window = boxes.window, ok = boxes.ok;
        ASSERT_TRUE(window && ok);
        EXPECT_TRUE(inside(*window, window_box(round.size, scale)));
        EXPECT_TRUE(inside(*ok, *window));
        // The left edge stays where it was before the body's scroll bar came.
        EXPECT_FLOAT_EQ((*window)[0], (*before)[0]);
        screenshot(r, fmt::format("{}-export-photo{}{}", round.size.name, round.photo,
                                  round.marked ? "-watermark" : ""));
        const auto [ox, oy] = centre(*ok);
        x->click(ox, oy);
        ++exported;
        const json::Value ended = r.inspect_until([&](const json::Value& v) {
            return at(v, {"export", "running"}).is_null() && files_in(lib.out()) == exported;
        });
        EXPECT_EQ(files_in(lib.out()), exported) << json::to_string(ended);
        EXPECT_FALSE(r.rect_of("dialog:window"));
    }
    // Photos 2 and 3 are the same picture: exported with the mark and without, they differ in the
    // bottom right corner where the mark stands, and hardly anywhere else.
    const auto marked = decode(lib.out() / "IMG_0001.jpg", lib.home.path);
    const auto plain = decode(lib.out() / "IMG_0002.jpg", lib.home.path);
    ASSERT_TRUE(marked && plain);
    ASSERT_EQ(marked->width, plain->width);
    ASSERT_EQ(marked->height, plain->height);
    EXPECT_GT(differing(*marked, *plain, 0.6, 1.0, 0.85, 1.0), 100u);
    EXPECT_LT(differing(*marked, *plain, 0.0, 0.5, 0.0, 0.5), 10u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The texts the last frame drew, as the window's draw lists hold them (a text cut by its clip rectangle
// is listed as far as it shows; a wrapped text's lines joined by a blank).
std::vector<std::string> drawn_texts(const json::Value& inspection) {
    std::vector<std::string> out;
    if (const json::Value texts = at(inspection, {"texts"}); texts.is_array())
        for (const auto& t : texts.as_array())
            if (const json::Value* text = t.find("text"); text != nullptr && text->is_string())
                out.push_back(text->as_string());
    return out;
}

// `wanted` is drawn whole in `texts`.
::testing::AssertionResult drawn_whole(const std::vector<std::string>& texts, std::string_view wanted) {
    for (const std::string& t : texts)
        if (t == wanted) return ::testing::AssertionSuccess();
    std::string cut;
    for (const std::string& t : texts)
        if (!t.empty() && t.size() < wanted.size() && wanted.starts_with(t)) cut += " \"" + t + "\"";
    return ::testing::AssertionFailure()
           << "\"" << wanted << "\" is not drawn whole" << (cut.empty() ? std::string() : ", only" + cut);
}

// The texts of one language the cases below look for.
struct Language {
    const char* code;
    std::array<const char*, 6> settings_tabs;  // in the order of the tabs' keys below
    const char* copy_settings;                 // the label of dialog.copySettings in Keyboard Shortcuts
    const char* no_masks;                      // the masks' list while the photo has none
    const char* no_versions;                   // the versions' list while the photo has none
};
constexpr const char* kSettingsTabs[] = {"general", "import", "performance", "interface", "faces", "denoise"};
const Language kLanguages[] = {
    {"en",
     {"General", "Import", "Performance", "Interface", "Faces", "AI Denoise"},
     "Choose Edit Settings to Copy…",
     "No masks yet. Choose a mask type above.",
     "No versions yet. Create one to keep this look."},
    {"fr",
     {"Général", "Importer", "Performances", "Interface", "Visages", "Réduction du bruit IA"},
     "Choisir les réglages à copier…",
     "Aucun masque pour l'instant. Choisissez un type de masque ci-dessus.",
     "Aucune version pour l'instant. Créez-en une pour garder ce rendu."},
};

// The program in `language` under Xvfb, its X input, and the window's scale.
struct WindowRun {
    PhotoLibrary lib;
    std::optional<testing::UiRemote> r;
    std::unique_ptr<testing::XInput> x;
    double scale = 1.0;

    // False (with a failure or a skip recorded) when the program could not be driven.
    bool start(std::string_view language) {
        if (!lib.fill()) return false;
        r.emplace(lib.start_ui(true, language));
        if (!r->client) return false;
        r->ok("ui.set", R"({"view":"photoGrid"})");
        x = testing::XInput::open(kTitle);
        if (!x) return false;
        scale = at(r->ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
        return true;
    }
    void quit() {
        r->ok("app.quit");
        EXPECT_EQ(r->program->wait(), 0) << r->program->err();
    }
    void close_dialog() {
        r->ok("ui.dialog.cancel");
        for (int i = 0; i < kPolls && r->rect_of("dialog:window"); ++i) std::this_thread::sleep_for(kPollGap);
    }
};

// Settings opened over the control channel, with no input after it: every tab is drawn whole in the
// first frame that shows the dialog and once the program has gone idle, and lies inside the dialog.
TEST(DialogFit, SettingsShowsEveryTabWholeFromItsFirstFrameInBothLanguagesAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        WindowRun run;
        ASSERT_TRUE(run.start(language.code));
        testing::UiRemote& r = *run.r;
        for (const WindowSize& size : kSizes) {
            SCOPED_TRACE(size.name);
            // At the first size, the window as the program opened it: nothing is drawn but for the
            // command.
            if (&size == &kSizes[0])
                EXPECT_EQ(json::to_string(at(r.ok("ui.inspect"), {"window"})),
                          fmt::format("[{}.0,{}.0]", size.width / run.scale, size.height / run.scale));
            else
                resize(r, *run.x, size, run.scale);
            r.command("app.settings");
            // Looks as fast as the channel answers, until a frame shows the first tab's text.
            json::Value first;
            for (int i = 0; i < kPolls * 10; ++i) {
                first = r.ok("ui.inspect");
                const auto texts = drawn_texts(first);
                if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                        return t.starts_with(std::string(language.settings_tabs[0]).substr(0, 3));
                    }))
                    break;
            }
            {
                SCOPED_TRACE("first frame shown");
                const auto texts = drawn_texts(first);
                for (const char* tab : language.settings_tabs) EXPECT_TRUE(drawn_whole(texts, tab));
            }
            r.settle(10);
            const DialogBoxes boxes = dialog_boxes(r);
            ASSERT_TRUE(boxes.window);
            EXPECT_TRUE(inside(*boxes.window, window_box(size, run.scale)));
            const auto texts = drawn_texts(r.ok("ui.inspect"));
            for (std::size_t i = 0; i < std::size(kSettingsTabs); ++i) {
                SCOPED_TRACE(kSettingsTabs[i]);
                const std::optional<testing::Box> tab =
                    r.rect_of(fmt::format("button:settingsTab-{}", kSettingsTabs[i]));
                ASSERT_TRUE(tab);
                EXPECT_TRUE(inside(*tab, *boxes.window));
                EXPECT_TRUE(drawn_whole(texts, language.settings_tabs[i]));
            }
            screenshot(r, fmt::format("{}-{}-settings", size.name, language.code));
            run.close_dialog();
        }
        run.quit();
    }
}

// Keyboard Shortcuts shows its commands' names whole, and their shortcut buttons inside the dialog.
TEST(DialogFit, KeyboardShortcutsShowsCommandNamesWholeInBothLanguagesAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        WindowRun run;
        ASSERT_TRUE(run.start(language.code));
        testing::UiRemote& r = *run.r;
        for (const WindowSize& size : kSizes) {
            SCOPED_TRACE(size.name);
            resize(r, *run.x, size, run.scale);
            r.command("app.shortcuts");
            ASSERT_TRUE(r.wait_for("dialog:window"));
            r.settle(10);
            const DialogBoxes boxes = dialog_boxes(r);
            ASSERT_TRUE(boxes.window);
            EXPECT_TRUE(inside(*boxes.window, window_box(size, run.scale)));
            // Every command's name, as wide as its text measures, ends before its shortcut's button
            // begins; its buttons lie within the dialog's width.
            const json::Value list = r.ok("ui.widgets");
            std::size_t names = 0;
            for (const auto& w : list.as_array()) {
                const json::Value* id = w.find("id");
                constexpr std::string_view kName = "text:shortcutName-";
                if (id == nullptr || !id->is_string() || !id->as_string().starts_with(kName)) continue;
                const std::string command = id->as_string().substr(kName.size());
                SCOPED_TRACE(command);
                ++names;
                const auto name = box_of(list, id->as_string());
                const auto shortcut = box_of(list, "button:shortcut-" + command);
                const auto reset = box_of(list, "button:shortcutReset-" + command);
                ASSERT_TRUE(name && shortcut && reset);
                EXPECT_LE((*name)[0] + (*name)[2], (*shortcut)[0]);
                // Rows below the list's fold stand lower than the dialog: their columns are compared.
                const Box across{(*shortcut)[0], (*boxes.window)[1],
                                 (*reset)[0] + (*reset)[2] - (*shortcut)[0], 1.0f};
                EXPECT_TRUE(inside(across, *boxes.window));
            }
            EXPECT_GE(names, 50u) << "the commands' names are listed as widgets";
            screenshot(r, fmt::format("{}-{}-shortcuts", size.name, language.code));
            // The search typed into its field narrows the list to Copy Settings' row, drawn whole.
            const std::optional<testing::Box> field = r.wait_for("field:shortcutsSearch");
            ASSERT_TRUE(field);
            run.x->click(((*field)[0] + (*field)[2] / 2.0f) * run.scale,
                         ((*field)[1] + (*field)[3] / 2.0f) * run.scale);
            r.settle(4);
            for (const char* key : {"c", "o", "p"}) run.x->key(key);
            r.settle(10);
            EXPECT_TRUE(drawn_whole(drawn_texts(r.ok("ui.inspect")), language.copy_settings));
            screenshot(r, fmt::format("{}-{}-shortcuts-search", size.name, language.code));
            for (int i = 0; i < 3; ++i) run.x->key("BackSpace");
            r.settle(10);
            run.close_dialog();
        }
        run.quit();
    }
}

// The right panels of a photo without masks or versions say so in a text drawn whole inside the
// panel, at its default width and at its narrowest: Masking opened by the M key, Versions by the
// control channel.
TEST(DialogFit, EmptyRightPanelsSayItWholeInBothLanguagesAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    const struct {
        const char* name;
        const char* key;     // the key that opens it, or none
        const char* widget;  // the empty list's text
        const char* Language::*text;
    } panels[] = {{"masking", "m", "text:masksEmpty", &Language::no_masks},
                  {"versions", nullptr, "text:versionsEmpty", &Language::no_versions}};
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        WindowRun run;
        ASSERT_TRUE(run.start(language.code));
        testing::UiRemote& r = *run.r;
        r.command("library.select", R"({"ids":[1],"active":1})");
        r.ok("ui.set", R"({"view":"detail","tool":""})");
        ASSERT_TRUE(r.wait_for("canvas:image"));
        for (const auto& panel : panels) {
            SCOPED_TRACE(panel.name);
            if (panel.key != nullptr)
                run.x->key(panel.key);
            else
                r.ok("ui.set", fmt::format(R"({{"right":"{}"}})", panel.name));
            EXPECT_EQ(r.until([&] { return at(r.ui(), {"right"}); },
                              [&](const json::Value& v) { return v == json::Value(panel.name); }),
                      json::Value(panel.name));
            for (const WindowSize& size : kSizes) {
                SCOPED_TRACE(size.name);
                resize(r, *run.x, size, run.scale);
                for (const int width : {270, 250}) {
                    SCOPED_TRACE(width);
                    r.ok("ui.set", fmt::format(R"({{"rightWidth":{}}})", width));
                    r.settle(10);
                    screenshot(r, fmt::format("{}-{}-{}-{}", size.name, language.code, panel.name, width));
                    EXPECT_TRUE(drawn_whole(drawn_texts(r.ok("ui.inspect")), language.*panel.text));
                    const std::optional<testing::Box> box = r.wait_for("panel:right_panel");
                    const std::optional<testing::Box> text = r.wait_for(panel.widget);
                    EXPECT_TRUE(box && text);
                    if (box && text) {
                        EXPECT_TRUE(inside(*text, *box));
                    }
                }
            }
        }
        run.quit();
    }
}

// The cases below run in French, where the texts are longest: the tag help of Rename Photos and of the
// import dialog read back whole within the part of its list that is drawn, the import dialog's buttons in
// view while the help opens and closes, the merge dialogs' buttons and options whole, and a failed
// confirmation's toast in the interface language with its text undimmed in the window's pixels.

// The rectangles of one frame's widgets whose names start with `prefix`, in the order drawn.
std::vector<std::pair<std::string, Box>> boxes_starting(const json::Value& list, std::string_view prefix) {
    std::vector<std::pair<std::string, Box>> out;
    if (!list.is_array()) return out;
    for (const auto& w : list.as_array()) {
        const json::Value* id = w.find("id");
        const json::Value* rect = w.find("rect");
        if (id == nullptr || !id->is_string() || !id->as_string().starts_with(prefix) || rect == nullptr ||
            !rect->is_array() || rect->as_array().size() != 4)
            continue;
        const auto& v = rect->as_array();
        out.emplace_back(
            id->as_string(),
            Box{static_cast<float>(v[0].number_as_f64()), static_cast<float>(v[1].number_as_f64()),
                static_cast<float>(v[2].number_as_f64()), static_cast<float>(v[3].number_as_f64())});
    }
    return out;
}

// `box` lies within `outer` from left to right (a list that scrolls may hide it above or below).
::testing::AssertionResult across_inside(std::string_view name, const Box& box, const Box& outer) {
    if (box[0] >= outer[0] && box[0] + box[2] <= outer[0] + outer[2]) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << fmt::format("{} spans x {} to {}, shown from {} to {}", name, box[0], box[0] + box[2], outer[0],
                          outer[0] + outer[2]);
}

// A real click at the middle of the widget `name` once it stays in place; false when it is not shown.
bool click_widget(testing::UiRemote& r, testing::XInput& x, std::string_view name, double scale) {
    const std::optional<Box> b = r.wait_for(name);
    if (!b) return false;
    x.click(((*b)[0] + (*b)[2] / 2.0) * scale, ((*b)[1] + (*b)[3] / 2.0) * scale);
    return true;
}

// A real click on the dialog's button `name` closes the dialog. A dialog whose body grew after its button
// was read (a preview that arrived) has the button elsewhere when the click lands: then the click is tried
// again where the button now stands; a click on a button that stayed in place and left the dialog open
// fails.
::testing::AssertionResult closes_on_click(testing::UiRemote& r, testing::XInput& x, std::string_view name,
                                           double scale) {
    constexpr int kTries = 3;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::optional<Box> clicked = r.wait_for(name);
        if (!clicked) return ::testing::AssertionFailure() << name << " is not shown";
        x.click(((*clicked)[0] + (*clicked)[2] / 2.0) * scale, ((*clicked)[1] + (*clicked)[3] / 2.0) * scale);
        bool moved = false;
        for (int i = 0; i < kPolls && !moved; ++i) {
            if (!r.rect_of("dialog:window")) return ::testing::AssertionSuccess();
            const std::optional<Box> now = r.rect_of(name);  // none while the dialog closes
            moved = now && *now != *clicked;
            std::this_thread::sleep_for(kPollGap);
        }
        if (!moved)
            return ::testing::AssertionFailure()
                   << fmt::format("a click on {} at [{}, {}, {} x {}] left the dialog open", name,
                                  (*clicked)[0], (*clicked)[1], (*clicked)[2], (*clicked)[3]);
    }
    return ::testing::AssertionFailure() << name << " moved under each of " << kTries << " clicks";
}

// The tag help of template `key` as one frame shows it: every tag's description and example, the
// directives and the notes lie across within the part of their list and frame that is drawn, and that
// part within the dialog; the dialog within the window and its OK button within the dialog.
void expect_whole_tag_help(testing::UiRemote& r, std::string_view key, const Box& window) {
    ASSERT_TRUE(r.wait_for(fmt::format("pane:{}Tags", key)));
    ASSERT_TRUE(r.wait_for("dialog:window"));
    const DialogBoxes boxes = dialog_boxes(r);
    const json::Value list = r.ok("ui.widgets");
    const auto list_part = boxes_starting(list, fmt::format("pane:{}Tags", key));
    const auto frame_part = boxes_starting(list, fmt::format("pane:{}TagHelp", key));
    ASSERT_TRUE(boxes.window && boxes.ok && list_part.size() == 1 && frame_part.size() == 1);
    EXPECT_TRUE(inside(*boxes.window, window));
    EXPECT_TRUE(inside(*boxes.ok, *boxes.window));
    EXPECT_TRUE(across_inside("the list", list_part[0].second, *boxes.window));
    EXPECT_TRUE(across_inside("the frame", frame_part[0].second, *boxes.window));
    const auto cells = boxes_starting(list, fmt::format("label:{}TagText-", key));
    const auto examples = boxes_starting(list, fmt::format("label:{}TagExample-", key));
    EXPECT_EQ(cells.size(), 14u);
    EXPECT_EQ(examples.size(), 14u);
    for (const auto& cell : {cells, examples})
        for (const auto& [name, box] : cell) EXPECT_TRUE(across_inside(name, box, list_part[0].second));
    const auto notes = boxes_starting(list, fmt::format("label:{}TagNote-", key));
    EXPECT_EQ(notes.size(), 6u);
    for (const auto& [name, box] : notes) EXPECT_TRUE(across_inside(name, box, list_part[0].second));
    for (const auto& [name, box] : boxes_starting(list, fmt::format("label:{}TagDirectives", key)))
        EXPECT_TRUE(across_inside(name, box, list_part[0].second));
}

// Waits until no dialog is shown.
void wait_closed(testing::UiRemote& r) {
    for (int i = 0; i < kPolls && r.rect_of("dialog:window"); ++i) std::this_thread::sleep_for(kPollGap);
    EXPECT_FALSE(r.rect_of("dialog:window"));
}

// Every dialog the command table opens (its rows named "dialog.…", run with two photos selected) answers a
// real click on its buttons at both sizes: Cancel closes it (OK where it has no Cancel), with nothing
// done; Create Smart Album's OK, clicked, makes the album it names. A field that took the keyboard back
// every frame held on to a press on either button, so that neither click did anything.
TEST(DialogFit, EveryDialogTheCommandsOpenAnswersARealClickOnItsButtonsAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    WindowRun run;
    ASSERT_TRUE(run.start("en"));
    testing::UiRemote& r = *run.r;
    testing::XInput& x = *run.x;
    const double scale = run.scale;
    r.command("library.select", R"({"ids":[1,2],"active":1})");
    std::vector<std::string> openers;
    const json::Value rows = r.ok("engine.commands");
    ASSERT_TRUE(rows.is_array());
    for (const json::Value& row : rows.as_array()) {
        const json::Value id = at(row, {"id"});
        if (id.is_string() && id.as_string().starts_with("dialog.") &&
            at(row, {"enabled"}) == json::Value(true))
            openers.push_back(id.as_string());
    }
    ASSERT_GE(openers.size(), 10u) << "the table's dialog rows were not found";
    // The journal's commands but the previews a dialog runs while it is open (Auto Stack's count).
    const auto changes = [&r] {
        std::string out;
        const json::Value journal = r.command("journal.list", "{}");
        if (journal.is_array())
            for (const json::Value& entry : journal.as_array())
                if (at(entry, {"params", "preview"}) != json::Value(true)) out += json::to_string(entry);
        return out;
    };
    const std::string albums_before = json::to_string(r.command("albums.list", "{}"));
    const std::string changes_before = changes();
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        resize(r, x, size, scale);
        std::size_t opened = 0;
        for (const std::string& opener : openers) {
            SCOPED_TRACE(opener);
            r.command(opener, "{}");
            if (!r.wait_for("dialog:window")) continue;  // a row that opens a window of its own, or none
            ++opened;
            const DialogBoxes boxes = dialog_boxes(r);
            ASSERT_TRUE(boxes.ok);
            EXPECT_TRUE(
                closes_on_click(r, x, boxes.cancel ? "button:dialogCancel" : "button:dialogOk", scale));
            if (r.rect_of("dialog:window")) r.ok("ui.dialog.cancel");
            wait_closed(r);
        }
        EXPECT_GE(opened, 10u);
    }
    EXPECT_EQ(json::to_string(r.command("albums.list", "{}")), albums_before) << "a Cancel made an album";
    EXPECT_EQ(changes(), changes_before) << "a Cancel ran a command";
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        resize(r, x, size, scale);
        const std::string name = fmt::format("Clicked {}", size.name);
        r.command("dialog.newSmartAlbum", fmt::format(R"({{"name":"{}"}})", name));
        ASSERT_TRUE(r.wait_for("dialog:window"));
        EXPECT_TRUE(closes_on_click(r, x, "button:dialogOk", scale));
        EXPECT_NE(json::to_string(r.command("albums.list", "{}")).find(fmt::format(R"("name":"{}")", name)),
                  std::string::npos)
            << "OK made no album";
        if (r.rect_of("dialog:window")) r.ok("ui.dialog.cancel");
    }
    run.quit();
}

TEST(DialogFit, RenamePhotosTagHelpShowsEveryTagWholeAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    PhotoLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    testing::UiRemote r(lib.start_ui(true, "fr"));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no XTest input to the window";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        resize(r, *x, size, scale);
        r.command("library.select", R"({"ids":[1,2],"active":1})");
        r.settle(3);
        x->key("F2");
        ASSERT_TRUE(click_widget(r, *x, "button:renameTemplateTags", scale)) << "F2 opened no Rename Photos";
        expect_whole_tag_help(r, "renameTemplate", window_box(size, scale));
        screenshot(r, fmt::format("{}-rename-tags", size.name));
        // The help stays open from one opening of the dialog to the next: closed as it was found.
        ASSERT_TRUE(click_widget(r, *x, "button:renameTemplateTags", scale));
        for (int i = 0; i < kPolls && r.rect_of("pane:renameTemplateTags"); ++i)
            std::this_thread::sleep_for(kPollGap);
        x->key("Escape");
        wait_closed(r);
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A card of three distinct copies of the camera JPEG, for the import dialog.
fs::path fill_card(const PhotoLibrary& lib) {
    const fs::path card = lib.home.path / "card";
    fs::create_directories(card);
    for (int i = 0; i < 3; ++i) {
        const fs::path copy = card / fmt::format("DSC_{:04}.jpg", i);
        fs::copy_file(testing::sample_dir() / kPhoto, copy);
        std::ofstream(copy, std::ios::app | std::ios::binary) << "card " << i;
    }
    return card;
}

TEST(DialogFit, ImportKeepsItsButtonsInViewAsItsTagHelpOpensAndClosesAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    PhotoLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path card = fill_card(lib);
    testing::UiRemote r(lib.start_ui(true, "fr"));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no XTest input to the window";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    const auto buttons_in_view = [&](const WindowSize& size, std::string_view when) {
        SCOPED_TRACE(when);
        r.settle(3);
        ASSERT_TRUE(r.wait_for("dialog:window"));
        const DialogBoxes boxes = dialog_boxes(r);
        ASSERT_TRUE(boxes.window && boxes.ok && boxes.cancel);
        EXPECT_TRUE(inside(*boxes.window, window_box(size, scale)));
        EXPECT_TRUE(inside(*boxes.ok, *boxes.window));
        EXPECT_TRUE(inside(*boxes.cancel, *boxes.window));
    };
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        resize(r, *x, size, scale);
        r.command("file.addFolder", fmt::format(R"({{"path":"{}"}})", card.string()));
        ASSERT_TRUE(r.wait_for("button:dialogOk"));
        ASSERT_TRUE(click_widget(r, *x, "button:importCopy", scale));
        buttons_in_view(size, "copying");
        for (const char* key : {"importRename", "importFolders"}) {
            SCOPED_TRACE(key);
            if (std::string_view(key) == "importFolders") {
                ASSERT_TRUE(click_widget(r, *x, "combo:importOrganize", scale));
                ASSERT_TRUE(click_widget(r, *x, "button:importOrganize-custom", scale));
            }
            ASSERT_TRUE(click_widget(r, *x, fmt::format("button:{}Tags", key), scale));
            expect_whole_tag_help(r, key, window_box(size, scale));
            buttons_in_view(size, "help open");
            screenshot(r, fmt::format("{}-{}-tags", size.name, key));
            ASSERT_TRUE(click_widget(r, *x, fmt::format("button:{}Tags", key), scale));
            for (int i = 0; i < kPolls && r.rect_of(fmt::format("pane:{}Tags", key)); ++i)
                std::this_thread::sleep_for(kPollGap);
            buttons_in_view(size, "help closed");
            screenshot(r, fmt::format("{}-{}-tags-closed", size.name, key));
        }
        ASSERT_TRUE(click_widget(r, *x, "button:dialogCancel", scale));
        wait_closed(r);
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(DialogFit, TheMergeDialogsShowTheirButtonsAndOptionsWholeAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    PhotoLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    testing::UiRemote r(lib.start_ui(true, "fr"));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no XTest input to the window";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    // HDR by its shortcut, the panorama kinds by their commands: their option columns differ.
    const char* const kinds[] = {nullptr, "dialog.mergePanorama", "dialog.mergeHdrPanorama"};
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        resize(r, *x, size, scale);
        for (const char* kind : kinds) {
            SCOPED_TRACE(kind != nullptr ? kind : "Ctrl+H");
            r.command("library.select", R"({"ids":[1,2,3],"active":1})");
            r.settle(3);
            if (kind == nullptr)
                x->chord({XK_Control_L, XK_h});
            else
                r.command(kind);
            ASSERT_TRUE(r.wait_for("check:mergeStack")) << "no merge dialog";
            const DialogBoxes boxes = dialog_boxes(r);
            ASSERT_TRUE(boxes.window && boxes.ok && boxes.cancel);
            EXPECT_TRUE(inside(*boxes.window, window_box(size, scale)));
            EXPECT_TRUE(inside(*boxes.ok, *boxes.window));
            EXPECT_TRUE(inside(*boxes.cancel, *boxes.window));
            // Every option whole: a label longer in French than the column is not cut.
            const auto checks = boxes_starting(r.ok("ui.widgets"), "check:merge");
            EXPECT_GE(checks.size(), 3u);
            for (const auto& [name, box] : checks) EXPECT_TRUE(across_inside(name, box, *boxes.window));
            screenshot(r, fmt::format("{}-{}", size.name, kind != nullptr ? kind : "hdr-merge"));
            x->key("Escape");
            wait_closed(r);
        }
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The brightest channel of the window's pixels in `box` (in points).
int brightest(testing::XInput& x, const Box& box, double scale) {
    const auto shot = x.capture(static_cast<int>(box[0] * scale), static_cast<int>(box[1] * scale),
                                static_cast<int>(box[2] * scale), static_cast<int>(box[3] * scale));
    int most = -1;
    if (shot)
        for (const std::uint8_t c : shot->rgb) most = std::max(most, static_cast<int>(c));
    return most;
}

// A drawn text of the inspection that starts with `start`, as its rectangle of one line (`height`
// points high, `width` wide), or none.
std::optional<Box> drawn_text(const json::Value& inspection, std::string_view start, float width,
                              float height) {
    const json::Value texts = at(inspection, {"texts"});
    if (!texts.is_array()) return std::nullopt;
    for (const auto& t : texts.as_array()) {
        const json::Value text = at(t, {"text"});
        if (text.is_string() && text.as_string().starts_with(start))
            return Box{static_cast<float>(at(t, {"x"}).number_as_f64()),
                       static_cast<float>(at(t, {"y"}).number_as_f64()), width, height};
    }
    return std::nullopt;
}

TEST(DialogFit, AFailedConfirmToastsInTheUserLanguageAboveTheDimmingAtBothSizes) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    PhotoLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path card = fill_card(lib);
    testing::UiRemote r(lib.start_ui(true, "fr"));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"photoGrid"})");
    auto x = testing::XInput::open(kTitle);
    ASSERT_TRUE(x) << "no XTest input to the window";
    const double scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    // Each dialog opened, made to fail (a click on a widget first, or none) and confirmed by a click on
    // OK; the French toast it shows.
    const struct {
        const char* command;
        std::string params;
        const char* before;  // clicked before OK, or none
        const char* toast;
    } cases[] = {
        {"dialog.newAlbum", "{}", nullptr, "nom vide"},
        {"file.addFolder", fmt::format(R"({{"path":"{}"}})", card.string()), "button:importNone",
         "aucune photo sélectionnée"},
    };
    // The text's brightest pixels stay bright only above the dimming (black at 140 of 255 over it).
    constexpr int kUndimmed = 180;
    constexpr float kLine = 14.0f;
    constexpr float kSpan = 60.0f;
    constexpr int kToastAttempts = 4;
    constexpr int kToastPolls = 100;
    constexpr auto kToastPollGap = std::chrono::milliseconds(20);
    for (const WindowSize& size : kSizes) {
        SCOPED_TRACE(size.name);
        resize(r, *x, size, scale);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            r.command("library.select", R"({"ids":[1],"active":1})");
            r.command(c.command, c.params);
            ASSERT_TRUE(r.wait_for("button:dialogOk"));
            if (c.before != nullptr) {
                ASSERT_TRUE(click_widget(r, *x, c.before, scale));
            }
            r.settle(3);
            // A loaded machine may draw the frames of the toast's 1.4 s after it ended, or its fading
            // ones: OK is clicked again until a bright one is caught, the brightest kept.
            std::optional<Box> text;
            int most = -1;
            for (int attempt = 0; attempt < kToastAttempts && most < kUndimmed; ++attempt) {
                ASSERT_TRUE(click_widget(r, *x, "button:dialogOk", scale));
                std::optional<Box> seen;
                for (int i = 0; i < kToastPolls && !seen; ++i) {
                    seen = drawn_text(r.ok("ui.inspect"), c.toast, kSpan, kLine);
                    if (!seen) std::this_thread::sleep_for(kToastPollGap);
                }
                if (!seen) continue;
                text = seen;
                most = std::max(most, brightest(*x, *seen, scale));
            }
            ASSERT_TRUE(text) << "no toast \"" << c.toast
                              << "\": " << json::to_string(at(r.ok("ui.inspect"), {"status"}));
            EXPECT_GE(most, kUndimmed);
            screenshot(r, fmt::format("{}-{}-failed", size.name, c.command));
            EXPECT_TRUE(r.rect_of("dialog:window")) << "the dialog stays open";
            ASSERT_TRUE(click_widget(r, *x, "button:dialogCancel", scale));
            wait_closed(r);
        }
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The controls of one frame's widget list (buttons, check boxes, drop-downs, fields, sliders, stars and
// flags: what a click acts on), with their rectangles; containers such as panes, lists and the canvas are
// left out.
std::vector<std::pair<std::string, Box>> controls(const json::Value& list) {
    static constexpr std::string_view kKinds[] = {
        "button:", "icon:", "dropdown:", "combo:", "check:", "slider:", "field:", "flag:", "star:", "tab:"};
    std::vector<std::pair<std::string, Box>> out;
    for (const std::string_view kind : kKinds)
        for (auto& entry : boxes_starting(list, kind)) out.push_back(std::move(entry));
    return out;
}

// The pairs of controls of `shown` (within `window`; `behind` names controls of the window under a dialog,
// left out) whose rectangles share more than a sliver of pixels.
std::vector<std::string> overlapping(const std::vector<std::pair<std::string, Box>>& shown, const Box& window,
                                     const std::vector<std::string>& behind = {}) {
    constexpr float kSliver = 0.5f;
    std::vector<std::pair<std::string, Box>> in;
    for (const auto& [name, box] : shown)
        if (inside(box, window) && box[2] > kSliver && box[3] > kSliver &&
            std::find(behind.begin(), behind.end(), name) == behind.end())
            in.emplace_back(name, box);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < in.size(); ++i)
        for (std::size_t j = i + 1; j < in.size(); ++j) {
            const Box& a = in[i].second;
            const Box& b = in[j].second;
            const float w = std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]);
            const float h = std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]);
            if (w > kSliver && h > kSliver)
                out.push_back(fmt::format("{} [{}, {}, {} x {}] and {} [{}, {}, {} x {}]", in[i].first, a[0],
                                          a[1], a[2], a[3], in[j].first, b[0], b[1], b[2], b[3]));
        }
    return out;
}

// Every view and the panels and dialog whose rows are longest, at the smallest window the program allows,
// at 1366 × 768 and at 1920 × 1080, in both languages: no two controls share pixels, and the bottom bar
// places its controls from the right as filmstrip, zoom, click zoom.
TEST(DialogFit, NoTwoControlsShareAPixelInAnyViewAtAnySizeInBothLanguages) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    constexpr WindowSize kWalked[] = {
        {"900x560", 900, 560}, {"1366x768", 1366, 768}, {"1920x1080", 1920, 1080}};
    const struct {
        const char* name;
        const char* state;   // set through ui.set
        const char* dialog;  // a command that opens a dialog over it, or none
        const char* reveal;  // a control of the right panel scrolled into the window by the wheel, or none
    } scenes[] = {
        {"grid", R"({"view":"photoGrid","right":"info","leftPanel":true})", nullptr, nullptr},
        {"square grid", R"({"view":"squareGrid","right":"none","leftPanel":true})", nullptr, nullptr},
        {"loupe", R"({"view":"detail","right":"edit","leftPanel":true,"filmstrip":true})", nullptr, nullptr},
        {"loupe, side panels closed", R"({"view":"detail","right":"none","leftPanel":false})", nullptr,
         nullptr},
        {"compare", R"({"view":"compare","right":"edit","leftPanel":true})", nullptr, nullptr},
        {"survey", R"({"view":"survey","right":"edit","leftPanel":true})", nullptr, nullptr},
        {"people", R"({"view":"people","right":"none","leftPanel":true})", nullptr, nullptr},
        {"crop", R"({"view":"detail","right":"crop","leftPanel":true})", nullptr, nullptr},
        {"point curve",
         R"({"view":"detail","right":"edit","leftPanel":true,"openSections":["light"],"openFlyouts":["curve"]})",
         nullptr, "button:curveReset"},
        {"HDR merge", R"({"view":"photoGrid","right":"none","leftPanel":true})", "dialog.mergeHdr", nullptr},
    };
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        WindowRun run;
        ASSERT_TRUE(run.start(language.code));
        testing::UiRemote& r = *run.r;
        for (const WindowSize& size : kWalked) {
            SCOPED_TRACE(size.name);
            resize(r, *run.x, size, run.scale);
            const Box window = window_box(size, run.scale);
            for (const auto& scene : scenes) {
                SCOPED_TRACE(scene.name);
                r.command("library.select", R"({"ids":[1,2,3],"active":1})");
                // Closed sections and flyouts leave the panels unscrolled.
                r.ok("ui.set", R"({"openSections":[],"openFlyouts":[]})");
                r.settle(4);
                r.ok("ui.set", scene.state);
                r.settle(10);
                // Controls of a scrolled panel hidden above or below its visible part are left out.
                std::vector<std::string> behind;
                if (scene.reveal != nullptr) {
                    // The wheel over the panel until the control is wholly in the window.
                    const std::vector<std::pair<std::string, Box>> unscrolled = controls(r.ok("ui.widgets"));
                    const std::optional<Box> panel = r.wait_for("panel:right_panel");
                    ASSERT_TRUE(panel);
                    run.x->move(((*panel)[0] + (*panel)[2] / 2.0) * run.scale,
                                ((*panel)[1] + (*panel)[3] / 2.0) * run.scale);
                    for (int turn = 0; turn < kPolls; ++turn) {
                        const std::optional<Box> control = r.rect_of(scene.reveal);
                        if (control && inside(*control, window)) break;
                        run.x->wheel(false);
                        r.settle(2);
                    }
                    r.settle(10);
                    const std::optional<Box> control = r.wait_for(scene.reveal);
                    ASSERT_TRUE(control && inside(*control, window)) << scene.reveal;
                    for (const auto& [name, box] : controls(r.ok("ui.widgets"))) {
                        const auto before = std::find_if(unscrolled.begin(), unscrolled.end(),
                                                         [&](const auto& c) { return c.first == name; });
                        const bool scrolled = before != unscrolled.end() && before->second[1] != box[1];
                        if (scrolled && !inside(Box{(*panel)[0], box[1], 0.0f, box[3]}, *panel))
                            behind.push_back(name);
                    }
                }
                if (scene.dialog != nullptr) {
                    for (const auto& [name, box] : controls(r.ok("ui.widgets"))) behind.push_back(name);
                    r.command(scene.dialog);
                    ASSERT_TRUE(r.wait_for("dialog:window"));
                    r.settle(10);
                    (void)dialog_boxes(r);
                }
                const json::Value list = r.ok("ui.widgets");
                const std::vector<std::pair<std::string, Box>> shown = controls(list);
                EXPECT_GE(shown.size(), 10u) << "the controls are listed as widgets";
                EXPECT_EQ(overlapping(shown, window, behind), std::vector<std::string>{});
                std::string shot = fmt::format("controls-{}-{}-{}", size.name, language.code, scene.name);
                std::replace_if(
                    shot.begin(), shot.end(), [](char c) { return c == ' ' || c == ','; }, '-');
                screenshot(r, shot);
                // The bottom bar of the loupe, from the right: filmstrip, zoom, click zoom, each whole.
                if (std::string_view(scene.state).find(R"("view":"detail")") != std::string_view::npos) {
                    const auto filmstrip = box_of(list, "icon:filmstrip");
                    const auto zoom = box_of(list, "dropdown:zoom");
                    const auto click = box_of(list, "dropdown:clickZoom");
                    if (filmstrip && zoom) {
                        EXPECT_LE((*zoom)[0] + (*zoom)[2], (*filmstrip)[0]);
                    }
                    if (zoom && click) {
                        EXPECT_LE((*click)[0] + (*click)[2], (*zoom)[0])
                            << "the click zoom is left of the zoom";
                    }
                    if (size.width >= 1366) {
                        EXPECT_TRUE(filmstrip && zoom && click) << "the loupe's bottom bar lacks a control";
                    }
                }
                if (scene.dialog != nullptr) run.close_dialog();
            }
        }
        run.quit();
    }
}

}  // namespace
}  // namespace vm::app::dialog_fit_program_test
