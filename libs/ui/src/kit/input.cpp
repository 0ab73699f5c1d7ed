#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bitset>
#include <ui/kit/input.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::kit::input {
namespace {

constexpr int kKeyStates = 512;
constexpr float kLinesPerWheelStep = 5.0f;

struct Changed {
    std::bitset<kKeyStates> keys;
    std::bitset<kPointerButtons> buttons;
    bool mods = false;
};

constexpr std::uint64_t kPassKey = memory_key("vm-pass-clicks");

// The places of a frame where a press passes the open popups.
struct PassClicks {
    int frame = -1;
    std::vector<Rect> rects;
};

// Whether a press at `at` closes the open popups: some popup is open and `at` lies neither in any open
// popup's window nor in a place marked in the last frame.
bool closes_popups(ImVec2 at) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty()) return false;
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.Window != nullptr && popup.Window->Rect().Contains(at)) return false;
    const PassClicks& pass = kit::toolkit::memory().get_or_default<PassClicks>(kPassKey);
    if (pass.frame == ImGui::GetFrameCount())
        for (const Rect& r : pass.rects)
            if (at.x >= r.min_x && at.x < r.max_x && at.y >= r.min_y && at.y < r.max_y) return false;
    return true;
}

std::uint8_t mods_of(const ImGuiIO& io) {
    return static_cast<std::uint8_t>((io.KeyShift ? kShift : 0) | (io.KeyCtrl ? kCtrl : 0) |
                                     (io.KeyAlt ? kAlt : 0) | (io.KeySuper ? kSuper : 0));
}

void set_mods(ImGuiIO& io, std::uint8_t mods) {
    io.KeyShift = (mods & kShift) != 0;
    io.KeyCtrl = (mods & kCtrl) != 0;
    io.KeyAlt = (mods & kAlt) != 0;
    io.KeySuper = (mods & kSuper) != 0;
}

// The window library's modifier keys: left Shift, Control, Alt and Super in the order of their bits, then
// the right ones in the same order.
constexpr int kModifiersPerSide = 4;
constexpr int kModifierSides = 2;

// The modifier a key is, none for the other keys.
std::uint8_t modifier_of(int logical) {
    if (logical < keys::kLeftShift || logical >= keys::kLeftShift + kModifierSides * kModifiersPerSide)
        return 0;
    return static_cast<std::uint8_t>(1u << ((logical - keys::kLeftShift) % kModifiersPerSide));
}

// The modifiers held once a modifier key's event is taken: the window system gives such an event the
// modifiers held before it (X puts Shift on Shift's own release), so the key's own bit follows the key,
// and a release keeps it while the same modifier's key on the other side is still down.
std::uint8_t mods_after(const Key& k, const ImGuiIO& io) {
    const std::uint8_t own = modifier_of(k.logical);
    if (own == 0) return k.mods;
    if (k.pressed) return static_cast<std::uint8_t>(k.mods | own);
    const int other = k.logical < keys::kLeftShift + kModifiersPerSide ? k.logical + kModifiersPerSide
                                                                       : k.logical - kModifiersPerSide;
    if (io.KeysDown[other]) return static_cast<std::uint8_t>(k.mods | own);
    return static_cast<std::uint8_t>(k.mods & ~own);
}

// The keys that step: to the next photo, row or page. A queued run of a held one's repeats moves the view
// no further than the last of them; every separate press of any key acts once.
bool steps(int logical) {
    return logical == keys::kRight || logical == keys::kLeft || logical == keys::kUp ||
           logical == keys::kDown || logical == keys::kPageUp || logical == keys::kPageDown;
}

}  // namespace

std::size_t InputFeed::repeated_press() const {
    const auto* front = std::get_if<Key>(&queue_.front());
    if (front == nullptr || !front->pressed || !steps(front->logical)) return 0;
    for (std::size_t i = 1; i < queue_.size(); ++i) {
        const Event& e = queue_[i];
        if (const auto* k = std::get_if<Key>(&e)) {
            // Only the window system's repeat of the key still held joins: a release ends the run, and the
            // press after it is a tap of its own.
            const bool repeats =
                k->logical == front->logical && k->mods == front->mods && k->pressed && k->repeat;
            return repeats ? i : 0;
        } else if (std::get_if<PointerMove>(&e) == nullptr && std::get_if<Text>(&e) == nullptr) {
            return 0;
        }
    }
    return 0;
}

std::size_t InputFeed::tap_at_front() const {
    const auto* press = std::get_if<Key>(&queue_.front());
    const ImGuiIO& io = ImGui::GetIO();
    if (press == nullptr || !press->pressed || press->repeat || press->logical < 0 ||
        press->logical >= kKeyStates || io.KeysDown[press->logical] || press->mods != mods_of(io))
        return 0;
    for (std::size_t i = 1; i < queue_.size(); ++i) {
        const Event& e = queue_[i];
        if (const auto* k = std::get_if<Key>(&e))
            return k->logical == press->logical && !k->pressed && k->mods == press->mods ? i + 1 : 0;
        if (std::get_if<Text>(&e) == nullptr) return 0;
    }
    return 0;
}

void InputFeed::time_press(const PointerButton& b) {
    ImGuiIO& io = ImGui::GetIO();
    // The toolkit compares the time of the frame that sees the press with its record of the last click,
    // which it leaves at that click's frame time unless the click ended a double-click.
    const double frame_time = ImGui::GetTime() + io.DeltaTime;
    TakenPress& last = presses_[static_cast<std::size_t>(b.button)];
    if (b.time > 0.0 && last.time > 0.0 && io.MouseClickedTime[b.button] == last.frame_time)
        io.MouseClickedTime[b.button] = frame_time - std::max(b.time - last.time, 0.0);
    last = {frame_time, b.time};
}

void InputFeed::configure_context() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = keys::kTab;
    io.KeyMap[ImGuiKey_LeftArrow] = keys::kLeft;
    io.KeyMap[ImGuiKey_RightArrow] = keys::kRight;
    io.KeyMap[ImGuiKey_UpArrow] = keys::kUp;
    io.KeyMap[ImGuiKey_DownArrow] = keys::kDown;
    io.KeyMap[ImGuiKey_PageUp] = keys::kPageUp;
    io.KeyMap[ImGuiKey_PageDown] = keys::kPageDown;
    io.KeyMap[ImGuiKey_Home] = keys::kHome;
    io.KeyMap[ImGuiKey_End] = keys::kEnd;
    io.KeyMap[ImGuiKey_Insert] = keys::kInsert;
    io.KeyMap[ImGuiKey_Delete] = keys::kDelete;
    io.KeyMap[ImGuiKey_Backspace] = keys::kBackspace;
    io.KeyMap[ImGuiKey_Space] = keys::kSpace;
    io.KeyMap[ImGuiKey_Enter] = keys::kEnter;
    io.KeyMap[ImGuiKey_Escape] = keys::kEscape;
    io.KeyMap[ImGuiKey_KeyPadEnter] = keys::kKeypadEnter;
    io.KeyMap[ImGuiKey_A] = keys::kA;
    io.KeyMap[ImGuiKey_C] = keys::kC;
    io.KeyMap[ImGuiKey_V] = keys::kV;
    io.KeyMap[ImGuiKey_X] = keys::kX;
    io.KeyMap[ImGuiKey_Y] = keys::kY;
    io.KeyMap[ImGuiKey_Z] = keys::kZ;
}

FrameInput InputFeed::feed(const TakenInTurn& in_turn) {
    ImGuiIO& io = ImGui::GetIO();
    FrameInput out;
    Changed changed;
    bool stop = false;
    bool moved_held = false;
    std::size_t taps = 0;
    while (!queue_.empty() && !stop) {
        if (!io.WantTextInput)
            if (const std::size_t n = repeated_press(); n > 0) {
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
                out.any = true;
                continue;
            }
        if (in_turn && !io.WantTextInput && taps < kTapsInTurn && changed.keys.none() && !changed.mods)
            if (const std::size_t n = tap_at_front(); n > 0 && in_turn(std::get<Key>(queue_.front()))) {
                const Key press = std::get<Key>(queue_.front());
                const Key release = std::get<Key>(queue_[n - 1]);
                out.keys.push_back(press);
                out.keys.push_back(release);
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
                ++taps;
                out.any = true;
                continue;
            }
        Event& e = queue_.front();
        if (auto* k = std::get_if<Key>(&e)) {
            if (k->logical < 0 || k->logical >= kKeyStates) {  // a key the toolkit has no state for
                queue_.pop_front();
                continue;
            }
            // A repeat of a key held down changes no state: the toolkit repeats held keys itself.
            const bool held_repeat = k->repeat && k->pressed && io.KeysDown[k->logical];
            if (!held_repeat) {
                if (changed.keys.test(static_cast<std::size_t>(k->logical)) || changed.mods) break;
                changed.keys.set(static_cast<std::size_t>(k->logical));
            }
            k->mods = mods_after(*k, io);
            io.KeysDown[k->logical] = k->pressed;
            set_mods(io, k->mods);
            out.keys.push_back(*k);
        } else if (auto* m = std::get_if<Modifiers>(&e)) {
            // A modifier change waits for a frame of its own after a key or a button changed, so that the
            // key or click is seen with the modifiers it came with.
            if (changed.mods || changed.keys.any() || changed.buttons.any()) break;
            changed.mods = true;
            set_mods(io, m->mods);
        } else if (auto* p = std::get_if<PointerMove>(&e)) {
            moved_held = moved_held || std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown),
                                                   [](bool down) { return down; });
            io.MousePos = ImVec2(p->x, p->y);
        } else if (auto* b = std::get_if<PointerButton>(&e)) {
            if (b->button < 0 || b->button >= kPointerButtons) {
                queue_.pop_front();
                continue;
            }
            if (changed.buttons.test(static_cast<std::size_t>(b->button))) break;
            // A press that closes the open popups is used up by it, and so is its release: what lies
            // below the popup sees neither.
            const auto bit = static_cast<std::uint8_t>(1u << b->button);
            const bool eaten_release = !b->pressed && (eaten_ & bit) != 0;
            if (eaten_release || (b->pressed && !io.MouseDown[b->button] && closes_popups(io.MousePos))) {
                if (b->pressed) {
                    eaten_ |= bit;
                    ImGui::ClosePopupsOverWindow(nullptr, true);
                } else {
                    eaten_ &= static_cast<std::uint8_t>(~bit);
                }
                changed.buttons.set(static_cast<std::size_t>(b->button));
                queue_.pop_front();
                out.any = true;
                stop = true;
                continue;
            }
            // A release after the pointer moved with a button held waits for the next frame, so that
            // the drag is seen at its end before it stops.
            if (!b->pressed && moved_held) break;
            changed.buttons.set(static_cast<std::size_t>(b->button));
            if (b->pressed && !io.MouseDown[b->button]) time_press(*b);
            io.MouseDown[b->button] = b->pressed;
            set_mods(io, b->mods);
            // A press or a release acts where the pointer is, so nothing after it joins this frame; and a
            // click may give a text field the keyboard, which takes keys and text from the next frame on.
            stop = true;
        } else if (std::get_if<PointerLeft>(&e) != nullptr) {
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        } else if (auto* w = std::get_if<Wheel>(&e)) {
            // The toolkit scrolls a window by about five lines of text per wheel step.
            const float step = w->points ? kLinesPerWheelStep * std::max(ImGui::GetFontSize(), 1.0f) : 1.0f;
            io.MouseWheelH += w->dx / step;
            io.MouseWheel += w->dy / step;
        } else if (auto* z = std::get_if<Zoom>(&e)) {
            out.zoom *= z->factor;
        } else if (auto* t = std::get_if<Text>(&e)) {
            if (t->code_point > 0 && t->code_point <= 0xFFFF) io.AddInputCharacter(t->code_point);
        } else if (auto* d = std::get_if<Drop>(&e)) {
            for (auto& path : d->paths) out.dropped.push_back(std::move(path));
        } else if (auto* f = std::get_if<Focus>(&e)) {
            focused_ = f->focused;
            if (!f->focused) {  // keys held while the focus leaves are never seen released
                for (bool& down : io.KeysDown) down = false;
                set_mods(io, 0);
            }
        } else if (std::get_if<Close>(&e) != nullptr) {
            out.close_requested = true;
        }
        queue_.pop_front();
        out.any = true;
    }
    out.focused = focused_;
    return out;
}

void pass_clicks(const Rect& rect) {
    PassClicks& pass = kit::toolkit::memory().get_or_default<PassClicks>(kPassKey);
    if (pass.frame != ImGui::GetFrameCount()) {
        pass.frame = ImGui::GetFrameCount();
        pass.rects.clear();
    }
    pass.rects.push_back(rect);
}

}  // namespace vm::ui::kit::input
