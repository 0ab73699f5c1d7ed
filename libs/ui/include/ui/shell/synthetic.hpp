#pragma once
// Synthetic input over the control channel: the methods that queue pointer, key, text, wheel and
// zoom events for the following frames, as if they came from the user.
//
//   "ui.move" {x, y}                     "ui.click" {x, y, button, count, modifiers}
//   "ui.drag" {x, y, toX, toY, steps}    "ui.scroll" {dx, dy}    "ui.zoom" {factor}
//   "ui.key" {key, modifiers}            "ui.text" {text}
//   "ui.pointer" {events: [{kind, x, y}]} (fractions of the photo's rectangle)
//   "ui.hoverWidget", "ui.clickWidget", "ui.dragWidget" {id, fx, fy, ...} (by registered name)
//
// Modifiers are the flags `alt`, `ctrl`, `shift` and `cmd` (Ctrl here). Counts, steps and the queue
// are bounded: a request past a limit is refused with a text naming it, and queues nothing.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string_view>
#include <ui/kit/input.hpp>
#include <vector>

namespace vm::ui::shell {
class ControlHost;
}

namespace vm::ui::shell::synthetic {

// Events waiting for the frames, at most.
inline constexpr std::size_t kMaxQueue = 4096;
// Presses of one click request, at most.
inline constexpr std::uint64_t kMaxCount = 100;
// Steps of one drag, at most.
inline constexpr std::uint64_t kMaxSteps = 1000;

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// The key code named `name`: a key name of the toolkit ("A", "7", "F5", "ArrowUp", "Escape",
// "PageDown", "Slash", ...) as given, else an alias ("up", "esc", "return", "space", "delete" for
// Backspace, "/", "[", ...) after ASCII lower-casing; nothing when neither matches.
std::optional<int> key_by_name(std::string_view name);

// Appends a drag from `from` to `to`: a move to `from`, the primary press, max(steps, 1) moves
// along the line (the last one on `to`), the release.
void push_drag(std::vector<kit::input::Event>& out, Point from, Point to, std::uint64_t steps,
               std::uint8_t mods);

// Carries out a synthetic input method, or nothing when `method` is not one.
std::optional<json::Value> handle(ControlHost& host, std::string_view method, const json::Value& params);

}  // namespace vm::ui::shell::synthetic
