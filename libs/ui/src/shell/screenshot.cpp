/*
 * Decides frame by frame when a pending screenshot may be taken, and turns the pixels into a
 * reply. PendingShot::make fixes the earliest time and the deadline, advance is then called
 * repeatedly on the same shot, and save ends the work. All times are milliseconds and must come
 * from one clock.
 */
#include <base/log.hpp>
#include <chrono>
#include <ui/shell/control.hpp>
#include <ui/shell/output.hpp>
#include <ui/shell/screenshot.hpp>

namespace vm::ui::shell::screenshot {
namespace {
constexpr std::size_t kRgba = 4;
}

PendingShot PendingShot::make(base::Sender<ControlReply> reply, std::optional<std::string> path,
                              std::uint64_t id, bool headless, double now) {
    PendingShot s{std::move(reply), std::move(path), id};
    s.not_before = now + kNotBeforeMs;
    s.deadline = now + kDeadlineMs;
    s.headless = headless;
    return s;
}

Step advance(PendingShot& shot, double now, bool busy) {
    if (shot.requested) {
        // While a requested capture is outstanding, nothing is counted until the wait runs out.
        // Then the shot turns headless, gets a new deadline and goes on below in the same call.
        if (now - shot.requested_at < kCompositorWaitMs) return Step::Keep;
        base::log::record(base::log::Level::Warn, "velmora_ui",
                          "ui.screenshot: no frame from the compositor after {} ms; rendering headlessly",
                          kCompositorWaitMs);
        shot.requested = false;
        shot.headless = true;
        shot.deadline = now + kDeadlineMs;
    }
    ++shot.frames;
    const bool ready = shot.frames >= kMinFrames && now >= shot.not_before;
    // Being busy delays the shot only up to the deadline; the minimum of frames and not_before
    // hold regardless.
    if (shot.headless) return ready && (!busy || now > shot.deadline) ? Step::Paint : Step::Settle;
    if (!ready || (busy && now <= shot.deadline)) return Step::Keep;
    shot.requested = true;
    shot.requested_at = now;
    return Step::Capture;
}

double now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0.0;
    return std::chrono::duration<double, std::milli>(since).count();
}

json::Value save(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                 const std::optional<std::string>& path) {
    json::Value result = json::Value::object();
    // Without a path only the size is answered, and the pixels are not looked at.
    if (!path) {
        result.set("width", width);
        result.set("height", height);
        return control::ok(std::move(result));
    }
    // Widening first keeps the product out of 32 bits; 2 by 3 pixels need 24 bytes.
    if (rgba.size() != static_cast<std::size_t>(width) * height * kRgba)
        return control::err("bad screenshot buffer");
    auto png = output::encode_png(width, height, rgba);
    if (!png) return control::err(std::move(png.error()));
    if (auto w = output::write_file(*path, *png); !w) return control::err(std::move(w.error()));
    result.set("path", *path);
    result.set("width", width);
    result.set("height", height);
    return control::ok(std::move(result));
}

}  // namespace vm::ui::shell::screenshot
