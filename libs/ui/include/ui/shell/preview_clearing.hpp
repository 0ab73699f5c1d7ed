#pragma once
// The progress of the preview cache's files being deleted after Clear Preview Cache, shown in the small
// floating window of long tasks while the deletion runs on its own thread.

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::preview_clearing {

// Shows the window while the library's cleared preview files are being deleted (once per frame).
void progress(VelmoraApp& app);

}  // namespace vm::ui::shell::preview_clearing
