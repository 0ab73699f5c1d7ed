// Keyboard shortcuts end to end: the built program on a library of sample photos, driven by "ui.key" over
// its control channel, read back through "ui.inspect", the engine's commands and screenshots (kept under
// artifacts/). Runs without a window and, under Xvfb (VM_TEST_WINDOW=1), with its real window.
//
// A toast is not part of the inspection: it is found in the pictures, as the box that is on the screenshot
// taken while it shows and gone from the one taken after it expired.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <ui/kit/png_read.hpp>
#include <vector>

#include "ui_remote.hpp"
// Xlib last: its macros (None, Status…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

namespace vm::app::keys_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

constexpr std::uint64_t kJpegId = 1;
constexpr std::uint64_t kDngId = 2;
// A toast lasts 1.4 s of the frame clock; a picture taken this long after it was set no longer shows it.
constexpr auto kToastGone = std::chrono::milliseconds(1800);
// Attempts at catching a toast on a picture: a loaded machine may draw the picture after it expired.
constexpr int kToastAttempts = 4;
// How often, and how far apart, renders are waited for.
constexpr int kSlowPolls = 300;
constexpr auto kSlowPollGap = std::chrono::milliseconds(50);
// Channels of a pixel that differ by more than this count as changed.
constexpr int kPixelTolerance = 8;
// A picture is blank when fewer than this share of its pixels differ from its first pixel.
constexpr double kBlankShare = 0.01;
// The toast's box: at least 40 points high and, for a line of text, less than 80.
constexpr double kToastMinHeight = 40.0;
constexpr double kToastMaxHeight = 80.0;
// Its rounded corners and its edge rows over a dark background may not count as changed.
constexpr double kToastEdge = 4.0;
// The loupe's photo differs from its rectangle's corner in at least this share of pixels.
constexpr double kPhotoVariety = 0.2;
// Going from the grid to the loupe changes at least this share of the window.
constexpr double kViewChange = 0.25;
// A paused slideshow is watched this long (four of its half-second intervals).
constexpr auto kPausedLong = std::chrono::milliseconds(2000);

// A grid of five formats (ids 1 … 5), for the keys that move through the grid.
constexpr std::array<const char*, 5> kGridSamples{
    "jpeg/exiftool_MWG.jpg", "jpeg/IMG_5910.jpg", "heic/exiv2_Stonehenge.heic", "jxl/immich_8bit-sRGB.jxl",
    "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"};

double num(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : 0.0;
}

// A rectangle as [x, y, width, height].
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

std::optional<Box> box_of(const json::Value& rect) {
    if (!rect.is_array() || rect.as_array().size() != 4) return std::nullopt;
    const auto& r = rect.as_array();
    return Box{num(r[0]), num(r[1]), num(r[2]), num(r[3])};
}

struct Picture {
    ui::kit::softpaint::Image image;
    bool differs(const Picture& other, std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int{image.rgba[i + c]} - int{other.image.rgba[i + c]}) > kPixelTolerance)
                return true;
        return false;
    }
    bool same_size(const Picture& other) const {
        return image.width == other.image.width && image.height == other.image.height;
    }
    // The share of pixels inside `b` (in pixels) that differ from the picture's own pixel at b's corner.
    double variety(const Box& b) const {
        const auto x0 = static_cast<std::uint32_t>(std::max(0.0, b.x));
        const auto y0 = static_cast<std::uint32_t>(std::max(0.0, b.y));
        const auto x1 = std::min<std::uint32_t>(image.width, static_cast<std::uint32_t>(b.x + b.w));
        const auto y1 = std::min<std::uint32_t>(image.height, static_cast<std::uint32_t>(b.y + b.h));
        if (x1 <= x0 || y1 <= y0) return 0.0;
        std::size_t other = 0;
        const std::size_t corner = (static_cast<std::size_t>(y0) * image.width + x0) * 4;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
                for (std::size_t c = 0; c < 3; ++c)
                    if (std::abs(int{image.rgba[i + c]} - int{image.rgba[corner + c]}) > kPixelTolerance) {
                        ++other;
                        break;
                    }
            }
        return static_cast<double>(other) / static_cast<double>((x1 - x0) * (y1 - y0));
    }
};

// The bounding box, in pixels, of the pixels that differ between two pictures of one size; none when
// none differ.
std::optional<Box> changed_box(const Picture& a, const Picture& b) {
    std::uint32_t x0 = a.image.width, y0 = a.image.height, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < a.image.height; ++y)
        for (std::uint32_t x = 0; x < a.image.width; ++x)
            if (a.differs(b, x, y)) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
    if (x1 == 0) return std::nullopt;
    return Box{double(x0), double(y0), double(x1 - x0), double(y1 - y0)};
}

struct KeysRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    const testing::DrivenLibrary* lib = nullptr;
    std::string language = "en";

    void key(std::string_view name, std::string_view mods = "") {
        ok("ui.key", fmt::format(R"({{"key":"{}"{}}})", name, mods));
    }
    // The catalog's summary of one photo.
    json::Value photo(std::uint64_t id) {
        const json::Value photos = at(command("catalog.query"), {"photos"});
        if (photos.is_array())
            for (const auto& p : photos.as_array())
                if (at(p, {"id"}) == json::Value(id)) return p;
        return json::Value();
    }
    json::Value photo_until(std::uint64_t id, std::string_view key, const json::Value& want) {
        return until([&] { return at(photo(id), {key}); }, [&](const json::Value& v) { return v == want; });
    }
    json::Value ui_until(std::string_view key, const json::Value& want) {
        return until([&] { return at(ui(), {key}); }, [&](const json::Value& v) { return v == want; });
    }
    json::Value active_until(const std::function<bool(const json::Value&)>& ready) {
        return at(inspect_until([&](const json::Value& v) { return ready(at(v, {"active"})); }), {"active"});
    }
    bool shows(std::string_view name, bool present = true) {
        return until([&] { return rect_of(name).has_value(); }, [&](bool now) { return now == present; }) ==
               present;
    }
    // Waits until no render is waiting or running (a thumbnail or a photo arriving changes the picture).
    void idle() {
        for (int i = 0; i < kSlowPolls; ++i) {
            const json::Value perf = at(ok("ui.inspect"), {"perf"});
            if (at(perf, {"renderQueue"}) == json::Value(0) &&
                at(perf, {"rendersInFlight"}) == json::Value(0))
                return;
            std::this_thread::sleep_for(kSlowPollGap);
        }
        ADD_FAILURE() << "renders did not finish";
    }
    // Waits until the loupe shows the finished render of its photo and no render is waiting.
    void rendered() {
        for (int i = 0; i < kSlowPolls; ++i) {
            const json::Value v = ok("ui.inspect");
            if (at(v, {"loupe", "source"}) == json::Value("render") &&
                at(v, {"loupe", "pending"}) == json::Value(false))
                break;
            std::this_thread::sleep_for(kSlowPollGap);
        }
        EXPECT_EQ(at(ok("ui.inspect"), {"loupe", "source"}), json::Value("render"));
        idle();
    }

    // A screenshot as keys-`name`.png (kept under artifacts/), checked: the window's size in pixels, and
    // not one colour.
    Picture picture(std::string_view name) {
        const json::Value seen = ok("ui.inspect");
        const fs::path path = lib->home.path / fmt::format("keys-{}-{}.png", name, language);
        ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto image = ui::kit::read_png_rgba(bytes);
        EXPECT_TRUE(image) << path;
        if (!image) return {};
        const double scale = num(at(seen, {"pixelsPerPoint"}));
        const json::Value window = at(seen, {"window"});
        EXPECT_TRUE(window.is_array() && window.as_array().size() == 2) << json::to_string(window);
        if (window.is_array() && window.as_array().size() == 2) {
            EXPECT_EQ(image->width,
                      static_cast<std::uint32_t>(std::lround(num(window.as_array()[0]) * scale)));
            EXPECT_EQ(image->height,
                      static_cast<std::uint32_t>(std::lround(num(window.as_array()[1]) * scale)));
        }
        Picture p{std::move(*image)};
        EXPECT_GT(p.variety(Box{0, 0, double(p.image.width), double(p.image.height)}), kBlankShare)
            << name << " is blank";
        if (const char* dir = std::getenv("VM_ARTIFACT_DIR")) {
            fs::create_directories(dir);
            fs::copy_file(path,
                          fs::path(dir) / fmt::format("keys-{}-{}{}.png", name, language,
                                                      testing::window_run() ? "-window" : ""),
                          fs::copy_options::overwrite_existing);
        }
        return p;
    }

    // Runs `press` (a key that shows a toast) and measures the toast's box in pixels: the picture taken
    // while it shows against the one taken after it expired. Run again when the first picture came too
    // late to show it.
    std::optional<Box> toast_of(std::string_view name, const std::function<void()>& press) {
        for (int attempt = 0; attempt < kToastAttempts; ++attempt) {
            idle();
            press();
            settle(3);
            const Picture with = picture(name);
            std::this_thread::sleep_for(kToastGone);
            const Picture without = picture(fmt::format("{}-after", name));
            if (!with.same_size(without)) return std::nullopt;
            if (const auto box = changed_box(with, without)) return box;
        }
        return std::nullopt;
    }
    std::optional<Box> toast_of(std::string_view name, std::string_view key_name,
                                std::string_view mods = "") {
        return toast_of(name, [&] { key(key_name, mods); });
    }
};

struct KeysLibrary : testing::SamplePairLibrary {
    std::unique_ptr<KeysRemote> start(std::string_view language = "en") {
        auto r = std::make_unique<KeysRemote>(start_ui(testing::window_run(), language));
        r->lib = this;
        r->language = std::string(language);
        return r;
    }
};

// The toast's box: a single line, centred on the canvas, in its lower part.
void expect_toast_box(const std::optional<Box>& box, const json::Value& seen, std::string_view what) {
    ASSERT_TRUE(box) << what << ": no toast";
    const double scale = num(at(seen, {"pixelsPerPoint"}));
    EXPECT_GE(box->h, (kToastMinHeight - kToastEdge) * scale) << what;
    EXPECT_LT(box->h, kToastMaxHeight * scale) << what;
    if (const auto canvas = box_of(at(seen, {"canvasRect"}))) {
        EXPECT_NEAR(box->x + box->w / 2, (canvas->x + canvas->w / 2) * scale, 2 * scale) << what;
        EXPECT_GT(box->y, (canvas->y + canvas->h / 2) * scale) << what;
    }
}

// E opens the Edit card with its toast "{} On" and closes it with the wider "{} Off".
void expect_card_toasts(KeysRemote& r, std::string_view what) {
    const auto toggled = [&](const char* from, const char* to) {
        return [&r, from, to] {
            r.ok("ui.set", fmt::format(R"({{"right":"{}"}})", from));
            r.ui_until("right", json::Value(from));
            r.key("E");
            r.ui_until("right", json::Value(to));
        };
    };
    const auto on = r.toast_of("edit-on", toggled("none", "edit"));
    expect_toast_box(on, r.ok("ui.inspect"), what);
    const auto off = r.toast_of("edit-off", toggled("edit", "none"));
    expect_toast_box(off, r.ok("ui.inspect"), what);
    if (on && off) {
        EXPECT_GT(off->w, on->w) << what << ": Off is the longer text";
    }
}

// D opens the loupe from the grid; 3 and 5 rate with their toasts ("Rated ★★★", wider with five stars; in
// French the shorter "Note ★★★"); Shift+3 rates and moves on.
TEST(KeysProgram, DetailAndRatingKeysWithTheirToastsInBothLanguages) {
    KeysLibrary lib;
    if (!lib.fill(kJpegId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    std::optional<Box> english;
    {
        auto r = lib.start();
        ASSERT_TRUE(r->client);
        r->command("library.sort", R"({"key":"fileName","ascending":true})");  // the JPEG, then the DNG
        r->ok("ui.set", R"({"view":"photoGrid","filmstrip":false})");
        ASSERT_TRUE(r->shows("thumb:1"));
        ASSERT_TRUE(r->shows("thumb:2"));
        const Picture grid = r->picture("grid");

        // D: the loupe, its photo's render filling the image rectangle; the grid is gone.
        r->key("D");
        EXPECT_EQ(r->ui_until("view", json::Value("detail")), json::Value("detail"));
        r->rendered();
        EXPECT_TRUE(r->shows("thumb:1", false));
        const json::Value seen = r->ok("ui.inspect");
        const Picture loupe = r->picture("loupe");
        ASSERT_TRUE(loupe.same_size(grid));
        const auto image = box_of(at(seen, {"imageRect"}));
        ASSERT_TRUE(image);
        const double scale = num(at(seen, {"pixelsPerPoint"}));
        EXPECT_GT(loupe.variety(Box{image->x * scale, image->y * scale, image->w * scale, image->h * scale}),
                  kPhotoVariety)
            << "the photo fills its rectangle";
        const auto changed = changed_box(loupe, grid);
        ASSERT_TRUE(changed);
        EXPECT_GT(changed->w * changed->h, kViewChange * loupe.image.width * loupe.image.height)
            << "the loupe is not the grid";

        english = r->toast_of("rated-3", "3");
        EXPECT_EQ(r->photo_until(kJpegId, "rating", json::Value(3)), json::Value(3));
        expect_toast_box(english, seen, "3");
        const auto five = r->toast_of("rated-5", "5");
        EXPECT_EQ(r->photo_until(kJpegId, "rating", json::Value(5)), json::Value(5));
        expect_toast_box(five, seen, "5");
        if (english && five) {
            EXPECT_GT(five->w, english->w) << "five stars";
        }

        // Shift+3 rates and moves on to the next photo.
        r->key("3", R"(,"shift":true)");
        EXPECT_EQ(r->photo_until(kJpegId, "rating", json::Value(3)), json::Value(3));
        EXPECT_EQ(r->active_until([](const json::Value& a) { return a == json::Value(kDngId); }),
                  json::Value(kDngId));
        EXPECT_EQ(at(r->photo(kDngId), {"rating"}), json::Value(0));
        r->ok("app.quit");
        EXPECT_EQ(r->program->wait(), 0) << r->program->err();
    }
    // The same key in French: the program's language setting.
    auto r = lib.start();
    ASSERT_TRUE(r->client);
    r->language = "fr";
    r->ok("ui.set", R"({"language":"fr","view":"detail","filmstrip":false})");
    r->command("library.select", R"({"ids":[1],"active":1})");
    r->rendered();
    const json::Value seen = r->ok("ui.inspect");
    EXPECT_EQ(at(seen, {"ui", "language"}), json::Value("fr"));
    const auto french = r->toast_of("rated-3", "3");
    expect_toast_box(french, seen, "3 in French");
    if (english && french) {
        EXPECT_LT(french->w, english->w) << "\"Note ★★★\" is shorter than \"Rated ★★★\"";
    }
    // A card's toasts in French: "Modifier activé", the wider "Modifier désactivé".
    expect_card_toasts(*r, "E in French");
    r->ok("app.quit");
    EXPECT_EQ(r->program->wait(), 0) << r->program->err();
}

// The loupe's keys, one table per kind: the cards, the Edit sections, tools, develop commands, the keyword
// set, the Rename dialog; then Space in a slideshow, X in the crop panel, Enter in a text field and Delete
// through its confirmation.
TEST(KeysProgram, LoupeKeysOpenCardsSectionsToolsAndDialogs) {
    KeysLibrary lib;
    if (!lib.fill(kJpegId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = lib.start();
    ASSERT_TRUE(r->client);
    r->command("library.sort", R"({"key":"fileName","ascending":true})");
    r->ok("ui.set", R"({"view":"detail","filmstrip":false})");
    ASSERT_TRUE(r->shows("canvas:image"));

    // The cards open with their key and close with it again, each with its toast.
    struct Card {
        const char* key;
        const char* mods;
        const char* right;
    };
    const Card cards[] = {{"E", "", "edit"},
                          {"C", "", "crop"},
                          {"H", "", "remove"},
                          {"M", "", "masking"},
                          {"I", "", "info"},
                          {"K", "", "keywords"},
                          {"V", R"(,"shift":true)", "versions"}};
    for (const Card& c : cards) {
        r->ok("ui.set", R"({"right":"none"})");
        r->ui_until("right", json::Value("none"));
        r->key(c.key, c.mods);
        EXPECT_EQ(r->ui_until("right", json::Value(c.right)), json::Value(c.right)) << c.key << c.mods;
        r->key(c.key, c.mods);
        EXPECT_EQ(r->ui_until("right", json::Value("none")), json::Value("none")) << c.key << c.mods;
    }
    expect_card_toasts(*r, "E");

    // Cmd+1 … Cmd+5 open the Edit panel with their section, and close the section again.
    const std::pair<const char*, const char*> sections[] = {
        {"1", "light"}, {"2", "color"}, {"3", "effects"}, {"4", "detail"}, {"5", "optics"}};
    const auto open_sections = [&] { return json::to_string(at(r->ui(), {"openSections"})); };
    for (const auto& [digit, section] : sections) {
        r->ok("ui.set", R"({"right":"none","openSections":[]})");
        r->ui_until("right", json::Value("none"));
        r->key(digit, R"(,"cmd":true)");
        const std::string quoted = fmt::format("\"{}\"", section);
        EXPECT_NE(
            r->until(open_sections, [&](const std::string& v) { return v.find(quoted) != std::string::npos; })
                .find(quoted),
            std::string::npos)
            << digit;
        EXPECT_EQ(at(r->ui(), {"right"}), json::Value("edit")) << digit;
        r->key(digit, R"(,"cmd":true)");
        EXPECT_EQ(r->until(open_sections, [](const std::string& v) { return v == "[]"; }), "[]") << digit;
    }

    // W arms the white-balance picker and Escape puts it away; S turns soft proofing on and off.
    r->key("W");
    EXPECT_EQ(r->ui_until("tool", json::Value("wbPicker")), json::Value("wbPicker"));
    r->key("Escape");
    EXPECT_EQ(r->ui_until("tool", json::Value("")), json::Value(""));
    EXPECT_EQ(at(r->ui(), {"view"}), json::Value("detail")) << "Escape put the tool away only";
    r->key("S");
    EXPECT_EQ(r->ui_until("softProof", json::Value(true)), json::Value(true));
    r->key("S");
    EXPECT_EQ(r->ui_until("softProof", json::Value(false)), json::Value(false));

    // V turns the photo black and white, Shift+A sets automatic values, Cmd+Shift+R resets everything.
    const json::Value original = r->develop(kJpegId);
    r->key("V");
    EXPECT_EQ(r->until([&] { return testing::find_key(r->develop(kJpegId), "treatment"); },
                       [](const json::Value& t) { return t == json::Value("bw"); }),
              json::Value("bw"));
    const json::Value before_auto = r->develop(kJpegId);
    r->key("A", R"(,"shift":true)");
    EXPECT_NE(
        r->until([&] { return r->develop(kJpegId); }, [&](const json::Value& d) { return d != before_auto; }),
        before_auto);
    r->key("R", R"(,"cmd":true,"shift":true)");
    EXPECT_EQ(
        r->until([&] { return r->develop(kJpegId); }, [&](const json::Value& d) { return d == original; }),
        original);

    // Alt+1 … Alt+9 toggle the keywords of the current set on the photo.
    r->command("keyword.saveSet",
               R"({"name":"Nine","keywords":["k1","k2","k3","k4","k5","k6","k7","k8","k9"]})");
    const auto keywords = [&] {
        return json::to_string(testing::find_key(r->command("photo.inspect", R"({"id":1})"), "keywords"));
    };
    for (int n = 1; n <= 9; ++n) {
        r->key(std::to_string(n), R"(,"alt":true)");
        const std::string want = fmt::format("\"k{}\"", n);
        EXPECT_NE(r->until(keywords, [&](const std::string& k) { return k.find(want) != std::string::npos; })
                      .find(want),
                  std::string::npos)
            << "Alt+" << n;
    }
    EXPECT_EQ(keywords(), R"(["k1","k2","k3","k4","k5","k6","k7","k8","k9"])");
    r->key("1", R"(,"alt":true)");
    EXPECT_EQ(r->until(keywords, [](const std::string& k) { return k.find("\"k1\"") == std::string::npos; }),
              R"(["k2","k3","k4","k5","k6","k7","k8","k9"])");
    EXPECT_EQ(at(r->photo(kJpegId), {"rating"}), json::Value(0)) << "Alt+1 is no rating";

    // F2 opens Rename Photos; cancelled, every name stays.
    const json::Value catalog_before = r->command("catalog.query");
    r->key("F2");
    ASSERT_TRUE(r->shows("field:renameTemplate"));
    r->picture("rename");
    r->ok("ui.dialog.cancel");
    EXPECT_TRUE(r->shows("dialog:window", false));
    EXPECT_EQ(r->command("catalog.query"), catalog_before);
    r->ok("app.quit");
    EXPECT_EQ(r->program->wait(), 0) << r->program->err();
}

// Space pauses and resumes a slideshow (it does not zoom); X in the crop panel turns the aspect once and
// rejects nothing; Enter and G in a text field run no shortcut; Delete goes through its confirmation.
TEST(KeysProgram, SlideshowCropTextFieldAndDeleteKeys) {
    KeysLibrary lib;
    if (!lib.fill(kJpegId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = lib.start();
    ASSERT_TRUE(r->client);
    r->command("library.sort", R"({"key":"fileName","ascending":true})");
    r->ok("ui.set", R"({"view":"detail","filmstrip":false})");
    ASSERT_TRUE(r->shows("canvas:image"));

    const json::Value zoom = at(r->ui(), {"zoom"});
    EXPECT_EQ(num(at(r->command("view.slideshow", R"({"interval":0.5})"), {"interval"})), 0.5);
    EXPECT_EQ(r->ui_until("fullscreen", json::Value(true)), json::Value(true));
    // It runs: the photos change.
    EXPECT_EQ(r->active_until([](const json::Value& a) { return a == json::Value(kDngId); }),
              json::Value(kDngId));
    r->key("Space");
    r->settle(3);
    r->picture("slideshow-paused");
    const json::Value paused_on = at(r->ok("ui.inspect"), {"active"});
    // Paused: the photo stays over several intervals (the frames go on: the toast fades).
    const auto t0 = std::chrono::steady_clock::now();
    r->until([&] { return std::chrono::steady_clock::now() - t0; },
             [](auto elapsed) { return elapsed > kPausedLong; });
    EXPECT_EQ(at(r->ok("ui.inspect"), {"active"}), paused_on);
    EXPECT_EQ(at(r->ui(), {"zoom"}), zoom) << "Space did not zoom";
    r->key("Space");
    EXPECT_NE(r->active_until([&](const json::Value& a) { return a != paused_on; }), paused_on);
    r->key("Escape");
    EXPECT_EQ(r->ui_until("fullscreen", json::Value(false)), json::Value(false));
    r->command("library.select", R"({"ids":[1],"active":1})");

    // X in the crop panel: 2:3 becomes 3:2 once per press, and the photo is not rejected.
    r->key("C");
    EXPECT_EQ(r->ui_until("right", json::Value("crop")), json::Value("crop"));
    r->command("crop.aspect", R"({"aspect":"2x3"})");
    const auto aspect = [&] {
        return json::to_string(testing::find_key(at(r->develop(kJpegId), {"crop"}), "aspect"));
    };
    const std::string upright = aspect();
    r->key("X");
    const std::string turned = r->until(aspect, [&](const std::string& a) { return a != upright; });
    EXPECT_NE(turned, upright);
    r->settle(3);
    EXPECT_EQ(aspect(), turned) << "turned once";
    EXPECT_EQ(at(r->photo(kJpegId), {"flag"}), json::Value("none"));
    r->picture("crop-turned");

    // In the search field Enter and G are typing, not "tool.done" and the grid.
    r->click("field:search");
    r->frames(3);
    r->key("G");
    r->key("Enter");
    r->settle(3);
    EXPECT_EQ(at(r->ui(), {"right"}), json::Value("crop"));
    EXPECT_EQ(at(r->ui(), {"view"}), json::Value("detail"));
    r->key("Escape");  // leaves the field
    r->settle(3);
    r->key("Enter");
    EXPECT_EQ(r->ui_until("right", json::Value("edit")), json::Value("edit"));

    // Delete asks first: cancelled, everything stays as it was; confirmed, the photo is in Recently Deleted.
    r->ok("ui.set", R"({"settings":{"confirmDelete":true}})");
    const json::Value catalog_before = r->command("catalog.query");
    const json::Value ui_before = r->ui();
    r->key("Delete");
    ASSERT_TRUE(r->shows("dialog:window"));
    r->picture("delete-dialog");
    r->ok("ui.dialog.cancel");
    EXPECT_TRUE(r->shows("dialog:window", false));
    EXPECT_EQ(r->command("catalog.query"), catalog_before);
    EXPECT_EQ(r->ui(), ui_before);
    EXPECT_EQ(at(r->ok("ui.inspect"), {"selection"}), json::Value(json::Array{json::Value(kJpegId)}));
    r->key("Delete");
    ASSERT_TRUE(r->shows("dialog:window"));
    r->ok("ui.dialog.confirm");
    EXPECT_TRUE(r->shows("dialog:window", false));
    EXPECT_EQ(at(r->until([&] { return r->command("library.source", R"({"kind":"recentlyDeleted"})"); },
                          [](const json::Value& v) { return at(v, {"count"}) == json::Value(1); }),
                 {"count"}),
              json::Value(1));
    r->ok("app.quit");
    EXPECT_EQ(r->program->wait(), 0) << r->program->err();
}

// P in Compare flags the photo in focus only, not the whole selection.
TEST(KeysProgram, PickInCompareFlagsTheActivePhotoOnly) {
    KeysLibrary lib;
    if (!lib.fill(kJpegId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = lib.start();
    ASSERT_TRUE(r->client);
    r->command("library.select", R"({"ids":[1,2],"active":1})");
    const json::Value pair = r->command("view.compare");
    ASSERT_TRUE(at(pair, {"candidate"}).is_number()) << json::to_string(pair);
    const std::uint64_t candidate = at(pair, {"candidate"}).as_u64();
    const std::uint64_t other = candidate == kJpegId ? kDngId : kJpegId;
    EXPECT_EQ(r->ui_until("view", json::Value("compare")), json::Value("compare"));
    ASSERT_TRUE(r->shows("cull:1"));
    ASSERT_TRUE(r->shows("cull:2"));
    EXPECT_EQ(at(r->ok("ui.inspect"), {"active"}), json::Value(candidate));
    r->key("P");
    EXPECT_EQ(r->photo_until(candidate, "flag", json::Value("pick")), json::Value("pick"));
    r->settle(3);
    EXPECT_EQ(at(r->photo(other), {"flag"}), json::Value("none"));
    EXPECT_EQ(at(r->ok("ui.inspect"), {"selection"}).as_array().size(), 2u);
    r->picture("compare-picked");
    r->ok("app.quit");
    EXPECT_EQ(r->program->wait(), 0) << r->program->err();
}

// The grid's keys: Left and Right move the active photo and the grid scrolls to keep it in view, also
// after D and Escape; Shift+3 rates and moves on; B adds to the target album with its toast and takes away
// again.
TEST(KeysProgram, GridKeysKeepTheActivePhotoInViewAndFillTheTargetAlbum) {
    KeysLibrary lib;
    if (!testing::fill_samples(lib, kGridSamples))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = lib.start();
    ASSERT_TRUE(r->client);
    // Large cells: the five photos do not fit on one screen.
    r->ok("ui.set", R"({"view":"photoGrid","thumbSize":480,"filterBar":false})");
    ASSERT_TRUE(r->shows("thumb:1"));
    // The photo whose cell comes first.
    std::uint64_t first = 0;
    std::optional<testing::Box> first_box;
    for (std::uint64_t id = 1; id <= kGridSamples.size(); ++id)
        if (const auto b = r->rect_of(fmt::format("thumb:{}", id));
            b && (!first_box || (*b)[1] < (*first_box)[1] ||
                  ((*b)[1] == (*first_box)[1] && (*b)[0] < (*first_box)[0]))) {
            first = id;
            first_box = b;
        }
    ASSERT_NE(first, 0u);
    r->command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", first));
    r->settle(3);
    const json::Value canvas_seen = r->ok("ui.inspect");
    const auto canvas = box_of(at(canvas_seen, {"canvasRect"}));
    ASSERT_TRUE(canvas);
    const double top_scroll = num(at(canvas_seen, {"scroll", "grid"}));
    // Whether the active photo's cell lies wholly inside the canvas, once the grid has followed it.
    const auto active_in_view = [&] {
        return r->until(
            [&] {
                const json::Value a = at(r->ok("ui.inspect"), {"active"});
                const auto b = a.is_number() ? r->rect_of(fmt::format("thumb:{}", a.as_u64())) : std::nullopt;
                return b && (*b)[1] >= canvas->y - 1 && (*b)[1] + (*b)[3] <= canvas->y + canvas->h + 1;
            },
            [](bool inside) { return inside; });
    };
    std::vector<json::Value> order{json::Value(first)};
    double deepest = top_scroll;
    for (std::size_t step = 1; step < kGridSamples.size(); ++step) {
        r->key("Right");
        order.push_back(r->active_until([&](const json::Value& a) { return a != order.back(); }));
        EXPECT_NE(order.back(), order[order.size() - 2]) << "Right, step " << step;
        EXPECT_TRUE(active_in_view()) << "Right, step " << step;
        deepest = std::max(deepest, num(at(r->ok("ui.inspect"), {"scroll", "grid"})));
    }
    EXPECT_GT(deepest, top_scroll) << "the grid scrolled to the last photos";
    r->picture("grid-last");
    // D and Escape: back in the grid with the active cell in view.
    r->key("D");
    EXPECT_EQ(r->ui_until("view", json::Value("detail")), json::Value("detail"));
    r->key("Escape");
    EXPECT_EQ(r->ui_until("view", json::Value("photoGrid")), json::Value("photoGrid"));
    EXPECT_TRUE(active_in_view()) << "after Escape";
    EXPECT_EQ(at(r->ok("ui.inspect"), {"active"}), order.back());
    for (std::size_t step = order.size() - 1; step > 0; --step) {
        r->key("Left");
        EXPECT_EQ(r->active_until([&](const json::Value& a) { return a == order[step - 1]; }),
                  order[step - 1])
            << "Left, step " << step;
        EXPECT_TRUE(active_in_view()) << "Left, step " << step;
    }
    EXPECT_EQ(r->until(
                  [&] {
                      return num(at(r->ok("ui.inspect"), {"scroll", "grid"}));
                  },
                  [&](double v) { return v == top_scroll; }),
              top_scroll);

    // Shift+3 rates the first photo and moves on to the second.
    r->key("3", R"(,"shift":true)");
    EXPECT_EQ(r->photo_until(order[0].as_u64(), "rating", json::Value(3)), json::Value(3));
    EXPECT_EQ(r->active_until([&](const json::Value& a) { return a == order[1]; }), order[1]);

    // B: the active photo joins the Quick Collection, with its toast; B again takes it out.
    const auto in_quick = [&] {
        const json::Value albums =
            at(r->command("photo.inspect", fmt::format(R"({{"id":{}}})", order[1].as_u64())), {"albums"});
        return albums.is_array() && !albums.as_array().empty();
    };
    ASSERT_FALSE(in_quick());
    const auto toast = r->toast_of("target-album", "B");
    expect_toast_box(toast, r->ok("ui.inspect"), "B");
    const bool added = in_quick();
    r->key("B");
    EXPECT_NE(r->until(in_quick, [&](bool now) { return now != added; }), added) << "B toggles";
    r->ok("app.quit");
    EXPECT_EQ(r->program->wait(), 0) << r->program->err();
}

// The labels of the widgets on the screen, as the inspection reports them.
std::vector<std::string> labels(KeysRemote& r) {
    std::vector<std::string> out;
    const json::Value nodes = at(r.ok("ui.inspect"), {"accessNodes"});
    if (nodes.is_array())
        for (const auto& n : nodes.as_array())
            if (at(n, {"label"}).is_string()) out.push_back(at(n, {"label"}).as_string());
    return out;
}

// On Linux the texts name keys as the shortcuts read (Ctrl, Alt, Shift), in both languages: the crop
// card opened with a real click on its tool-strip button shows "Flip Overlay (Shift+O)", and no label of
// the loupe and its cards holds a macOS key symbol.
TEST(KeysProgram, TextsNameTheKeysAsLinuxShortcuts) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the run under Xvfb (VM_TEST_WINDOW=1)";
    const struct {
        const char* language;
        const char* flip;
        const char* history;  // the tool strip's History button: Y is Compare Before and After
    } rows[] = {{"en", "Flip Overlay (Shift+O)", "History & Activity"},
                {"fr", "Retourner la grille (Shift+O)", "Historique et activit\u00e9"}};
    for (const auto& [language, flip, history] : rows) {
        KeysLibrary lib;  // a home of its own: the settings file keeps the language chosen before
        if (!lib.fill(kJpegId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        auto r = lib.start(language);
        ASSERT_TRUE(r->client);
        r->ok("ui.set", R"({"view":"detail","right":"none","cropOverlay":"triangle"})");
        testing::XInput x("Orvane Kestrane Ruzidav");
        ASSERT_TRUE(x.ok()) << "no X display or window";
        const auto crop = r->wait_for("icon:crop");
        ASSERT_TRUE(crop) << language;
        x.click((*crop)[0] + (*crop)[2] / 2.0f, (*crop)[1] + (*crop)[3] / 2.0f);
        EXPECT_EQ(r->ui_until("right", json::Value("crop")), json::Value("crop")) << language;
        std::vector<std::string> shown;
        for (int i = 0; i < testing::kUiPolls; ++i) {
            shown = labels(*r);
            if (std::find(shown.begin(), shown.end(), flip) != shown.end()) break;
            std::this_thread::sleep_for(testing::kUiPollGap);
        }
        EXPECT_NE(std::find(shown.begin(), shown.end(), flip), shown.end()) << language;
        EXPECT_NE(std::find(shown.begin(), shown.end(), history), shown.end()) << language;
        r->shot(lib, fmt::format("keys-crop-{}", language));
        for (const char* card : {"crop", "remove", "masking", "edit", "keywords"}) {
            r->ok("ui.set", fmt::format(R"({{"right":"{}"}})", card));
            r->frames(3);
            for (const auto& label : labels(*r))
                for (const char* symbol : {"\u2318", "\u2325", "\u21e7", "\u2303", "\u232b"})
                    EXPECT_EQ(label.find(symbol), std::string::npos)
                        << language << " " << card << ": " << label;
        }
        r->ok("app.quit");
        EXPECT_EQ(r->program->wait(), 0) << r->program->err();
    }
}

}  // namespace
}  // namespace vm::app::keys_program_test
