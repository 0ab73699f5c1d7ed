#pragma once
// The progress of the preview cache's files being deleted after Clear Preview Cache, shown in the small
// floating window of long tasks while the deletion runs on its own thread.

#include <optional>
#include <ui/kit/progress_window.hpp>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::preview_clearing {

// The deletion's card in the progress window (dialogs/jobs) while the library's cleared preview files
// are being deleted, registered as "progress:clearPreviews"; asks for a frame within 100 ms.
std::optional<widgets::TaskCard> progress_card(VelmoraApp& app);

}  // namespace vm::ui::preview_clearing
