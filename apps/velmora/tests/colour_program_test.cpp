// The colour tools and looks end to end: the built program without a window, driven over its control
// channel, on a library filled by the engine driver with the JPEG and DNG samples. Each group ends with
// SIGKILL after acknowledged changes and a restart that must find them.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <pipeline/lut.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <string>

#include "driven_library.hpp"

namespace vm::app::colour_program_test {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

constexpr const char* kColourJpeg = "jpeg/IMG_5910.jpg";
constexpr const char* kColourDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
// The ids the library gives out when filled: the JPEG is listed first and gets 1. fill() checks
// this against the reply.
constexpr std::uint64_t kJpeg = 1;
constexpr std::uint64_t kDng = 2;

// The four tests here skip unless all three are present, the `lut` folder included, though only
// the LUT test reads from it.
bool colour_samples() {
    const fs::path s = testing::sample_dir();
    return fs::exists(s / kColourJpeg) && fs::exists(s / kColourDng) && fs::exists(s / "lut");
}

// Follows one object member per key and gives a default-constructed Value as soon as a step is
// missing or not an object. A key is a whole member name, dots included: `curve.master` is one
// step. The result is a copy; loops over its array keep it in a named variable, since before C++23
// a temporary inside the range expression is destroyed before the first pass.
json::Value colour_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
    const json::Value* at = &v;
    for (std::string_view k : keys) {
        at = at->is_object() ? at->find(k) : nullptr;
        if (!at) return json::Value();
    }
    return *at;
}

// The JPEG (photo 1, active) and the DNG (photo 2).
struct ColourLibrary : testing::DrivenLibrary {
    void fill() {
        // Doubled braces are fmt's escape for single ones; the second line is not formatted and
        // has plain braces. The paths go in unescaped, so they must not hold quotes or
        // backslashes.
        const std::string lines =
            fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", copy_sample(kColourJpeg).string(),
                        copy_sample(kColourDng).string()) +
            "\n" + R"({"step":"select","ids":[1],"active":1})" + "\n";
        ASSERT_EQ(drive(lines), "{\"ok\":[1,2]}\n{\"ok\":null}\n");
    }
};

struct ColourRemote : testing::Remote {
    using Remote::Remote;
    json::Value develop(std::uint64_t id) { return ok("develop.get", fmt::format(R"({{"id":{}}})", id)); }
    json::Value undo_label() { return colour_at(ok("library.state"), {"undo"}); }
    // SIGKILL cannot be caught, so the program has no chance to save on its way out: what the next
    // start finds was written before. Waiting for the exit status, 128 + 9, also makes sure the
    // process is gone before another opens the library.
    void kill() {
        program->signal(SIGKILL);
        EXPECT_EQ(program->wait(), 128 + SIGKILL);
    }
};

TEST(ColourProgram, ProbeToolsOnTheJpegAndTheRaw) {
    if (!colour_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ColourLibrary lib;
    lib.fill();
    json::Value jpeg_kept, dng_kept;
    {
        ColourRemote r(lib);
        // No photo is named here: the pick goes to the active one, photo 1 since fill().
        const json::Value picked = r.ok("pointColor.pick", R"({"x":0.4,"y":0.6})");
        EXPECT_EQ(picked.find("index") ? *picked.find("index") : json::Value(), json::Value(0));
        EXPECT_EQ(r.undo_label(), json::Value("Point Color"));
        // Indexes start at 0, so with one sample 1 is already out of range.
        EXPECT_EQ(r.error("pointColor.delete", R"({"index":1})"),
                  "invalid parameters for `pointColor.delete`: no such sample");
        const json::Value bands = r.ok("develop.targeted", R"({"target":"sat","x":0.4,"y":0.6,"delta":12})");
        EXPECT_FALSE(bands.as_object().empty());
        EXPECT_EQ(r.undo_label(), json::Value("Color Mixer"));
        EXPECT_EQ(r.error("develop.targeted", R"({"target":"glow","x":0.4,"y":0.6,"delta":1})"),
                  "invalid parameters for `develop.targeted`: target must be curve, hue, sat or lum");
        // From here on the edits go to the DNG; its single point colour after the restart shows
        // that the first pick did not land there.
        r.ok("library.select", R"({"ids":[2]})");
        r.ok("pointColor.pick", R"({"x":0.25,"y":0.25})");
        // Without a `target` the call works on the tone curve of the named channel.
        const json::Value curve =
            r.ok("develop.targeted", R"({"channel":"master","x":0.25,"y":0.25,"delta":20})");
        EXPECT_EQ(colour_at(curve, {"curve.master"}).as_array().size(), 3u);
        EXPECT_EQ(r.undo_label(), json::Value("Tone Curve"));
        // The settings of both photos are read by id, whatever is selected, and compared whole
        // after the restart, so a lost edit in either one fails the test.
        jpeg_kept = r.develop(kJpeg);
        dng_kept = r.develop(kDng);
        r.kill();
    }
    ColourRemote again(lib);
    EXPECT_EQ(again.develop(kJpeg), jpeg_kept);
    EXPECT_EQ(again.develop(kDng), dng_kept);
    EXPECT_EQ(colour_at(dng_kept, {"point_colors"}).as_array().size(), 1u);
    again.quit();
}

TEST(ColourProgram, ProfilesAndTheProfileMenu) {
    if (!colour_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ColourLibrary lib;
    lib.fill();
    {
        ColourRemote r(lib);
        const json::Value list = r.ok("profiles.list");
        ASSERT_EQ(list.as_array().size(), 22u);
        EXPECT_EQ(colour_at(list.as_array()[10], {"name"}), json::Value("Teal & Amber"));
        // Seven calls for six profiles, with `vm.mono` twice, feed the recent list checked after
        // the restart. The amount of 250 comes back as 200, the upper limit.
        for (const char* id : {"vm.vivid", "vm.mono", "vm.bw.sepia", "vm.film.cool-fade", "vm.neutral",
                               "vm.portrait", "vm.mono"})
            r.ok("develop.profile", fmt::format(R"({{"id":"{}","amount":250}})", id));
        EXPECT_EQ(colour_at(r.develop(kJpeg), {"profile", "amount"}), json::Value(200.0));
        EXPECT_EQ(r.undo_label(), json::Value("Profile"));
        EXPECT_EQ(r.error("develop.profile", R"({"id":"vm.Vivid"})"),
                  "invalid parameters for `develop.profile`: unknown profile `vm.Vivid`");
        EXPECT_EQ(json::to_string(r.ok("profile.favorite", R"({"id":"vm.bw.sepia"})")),
                  R"({"favorite":true})");
        r.kill();
    }
    ColourRemote again(lib);
    const json::Value menu = again.ok("profiles.menu");
    std::vector<std::string> recent;
    const json::Value recent_list = colour_at(menu, {"recent"});
    for (const json::Value& e : recent_list.as_array()) recent.push_back(e.find("id")->as_string());
    // Newest first, each profile once: the second `vm.mono` moves it to the front, and `vm.vivid`,
    // the oldest of the six, has dropped out of the list of five.
    EXPECT_EQ(recent, (std::vector<std::string>{"vm.mono", "vm.portrait", "vm.neutral", "vm.film.cool-fade",
                                                "vm.bw.sepia"}));
    ASSERT_EQ(colour_at(menu, {"favorites"}).as_array().size(), 1u);
    EXPECT_EQ(colour_at(menu, {"favorites"}).as_array()[0].find("id")->as_string(), "vm.bw.sepia");
    // These are the built-in groups alone; the LUT test sees imported ones added after them.
    EXPECT_EQ(colour_at(menu, {"groups"}).as_array().size(), 5u);
    EXPECT_EQ(colour_at(again.develop(kJpeg), {"profile", "id"}), json::Value("vm.mono"));
    again.quit();
}

TEST(ColourProgram, CurvesAndCurvePresets) {
    if (!colour_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ColourLibrary lib;
    lib.fill();
    // No extension: the export adds `.vmcurve` and reports the full path, which the import is then
    // given.
    const fs::path file = lib.home.path / "out" / "mine";
    {
        ColourRemote r(lib);
        // The preset is found despite the different case and the surrounding spaces, and the reply
        // gives the stored spelling.
        EXPECT_EQ(json::to_string(r.ok("curve.applyPreset", R"({"name":" medium contrast "})")),
                  R"({"name":"Medium Contrast"})");
        EXPECT_EQ(r.undo_label(), json::Value("Point Curve: Medium Contrast"));
        r.ok("develop.curve", R"({"points":[[0,0],[0.3,0.4],[1,1]]})");
        r.ok("curve.savePreset", R"({"name":"Lift"})");
        EXPECT_EQ(colour_at(r.ok("curve.presets"), {"current"}), json::Value("Lift"));
        EXPECT_EQ(
            json::to_string(r.ok("curve.exportPresets", fmt::format(R"({{"path":"{}"}})", file.string()))),
            fmt::format(R"({{"count":1,"path":"{}.vmcurve"}})", file.string()));
        // Deleted before the import, so the `Lift` found after the restart came from the exported
        // file.
        r.ok("curve.deletePreset", R"({"name":"lift"})");
        EXPECT_EQ(json::to_string(
                      r.ok("curve.importPresets", fmt::format(R"({{"path":"{}.vmcurve"}})", file.string()))),
                  R"({"failed":[],"imported":["Lift"]})");
        EXPECT_EQ(json::to_string(r.ok("curve.reset", R"({"channel":"luma"})")), R"({"channel":"luma"})");
        EXPECT_EQ(r.undo_label(), json::Value("Reset Tone Curve (luma)"));
        // Never over the original photo.
        const std::string refused = r.error(
            "curve.exportPresets", fmt::format(R"({{"path":"{}"}})", lib.copy_sample(kColourJpeg).string()));
        EXPECT_NE(refused.find("never writes over an original"), std::string::npos) << refused;
        r.kill();
    }
    ColourRemote again(lib);
    const json::Value presets = again.ok("curve.presets");
    ASSERT_EQ(colour_at(presets, {"presets"}).as_array().size(), 4u);
    EXPECT_EQ(colour_at(presets, {"presets"}).as_array()[3].find("name")->as_string(), "Lift");
    // The luma reset came after the last use of `Lift`, so the curve is linear again although the
    // preset stays in the list.
    EXPECT_EQ(colour_at(presets, {"current"}), json::Value("Linear"));
    EXPECT_NE(slurp(lib.dir / "prefs.json").find("\"Lift\""), std::string::npos);
    again.quit();
}

TEST(ColourProgram, LutProfilesFromFilesAFolderAndAZip) {
    if (!colour_samples()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ColourLibrary lib;
    lib.fill();
    const fs::path luts = testing::sample_dir() / "lut";
    const fs::path folder = lib.home.path / "Teal Looks";
    // A file's group comes from the folder holding it: `Sub` for Cine.CUBE and `Teal Looks` for
    // iridas.cube. The upper-case extension is accepted as well.
    fs::create_directories(folder / "Sub");
    fs::copy_file(luts / "kdenlive_CINEMATIC_16.cube", folder / "Sub" / "Cine.CUBE");
    fs::copy_file(luts / "ocio_iridas_3d.cube", folder / "iridas.cube");
    const fs::path zip = lib.home.path / "Pack.zip";
    // Zipping from inside the folder leaves `Teal Looks` out of the entry names, so the top-level
    // table takes its group from the archive, `Pack`. The quotes are needed for the space in the
    // folder name.
    const std::string made =
        fmt::format("cd '{}' && zip -q -r '{}' . >/dev/null 2>&1", folder.string(), zip.string());
    ASSERT_EQ(std::system(made.c_str()), 0) << "Info-ZIP zip is needed (scripts/install-deps)";
    std::vector<std::string> ids;
    {
        ColourRemote r(lib);
        const json::Value imported =
            r.ok("profile.import",
                 fmt::format(R"({{"paths":["{}","{}","{}","{}"]}})",
                             (luts / "kdenlive_BLUE_TINT_33.cube").string(),
                             (luts / "ocio_iridas_1d.cube").string(), folder.string(), zip.string()));
        const json::Value imported_list = colour_at(imported, {"imported"});
        for (const json::Value& p : imported_list.as_array()) ids.push_back(p.find("id")->as_string());
        // Ids are `lut:`, the group and the table's name in lower case with dashes. Six files go
        // in; the 1D table is the one that fails. The folder and the zip both hold Cine in a group
        // `Sub`, so the second gets the suffix `-2`.
        EXPECT_EQ(ids, (std::vector<std::string>{"lut:imported-kdenlive-blue-tint-33", "lut:sub-cine",
                                                 "lut:teal-looks-a-test-3d-lut", "lut:sub-cine-2",
                                                 "lut:pack-a-test-3d-lut"}));
        EXPECT_EQ(colour_at(imported, {"failed"}).as_array().size(), 1u);
        r.ok("develop.profile", R"({"id":"lut:sub-cine","amount":80})");
        r.ok("profile.favorite", R"({"id":"lut:pack-a-test-3d-lut"})");
        const json::Value menu = r.ok("profiles.menu");
        std::vector<std::string> groups;
        const json::Value group_list = colour_at(menu, {"groups"});
        for (const json::Value& g : group_list.as_array()) groups.push_back(g.find("name")->as_string());
        EXPECT_EQ(groups, (std::vector<std::string>{"Basic", "Film", "Cinematic", "Muted", "B&W", "Imported",
                                                    "Pack", "Sub", "Teal Looks"}));
        EXPECT_EQ(json::to_string(r.ok("profile.deleteImported", R"({"id":"lut:sub-cine-2"})")),
                  R"({"deleted":"lut:sub-cine-2"})");
        r.kill();
    }
    // Position 3 is `lut:sub-cine-2`, deleted above; the ids left are the ones expected on disk
    // and in the registry.
    ids.erase(ids.begin() + 3);
    // substr(4) drops `lut:`, so `lut:sub-cine` is looked for as `sub-cine.cube`.
    for (const std::string& id : ids)
        EXPECT_TRUE(fs::exists(lib.dir / "Profiles" / (id.substr(4) + ".cube"))) << id;
    EXPECT_FALSE(fs::exists(lib.dir / "Profiles" / "sub-cine-2.cube"));
    {
        ColourRemote again(lib);
        EXPECT_EQ(colour_at(again.develop(kJpeg), {"profile", "id"}), json::Value("lut:sub-cine"));
        EXPECT_EQ(colour_at(again.ok("profiles.menu"), {"favorites"}).as_array().size(), 1u);
        again.quit();
    }
    // A session opening the library registers every kept table again, and the photo renders with it.
    engine::Session s;
    s.with_fs(preview::files::fs_hooks());
    // The table registry is shared by the whole process; clearing these ids first means that a hit
    // afterwards comes from open_library.
    for (const std::string& id : ids) pipeline::lut::unregister(id);
    ASSERT_TRUE(s.open_library(lib.dir));
    for (const std::string& id : ids) EXPECT_TRUE(pipeline::lut::get(id)) << id;
    const auto with_lut = s.render_now(catalog::PhotoId{kJpeg}, 64, 64);
    ASSERT_TRUE(with_lut) << with_lut.error();
    // A copy of the current settings with only the profile changed, so a difference in pixels
    // comes from the profile and not from another edit.
    develop::DevelopSettings plain = *s.develop_of(catalog::PhotoId{kJpeg});
    plain.profile.id = "vm.color";
    plain.profile.amount = 100;
    ASSERT_TRUE(s.set_develop(catalog::PhotoId{kJpeg}, plain, "Edit"));
    const auto without = s.render_now(catalog::PhotoId{kJpeg}, 64, 64);
    ASSERT_TRUE(without);
    EXPECT_NE(with_lut->image.pixels, without->image.pixels);
}

}  // namespace
}  // namespace vm::app::colour_program_test
