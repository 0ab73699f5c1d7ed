// The settings window's body on GL-less frames over a real in-memory session: tabs, rows and the
// commands its controls send.

#include <gtest/gtest.h>

#include <algorithm>
#include <engine/session/session.hpp>
#include <engine/store/prefs.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "widget_frames.hpp"

namespace vm::ui::dialogs::settings {
namespace {

using testing::WidgetFrames;

// Drives the settings body through simulated frames and clicks, then reads the outcome from the
// drawn widgets, the app's state and the session's preferences and command journal. SettingsWindow
// holds the app, the frame driver and the current tab, which the body receives by reference and
// may change. The widget names and access nodes describe frames already drawn, so a test that
// edits state or preferences directly must draw another frame before it looks. Clicks go by widget
// name through click(), and sent() counts the commands they caused. The text language outlives a
// window, so the constructor sets English and tests that switch it put English back.
struct SettingsWindow {
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    WidgetFrames w;
    std::string tab;

    explicit SettingsWindow(std::string first_tab = "general") : tab(std::move(first_tab)) {
        app.state().language = kit::Locale::En;
        kit::i18n::set_language(kit::Locale::En);
        w.panel_width = 760.0f;
        // The closure keeps `this`, so it draws whatever `tab` and `app` hold at that moment; the
        // window must stay at its address while `w` can draw.
        w.body = [this] { dialogs::settings::body(app, tab); };
        // The widgets have to be drawn before a test can ask for their names or rectangles, so a
        // new window is ready to click.
        w.frames(2);
    }
    // The labels of the selected text buttons whose automation name starts with `prefix`. Each text
    // button registers its name and reports one button node, in drawing order; plain buttons report none.
    std::vector<std::string> selected(std::string_view prefix) const {
        // These buttons register a name but report no node. Left in the list, one of them would
        // shift each later name onto the label of the wrong button, so a new plain button in a tab
        // that selected() reads must be added here.
        static constexpr std::string_view kPlain[] = {
            "button:settingsOpenLibrary", "button:settingsClearCache", "button:settingsSmartChoose",
            "button:settingsSmartReset",  "button:settingsAutoFolder", "button:settingsAutoOff"};
        std::vector<std::string_view> names;
        for (const auto& e : w.names)
            if (e.name.starts_with("button:") &&
                std::find(std::begin(kPlain), std::end(kPlain), e.name) == std::end(kPlain))
                names.push_back(e.name);
        std::vector<const kit::access::Node*> buttons;
        for (const auto& n : w.nodes)
            if (n.role == kit::access::Role::Button) buttons.push_back(&n);
        // Names and nodes are paired by position, which holds just while both lists have the same
        // length. A mismatch is reported here, and the loop below stops at the shorter list.
        EXPECT_EQ(names.size(), buttons.size());
        std::vector<std::string> out;
        for (std::size_t i = 0; i < std::min(names.size(), buttons.size()); ++i)
            if (names[i].starts_with(prefix) && buttons[i]->selected == true)
                out.push_back(buttons[i]->label);
        return out;
    }
    void click(std::string_view name) {
        // On a missing widget this leaves click() before its rectangle is asked for, but the
        // calling test carries on with its next line.
        ASSERT_TRUE(w.has(name)) << name;
        w.click(WidgetFrames::centre(w.rect(name)));
    }
    std::size_t sent(std::string_view command) {
        // Counts over the whole journal of this window's session, so tests compare running totals:
        // a second action that sends nothing leaves the count at 1. Preferences changed through
        // edit_prefs do not add to the "library.preferences" count.
        std::size_t n = 0;
        for (const auto& e : app.session().command_journal()) n += e.command == command ? 1 : 0;
        return n;
    }
};

TEST(SettingsBody, TheTabKeyChoosesTheTabDrawnAndTheSelectedButton) {
    struct Case {
        std::string_view tab;
        std::vector<std::string> selected;
        std::string_view widget;  // one widget only that tab draws
    };
    // An unknown or empty key still draws the General rows but selects no tab button. Faces and AI
    // Denoise name no widget of their own, so for them the check is that the General field is
    // absent.
    const Case cases[] = {
        {"general", {"General"}, "field:externalEditor"},
        {"import", {"Import"}, "combo:settingsRawPreset"},
        {"performance", {"Performance"}, "button:settingsClearCache"},
        {"interface", {"Interface"}, "check:settings.navigator"},
        {"faces", {"Faces"}, ""},
        {"denoise", {"AI Denoise"}, ""},
        {"nonsense", {}, "field:externalEditor"},
        {"", {}, "field:externalEditor"},
    };
    for (const auto& c : cases) {
        SettingsWindow s{std::string(c.tab)};
        EXPECT_EQ(s.selected("button:settingsTab-"), c.selected) << c.tab;
        for (const auto& t : dialogs::settings::tabs()) {
            EXPECT_TRUE(s.w.has("button:settingsTab-" + std::string(t.key)));
        }
        if (!c.widget.empty()) {
            EXPECT_TRUE(s.w.has(c.widget)) << c.tab;
        }
        // The external editor field marks the General body: it must be there for "general",
        // "nonsense" and the empty key, and missing for the other five.
        const bool general = s.w.has("field:externalEditor");
        EXPECT_EQ(general, c.widget == "field:externalEditor") << c.tab;
    }
}

TEST(SettingsBody, TheSettingsCommandOpensTheTabItNames) {
    SettingsWindow s;
    json::Value params = json::Value::object();
    params.set("tab", "performance");
    ASSERT_TRUE(s.app.run("app.settings", params).has_value());
    ASSERT_TRUE(s.app.state().dialog);
    const auto* settings = dialogs::open_dialog_of(s.app.state())->get_if<dialogs::settings::Settings>();
    ASSERT_NE(settings, nullptr);
    // The window draws from its own `tab`, not from the dialog in the app's state, so the tab the
    // command stored is carried over by hand before the next frame.
    s.tab = settings->tab;
    s.w.frame();
    EXPECT_EQ(s.selected("button:settingsTab-"), std::vector<std::string>{"Performance"});
    EXPECT_TRUE(s.w.has("button:settingsClearCache"));
}

TEST(SettingsBody, ATabClickShowsThatTab) {
    SettingsWindow s;
    s.click("button:settingsTab-performance");
    // The click wrote through the reference the body was given; the rows of the new tab are
    // already drawn when click() returns.
    EXPECT_EQ(s.tab, "performance");
    EXPECT_TRUE(s.w.has("button:settingsClearCache"));
    EXPECT_EQ(s.selected("button:settingsTab-"), std::vector<std::string>{"Performance"});
}

TEST(SettingsBody, FrenchSwitchesTheTextsAtOnceAndEnglishBack) {
    SettingsWindow s;
    s.click("button:settingsLanguage-1");
    EXPECT_EQ(s.app.state().language, kit::Locale::Fr);
    s.w.frame();
    // The expected label is looked up in the current language, so this line alone would also pass
    // if nothing were translated. The next check rules that out by requiring a text different from
    // the English key.
    EXPECT_EQ(s.selected("button:settingsTab-"),
              std::vector<std::string>{std::string(kit::i18n::tr("General"))});
    EXPECT_NE(kit::i18n::tr("General"), "General") << "the French catalogue names the tab";
    EXPECT_TRUE(dialogs::settings::automatic_memory_label(1536).starts_with("Automatique (1536 Mo)"));
    s.click("button:settingsLanguage-0");
    EXPECT_EQ(s.app.state().language, kit::Locale::En);
    EXPECT_EQ(s.selected("button:settingsTab-"), std::vector<std::string>{"General"});
    EXPECT_EQ(dialogs::settings::automatic_memory_label(1536), "Automatic (1536 MB)");
}

TEST(SettingsBody, ChoiceRowsWriteTheSettingsTheyShow) {
    struct Case {
        std::string_view tab;
        std::string_view button;
        std::function<bool(const shell::UiState&)> holds;
    };
    // The number ending a button's name is its place in the row, counted from 0. The checkbox
    // cases with a negated test cover settings that start switched on, so their click has to
    // switch them off.
    const Case cases[] = {
        {"general", "button:settingsStartup-2",
         [](const shell::UiState& s) { return s.settings.startupView == shell::StartupView::detail; }},
        {"interface", "button:settingsGridBadges-2",
         [](const shell::UiState& s) { return s.settings.gridBadges == shell::GridBadges::never; }},
        {"interface", "button:settingsInfo-1",
         [](const shell::UiState& s) { return s.infoOverlay == shell::InfoOverlay::basic; }},
        {"performance", "button:settingsPreview-3",
         [](const shell::UiState& s) { return s.settings.previewLimit == 3840; }},
        {"performance", "button:settingsMemory-4",
         [](const shell::UiState& s) { return s.settings.memoryMb == 4096; }},
        {"general", "check:settings.confirmDelete",
         [](const shell::UiState& s) { return s.settings.confirmDelete; }},
        {"general", "check:settings.autoAdvance", [](const shell::UiState& s) { return s.autoAdvance; }},
        {"interface", "check:settings.filmNames",
         [](const shell::UiState& s) { return !s.settings.filmNames; }},
        {"performance", "check:settings.gpu", [](const shell::UiState& s) { return !s.settings.gpu; }},
    };
    for (const auto& c : cases) {
        SettingsWindow s{std::string(c.tab)};
        // The condition must be false first; otherwise a default that already equals the choice
        // would let the case pass without the click doing anything.
        EXPECT_FALSE(c.holds(s.app.state())) << c.button;
        s.click(c.button);
        EXPECT_TRUE(c.holds(s.app.state())) << c.button;
    }
}

TEST(SettingsBody, MemoryBudgetOutsideTheChoicesSelectsNone) {
    SettingsWindow s{"performance"};
    // The default budget matches exactly one button, which shows that the empty result for 3000
    // below comes from the value and not from a missing row.
    EXPECT_EQ(s.selected("button:settingsMemory-").size(), 1u);
    s.app.state().settings.memoryMb = 3000;
    s.w.frame();
    EXPECT_TRUE(s.selected("button:settingsMemory-").empty());
}

TEST(SettingsBody, CacheSizeShowsTwoGigabytesForOddValuesAndSendsOnlyChanges) {
    // None of these sizes is on offer, so each is shown as 2 GB while the stored value stays as it
    // was.
    for (const std::uint32_t stored : {0u, 3000u, 16384u, 100u}) {
        SettingsWindow s{"performance"};
        EXPECT_TRUE(s.app.session().edit_prefs([&](auto& edited) { edited.cache_mb = stored; }));
        s.w.frame();
        EXPECT_EQ(s.selected("button:settingsCache-"), std::vector<std::string>{"2 GB"}) << stored;
        // The click is compared with the size shown, not the size stored: with 3000 stored,
        // choosing 2 GB counts as no change and the journal stays empty. Choosing the next button
        // then sends 4096.
        s.click("button:settingsCache-2");
        EXPECT_EQ(s.sent("library.preferences"), 0u) << "the selected size sends nothing";
        s.click("button:settingsCache-3");
        ASSERT_EQ(s.sent("library.preferences"), 1u);
        EXPECT_EQ(json::to_string(s.app.session().command_journal().back().params), R"({"cacheMb":4096})");
        EXPECT_EQ(s.app.session().prefs().cache_mb, 4096u);
    }
    // A size on offer is shown as it is, and others fall back to 2048 instead of the nearest
    // choice: 256 gives 2048 although 512 is closer, and so does 16384 although 8192 is closer.
    for (const auto& [stored, shown] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {512, 512}, {1024, 1024}, {8192, 8192}, {256, 2048}, {1536, 2048}, {16384, 2048}})
        EXPECT_EQ(dialogs::settings::shown_cache_mb(stored), shown) << stored;
}

TEST(SettingsBody, ForgetDaysOutsideTheChoicesSelectsNoneAndNeverSendsZero) {
    SettingsWindow s{"performance"};
    // 14 days is not among the choices, so the row has no selected button until one is clicked.
    EXPECT_TRUE(s.app.session().edit_prefs([&](auto& edited) { edited.forget_local_days = 14; }));
    s.w.frame();
    EXPECT_TRUE(s.selected("button:settingsForgetLocal-").empty());
    s.click("button:settingsForgetLocal-0");
    ASSERT_EQ(s.sent("library.preferences"), 1u);
    // The first choice, labelled "Never", is stored and sent as the number 0.
    EXPECT_EQ(json::to_string(s.app.session().command_journal().back().params), R"({"forgetLocalDays":0})");
    EXPECT_EQ(s.app.session().forget_local_days(), 0u);
    EXPECT_EQ(s.selected("button:settingsForgetLocal-"), std::vector<std::string>{"Never"});
}

TEST(SettingsBody, GpuHintAndMemoryLabelInBothLanguages) {
    struct Case {
        kit::Locale language;
        bool available;
        std::optional<std::string> adapter;
        std::optional<std::string> reason;
        std::string expected;
    };
    // With a usable GPU the adapter's name is shown; without one the reason is, or a fixed
    // sentence if no reason is known. The reason is inserted as given, so in French just the text
    // around it is translated.
    const Case cases[] = {
        {kit::Locale::En, true, "llvmpipe (Vulkan)", std::nullopt, "GPU: llvmpipe (Vulkan)"},
        {kit::Locale::En, false, std::nullopt, "switched off in Settings",
         "Rendering on the CPU: switched off in Settings"},
        {kit::Locale::Fr, false, std::nullopt, "switched off", "Rendu sur le processeur : switched off"},
        {kit::Locale::En, false, std::nullopt, std::nullopt, "No usable GPU found: rendering on the CPU"},
    };
    for (const auto& c : cases) {
        kit::i18n::set_language(c.language);
        EXPECT_EQ(dialogs::settings::gpu_hint(c.available, c.adapter, c.reason), c.expected);
    }
    kit::i18n::set_language(kit::Locale::En);
    // Available but with no adapter name yet is a state of its own, told apart from having no GPU.
    EXPECT_EQ(dialogs::settings::gpu_hint(true, std::nullopt, std::nullopt), "GPU: starting…");
}

TEST(SettingsBody, OpenLibraryIsDisabledWithoutAFolderChooser) {
    SettingsWindow s;
    // The default services hold no folder chooser, which is what disables the button. It is still
    // drawn and named, so it can be clicked, and the empty status shows that nothing ran.
    ASSERT_FALSE(s.app.services().library_chooser);
    ASSERT_TRUE(s.w.has("button:settingsOpenLibrary"));
    s.click("button:settingsOpenLibrary");
    EXPECT_TRUE(s.app.state().status.empty()) << "a disabled button runs nothing: " << s.app.state().status;
}

TEST(SettingsBody, TheExternalEditorFieldEditsTheSetting) {
    SettingsWindow s;
    s.click("field:externalEditor");
    for (const char32_t c : std::u32string(U"gimp")) s.w.feed.push(kit::input::Text{c});
    s.w.settle();
    EXPECT_EQ(s.app.state().settings.externalEditor, "gimp");
}

TEST(SmartPreviews, HintsAndToastsInBothLanguages) {
    kit::i18n::set_language(kit::Locale::En);
    // Sizes are bytes divided by 1048576 with one decimal, so 524288 gives 0.5. A count of 1 takes
    // the singular, while 0 takes the plural.
    EXPECT_EQ(dialogs::settings::smart_count_hint(1, 524288), "1 smart preview · 0.5 MB");
    EXPECT_EQ(dialogs::settings::smart_count_hint(0, 0), "0 smart previews · 0.0 MB");
    EXPECT_EQ(dialogs::settings::smart_count_hint(2, 3 * 1048576), "2 smart previews · 3.0 MB");
    struct Case {
        std::string_view existing;
        std::optional<std::uint64_t> handled;
        std::size_t failed;
        std::string expected;
    };
    // The number handled appears just for "move" and "discard", and then only if it is known:
    // "leave" with 12 and "move" with no number both give the bare sentence. A failure count above
    // 0 is added at the end.
    const Case cases[] = {
        {"move", 12, 0, "Smart previews folder changed; moved 12"},
        {"discard", 3, 0, "Smart previews folder changed; deleted 3"},
        {"leave", 12, 0, "Smart previews folder changed"},
        {"move", std::nullopt, 0, "Smart previews folder changed"},
        {"move", 12, 2, "Smart previews folder changed; moved 12 (2 failed)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialogs::settings::smart_moved_toast(c.existing, c.handled, c.failed), c.expected);
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(dialogs::settings::smart_count_hint(2, 0), "2 aperçus dynamique(s) · 0.0 Mo");
    EXPECT_EQ(dialogs::settings::smart_moved_toast("leave", std::nullopt, 1),
              "Smart previews folder changed (1 en échec)");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(SmartPreviews, ASessionThatCannotAnswerShowsNoSection) {
    SettingsWindow s{"performance"};
    EXPECT_FALSE(s.w.has("button:settingsSmartReset"));
    EXPECT_FALSE(s.w.has("button:settingsSmartChoose"));
    // Finding the cache button shows that the performance tab was drawn, so the two missing
    // buttons are not the result of an empty frame.
    EXPECT_TRUE(s.w.has("button:settingsClearCache"));
}

// Makes a photo in which just the id, the kind and the camera vary; the other values are fixed
// fillers.
catalog::Photo photo(std::uint64_t id, catalog::MediaKind kind, std::string camera) {
    auto p =
        catalog::Photo::make(catalog::PhotoId(id), catalog::Source{}, "f", "x", 1, 1, "2026-01-01T00:00:00");
    p.kind = kind;
    p.meta.camera = std::move(camera);
    return p;
}

TEST(SettingsCameras, RawCamerasAndEntriesSortedWithCaseDuplicatesOnce) {
    using catalog::MediaKind;
    // Photo 3 is no raw file and photo 4 names no camera, so neither counts. Photo 6 repeats photo
    // 1, and photo 5 repeats photo 2 in another case.
    const std::vector<catalog::Photo> photos{
        photo(1, MediaKind::Raw, "Nikon Z 6"),      photo(2, MediaKind::Raw, "Canon EOS R5"),
        photo(3, MediaKind::Image, "Apple iPhone"), photo(4, MediaKind::Raw, ""),
        photo(5, MediaKind::Raw, "canon eos r5"),   photo(6, MediaKind::Raw, "Nikon Z 6"),
    };
    // The pointers refer into `photos`, which is const and cannot grow, so they stay valid for the
    // call.
    std::vector<const catalog::Photo*> refs;
    for (const auto& p : photos) refs.push_back(&p);
    engine::ImportDefaults defaults;
    // The Canon entry differs from photo 2 just in case and adds no row; the photo's spelling is
    // the one listed. The Sony has no photo and is listed because of its entry alone.
    defaults.cameras = {{"CANON EOS R5", std::nullopt}, {"Sony A7 IV", std::string("p1")}};
    EXPECT_EQ(dialogs::settings::cameras(refs, defaults),
              (std::vector<std::string>{"Canon EOS R5", "Nikon Z 6", "Sony A7 IV"}));
    EXPECT_TRUE(dialogs::settings::cameras({}, engine::ImportDefaults{}).empty());
}

TEST(SettingsImport, PerCameraOnWithNoCamerasShowsAnEmptyList) {
    SettingsWindow s{"import"};
    EXPECT_FALSE(s.w.has("combo:settingsCamera-0"));
    // The session has no photos and no camera entries, so switching the setting on adds no rows.
    // The command carries just the changed key, nested under "import".
    s.click("check:settings.perCamera");
    EXPECT_TRUE(s.app.session().prefs().import.per_camera);
    EXPECT_EQ(json::to_string(s.app.session().command_journal().back().params),
              R"({"import":{"perCamera":true}})");
    EXPECT_FALSE(s.w.has("combo:settingsCamera-0"));
    EXPECT_TRUE(s.app.session().edit_prefs([&](auto& edited) {
        // An entry is enough for a row, even without a preset and without a photo from that
        // camera.
        edited.import.cameras = {{"Canon EOS R5", std::nullopt}};
    }));
    s.w.frame();
    EXPECT_TRUE(s.w.has("combo:settingsCamera-0"));
}

TEST(SettingsImport, CopyrightIsSavedTrimmedAndTheSameTextSendsNothing) {
    SettingsWindow s{"import"};
    s.click("field:settings.copyright");
    // The text goes in as whole code points, so "©" is one event. The two spaces at each end are
    // there to be trimmed when the field is left.
    for (const char32_t c : std::u32string(U"  © Ana  ")) s.w.feed.push(kit::input::Text{c});
    s.w.settle();
    EXPECT_EQ(s.sent("library.preferences"), 0u) << "nothing is sent while typing";
    s.click("button:settingsTab-import");  // the field loses the keyboard
    ASSERT_EQ(s.sent("library.preferences"), 1u);
    EXPECT_EQ(s.app.session().prefs().import.copyright, "© Ana");
    // Typing the stored text again sends nothing.
    s.click("field:settings.copyright");
    s.click("button:settingsTab-import");
    EXPECT_EQ(s.sent("library.preferences"), 1u);
}

TEST(SettingsImport, SidecarNamingSendsOnlyTheOtherChoiceAndAutoWriteToggles) {
    SettingsWindow s{"import"};
    // The first naming is the default, so clicking it changes nothing and sends nothing.
    s.click("button:settingsXmpNaming-0");
    EXPECT_EQ(s.sent("library.xmpPreferences"), 0u);
    s.click("button:settingsXmpNaming-1");
    EXPECT_EQ(s.app.session().prefs().xmp.naming, engine::SidecarNaming::Full);
    s.click("check:settings.autoWriteXmp");
    EXPECT_TRUE(s.app.session().prefs().xmp.auto_write);
    // One command for the naming and one for the automatic writing, which share the same name; the
    // first click added none.
    EXPECT_EQ(s.sent("library.xmpPreferences"), 2u);
}

TEST(SettingsImport, WatchedFolderRowsFollowTheFolderAndChooseNeedsAChooser) {
    SettingsWindow s{"import"};
    ASSERT_TRUE(s.w.has("button:settingsAutoFolder"));
    EXPECT_FALSE(s.w.has("button:settingsAutoOff"));
    EXPECT_FALSE(s.w.has("field:settings.autoAlbum"));
    s.click("button:settingsAutoFolder");
    EXPECT_FALSE(s.app.state().toast.has_value()) << "a disabled Choose… does nothing";
    // Setting a folder is what brings up the album field and the off button, and both are missing
    // before it.
    EXPECT_TRUE(
        s.app.session().edit_prefs([&](auto& edited) { edited.import.auto_folder = "/tmp/watched"; }));
    EXPECT_TRUE(s.app.session().edit_prefs([&](auto& edited) { edited.import.auto_album = "Tethered"; }));
    s.w.frame();
    EXPECT_TRUE(s.w.has("field:settings.autoAlbum"));
    s.click("field:settings.autoAlbum");
    // Clicking the tab that is already open takes the keyboard from the album field without
    // changing what is drawn.
    s.click("button:settingsTab-import");
    ASSERT_GE(s.sent("library.autoImport"), 1u) << "leaving the album field sends it even unchanged";
    // Switching off removes the folder itself, so the preference ends up empty rather than holding
    // an empty path, and the album row goes with it.
    s.click("button:settingsAutoOff");
    EXPECT_FALSE(s.app.session().prefs().import.auto_folder.has_value());
    EXPECT_FALSE(s.w.has("field:settings.autoAlbum"));
}

}  // namespace
}  // namespace vm::ui::dialogs::settings
