// Imported LUT profiles: gathering from files, folders and ZIP archives, ids, kept copies, the
// registry, deletion and registration when a library opens; sample tables from the shared samples.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <engine/commands/color/lut_profiles.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pipeline/lut.hpp>

#include "parse_json.hpp"

namespace vm::engine::cmd::lut_profiles {
namespace {

namespace fs = std::filesystem;
using test_json::parse;

// Binary mode keeps line endings as stored, so comparing two results compares the files byte by
// byte. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 2×2×2 identity table with an optional title line.
std::string identity_cube(std::string_view title = {}) {
    // An empty title leaves the TITLE line out altogether, while a title of blanks still writes
    // one; the folder and archive test needs both forms.
    std::string t = title.empty() ? "" : fmt::format("TITLE \"{}\"\n", title);
    t += "LUT_3D_SIZE 2\n";
    // Red runs fastest and blue slowest, the row order of a .cube file: 0 0 0, then 1 0 0, then 0
    // 1 0, up to 1 1 1. Size 2 needs exactly these eight rows.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) t += fmt::format("{} {} {}\n", r, g, b);
    return t;
}

// Each test gets its own temporary folder with an open library in it, so that kept copies and
// prefs.json can be checked on disk. The tests drive the session by command and then compare four
// places that must agree: the reply, the profile list in the preferences, the files under
// "Profiles" and the table registry.
class LutProfiles : public ::testing::Test {
  protected:
    void SetUp() override {
        luts_ = fs::path(VM_SAMPLES_DIR) / "lut";
        if (!fs::exists(luts_)) GTEST_SKIP() << "samples not found at " << luts_;
        std::string pattern = (fs::temp_directory_path() / "vm-luts-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string it is given, so the pattern has to
        // be a writable string and holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        lib_ = dir_ / "lib.vmlx";
        ASSERT_TRUE(s.open_library(lib_));
    }
    void TearDown() override {
        if (s.has_library()) (void)s.close_library();  // the folder goes next
        // TearDown also runs after SetUp has skipped the test, and then no folder was made and the
        // path is still empty.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    void write(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        // The unnamed stream closes at the end of the statement, so the text is on disk before an
        // import reads it.
        std::ofstream(p, std::ios::binary) << text;
    }
    CommandResult import(const std::vector<fs::path>& paths) {
        json::Array list;
        for (const fs::path& p : paths) list.push_back(p.string());
        json::Value params = json::Value::object();
        params.set("paths", std::move(list));
        return s.execute("profile.import", params);
    }
    // Success and refusal both turn into text, so one comparison covers either outcome and a
    // failing check shows what really came back.
    std::string text(const CommandResult& r) const { return r ? json::to_string(*r) : r.error().to_string(); }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& p : s.prefs().lut_profiles) out.push_back(p.id);
        return out;
    }

    Session s;
    fs::path luts_, dir_, lib_;
};

TEST_F(LutProfiles, FilesBecomeProfilesWithKeptCopies) {
    // The failed rows do not follow the order of the paths given: the missing file comes last here
    // but is reported first. It is named by its full path, while the 1D table, which could be
    // opened, is named by its stem.
    const auto r = import({luts_ / "kdenlive_CINEMATIC_16.cube", luts_ / "ocio_iridas_3d.cube",
                           luts_ / "ocio_iridas_1d.cube", dir_ / "missing.cube"});
    // The missing file and the table that does not parse are named with why.
    EXPECT_EQ(
        text(r),
        fmt::format(
            R"j({{"failed":[["{0}","{0}: No such file or directory"],)j"
            R"j(["ocio_iridas_1d","{1}: 1D LUTs are not supported (only 3D .cube files)"]],)j"
            R"("imported":[{{"group":"Imported","id":"lut:imported-kdenlive-cinematic-16","name":"kdenlive_CINEMATIC_16"}},)"
            R"({{"group":"Imported","id":"lut:imported-a-test-3d-lut","name":"A test 3D-LUT."}}]}})",
            (dir_ / "missing.cube").string(), (luts_ / "ocio_iridas_1d.cube").string()));
    for (const char* file : {"kdenlive_CINEMATIC_16.cube", "ocio_iridas_3d.cube"}) {
        // The list keeps the order of import, so the file starting with "k" is entry 0 and the
        // other one entry 1.
        const LutProfile& p = s.prefs().lut_profiles[file[0] == 'k' ? 0 : 1];
        // Dropping the four characters of "lut:" from the id gives the stem of the copy:
        // "lut:imported-a-test-3d-lut" is kept as "imported-a-test-3d-lut.cube".
        EXPECT_EQ(p.file, (lib_ / "Profiles" / (p.id.substr(4) + ".cube")).string());
        EXPECT_EQ(read_text(p.file), read_text(luts_ / file));
        ASSERT_TRUE(pipeline::lut::get(p.id)) << p.id;
    }
    EXPECT_EQ(pipeline::lut::get("lut:imported-kdenlive-cinematic-16")->size, 16u);
    // The library is still open here, so the import itself has to write the preferences, not the
    // closing.
    EXPECT_NE(read_text(lib_ / "prefs.json").find("lut:imported-a-test-3d-lut"), std::string::npos);

    // The same table again: new ids with counters, new copies.
    ASSERT_TRUE(import({luts_ / "kdenlive_CINEMATIC_16.cube", luts_ / "kdenlive_CINEMATIC_16.cube"}));
    // The first profile keeps the plain id and the counter starts at 2. Two equal paths in one
    // call also get separate ids, so an id taken earlier in the same import counts as used.
    EXPECT_EQ(ids(), (std::vector<std::string>{
                         "lut:imported-kdenlive-cinematic-16", "lut:imported-a-test-3d-lut",
                         "lut:imported-kdenlive-cinematic-16-2", "lut:imported-kdenlive-cinematic-16-3"}));
    EXPECT_TRUE(fs::exists(lib_ / "Profiles" / "imported-kdenlive-cinematic-16-3.cube"));

    // A photo may take the imported profile; the menu lists it after the built-in groups.
    EXPECT_TRUE(s.known_profile("lut:imported-a-test-3d-lut"));
    const json::Value menu = s.profile_menu();
    EXPECT_EQ(*menu.find("groups")->as_array().back().find("name"), json::Value("Imported"));
}

TEST_F(LutProfiles, FoldersArchivesNamesAndGroups) {
    write(dir_ / "Film Looks" / "A.CUBE", identity_cube());
    write(dir_ / "Film Looks" / "Presets" / "b.cube", identity_cube("Film Stock"));
    // Inside a folder or an archive a file that is no table is passed over: neither this one nor
    // readme.txt shows up among the failed rows.
    write(dir_ / "Film Looks" / "notes.txt", "not a table");
    write(dir_ / "zip" / "Looks" / "Warm.cube", identity_cube("  "));
    write(dir_ / "zip" / "Cold.CUBE", identity_cube());
    write(dir_ / "zip" / "readme.txt", "x");
    // The escapes are the UTF-8 bytes of accented letters. Group and name keep them, but nothing
    // of them is left for the id, which becomes "lut:preset".
    write(dir_ / "\xC3\xA9\xC3\xA8" / "\xC3\xA9.cube", identity_cube());
    write(dir_ / "plain.txt", "not a table");
    const std::string zip =
        fmt::format("cd '{}' && zip -q -r '{}' Looks Cold.CUBE readme.txt >/dev/null 2>&1",
                    (dir_ / "zip").string(), (dir_ / "Pack 2024.ZIP").string());
    ASSERT_EQ(std::system(zip.c_str()), 0) << "Info-ZIP zip is needed (scripts/install-deps)";
    // The two letters a ZIP file starts with are not enough: the content has to be an archive, or
    // the path lands in the failed list.
    write(dir_ / "broken.zip", "PK not an archive");

    const auto r = import({dir_ / "Film Looks", dir_ / "Pack 2024.ZIP", dir_ / "broken.zip",
                           dir_ / "plain.txt", dir_ / "\xC3\xA9\xC3\xA8"});
    ASSERT_TRUE(r) << text(r);
    std::vector<std::string> rows;
    for (const json::Value& v : r->find("imported")->as_array())
        rows.push_back(fmt::format("{} | {} | {}", v.find("id")->as_string(), v.find("name")->as_string(),
                                   v.find("group")->as_string()));
    // A folder or archive gives its name to the tables directly in it, and the id starts with that
    // group: "Pack 2024" and "Cold" make "lut:pack-2024-cold".
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "lut:film-looks-a | A | Film Looks",
                        "lut:imported-film-stock | Film Stock | Imported",  // "Presets" names no group
                        "lut:imported-warm | Warm | Imported",  // "Looks" names no group either; a blank
                                                                // title keeps the stem
                        "lut:pack-2024-cold | Cold | Pack 2024",
                        "lut:preset | \xC3\xA9 | \xC3\xA9\xC3\xA8",
                    }));
    // A text file named directly is read and refused for its content, unlike notes.txt in the
    // folder. Two bad paths do not stop the other three from being imported.
    EXPECT_EQ(json::to_string(*r->find("failed")),
              fmt::format(
                  R"j([["{0}","{0}: not a zip file"],["plain","{1}: not a 3D .cube LUT (no LUT_3D_SIZE)"]])j",
                  (dir_ / "broken.zip").string(), (dir_ / "plain.txt").string()));
}

TEST_F(LutProfiles, DeletionAndRegistrationAtOpen) {
    ASSERT_TRUE(import({luts_ / "kdenlive_CINEMATIC_16.cube", luts_ / "ocio_iridas_3d.cube"}));
    // A copy, not a reference: the deletion below removes an entry from the list this one comes
    // from.
    const LutProfile kept = s.prefs().lut_profiles[1];
    EXPECT_EQ(text(s.execute("profile.deleteImported", parse(R"({"id": "lut:nothing"})"))),
              "invalid parameters for `profile.deleteImported`: no imported profile `lut:nothing`");
    EXPECT_EQ(text(s.execute("profile.deleteImported", parse(R"({"id": 3})"))),
              "invalid parameters for `profile.deleteImported`: missing id");
    EXPECT_EQ(
        text(s.execute("profile.deleteImported", parse(R"({"id": "lut:imported-kdenlive-cinematic-16"})"))),
        R"({"deleted":"lut:imported-kdenlive-cinematic-16"})");
    EXPECT_FALSE(fs::exists(lib_ / "Profiles" / "imported-kdenlive-cinematic-16.cube"));
    EXPECT_FALSE(pipeline::lut::get("lut:imported-kdenlive-cinematic-16"));
    EXPECT_EQ(ids(), (std::vector<std::string>{kept.id}));
    // This has to come before the next import, whose file name also contains "kdenlive" and would
    // put the word back into prefs.json.
    EXPECT_EQ(read_text(lib_ / "prefs.json").find("kdenlive"), std::string::npos);
    EXPECT_FALSE(s.known_profile("lut:imported-kdenlive-cinematic-16"));

    // Reopening registers the kept copies again; a profile whose copy is gone stays listed only.
    ASSERT_TRUE(import({luts_ / "kdenlive_BLUE_TINT_33.cube"}));
    ASSERT_TRUE(s.close_library());
    // The registry is reached by free functions and does not belong to the session, so its entries
    // are taken out by hand. Otherwise the lookups after reopening could find tables registered
    // before.
    for (const auto& p : s.prefs().lut_profiles) pipeline::lut::unregister(p.id);
    fs::remove(s.prefs().lut_profiles[1].file);
    // Let go of the library, so that clearing the list in memory writes nothing.
    s.drop_library();
    // With the list in memory emptied, the two profiles seen after reopening can only have come
    // from the library on disk.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) { edited.lut_profiles.clear(); }));
    const auto reopened = s.open_library(lib_);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    ASSERT_EQ(s.prefs().lut_profiles.size(), 2u);
    EXPECT_TRUE(pipeline::lut::get(kept.id));
    EXPECT_FALSE(pipeline::lut::get(s.prefs().lut_profiles[1].id));
    EXPECT_TRUE(s.take_library_warnings().empty());
}

TEST_F(LutProfiles, RefusalsAndEmptyImports) {
    EXPECT_EQ(text(s.execute("profile.import", parse(R"({"paths": []})"))),
              "invalid parameters for `profile.import`: no paths");
    EXPECT_EQ(text(s.execute("profile.import", parse(R"({"paths": [1, null]})"))),
              "invalid parameters for `profile.import`: no paths");
    // With the file gone, its presence after the next import shows that the preferences are
    // written even when no path succeeded.
    fs::remove(lib_ / "prefs.json");
    EXPECT_EQ(text(import({dir_ / "nothing.cube"})),
              fmt::format(R"({{"failed":[["{0}","{0}: No such file or directory"]],"imported":[]}})",
                          (dir_ / "nothing.cube").string()));
    EXPECT_TRUE(fs::exists(lib_ / "prefs.json"));
    // The "Profiles" folder cannot be made: nothing is read.
    fs::remove_all(lib_ / "Profiles");
    // A plain file under the folder's name makes creating the folder fail. That refuses the whole
    // command instead of adding a row to the failed list.
    write(lib_ / "Profiles", "a file in the way");
    const auto blocked = import({luts_ / "ocio_iridas_3d.cube"});
    ASSERT_FALSE(blocked);
    // The rest of the message, after the folder's path, is left out of the comparison.
    EXPECT_TRUE(blocked.error().to_string().starts_with(
        fmt::format("invalid parameters for `profile.import`: {}: ", (lib_ / "Profiles").string())))
        << blocked.error().to_string();
    EXPECT_TRUE(s.prefs().lut_profiles.empty());
}

// Without a library on disk the copies go to a private folder of the temporary folder, never to a
// predictable name there, and deleting leaves them.
TEST(LutProfilesInMemory, CopiesInAPrivateFolder) {
    const fs::path table = fs::path(VM_SAMPLES_DIR) / "lut" / "ocio_iridas_3d.cube";
    if (!fs::exists(table)) GTEST_SKIP() << "samples not found";
    Session s;
    json::Value params = json::Value::object();
    json::Array paths;
    paths.push_back(table.string());
    params.set("paths", std::move(paths));
    ASSERT_TRUE(s.execute("profile.import", params));
    ASSERT_EQ(s.prefs().lut_profiles.size(), 1u);
    const fs::path copy = s.prefs().lut_profiles[0].file;
    EXPECT_EQ(copy.filename(), "velmora-imported-a-test-3d-lut.cube");
    EXPECT_NE(copy.parent_path(), fs::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits from the mode; 0700 leaves access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(
        s.execute("profile.deleteImported", test_json::parse(R"({"id": "lut:imported-a-test-3d-lut"})")));
    EXPECT_TRUE(fs::exists(copy));
    fs::remove(copy);
}

}  // namespace
}  // namespace vm::engine::cmd::lut_profiles
