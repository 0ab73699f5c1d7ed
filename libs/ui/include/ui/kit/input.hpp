#pragma once
// The interface's own input events. The window shell turns each window's toolkit callbacks into this
// list; synthetic input of the control channel joins the same list. `InputFeed` hands the list to the
// GUI context one state change per frame: the toolkit polls states, so a press and a release of the
// same key or button given in one frame would be lost.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <ui/kit/geometry.hpp>
#include <variant>
#include <vector>

namespace vm::ui::kit::input {

// Modifier bits.
enum Mod : std::uint8_t { kShift = 1, kCtrl = 2, kAlt = 4, kSuper = 8 };

// Key codes: those of the window library (GLFW), which the window shell passes through unchanged.
namespace keys {
inline constexpr int kSpace = 32;
inline constexpr int kA = 65;
inline constexpr int kC = 67;
inline constexpr int kV = 86;
inline constexpr int kX = 88;
inline constexpr int kY = 89;
inline constexpr int kZ = 90;
inline constexpr int kEscape = 256;
inline constexpr int kEnter = 257;
inline constexpr int kTab = 258;
inline constexpr int kBackspace = 259;
inline constexpr int kInsert = 260;
inline constexpr int kDelete = 261;
inline constexpr int kRight = 262;
inline constexpr int kLeft = 263;
inline constexpr int kDown = 264;
inline constexpr int kUp = 265;
inline constexpr int kPageUp = 266;
inline constexpr int kPageDown = 267;
inline constexpr int kHome = 268;
inline constexpr int kEnd = 269;
inline constexpr int kKeypadEnter = 335;
inline constexpr int kLeftShift = 340;
inline constexpr int kLast = 348;
}  // namespace keys

struct Key {
    int logical = 0;   // the window library's key code (named after the key's place on a US keyboard)
    int physical = 0;  // the key's scan code
    bool pressed = false;
    bool repeat = false;  // the window system's repeat of a key held down (no release came between)
    std::uint8_t mods = 0;
    char32_t character = 0;  // what the key types under the keyboard layout, unshifted; 0: unknown
};
struct Modifiers {
    std::uint8_t mods = 0;
};
struct PointerMove {
    float x = 0.0f;
    float y = 0.0f;
};
struct PointerButton {
    int button = 0;  // 0 primary, 1 secondary, 2 middle
    bool pressed = false;
    std::uint8_t mods = 0;
    double time = 0.0;  // when it was sent, in seconds of the window system's clock; 0: unknown
};
struct PointerLeft {};
struct Wheel {
    float dx = 0.0f;
    float dy = 0.0f;
    bool points = false;  // the delta is in logical points, not in wheel steps
};
struct Zoom {
    float factor = 1.0f;  // 1: unchanged
};
struct Text {
    char32_t code_point = 0;
};
struct Drop {
    std::vector<std::string> paths;
};
struct Focus {
    bool focused = false;
};
struct Close {};

using Event = std::variant<Key, Modifiers, PointerMove, PointerButton, PointerLeft, Wheel, Text, Drop, Focus,
                           Close, Zoom>;

// What a frame takes from the events that the GUI context does not see.
struct FrameInput {
    std::vector<std::string> dropped;
    bool close_requested = false;
    float zoom = 1.0f;      // the product of the zoom events taken
    bool any = false;       // some event was taken
    std::vector<Key> keys;  // the key events taken, presses and repeats included
    bool focused = true;    // the window has the keyboard focus
};

// The pointer buttons the feed passes on: events of the others are dropped.
inline constexpr int kPointerButtons = 5;

// Whether a key's tap goes to the program's shortcuts alone, in its turn behind the keys before it: no
// control of the frame takes it, and what it does leaves the keys after it going where they went (a
// rating, a flag, a step to the next photo). Asked of the press, before the frame that takes it.
using TakenInTurn = std::function<bool(const Key& press)>;

// The most taps one frame takes in their turn.
inline constexpr std::size_t kTapsInTurn = 32;

class InputFeed {
  public:
    void push(Event e) { queue_.push_back(std::move(e)); }
    bool empty() const noexcept { return queue_.empty(); }
    std::size_t size() const noexcept { return queue_.size(); }
    bool focused() const noexcept { return focused_; }

    // Takes events from the front of the list into the current GUI context's input state until the
    // next event would change a key or the modifiers a second time in this frame, or a pointer button
    // changed (a press or a release ends its frame); pointer moves and wheel turns join the frame, text
    // joins while no key changed twice. A double-click is judged by the time between the presses when
    // both have a time, not by the frames that took them.
    //
    // Outside text input, a press (or repeat) of a stepping key (an arrow, Page Up, Page Down) that is
    // followed in the list by a repeat of the key, held down with the same modifiers, with nothing between
    // but pointer moves and text, is dropped with that text: the repeat stands for it. A held arrow's
    // repeats are so taken at the rate frames are drawn, and no backlog of them moves the view after the key
    // is released. Repeats are those the window system marks as such (`Key::repeat`); a press after a
    // release is a tap of its own, and every tap is taken, however quickly the taps come.
    //
    // Outside text input, while no key or modifier changed in the frame, a tap (a press, the text it
    // typed and its release, with the modifiers held as they are) that `in_turn` gives to the shortcuts
    // joins the frame whole, after the taps before it (at most kTapsInTurn): its press and release go to
    // `FrameInput::keys` in their order, the toolkit's key state and text unchanged. A backlog of culling
    // keys is so taken at once, each key in its turn, instead of one key a frame.
    FrameInput feed(const TakenInTurn& in_turn = {});

    // Points the current GUI context's key map at the key codes above (once per context).
    static void configure_context();

  private:
    // How many events from the front make up a press of a key whose repeat follows, as above; 0 when the
    // front is no such press.
    std::size_t repeated_press() const;
    // How many events from the front make up a tap that may join the frame as above (its press, text and
    // release); 0 when the front is no such tap.
    std::size_t tap_at_front() const;
    // Sets the toolkit's record of the last click of the button back so that the press being taken is
    // judged a double-click or not by its own time, when it and the press before have one.
    void time_press(const PointerButton& b);

    // The last press taken of a button: the frame time the toolkit gives it and when it came.
    struct TakenPress {
        double frame_time = 0.0;
        double time = 0.0;
    };

    std::deque<Event> queue_;
    std::array<TakenPress, kPointerButtons> presses_{};
    bool focused_ = true;
    std::uint8_t eaten_ = 0;  // the buttons whose press closed the open popups, until their release
};

// Marks `rect` (window coordinates) for the current frame as a place where a press does not close the open
// popups but reaches the toolkit (the titles of the menu bar, which switch between its menus). Elsewhere
// outside the open popups, a press closes them all and goes no further, nor does its release.
void pass_clicks(const Rect& rect);

}  // namespace vm::ui::kit::input
