// Pictures of the settings window, the shortcut editor, About and What's New painted without a window,
// kept in the artifacts folder for looking at their layout; every tab's controls must lie inside the
// window in both languages.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/dialogs/shortcuts/shortcuts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/headless_view.hpp>
#include <ui/shell/output.hpp>

#include "gui_fixture.hpp"

namespace vm::ui::dialogs::settings {
namespace {

// Paints dialog bodies into images, measures their named widgets and writes the images as PNG
// files. A test sets the text language and usually builds an App; paint_window then draws the body
// for three frames and returns the last picture with the widget names. The settings tabs and the
// shortcut editor go through both expect_inside and keep, while the About tabs and What's New are
// just kept. The text language is shared state, so each test sets it before it paints.
constexpr float kWidth = 820.0f;
constexpr float kHeight = 760.0f;

// Both members come from the same frame, so a rectangle in `names` matches the pixels in
// `picture`.
struct Painted {
    kit::softpaint::Image picture;
    kit::widgets::Registry names;
};

// `body` inside a window of the picture's size, painted on the third frame at one pixel per point.
Painted paint_window(const char* title, const std::function<void()>& body) {
    testing::Gui window;
    window.frame();
    ImGui::GetIO().DisplaySize = ImVec2(kWidth, kHeight);
    shell::HeadlessView view;
    kit::widgets::Registry names;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
        body();
        ImGui::End();
        // Each frame replaces the names of the one before, so the caller gets those of the painted
        // third frame.
        names = kit::widgets::take_registry();
    };
    (void)view.frame(window.ctx.get(), draw, false, {});
    (void)view.frame(window.ctx.get(), draw, false, {});
    auto picture = view.frame(window.ctx.get(), draw, true, {});
    // A failed or missing picture becomes a default image instead of being dereferenced; keep()
    // then demands a width above 0.
    return Painted{picture && *picture ? std::move(**picture) : kit::softpaint::Image{}, std::move(names)};
}

void keep(const Painted& p, const std::string& name) {
    ASSERT_GT(p.picture.width, 0u);
    const std::filesystem::path dir = VM_UI_ARTIFACT_DIR;
    std::filesystem::create_directories(dir);
    auto png = shell::output::encode_png(p.picture.width, p.picture.height, p.picture.rgba);
    ASSERT_TRUE(png.has_value());
    ASSERT_TRUE(shell::output::write_file((dir / (name + ".png")).string(), *png).has_value());
}

void expect_inside(const Painted& p, const std::string& what) {
    // With no names the loop below would check nothing and pass, so an empty registry is a failure
    // of its own.
    ASSERT_FALSE(p.names.empty()) << what;
    // The right edge is what is compared: a widget ending at x = 820 passes and one ending at 821
    // fails.
    for (const auto& e : p.names) EXPECT_LE(e.rect.max_x, kWidth) << what << ": " << e.name;
}

struct App {
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
};

TEST(SettingsPictures, EveryTabInBothLanguages) {
    for (const kit::Locale language : {kit::Locale::En, kit::Locale::Fr}) {
        for (const auto& t : dialogs::settings::tabs()) {
            App a;
            a.app.state().language = language;
            kit::i18n::set_language(language);
            // With per-camera presets on and one camera entry, the import tab has a camera row to
            // lay out; the folder set below adds the watched-folder rows.
            EXPECT_TRUE(a.app.session().edit_prefs([&](auto& edited) { edited.import.per_camera = true; }));
            EXPECT_TRUE(a.app.session().edit_prefs([&](auto& edited) {
                edited.import.cameras = {{"Canon EOS R5", std::nullopt}};
            }));
            EXPECT_TRUE(a.app.session().edit_prefs(
                [&](auto& edited) { edited.import.auto_folder = "/srv/tethered"; }));
            // The body takes the tab as a string it can change on a click, so it gets a local copy
            // and not the table's key.
            std::string tab(t.key);
            const Painted p = paint_window("Settings", [&] { dialogs::settings::body(a.app, tab); });
            const std::string name =
                fmt::format("settings-{}-{}", t.key, language == kit::Locale::Fr ? "fr" : "en");
            // A failed assertion in here leaves just the helper, so the picture of a bad layout is
            // still written.
            expect_inside(p, name);
            keep(p, name);
        }
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(SettingsPictures, ShortcutEditorRecordingAboutTabsAndWhatsNew) {
    kit::i18n::set_language(kit::Locale::En);
    {
        App a;
        open_dialog(a.app.state(), dialogs::Dialog{dialogs::shortcuts::Shortcuts{}});
        // Puts the Soft Proofing row in its recording state, while the keymap below gives another
        // row a customised shortcut.
        a.app.capture_shortcut("view.softProof");
        a.app.state().settings.keymap = {{"view.gridToggle", "Shift+X"}};
        const Painted p =
            paint_window("Keyboard Shortcuts", [&] { dialogs::shortcuts::body(a.app, kit::Tokens::get()); });
        expect_inside(p, "shortcuts");
        keep(p, "shortcuts-recording");
    }
    for (std::uint32_t tab = 0; tab < 3; ++tab) {
        App a;
        const Painted p = paint_window("About", [&] {
            // Set inside the body because paint_window creates the ImGui context itself, so there
            // is none to prepare beforehand.
            kit::toolkit::memory().insert(kit::memory_key("about_tab"), tab);
            dialogs::about::body(a.app, kit::Tokens::get());
        });
        keep(p, fmt::format("about-{}", tab));
    }
    const Painted p = paint_window("What's New", [] { dialogs::about::whats_new::body(kit::Tokens::get()); });
    keep(p, "whats-new");
}

}  // namespace
}  // namespace vm::ui::dialogs::settings
