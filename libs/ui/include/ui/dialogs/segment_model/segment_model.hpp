#pragma once
// The body of the segmentation model's dialog: installed, offered, downloading or installed by hand,
// decided each frame from the session's segmenter; and the watch over a download started from it.

namespace vm::engine {
class Session;
}
namespace vm::ui {
class VelmoraApp;
struct Tokens;
namespace dialog {
struct SamDownload;
}  // namespace dialog
}  // namespace vm::ui

namespace vm::ui::segment_model {

// Whether the segmentation model can only be installed by hand: it is not installed, no download
// runs and no download mirror is configured.
bool sam_by_hand(engine::Session& session);

void body(VelmoraApp& app, const dialog::SamDownload& offer, const Tokens& tokens);

// One frame of the watch over a download started from the dialog: once the download has stopped the
// watch ends, and a stop or a failure is reported as a toast unless the dialog is open to show it.
void watch_download(VelmoraApp& app);

}  // namespace vm::ui::segment_model
