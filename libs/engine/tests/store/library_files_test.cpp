/*
 * Runs the loading and saving of a library folder's prefs.json and presets.json through real
 * sessions on a temporary folder. The fixture puts file texts in place, opens the folder through a
 * store that counts and can refuse writes, and collects log lines. The tests then change settings
 * by command or through Preferences and compare the file, the write count, the warnings and the
 * session's state. The rule behind them is that a missing file gives defaults, a damaged one is
 * copied aside before it may be replaced, and one that can't be read or copied is left alone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <base/log.hpp>
#include <catalog/file_store.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/store/settings_load.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "parse_json.hpp"
#include "session/preferences.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

using test_json::parse;

// Changes the session's preset list in place, as a command that edits a preset does.
template <class Edit>
void edit_presets(Session& s, Edit edit) {
    // The edit works on a copy, and the whole list goes back through set_presets. The file follows
    // only when write_presets_if_changed runs, which lets tests separate the change from its save.
    std::vector<develop::Preset> presets = s.presets();
    edit(presets);
    Preferences{s}.set_presets(std::move(presets));
}

// A folder store that counts writes per name and can refuse writes of chosen names.
class CountingStore final : public catalog::Store {
  public:
    explicit CountingStore(fs::path dir) : inner_(std::move(dir)) {}
    catalog::IoResult<std::optional<std::string>> read(std::string_view name) override {
        return inner_.read(name);
    }
    catalog::IoStatus write_atomic(std::string_view name, std::string_view bytes) override {
        // Counted before the refusal, so a failed attempt counts too. A count of 0 therefore
        // proves that no write was even tried.
        ++writes[std::string(name)];
        for (const auto& f : failing)
            if (std::string_view(name).starts_with(f))
                return catalog::io_fail(
                    catalog::IoError::make(catalog::IoErrorKind::StorageFull, "No space left on device"));
        return inner_.write_atomic(name, bytes);
    }
    // Streamed writes, appends and truncations go straight to the folder: they are neither counted
    // nor refused.
    catalog::IoResult<std::uint64_t> write_atomic_with(std::string_view name, const Writer& writer) override {
        return inner_.write_atomic_with(name, writer);
    }
    catalog::IoStatus append(std::string_view name, std::string_view bytes) override {
        return inner_.append(name, bytes);
    }
    catalog::IoStatus truncate(std::string_view name, std::uint64_t length) override {
        return inner_.truncate(name, length);
    }
    std::string describe() const override { return inner_.describe(); }
    // The background writer comes from the inner store, so what is written through it bypasses the
    // counts and the refusals as well.
    std::unique_ptr<catalog::Store> background_writer() override { return inner_.background_writer(); }
    std::map<std::string, int> writes;
    std::set<std::string> failing;  // name prefixes whose writes fail

  private:
    catalog::FsStore inner_;
};

class LibraryFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() / fmt::format("vm-libfiles-{}-{}", ::getpid(),
                                                    ::testing::UnitTest::GetInstance()->random_seed() + n_++);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The first callback lets messages of every level through; the second keeps them as
        // "target: message", the form the tests search for.
        base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                             [this](base::log::Level, std::string_view target, std::string_view message) {
                                 logs.push_back(fmt::format("{}: {}", target, message));
                             }});
    }
    void TearDown() override {
        // The sink captures this fixture, so it must be replaced before the fixture is destroyed,
        // or a later log line would use a dangling pointer.
        base::log::set_sink({});
        fs::remove_all(dir_);
    }

    // Opens the folder's settings into `s` through a counting store it returns.
    CountingStore& open(Session& s, const fs::path& dir, std::set<std::string> failing = {}) {
        auto store = std::make_unique<CountingStore>(dir);
        // Set before the library is installed, because opening may already write: a damaged file
        // is copied aside at that moment.
        store->failing = std::move(failing);
        // The reference is taken before ownership moves into the library and then the session, so
        // it must not be used after the session is gone.
        CountingStore& ref = *store;
        Library lib;
        lib.dir = dir;
        lib.files = std::move(store);
        lib.on_disk = true;
        s.install_library(std::move(lib));
        return ref;
    }
    void put(std::string_view name, std::string_view text) {
        // Binary mode keeps the bytes as given, which the comparisons of damaged files with their
        // copies rely on.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so a test that cares about the difference must ask
    // for existence separately.
    std::string get(std::string_view name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Finds the copies made of a damaged file, named after it with ".corrupt-" and a further
    // suffix.
    std::vector<fs::path> set_aside(std::string_view name) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().starts_with(fmt::format("{}.corrupt-", name)))
                out.push_back(e.path());
        return out;
    }

    fs::path dir_;
    std::vector<std::string> logs;
    static inline int n_ = 0;
};

TEST_F(LibraryFiles, MissingPrefsGiveDefaultsSilentlyAndFirstChangeWritesAllKeys) {
    Session s;
    open(s, dir_);
    EXPECT_TRUE(s.take_library_warnings().empty());
    EXPECT_EQ(s.forget_local_days(), 30u);
    EXPECT_EQ(s.prefs().cache_mb, 0u);
    // Opening alone must not create the file.
    EXPECT_FALSE(fs::exists(dir_ / "prefs.json"));

    // The empty import object changes no value, yet the command still saves, and the file then
    // spells out every key with its default.
    ASSERT_TRUE(s.execute("library.preferences", parse(R"({"import":{}})")));
    // The comparison is exact, so key order and indentation are part of it. A new preference needs
    // its line here, and it also raises the key count of 15 checked in the next test.
    EXPECT_EQ(get("prefs.json"), R"({
  "xmp": {
    "autoWrite": false,
    "naming": "stem"
  },
  "lastExport": null,
  "exportPresets": [],
  "metadataPresets": [],
  "filterPresets": [],
  "curvePresets": [],
  "labelSets": [],
  "lutProfiles": [],
  "keywordSets": [],
  "keywordSet": null,
  "recentKeywords": [],
  "import": {
    "rawPreset": null,
    "perCamera": false,
    "cameras": [],
    "otherPreset": null,
    "copyright": "",
    "creator": "",
    "metadataPreset": null,
    "autoFolder": null,
    "autoCopy": false,
    "autoAlbum": null
  },
  "cacheMb": 0,
  "smartPreviewsDir": null,
  "forgetLocalDays": 30
})");
}

TEST_F(LibraryFiles, TolerantReadingOfGoodFiles) {
    struct Row {
        const char* text;
        std::uint32_t cache_mb, days;
        const char* last_export;  // compact JSON of the loaded value, or "" for none
    };
    // Covers what is accepted without a warning: missing and unknown keys, blanks around the
    // object, the older spelling last_export, and a null day count, which reads as 30 while an
    // explicit 0 stays 0. The value 4294967295 is the largest that fits in 32 bits.
    const Row rows[] = {
        {"{}", 0, 30, ""},
        {"  {\"cacheMb\": 512, \"forgetLocalDays\": null, \"futureKey\": [1, {\"x\": 2}]} \r\n\t", 512, 30,
         ""},
        {R"({"last_export": {"format": "jpeg"}, "forgetLocalDays": 0})", 0, 0, R"({"format":"jpeg"})"},
        {R"({"lastExport": {"q": 90}, "cacheMb": 4294967295})", 4294967295u, 30, R"({"q":90})"},
        // Both spellings load the same value: members sorted at every depth, the last repeat kept.
        {R"({"last_export": {"q": [1, {"z": 1, "a": 2}], "active": 2, "active": 3}})", 0, 30,
         R"({"active":3,"q":[1,{"a":2,"z":1}]})"},
        {R"({"lastExport": {"q": [1, {"z": 1, "a": 2}], "active": 2, "active": 3}})", 0, 30,
         R"({"active":3,"q":[1,{"a":2,"z":1}]})"},
    };
    for (const auto& r : rows) {
        put("prefs.json", r.text);
        Session s;
        open(s, dir_);
        EXPECT_TRUE(s.take_library_warnings().empty()) << r.text;
        EXPECT_EQ(s.prefs().cache_mb, r.cache_mb) << r.text;
        EXPECT_EQ(s.forget_local_days(), r.days) << r.text;
        EXPECT_EQ(s.prefs().last_export ? json::to_string(*s.prefs().last_export) : "", r.last_export)
            << r.text;
        EXPECT_TRUE(set_aside("prefs.json").empty()) << r.text;

        // The next save writes the current spelling, 30 for a null day count, and drops unknown keys.
        ASSERT_TRUE(s.edit_prefs([](auto&) {}));
        auto saved = parse(get("prefs.json"));
        EXPECT_EQ(saved.find("last_export"), nullptr);
        EXPECT_EQ(saved.find("futureKey"), nullptr);
        EXPECT_EQ(*saved.find("forgetLocalDays"), json::Value(r.days));
        EXPECT_EQ(saved.as_object().size(), 15u);
    }
}

TEST_F(LibraryFiles, DamagedPrefsAreSetAsideUnchangedAndOverwrittenByTheNextChange) {
    // One bad value rejects the whole file. 4294967296 is one past the 32-bit range, and 5e2 is
    // refused although it equals 500. A repeated key is damage at the top level, also when the two
    // spellings of lastExport meet, while repeats inside the lastExport value are tolerated, as
    // the test above shows.
    const char* damaged[] = {
        R"({"cacheMb": "512"})",
        R"({"cacheMb": -1})",
        R"({"cacheMb": 1.5})",
        R"({"cacheMb": 5e2})",
        R"({"cacheMb": 4294967296})",
        R"({"exportPresets": null})",
        R"({"import": null})",
        R"({"exportPresets": [{"name": "web"}]})",
        R"({"labelSets": [{"name": "x", "names": ["a", "b"]}]})",
        R"({"cacheMb": 1, "cacheMb": 2})",
        R"({"lastExport": 1, "last_export": 2})",
        R"({"xmp": {"naming": "fancy"}})",
        "",
        R"({"cacheMb": 1} trailing)",
        "[",
    };
    for (const char* text : damaged) {
        // Removes the copies of earlier rounds, so the single copy expected below belongs to this
        // text.
        for (const auto& p : set_aside("prefs.json")) fs::remove(p);
        put("prefs.json", text);
        Session s;
        open(s, dir_);
        auto copies = set_aside("prefs.json");
        ASSERT_EQ(copies.size(), 1u) << text;
        // The copy holds the damaged bytes unchanged, so nothing the user had is lost when the
        // original is replaced.
        EXPECT_EQ(get(copies[0].filename().string()), text);
        auto warnings = s.take_library_warnings();
        ASSERT_EQ(warnings.size(), 1u) << text;
        EXPECT_TRUE(warnings[0].starts_with("prefs.json is damaged (")) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with(
            fmt::format("). It was kept as {}, and the defaults are used.", copies[0].filename().string())))
            << warnings[0];
        EXPECT_EQ(s.prefs().cache_mb, 0u);
        EXPECT_TRUE(s.prefs().export_presets.empty());
        EXPECT_EQ(get("prefs.json"), text);  // left where it is until a change
        // Replacing the file is allowed now because its copy exists. The change is applied on top
        // of the defaults, not on anything salvaged from the damaged text.
        ASSERT_TRUE(s.execute("library.preferences", parse(R"({"forgetLocalDays": 7})"))) << text;
        EXPECT_EQ(*parse(get("prefs.json")).find("forgetLocalDays"), json::Value(7));
    }
}

TEST_F(LibraryFiles, UnreadablePrefsAreNeverOverwritten) {
    // A folder under the file's name makes the read fail with an error other than "not found",
    // which must not be taken for a missing file.
    fs::create_directories(dir_ / "prefs.json");  // cannot be read as a file
    Session s;
    open(s, dir_);
    auto warnings = s.take_library_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("prefs.json couldn't be read ("));
    EXPECT_TRUE(
        warnings[0].ends_with("). Kestrane Ruzidav uses the defaults for now and won't overwrite the file; "
                              "reopen the library to try again."));
    auto r = s.execute("library.preferences", parse(R"({"import": {"copyright": "  Me  "}})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "prefs: prefs.json couldn't be read when the library opened, so it isn't "
              "overwritten; reopen the library to save preferences");
    EXPECT_EQ(s.prefs().import.copyright, "");  // as the library keeps it: a refused write changes nothing
    EXPECT_TRUE(fs::is_directory(dir_ / "prefs.json"));
    EXPECT_TRUE(s.take_library_warnings().empty());  // each warning once
}

TEST_F(LibraryFiles, DamagedFileThatCannotBeSetAsideIsNotOverwritten) {
    put("prefs.json", "{oops");
    Session s;
    // Refuses only the copy: prefs.json itself could be written, so its staying untouched is the
    // session's decision and not the store's.
    auto& store = open(s, dir_, {"prefs.json.corrupt-"});
    auto warnings = s.take_library_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(
        warnings[0].ends_with(") and couldn't be set aside (No space left on device). Kestrane Ruzidav uses "
                              "the defaults and won't overwrite the file."))
        << warnings[0];
    // Without a copy the damaged file is the only one left, so the edit is refused. The count of 0
    // below shows that the write was not tried.
    EXPECT_FALSE(s.edit_prefs([](auto&) {}));
    EXPECT_EQ(get("prefs.json"), "{oops");
    EXPECT_EQ(store.writes["prefs.json"], 0);
}

TEST_F(LibraryFiles, InMemorySessionSavesNothing) {
    Session s;
    // No library was installed, so there is no file to save to, and the edit still succeeds.
    EXPECT_TRUE(s.edit_prefs([](auto&) {}));
    auto r = s.execute("library.preferences", parse(R"({"cacheMb": 0, "forgetLocalDays": 5})"));
    ASSERT_TRUE(r);
    // The answer reports 2048 for the cacheMb of 0 that was sent, and marks the session as not
    // persistent.
    EXPECT_EQ(*r, parse(R"({"cacheMb":2048,"forgetLocalDays":5,"import":{"autoAlbum":null,"autoCopy":false,)"
                        R"("autoFolder":null,"cameras":[],"copyright":"","creator":"","metadataPreset":null,)"
                        R"("otherPreset":null,"perCamera":false,"rawPreset":null},"persistent":false,)"
                        R"("xmp":{"autoWrite":false,"naming":"stem"}})"));
}

develop::Preset look(std::string id, bool favorite = false) {
    // The last field marks the preset as built-in, the one before it as a favourite.
    return {std::move(id), "Look", "Basic", json::Value::object(), favorite, true};
}

TEST_F(LibraryFiles, PresetsFileLoading) {
    // The entry look.a clashes with a built-in look the session already has and is dropped. The
    // entry u2 is marked built-in itself, has no counterpart in the session, and is kept with its
    // favourite flag.
    put("presets.json", R"({
  "user": [
    {"id": "u1", "name": "Mine", "group": "User", "settings": {"light": {"exposure": 0.5}}},
    {"id": "look.a", "name": "Shadow of a look", "group": "User", "settings": null},
    {"id": "u2", "name": "Old built-in", "group": "User", "settings": null, "builtin": true, "favorite": true}
  ],
  "favorites": ["look.b", "look.gone"],
  "profileFavorites": ["vm.film.warm-print", "lut:abc", "lut:unknown", "vm.film.1", "other"],
  "profileRecent": ["vm.color", "vm.vivid", "vm.neutral", "x", "vm.mono", "vm.bw.soft", "vm.bw.sepia", "vm.portrait"]
})");
    // Defines the profile lut:abc, without which its favourite in presets.json would be dropped
    // like lut:unknown.
    put("prefs.json",
        R"({"lutProfiles": [{"id": "lut:abc", "name": "A", "group": "Profiles", "file": "a.cube"}]})");
    Session s;
    // The built-in looks must be in the session before the folder is opened, because loading
    // merges the file's entries into them.
    Preferences{s}.set_presets({look("look.a"), look("look.b")});
    auto& store = open(s, dir_);
    EXPECT_TRUE(s.take_library_warnings().empty());
    // The two looks come first, then u1 and u2 in file order.
    ASSERT_EQ(s.presets().size(), 4u);
    EXPECT_FALSE(s.presets()[0].favorite);
    EXPECT_TRUE(s.presets()[1].favorite);
    EXPECT_EQ(s.presets()[2].id, "u1");
    EXPECT_FALSE(s.presets()[2].favorite);
    EXPECT_FALSE(s.presets()[2].builtin);
    EXPECT_EQ(s.presets()[3].id, "u2");
    EXPECT_TRUE(s.presets()[3].builtin);
    EXPECT_EQ(s.profile_favorites(), (std::vector<std::string>{"vm.film.warm-print", "lut:abc"}));
    EXPECT_EQ(s.profile_recent(),
              (std::vector<std::string>{"vm.color", "vm.vivid", "vm.neutral", "vm.mono", "vm.bw.soft"}));

    // Nothing written at opening nor by a pass without a change.
    s.write_presets_if_changed();
    EXPECT_EQ(store.writes["presets.json"], 0);

    // A change writes once; the unknown favourite is gone and the old built-in goes through "favorites".
    edit_presets(s, [](auto& p) { p[0].favorite = true; });
    s.write_presets_if_changed();
    s.write_presets_if_changed();
    EXPECT_EQ(store.writes["presets.json"], 1);
    auto written = parse(get("presets.json"));
    // Favourites follow the order of the preset list. The built-in u2 appears only here by its id,
    // and the "user" list keeps u1 alone.
    EXPECT_EQ(*written.find("favorites"), parse(R"(["look.a","look.b","u2"])"));
    ASSERT_EQ(written.find("user")->as_array().size(), 1u);
    EXPECT_EQ(*written.find("user")->as_array()[0].find("id"), json::Value("u1"));
}

TEST_F(LibraryFiles, DamagedPresetsFileLoadsNothingAndIsReplacedByTheNextChange) {
    // An entry needs an id, name, group and settings, each of the right type. One faulty entry, a
    // null list or a repeated key rejects the whole file.
    const char* damaged[] = {
        R"({"user": [{"id": "u1", "name": "No group", "settings": {}}]})",
        R"({"user": [{"id": "u1", "name": "n", "group": "g"}]})",
        R"({"user": [{"id": 1, "name": "n", "group": "g", "settings": {}}]})",
        R"({"user": [{"id": "u1", "name": "n", "group": "g", "settings": {}, "favorite": "yes"}]})",
        R"({"user": null})",
        R"({"favorites": [], "favorites": []})",
    };
    for (const char* text : damaged) {
        for (const auto& p : set_aside("presets.json")) fs::remove(p);
        put("presets.json", text);
        Session s;
        auto& store = open(s, dir_);
        EXPECT_EQ(set_aside("presets.json").size(), 1u) << text;
        // Only the built-in looks: no user preset was read.
        EXPECT_TRUE(std::all_of(s.presets().begin(), s.presets().end(), [](const auto& p) {
            return p.builtin;
        })) << text;
        EXPECT_EQ(s.take_library_warnings().size(), 1u);
        Preferences{s}.add_preset({"u9", "New", "User", json::Value::object(), false, false});
        s.write_presets_if_changed();
        // The damaged text was set aside at opening, so the first real change may replace it.
        EXPECT_EQ(store.writes["presets.json"], 1) << text;
        EXPECT_EQ(parse(get("presets.json")).find("user")->as_array().size(), 1u);
    }
}

TEST_F(LibraryFiles, UnreadablePresetsFileIsNeverRewritten) {
    fs::create_directories(dir_ / "presets.json");
    Session s;
    auto& store = open(s, dir_);
    Preferences{s}.add_preset({"u9", "New", "User", json::Value::object(), false, false});
    s.write_presets_if_changed();
    // The pass skips the file without trying, since refused attempts would have been counted too.
    EXPECT_EQ(store.writes["presets.json"], 0);
}

TEST_F(LibraryFiles, PresetWriteFailureIsLoggedAndRetried) {
    Session s;
    auto& store = open(s, dir_, {"presets.json"});
    Preferences{s}.add_preset({"u9", "New", "User", json::Value::object(), false, false});
    s.write_presets_if_changed();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "velmora_engine::library: library: presets: No space left on device"),
              logs.end());
    // The refused write must leave the change pending: the next pass saves it without any new
    // edit. The count of 2 is one refused attempt and one that succeeded.
    store.failing.clear();
    s.write_presets_if_changed();
    EXPECT_EQ(store.writes["presets.json"], 2);
    EXPECT_EQ(parse(get("presets.json")).find("user")->as_array().size(), 1u);
}

TEST_F(LibraryFiles, PresetCommandsRefuseWhenThePresetsFileCannotBeWritten) {
    Session s;
    Preferences{s}.set_presets({look("look.a")});
    // Opening succeeds despite the refusal, because a missing presets.json is not created at that
    // point.
    auto& store = open(s, dir_, {"presets.json"});
    const catalog::PhotoId photo = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{catalog::Photo::make(
        photo, catalog::Source::file("/p/a.jpg"), "a", "jpeg", 300, 200, "2026-01-01T00:00:00")}}));
    // The develop command further down acts on the selected photo.
    s.select(Selection::single(photo));
    const std::string refused = "presets: No space left on device";
    auto create = s.execute("preset.create", parse(R"({"name": "Mine"})"));
    ASSERT_FALSE(create);
    EXPECT_EQ(create.error().to_string(), refused);
    // A refused write leaves the presets as the file keeps them.
    ASSERT_EQ(s.presets().size(), 1u);
    store.failing.clear();
    ASSERT_TRUE(s.execute("preset.create", parse(R"({"name": "Mine"})")));
    const std::string id = s.presets().back().id;
    // Puts the list, in order, into one string, so that a command that was refused but still
    // changed something shows up as a difference.
    const auto listing = [&] {
        std::string out;
        for (const auto& p : s.presets())
            out += fmt::format("{}|{}|{}|{}|{};", p.id, p.name, p.group, p.favorite,
                               json::to_string(p.settings));
        return out;
    };
    // Moves the exposure after the preset was created, so a preset.update that slipped through
    // would alter the listing.
    ASSERT_TRUE(s.execute("develop.set", parse(R"({"control": "light.exposure", "value": 1.5})")));
    store.failing = {"presets.json"};
    const std::string before = listing();
    struct Row {
        std::string_view command;
        std::string params;
    };
    // The preset's id is known only at run time, so the parameters are formatted; doubled braces
    // come out as single ones.
    for (const Row& row : {Row{"preset.favorite", R"({"id": "look.a"})"},
                           Row{"preset.rename", fmt::format(R"({{"id": "{}", "name": "Other"}})", id)},
                           Row{"preset.move", fmt::format(R"({{"id": "{}", "group": "Else"}})", id)},
                           Row{"preset.update", fmt::format(R"({{"id": "{}"}})", id)},
                           Row{"preset.delete", fmt::format(R"({{"id": "{}"}})", id)}}) {
        auto r = s.execute(row.command, parse(row.params));
        ASSERT_FALSE(r) << row.command;
        EXPECT_EQ(r.error().to_string(), refused) << row.command;
        EXPECT_EQ(listing(), before) << row.command;
    }
    store.failing.clear();
    ASSERT_TRUE(s.execute("preset.create", parse(R"({"name": "Kept"})")));
    // The file holds only what was acknowledged: Mine and Kept, with no trace of the five refused
    // commands.
    const json::Value written = parse(get("presets.json"));
    const json::Value* user = written.find("user");
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->as_array().size(), 2u);
    EXPECT_EQ(*user->as_array()[0].find("name"), json::Value("Mine"));
    EXPECT_EQ(*user->as_array()[1].find("name"), json::Value("Kept"));
    const json::Value* favorites = written.find("favorites");
    EXPECT_TRUE(favorites == nullptr || *favorites == parse("[]")) << json::to_string(written);
}

TEST_F(LibraryFiles, PresetCommandsRefuseWhenThePresetsFileCouldNotBeRead) {
    fs::create_directories(dir_ / "presets.json");  // cannot be read as a file
    Session s;
    open(s, dir_);
    const catalog::PhotoId photo = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{catalog::Photo::make(
        photo, catalog::Source::file("/p/a.jpg"), "a", "jpeg", 300, 200, "2026-01-01T00:00:00")}}));
    s.select(Selection::single(photo));
    auto create = s.execute("preset.create", parse(R"({"name": "Mine"})"));
    ASSERT_FALSE(create);
    // Unlike the background pass, which skips such a file silently, a command must tell the user
    // that nothing was saved.
    EXPECT_EQ(create.error().to_string(),
              "presets: presets.json couldn't be read when the library opened, so it isn't overwritten; "
              "reopen the library to save presets");
    EXPECT_TRUE(fs::is_directory(dir_ / "presets.json"));
}

TEST_F(LibraryFiles, PresetsFileFollowsEveryChangeMadeInPlace) {
    Session s;
    // Fixes the positions the changes below use: look.a is 0, look.b is 1, and the preset u1 added
    // after opening is 2.
    Preferences{s}.set_presets({look("look.a"), look("look.b")});
    auto& store = open(s, dir_);
    Preferences{s}.add_preset({"u1", "Mine", "User", parse(R"({"light":{"exposure":0.0}})"), false, false});
    s.write_presets_if_changed();
    ASSERT_EQ(store.writes["presets.json"], 1);
    // Each change is made after a pass that made the file from what was there before it.
    const std::function<void(Session&)> changes[] = {
        [](Session& t) { edit_presets(t, [](auto& p) { p[2].name = "Renamed"; }); },
        [](Session& t) { edit_presets(t, [](auto& p) { p[2].group = "Other"; }); },
        [](Session& t) {
            // Zero and minus zero compare equal as numbers but are written differently, so a check
            // that compared the values would miss this change.
            edit_presets(t, [](auto& p) { p[2].settings = parse(R"({"light":{"exposure":-0.0}})"); });
        },
        [](Session& t) {
            edit_presets(t, [](auto& p) { p[2].settings = parse(R"({"light":{"exposure":0.5}})"); });
        },
        [](Session& t) { edit_presets(t, [](auto& p) { p[1].favorite = true; }); },
        [](Session& t) { edit_presets(t, [](auto& p) { p[0].builtin = false; }); },
        [](Session& t) { edit_presets(t, [](auto& p) { std::swap(p[0], p[2]); }); },
        [](Session& t) {
            auto ids = t.profile_favorites();
            ids.push_back("vm.color");
            Preferences{t}.set_profile_favorites(std::move(ids));
        },
        [](Session& t) {
            auto ids = t.profile_recent();
            ids.push_back("vm.vivid");
            Preferences{t}.set_profile_recent(std::move(ids));
        },
    };
    int writes = 1;
    // The changes build on one another in a single session, so their order matters: the swap moves
    // the preset at position 2 and has to come after the edits that address it there.
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        changes[i](s);
        s.write_presets_if_changed();
        // Exactly one write per change; the second pass below finds nothing new and must not write
        // again.
        EXPECT_EQ(store.writes["presets.json"], ++writes) << "change " << i;
        EXPECT_EQ(get("presets.json"), s.presets_json()) << "change " << i;
        s.write_presets_if_changed();
        EXPECT_EQ(store.writes["presets.json"], writes) << "change " << i;
    }
}

TEST_F(LibraryFiles, UserPresetsOfOneLibraryNeverReachAnother) {
    fs::path second = dir_ / "second.vmlx";
    fs::create_directories(second);
    put("presets.json", R"({"user": [{"id": "u1", "name": "First's", "group": "User", "settings": {}}],
                            "favorites": ["look.a"], "profileFavorites": ["vm.x"]})");
    Session s;
    Preferences{s}.set_presets({look("look.a")});
    open(s, dir_);
    ASSERT_EQ(s.presets().size(), 2u);
    EXPECT_TRUE(s.presets()[0].favorite);

    // The same session moves to another folder. The first library's preset must go, and the
    // favourite mark it put on the shared built-in look must be cleared, or the next save would
    // carry both over.
    open(s, second);
    ASSERT_EQ(s.presets().size(), 1u);
    EXPECT_FALSE(s.presets()[0].favorite);
    EXPECT_TRUE(s.profile_favorites().empty());
    Preferences{s}.add_preset({"u2", "Second's", "User", json::Value::object(), false, false});
    s.write_presets_if_changed();
    // Read directly, because get() looks only in the fixture's own folder.
    std::ifstream in(second / "presets.json");
    std::ostringstream text;
    text << in.rdbuf();
    auto written = parse(text.str());
    ASSERT_EQ(written.find("user")->as_array().size(), 1u);
    EXPECT_EQ(*written.find("user")->as_array()[0].find("id"), json::Value("u2"));
    // The built-in look is no favourite here, so nothing of the first library's choice reached
    // this file.
    EXPECT_EQ(*written.find("favorites"), parse("[]"));
}

TEST_F(LibraryFiles, WarningsAreHandedOutOncePerOpening) {
    put("prefs.json", "{");
    put("presets.json", "[");
    Session s;
    open(s, dir_);
    auto first = s.take_library_warnings();
    // Preferences are loaded before presets, and the warnings keep that order.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[0].starts_with("prefs.json is damaged"));
    EXPECT_TRUE(first[1].starts_with("presets.json is damaged"));
    EXPECT_TRUE(s.take_library_warnings().empty());
    // Both damaged files are still in place because nothing was changed, so opening the folder
    // again reports them again.
    open(s, dir_);
    EXPECT_EQ(s.take_library_warnings().size(), 2u);
}

}  // namespace
}  // namespace vm::engine
