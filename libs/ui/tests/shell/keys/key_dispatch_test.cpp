// Keyboard dispatch and the Compare and Survey operations it uses, on a real in-memory session
// holding the demo library; then whole frames of the program, the keys coming through the input feed as
// the window gives them.

#include <gtest/gtest.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/keys/key_dispatch.hpp>
#include <ui/views/compare/compare.hpp>

#include "app_frames.hpp"

namespace vm::ui::shell::shortcuts {
namespace {

using shell::keymap::Key;
using shell::shortcuts::KeyPress;

// Window-library key codes used below.
constexpr int kCode1 = 49;
constexpr int kCode3 = 51;
constexpr int kCodeD = 68;
constexpr int kCodeP = 80;
constexpr int kCodeX = 88;
constexpr int kKeypad3 = 323;

kit::input::Key key_event(int code, std::uint8_t mods = 0, char32_t character = 0) {
    return kit::input::Key{code, 0, true, false, mods, character};
}

std::vector<KeyPress> presses(std::initializer_list<kit::input::Key> events) {
    return shell::shortcuts::presses_of(std::vector<kit::input::Key>(events));
}

shell::keymap::KeyChord chord(std::string_view text) {
    return *shell::keymap::parse(text);
}

TEST(KeyDispatch, PressesMatchChordsByKeyPositionAndModifiers) {
    // AZERTY: the "1" key types "&" unshifted, so only its position is a digit.
    const KeyPress azerty = shell::shortcuts::press_of(key_event(kCode1, kit::input::kShift, U'&'));
    EXPECT_EQ(azerty.key, std::nullopt);
    EXPECT_EQ(azerty.physical, Key::Num1);
    EXPECT_EQ(shell::shortcuts::press_of(key_event(kKeypad3)).key, Key::Num3);
    EXPECT_EQ(shell::shortcuts::press_of(key_event(kCodeD, 0, U'd')).key, Key::D);
    EXPECT_TRUE(shell::shortcuts::press_of(key_event(kCodeD, kit::input::kCtrl)).mods.command);

    struct Row {
        std::vector<KeyPress> pressed;
        std::string_view chord;
        bool matches;
    };
    const Row rows[] = {
        {presses({key_event(kCode3)}), "3", true},
        {presses({key_event(kCode3, kit::input::kShift)}), "3", false},
        {presses({key_event(kCode1, kit::input::kShift, U'&')}), "Shift+1", true},  // by position
        {presses({key_event(kCode1, 0, U'&')}), "1", false},
        {presses({key_event(kKeypad3, kit::input::kShift)}), "Shift+3", true},
        {presses({key_event(kCodeD, kit::input::kCtrl)}), "Cmd+D", true},
        {presses({key_event(kCodeD, kit::input::kCtrl)}), "Ctrl+D", true},
        {presses({key_event(kCodeD, kit::input::kCtrl)}), "D", false},
        {presses({key_event(kCodeD, kit::input::kCtrl | kit::input::kShift)}), "Cmd+D", false},
        {presses({key_event(kCodeD, kit::input::kAlt)}), "Alt+D", true},
        {presses({key_event(kit::input::keys::kDelete)}), "Delete", true},  // forward delete for backspace
        {presses({key_event(kit::input::keys::kBackspace)}), "Delete", true},
        {presses({kit::input::Key{kCodeP, 0, false, false, 0, 0}}), "P", false},  // a release
        {presses({kit::input::Key{kCodeP, 0, true, true, 0, 0}}), "P", true},     // a repeat
        {presses({key_event(kCodeX), key_event(kCodeP)}), "P", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shell::shortcuts::matches(row.pressed, chord(row.chord)), row.matches) << row.chord;
}

struct KeyApp {
    shell::VelmoraApp app;
    explicit KeyApp(kit::Locale language = kit::Locale::En)
        : app(session(), shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()) {
        app.state().language = language;
        kit::i18n::set_language(language);
    }
    ~KeyApp() { kit::i18n::set_language(kit::Locale::En); }
    static std::unique_ptr<engine::Session> session() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
    engine::Session& s() { return app.session(); }
    std::vector<catalog::PhotoId> shown() { return *s().visible(); }
    void press(std::initializer_list<kit::input::Key> events, bool text_input = false) {
        shell::shortcuts::handle(app, presses(events), text_input);
    }
    std::string toast() const { return app.state().toast ? app.state().toast->text : ""; }
    std::uint8_t rating(catalog::PhotoId id) { return s().catalog().photo(id)->rating; }
};

TEST(KeyDispatch, DigitsRateAndLabelWithTheirToastsAndShiftAdvances) {
    KeyApp f;
    f.app.state().view = shell::ViewMode::photoGrid;
    const auto ids = f.shown();
    f.s().select(engine::Selection::single(ids[0]));
    f.press({key_event(kCode3)}, true);  // a text field has the keys
    EXPECT_EQ(f.rating(ids[0]), 0);
    f.press({key_event(kCode3)});
    EXPECT_EQ(f.rating(ids[0]), 3);
    EXPECT_EQ(f.toast(), "Rated \u2605\u2605\u2605");
    EXPECT_EQ(f.s().active(), ids[0]);
    f.press({key_event(kCode1 + 3, kit::input::kShift)});  // Shift+4 rates and advances
    EXPECT_EQ(f.rating(ids[0]), 4);
    EXPECT_EQ(f.s().active(), ids[1]);
    f.press({key_event(kCode1 - 1)});  // 0
    EXPECT_EQ(f.rating(ids[1]), 0);
    EXPECT_EQ(f.toast(), "Rating cleared");
    f.press({key_event(kCode1 + 8)});  // 9: blue
    EXPECT_EQ(f.s().catalog().photo(ids[1])->label, catalog::ColorLabel::Blue);

    KeyApp fr(kit::Locale::Fr);
    fr.s().select(engine::Selection::single(fr.shown()[0]));
    fr.press({key_event(kCode1 + 1)});
    EXPECT_EQ(fr.toast(), "Note \u2605\u2605");
}

TEST(KeyDispatch, UserBindingsSwitchBuiltInKeysOffAndContextReroutes) {
    KeyApp f;
    const auto ids = f.shown();
    f.s().select(engine::Selection::single(ids[0]));
    // "3" bound to another command: no rating.
    f.app.state().settings.keymap["view.filterBar"] = "3";
    const bool bar = f.app.state().filterBar;
    f.press({key_event(kCode3)});
    EXPECT_EQ(f.rating(ids[0]), 0);
    EXPECT_NE(f.app.state().filterBar, bar);
    f.app.state().settings.keymap.clear();

    // Space pauses and resumes a slideshow instead of zooming.
    ASSERT_TRUE(f.app.run("view.slideshow", json::Value::object()));
    f.press({key_event(kit::input::keys::kSpace)});
    EXPECT_TRUE(f.app.state().slideshow->paused);
    EXPECT_EQ(f.toast(), "Slideshow paused");
    f.press({key_event(kit::input::keys::kSpace)});
    EXPECT_FALSE(f.app.state().slideshow->paused);
    EXPECT_EQ(f.toast(), "Slideshow resumed");
    f.app.state().slideshow.reset();

    // In the crop panel X turns the aspect once and flags nothing.
    f.app.state().view = shell::ViewMode::detail;
    f.app.state().right = shell::RightPanel::crop;
    f.press({key_event(kCodeX, 0, U'x')});
    EXPECT_EQ(f.s().catalog().photo(ids[0])->flag, catalog::Flag::None);
    f.app.state().right = shell::RightPanel::none;
    f.press({key_event(kCodeX, 0, U'x')});
    EXPECT_EQ(f.s().catalog().photo(ids[0])->flag, catalog::Flag::Reject);
    EXPECT_EQ(f.toast(), "Flagged as Reject");

    // Delete asks first when confirmation is on.
    f.app.state().settings.confirmDelete = true;
    f.press({key_event(kit::input::keys::kBackspace)});
    ASSERT_NE(f.app.state().dialog, nullptr);
    EXPECT_EQ(*dialogs::open_dialog_of(f.app.state()),
              (dialogs::Dialog{dialogs::removal::DeletePhotos{1, {ids[0].value}}}));
    EXPECT_FALSE(f.s().catalog().photo(ids[0])->deleted);
}

// A key whose command does something else where it lands, one row per place, with the word's own command
// beside it where the place does not hold; each word bound to F9 by the user.
TEST(KeyDispatch, AWordRunsTheRowOfThePlaceItLandsIn) {
    constexpr int kCodeF9 = 298;
    struct Row {
        std::string_view word;
        std::function<void(shell::UiState&)> place;
        std::function<std::string(KeyApp&)> seen;
        std::string_view expected;
    };
    const auto flag = [](KeyApp& f) {
        return std::string(catalog::word(f.s().catalog().photo(f.shown()[0])->flag));
    };
    const auto grid = [](shell::UiState& s) { s.view = shell::ViewMode::photoGrid; };
    const auto panel = [](shell::RightPanel right) {
        return [right](shell::UiState& s) {
            s.view = shell::ViewMode::detail;
            s.right = right;
        };
    };
    const Row rows[] = {
        {"panel.presets", grid, flag, "pick"},
        {"panel.info", [](shell::UiState& s) { s.fullscreen = true; },
         [](KeyApp& f) { return std::to_string(f.app.state().infoOverlay != shell::InfoOverlay::off); }, "1"},
        {"panel.info", panel(shell::RightPanel::none),
         [](KeyApp& f) { return std::to_string(f.app.state().right == shell::RightPanel::info); }, "1"},
        {"tool.brush", grid, [](KeyApp& f) { return f.toast(); }, "Added 1 photo to Quick Collection"},
        {"view.cropOverlay", panel(shell::RightPanel::masking),
         [](KeyApp& f) {
             return std::to_string(f.app.state().maskOverlayColor !=
                                   shell::UiState::make_default().maskOverlayColor);
         },
         "1"},
        {"view.cropOverlay", panel(shell::RightPanel::crop),
         [](KeyApp& f) { return std::to_string(f.app.state().cropOverlayOrient); }, "1"},
        {"view.maskOverlay", panel(shell::RightPanel::crop),
         [](KeyApp& f) { return std::to_string(f.app.state().cropOverlay != shell::CropOverlay::thirds); },
         "1"},
        {"view.visualizeSpots", panel(shell::RightPanel::crop),
         [](KeyApp& f) { return std::to_string(f.s().develop_of(f.shown()[0])->crop.aspect.has_value()); },
         "1"},
    };
    for (const Row& row : rows) {
        KeyApp f;
        f.s().select(engine::Selection::single(f.shown()[0]));
        row.place(f.app.state());
        f.app.state().settings.keymap[std::string(row.word)] = "F9";
        f.press({key_event(kCodeF9)});
        EXPECT_EQ(row.seen(f), row.expected) << row.word;
    }
}

// Shift with the bracket keys types braces: "Shift+{" and "Shift+}" change the feather once, as
// Shift+[ and Shift+] do, whichever of the two the keyboard reports.
TEST(KeyDispatch, BracesAndShiftedBracketsChangeTheBrushFeatherOnce) {
    constexpr int kCodeOpenBracket = 91;
    constexpr int kCodeCloseBracket = 93;
    KeyApp f;
    f.app.state().view = shell::ViewMode::detail;
    f.app.state().right = shell::RightPanel::masking;
    f.app.state().brushFeather = 50.0f;
    const struct {
        kit::input::Key key;
        float feather;
    } rows[] = {
        {key_event(kCodeCloseBracket, kit::input::kShift, U'}'), 60.0f},
        {key_event(kCodeOpenBracket, kit::input::kShift, U'{'), 50.0f},
        {key_event(kCodeCloseBracket, kit::input::kShift), 60.0f},
        {key_event(kCodeOpenBracket, kit::input::kShift), 50.0f},
        {key_event(kCodeOpenBracket, kit::input::kShift, U'{'), 40.0f},
    };
    for (const auto& row : rows) {
        f.press({row.key});
        EXPECT_FLOAT_EQ(f.app.state().brushFeather, row.feather)
            << static_cast<std::uint32_t>(row.key.character);
    }
}

TEST(KeyDispatch, CompareFlagsTheActivePhotoAndStepsTheCandidate) {
    KeyApp f;
    const auto ids = f.shown();
    ASSERT_GE(ids.size(), 4u);
    f.s().select(engine::Selection{{ids[0], ids[1], ids[2]}, ids[0]});
    const auto entered = views::compare::enter_compare(f.app);
    ASSERT_TRUE(entered);
    EXPECT_EQ(json::to_string(*entered),
              fmt::format(R"({{"candidate":{},"select":{}}})", ids[1].value, ids[0].value));
    EXPECT_EQ(f.s().selection().ids, (std::vector{ids[0], ids[1]}));
    EXPECT_EQ(f.s().active(), ids[1]);
    EXPECT_EQ(f.app.state().view, shell::ViewMode::compare);

    f.press({key_event(kCodeP, 0, U'p')});
    EXPECT_EQ(f.s().catalog().photo(ids[1])->flag, catalog::Flag::Pick);
    EXPECT_EQ(f.s().catalog().photo(ids[0])->flag, catalog::Flag::None);
    f.press({key_event(kit::input::keys::kRight)});
    EXPECT_EQ(f.app.state().compareIds, views::compare::Pair(ids[0], ids[2]));
    EXPECT_EQ(f.s().active(), ids[2]);

    // The candidate stops at the last of the other photos.
    for (std::size_t i = 0; i < ids.size() + 2; ++i) (void)views::compare::compare_step(f.app, 1);
    EXPECT_EQ(f.app.state().compareIds->second, ids.back());
    EXPECT_EQ(json::to_string(*views::compare::compare_step(f.app, 1)),
              fmt::format(R"({{"candidate":{}}})", ids.back().value));

    // Survey: at most 48, stepping back from the first keeps it.
    f.s().select(engine::Selection{ids, ids[0]});
    EXPECT_EQ(views::compare::survey_photos(f.app).size(),
              std::min<std::size_t>(ids.size(), views::compare::kSurveyMax));
    EXPECT_EQ(json::to_string(*views::compare::survey_step(f.app, -1)),
              fmt::format(R"({{"active":{}}})", ids[0].value));

    // Outside Compare and Survey the parameters are left alone.
    f.app.state().view = shell::ViewMode::detail;
    json::Value p = json::Value::object();
    views::compare::target_active(f.app, p);
    EXPECT_EQ(json::to_string(p), "{}");
}

TEST(KeyDispatch, CompareNeedsTwoPhotos) {
    KeyApp f;
    const auto ids = f.shown();
    f.s().select(engine::Selection::single(ids[0]));
    ASSERT_TRUE(f.s().execute(
        "library.filter",
        json::parse(fmt::format(R"({{"text":"{}"}})", f.s().catalog().photo(ids[0])->file_name)).value()));
    ASSERT_EQ(f.shown().size(), 1u);
    f.s().select(engine::Selection{});
    const auto entered = views::compare::enter_compare(f.app);
    ASSERT_FALSE(entered);
    EXPECT_EQ(entered.error(), "Compare needs at least two photos");
    EXPECT_NE(f.app.state().view, shell::ViewMode::compare);
}

// Whole frames on the demo library, the keys given as the window gives them: one event per frame.
struct KeyFrames : testing::AppFrames {
    KeyFrames() : AppFrames(KeyApp::session()) {}
    std::vector<catalog::PhotoId> shown() { return *s().visible(); }
    void down(int code, bool repeat = false, char32_t character = 0) {
        feed.push(kit::input::Key{code, 0, true, repeat, 0, character});
        frame();
    }
    void up(int code) {
        feed.push(kit::input::Key{code, 0, false, false, 0});
        frame();
    }
};

TEST(KeyDispatchFrames, AHeldKeyRunsItsCommandAgainWithEachRepeat) {
    KeyFrames f;
    const auto ids = f.shown();
    ASSERT_GE(ids.size(), 5u);
    f.s().select(engine::Selection::single(ids[0]));
    f.down(kit::input::keys::kRight);
    EXPECT_EQ(f.s().active(), ids[1]);
    f.down(kit::input::keys::kRight, true);
    f.down(kit::input::keys::kRight, true);
    EXPECT_EQ(f.s().active(), ids[3]);
    f.up(kit::input::keys::kRight);
    f.frames(2);
    EXPECT_EQ(f.s().active(), ids[3]) << "the release runs nothing";
    f.down(kit::input::keys::kRight);
    f.up(kit::input::keys::kRight);
    EXPECT_EQ(f.s().active(), ids[4]);
}

TEST(KeyDispatchFrames, NoShortcutRunsWhileATextFieldHasTheKeyboard) {
    KeyFrames f;
    f.s().select(engine::Selection::single(f.shown()[0]));
    f.click("field:search");
    f.frames(2);
    // D typed into the search field: a letter of the search, not the Detail view.
    f.down(kCodeD, false, U'd');
    f.feed.push(kit::input::Text{U'd'});
    f.up(kCodeD);
    f.settle();
    EXPECT_EQ(f.app.state().view, shell::ViewMode::photoGrid);
    EXPECT_EQ(f.app.state().search, "d");
    // Enter in the field runs no shortcut either: the crop panel stays open ("tool.done" would close it).
    f.app.state().right = shell::RightPanel::crop;
    f.key(kit::input::keys::kEnter);
    EXPECT_EQ(f.app.state().right, shell::RightPanel::crop);
    // Escape leaves the field (and is no shortcut either): the keys are shortcuts again.
    f.key(kit::input::keys::kEscape);
    EXPECT_EQ(f.app.state().right, shell::RightPanel::crop);
    f.key(kit::input::keys::kEnter);
    EXPECT_EQ(f.app.state().right, shell::RightPanel::edit);
    f.key(kCodeD);
    EXPECT_EQ(f.app.state().view, shell::ViewMode::detail);
}

TEST(KeyDispatchFrames, ASlideshowStepsThroughThePhotosAndSpacePausesIt) {
    KeyFrames f;
    const auto ids = f.shown();
    ASSERT_GE(ids.size(), 3u);
    f.s().select(engine::Selection::single(ids[ids.size() - 2]));
    ASSERT_TRUE(f.app.run("view.slideshow", json::parse(R"({"interval": 0.5})").value()));
    const shell::Zoom zoom = f.app.state().zoom;
    // Frames are 0.05 s apart: the photo changes once 0.5 s have passed, and after the last comes the first.
    f.frames(9);
    EXPECT_EQ(f.s().active(), ids[ids.size() - 2]);
    f.frames(2);
    EXPECT_EQ(f.s().active(), ids.back());
    f.frames(11);
    EXPECT_EQ(f.s().active(), ids[0]);

    f.key(kit::input::keys::kSpace);
    ASSERT_TRUE(f.app.state().slideshow);
    EXPECT_TRUE(f.app.state().slideshow->paused);
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text, "Slideshow paused");
    f.frames(30);
    EXPECT_EQ(f.s().active(), ids[0]);
    f.key(kit::input::keys::kSpace);
    ASSERT_TRUE(f.app.state().slideshow);
    EXPECT_FALSE(f.app.state().slideshow->paused);
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text, "Slideshow resumed");
    f.frames(10);
    EXPECT_EQ(f.s().active(), ids[1]);
    EXPECT_EQ(f.app.state().zoom, zoom) << "Space did not toggle the zoom";

    // The full-screen preview turned off ends the slideshow.
    f.app.state().fullscreen = false;
    f.frame();
    EXPECT_FALSE(f.app.state().slideshow);
    f.frames(20);
    EXPECT_EQ(f.s().active(), ids[1]);
}

// A backlog of culling taps queued as the window gives them (press, text, release) is taken in one frame,
// each in its turn on the photo the taps before it stepped to, in the loupe as in the grid; a tap that is
// no culling key waits for frames of its own, and while a dialog is open no tap joins another.
TEST(KeyDispatchFrames, ABacklogOfCullingTapsIsTakenInOneFrameEachOnItsPhoto) {
    constexpr int kCode2 = kCode1 + 1;
    for (const shell::ViewMode view : {shell::ViewMode::photoGrid, shell::ViewMode::detail}) {
        SCOPED_TRACE(view == shell::ViewMode::detail ? "loupe" : "grid");
        KeyFrames f;
        const auto ids = f.shown();
        ASSERT_GE(ids.size(), 5u);
        f.app.state().view = view;
        f.s().select(engine::Selection::single(ids[0]));
        f.frames(2);
        const auto rating = [&](catalog::PhotoId id) { return f.s().catalog().photo(id)->rating; };
        const auto tap = [&](int code, char32_t character) {
            f.feed.push(kit::input::Key{code, 0, true, false, 0, character});
            if (character != 0) f.feed.push(kit::input::Text{character});
            f.feed.push(kit::input::Key{code, 0, false, false, 0});
        };
        const std::uint8_t fourth = rating(ids[3]);
        ASSERT_NE(fourth, 2);
        tap(kCode2, U'2');
        tap(kit::input::keys::kRight, 0);
        tap(kCode3, U'3');
        tap(kit::input::keys::kRight, 0);
        tap(kCodeP, U'p');
        tap(kit::input::keys::kRight, 0);
        tap(kCodeD, U'd');  // the Detail view: no culling key
        tap(kCode2, U'2');
        const auto frame = [&] {
            kit::input::FrameInput in = f.feed.feed(f.app.taken_in_turn());
            f.app.logic(f.now += 0.05, in);
            f.gui.frame([&] { f.app.ui(); });
        };
        frame();
        EXPECT_EQ(rating(ids[0]), 2);
        EXPECT_EQ(rating(ids[1]), 3);
        EXPECT_EQ(f.s().catalog().photo(ids[2])->flag, catalog::Flag::Pick);
        EXPECT_EQ(f.s().active(), ids[3]);
        EXPECT_EQ(rating(ids[3]), fourth) << "the tap after D joined the frame";
        for (int i = 0; i < 6 && !f.feed.empty(); ++i) frame();
        EXPECT_TRUE(f.feed.empty());
        EXPECT_EQ(f.app.state().view, shell::ViewMode::detail);
        EXPECT_EQ(rating(ids[3]), 2);

        // Under an open dialog the taps are taken one state change a frame, and the dialog keeps them.
        f.open(dialogs::Dialog{dialogs::about::About{}});
        ASSERT_TRUE(f.dialog());
        tap(kCode3, U'3');
        tap(kit::input::keys::kRight, 0);
        frame();
        EXPECT_FALSE(f.feed.empty());
        f.settle();
        EXPECT_EQ(rating(ids[3]), 2);
        EXPECT_EQ(f.s().active(), ids[3]);
    }
}

}  // namespace
}  // namespace vm::ui::shell::shortcuts
