// The develop commands end to end: the built program without a window, driven over its control channel,
// on a library filled by the engine driver with synthetic photos and two real sample files.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <string>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::develop_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Program;
using testing::slurp;
using testing::spit;
using testing::TempDir;

constexpr const char* kDevJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kDevDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
// The photos of every library here: two synthetic ones, then the JPEG and the DNG.
constexpr std::uint64_t kJpegId = 3;
// Ids follow the order of adding: the two synthetic photos take 1 and 2, then the files take 3 and
// 4. fill() checks this against the driver's replies, so a change in its order must be matched
// here.
constexpr std::uint64_t kDngId = 4;

fs::path dev_samples() {
    return testing::sample_dir();
}

// The value at a path of object keys; null when one is missing.
json::Value dev_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
    // Walks by pointer and copies just the value reached, so the result outlives `v`, which
    // callers often pass as a temporary reply.
    const json::Value* at = &v;
    for (std::string_view k : keys) {
        // A step into something that is no object ends in null, as a missing key does: asking
        // {"light":{"exposure":1}} for light, exposure, x gives null, since 1 has no keys.
        at = at->is_object() ? at->find(k) : nullptr;
        if (!at) return json::Value();
    }
    return *at;
}

// Counts newline bytes, so a last line without its newline is not counted and a file that cannot
// be opened gives 0.
std::size_t dev_lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// A library folder filled through the engine driver: two synthetic photos, then the JPEG and the DNG;
// the JPEG selected and active.
struct DevLibrary : testing::DrivenLibrary {
    // Sends one JSON step per line and compares the replies as one text, so a step that fails or
    // hands out other ids is caught before a test relies on them.
    void fill() {
        std::string lines = R"({"step":"addPhotos","count":2})"
                            "\n";
        lines += fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kDevJpeg).string(),
                             copy_sample(kDevDng).string()) +
                 "\n";
        // Tests that send develop.set and similar commands without an id count on this selection:
        // their changes land on photo 3.
        lines += R"({"step":"select","ids":[3],"active":3})"
                 "\n";
        ASSERT_EQ(drive(lines), "{\"ok\":[1,2]}\n{\"ok\":[3,4]}\n{\"ok\":null}\n");
    }

    // Tests take this count before and after a command; the difference is the number of records
    // written.
    std::size_t log_lines() const { return dev_lines_of(dir / "catalog.log"); }
};

// One connection to the program, with the develop tests' readers.
struct DevRemote : testing::Remote {
    using Remote::Remote;
    // The result of a command that must succeed, as JSON text.
    std::string text(std::string_view command, std::string_view params = "{}") {
        return json::to_string(ok(command, params));
    }
    // Doubled braces are fmt's escape for literal ones: id 3 is sent as {"id":3}.
    json::Value develop(std::uint64_t id) { return ok("develop.get", fmt::format(R"({{"id":{}}})", id)); }
    json::Value undo_label() { return dev_at(ok("library.state"), {"undo"}); }
};

// Opens the library folder in a session of the test's own, once the program has quit or been
// killed, so the checks read what reached the disk and not what the program held in memory.
struct DevOpened {
    engine::Session s;
    explicit DevOpened(const fs::path& dir) {
        auto opened = s.open_library(dir);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
    }
    const catalog::Photo& photo(std::uint64_t id) {
        auto p = s.catalog().photo(catalog::PhotoId{id});
        EXPECT_TRUE(p) << id;
        return *p;
    }
};

bool dev_have_samples() {
    return fs::exists(dev_samples() / kDevJpeg) && fs::exists(dev_samples() / kDevDng);
}

// Checks single changes first, then a finished drag, then a drag cut short by a kill. The state
// after the finished drag is kept and must be what a second program and the catalog on disk both
// show.
TEST(DevelopProgram, ValuesAndADragThatIsOneStepAndOneRecord) {
    // GTEST_SKIP returns from the function it stands in, so each test repeats this line instead of
    // calling a helper that holds it.
    if (!dev_have_samples()) GTEST_SKIP() << "samples not found under " << dev_samples();
    DevLibrary lib;
    lib.fill();
    // Declared outside the block so that the first program's answer can be compared with the
    // second's.
    json::Value kept;
    {
        DevRemote r(lib);
        EXPECT_EQ(r.text("develop.set", R"({"control":"light.exposure","value":9})"), "null");
        EXPECT_EQ(dev_at(r.develop(kJpegId), {"light", "exposure"}), json::Value(5.0));  // clamped
        // The delta applies to the clamped value: 5.0 - 0.5 = 4.5. Had the 9 been kept, 8.5 would
        // be clamped to 5.0 again.
        r.ok("develop.adjust", R"({"control":"light.exposure","delta":-0.5})");
        EXPECT_EQ(dev_at(r.develop(kJpegId), {"light", "exposure"}), json::Value(4.5));
        EXPECT_EQ(r.undo_label(), json::Value("Exposure"));
        EXPECT_EQ(r.error("develop.set", R"({"control":"light.nothing","value":1})"),
                  "invalid parameters for `develop.set`: unknown control `light.nothing`");
        // A reset is an undo step of its own, with its own label, and does not empty the undo
        // stack.
        r.ok("develop.reset");
        EXPECT_EQ(dev_at(r.develop(kJpegId), {"light", "exposure"}), json::Value(0.0));
        EXPECT_EQ(r.undo_label(), json::Value("Reset"));
        // Gives the drag a known step beneath it: while the drag is open the undo label must still
        // be this one, and undoing the drag must leave exposure at 1.
        r.ok("develop.set", R"({"control":"light.exposure","value":1})");

        // A drag of 30 values: nothing written until it ends, then one record and one undo step.
        const std::size_t records = lib.log_lines();
        r.ok("develop.beginInteraction", R"({"label":"Contrast"})");
        for (int i = 1; i <= 30; ++i)
            r.ok("develop.set", fmt::format(R"({{"control":"light.contrast","value":{}}})", i));
        EXPECT_EQ(lib.log_lines(), records);
        EXPECT_EQ(r.undo_label(), json::Value("Exposure"));
        r.ok("develop.endInteraction");
        EXPECT_EQ(lib.log_lines(), records + 1);
        // One undo must take contrast from 30 to 0. With a step for each value it would stop at
        // 29.
        EXPECT_EQ(r.text("edit.undo"), R"({"undone":"Contrast"})");
        json::Value undone = r.develop(kJpegId);
        EXPECT_EQ(dev_at(undone, {"light", "contrast"}), json::Value(0.0));
        EXPECT_EQ(dev_at(undone, {"light", "exposure"}), json::Value(1.0));
        // Redone so that the finished drag is in force again when the kill comes; the checks after
        // the restart expect contrast 30.
        EXPECT_EQ(r.text("edit.redo"), R"({"redone":"Contrast"})");
        kept = r.develop(kJpegId);
        EXPECT_EQ(dev_at(kept, {"light", "contrast"}), json::Value(30.0));

        // A second drag, cut by SIGKILL.
        r.ok("develop.beginInteraction", R"({"label":"Exposure"})");
        for (int i = 1; i <= 30; ++i)
            r.ok("develop.set", fmt::format(R"({{"control":"light.exposure","value":{}}})", -i * 0.1));
        // The last value sent is -30 * 0.1 = -3.0. The program answers with the value of the open
        // drag although it has not been recorded yet.
        EXPECT_EQ(dev_at(r.develop(kJpegId), {"light", "exposure"}), json::Value(-3.0));
        // SIGKILL cannot be caught, so the program has no chance to end the drag or write anything
        // on its way out. The exit code expected is 128 + 9 = 137.
        r.program->signal(SIGKILL);
        EXPECT_EQ(r.program->wait(), 128 + SIGKILL);
    }
    {
        DevRemote again(lib);
        // The unfinished drag must be gone: exposure is back at 1, not -3, and contrast stays at
        // 30.
        EXPECT_EQ(again.develop(kJpegId), kept);
        again.quit();
    }
    DevOpened o(lib.dir);
    const auto& p = o.photo(kJpegId);
    ASSERT_TRUE(p.develop);
    EXPECT_EQ(p.develop->light.exposure, 1.0);
    EXPECT_EQ(p.develop->light.contrast, 30.0);
    ASSERT_FALSE(p.history.empty());
    // The cut drag was labelled Exposure, so Contrast as the last entry shows that it left no
    // history either.
    EXPECT_EQ(p.history.back().label, "Contrast");
}

// Runs the same modes on both files because their numbers differ: the raw takes a mode's
// temperature as it is, the JPEG takes it scaled by 6500 / 5500.
TEST(DevelopProgram, WhiteBalanceModesOnTheRawAndTheJpeg) {
    if (!dev_have_samples()) GTEST_SKIP() << "samples not found under " << dev_samples();
    DevLibrary lib;
    lib.fill();
    {
        DevRemote r(lib);
        r.ok("library.select", R"({"ids":[4]})");
        EXPECT_EQ(r.text("develop.wb", R"({"mode":"tungsten"})"), R"({"temp":2850.0,"tint":0.0})");
        EXPECT_EQ(r.undo_label(), json::Value("White Balance"));
        // A given temp replaces the one of the mode, while the tint of 10 still comes from
        // daylight and the stored mode stays Daylight.
        EXPECT_EQ(r.text("develop.wb", R"({"mode":"daylight","temp":4000})"),
                  R"({"temp":4000.0,"tint":10.0})");
        // The settings read from disk below are still those of the command before, so the refused
        // pick changed nothing.
        EXPECT_EQ(r.error("develop.wbPick", R"({"x":0.5})"),
                  "invalid parameters for `develop.wbPick`: missing number `y`");
        r.ok("library.select", R"({"ids":[3]})");
        // 6500 * 2850 / 5500 = 3368.18…, where the raw got 2850. Shade follows the same rule: 6500
        // * 7500 / 5500 = 8863.63…
        EXPECT_EQ(r.text("develop.wb", R"({"mode":"tungsten"})"), R"({"temp":3368.181818181818,"tint":0.0})");
        EXPECT_EQ(r.text("develop.wb", R"({"mode":"shade"})"), R"({"temp":8863.636363636364,"tint":10.0})");
        r.quit();
    }
    DevOpened o(lib.dir);
    const auto& dng = o.photo(kDngId);
    ASSERT_TRUE(dng.develop);
    EXPECT_EQ(dng.develop->wb.mode, develop::WbMode::Daylight);
    EXPECT_EQ(dng.develop->wb.temp, 4000.0);
    EXPECT_EQ(dng.develop->wb.tint, 10.0);
    const auto& jpeg = o.photo(kJpegId);
    ASSERT_TRUE(jpeg.develop);
    EXPECT_EQ(jpeg.develop->wb.mode, develop::WbMode::Shade);
    // This value is computed on both sides, so a difference in the last bits is allowed; the
    // others are plain numbers and are compared exactly.
    EXPECT_DOUBLE_EQ(jpeg.develop->wb.temp, 6500.0 * 7500.0 / 5500.0);
    EXPECT_EQ(jpeg.develop->wb.tint, 10.0);
}

// The commands that read the photo's pixels: the program's session decodes the files.
TEST(DevelopProgram, AutoPickAndUprightReadTheFiles) {
    if (!dev_have_samples()) GTEST_SKIP() << "samples not found under " << dev_samples();
    DevLibrary lib;
    lib.fill();
    // Auto and the pick depend on the pixels, so no fixed numbers are expected: the replies are
    // kept here and compared with the catalog once the program has quit.
    json::Value dng_pick, jpeg_auto;
    {
        DevRemote r(lib);
        r.ok("library.select", R"({"ids":[4]})");
        // Starts from the as-shot mode, so the Custom mode found on disk must come from the pick.
        r.ok("develop.wb", R"({"mode":"asShot"})");
        const json::Value tone = r.ok("develop.auto");
        std::vector<std::string> keys;
        // A reply that is no object leaves `keys` empty, and the comparison below fails showing
        // both lists.
        if (tone.is_object())
            for (const auto& [k, v] : tone.as_object()) keys.push_back(k);
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"blacks", "contrast", "exposure", "highlights", "saturation",
                                            "shadows", "vibrance", "whites"}));  // as the reply is read
        EXPECT_EQ(dev_at(r.develop(kDngId), {"light", "exposure"}), dev_at(tone, {"exposure"}));
        EXPECT_EQ(r.undo_label(), json::Value("Auto"));
        dng_pick = r.ok("develop.wbPick", R"({"x":0.5,"y":0.25})");
        // The catalog check below reads this value as a number, so the test stops here when the
        // pick gave none.
        ASSERT_TRUE(dev_at(dng_pick, {"temp"}).is_number()) << json::to_string(dng_pick);
        EXPECT_EQ(r.undo_label(), json::Value("White Balance"));

        r.ok("library.select", R"({"ids":[3]})");
        r.ok("develop.wb", R"({"mode":"shade"})");
        jpeg_auto = r.ok("develop.auto");
        EXPECT_EQ(dev_at(r.develop(kJpegId), {"color", "saturation"}), dev_at(jpeg_auto, {"saturation"}));
        // Sent without a mode, which must mean "auto"; the reply then carries a transform, unlike
        // the null one of mode "off".
        const json::Value upright = r.ok("geometry.upright");
        EXPECT_EQ(dev_at(upright, {"mode"}), json::Value("auto"));
        const json::Value transform = dev_at(upright, {"transform"});
        ASSERT_TRUE(transform.is_array()) << json::to_string(upright);
        EXPECT_EQ(transform.as_array().size(), 9u);
        EXPECT_EQ(r.undo_label(), json::Value("Upright"));
        r.quit();
    }
    DevOpened o(lib.dir);
    const auto& dng = o.photo(kDngId);
    ASSERT_TRUE(dng.develop);
    EXPECT_EQ(dng.develop->wb.mode, develop::WbMode::Custom);
    // Exact equality also shows that the number survives both the reply's text and the catalog
    // without rounding.
    EXPECT_EQ(dng.develop->wb.temp, dev_at(dng_pick, {"temp"}).number_as_f64());
    EXPECT_EQ(dng.develop->wb.tint, dev_at(dng_pick, {"tint"}).number_as_f64());
    const auto& jpeg = o.photo(kJpegId);
    ASSERT_TRUE(jpeg.develop);
    EXPECT_EQ(jpeg.develop->wb.mode, develop::WbMode::Shade);  // Auto keeps the white balance
    EXPECT_EQ(jpeg.develop->light.exposure, dev_at(jpeg_auto, {"exposure"}).number_as_f64());
    EXPECT_EQ(jpeg.develop->geometry.upright, develop::Upright::Auto);
    EXPECT_TRUE(jpeg.develop->geometry.upright_transform);
}

TEST(DevelopProgram, CropAspectStraightenAndUprightUndone) {
    if (!dev_have_samples()) GTEST_SKIP() << "samples not found under " << dev_samples();
    DevLibrary lib;
    lib.fill();
    {
        DevRemote r(lib);
        r.ok("crop.aspect", R"({"aspect":"16x9"})");
        EXPECT_EQ(r.undo_label(), json::Value("Crop Aspect"));
        // The ratio is written with an x; the colon form is refused and leaves the 16x9 set before
        // in place.
        EXPECT_EQ(r.error("crop.aspect", R"({"aspect":"16:9"})"),
                  "invalid parameters for `crop.aspect`: use WxH");
        r.ok("crop.straighten", R"({"angle":3})");
        EXPECT_EQ(r.undo_label(), json::Value("Straighten"));
        // Upright off stores its mode without reading the file.
        EXPECT_EQ(r.text("geometry.upright", R"({"mode":"off"})"), R"({"mode":"off","transform":null})");
        // Undo goes back from the newest step: Upright, then Straighten. The redo brings back
        // Straighten alone, so the catalog must hold the angle of 3 with Straighten as its last
        // history entry.
        EXPECT_EQ(r.text("edit.undo"), R"({"undone":"Upright"})");
        EXPECT_EQ(r.text("edit.undo"), R"({"undone":"Straighten"})");
        EXPECT_EQ(r.text("edit.redo"), R"({"redone":"Straighten"})");
        r.quit();
    }
    DevOpened o(lib.dir);
    const auto& p = o.photo(kJpegId);
    ASSERT_TRUE(p.develop);
    // Each side is stored times 100: 16x9 becomes 1600 and 900.
    EXPECT_EQ(p.develop->crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));
    EXPECT_EQ(p.develop->crop.geometry.angle, 3.0);
    EXPECT_EQ(p.history.back().label, "Straighten");
}

// Each value checked at the end reaches its photo by one route, so a failure points to the command
// at fault: photo 1 gets exposure by paste, photo 2 by the preset, and both get grain by sync.
TEST(DevelopProgram, CopyPasteSyncAndAUserPreset) {
    if (!dev_have_samples()) GTEST_SKIP() << "samples not found under " << dev_samples();
    DevLibrary lib;
    lib.fill();
    {
        DevRemote r(lib);
        r.ok("develop.set", R"({"values":{"light.exposure":1,"grain.amount":20}})");
        // Copies the light group alone, so the paste carries exposure 1 to photo 1 but not grain
        // 20.
        EXPECT_EQ(r.text("develop.copy", R"({"groups":["light"]})"), R"({"groups":["light"]})");
        EXPECT_EQ(r.text("develop.paste", R"({"ids":[1]})"), R"({"changed":1})");
        EXPECT_EQ(r.undo_label(), json::Value("Paste Settings"));
        r.ok("library.select", R"({"ids":[1,2,3],"active":3})");
        // The active photo 3 is the source and is not counted: three selected, two changed.
        EXPECT_EQ(r.text("develop.sync", R"({"groups":["grain"]})"), R"({"changed":2})");
        EXPECT_EQ(r.undo_label(), json::Value("Sync Settings"));
        // The 41 equals the number of presets listed before this one, so adding or removing a
        // built-in preset means changing this id and the sizes of 42 together.
        EXPECT_EQ(r.text("preset.create", R"({"name":"My Look"})"), R"({"id":"user.41.my-look"})");
        r.ok("preset.apply", R"({"id":"user.41.my-look","ids":[2]})");
        EXPECT_EQ(r.undo_label(), json::Value("Preset: My Look"));
        const json::Value presets = r.ok("presets.list");
        ASSERT_TRUE(presets.is_array());
        // ASSERT, because front() and back() below need a list that is not empty.
        ASSERT_EQ(presets.as_array().size(), 42u);
        EXPECT_EQ(dev_at(presets.as_array().front(), {"id"}), json::Value("vm.warm-glow"));
        EXPECT_EQ(
            json::to_string(presets.as_array().back()),
            R"({"builtin":false,"favorite":false,"group":"User Presets","id":"user.41.my-look","name":"My Look"})");
        r.quit();
    }
    DevOpened o(lib.dir);
    const auto& one = o.photo(1);
    const auto& two = o.photo(2);
    ASSERT_TRUE(one.develop && two.develop);
    EXPECT_EQ(one.develop->light.exposure, 1.0);  // pasted
    EXPECT_EQ(one.develop->grain.amount, 20.0);   // synced
    EXPECT_EQ(two.develop->light.exposure, 1.0);  // from the preset
    EXPECT_EQ(two.develop->grain.amount, 20.0);   // synced
    // The new session lists the preset too, so it was saved and did not live in the program's
    // memory alone.
    ASSERT_EQ(o.s.presets().size(), 42u);
    EXPECT_EQ(o.s.presets().back().id, "user.41.my-look");
}

TEST(DevelopProgram, VersionsHistoryAndBeforeSide) {
    if (!dev_have_samples()) GTEST_SKIP() << "samples not found under " << dev_samples();
    DevLibrary lib;
    lib.fill();
    {
        DevRemote r(lib);
        r.ok("develop.set", R"({"control":"light.exposure","value":1})");
        // Created without a name, this version must be called "Version 1"; it holds exposure 1,
        // and "Warm" below holds exposure 2.
        r.ok("version.create");
        r.ok("develop.set", R"({"control":"light.exposure","value":2})");
        r.ok("version.create", R"({"name":"Warm"})");
        // Index 0 is the oldest entry, the one that set exposure to 1. Counted from the newest, it
        // would give 2.
        r.ok("history.restore", R"({"index":0})");
        EXPECT_EQ(dev_at(r.develop(kJpegId), {"light", "exposure"}), json::Value(1.0));
        const json::Value listed = r.ok("history.list");
        // Restoring adds an entry and keeps the later ones, and creating a version adds none: two
        // sets and one restore make three.
        EXPECT_EQ(json::to_string(dev_at(listed, {"history"})),
                  R"(["Exposure","Exposure","History: Exposure"])");
        const json::Value versions = dev_at(listed, {"versions"});
        ASSERT_TRUE(versions.is_array());
        ASSERT_EQ(versions.as_array().size(), 2u);
        EXPECT_EQ(dev_at(versions.as_array()[0], {"name"}), json::Value("Version 1"));
        EXPECT_EQ(dev_at(versions.as_array()[1], {"name"}), json::Value("Warm"));

        // The before side is session state: no undo step, nothing written.
        const std::size_t records = lib.log_lines();
        EXPECT_EQ(r.text("beforeAfter.setBefore"), R"({"before":"custom"})");
        EXPECT_EQ(r.text("beforeAfter.setBefore", R"({"source":"version","name":"Warm"})"),
                  R"({"before":"custom"})");
        EXPECT_EQ(r.text("beforeAfter.resetBefore"), R"({"before":"import"})");
        // The newest undo step is still the restore, so none of the three before-side commands
        // added one.
        EXPECT_EQ(r.undo_label(), json::Value("History: Exposure"));
        EXPECT_EQ(lib.log_lines(), records);
        r.quit();
    }
    DevOpened o(lib.dir);
    const auto& p = o.photo(kJpegId);
    ASSERT_TRUE(p.develop);
    EXPECT_EQ(p.develop->light.exposure, 1.0);
    ASSERT_EQ(p.versions.size(), 2u);
    EXPECT_EQ(p.versions[0].name, "Version 1");
    EXPECT_EQ(p.versions[1].name, "Warm");
    ASSERT_TRUE(p.versions[1].settings);
    // The version keeps its own copy of the settings: Warm still has exposure 2 although the photo
    // went back to 1.
    EXPECT_EQ(p.versions[1].settings->light.exposure, 2.0);
    ASSERT_EQ(p.history.size(), 3u);
    EXPECT_EQ(p.history.back().label, "History: Exposure");
}

}  // namespace
}  // namespace vm::app::develop_program_test
