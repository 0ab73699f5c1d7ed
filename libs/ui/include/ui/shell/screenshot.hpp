#pragma once
// Screenshots of the interface over the control channel. A "ui.screenshot" request waits as a
// PendingShot until a finished frame can be pictured: the window shell's capture of the next
// presented frame (the compositor path) or a frame drawn again without the window and painted on
// the processor (the headless path). A request answers no sooner than 120 ms and three frames after
// it arrived; while renders are in flight it waits up to 3 s; a capture that does not come within
// 2 s turns the request headless with a fresh 3 s deadline.

#include <base/channel.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <ui/shell/control_reply.hpp>

namespace vm::ui::shell::screenshot {

inline constexpr double kNotBeforeMs = 120.0;
inline constexpr double kDeadlineMs = 3000.0;
inline constexpr double kCompositorWaitMs = 2000.0;
inline constexpr std::uint32_t kMinFrames = 3;
inline constexpr int kRepaintMs = 16;

struct PendingShot {
    base::Sender<ControlReply> reply;
    std::optional<std::string> path;
    std::uint64_t id = 0;  // the tag of the compositor capture
    double not_before = 0.0;
    double deadline = 0.0;
    bool requested = false;  // a compositor capture is awaited
    double requested_at = 0.0;
    std::uint32_t frames = 0;
    bool headless = false;

    // A request arriving at `now` (milliseconds).
    static PendingShot make(base::Sender<ControlReply> reply, std::optional<std::string> path,
                            std::uint64_t id, bool headless, double now);
};

enum class Step : std::uint8_t {
    Keep,     // wait
    Capture,  // ask the window shell for a capture tagged with the request's id, then wait
    Settle,   // wait; a headless frame without painting keeps the headless interface in step
    Paint,    // answer now with a painted headless frame
};

// Advances one request by one frame at `now` (milliseconds); `busy`: renders are in flight.
Step advance(PendingShot& shot, double now, bool busy);

// Wall-clock milliseconds since the Unix epoch (0 before it).
double now_ms();

// The answer for a picture of `width` × `height` pixels (RGBA rows, premultiplied): the size alone
// without a path; with one, the PNG written there through the output writer.
json::Value save(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                 const std::optional<std::string>& path);

}  // namespace vm::ui::shell::screenshot
