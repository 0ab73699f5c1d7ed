// Preset files in and out: the native file's text, the export selection, the folder walk of an import,
// the presets added to a session, and "preset.export" / "preset.import" on a library opened on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <develop/builtin_looks.hpp>
#include <engine/presets/preset_paths.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/preset_file.hpp>
#include <fstream>
#include <iterator>

#include "parse_json.hpp"
#include "session/preferences.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using test_json::parse;

// Binary mode keeps the line ends as written. A file that can't be opened reads as empty text.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces existing content. The temporary stream closes at the
// end of the statement, so the file is complete on return.
void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A view, not a copy: `text` must stay alive as long as the span is used.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The settings come as JSON text; both flags start out false, and tests that need one raised set
// it themselves.
develop::Preset preset(std::string id, std::string name, std::string group, std::string_view settings) {
    return develop::Preset{std::move(id), std::move(name), std::move(group), parse(settings), false, false};
}

// mkdtemp creates the folder and overwrites the six X in place with a unique ending, which is why
// it gets a modifiable string. The caller removes the folder.
fs::path temp_dir(std::string_view stem) {
    std::string pattern = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", stem)).string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

TEST(VmPresetText, EmptyListFlagsClearedAndRoundTrip) {
    // The exact text pins the key order, the indent of two spaces and the missing final line
    // break.
    EXPECT_EQ(formats::presets::to_vmpreset({}),
              "{\n  \"format\": \"velmora.preset\",\n  \"version\": 1,\n  \"presets\": []\n}");

    // `wb` is given before `light` so that the sorting checked below has something to change.
    auto marked = preset("user.a", "Warm", "Mine", R"({"wb": {"temp": 5600}, "light": {"exposure": 0.5}})");
    marked.favorite = true;
    marked.builtin = true;
    const std::vector<develop::Preset> list = {marked, preset("x", "Bare", "Other", "{}")};
    const std::string text = formats::presets::to_vmpreset(list);
    // The settings hold no booleans, so a "true" anywhere in the text could come only from a flag
    // that was written out.
    EXPECT_EQ(text.find("true"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    // Keys of the file and of each preset in their written order, settings keys sorted.
    EXPECT_LT(text.find("\"format\""), text.find("\"version\""));
    EXPECT_LT(text.find("\"version\""), text.find("\"presets\""));
    EXPECT_LT(text.find("\"id\""), text.find("\"name\""));
    EXPECT_LT(text.find("\"light\""), text.find("\"wb\""));
    // Six spaces put `settings` at the third level (file, list, preset) and eight put `light` one
    // level deeper.
    EXPECT_NE(text.find("\n      \"settings\": {\n        \"light\": {"), std::string::npos) << text;

    // The contents come from the bytes passed in, so the path need not exist.
    const auto back = formats::presets::parse_preset_file("/x/Looks.vmpreset", bytes_of(text));
    ASSERT_TRUE(back) << back.error();
    auto expected = list;
    // The flags raised above are lost in the file, so the presets read back must equal the
    // originals with both lowered.
    expected[0].favorite = expected[0].builtin = false;
    EXPECT_EQ(*back, expected);
}

TEST(VmPresetText, ExportSelection) {
    std::vector<develop::Preset> library = develop::presets::builtin();
    const std::string look = library.front().id;
    const std::string look_group = library.front().group;
    library.push_back(preset("u1", "One", "Mine", "{}"));
    // Shares its group with a built-in look, so selecting that group has to return both kinds.
    library.push_back(preset("u2", "Two", look_group, "{}"));
    using Ids = std::optional<std::vector<std::string>>;
    using Group = std::optional<std::string>;
    const auto ids_of = [&](const Ids& ids, const Group& group) {
        std::vector<std::string> out;
        for (const auto& p : formats::presets::export_selection(library, ids, group)) out.push_back(p.id);
        return out;
    };
    using V = std::vector<std::string>;
    // An empty id list still counts as a choice: it takes precedence over the group and selects
    // nothing.
    EXPECT_EQ(ids_of(Ids(V{}), Group("Mine")), V{});
    // The result follows the library's order, not the order asked for; the repeated `u2` appears
    // once and the unknown id is ignored.
    EXPECT_EQ(ids_of(Ids(V{"u2", look, "u2", "none"}), std::nullopt), (V{look, "u2"}));
    EXPECT_EQ(ids_of(std::nullopt, Group("Mine")), V{"u1"});
    // The group is compared exactly here, without trimming. The import command, by contrast, trims
    // the group it is given.
    EXPECT_EQ(ids_of(std::nullopt, Group(" Mine")), V{});
    // With neither ids nor group the user's presets are chosen and the built-in looks left out.
    EXPECT_EQ(ids_of(std::nullopt, std::nullopt), (V{"u1", "u2"}));
    // Naming a group does bring in built-in looks, unlike the default selection above.
    const auto with_group = ids_of(std::nullopt, Group(look_group));
    ASSERT_GE(with_group.size(), 2u);
    EXPECT_EQ(with_group.front(), look);
    EXPECT_EQ(with_group.back(), "u2");
}

TEST(VmPresetPaths, FoldersWalkedFilesKept) {
    const fs::path dir = temp_dir("vm-preset-paths");
    // Covers an extension in capitals, a nested folder, a hidden file and two types that a folder
    // walk passes over, .txt and .dng.
    for (const char* name : {"a.XMP", "b.vmpreset", "c.txt", ".hidden.xmp", "d/e.lrtemplate", "d/f.dng"})
        write(dir / name, "x");
    const std::string file = (dir / "c.txt").string(), missing = (dir / "none.jpg").string();
    // Paths named directly are kept whatever they are: the .txt file that the walk dropped comes
    // back, and so does the missing file, leaving it to the reader to report the error.
    EXPECT_EQ(presets::expand_preset_paths({dir.string(), file, missing}),
              (std::vector<std::string>{(dir / "a.XMP").string(), (dir / "b.vmpreset").string(),
                                        (dir / "d/e.lrtemplate").string(), file, missing}));
    fs::remove_all(dir);
}

TEST(AddPresets, DuplicatesDroppedAndIdsAssigned) {
    Session s;
    const std::size_t looks = s.presets().size();
    ASSERT_GT(looks, 0u);
    auto look = s.presets().front();
    // The copy differs from the built-in look in its id alone, so dropping it shows that
    // duplicates are recognised by content.
    look.id = "elsewhere";
    const auto ids = s.add_presets({
        preset("mine", "Warm", "Film", R"({"light": {"exposure": 1}})"),
        preset("mine", "Warm", "Film", R"({"light": {"exposure": 2}})"),
        preset("mine", "Warm", "Film", R"({"light": {"exposure": 3}})"),
        preset("mine", "Warm", "Film", R"({"light": {"exposure": 1}})"),  // equal to the first
        look,                                                             // equal to a built-in look
        preset("vm.film", "Ä  Cool!", "B&W", "{}"),
        preset("  ", "Cool", "B&W", "{}"),
    });
    // Seven presets go in and five ids come out. The first keeps `mine`; the next two find it
    // taken and get ids built from group and name, the second of them with a number. The fourth
    // and the look are duplicates. `vm.film` and the blank id are both replaced: "B&W" and "Ä
    // Cool!" reduce to `b-w-cool`, so the last one needs `-2`.
    EXPECT_EQ(ids, (std::vector<std::string>{"mine", "user.film-warm", "user.film-warm-2", "user.b-w-cool",
                                             "user.b-w-cool-2"}));
    // As many presets were added as ids were returned, so a dropped duplicate leaves no entry
    // behind.
    ASSERT_EQ(s.presets().size(), looks + ids.size());
    for (std::size_t i = looks; i < s.presets().size(); ++i) EXPECT_FALSE(s.presets()[i].builtin);
}

// The commands on a library folder with one photo whose original is a real file.
class PresetFileCommands : public ::testing::Test {
  protected:
    // A failed assertion in here keeps the test body from running, so the tests may rely on an
    // open library.
    void SetUp() override {
        dir_ = temp_dir("vm-preset-files");
        ASSERT_TRUE(s.open_library(dir_ / "lib.vmlx"));
        original_ = dir_ / "photo.jpg";
        // Plain text is enough for the original: the tests compare its bytes and don't decode it.
        write(original_, "original bytes");
        auto id = s.new_photo_id();
        auto p = catalog::Photo::make(id, catalog::Source::file(original_.string()), "photo.jpg", "jpeg", 30,
                                      20, "2026-01-01T00:00:00");
        // The photo has to be in the catalog for the export to recognise its file as an original.
        ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    void TearDown() override {
        (void)s.close_library();
        // Removed after the library is closed, so that closing still finds its folder.
        fs::remove_all(dir_);
    }
    // Returns the answer as JSON text or the error as text, so one string comparison checks both
    // the outcome and its wording.
    std::string run(std::string_view name, const std::string& params) {
        auto r = s.execute(name, parse(params));
        return r ? json::to_string(*r) : r.error().to_string();
    }
    std::vector<std::string> user_ids() const {
        std::vector<std::string> out;
        for (const auto& p : s.presets())
            if (!p.builtin) out.push_back(p.id);
        return out;
    }
    // A tree of preset files: a native file, a nested XMP preset, a ZIP of two native presets, a hidden
    // file, a DNG and a text file.
    fs::path preset_tree() {
        // The folder's name matters: it becomes the group of a.vmpreset, which is written with an
        // empty group.
        const fs::path root = dir_ / "src" / "Travel";
        write(root / "a.vmpreset", formats::presets::to_vmpreset(std::vector{
                                       preset("user.a", "Alpha", "", R"({"light": {"exposure": 0.5}})")}));
        // This preset carries neither name nor group; the import takes `b` from the file name and
        // `Portra` from the folder around it.
        write(
            root / "Film" / "Portra" / "b.xmp",
            R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
            R"(<rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" crs:Contrast2012="10"/>)"
            R"(</rdf:RDF></x:xmpmeta>)");
        // Lies outside the tree, so the loose files aren't found by the walk and the two presets
        // can arrive only through the ZIP.
        const fs::path staging = dir_ / "staging";
        write(staging / "c.vmpreset", formats::presets::to_vmpreset(std::vector{preset(
                                          "user.c", "Gamma", "Zipped", R"({"grain": {"amount": 20}})")}));
        write(staging / "d.vmpreset", formats::presets::to_vmpreset(std::vector{preset(
                                          "user.d", "Delta", "Zipped", R"({"grain": {"amount": 30}})")}));
        fs::create_directories(root / "Packs");
        // Changing into the folder first stores bare file names in the archive. This needs a `zip`
        // program on the path.
        const std::string zip = fmt::format("cd '{}' && zip -q '{}' c.vmpreset d.vmpreset", staging.string(),
                                            (root / "Packs" / "more.zip").string());
        EXPECT_EQ(std::system(zip.c_str()), 0) << zip;
        // Holds a valid preset, so its absence from the results is due to the hidden name and not
        // to its content.
        write(root / ".hidden.vmpreset", formats::presets::to_vmpreset(std::vector{preset(
                                             "user.h", "Hidden", "H", R"({"light": {"exposure": 2}})")}));
        fs::copy_file(
            fs::path(VM_SAMPLES_DIR) / "raw" / "dng" / "tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
            root / "photo.dng", fs::copy_options::overwrite_existing);
        write(root / "notes.txt", "not a preset");
        return root;
    }

    Session s;
    // `dir_` holds the library, the original and whatever a test writes, and goes away with the
    // test.
    fs::path dir_, original_;
};

TEST_F(PresetFileCommands, ExportWritesOneFileThatReadsBack) {
    // Two folders that don't exist yet and a name with a leading space: the export creates the
    // folders and keeps the space.
    const fs::path out = dir_ / "out" / "deeper" / " Looks";
    // The session has built-in looks at this point, but they don't count as something to export by
    // default.
    EXPECT_EQ(
        run("preset.export", fmt::format(R"({{"path": "{}"}})", out.string())),
        "invalid parameters for `preset.export`: no presets to export (create one first, or pass ids/group)");
    const auto added = s.add_presets({preset("user.a", "Alpha", "Mine", R"({"light": {"exposure": 0.5}})"),
                                      preset("user.b", "Beta", "Mine", R"({"grain": {"amount": 12}})")});
    // Marks Beta as a favourite so that the cleared flag in the written file, checked below, means
    // something. The id is passed as a string of its own, not as a reference into the preset list.
    Preferences{s}.set_preset_favorite(std::string(s.presets().back().id), true);
    ASSERT_EQ(added.size(), 2u);
    // The path has no extension, so `.vmpreset` is added and the answer gives the completed path.
    EXPECT_EQ(run("preset.export", fmt::format(R"({{"path": "{}"}})", out.string())),
              fmt::format(R"({{"count":2,"path":"{}.vmpreset"}})", out.string()));
    const std::string written = file_text(out.string() + ".vmpreset");
    const auto back = formats::presets::parse_preset_file("x.vmpreset", bytes_of(written));
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].name, "Beta");
    EXPECT_EQ((*back)[1].settings, s.presets().back().settings);
    EXPECT_FALSE((*back)[1].favorite);

    // A built-in look named by id is written as not built in; the extension of a named file is kept.
    const fs::path named = dir_ / "one.json";
    const std::string look = s.presets().front().id;
    // The number 4 among the ids is passed over, not rejected: the count is 1.
    EXPECT_EQ(
        run("preset.export", fmt::format(R"({{"path": "{}", "ids": ["{}", 4]}})", named.string(), look)),
        fmt::format(R"({{"count":1,"path":"{}"}})", named.string()));
    EXPECT_EQ(file_text(named).find("true"), std::string::npos);
    // The empty id list outweighs the group here too, although "Mine" holds two presets.
    EXPECT_EQ(
        run("preset.export", fmt::format(R"({{"path": "{}", "ids": [], "group": "Mine"}})", named.string())),
        "invalid parameters for `preset.export`: no presets to export (create one first, or pass ids/group)");
    // A path of nothing but white space counts as missing; the `\t` is a JSON escape and arrives
    // as a tab.
    EXPECT_EQ(run("preset.export", R"({"path": " \t"})"),
              "invalid parameters for `preset.export`: missing path");

    // Never over an original, its sidecar or anything in the library folder; a blocked folder is named.
    write(dir_ / "photo.xmp", "<x/>");
    // Both targets have an extension of their own, which is kept, so the export really aims at
    // these two files.
    for (const fs::path& target : {original_, dir_ / "photo.xmp"}) {
        const std::string refused = run("preset.export", fmt::format(R"({{"path": "{}"}})", target.string()));
        EXPECT_NE(refused.find("never writes over an original"), std::string::npos) << refused;
    }
    EXPECT_EQ(file_text(original_), "original bytes");
    EXPECT_EQ(file_text(dir_ / "photo.xmp"), "<x/>");
    const fs::path in_library = dir_ / "lib.vmlx" / "presets.vmpreset";
    EXPECT_EQ(
        run("preset.export", fmt::format(R"({{"path": "{}"}})", in_library.string())),
        fmt::format("{} is inside the library folder: Kestrane Ruzidav never writes a preset file there "
                    "(choose another folder)",
                    in_library.string()));
    // The refusal has to come before the file is created.
    EXPECT_FALSE(fs::exists(in_library));
    // A plain file stands where the export needs a folder, and the error names this file instead
    // of the target below it.
    write(dir_ / "blocker", "a file");
    EXPECT_EQ(run("preset.export", fmt::format(R"({{"path": "{}"}})", (dir_ / "blocker" / "x").string())),
              fmt::format("{}: Not a directory", (dir_ / "blocker").string()));
}

TEST_F(PresetFileCommands, ExportReplacesAtomically) {
    s.add_presets({preset("user.a", "Alpha", "Mine", R"({"light": {"exposure": 0.5}})")});
    const fs::path out = dir_ / "Looks.vmpreset";
    const fs::path elsewhere = dir_ / "kept.txt";
    write(elsewhere, "kept");
    // The export path is a link to another file. Writing through it would change kept.txt, whereas
    // replacing the name leaves that file as it was.
    fs::create_symlink(elsewhere, out);
    ASSERT_EQ(run("preset.export", fmt::format(R"({{"path": "{}"}})", out.string())),
              fmt::format(R"({{"count":1,"path":"{}"}})", out.string()));
    // The name now holds the new file; what the link pointed at is untouched.
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(file_text(elsewhere), "kept");
    EXPECT_NE(file_text(out).find("\"Alpha\""), std::string::npos);
    // No temporary file may remain beside the finished one.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(PresetFileCommands, ImportFoldersZipsTwiceAndDryRun) {
    const fs::path root = preset_tree();
    const std::size_t before = s.presets().size();
    // Reduces each imported entry to `id|name|group|file name`. For a preset out of a ZIP the file
    // is the archive, not the entry inside it.
    const auto rows_of = [](const json::Value& answer) {
        std::vector<std::string> rows;
        for (const auto& e : answer.find("imported")->as_array())
            rows.push_back(fmt::format("{}|{}|{}|{}", e.find("id")->as_string(), e.find("name")->as_string(),
                                       e.find("group")->as_string(),
                                       fs::path(e.find("file")->as_string()).filename().string()));
        return rows;
    };
    // A dry run (of the folder named with a final separator) reports the ids as read and adds nothing.
    const auto dry =
        parse(run("preset.import", fmt::format(R"({{"paths": ["{}/"], "dryRun": true}})", root.string())));
    EXPECT_EQ(s.presets().size(), before);
    // Folders and files are walked together in byte order, capitals first: Film, Packs, then
    // a.vmpreset. The group Travel also shows that the final separator doesn't hide the folder's
    // name.
    EXPECT_EQ(rows_of(dry),
              (std::vector<std::string>{"user.xmp.portra-b|b|Portra|b.xmp", "user.c|Gamma|Zipped|more.zip",
                                        "user.d|Delta|Zipped|more.zip", "user.a|Alpha|Travel|a.vmpreset"}));
    EXPECT_EQ(json::to_string(*dry.find("skipped")), "0");

    // Walk order; the folder gives its name as the group of a file that names none; the hidden file, the
    // DNG and the text file beside them are left out.
    const auto first = parse(run("preset.import", fmt::format(R"({{"paths": ["{}"]}})", root.string())));
    // The real import must assign the same ids that the dry run announced.
    EXPECT_EQ(rows_of(first), rows_of(dry));
    EXPECT_EQ(json::to_string(*first.find("failed")), "[]");
    EXPECT_EQ(s.presets().size(), before + 4);
    // The library's preset file holds them at once.
    EXPECT_NE(file_text(dir_ / "lib.vmlx" / "presets.json").find("\"Delta\""), std::string::npos);

    const auto second = parse(run("preset.import", fmt::format(R"({{"paths": ["{}"]}})", root.string())));
    // The four presets are recognised by content, so they are counted as skipped and not added
    // under new ids.
    EXPECT_EQ(json::to_string(second), R"({"failed":[],"imported":[],"skipped":4})");
    EXPECT_EQ(s.presets().size(), before + 4);

    // A DNG named in "paths" is read (this one carries no edits); a padded group is trimmed.
    const auto named = parse(
        run("preset.import", fmt::format(R"({{"paths": ["{}", 3, "{}"], "group": " Film "}})",
                                         (root / "a.vmpreset").string(), (root / "photo.dng").string())));
    // The same file imports again because the given group makes the preset differ from the one
    // under Travel. The 3 in the list is ignored.
    ASSERT_EQ(named.find("imported")->as_array().size(), 1u) << json::to_string(named);
    EXPECT_EQ(named.find("imported")->as_array()[0].find("group")->as_string(), "Film");
    // `user.a` is taken by the earlier import, so the id is built from the new group and the name.
    EXPECT_EQ(named.find("imported")->as_array()[0].find("id")->as_string(), "user.film-alpha");
    // The delimiter `j` is needed because the message contains `)"`, which would end a plain raw
    // string.
    EXPECT_EQ(
        json::to_string(*named.find("failed")),
        fmt::format(R"j([["{}","this photo carries no edits (no XMP)"]])j", (root / "photo.dng").string()));
    // Once the number is ignored no path is left, and this is an error of the command itself, not
    // an entry under `failed`.
    EXPECT_EQ(run("preset.import", R"({"paths": [1]})"), "invalid parameters for `preset.import`: no paths");
}

TEST_F(PresetFileCommands, BadFilesFailAloneAndAddNothing) {
    const fs::path bad = dir_ / "bad.vmpreset";
    // The first entry is valid and the second is not. The file is refused as a whole, so preset A
    // must not slip in; the count at the end checks this.
    write(bad, R"([{"id": "a", "name": "A", "group": "G", "settings": {}},
                   {"id": "b", "name": "Second", "group": "G", "settings": 5}])");
    const fs::path good = dir_ / "good.vmpreset";
    write(good, R"({"id": "g", "name": "Good", "group": "G", "settings": {"light": {"exposure": 1}}})");
    const fs::path missing = dir_ / "none.vmpreset";
    const fs::path big = dir_ / "big.vmpreset";
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to 16 MiB and writing one byte makes a file of 16777217 bytes, one over the
        // limit, without writing the bytes in between.
        out.seekp(static_cast<std::streamoff>(16 << 20));
        out.put(' ');
    }
    // A Lua template over the cap is refused in the Lua reader's words.
    const fs::path big_lua = dir_ / "big.lrtemplate";
    {
        std::ofstream out(big_lua, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(16 << 20));
        out.put(' ');
    }
    const std::size_t before = s.presets().size();
    const auto r = parse(
        run("preset.import", fmt::format(R"({{"paths": ["{}", "{}", "{}", "{}", "{}"]}})", bad.string(),
                                         missing.string(), big.string(), big_lua.string(), good.string())));
    // Failures are listed in the order of the paths, each with its own reason.
    EXPECT_EQ(
        json::to_string(*r.find("failed")),
        fmt::format(R"([["{}","preset `Second` has no settings object"],["{}","No such file or directory"],)"
                    R"(["{}","larger than 16777216 bytes"],["{}","Lua settings exceed 16 MiB"]])",
                    bad.string(), missing.string(), big.string(), big_lua.string()));
    ASSERT_EQ(r.find("imported")->as_array().size(), 1u);
    // The good file comes last, so its preset shows that the import went on past four failures.
    EXPECT_EQ(s.presets().size(), before + 1);
    EXPECT_EQ(s.presets().back().name, "Good");
}

// An import the command answered is on disk: the process killed right after, the library opened again
// holds the presets.
TEST_F(PresetFileCommands, ImportSurvivesAKillAfterItsAnswer) {
    const fs::path root = preset_tree();
    const fs::path lib = dir_ / "lib.vmlx";
    // The library must be closed and its lock released before the fork, or the child could not
    // open it.
    ASSERT_TRUE(s.close_library());
    s.drop_library();  // lets go of the library's lock
    // Carries one byte from the child to the parent once the import has answered, so the kill
    // can't come too early.
    int ack[2];
    ASSERT_EQ(::pipe(ack), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ack[0]);
        // The child works with a session of its own, not with the copy of `s` it inherited.
        Session killed;
        // `_exit` skips destructors and exit handlers, which in the child would act on the
        // parent's fixture and test run. The pipe then closes without a byte and the parent's read
        // fails instead of waiting.
        if (!killed.open_library(lib)) ::_exit(1);
        auto r = killed.execute("preset.import", parse(fmt::format(R"({{"paths": ["{}"]}})", root.string())));
        const char answer = r ? 'y' : 'n';
        (void)!::write(ack[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ack[1]);
    char answer = 0;
    // Returns 0 if the child ended without answering. That works because the parent has closed its
    // own writing end; otherwise the read would wait forever.
    ASSERT_EQ(::read(ack[0], &answer, 1), 1);
    ::close(ack[0]);
    // SIGKILL can't be caught, so the child gets no chance to save or close anything; what is on
    // disk was there before.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waits until the child is really gone, and its hold on the library with it, before the
    // library is opened again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(answer, 'y');
    Session reopened;
    ASSERT_TRUE(reopened.open_library(lib));
    std::vector<std::string> names;
    for (const auto& p : reopened.presets())
        if (!p.builtin) names.push_back(p.name);
    // The presets come back in the order in which the import added them.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "Gamma", "Delta", "Alpha"}));
    (void)reopened.close_library();
}

}  // namespace
}  // namespace vm::engine
