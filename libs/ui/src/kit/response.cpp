#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <ui/kit/input.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/toolkit.hpp>
#include <vector>

namespace vm::ui::kit {
namespace {

constexpr std::uint64_t kFocusKey = memory_key("vm-focus");
constexpr std::uint64_t kPressMix = 0x9E3779B97F4A7C15ull;

// The keyboard state of the context: the focused identifier, the focus order of this frame and of
// the last one, and the keys used up in this frame.
struct FocusState {
    int frame = -1;
    std::uint32_t focused = 0;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> last_order;
    std::vector<int> consumed;
    int modal_frame = -1;  // the last frame in which a modal layer was drawn
    bool modal_now = false;
};

// A rectangle's press, kept from frame to frame while its button is held.
struct Press {
    bool held = false;
    bool dragging = false;
    float last_x = 0.0f;
};

bool key_pressed(int key) {
    return key >= 0 && key < IM_ARRAYSIZE(ImGui::GetIO().KeysDown) && ImGui::IsKeyPressed(key, false);
}

// The state of the current frame: at the frame's first use the order moves to `last_order`, the used-up
// keys are forgotten, and Tab or Shift+Tab moves the focus along the last frame's order.
FocusState& state() {
    FocusState& s = kit::toolkit::memory().get_or_default<FocusState>(kFocusKey);
    const int frame = ImGui::GetFrameCount();
    if (s.frame == frame) return s;
    const bool modal_before = s.modal_frame == s.frame;
    s.frame = frame;
    s.modal_now = false;
    if (!modal_before) s.modal_frame = -1;
    s.last_order.swap(s.order);
    s.order.clear();
    s.consumed.clear();
    const ImGuiIO& io = ImGui::GetIO();
    if (key_pressed(kit::input::keys::kTab) && !io.WantTextInput && !s.last_order.empty()) {
        const auto& order = s.last_order;
        const auto it = std::find(order.begin(), order.end(), s.focused);
        const auto n = static_cast<std::ptrdiff_t>(order.size());
        std::ptrdiff_t i = 0;
        if (io.KeyShift)
            i = it == order.end() ? n - 1 : (it - order.begin() + n - 1) % n;
        else
            i = it == order.end() ? 0 : (it - order.begin() + 1) % n;
        s.focused = order[static_cast<std::size_t>(i)];
        s.consumed.push_back(kit::input::keys::kTab);
    }
    return s;
}

}  // namespace

namespace keyboard {

void consume(int key) {
    state().consumed.push_back(key);
}

bool consumed(int key) {
    const auto& c = state().consumed;
    return std::find(c.begin(), c.end(), key) != c.end();
}

std::uint32_t focused() {
    return state().focused;
}

void focus(std::uint32_t id) {
    state().focused = id;
}

void modal_drawn() {
    FocusState& s = state();
    s.modal_now = true;
    s.modal_frame = s.frame;
}

bool modal_shown() {
    return state().modal_now;
}

bool behind_modal() {
    const FocusState& s = state();
    return s.modal_frame >= 0 && !s.modal_now;
}

}  // namespace keyboard

Response interact(std::uint32_t id, const Rect& rect, Sense sense, bool focusable) {
    Response r;
    r.rect = rect;
    const ImRect bb(rect.min_x, rect.min_y, rect.max_x, rect.max_y);
    ImGui::ItemAdd(bb, id);
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        r.pointer_x = io.MousePos.x;
        r.pointer_y = io.MousePos.y;
    }
    FocusState& keys = state();
    if (sense == Sense::Hover) {
        r.hovered = ImGui::ItemHoverable(bb, id);
        return r;
    }
    const bool behind = keyboard::behind_modal();
    if (focusable && !behind) keys.order.push_back(id);
    bool hovered = false;
    bool held = false;
    ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClickRelease);
    r.hovered = hovered;
    Memory& memory = kit::toolkit::memory();
    const std::uint64_t press_key = static_cast<std::uint64_t>(id) * kPressMix;
    Press& p = memory.get_or_default<Press>(press_key);
    const bool was_held = p.held;
    const bool was_dragging = p.dragging;
    // A press leaves no keyboard focus behind: Space and Enter go on to the shortcuts. Only Tab gives
    // a rectangle the focus (text fields take theirs from the toolkit).
    if (held && !was_held) {
        p.last_x = io.MousePos.x;
        keyboard::focus(0);
    }
    if (held && sense == Sense::ClickAndDrag && !p.dragging &&
        ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        p.dragging = true;
        r.drag_started = true;
    }
    if (held && p.dragging) {
        r.dragged = true;
        r.drag_dx = io.MousePos.x - p.last_x;
        p.last_x = io.MousePos.x;
    }
    if (!held && was_held) {
        r.drag_stopped = was_dragging;
        r.clicked = !was_dragging && hovered;
        p.dragging = false;
    }
    p.held = held;
    r.double_clicked = hovered && io.MouseDoubleClicked[ImGuiMouseButton_Left];
    r.focused = keys.focused == id && !behind;
    if (r.focused) {
        for (const int key :
             {kit::input::keys::kSpace, kit::input::keys::kEnter, kit::input::keys::kKeypadEnter}) {
            if (key_pressed(key) && !keyboard::consumed(key) && !io.WantTextInput) {
                r.clicked = true;
                keyboard::consume(key);
            }
        }
    }
    return r;
}

}  // namespace vm::ui::kit
