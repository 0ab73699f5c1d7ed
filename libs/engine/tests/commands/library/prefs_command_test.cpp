/*
 * Checks how the "library.preferences" command changes, refuses and saves preferences, by
 * comparing its answer, the session's state and prefs.json on disk. The fixture builds a session
 * on a library in a temporary folder, with two presets and one metadata preset for the commands to
 * refer to. It deletes prefs.json as its last step, so a file found later was written by the
 * test's own commands. The tables of edits and refusals run in one session, and so put the import
 * defaults back and delete the file before each row.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/file_store.hpp>
#include <engine/commands/library/prefs.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parse_json.hpp"
#include "session/preferences.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

using test_json::parse;

class PrefsCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart, and the counter
        // keeps the tests of one process apart. A folder left by an earlier process with the same
        // id is removed first.
        dir_ = fs::temp_directory_path() / fmt::format("vm-prefscmd-{}-{}", ::getpid(), n_++);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Preferences{s}.set_presets({{"look.a", "Look A", "Basic", json::Value::object(), false, true},
                                    {"user.1", "Mine", "User", json::Value::object(), false, false}});
        Library lib;
        lib.dir = dir_;
        lib.files = std::make_unique<catalog::FsStore>(dir_);
        // The library counts as stored on disk, which is what the "persistent": true in the
        // answers reflects.
        lib.on_disk = true;
        s.install_library(std::move(lib));
        // The presets are given again once the library is installed, so that "look.a" and "user.1"
        // are known whatever installing does to the session's list.
        Preferences{s}.set_presets({{"look.a", "Look A", "Basic", json::Value::object(), false, true},
                                    {"user.1", "Mine", "User", json::Value::object(), false, false}});
        // This is the one metadata preset that the tables can name; they spell it "STUDIO" to show
        // that its case doesn't matter.
        EXPECT_TRUE(s.edit_prefs([&](auto& edited) {
            edited.metadata_presets = {{"Studio", json::Value::object()}};
        }));
        fs::remove(dir_ / "prefs.json");  // each test sees what its commands write
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool written() const { return fs::exists(dir_ / "prefs.json"); }
    // Reads the file afresh on each call, so it shows what was saved and not what the session
    // holds. The file must exist and have an "import" member, because the results are dereferenced
    // unchecked.
    json::Value import_on_disk() const {
        std::ifstream in(dir_ / "prefs.json");
        std::ostringstream t;
        t << in.rdbuf();
        return *parse(t.str()).find("import");
    }
    CommandResult run(std::string_view params) { return s.execute("library.preferences", parse(params)); }

    Session s;
    fs::path dir_;
    static inline int n_ = 0;
};

TEST_F(PrefsCommand, NoChangeKeysWriteNothing) {
    // Parameters that are no object, and keys the command doesn't know, count as a plain read: the
    // call succeeds and reports the preferences without touching the disk.
    for (const char* p : {"{}", "null", "[1]", R"({"other": 1})"}) {
        auto r = run(p);
        ASSERT_TRUE(r) << p;
        EXPECT_EQ(*r->find("persistent"), json::Value(true));
        EXPECT_EQ(*r->find("cacheMb"), json::Value(2048));
        EXPECT_FALSE(written()) << p;
    }
}

TEST_F(PrefsCommand, ImportEdits) {
    struct Row {
        const char* params;
        const char* import;  // expected subset of the import defaults (value form)
    };
    // The presence of "import" is what counts as a change: even {} or 5 gets the file written,
    // with the defaults in it. "default", an empty text and null each clear a preset. A switch or
    // text of the wrong type falls back to its default instead of being refused. Texts lose the
    // white space around them, so "  © Me \n" is stored as "© Me". In a camera list, two entries
    // that differ only in case are both kept.
    const Row rows[] = {
        {R"({"import": {}})", R"({"rawPreset": null, "perCamera": false})"},
        {R"({"import": 5})", R"({"rawPreset": null})"},
        {R"({"import": {"rawPreset": "look.a", "otherPreset": "user.1"}})",
         R"({"rawPreset": "look.a", "otherPreset": "user.1"})"},
        {R"({"import": {"rawPreset": "default"}})", R"({"rawPreset": null})"},
        {R"({"import": {"rawPreset": ""}})", R"({"rawPreset": null})"},
        {R"({"import": {"rawPreset": null}})", R"({"rawPreset": null})"},
        {R"({"import": {"perCamera": "yes", "copyright": 5}})", R"({"perCamera": false, "copyright": ""})"},
        {R"({"import": {"perCamera": true, "copyright": "  © Me \n", "creator": " A B "}})",
         R"({"perCamera": true, "copyright": "© Me", "creator": "A B"})"},
        {R"({"import": {"metadataPreset": "STUDIO"}})", R"({"metadataPreset": "STUDIO"})"},
        {R"({"import": {"metadataPreset": "none"}})", R"({"metadataPreset": null})"},
        {R"({"import": {"metadataPreset": 3}})", R"({"metadataPreset": null})"},
        {R"({"import": {"cameras": [{"camera": " Canon EOS R5 ", "preset": "look.a"}, {"camera": "canon eos r5"}]}})",
         R"({"cameras": [{"camera": "Canon EOS R5", "preset": "look.a"}, {"camera": "canon eos r5", "preset": null}]})"},
    };
    for (const auto& r : rows) {
        // Without this reset a value set by one row would still be there for the next, and a row
        // that expects a default could fail or pass for the wrong reason.
        EXPECT_TRUE(s.edit_prefs([&](auto& edited) { edited.import = {}; }));
        fs::remove(dir_ / "prefs.json");
        auto out = run(r.params);
        ASSERT_TRUE(out) << r.params << ": " << out.error().to_string();
        EXPECT_TRUE(written()) << r.params;
        const json::Value expected = parse(r.import);
        const json::Value on_disk = import_on_disk();
        // Only the members a row names are compared, each in the answer and in the saved file.
        for (const auto& member : expected.as_object().members()) {
            EXPECT_EQ(*out->find("import")->find(member.first), member.second)
                << r.params << " " << member.first;
            EXPECT_EQ(*on_disk.find(member.first), member.second) << r.params << " " << member.first;
        }
    }
}

TEST_F(PrefsCommand, CameraEntries) {
    ASSERT_TRUE(run(
        R"({"import": {"cameras": [{"camera": "Nikon Z6"}, {"camera": "Canon EOS R5", "preset": "look.a"}]}})"));
    // A single camera edit finds its entry whatever the case. "nikon z6" replaces "Nikon Z6",
    // takes the new spelling and moves from first to last in the list.
    ASSERT_TRUE(run(R"({"camera": {"camera": "nikon z6", "preset": "user.1"}})"));
    EXPECT_EQ(
        to_value(s.prefs().import).find("cameras")->as_array(),
        parse(
            R"([{"camera": "Canon EOS R5", "preset": "look.a"}, {"camera": "nikon z6", "preset": "user.1"}])")
            .as_array());
    // Removal ignores case too, so only the Nikon entry is left.
    ASSERT_TRUE(run(R"({"camera": {"camera": "CANON EOS R5", "remove": true}})"));
    ASSERT_EQ(s.prefs().import.cameras.size(), 1u);
    fs::remove(dir_ / "prefs.json");
    ASSERT_TRUE(run(R"({"camera": {"camera": "Leica", "remove": true}})"));  // not listed: still written
    EXPECT_TRUE(written());
}

TEST_F(PrefsCommand, Refusals) {
    struct Row {
        const char* params;
        const char* message;
    };
    // The first fault found refuses the call. The word "none" is matched by its exact case, so
    // "NONE" is looked up as a preset name and fails. A bad preset is refused even when the entry
    // is to be removed. Numbers must be written as whole numbers: 30.0 and 1e3 are refused
    // although their values are whole.
    const Row rows[] = {
        {R"({"import": {"rawPreset": "nope"}})", "unknown preset `nope` (see preset.list)"},
        {R"({"import": {"otherPreset": 7}})", "preset must be a preset id or \"default\", not 7"},
        {R"({"import": {"rawPreset": {"id": "look.a"}}})",
         "preset must be a preset id or \"default\", not {\"id\":\"look.a\"}"},
        {R"({"import": {"metadataPreset": "NONE"}})",
         "unknown metadata preset `NONE` (see metadata.presets)"},
        {R"({"import": {"cameras": [{"camera": "   "}]}})",
         "each camera default needs `camera` (make + model)"},
        {R"({"import": {"cameras": [{"preset": "look.a"}]}})",
         "each camera default needs `camera` (make + model)"},
        {R"({"camera": {"camera": " "}})", "`camera.camera` (make + model) is required"},
        {R"({"camera": "Canon"})", "`camera.camera` (make + model) is required"},
        {R"({"camera": {"camera": "Canon", "preset": "gone", "remove": true}})",
         "unknown preset `gone` (see preset.list)"},
        {R"({"forgetLocalDays": 30.0})", "forgetLocalDays must be a whole number of days (0 = never)"},
        {R"({"forgetLocalDays": -1})", "forgetLocalDays must be a whole number of days (0 = never)"},
        {R"({"forgetLocalDays": "30"})", "forgetLocalDays must be a whole number of days (0 = never)"},
        {R"({"cacheMb": 1e3})", "cacheMb must be a number of megabytes"},
        {R"({"cacheMb": null})", "cacheMb must be a number of megabytes"},
    };
    for (const auto& r : rows) {
        // Each row starts from known values, so the comparison with the import defaults below
        // shows that the refused call itself changed nothing.
        EXPECT_TRUE(s.edit_prefs([&](auto& edited) {
            edited.import = {};
            edited.forget_local_days = 30;
        }));
        fs::remove(dir_ / "prefs.json");
        auto out = run(r.params);
        ASSERT_FALSE(out) << r.params;
        EXPECT_EQ(out.error().to_string(),
                  fmt::format("invalid parameters for `library.preferences`: {}", r.message));
        EXPECT_FALSE(written()) << r.params;
        EXPECT_EQ(s.prefs().import, ImportDefaults{}) << r.params;
    }
}

TEST_F(PrefsCommand, LimitsAndWhatSurvivesALateRefusal) {
    auto out = run(R"({"forgetLocalDays": 100000, "cacheMb": 2000000})");
    ASSERT_TRUE(out);
    // Values that are too large are capped, not refused: 100000 days become 36500 and 2000000
    // megabytes become 1048576. Negative values are refused, as the call below shows.
    EXPECT_EQ(*out->find("forgetLocalDays"), json::Value(36500));
    EXPECT_EQ(*out->find("cacheMb"), json::Value(1048576));

    // A refused "cacheMb" refuses the whole call: its import changes and day count are neither kept in the
    // session nor written.
    auto bad = run(R"({"import": {"creator": "Kim"}, "forgetLocalDays": 12, "cacheMb": -5})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(s.prefs().import.creator, "");
    // Still the capped number from the first call, not the 12 of the refused one.
    EXPECT_EQ(s.forget_local_days(), 36500u);
    EXPECT_EQ(*import_on_disk().find("creator"), json::Value(""));  // not written by the refused call
}

}  // namespace
}  // namespace vm::engine
