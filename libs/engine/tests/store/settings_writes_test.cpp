// Every command of the table that writes the library's settings files ("prefs.json", "presets.json"), run
// on a library where neither file can be replaced (a folder stands at each name, as a read-only volume
// refuses the write): each answers the write's error, and the settings and every listing of them stay as the
// files hold them, in the session and once the library is opened again.
//
// The writers are found, not named: each row of the table runs with the parameters its help names (values
// from the table below, a key at a time and all together) on a library whose files can be written; a run
// that writes either file or changes the settings is a settings write, and runs again on the library whose
// files cannot be written.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/session/session.hpp>
#include <engine/store/prefs.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <preview/media_cache.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "../commands/files/file_fixture.hpp"
#include "parse_json.hpp"

namespace vm::engine::settings_writes_test {
namespace {

namespace fs = std::filesystem;

using catalog::PhotoId;
using file_tests::Scratch;
using test_json::parse;

constexpr std::string_view kPrefs = "prefs.json";
constexpr std::string_view kPresets = "presets.json";
constexpr std::uint64_t kPhotos = 3;
constexpr std::uint8_t kRating = 3;
constexpr std::string_view kFilter = R"({"rating": 3})";

// The top-level keys a row's help names: "{name, params?: …, path | paths: [file]}" names name, params,
// path and paths.
std::vector<std::string> help_keys(std::string_view help) {
    std::vector<std::string> keys;
    if (help.empty() || help.front() != '{') return keys;
    int depth = 0;
    bool at_key = true;
    std::string word;
    const auto end_word = [&] {
        if (!word.empty()) keys.push_back(word);
        word.clear();
        at_key = false;
    };
    for (std::size_t i = 1; i < help.size(); ++i) {
        const char c = help[i];
        if (depth == 0 && c == '}') break;
        if (c == '{' || c == '[' || c == '(') ++depth;
        if (c == '}' || c == ']' || c == ')') --depth;
        if (depth != 0) continue;
        if (c == ',' || c == '|') {
            end_word();
            at_key = true;
        } else if (at_key && (std::isalnum(static_cast<unsigned char>(c)) != 0)) {
            word.push_back(c);
        } else if (at_key && !word.empty()) {
            end_word();
        }
    }
    if (at_key) end_word();
    return keys;
}

// The settings as a session holds them, and the answers of the commands that list them.
struct Settings {
    std::string prefs;
    std::string presets;
    std::string smart_previews;
    std::map<std::string, std::string> listings;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The parts of `got` that differ from `want`, each with both texts; empty when they are the same.
std::string differences(const Settings& got, const Settings& want) {
    std::string out;
    const auto part = [&](std::string_view name, const std::string& a, const std::string& b) {
        if (a != b) out += fmt::format("{}:\n  now {}\n  was {}\n", name, a, b);
    };
    part("prefs.json", got.prefs, want.prefs);
    part("presets.json", got.presets, want.presets);
    part("smart previews", got.smart_previews, want.smart_previews);
    for (const auto& [row, was] : want.listings) {
        const auto it = got.listings.find(row);
        part(row, it == got.listings.end() ? std::string("(not listed)") : it->second, was);
    }
    return out;
}

std::string answer(Session& s, std::string_view name, const json::Value& params) {
    auto r = s.execute(name, params);
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

// A file's identity: a write replaces the file by a new one, made at another moment (its inode number alone
// may be the one the file before last had).
std::optional<std::tuple<dev_t, ino_t, std::int64_t, std::int64_t>> identity(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return std::tuple{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec),
                      static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

struct WalkedRun {
    std::string row;
    std::string params;
};

class SettingsWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        // Commands of other areas keep their files under the user's folders: here, under the scratch folder.
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            if (const char* was = std::getenv(var)) saved_env_[var] = was;
            ::setenv(var, (dir_.root / "home").c_str(), 1);
        }
        fs::create_directories(dir_.root / "home");
        build_template();
    }
    void TearDown() override {
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            if (auto it = saved_env_.find(var); it != saved_env_.end())
                ::setenv(var, it->second.c_str(), 1);
            else
                ::unsetenv(var);
        }
    }

    fs::path library_of(std::string_view name) const { return dir_.root / "libraries" / name / "Lib.vmlx"; }

    // A fresh copy of the seeded library.
    fs::path copy_of_template(std::string_view name) {
        const fs::path lib = library_of(name);
        fs::remove_all(lib.parent_path());
        fs::create_directories(lib.parent_path());
        fs::copy(template_, lib, fs::copy_options::recursive);
        return lib;
    }

    std::unique_ptr<Session> open(const fs::path& lib) {
        auto s = std::make_unique<Session>();
        auto opened = s->open_library(lib);
        EXPECT_TRUE(opened) << lib << ": " << (opened ? "" : opened.error().to_string());

        EXPECT_EQ(answer(*s, "library.select", parse(R"({"ids": [1], "active": 1})")), R"({"selected":1})");
        // The filter "filter.savePreset" keeps (the view the library was left with is not kept).
        EXPECT_EQ(answer(*s, "library.filter", parse(kFilter)), fmt::format(R"({{"count":{}}})", kPhotos));
        return s;
    }

    Settings settings(Session& s) {
        Settings out{to_text(s.prefs()), s.presets_json(), {}, {}};
        if (auto dir = s.media().smart_dir()) out.smart_previews = dir->string();
        for (const std::string& row : listings_) out.listings[row] = answer(s, row, json::Value::object());
        return out;
    }

    // The library the walk starts from: three photos without files, shown under the filter
    // "filter.savePreset" keeps, and in each settings list one entry.
    void build_template() {
        template_ = dir_.root / "template" / "Lib.vmlx";
        cube_ = dir_.put("inputs/Walk.cube",
                         "TITLE \"Walk LUT\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                         "0 0 1\n1 0 1\n0 1 1\n0.9 0.9 0.9\n");
        curve_ =
            dir_.put("inputs/walk.vmcurve", R"({"name": "Walked", "master": [[0, 0], [0.4, 0.6], [1, 1]]})");
        folder_ = dir_.root / "inputs" / "folder";
        fs::create_directories(folder_);
        add_photos();
        {
            auto s = open(template_);
            const std::pair<const char*, std::string> seeds[] = {
                {"filter.savePreset", R"({"name": "Walk"})"},
                {"export.savePreset", R"({"name": "Walk", "params": {"format": "png"}})"},
                {"metadata.savePreset", R"({"name": "Walk", "fields": {"city": "Oslo"}})"},
                {"label.setNames", R"({"names": {"red": "Sky"}})"},
                {"label.saveSet", R"({"name": "Walk"})"},
                {"keyword.saveSet", R"({"name": "Walk", "keywords": ["harbour"]})"},
                {"photo.setMeta", R"({"ids": [1], "keywords": ["quay"]})"},
                {"develop.curve", R"({"channel": "master", "points": [[0, 0], [0.5, 0.7], [1, 1]]})"},
                {"curve.savePreset", R"({"name": "Walk"})"},
                {"preset.create", R"({"name": "Walk"})"},
                {"profile.import", fmt::format(R"({{"paths": ["{}"]}})", cube_)},
                {"library.autoImport",
                 fmt::format(R"({{"folder": "{}", "album": "Walk"}})", folder_.string())},
            };
            for (const auto& [row, params] : seeds) {
                const std::string got = answer(*s, row, parse(params));
                ASSERT_FALSE(got.starts_with("error")) << row << " " << got;
            }
            for (const develop::Preset& p : s->presets())
                if (!p.builtin) preset_id_ = p.id;
            ASSERT_FALSE(s->prefs().lut_profiles.empty());
            lut_id_ = s->prefs().lut_profiles.front().id;
            preset_file_ = (dir_.root / "inputs" / "walk.vmpreset").string();
            ASSERT_FALSE(answer(*s, "preset.export", parse(fmt::format(R"({{"path": "{}"}})", preset_file_)))
                             .starts_with("error"));
            builtin_profile_ = "vm.vivid";
            ASSERT_EQ(answer(*s, "profile.favorite", parse(fmt::format(R"({{"id": "{}"}})", lut_id_))),
                      R"({"favorite":true})");
            ASSERT_TRUE(s->close_library());
        }
        ASSERT_TRUE(fs::is_regular_file(template_ / kPrefs));
        ASSERT_TRUE(fs::is_regular_file(template_ / kPresets));
        find_listings();
    }

    // Makes the library with its photos and no settings of its own.
    void add_photos() {
        fs::create_directories(template_.parent_path());
        Session s;
        EXPECT_TRUE(s.open_library(template_));
        for (std::uint64_t i = 0; i < kPhotos; ++i) {
            const PhotoId id = s.new_photo_id();
            auto photo =
                catalog::Photo::make(id, catalog::Source::file(fmt::format("/nowhere/{}.jpg", id.value)),
                                     fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2024-02-01T00:00:00");
            photo.rating = kRating;  // shown under the filter the library keeps
            EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(photo)}}));
        }
        EXPECT_TRUE(s.persist());
        EXPECT_TRUE(s.close_library());
    }

    Settings settings_without_listings(Session& s) {
        const auto rows = std::exchange(listings_, {});
        Settings out = settings(s);
        listings_ = rows;
        return out;
    }

    // The rows that list the settings: a row that, given nothing, answers the seeded library otherwise than
    // the bare one, answers the same after other commands, and changes neither file nor the settings.
    void find_listings() {
        for (const CommandSpec& spec : cmd::command_specs()) {
            if (spec.run == nullptr) continue;
            const std::string name(spec.name);
            const fs::path seeded = copy_of_template("listing");
            auto s = open(seeded);
            const auto prefs_was = identity(seeded / kPrefs), presets_was = identity(seeded / kPresets);
            const Settings before = settings_without_listings(*s);
            const std::string first = answer(*s, name, json::Value::object());
            // A row that starts a preview build does work and lists nothing (its answer counts the build's
            // photos done so far); the build it started ends before the next row runs.
            if (ended_build(*s)) continue;
            // What a session did (its command journal, its view) is no listing of the settings: the answer
            // stays when the selection moves and comes back.
            (void)answer(*s, "library.select", parse(R"({"ids": [2], "active": 2})"));
            (void)answer(*s, "library.select", parse(R"({"ids": [1], "active": 1})"));
            const std::string second = answer(*s, name, json::Value::object());
            const bool reads = settings_without_listings(*s) == before &&
                               identity(seeded / kPrefs) == prefs_was &&
                               identity(seeded / kPresets) == presets_was;
            s.reset();
            if (!reads || first != second || first.starts_with("error")) continue;
            // The same row on a library of the same photos whose settings are the defaults.
            const fs::path bare = library_of("bare");
            fs::remove_all(bare.parent_path());
            fs::create_directories(bare.parent_path());
            fs::copy(template_, bare, fs::copy_options::recursive);
            fs::remove(bare / kPrefs);
            fs::remove(bare / kPresets);
            auto b = open(bare);
            const std::string plain = answer(*b, name, json::Value::object());
            // The library's own folder shows in its answers; the two libraries' folders differ.
            std::string seeded_text = first;
            for (std::size_t at; (at = seeded_text.find(seeded.parent_path().string())) != std::string::npos;)
                seeded_text.replace(at, seeded.parent_path().string().size(), bare.parent_path().string());
            if (plain != seeded_text) listings_.push_back(name);
        }
    }

    // Whether the session has a preview build, once that build has ended (a minute at most), as the
    // engine's own progress says.
    static bool ended_build(Session& s) {
        constexpr auto kPollGap = std::chrono::milliseconds(5);
        constexpr auto kBuildWait = std::chrono::minutes(1);
        const auto progress = [&] { return s.execute("library.previewProgress", json::Value::object()); };
        if (auto p = progress(); !p || p->is_null()) return false;
        const auto deadline = std::chrono::steady_clock::now() + kBuildWait;
        for (auto p = progress(); p && p->find("running") && *p->find("running") == json::Value(true);
             p = progress()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the preview build did not end: " << json::to_string(*p);
                break;
            }
            std::this_thread::sleep_for(kPollGap);
        }
        return true;
    }

    // The values given for each key a row's help names; a key with several is run with each in turn.
    std::map<std::string, std::vector<json::Value>> values() const {
        const auto text = [](std::string_view t) { return json::Value(std::string(t)); };
        return {
            {"name", {text("Walk"), text("Walked")}},
            {"id", {text(preset_id_), text(lut_id_), text(builtin_profile_)}},
            {"ids", {parse("[1]")}},
            {"path", {text(folder_.string()), text(curve_)}},
            {"paths",
             {parse(fmt::format(R"(["{}"])", cube_)), parse(fmt::format(R"(["{}"])", preset_file_)),
              parse(fmt::format(R"(["{}"])", curve_))}},
            {"params", {parse(R"({"format": "jpeg", "quality": 70})")}},
            {"fields", {parse(R"({"city": "Bergen"})")}},
            {"keywords", {parse(R"(["pier"])")}},
            {"addKeywords", {parse(R"(["pier"])")}},
            {"index", {json::Value(std::uint64_t{1})}},
            {"favorite", {json::Value(true), json::Value(false)}},
            {"group", {text("Walked")}},
            {"autoWrite", {json::Value(true)}},
            {"naming", {text("full")}},
            {"forgetLocalDays", {json::Value(std::uint64_t{3})}},
            {"cacheMb", {json::Value(std::uint64_t{700})}},
            {"import", {parse(R"({"copyright": "Walk"})")}},
            {"camera", {parse(R"({"camera": "Walk Cam"})")}},
            {"existing", {text("leave")}},
            {"folder", {json::Value()}},
            {"copy", {json::Value(true)}},
            {"album", {text("Elsewhere")}},
            {"amount", {json::Value(std::uint64_t{50})}},
            {"dryRun", {json::Value(false)}},
        };
    }

    // The parameters a row is run with: none; each key it names that the table has values for, alone with
    // each of its values; and all those keys together, with the first values and then with each other value
    // of one key.
    std::vector<json::Value> param_sets(const CommandSpec& spec) const {
        const auto table = values();
        std::vector<json::Value> out{json::Value::object()};
        std::vector<std::pair<std::string, const std::vector<json::Value>*>> named;
        for (const std::string& key : help_keys(spec.params))
            if (auto it = table.find(key); it != table.end()) named.emplace_back(key, &it->second);
        json::Value all = json::Value::object();
        for (const auto& [key, values] : named) {
            all.set(key, values->front());
            for (const json::Value& v : *values) {
                json::Value one = json::Value::object();
                one.set(key, v);
                out.push_back(std::move(one));
            }
        }
        if (named.size() < 2) return out;
        out.push_back(all);
        for (const auto& [key, values] : named)
            for (std::size_t i = 1; i < values->size(); ++i) {
                json::Value other = all;
                other.set(key, (*values)[i]);
                out.push_back(std::move(other));
            }
        return out;
    }

    Scratch dir_;
    std::map<std::string, std::string> saved_env_;
    fs::path template_;
    std::string cube_, curve_, preset_file_;
    fs::path folder_;
    std::string preset_id_, lut_id_, builtin_profile_;
    std::vector<std::string> listings_;
};

TEST_F(SettingsWrites, EveryCommandThatWritesTheSettingsAnswersARefusedWriteAndKeepsThemAsTheFilesDo) {
    ASSERT_FALSE(HasFatalFailure());
    std::vector<WalkedRun> writes;
    std::set<std::string> writers;
    for (const CommandSpec& spec : cmd::command_specs()) {
        if (spec.run == nullptr) continue;
        for (const json::Value& params : param_sets(spec)) {
            const std::string name(spec.name);
            const std::string given = json::to_string(params);
            SCOPED_TRACE(fmt::format("{} {}", name, given));
            // Where the files can be written: does the run write them or change the settings?
            {
                const fs::path lib = copy_of_template("writable");
                auto s = open(lib);
                const auto prefs_was = identity(lib / kPrefs), presets_was = identity(lib / kPresets);
                const Settings before = settings_without_listings(*s);
                (void)answer(*s, name, params);
                const bool wrote =
                    identity(lib / kPrefs) != prefs_was || identity(lib / kPresets) != presets_was;
                if (!wrote && settings_without_listings(*s) == before) continue;
            }
            writes.push_back({name, given});
            writers.insert(name);

            // Where neither file can be replaced.
            const fs::path lib = copy_of_template("refusing");
            auto s = open(lib);
            const Settings held = settings(*s);
            for (std::string_view file : {kPrefs, kPresets}) {
                fs::rename(lib / file, lib.parent_path() / file);
                fs::create_directories(lib / file);
            }
            auto r = s->execute(name, params);
            std::string refusal;
            if (!r) {
                refusal = r.error().to_string();
            } else if (const json::Value* w = r->is_object() ? r->find("warnings") : nullptr;
                       w && w->is_array() && !w->as_array().empty()) {
                // A command whose own work is done names the settings it could not keep beside its answer.
                refusal = w->as_array().front().as_string();
            }
            EXPECT_TRUE(refusal.starts_with("prefs: ") || refusal.starts_with("presets: "))
                << (r ? json::to_string(*r) : refusal);
            EXPECT_EQ(differences(settings(*s), held), "");
            ASSERT_TRUE(s->close_library());
            s.reset();

            // Opened again with its files back, the library shows what it showed before.
            for (std::string_view file : {kPrefs, kPresets}) {
                fs::remove_all(lib / file);
                fs::rename(lib.parent_path() / file, lib / file);
            }
            auto again = open(lib);
            EXPECT_EQ(differences(settings(*again), held), "") << "after opening again";
        }
    }
    std::vector<std::string> listed(writers.begin(), writers.end());
    std::cout << fmt::format("{} settings writes by {} commands: {}\nlistings: {}\n", writes.size(),
                             listed.size(), fmt::join(listed, ", "), fmt::join(listings_, ", "));
    // A floor under the walk: the commands known to write the settings and the rows known to list them are
    // among those found, so that a values table that no longer reaches them fails here.
    for (std::string_view row :
         {"export.savePreset", "export.deletePreset", "filter.savePreset", "metadata.savePreset",
          "label.saveSet", "keyword.saveSet", "library.toggleAutoWriteXmp", "library.preferences",
          "curve.deletePreset", "library.smartPreviewsLocation", "preset.create", "profile.favorite"})
        EXPECT_TRUE(writers.contains(std::string(row))) << row;
    for (std::string_view row : {"export.presets", "filter.presets", "metadata.presets", "label.sets",
                                 "keyword.sets", "curve.presets", "presets.list", "profiles.menu"})
        EXPECT_NE(std::find(listings_.begin(), listings_.end(), row), listings_.end()) << row;
}

}  // namespace
}  // namespace vm::engine::settings_writes_test
