// The typed calls of the settings and smart-album dialogs against the JSON commands they stand for: both
// roads leave the same replies and refusals, undo steps, command journal, preferences, albums and view.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <catalog/json.hpp>
#include <catalog/rules.hpp>
#include <engine/commands/develop/xmp.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/commands/library/prefs.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/commands/previews/previews.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "parse_json.hpp"
#include "session/preferences.hpp"
#include "typed_roads.hpp"

namespace vm::engine {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace typed_settings_calls_test {
namespace {

using catalog::AlbumId;
using test_json::parse;
namespace library = cmd::library;
namespace prefs = cmd::prefs;
namespace xmp = cmd::xmp;

using typed_roads::Step;

// The steps of a case run in order in one session, so a later step meets what the earlier ones
// left: "Canon R5" gets a default before "canon r5" changes it. `what` and `added` are views, as
// are the step names, so they must point at text that outlives the case; string literals do.
struct Case {
    std::string_view what;
    std::vector<Step> steps;
    // The undo steps the case adds, one label a line.
    std::string_view added;
};

// Two presets, a metadata preset, and three photos from /p, of which the second is rated 3; album 1 is a
// plain album, album 2 a folder of albums and album 3 a smart album of the picks.
void prepared(Session& s) {
    // The cases refer to these two presets by id, "look.a" and "user.1". Neither may be called
    // "nope", which the cases use as the unknown preset.
    Preferences{s}.set_presets({{"look.a", "Look A", "Basic", json::Value::object(), false, true},
                                {"user.1", "Mine", "User", json::Value::object(), false, false}});
    // Named with a capital so that the case asking for "studio" shows the match ignoring letter
    // case; "Gone" has to stay absent.
    EXPECT_TRUE(s.edit_prefs([](PrefsFile& p) { p.metadata_presets = {{"Studio", json::Value::object()}}; }));
    // The photos go into a new session, and the lines below count on their ids being 1, 2 and 3 in
    // this order. The number also goes into path and date: n = 2 gives /p/2.jpg taken on
    // 2026-01-02.
    for (int n = 1; n <= 3; ++n) {
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(fmt::format("/p/{}.jpg", n)),
                                      "x", "jpeg", 3000, 2000, fmt::format("2026-01-0{}T00:00:00", n));
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    // Both roads start from the same active photo, since the view they are compared by prints it.
    s.select(Selection::single(catalog::PhotoId{1}));
    // The albums' ids follow the order of creation: Trip is 1, Years 2, Picks 3. The cases write
    // these ids as literals, and 7 and 9 for albums not there, so an album added or moved here
    // changes what the cases test.
    for (const auto& [name, params] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"photo.rate", R"({"ids":[2],"rating":3})"},
             {"album.create", R"({"name":"Trip"})"},
             {"album.create", R"({"name":"Years","folder":true})"},
             {"album.createSmart", R"({"name":"Picks","rules":{"flag":"pick"}})"}})
        EXPECT_TRUE(s.execute(name, parse(params)).has_value()) << name;
}

// What a road leaves: the replies, the undo steps, the command journal, the preferences, the albums, and
// the view with its selection.
struct Outcome {
    std::string replies;
    std::string undo;
    std::string journal;
    std::string prefs;
    std::string albums;
    std::string view;
};

// The session is read after the steps have run: the caller runs them while building the `replies`
// argument, which is finished before this body starts. The two counts are the lengths of the undo
// list and the journal after setup, so that setup's own entries stay out.
Outcome outcome(const Session& s, std::size_t setup_steps, std::size_t setup_records, std::string replies) {
    Outcome out;
    out.replies = std::move(replies);
    out.undo = typed_roads::undo_since(s, setup_steps);
    out.journal = typed_roads::journal_since(s, setup_records);
    // Everything goes into one string, so a single comparison covers it. A forget period that is
    // not set prints as -1; one of 30 days ends the text with "forget 30".
    out.prefs = fmt::format("{} {} cache {} forget {}", json::to_string(to_value(s.prefs().import)),
                            json::to_string(to_value(s.prefs().xmp)), s.prefs().cache_mb,
                            s.prefs().forget_local_days ? std::int64_t(*s.prefs().forget_local_days) : -1);
    // Read from the catalog, not from a reply, so that a road which answers alike but stores
    // another album still shows up.
    out.albums = catalog::to_compact(s.catalog().albums);
    // The album id is printed whatever the kind of source, so one left over from an earlier source
    // on only one road would differ. No active photo prints as -1.
    out.view = fmt::format("{} {} active {}", LibrarySource::word(s.source().kind), s.source().album.value,
                           s.selection().active ? std::int64_t(s.selection().active->value) : -1);
    if (s.library_folder()) out.view += " folder " + *s.library_folder();
    return out;
}

// A text that can't be read fails the test but doesn't stop it; the case then goes on with an
// empty rule set. Each text given here has to read without error, including the one whose rule the
// commands refuse.
catalog::RuleSet rule_set(std::string_view json) {
    auto read = catalog::rule_set_from_value(parse(json));
    EXPECT_TRUE(read) << json;
    return read ? std::move(*read) : catalog::RuleSet{};
}

// Each helper below pairs a command's JSON parameters with the typed call for them. The steps
// outlive this function and run once on each road, so their callables hold the edits by value; a
// captured reference would dangle by the time the test runs them.
std::vector<Case> cases() {
    const auto pref = [](std::string_view json, prefs::PrefsEdit call) {
        return Step{"library.preferences", parse(json),
                    [call](Session& s) { return prefs::set_prefs(s, call); }};
    };
    // The doubled braces are literal ones to fmt, and the `{}` takes the inner object:
    // {"perCamera":true} becomes {"import":{"perCamera":true}}.
    const auto import = [&](std::string_view json, prefs::ImportEdit call) {
        return pref(fmt::format(R"({{"import":{}}})", json), {.import = call});
    };
    const auto camera = [&](std::string_view json, prefs::CameraEdit call) {
        return pref(fmt::format(R"({{"camera":{}}})", json), {.camera = call});
    };
    const auto xmp_pref = [](std::string_view json, xmp::XmpPrefsEdit call) {
        return Step{"library.xmpPreferences", parse(json),
                    [call](Session& s) { return xmp::set_prefs(s, call); }};
    };
    const auto source = [](std::string_view json, library::SourceChoice call) {
        return Step{"library.source", parse(json),
                    [call](Session& s) { return library::show_source(s, call); }};
    };
    const auto create = [](json::Value params, library::SmartAlbumCreate call) {
        return Step{"album.createSmart", std::move(params),
                    [call](Session& s) { return library::create_smart_album(s, call); }};
    };
    // The JSON side carries "replace":true in its parameters, while the typed edit is given just
    // the id and the rules: replacing is what this call does.
    const auto replace = [](json::Value params, library::SmartRulesReplace call) {
        return Step{"album.setRules", std::move(params),
                    [call](Session& s) { return library::replace_smart_rules(s, call); }};
    };
    // The JSON commands take a whole rule set one level down, under "rules" and then "ruleSet":
    // {"name":"Bad","parent":null} gains "rules":{"ruleSet":{...}}. The typed calls take the same
    // text through `rule_set`, so both roads start from one source.
    const auto with_rules = [](std::string_view json, std::string_view rules) {
        json::Value p = parse(json);
        json::Value patch = json::Value::object();
        patch.set("ruleSet", parse(rules));
        p.set("rules", std::move(patch));
        return p;
    };
    const auto auto_import = [](json::Value params, library::AutoImportEdit call) {
        return Step{"library.autoImport", std::move(params),
                    [call](Session& s) { return library::set_auto_import(s, call); }};
    };
    // Both sides come from the same list. The loop copies each path into the JSON, leaving `paths`
    // whole for the callable. With no paths the JSON still has the key, as an empty array.
    const auto import_files = [](std::vector<std::string> paths) {
        json::Value list = json::Value::array();
        for (const std::string& path : paths) list.push_back(path);
        json::Value p = json::Value::object();
        p.set("paths", std::move(list));
        return Step{"library.import", std::move(p),
                    [paths](Session& s) { return library::import_in_place(s, paths); }};
    };
    // The case needs a folder that exists wherever the test runs; the blanks put around it there
    // test the trimming.
    const std::string folder = std::filesystem::temp_directory_path().string();
    // Setting the path as a value, not pasting it into JSON text, spares escaping whatever
    // characters it holds.
    const auto with_folder = [](std::string_view text) {
        json::Value p = json::Value::object();
        p.set("folder", std::string(text));
        return p;
    };
    // Runs the JSON command on both roads, for steps that only bring a case to the state it needs.
    // The callable keeps views of its arguments, so pass string literals, not temporary strings.
    const auto json_only = [](std::string_view name, std::string_view json) {
        return Step{name, parse(json), [name, json](Session& s) { return s.execute(name, parse(json)); }};
    };
    using K = LibrarySource::Kind;
    // Of the prepared photos only the second, rated 3, was given a rating that reaches this rule's
    // 3.
    constexpr std::string_view kRated =
        R"({"match":"all","rules":[{"field":"rating","op":"gte","value":3}]})";
    // This text reads as a rule set, so the refusal has to come from the commands that create or
    // change the album, not from the reading.
    constexpr std::string_view kNoOp =
        R"({"match":"all","rules":[{"field":"rating","op":"contains","value":1}]})";
    // In import and auto-import edits, a field left out stands for a key that is absent, and an
    // empty `std::optional<std::string>` for a key that is null. So {"rawPreset":null} needs
    // `.raw_preset` set to an empty optional; leaving it out would mean no change asked for.
    // Camera defaults and new smart albums differ: there a null "preset" or "parent" is matched by
    // leaving the field out.
    return {
        {"cache sizes and days: as given, held to their limits",
         {pref(R"({"cacheMb":4096})", {.cache_mb = 4096}),
          pref(R"({"cacheMb":5000000})", {.cache_mb = 5000000}),
          pref(R"({"forgetLocalDays":30})", {.forget_local_days = 30}),
          pref(R"({"forgetLocalDays":99999})", {.forget_local_days = 99999}), pref("{}", {})},
         ""},
        {"import defaults one key at a time: presets, none, the default, an unknown preset refused",
         {import(R"({"rawPreset":"look.a"})", {.raw_preset = std::optional<std::string>("look.a")}),
          import(R"({"otherPreset":"user.1"})", {.other_preset = std::optional<std::string>("user.1")}),
          import(R"({"rawPreset":null})", {.raw_preset = std::optional<std::string>()}),
          import(R"({"otherPreset":"default"})", {.other_preset = std::optional<std::string>("default")}),
          import(R"({"rawPreset":"nope"})", {.raw_preset = std::optional<std::string>("nope")}),
          import(R"({"perCamera":true})", {.per_camera = true})},
         ""},
        {"import texts trimmed, metadata presets in any case, none, and one not there refused",
         {import(R"({"copyright":"  (c) Me  "})", {.copyright = "  (c) Me  "}),
          import(R"({"creator":" Ann "})", {.creator = " Ann "}),
          import(R"({"metadataPreset":"studio"})", {.metadata_preset = "studio"}),
          import(R"({"metadataPreset":""})", {.metadata_preset = ""}),
          import(R"({"metadataPreset":"Gone"})", {.metadata_preset = "Gone"}),
          import(R"({"cameras":[{"camera":" Nikon Z8 ","preset":"look.a"}]})",
                 {.cameras = std::vector<CameraDefault>{{" Nikon Z8 ", "look.a"}}}),
          import(R"({"cameras":[{"camera":" ","preset":null}]})",
                 {.cameras = std::vector<CameraDefault>{{" ", std::nullopt}}})},
         ""},
        {"camera defaults: a preset, none, removed, a blank camera and an unknown preset refused, a refusal "
         "before the days",
         {camera(R"({"camera":"Canon R5","preset":"user.1"})", {.camera = "Canon R5", .preset = "user.1"}),
          camera(R"({"camera":"canon r5","preset":null})", {.camera = "canon r5"}),
          camera(R"({"camera":"Sony A1","preset":"look.a"})", {.camera = "Sony A1", .preset = "look.a"}),
          camera(R"({"camera":"Canon R5","remove":true})", {.camera = "Canon R5", .remove = true}),
          camera(R"({"camera":"  ","preset":null})", {.camera = "  "}),
          camera(R"({"camera":"Sony A1","preset":"nope"})", {.camera = "Sony A1", .preset = "nope"}),
          pref(R"({"import":{"rawPreset":"nope"},"forgetLocalDays":7})",
               {.import = prefs::ImportEdit{.raw_preset = std::optional<std::string>("nope")},
                .forget_local_days = 7})},
         ""},
        {"XMP preferences: writing on, the full naming, back to the stem, nothing given",
         {xmp_pref(R"({"autoWrite":true})", {.auto_write = true}),
          xmp_pref(R"({"naming":"full"})", {.naming = SidecarNaming::Full}),
          xmp_pref(R"({"autoWrite":false,"naming":"stem"})",
                   {.auto_write = false, .naming = SidecarNaming::Stem}),
          xmp_pref("{}", {})},
         ""},
        {"the watched folder: a folder, copies, an album trimmed, a path that is no folder refused, none, "
         "watching stopped",
         {auto_import(with_folder(" " + folder + " "), {.folder = std::optional(" " + folder + " ")}),
          auto_import(parse(R"({"copy":true})"), {.copy = true}),
          auto_import(parse(R"({"album":" Tethered "})"),
                      {.album = std::optional<std::string>(" Tethered ")}),
          auto_import(with_folder("/no/such/folder"),
                      {.folder = std::optional<std::string>("/no/such/folder")}),
          auto_import(parse(R"({"album":null})"), {.album = std::optional<std::string>()}),
          auto_import(parse(R"({"folder":null})"), {.folder = std::optional<std::string>()})},
         ""},
        {"imports of files in place: a file not there, none given",
         {import_files({"/no/such/photo.jpg"}), import_files({})},
         ""},
        {"clearing the preview cache",
         {Step{"library.clearPreviews", json::Value::object(),
               [](Session& s) { return library::clear_previews(s); }}},
         ""},
        {"sources: Recently Deleted, all, an album, an album not there, a folder of albums, a folder that is "
         "not "
         "the library's, a library folder, a blank and the startup disk's path refused",
         {source(R"({"kind":"recentlyDeleted"})", {.kind = K::RecentlyDeleted}),
          source(R"({"kind":"all"})", {.kind = K::All}),
          source(R"({"kind":"album","id":1})", {.kind = K::Album, .album = AlbumId{1}}),
          source(R"({"kind":"album","id":7})", {.kind = K::Album, .album = AlbumId{7}}),
          source(R"({"kind":"album","id":2})", {.kind = K::Album, .album = AlbumId{2}}),
          source(R"({"kind":"folder"})", {.kind = K::Folder}),
          source(R"({"kind":"libraryFolder","path":"/p"})", {.kind = K::LibraryFolder, .path = "/p"}),
          source(R"({"kind":"libraryFolder","path":" "})", {.kind = K::LibraryFolder, .path = " "}),
          source(R"({"kind":"libraryFolder","path":"/"})", {.kind = K::LibraryFolder, .path = "/"}),
          source(R"({"kind":"picks"})", {.kind = K::Picks})},
         ""},
        {"new smart albums: of a rule set in a folder, of the view, a blank name and a rule without its "
         "operator "
         "refused",
         {create(with_rules(R"({"name":" Rated ","parent":2})", kRated),
                 {.name = " Rated ", .rules = rule_set(kRated), .parent = AlbumId{2}}),
          json_only("library.source", R"({"kind":"recentlyDeleted"})"),
          create(parse(R"({"name":"Gone","parent":null})"), {.name = "Gone"}),
          create(with_rules(R"({"name":"  ","parent":null})", kRated),
                 {.name = "  ", .rules = rule_set(kRated)}),
          create(with_rules(R"({"name":"Bad","parent":null})", kNoOp),
                 {.name = "Bad", .rules = rule_set(kNoOp)})},
         "New Smart Album\nNew Smart Album\n"},
        {"smart album rules replaced, the library folder kept; a plain album and one not there refused",
         {json_only("album.setRules", R"({"id":3,"rules":{"libraryFolder":"/p"}})"),
          replace(with_rules(R"({"id":3,"replace":true})", kRated),
                  {.id = AlbumId{3}, .rules = rule_set(kRated)}),
          replace(with_rules(R"({"id":1,"replace":true})", kRated),
                  {.id = AlbumId{1}, .rules = rule_set(kRated)}),
          replace(with_rules(R"({"id":9,"replace":true})", kRated),
                  {.id = AlbumId{9}, .rules = rule_set(kRated)}),
          replace(with_rules(R"({"id":3,"replace":true})", kNoOp),
                  {.id = AlbumId{3}, .rules = rule_set(kNoOp)})},
         "Edit Smart Album\nEdit Smart Album\n"},
    };
}

// The JSON road is the reference: its outcome is the expected side of the comparisons, and index 0
// of `seen`, since false converts to 0. The typed road is index 1.
TEST(TypedSettingsCalls, MatchTheJsonCommands) {
    for (const Case& c : cases()) {
        Outcome seen[2];
        for (const bool typed : {false, true}) {
            // A fresh session for each case and road keeps the effects of one run from reaching
            // the next; sharing one would let the second road start from what the first had
            // changed.
            Session s;
            prepared(s);
            // Both counts are taken after setup and before the steps; earlier, they would let the
            // albums and the rating from setup into the compared text.
            const std::size_t setup_steps = s.undo().size();
            const std::size_t setup_records = s.command_journal().size();
            seen[typed] = outcome(s, setup_steps, setup_records, typed_roads::replies(s, c.steps, typed));
        }
        // Each part is compared by itself, so a failure tells which kind of result differs, and
        // `what` tells in which case.
        EXPECT_EQ(seen[1].replies, seen[0].replies) << c.what;
        EXPECT_EQ(seen[1].undo, seen[0].undo) << c.what;
        EXPECT_EQ(seen[1].journal, seen[0].journal) << c.what;
        EXPECT_EQ(seen[1].prefs, seen[0].prefs) << c.what;
        EXPECT_EQ(seen[1].albums, seen[0].albums) << c.what;
        EXPECT_EQ(seen[1].view, seen[0].view) << c.what;
        // Equal roads could still both be wrong, so the undo labels are also held to a written
        // list. Checking the JSON road is enough, as the typed one was compared with it above. The
        // case of new smart albums runs five steps but lists two labels: the change of source and
        // the two refusals add none.
        EXPECT_EQ(seen[0].undo, c.added) << c.what;
    }
}

// The smart previews' folder of a library on disk, both ways: where it is, a relative path refused, a folder
// of the user's with the word for the previews there, a word that is none refused, back to the library's.
TEST(TypedSettingsCalls, SmartPreviewFoldersMatchTheJsonCommand) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folders; the
    // removal clears what an earlier process with the same id may have left.
    const fs::path root = fs::temp_directory_path() / fmt::format("vm-typed-smart-{}", ::getpid());
    fs::remove_all(root);
    using Change = cmd::previews::SmartFolderChange;
    // Built anew for each road, because the user's folder lies inside that road's own directory.
    const auto steps = [&](const fs::path& mine) {
        const auto step = [](json::Value params, Change call) {
            return Step{"library.smartPreviewsLocation", std::move(params),
                        [call](Session& s) { return cmd::previews::smart_previews_location(s, call); }};
        };
        json::Value elsewhere = json::Value::object();
        elsewhere.set("path", mine.string());
        elsewhere.set("existing", "leave");
        // The order matters: the refused "keep" has to meet a folder already set by the step
        // before it, and the last step then has something to reset.
        return std::vector<Step>{
            step(json::Value::object(), {}),
            step(parse(R"({"path":"elsewhere"})"), {.path = "elsewhere"}),
            step(elsewhere, {.path = mine.string(), .existing = "leave"}),
            step(parse(R"({"reset":true,"existing":"keep"})"), {.reset = true, .existing = "keep"}),
            step(parse(R"({"reset":true,"existing":"move"})"), {.reset = true, .existing = "move"}),
        };
    };
    std::string seen[2];
    for (const bool typed : {false, true}) {
        const fs::path dir = root / (typed ? "typed" : "json");
        Session s;
        ASSERT_TRUE(s.open_library(dir / "Library.vmlx"));
        // Counted after the library is opened, so that only records added by the steps are
        // compared.
        const std::size_t setup_records = s.command_journal().size();
        for (const Step& step : steps(dir / "Smart")) {
            std::string reply = typed_roads::reply(s, step, typed);
            // Each road has its own folders.
            for (std::size_t at; (at = reply.find(dir.string())) != std::string::npos;)
                reply.replace(at, dir.string().size(), "DIR");
            seen[typed] += reply + "\n";
        }
        // The records are written out here and not with `journal_since`, because their parameters
        // hold the road's own path. Under the json road ".../json/Smart" becomes "DIR/Smart", the
        // same text as on the typed road.
        for (std::size_t i = setup_records; i < s.command_journal().size(); ++i) {
            std::string record = json::to_string(s.command_journal()[i].params);
            for (std::size_t at; (at = record.find(dir.string())) != std::string::npos;)
                record.replace(at, dir.string().size(), "DIR");
            seen[typed] += s.command_journal()[i].command + " " + record + "\n";
        }
    }
    // Done before the checks, so that a mismatch leaves no files behind. Both sessions are gone by
    // now, each having ended with its turn of the loop.
    fs::remove_all(root);
    EXPECT_EQ(seen[1], seen[0]);
    // Equality alone would also hold if both roads refused every step; this shows that the user's
    // folder was really taken.
    EXPECT_NE(seen[0].find(R"("custom":true)"), std::string::npos) << seen[0];
}

// The label sets as the menu and the dialog read them, against the command's reply: the built-in sets
// first, and the current one the first whose names are the label names, here a built-in set that a
// user's set repeats.
TEST(TypedSettingsCalls, LabelSetsReadAsTheCommandGives) {
    Session s;
    // The built-in set is applied first so that its names are the label names in force when they
    // are saved as "Mine". The two sets then have equal names, and only their order decides which
    // is current.
    ASSERT_TRUE(s.execute("label.applySet", parse(R"({"name":"Review"})")));
    ASSERT_TRUE(s.execute("label.saveSet", parse(R"({"name":"Mine"})")));
    const cmd::manage::LabelSets read = cmd::manage::label_sets(s);
    std::string typed;
    // Each set becomes a line of its name, whether it is built in, and its names, each after a
    // bar. An empty name leaves just its bar, so the five of "Colors" give "|||||".
    for (const cmd::manage::LabelSetRow& row : read.sets) {
        typed += fmt::format("{} {}:", row.set.name, row.builtin);
        for (const std::string& name : row.set.names) typed += "|" + name;
        typed += "\n";
    }
    typed += "current " + read.current.value_or("-");
    const auto reply = s.execute("label.sets", json::Value::object());
    ASSERT_TRUE(reply);
    // The same layout built from the reply's JSON; a change to one of the two loops has to be made
    // in the other as well.
    std::string sent;
    for (const json::Value& set : reply->find("sets")->as_array()) {
        sent += fmt::format("{} {}:", set.find("name")->as_string(), set.find("builtin")->as_bool());
        for (const json::Value& name : set.find("names")->as_array()) sent += "|" + name.as_string();
        sent += "\n";
    }
    sent += "current " + reply->find("current")->as_string();
    EXPECT_EQ(typed, sent);
    // The written text guards against both readings being wrong alike, and fixes the order of the
    // sets and "Review" as current over "Mine".
    EXPECT_EQ(
        typed,
        "Colors true:|||||\nReview true:|Reject|Needs Work|Approved|Retouch|Print\nMine false:|Reject|Needs "
        "Work|Approved|Retouch|Print\ncurrent Review");
}

}  // namespace
}  // namespace typed_settings_calls_test
}  // namespace vm::engine
