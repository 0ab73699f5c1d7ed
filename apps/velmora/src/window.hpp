#pragma once
// The real window: GLFW with an OpenGL 3.3 core context, one Dear ImGui context per window on one
// shared font atlas, one OpenGL renderer drawing both windows. The toolkit's headers stay in the
// source.

#include <atomic>
#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ImFontAtlas;
struct ImGuiContext;

namespace vm::ui::shell {
class FrameWaker;
}  // namespace vm::ui::shell

namespace vm::app {

class App;

// The pixels of one presented frame, rows top to bottom, RGBA.
struct Capture {
    std::uint64_t tag = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class Window {
  public:
    // Opens the main window; the error is the window library's own text.
    static base::expected<std::unique_ptr<Window>, std::string> open();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Runs frames until the application quits or `stop` is set. Drawing happens only when a repaint
    // is due or input arrived (and once after input, so hover states settle); the logic step also
    // runs when the waker's idle limit passes.
    void run(App& app, ui::shell::FrameWaker& waker, const std::atomic<bool>& stop);

    // One turn of the loop now, drawn whatever the waker says (measurements); false when the
    // application quits.
    bool frame(App& app, ui::shell::FrameWaker& waker);

    // Lets the application's screenshots capture this window's presented frames (`run` does it).
    void attach(App& app);

    // Reads the next presented frame of the main window before it is shown; `deliver` gets it at the
    // start of a later frame, on the UI thread.
    void capture_next(std::uint64_t tag, std::function<void(Capture)> deliver);

    // The one font atlas of both windows, its fonts installed; the renderer builds it when the first
    // frame finds it unbuilt.
    ImFontAtlas& font_atlas() noexcept;

    std::uint64_t frames_drawn() const noexcept;
    // The GUI contexts of the main and the second window (null while it is closed), for inspection.
    ImGuiContext* main_context() const noexcept;
    ImGuiContext* second_context() const noexcept;

    struct Impl;

  private:
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vm::app
