// The open dialog: the commands that open each kind, and what confirming each runs, on a real
// in-memory session holding the demo library.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/capture_time/capture_time.hpp>
#include <ui/dialogs/checklist/checklist.hpp>
#include <ui/dialogs/cull/cull.hpp>
#include <ui/dialogs/export/export.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/info/info.hpp>
#include <ui/dialogs/label_names/label_names.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/dialogs/rename/rename.hpp>
#include <ui/dialogs/shortcuts/shortcuts.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/views/left/sidebar_state.hpp>

namespace vm::ui::dialogs {
namespace {

// Throws on malformed text, so a typing mistake in a test's JSON ends that test with a clear
// message instead of reaching a command as other parameters.
json::Value dialog_params(std::string_view text) {
    auto v = json::parse(text);
    if (!v) throw std::runtime_error("bad JSON in a test");
    return std::move(*v);
}

// A rule set of one rating test, built in place.
catalog::RuleSet rating_rules(catalog::Match match, std::string_view op, std::uint64_t rating) {
    catalog::RuleSet set;
    set.match = match;
    // The list must have its one rule before front() is used on the next line, since front() of an
    // empty list is undefined.
    set.rules.resize(1);
    // Makes the rule a field test and answers a reference to it, which is then filled in place.
    // With Any, "gte" and 4 the result is a single rule that holds for ratings of 4 and above.
    auto& field = set.rules.front().form.emplace<catalog::Rule::Field>();
    field.field = "rating";
    field.op = op;
    field.value = json::Value(rating);
    return set;
}

// Drives the application without drawing frames: dialogs are opened by a command or put straight
// into the state, and confirmed or cancelled by calling the application's methods.
struct DialogApp {
    shell::VelmoraApp app;
    // The language is set each time, so the titles and labels compared below are English whatever
    // an earlier test in the process left behind.
    DialogApp() : app(session(), shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()) {
        kit::i18n::set_language(kit::Locale::En);
    }
    static std::unique_ptr<engine::Session> session() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
    engine::Session& s() { return app.session(); }
    // Runs a command and answers the dialog it left open (none: an empty optional).
    std::optional<Dialog> open(std::string_view id, std::string_view params = "{}") {
        // A failing command is reported with its id and reason but does not stop the test here;
        // the caller sees whichever dialog is open then, or none.
        const auto r = app.run(id, dialog_params(params));
        EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error());
        if (!app.state().dialog) return std::nullopt;
        // Answers a copy, so the caller can go on reading it after the state's dialog has been
        // replaced or reset.
        return *dialogs::open_dialog_of(app.state());
    }
    // Puts a dialog into the state without its opening command, so a test can choose every field.
    // The state points to a const dialog, so a change means putting in a new one.
    void show(Dialog d) { app.state().dialog = std::make_shared<const Dialog>(std::move(d)); }
    // Folds both outcomes into one text: "ok " and the result as JSON, or "error " and the reason.
    // The tests check the start with rfind(prefix, 0) == 0, which looks at position 0 only.
    std::string confirm() {
        auto r = app.confirm_dialog();
        return r ? "ok " + json::to_string(*r) : "error " + r.error();
    }
    // Takes the first photo in the catalogue's order and needs a library that is not empty, which
    // the demo library provides.
    catalog::PhotoId first_photo() { return s().catalog().photos.begin()->first; }
};

TEST(DialogCommands, OpenTheirKindWithTheParametersOrTheDefaults) {
    using namespace dialogs;
    struct Row {
        std::string_view id, params;
        Dialog expected;
    };
    // Parameters of the wrong type or range do not make the command fail; the default takes their
    // place. A parent counts only as a whole number from 0, so 3 is used but "3", -1 and 2.5 give
    // none. A start of 4294967296 is one more than 32 bits can hold and falls back to 1. A gap of
    // 1e39 is beyond the largest float, about 3.4e38, and falls back to 60.
    const Row rows[] = {
        {"dialog.newAlbum",
         R"({"name":"Trips","parent":3})",
         {prompt::NewAlbum{catalog::AlbumId(3), "Trips", false}}},
        {"dialog.newFolder", R"({"parent":"3"})", {prompt::NewAlbum{std::nullopt, "", true}}},
        {"dialog.newFolder", R"({"parent":-1,"name":7})", {prompt::NewAlbum{std::nullopt, "", true}}},
        {"dialog.newSmartAlbum",
         R"({"name":"Best","parent":2.5})",
         {smart_album::SmartAlbumFromFilter{std::nullopt, "Best"}}},
        {"dialog.rename", "{}", {rename::RenamePhotos{"{name}", 1}}},
        {"dialog.rename", R"({"start":-3})", {rename::RenamePhotos{"{name}", 1}}},
        {"dialog.rename", R"({"start":"7","template":"{date}"})", {rename::RenamePhotos{"{date}", 1}}},
        {"dialog.rename", R"({"start":7})", {rename::RenamePhotos{"{name}", 7}}},
        {"dialog.rename", R"({"start":4294967296})", {rename::RenamePhotos{"{name}", 1}}},
        {"dialog.autoStack", R"({"gap":90})", {organise::AutoStack{90.0f}}},
        {"dialog.autoStack", R"({"gap":90.5})", {organise::AutoStack{90.5f}}},
        {"dialog.autoStack", "{}", {organise::AutoStack{60.0f}}},
        {"dialog.autoStack", R"({"gap":1e39})", {organise::AutoStack{60.0f}}},
        {"dialog.cull", "{}", {cull::Cull{0.0f, true}}},
        {"dialog.labelNames", "{}", {label_names::LabelNames{{"", "", "", "", ""}, ""}}},
        {"dialog.createPreset", "{}", Dialog{checklist::create_preset()}},
        {"dialog.copySettings",
         "{}",
         {checklist::CopySettings{checklist::create_preset().groups}}},  // the session's first groups
        {"dialog.saveMetadataPreset",
         "{}",
         {prompt::Prompt{"Save Metadata Preset", "Preset name", "", "metadata.savePreset", "name",
                         json::Value::object()}}},
    };
    for (const auto& row : rows) {
        // A new application for every row, so no dialog or remembered setting from one command can
        // affect the defaults of the next.
        DialogApp f;
        f.show(Dialog{about::About{}});  // an open dialog is replaced, never confirmed
        const auto opened = f.open(row.id, row.params);
        ASSERT_TRUE(opened) << row.id << " " << row.params;
        // Equality covers the kind and all its fields, so a default that changes in one field
        // fails its row.
        EXPECT_EQ(*opened, row.expected) << row.id << " " << row.params << ": " << title(*opened, false);
    }
    const checklist::CreatePreset p = checklist::create_preset();
    EXPECT_EQ(p.group, "User Presets");
    EXPECT_FALSE(p.groups.empty());
    // The default groups leave out the crop. The copy settings dialog starts with the same groups,
    // as its row above shows.
    EXPECT_EQ(std::find(p.groups.begin(), p.groups.end(), "crop"), p.groups.end());
}

TEST(DialogCommands, SmartAlbumCaptureTimeMetadataAndExportReadTheLibrary) {
    using namespace dialogs;
    // All steps share this application and run in order: the photo selected for the capture time
    // stays selected until the selection is cleared for All Metadata.
    DialogApp f;
    // An id no album has: a new smart album with one fresh rule, rating ≥ 3.
    auto opened = f.open("dialog.smartAlbum", R"({"id":999999,"name":"Keepers","parent":1})");
    // Asserted before the optional is dereferenced; without an open dialog the next line would
    // read an empty optional.
    ASSERT_TRUE(opened);
    const auto& fresh = opened->get<smart_album::SmartAlbum>();
    EXPECT_EQ(fresh.editing, std::nullopt);
    EXPECT_EQ(fresh.name, "Keepers");
    EXPECT_EQ(fresh.parent, catalog::AlbumId(1));
    EXPECT_EQ(
        catalog::to_compact(fresh.rules),
        catalog::to_compact(catalog::RuleSet{
            catalog::Match::All, {catalog::Rule{catalog::Rule::Field{"rating", "gte", json::Value(3u)}}}}));
    EXPECT_EQ(title(*opened, false), "New Smart Album");
    // A plain album's id: edited, with an empty rule set.
    const catalog::Album* plain = nullptr;
    // Looks for an album that is neither smart nor a folder. The loop does not stop at the first,
    // so the last one found is used; any would do.
    for (const auto& [album_id, album] : f.s().catalog().albums)
        if (!album.smart && !album.folder) plain = &album;
    ASSERT_NE(plain, nullptr);
    // Replaces the value that fresh refers into, so fresh may not be read from here on. The
    // fourfold braces become the double ones of a JSON object after fmt has put in the id.
    opened = f.open("dialog.smartAlbum", fmt::format(R"({{"id":{}}})", plain->id.value));
    const auto& edit = opened->get<smart_album::SmartAlbum>();
    EXPECT_EQ(edit.editing, plain->id);
    EXPECT_EQ(edit.name, plain->name);
    EXPECT_TRUE(edit.rules.rules.empty());
    EXPECT_EQ(title(*opened, false), "Edit Smart Album");

    // The stored capture time to the second, "T" as a blank.
    const auto id = f.first_photo();
    // The command that follows is given no photo id: it works on the selection, so the photo has
    // to be selected first.
    f.s().select(engine::Selection::single(id));
    ASSERT_TRUE(
        f.s().execute("photo.setCaptureTime", dialog_params(R"({"time":"2024-05-06T07:08:09.123+02:00"})")));
    // Copied as a string, so the failure message below can show what the library held.
    const std::string stored = *f.s().catalog().photo(id)->captured;
    // A mode that is not text falls back to "set". The stored time loses its fraction and its zone
    // but is not converted: 07:08:09 at +02:00 stays 07:08:09.
    opened = f.open("dialog.captureTime", R"({"mode":7})");
    const auto& time = opened->get<capture_time::CaptureTime>();
    EXPECT_EQ(time.mode, "set");
    EXPECT_EQ(time.time, "2024-05-06 07:08:09") << "stored as " << stored;

    // All Metadata without an active photo: the command's error, nothing opened.
    f.app.state().dialog.reset();
    f.s().select(engine::Selection{});
    const auto metadata = f.app.run("dialog.allMetadata", json::Value::object());
    ASSERT_FALSE(metadata);
    EXPECT_EQ(f.app.state().dialog, nullptr);

    // Export before any export: the default folder, Long Edge 2048, no preset name.
    opened = f.open("dialog.export");
    const auto& exp = opened->get<dialogs::exports::Export>();
    EXPECT_EQ(exp.dir, dialogs::exports::default_export_dir());
    EXPECT_EQ(exp.resize, formats::exports::Resize{});
    // Pins the number itself: the line above compares with the type's own default and would still
    // pass if that default changed.
    EXPECT_EQ(exp.resize.value, 2048.0f);
    EXPECT_FALSE(exp.no_resize);
    EXPECT_EQ(exp.limit_kb, 0u);
    EXPECT_TRUE(exp.preset_name.empty());
}

TEST(DialogCommands, SettingsTabsAndSystemInfoRows) {
    DialogApp f;
    // The tab name is matched with its case, so "Faces" is refused although "faces" is in the
    // list. The refusal opens nothing.
    const auto faces = f.app.run("app.settings", dialog_params(R"({"tab":"Faces"})"));
    ASSERT_FALSE(faces);
    EXPECT_EQ(faces.error(),
              "unknown settings tab `Faces` (general|import|performance|interface|faces|denoise)");
    EXPECT_EQ(f.app.state().dialog, nullptr);

    f.app.state().settings.previewLimit = 2560;
    // With open set to false the command only answers the rows and leaves the dialog state alone.
    const auto rows = f.app.run("app.systemInfo", dialog_params(R"({"open":false})"));
    ASSERT_TRUE(rows);
    EXPECT_EQ(f.app.state().dialog, nullptr);
    std::vector<std::string> labels;
    std::string preview;
    for (const auto& row : rows->as_array()) {
        labels.push_back(row.find("label")->as_string());
        // The preview row is found by its label, so this check does not depend on its position in
        // the list.
        if (labels.back() == "Preview size") preview = row.find("value")->as_string();
    }
    EXPECT_EQ(preview, "2560 px");
    const std::vector<std::string> first{"Version",      "System",        "CPU threads",
                                         "GPU",          "GPU rendering", "Memory budget",
                                         "Preview size", "Photos",        "Albums"};
    // Must come before the range below, which would run past the end of a list shorter than nine.
    // Rows after these nine are allowed and not compared.
    ASSERT_GE(labels.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + first.size()), first);
    // The raw string needs its own delimiter x, because the text holds a closing parenthesis
    // followed by a quote, which would end a plain one. The expected value ties this test to
    // 64-bit x86 Linux.
    EXPECT_EQ(json::to_string(rows->as_array()[1]), R"x({"label":"System","value":"linux (x86_64)"})x");

    f.app.state().settings.previewLimit = 0;
    // The text "yes" is not a boolean, so it does not count as false and the dialog opens as it
    // does by default.
    ASSERT_TRUE(f.app.run("app.systemInfo", dialog_params(R"({"open":"yes"})")));
    ASSERT_NE(f.app.state().dialog, nullptr);
    const auto& info = dialogs::open_dialog_of(f.app.state())->get<dialogs::info::SystemInfo>();
    // Position 6 is the seventh label in the list above. A limit of 0 means no fixed size and is
    // shown as "automatic" instead of "0 px".
    EXPECT_EQ(info.rows[6], (std::pair<std::string, std::string>{"Preview size", "automatic"}));
}

TEST(DialogConfirm, EachKindRunsItsCommandAndTheControlMethodsKeepOrDropIt) {
    using namespace dialogs;
    DialogApp f;
    // With nothing open, confirming is an error, while cancelling is allowed and changes nothing.
    EXPECT_EQ(f.confirm(), "error no dialog open");
    f.app.cancel_dialog();
    EXPECT_EQ(f.app.state().dialog, nullptr);

    // Create Album: the name goes untrimmed; the new album is the one to reveal.
    f.show(Dialog{prompt::NewAlbum{std::nullopt, "", false}});
    // The empty name is refused, and a failed confirmation must not leave an album to reveal in
    // the sidebar.
    EXPECT_EQ(f.confirm().rfind("error ", 0), 0u);
    EXPECT_EQ(views::left::sidebar_state(f.app).album_to_reveal, std::nullopt);
    f.show(Dialog{prompt::NewAlbum{std::nullopt, "Trips", true}});
    EXPECT_EQ(f.confirm().rfind("ok ", 0), 0u);
    ASSERT_TRUE(views::left::sidebar_state(f.app).album_to_reveal);
    const catalog::Album* made = f.s().catalog().album(*views::left::sidebar_state(f.app).album_to_reveal);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "Trips");
    EXPECT_TRUE(made->folder);
    EXPECT_EQ(f.app.state().dialog, nullptr);

    // A prompt sends its text trimmed under its key, replacing a member of that name.
    dialogs::prompt::prompt(f.app, "Save Metadata Preset", "Preset name", "  Trip \t", "metadata.savePreset",
                            dialog_params(R"({"name":"old","fields":{"creator":"Ada"}})"), "name");
    EXPECT_EQ(f.confirm().rfind("ok ", 0), 0u);
    ASSERT_EQ(f.s().prefs().metadata_presets.size(), 1u);
    EXPECT_EQ(f.s().prefs().metadata_presets[0].name, "Trip");

    // Capture time shifted by 1 day, -2 hours and 30 minutes: 81,000 s later.
    const auto id = f.first_photo();
    // This selection is also used at the end of the test: the Delete dialogs there list no photos,
    // so they act on the one selected here.
    f.s().select(engine::Selection::single(id));
    ASSERT_TRUE(f.s().execute("photo.setCaptureTime", dialog_params(R"({"time":"2024-05-06T07:08:09"})")));
    // 86,400 s less 7,200 s plus 1,800 s makes 81,000 s, or 22 h 30 min. From 07:08:09 on 6 May
    // that leads to 05:38:09 on 7 May.
    f.show(Dialog{capture_time::CaptureTime{"shift", "", 1, -2, 30, 0.0f}});
    EXPECT_EQ(f.confirm().rfind("ok ", 0), 0u);
    // The first 19 characters are the date and time to the second, so a fraction or zone after
    // them does not matter.
    EXPECT_EQ(f.s().catalog().photo(id)->captured->substr(0, 19), "2024-05-07T05:38:09");

    // Label names: red only, no set saved.
    const auto saved_sets = [&] {
        return json::to_string(*f.s().execute("label.sets", json::Value::object())->find("sets"));
    };
    const std::string sets_before = saved_sets();
    // " Urgent " is stored trimmed. An empty name leaves its colour without a custom name, as the
    // check on blue shows, and a set name of blanks saves no set.
    f.show(Dialog{label_names::LabelNames{{" Urgent ", "", "", "", ""}, "  "}});
    EXPECT_EQ(f.confirm().rfind("ok ", 0), 0u);
    EXPECT_EQ(f.s().catalog().custom_label_name(catalog::ColorLabel::Red), "Urgent");
    EXPECT_EQ(f.s().catalog().custom_label_name(catalog::ColorLabel::Blue), std::nullopt);
    EXPECT_EQ(saved_sets(), sets_before);

    // A blank preset name and group: "My Preset" in "User Presets".
    f.show(Dialog{checklist::CreatePreset{" ", "", {"exposure"}}});
    EXPECT_EQ(f.confirm().rfind("ok ", 0), 0u);
    // A new preset is added at the end of the list, so the last one is the one just made.
    const develop::Preset& made_preset = f.s().presets().back();
    EXPECT_EQ(made_preset.name, "My Preset");
    EXPECT_EQ(made_preset.group, "User Presets");

    // Editing a smart album without changing its name only replaces its rules.
    ASSERT_TRUE(f.s().execute("album.createSmart", dialog_params(R"({"name":"Good","rules":{"rating":2}})")));
    const catalog::Album* smart = nullptr;
    for (const auto& [album_id, album] : f.s().catalog().albums)
        if (album.name == "Good") smart = &album;
    ASSERT_NE(smart, nullptr);
    // The id is kept because confirming changes the album; the pointer is looked up again by this
    // id afterwards instead of being reused.
    const auto smart_id = smart->id;
    const catalog::RuleSet four = rating_rules(catalog::Match::Any, "gte", 4);
    // Trimmed, "  Good " equals the album's present name, so there is no new name to set. The
    // rules change from the rating of 2 it was made with to any rating from 4.
    f.show(Dialog{smart_album::SmartAlbum{smart_id, std::nullopt, "  Good ", four}});
    EXPECT_EQ(f.confirm().rfind("ok ", 0), 0u);
    smart = f.s().catalog().album(smart_id);
    EXPECT_EQ(smart->name, "Good");
    // Both the smart part and its rule set may be missing, so they are asserted before being
    // dereferenced.
    ASSERT_TRUE(smart->smart && smart->smart->rule_set);
    EXPECT_EQ(*smart->smart->rule_set, four);

    // Kinds that only show something succeed with null and close.
    f.show(Dialog{shortcuts::Shortcuts{}});
    EXPECT_EQ(f.confirm(), "ok null");
    EXPECT_EQ(f.app.state().dialog, nullptr);

    // Delete: cancelled, nothing changes; confirmed, the photo goes to Recently Deleted.
    f.show(Dialog{removal::DeletePhotos{1, {}}});
    f.app.cancel_dialog();
    EXPECT_FALSE(f.s().catalog().photo(id)->deleted);
    f.show(Dialog{removal::DeletePhotos{1, {}}});
    EXPECT_EQ(f.confirm().rfind("ok ", 0), 0u);
    EXPECT_TRUE(f.s().catalog().photo(id)->deleted);

    // "ui.set" keeps the open dialog; sanitising drops it.
    f.show(Dialog{cull::Cull{}});
    // An empty object asks for no change, and the dialog must survive it. The sanitised state that
    // is read afterwards has no dialog.
    ASSERT_TRUE(f.app.set_ui(json::Value::object()));
    ASSERT_NE(f.app.state().dialog, nullptr);
    EXPECT_EQ(f.app.state().sanitized().dialog, nullptr);
}

}  // namespace
}  // namespace vm::ui::dialogs
