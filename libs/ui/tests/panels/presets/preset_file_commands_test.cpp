// The commands that ask the host's file dialog before they act: preset files in and out, photos and
// folders to import, the missing-photo search and the settings window's folder choosers, each with a
// file-dialog service the test answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/preset_file.hpp>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/pick.hpp>
#include <vector>

#include "widget_frames.hpp"

namespace vm::ui::panels::presets {
namespace {

namespace fs = std::filesystem;

// Exercises the commands that need a path from the user by replacing the host's file dialog with
// channels the test holds. A command run without paths records a pick request and returns null;
// answer() sends paths down the newest channel and polls, and only then does the command do its
// work and raise its toast. Run with paths, the same command acts at once and returns its own
// result or error. The settings tests reach the same requests through drawn buttons. The text
// language is set for the whole process, so a test that switches it sets English again.
json::Value asked_json(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

std::string asked_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path asked_dir(std::string_view stem) {
    // mkdtemp overwrites the six X characters in the buffer it is given, so the pattern is a
    // writable string and holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// An application whose file-dialog service hands out channels the test answers.
struct AskedApp {
    // The app starts on an empty session with default state; tests that need presets, curves or a
    // library add them themselves.
    testing::WidgetFrames w;
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    // Filled in step with requests: dialogs[i] is the channel that answers requests[i].
    std::vector<std::optional<base::Sender<std::vector<std::string>>>> dialogs;
    std::vector<shell::PickRequest> requests;
    fs::path dir = asked_dir("vm-asked");

    // With service false the file_dialog member stays unset, which is how the tests get a platform
    // without a dialog.
    explicit AskedApp(bool service = true) {
        app.state().language = kit::Locale::En;
        // The language lives in two places, the app's state and the i18n setting. Resetting both
        // here keeps a test from starting in the French a previous one may have left.
        kit::i18n::set_language(kit::Locale::En);
        shell::HostServices services;
        services.library_chooser = true;
        // The lambda captures this, so the fixture must stay at one address for as long as the app
        // can ask.
        if (service)
            services.file_dialog = [this](shell::PickRequest r)
                -> base::expected<base::Receiver<std::vector<std::string>>, std::string> {
                requests.push_back(std::move(r));
                auto [tx, rx] = base::channel<std::vector<std::string>>();
                dialogs.push_back(std::move(tx));
                // A structured binding is not moved implicitly on return, so the receiver needs
                // the explicit move.
                return std::move(rx);
            };
        app.set_services(std::move(services));
    }
    // This body runs before the members are destroyed, so the app and its session still exist
    // while the folder goes. A test that opens a library inside dir closes it first.
    ~AskedApp() { fs::remove_all(dir); }
    // Plays the user closing the newest dialog; an empty list stands for a cancel. Sending alone
    // changes nothing in the app: the poll picks the answer up and runs the waiting command. To
    // answer an older dialog, send on its own channel and poll by hand. A failed ASSERT here
    // leaves only this method, not the calling test.
    void answer(std::vector<std::string> paths) {
        ASSERT_FALSE(dialogs.empty());
        ASSERT_TRUE(dialogs.back()->send(std::move(paths)));
        shell::pick::poll(app);
    }
    // No toast reads as an empty string, so a comparison fails with a readable message instead of
    // dereferencing nothing.
    std::string toast() const { return app.state().toast ? app.state().toast->text : std::string(); }
    // Built-in presets are left out, so the result is what a test added or imported, in the
    // session's order.
    std::vector<std::string> user_presets() {
        std::vector<std::string> out;
        for (const auto& p : app.session().presets())
            if (!p.builtin) out.push_back(p.name);
        return out;
    }
};

// The id is the name behind "user.", so "Warm" becomes "user.Warm". The group is fixed to "Mine",
// the one the export test asks for.
develop::Preset asked_preset(std::string name, std::string_view settings) {
    return develop::Preset{"user." + name, name, "Mine", asked_json(settings), false, false};
}

// Covers the asked import first, then direct imports with repeated, damaged and unrelated files.
TEST(PresetFileCommands, ImportAsksForFilesThenImportsWithItsToast) {
    AskedApp f;
    const fs::path file = f.dir / "Looks.vmpreset";
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the import reads it.
    std::ofstream(file) << formats::presets::to_vmpreset(
        std::vector{asked_preset("Warm", R"({"wb": {"temp": 6000}})"),
                    asked_preset("Cool", R"({"wb": {"temp": 4000}})")});
    // Null means the question was asked and nothing has been imported yet.
    EXPECT_EQ(f.app.run("file.importPresets", json::Value::object()), json::Value());
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].kind, shell::PickKind::Files);
    EXPECT_EQ(f.requests[0].title, "Import Presets");
    ASSERT_TRUE(f.requests[0].filter);
    EXPECT_EQ(f.requests[0].filter->first, "Presets & Profiles");
    EXPECT_EQ(f.requests[0].filter->second.size(), 8u);
    EXPECT_FALSE(f.app.state().presets);

    f.answer({file.string()});
    // The session lists them in the order they had in the file.
    EXPECT_EQ(f.user_presets(), (std::vector<std::string>{"Warm", "Cool"}));
    EXPECT_EQ(f.toast(), "Imported 2 presets");
    EXPECT_TRUE(f.app.state().presets) << "the Presets panel opens";

    // Again: nothing new; with an unreadable file beside it the toast counts it; French texts.
    f.app.state().presets = false;
    // The path is pasted into the JSON text unescaped, which works as long as the temporary
    // folder's name has no quote or backslash.
    const std::string again = R"({"paths": [")" + file.string() + R"("]})";
    // Paths in the parameters skip the dialog, so the counts come back directly instead of null.
    // Both presets are already in the session and count as skipped.
    const auto twice = f.app.run("file.importPresets", asked_json(again));
    ASSERT_TRUE(twice);
    EXPECT_EQ(json::to_string(*twice), R"({"failed":[],"imported":[],"skipped":2})");
    EXPECT_EQ(f.toast(), "No new presets");
    EXPECT_FALSE(f.app.state().presets);
    // A lone brace is not complete JSON, so this file cannot be parsed.
    std::ofstream(f.dir / "Bad.vmpreset") << "{";
    std::ofstream(f.dir / "One.vmpreset")
        << formats::presets::to_vmpreset(std::vector{asked_preset("Fade", R"({"light": {"exposure": -1}})")});
    f.app.state().language = kit::Locale::Fr;
    kit::i18n::set_language(kit::Locale::Fr);
    // Passing the folder takes in its three files: Looks gives two presets already known, One
    // gives the new "Fade", and Bad fails. That makes the toast's one import and one unreadable
    // file; the two skipped presets are not mentioned.
    ASSERT_TRUE(f.app.run("file.importPresets", asked_json(R"({"paths": [")" + f.dir.string() + R"("]})")));
    EXPECT_EQ(f.toast(), "1 paramètre prédéfini(s) importé(s), 1 fichier illisible(s)");
    kit::i18n::set_language(kit::Locale::En);
    // Only point-curve LUTs: the preset importer is not run.
    const auto cubes = f.app.run("file.importPresets", asked_json(R"({"paths": ["/nowhere/a.CUBE"]})"));
    ASSERT_TRUE(cubes);
    // A path that was tried and could not be read would be listed under failed. The empty list
    // shows the file is set aside by its extension, upper case included.
    EXPECT_EQ(json::to_string(*cubes), R"({"failed":[],"imported":[],"skipped":0})");
    // The app's state still says French here, while the toast is English: its text follows the
    // i18n language.
    EXPECT_EQ(f.toast(), "No new presets");
}

TEST(PresetFileCommands, ExportProposesTheGroupFileAndWritesTheAnswer) {
    AskedApp f;
    // The export needs a preset in the group, or the engine refuses it.
    f.app.session().add_presets({asked_preset("Warm", R"({"wb": {"temp": 6000}})")});
    EXPECT_EQ(f.app.run("file.exportPresets", asked_json(R"({"group": "Mine"})")), json::Value());
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].kind, shell::PickKind::Save);
    EXPECT_EQ(f.requests[0].title, "Export Presets");
    EXPECT_EQ(f.requests[0].default_name, "Mine.vmpreset");
    ASSERT_TRUE(f.requests[0].filter);
    EXPECT_EQ(f.requests[0].filter->second, std::vector<std::string>{"vmpreset"});
    // The answer has no extension on purpose; the command adds it, and the text is read back from
    // Mine.vmpreset.
    const fs::path out = f.dir / "Mine";
    f.answer({out.string()});
    EXPECT_EQ(f.toast(), "Exported 1 preset");
    EXPECT_NE(asked_text(out.string() + ".vmpreset").find("\"Warm\""), std::string::npos);

    // Without a group the proposed name is the program's; a cancelled dialog writes nothing.
    EXPECT_EQ(f.app.run("file.exportPresets", json::Value::object()), json::Value());
    EXPECT_EQ(f.requests.back().default_name, "Kestrane Ruzidav Presets.vmpreset");
    f.answer({});
    // A cancel also has to clear the waiting command, since a pending one blocks the next ask.
    EXPECT_TRUE(f.app.pending_picks().empty());
    // Given a path it writes at once; the engine's refusal is the command's error.
    const auto direct = f.app.run("file.exportPresets",
                                  asked_json(R"({"path": ")" + (f.dir / "b").string() + R"(", "ids": []})"));
    // An empty ids list is an explicit choice of nothing. It is refused even though "Warm" could
    // be exported, whereas leaving ids out exports without that refusal.
    ASSERT_FALSE(direct);
    EXPECT_EQ(
        direct.error(),
        "invalid parameters for `preset.export`: no presets to export (create one first, or pass ids/group)");
    // The two earlier asks are still the only ones: the run with a path opened no dialog, even
    // though it failed.
    EXPECT_EQ(f.requests.size(), 2u);
}

TEST(PresetFileCommands, WithoutADialogServiceBothSaySo) {
    AskedApp f(false);
    EXPECT_EQ(f.app.run("file.importPresets", json::Value::object()).error(),
              "no file dialog on this platform");
    // With a preset present, the error can only be about the dialog and not about having nothing
    // to export.
    f.app.session().add_presets({asked_preset("Warm", "{}")});
    EXPECT_EQ(f.app.run("file.exportPresets", json::Value::object()).error(),
              "no file dialog on this platform");
    // The photo and folder commands answer null, as before a dialog is open.
    EXPECT_EQ(f.app.run("file.addPhotos", json::Value::object()), json::Value());
    EXPECT_EQ(f.app.run("file.addFolder", json::Value::object()), json::Value());
}

// The first point list runs from (0, lift) to (1, 1), so a lift of 0.1 maps input 0 to 0.1.
// Different lifts keep two presets distinguishable when whole lists are compared.
engine::CurvePreset asked_curve(std::string name, double lift) {
    return engine::CurvePreset{std::move(name), {{0.0, lift}, {1.0, 1.0}}, {}, {}, {}, false};
}

// One app writes the curve files and a second one reads them, so what arrives can only have come
// through the files.
TEST(CurvePresetFiles, ExportedAndImportedWithTheirToastsInBothLanguages) {
    AskedApp out;
    // The menu item depends on there being a curve preset of the user's; it is enabled again below
    // once the preferences hold two.
    EXPECT_FALSE(shell::menus::ui_enabled(out.app, "file.exportCurvePresets")) << "no user preset yet";
    EXPECT_TRUE(out.app.session().edit_prefs([&](auto& edited) {
        edited.curve_presets = {asked_curve("Lift", 0.1), asked_curve("Fade", 0.2)};
    }));
    EXPECT_TRUE(shell::menus::ui_enabled(out.app, "file.exportCurvePresets"));
    EXPECT_EQ(out.app.run("file.exportCurvePresets", json::Value::object()), json::Value());
    ASSERT_EQ(out.requests.size(), 1u);
    EXPECT_EQ(out.requests[0].kind, shell::PickKind::Save);
    EXPECT_EQ(out.requests[0].title, "Export Point Curve Presets");
    EXPECT_EQ(out.requests[0].default_name, "Point Curves.vmcurve");
    EXPECT_EQ(out.requests[0].filter,
              std::pair(std::string("Point Curve Presets"), std::vector<std::string>{"vmcurve"}));
    // Given without an extension again; the importing app later opens Both.vmcurve.
    const fs::path both = out.dir / "Both";
    out.answer({both.string()});
    EXPECT_EQ(out.toast(), "Exported 2 point curve presets");
    const fs::path lift = out.dir / "Lift.vmcurve";
    // The name is asked for as "lift" and finds "Lift", so names match whatever their case.
    ASSERT_TRUE(out.app.run("file.exportCurvePresets",
                            asked_json(R"({"path": ")" + lift.string() + R"(", "names": ["lift"]})")));
    EXPECT_EQ(out.toast(), "Exported 1 point curve preset");
    out.app.state().language = kit::Locale::Fr;
    kit::i18n::set_language(kit::Locale::Fr);
    // Without names both presets are written.
    ASSERT_TRUE(out.app.run("file.exportCurvePresets",
                            asked_json(R"({"path": ")" + (out.dir / "b").string() + R"("})")));
    EXPECT_EQ(out.toast(), "2 paramètres de courbe exporté(s)");
    // An empty names list differs from a missing one: it selects nothing, and the engine's refusal
    // comes through as the command's error.
    const auto none =
        out.app.run("file.exportCurvePresets",
                    asked_json(R"({"path": ")" + (out.dir / "c").string() + R"(", "names": []})"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              "invalid parameters for `curve.exportPresets`: no curve presets to export (save one "
              "first, or pass names)");
    kit::i18n::set_language(kit::Locale::En);

    // The first fixture has to stay alive alongside this one, because its folder holds the files
    // to import and its preferences are the expected value.
    AskedApp in;
    EXPECT_EQ(in.app.run("file.importCurvePresets", json::Value::object()), json::Value());
    ASSERT_EQ(in.requests.size(), 1u);
    EXPECT_EQ(in.requests[0].kind, shell::PickKind::Files);
    EXPECT_EQ(in.requests[0].title, "Import Point Curve Presets");
    EXPECT_EQ(in.requests[0].filter,
              std::pair(std::string("Point Curve Presets"), std::vector<std::string>{"vmcurve", "json"}));
    // Sent together with a good file, to show that one bad file is counted and does not stop the
    // other.
    std::ofstream(in.dir / "bad.vmcurve") << "{";
    in.answer({both.string() + ".vmcurve", (in.dir / "bad.vmcurve").string()});
    EXPECT_EQ(in.toast(), "Imported 2 point curve presets, 1 file not readable");
    // Names, points and order all survive the round trip, since the whole lists are compared.
    EXPECT_EQ(in.app.session().prefs().curve_presets, out.app.session().prefs().curve_presets);
    // "Lift" is already there from the import above, yet each row reports it as imported; preset
    // files, by contrast, skip what is known. In the last row bad.vmcurve cannot be parsed and
    // gone.vmcurve does not exist, and both count as unreadable, which gives 2.
    const struct {
        std::vector<std::string> paths;
        kit::Locale language;
        const char* toast;
    } rows[] = {
        {{lift.string()}, kit::Locale::En, "Imported 1 point curve preset"},
        {{lift.string()}, kit::Locale::Fr, "1 paramètre de courbe importé(s)"},
        {{lift.string(), (in.dir / "bad.vmcurve").string(), (in.dir / "gone.vmcurve").string()},
         kit::Locale::Fr,
         "1 paramètre de courbe importé(s), 2 fichiers illisible(s)"},
    };
    for (const auto& r : rows) {
        in.app.state().language = r.language;
        kit::i18n::set_language(r.language);
        // Built as values instead of pasted text, so the paths need no escaping.
        json::Value list = json::Value::array();
        for (const auto& p : r.paths) list.push_back(p);
        json::Value params = json::Value::object();
        params.set("paths", std::move(list));
        ASSERT_TRUE(in.app.run("file.importCurvePresets", params));
        EXPECT_EQ(in.toast(), r.toast);
    }
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(in.app.run("file.importCurvePresets", asked_json(R"({"paths": [3]})")), json::Value())
        << "no text path: nothing to import";
    // Still the one request from the start: a paths list with no usable entry ends the command and
    // does not fall back to the dialog.
    EXPECT_EQ(in.requests.size(), 1u);

    AskedApp none_asked(false);
    for (const char* id : {"file.importCurvePresets", "file.exportCurvePresets"})
        EXPECT_EQ(none_asked.app.run(id, json::Value::object()).error(), "no file dialog on this platform")
            << id;
}

// Three different commands can wait side by side, but each has at most one dialog open.
TEST(ImportAsks, PhotosFolderAndMissingSearchAskOnceAndRunWithTheAnswer) {
    struct Case {
        const char* command;
        shell::PickKind kind;
        // No title means the command passes none with its request.
        std::optional<std::string> title;
        // An empty text stands for a request without a filter.
        std::string filter;
    };
    const Case cases[] = {
        {"file.addPhotos", shell::PickKind::Files, std::nullopt, "Photos"},
        {"file.addFolder", shell::PickKind::Folder, "Import from Folder…", ""},
        {"file.findMissing", shell::PickKind::Folder, "Find Missing Photos…", ""},
    };
    AskedApp f;
    for (const auto& c : cases) {
        EXPECT_EQ(f.app.run(c.command, json::Value::object()), json::Value()) << c.command;
        EXPECT_EQ(f.app.run(c.command, json::Value::object()), json::Value()) << c.command;
    }
    // Six runs, three requests: the second run of each command finds its own pick still waiting.
    ASSERT_EQ(f.requests.size(), std::size(cases)) << "a second ask while the first waits opens nothing";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(f.requests[i].kind, cases[i].kind) << cases[i].command;
        EXPECT_EQ(f.requests[i].title, cases[i].title) << cases[i].command;
        EXPECT_EQ(f.requests[i].filter ? f.requests[i].filter->first : "", cases[i].filter)
            << cases[i].command;
        // Pending picks keep the order of the asks, so one index serves the requests and the
        // picks.
        EXPECT_EQ(f.app.pending_picks()[i].command, cases[i].command);
    }
    // The folder answered: the import scan starts on it.
    ASSERT_TRUE(f.dialogs[1]->send({f.dir.string()}));
    // The folder import was the second ask, so its channel is dialogs[1]. answer() would have
    // reached the last one, the missing-photo search.
    shell::pick::poll(f.app);
    ASSERT_TRUE(dialogs::long_ops(f.app).scan.has_value()) << f.toast();
    EXPECT_EQ(dialogs::long_ops(f.app).scan->paths, std::vector<std::string>{f.dir.string()});
    // Only the answered pick leaves the list; the other two of the three go on waiting.
    EXPECT_EQ(f.app.pending_picks().size(), 2u);
}

TEST(SettingsChoosers, WatchedFolderAsksInTheBackgroundAndSetsTheAnswer) {
    AskedApp f;
    f.w.panel_width = 760.0f;
    std::string tab = "import";
    // The body runs on every frame and holds tab by reference, so tab has to outlive the last
    // frame drawn.
    f.w.body = [&] { dialogs::settings::body(f.app, tab); };
    // The button has a rectangle to look up only once the body has been drawn.
    f.w.frames(2);
    ASSERT_TRUE(f.w.has("button:settingsAutoFolder"));
    f.w.click(testing::WidgetFrames::centre(f.w.rect("button:settingsAutoFolder")));
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].kind, shell::PickKind::Folder);
    EXPECT_FALSE(f.app.state().toast.has_value());
    EXPECT_FALSE(f.app.session().prefs().import.auto_folder.has_value()) << "nothing before the answer";
    // The poll inside answer() stores the folder; no further frame is drawn before the preference
    // is read.
    f.answer({f.dir.string()});
    ASSERT_TRUE(f.app.session().prefs().import.auto_folder.has_value());
    EXPECT_EQ(*f.app.session().prefs().import.auto_folder, f.dir.string());
}

TEST(SettingsChoosers, SmartPreviewFolderAsksWithTheExistingChoiceAndToasts) {
    AskedApp f;
    // The smart previews folder is set and read back on an open library, here one created in the
    // test's own folder.
    ASSERT_TRUE(f.app.session().open_library(f.dir / "lib.vmlx"));
    f.w.panel_width = 760.0f;
    std::string tab = "performance";
    f.w.body = [&] { dialogs::settings::body(f.app, tab); };
    f.w.frames(2);
    ASSERT_TRUE(f.w.has("button:settingsSmartChoose"));
    f.w.click(testing::WidgetFrames::centre(f.w.rect("button:settingsSmartChoose")));
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].kind, shell::PickKind::Folder);
    ASSERT_EQ(f.app.pending_picks().size(), 1u);
    EXPECT_EQ(f.app.pending_picks()[0].command, "library.smartPreviewsLocation");
    // These parameters wait with the pick and are joined by the chosen path when the answer comes,
    // so the command runs with both.
    EXPECT_EQ(json::to_string(f.app.pending_picks()[0].params), R"({"existing":"move"})");
    const fs::path elsewhere = f.dir / "smart";
    // The folder exists before it is chosen, as it would in a real folder dialog.
    fs::create_directories(elsewhere);
    f.answer({elsewhere.string()});
    EXPECT_EQ(f.toast(), "Smart previews folder changed");
    // Executed on the session without a path, the command changes nothing and reports the folder
    // in use.
    const auto where = f.app.session().execute("library.smartPreviewsLocation", json::Value::object());
    ASSERT_TRUE(where);
    EXPECT_EQ(where->find("path")->as_string(), elsewhere.string());
    (void)f.app.session().close_library();
}

}  // namespace
}  // namespace vm::ui::panels::presets
