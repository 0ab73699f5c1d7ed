/*
 * Runs the export commands of a session by name with JSON parameters and checks their results,
 * their error texts and what reaches "prefs.json". The fixture gives each test its own library
 * folder on disk, and its helpers turn a failed command into text and read the stored presets back
 * from the file. The tests follow user presets from saving to deletion, the merging of a preset
 * into export parameters, and the check of a target path.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/file_store.hpp>
#include <catalog/op.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parse_json.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using test_json::parse;

// A session over a library folder on disk, so that saving writes "prefs.json".
class ExportCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, the counter the tests of one process. A
        // leftover folder is removed first, since an old "prefs.json" in it would change the
        // results.
        dir_ = fs::temp_directory_path() / fmt::format("vm-exportcmd-{}-{}", ::getpid(), n_++);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Library lib;
        lib.dir = dir_;
        lib.files = std::make_unique<catalog::FsStore>(dir_);
        lib.on_disk = true;
        s.install_library(std::move(lib));
    }
    void TearDown() override { fs::remove_all(dir_); }

    CommandResult run(std::string_view name, std::string_view params) {
        return s.execute(name, parse(params));
    }
    // For a command that must fail: a success is recorded as a failure and yields an empty string,
    // so the test goes on.
    std::string error(std::string_view name, std::string_view params) {
        auto r = run(name, params);
        EXPECT_FALSE(r) << name << " " << params;
        return r ? std::string() : r.error().to_string();
    }
    // The user presets as stored in "prefs.json": [[name, params], …].
    std::string stored() const {
        std::ifstream in(dir_ / "prefs.json");
        std::ostringstream t;
        t << in.rdbuf();
        const json::Value file = parse(t.str());
        const json::Value* presets = file.find("exportPresets");
        return presets != nullptr ? json::to_string(*presets) : std::string("none");
    }
    // A built-in preset gets a "*" after its name, so one comparison checks names, order and
    // origin.
    std::vector<std::string> names(const json::Value& listing) const {
        std::vector<std::string> out;
        for (const json::Value& p : listing.as_array())
            out.push_back(p.find("name")->as_string() + (p.find("builtin")->as_bool() ? "*" : ""));
        return out;
    }

    Session s;
    fs::path dir_;
    static inline int n_ = 0;
};

TEST_F(ExportCommands, SaveReplaceDeleteAndPersist) {
    auto listed = run("export.presets", "{}");
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed),
              (std::vector<std::string>{"JPEG (Small)*", "JPEG (Large)*", "Original + Settings*", "DNG*"}));

    // The name is trimmed and the keys that belong to a single export are left out: of five
    // parameters only "format" is stored.
    auto saved = run("export.savePreset", R"({"name": "  Web  ", "params": {"format": "webp", "ids": [1],
                                              "dir": "/tmp", "path": "x", "preset": "DNG"}})");
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(names(*saved).back(), "Web");
    EXPECT_EQ(stored(), R"([{"name":"Web","params":{"format":"webp"}}])");

    // Another letter case replaces in place, taking the new spelling.
    ASSERT_TRUE(run("export.savePreset", R"({"name": "Print", "params": {"format": "tiff"}})"));
    // The new parameters replace the old ones whole: the earlier "format" is gone, not merged with
    // "quality".
    ASSERT_TRUE(run("export.savePreset", R"({"name": "WEB", "params": {"quality": 50}})"));
    EXPECT_EQ(stored(),
              R"([{"name":"WEB","params":{"quality":50}},{"name":"Print","params":{"format":"tiff"}}])");

    // Delete trims the name; a built-in name is no user preset.
    auto removed = run("export.deletePreset", R"({"name": " web "})");
    ASSERT_TRUE(removed);
    EXPECT_EQ(names(*removed).size(), 5u);
    EXPECT_EQ(stored(), R"([{"name":"Print","params":{"format":"tiff"}}])");
    EXPECT_EQ(error("export.deletePreset", R"({"name": "DNG"})"),
              "invalid parameters for `export.deletePreset`: no user export preset `DNG`");
}

TEST_F(ExportCommands, SaveRefusals) {
    struct Row {
        std::string_view params, message;
    };
    // The row without "params" needs a session that has no previous export. The built-in name is
    // matched after trimming and without regard to case, and the message repeats it in the
    // caller's spelling.
    const Row rows[] = {
        {R"({})", "missing `name`"},
        {R"({"name": "   "})", "missing `name`"},
        {R"({"name": 5})", "missing `name`"},
        {R"({"name": " jpeg (small) ", "params": {}})",
         "`jpeg (small)` is a built-in preset; choose another name"},
        {R"({"name": "A", "params": [1]})", "`params` must be an object of app.export params"},
        {R"({"name": "A"})", "no `params` and no previous export to save"},
        {R"({"name": "A", "params": {"qualty": 5}})", "unknown parameter `qualty` (did you mean `quality`?)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(error("export.savePreset", row.params),
                  fmt::format("invalid parameters for `export.savePreset`: {}", row.message));
    // A refused save writes nothing, so the file has not been created by now.
    EXPECT_FALSE(fs::exists(dir_ / "prefs.json"));
    EXPECT_EQ(error("export.deletePreset", "{}"),
              "invalid parameters for `export.deletePreset`: missing `name`");

    // Without "params" the previous export's parameters are stored, less the per-export keys.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) {
        // Set directly, without running an export, and only after the table, where it would let
        // the row without "params" succeed.
        edited.last_export = parse(R"({"format": "png", "ids": [3], "dir": "/out"})");
    }));
    ASSERT_TRUE(run("export.savePreset", R"({"name": "Again"})"));
    EXPECT_EQ(stored(), R"([{"name":"Again","params":{"format":"png"}}])");
}

TEST_F(ExportCommands, ExportParamsResolvesPresets) {
    // The preset's name is gone from the result; "longEdge" 2048 comes from the preset, "quality"
    // 70 and "ids" from the caller.
    auto small = s.export_params(parse(R"j({"preset": "jpeg (SMALL)", "quality": 70, "ids": [4]})j"));
    ASSERT_TRUE(small);
    EXPECT_EQ(json::to_string(*small),
              R"({"colorSpace":"srgb","format":"jpeg","ids":[4],"longEdge":2048,"quality":70})");
    // A user preset's unknown keys are dropped.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) {
        // Put into the preferences directly, because export.savePreset refuses an unknown key, as
        // it does "qualty".
        edited.export_presets.push_back({"Mine", parse(R"({"format": "png", "font": "x"})")});
    }));
    auto mine = s.export_params(parse(R"({"preset": "mine"})"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(json::to_string(*mine), R"({"format":"png"})");
    // A number as "preset" is not looked up; it passes through unchanged.
    auto numbered = s.export_params(parse(R"({"preset": 3, "quality": 1})"));
    ASSERT_TRUE(numbered);
    EXPECT_EQ(json::to_string(*numbered), R"({"preset":3,"quality":1})");
    auto unknown = s.export_params(parse(R"({"preset": " Nope "})"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown export preset ` Nope ` (see export.presets)");
}

TEST_F(ExportCommands, CheckTarget) {
    // The photos live beside the library folder, in a folder whose name starts with the library's.
    const fs::path photos = dir_.string() + "-photos";
    // Compared as plain text, a path in this folder also starts with the library's path. The check
    // must compare whole folder names, or "out.jpg" below would be refused.
    const fs::path original = photos / "IMG_1.JPG";
    fs::create_directories(photos);
    std::ofstream(original) << "x";
    std::ofstream(photos / "IMG_1.xmp") << "x";
    // Only the original is added to the catalog. The sidecar has to be recognised through it, by
    // the shared name IMG_1.
    auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(original.string()), "IMG_1.JPG",
                                  "jpg", 1, 1, "2024-01-01T00:00:00");
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));

    const std::string free = (photos / "out.jpg").string();
    EXPECT_EQ(error("export.checkTarget", R"({"path": 1})"),
              "invalid parameters for `export.checkTarget`: missing `path`");
    const std::string sidecar = (photos / "IMG_1.xmp").string();
    json::Value params = json::Value::object();
    params.set("path", sidecar);
    auto refused = s.execute("export.checkTarget", params);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().to_string(),
        fmt::format("invalid parameters for `export.checkTarget`: {} is the XMP sidecar of IMG_1.JPG in the "
                    "library: Kestrane Ruzidav never writes over an original (choose another folder or file "
                    "name)",
                    sidecar));
    params.set("path", free);
    auto accepted = s.execute("export.checkTarget", params);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted->find("path"), json::Value(free));
    // This folder lies outside dir_, so TearDown does not remove it.
    fs::remove_all(photos);
}

// Nothing inside the open library's folder may be written, whatever its name, format or way there:
// the catalog's snapshot and log, a copied original, a new file, the folder itself.
TEST_F(ExportCommands, CheckTargetRefusesTheLibraryFolder) {
    fs::create_directories(dir_ / "Originals" / "2024");
    for (const fs::path& f : {dir_ / "catalog.snap", dir_ / "catalog.log", dir_ / "Originals/2024/IMG_2.jpg"})
        std::ofstream(f) << "x";
    // The link lies outside the library under a picture's name, yet leads to the snapshot. A
    // leftover is removed first, because create_symlink throws when the name is taken.
    const fs::path link = dir_.string() + "-link.jpg";
    fs::remove(link);
    fs::create_symlink(dir_ / "catalog.snap", link);
    // Leaves the library and comes back in, so the text differs from the direct path to the same
    // log.
    const std::string up = (dir_ / ".." / dir_.filename() / "catalog.log").string();
    for (const std::string& target :
         {(dir_ / "catalog.snap").string(), (dir_ / "catalog.log").string(),
          (dir_ / "Originals/2024/IMG_2.jpg").string(), (dir_ / "Originals/new.tif").string(), dir_.string(),
          up, link.string()}) {
        json::Value params = json::Value::object();
        params.set("path", target);
        auto refused = s.execute("export.checkTarget", params);
        ASSERT_FALSE(refused) << target;
        // The message shows the target as the caller wrote it, not the place it leads to.
        EXPECT_EQ(refused.error().to_string(),
                  fmt::format("invalid parameters for `export.checkTarget`: {} is inside the library folder",
                              target));
    }
    fs::remove(link);
}

}  // namespace
}  // namespace vm::engine
