#pragma once
// The frame loop without a window (VELMORA_HEADLESS=1): the same logic and drawing steps in a GUI
// context that has no renderer, so the control channel can drive the whole program in tests.

#include <atomic>

struct ImFontAtlas;

namespace vm::ui::shell {
class FrameWaker;
}  // namespace vm::ui::shell

namespace vm::app {

class App;

// Runs frames until the application quits or `stop` is set: at least every `kIdleFrame`, and at once
// on a repaint request. `atlas` holds the interface's fonts, built.
void run_headless(App& app, ui::shell::FrameWaker& waker, const std::atomic<bool>& stop, ImFontAtlas& atlas);

}  // namespace vm::app
