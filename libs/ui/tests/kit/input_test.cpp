#include <gtest/gtest.h>

#include <ui/kit/input.hpp>
#include <vector>

#include "gui_fixture.hpp"

namespace vm::ui::kit::input {
namespace {

// A press and a release of one key (or button) never share a frame: the toolkit polls states, so it
// would not see the press.
TEST(InputFeed, OneStateChangePerKeyOrButtonEachFrame) {
    testing::Gui gui;
    InputFeed feed;
    feed.push(PointerMove{10, 20});
    feed.push(PointerButton{0, true, 0});
    feed.push(PointerButton{0, false, 0});
    feed.push(Key{keys::kA, 38, true, false, kCtrl});
    feed.push(Key{keys::kA, 38, false, false, kCtrl});
    feed.push(Text{U'é'});
    ImGuiIO& io = ImGui::GetIO();

    FrameInput in = feed.feed();  // the move and the press
    EXPECT_TRUE(in.any);
    EXPECT_EQ(io.MousePos.x, 10.0f);
    EXPECT_TRUE(io.MouseDown[0]);
    gui.frame();
    EXPECT_TRUE(ImGui::IsMouseClicked(0));

    in = feed.feed();  // the release alone: the click may give a field the keyboard for what follows
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_FALSE(io.KeysDown[keys::kA]);
    gui.frame();

    in = feed.feed();  // the key press
    EXPECT_TRUE(io.KeysDown[keys::kA]);
    EXPECT_TRUE(io.KeyCtrl);
    gui.frame();

    in = feed.feed();  // the key release and the text
    EXPECT_FALSE(io.KeysDown[keys::kA]);
    EXPECT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_TRUE(feed.empty());
    gui.frame();
    EXPECT_FALSE(feed.feed().any);
}

// Two clicks in a row at two places: each release happens where its press did.
TEST(InputFeed, AMoveAfterAReleaseWaitsForTheNextFrame) {
    testing::Gui gui;
    InputFeed feed;
    for (const float x : {10.0f, 200.0f}) {
        feed.push(PointerMove{x, 20});
        feed.push(PointerButton{0, true, 0});
        feed.push(PointerButton{0, false, 0});
    }
    ImGuiIO& io = ImGui::GetIO();
    const float expected[][2] = {{10.0f, 1.0f}, {10.0f, 0.0f}, {200.0f, 1.0f}, {200.0f, 0.0f}};
    for (const auto& [x, down] : expected) {
        feed.feed();
        EXPECT_EQ(io.MousePos.x, x);
        EXPECT_EQ(io.MouseDown[0], down == 1.0f) << x;
        gui.frame();
    }
    EXPECT_TRUE(feed.empty());
}

TEST(InputFeed, DropsCloseAndFocusReachTheApplication) {
    testing::Gui gui;
    InputFeed feed;
    feed.push(Key{keys::kEscape, 9, true, false, kShift});
    feed.push(Drop{{"/a/b.jpg", "/c.xmp"}});
    feed.push(Focus{false});
    feed.push(Close{});
    const FrameInput in = feed.feed();
    EXPECT_EQ(in.dropped, (std::vector<std::string>{"/a/b.jpg", "/c.xmp"}));
    EXPECT_TRUE(in.close_requested);
    EXPECT_FALSE(feed.focused());
    // Keys held while the focus left are released, so none stays stuck down.
    EXPECT_FALSE(ImGui::GetIO().KeysDown[keys::kEscape]);
    EXPECT_FALSE(ImGui::GetIO().KeyShift);
}

// Presses of one key queued faster than frames are drawn (quick taps, a held key, a slow frame). Every
// separate press acts, of an arrow as of any other key (a rating, a flag, an undo); a held arrow's repeats
// queued one after another act once: the last of them stands for the run, and nothing of it is left after
// the key is let go. In a text field every press and repeat is taken.
TEST(InputFeed, EveryTapActsAndAHeldArrowsQueuedRepeatsActOnce) {
    constexpr int kDigit3 = 51;  // the window library's codes of the keys 3, P and Z
    constexpr int kLetterP = 80;
    constexpr int kRepeats = 4;
    const auto pair = [](InputFeed& feed, int key, std::uint8_t mods = 0) {
        feed.push(Key{key, key, true, false, mods});
        feed.push(PointerMove{5, 5});
        feed.push(Key{key, key, false, false, mods});
    };
    // A key held down: its press, its repeats (with pointer moves between) and its release.
    const auto hold = [](InputFeed& feed, int key, std::uint8_t mods = 0) {
        feed.push(Key{key, key, true, false, mods});
        for (int i = 0; i < kRepeats; ++i) {
            feed.push(Key{key, key, true, true, mods});
            feed.push(PointerMove{6, 6});
        }
        feed.push(Key{key, key, false, false, mods});
    };
    const auto presses = [](const FrameInput& in) {
        std::vector<int> out;
        for (const Key& k : in.keys)
            if (k.pressed) out.push_back(k.logical);
        return out;
    };
    for (const bool text_input : {false, true}) {
        testing::Gui gui;
        InputFeed feed;
        for (int i = 0; i < 5; ++i) pair(feed, keys::kRight);
        for (int i = 0; i < 3; ++i) {
            feed.push(Key{kDigit3, kDigit3, true, false, 0});
            feed.push(Text{U'3'});
            feed.push(Key{kDigit3, kDigit3, false, false, 0});
        }
        pair(feed, kLetterP);
        pair(feed, kLetterP);
        pair(feed, keys::kZ, kCtrl);
        pair(feed, keys::kZ, kCtrl);
        pair(feed, keys::kRight);
        hold(feed, keys::kDown);
        // A tap, then the same key held with Shift: the tap acts, and the held run once more.
        pair(feed, keys::kLeft);
        hold(feed, keys::kLeft, kShift);
        // A held Page Down let go and pressed again at once: two runs, two steps.
        hold(feed, keys::kPageDown);
        hold(feed, keys::kPageDown);
        std::vector<int> taken;
        for (int frame = 0; frame < 200 && !feed.empty(); ++frame) {
            ImGui::GetIO().WantTextInput = text_input;
            for (const int k : presses(feed.feed())) taken.push_back(k);
            gui.frame();
        }
        EXPECT_TRUE(feed.empty());
        const std::vector<int> others{kDigit3, kDigit3, kDigit3, kLetterP, kLetterP, keys::kZ, keys::kZ};
        const std::size_t run = text_input ? 1 + kRepeats : 1;  // presses taken of one held key
        std::vector<int> expected(5, keys::kRight);
        expected.insert(expected.end(), others.begin(), others.end());
        expected.push_back(keys::kRight);
        expected.insert(expected.end(), run, keys::kDown);
        expected.push_back(keys::kLeft);
        expected.insert(expected.end(), run, keys::kLeft);
        expected.insert(expected.end(), 2 * run, keys::kPageDown);
        EXPECT_EQ(taken, expected) << "text input " << text_input;
        for (const int k : {keys::kRight, keys::kDown, keys::kLeft, keys::kPageDown})
            EXPECT_FALSE(ImGui::GetIO().KeysDown[k]) << k;
    }
}

TEST(InputFeed, RepeatsAndModifierChangesTakeTheirOwnFrames) {
    testing::Gui gui;
    InputFeed feed;
    feed.push(Modifiers{kSuper});
    feed.push(Key{keys::kZ, 52, true, false, kSuper});
    feed.push(Key{keys::kZ, 52, true, true, kSuper});
    feed.push(Modifiers{0});
    feed.feed();
    EXPECT_TRUE(ImGui::GetIO().KeySuper);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[keys::kZ]);  // after the modifiers: next frame
    EXPECT_EQ(feed.size(), 3u);
    gui.frame();
    feed.feed();  // press and its repeat
    EXPECT_TRUE(ImGui::GetIO().KeysDown[keys::kZ]);
    EXPECT_EQ(feed.size(), 1u);
    gui.frame();
    feed.feed();
    EXPECT_FALSE(ImGui::GetIO().KeySuper);
}

// A Shift-click let go of at once: the release is still seen with Shift down, the modifiers go after it.
// A modifier key's own events come with the modifiers held before them, as X gives them (no Shift on
// Shift's press, Shift on its release): the key's own modifier follows the key, and is kept while the
// other side's key of the same modifier is still down.
TEST(InputFeed, AModifierKeysOwnEventsSetAndClearItsModifier) {
    constexpr int kLeftCtrl = keys::kLeftShift + 1;
    constexpr int kRightShift = keys::kLeftShift + 4;
    struct Step {
        int key;
        bool pressed;
        std::uint8_t mods;  // as the window system gives them
        bool shift;         // held after the step
        bool ctrl;
    };
    const std::vector<Step> steps{
        {keys::kLeftShift, true, 0, true, false},
        {keys::kLeftShift, false, kShift, false, false},
        {kLeftCtrl, true, 0, false, true},
        {kLeftCtrl, false, kCtrl, false, false},
        {keys::kLeftShift, true, 0, true, false},
        {kRightShift, true, kShift, true, false},
        {keys::kLeftShift, false, kShift, true, false},
        {kRightShift, false, kShift, false, false},
        {keys::kA, true, kShift, true, false},
        {keys::kA, false, kShift, true, false},
    };
    testing::Gui gui;
    InputFeed feed;
    const ImGuiIO& io = ImGui::GetIO();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        feed.push(Key{steps[i].key, 0, steps[i].pressed, false, steps[i].mods});
        const FrameInput in = feed.feed();
        ASSERT_EQ(in.keys.size(), 1u) << i;
        EXPECT_EQ(io.KeyShift, steps[i].shift) << i;
        EXPECT_EQ(io.KeyCtrl, steps[i].ctrl) << i;
        EXPECT_EQ((in.keys[0].mods & kShift) != 0, steps[i].shift) << i;
        gui.frame();
    }
}

TEST(InputFeed, ModifiersLetGoAfterAClickWaitForTheNextFrame) {
    testing::Gui gui;
    InputFeed feed;
    feed.push(PointerButton{0, true, kShift});
    feed.push(PointerButton{0, false, kShift});
    feed.push(Modifiers{0});
    ImGuiIO& io = ImGui::GetIO();
    const struct {
        bool down;
        bool shift;
    } frames[] = {{true, true}, {false, true}, {false, false}};
    for (const auto& f : frames) {
        feed.feed();
        EXPECT_EQ(io.MouseDown[0], f.down);
        EXPECT_EQ(io.KeyShift, f.shift) << f.down;
        gui.frame();
    }
    EXPECT_TRUE(feed.empty());
}

// The moves of a drag queued at once are drawn with the button still down: the release waits for the
// next frame, or the toolkit would see a press and a release and no drag; a move after the release
// waits once more.
TEST(InputFeed, ADragQueuedAtOnceMovesBeforeItsRelease) {
    testing::Gui gui;
    InputFeed feed;
    feed.push(PointerMove{10, 20});
    feed.push(PointerButton{0, true, 0});
    feed.push(PointerMove{30, 20});
    feed.push(PointerMove{50, 20});
    feed.push(PointerButton{0, false, 0});
    feed.push(PointerMove{70, 20});
    ImGuiIO& io = ImGui::GetIO();
    const struct {
        float x;
        bool down;
    } frames[] = {{10, true}, {50, true}, {50, false}, {70, false}};
    for (const auto& f : frames) {
        feed.feed();
        EXPECT_EQ(io.MousePos.x, f.x);
        EXPECT_EQ(io.MouseDown[0], f.down) << f.x;
        gui.frame();
    }
    EXPECT_TRUE(feed.empty());
    // Moves without a button held still join the frame of the press that follows them.
    feed.push(PointerMove{5, 5});
    feed.push(PointerMove{6, 6});
    feed.push(PointerButton{0, true, 0});
    feed.feed();
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_TRUE(feed.empty());
}

// A double-click is judged by the times the presses came, not by the frames that took them: on a slow
// machine the frames between a quick double-click's presses may last longer than the double-click time,
// and a backlog of clicks seconds apart may be taken in quick frames. A third quick press is a click.
TEST(InputFeed, ADoubleClickIsJudgedByTheTimesOfItsPresses) {
    const struct {
        const char* what;
        float frame;                       // seconds each frame lasts
        std::vector<double> presses;       // when each press came, in seconds
        std::vector<bool> double_clicked;  // what the toolkit reports at each press
    } cases[] = {
        {"a quick double-click in slow frames", 0.5f, {1.0, 1.1}, {false, true}},
        {"two clicks apart taken in quick frames", 1.0f / 60.0f, {1.0, 2.0}, {false, false}},
        {"a quick triple-click in slow frames", 0.5f, {1.0, 1.1, 1.2}, {false, true, false}},
        {"presses of unknown time: the frames judge", 0.5f, {0.0, 0.0}, {false, false}},
    };
    for (const auto& c : cases) {
        testing::Gui gui;
        InputFeed feed;
        ImGuiIO& io = ImGui::GetIO();
        feed.push(PointerMove{40, 40});
        for (const double at : c.presses) {
            feed.push(PointerButton{0, true, 0, at});
            feed.push(PointerButton{0, false, 0, at + 0.02});
        }
        std::vector<bool> seen;
        while (!feed.empty()) {
            io.DeltaTime = c.frame;
            feed.feed();
            const bool press = io.MouseDown[0];
            gui.frame();
            if (press && ImGui::IsMouseClicked(0)) seen.push_back(ImGui::IsMouseDoubleClicked(0));
        }
        EXPECT_EQ(seen, c.double_clicked) << c.what;
    }
}

}  // namespace
}  // namespace vm::ui::kit::input
