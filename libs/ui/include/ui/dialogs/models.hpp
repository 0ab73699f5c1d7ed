#pragma once
// The body of the segmentation model's dialog: installed, offered, downloading or installed by hand,
// decided each frame from the session's segmenter.

namespace vm::ui {
class VelmoraApp;
struct Tokens;
namespace dialog {
struct SamDownload;
}  // namespace dialog
}  // namespace vm::ui

namespace vm::ui::dialogs {

void sam_model_body(VelmoraApp& app, const dialog::SamDownload& offer, const Tokens& tokens);

}  // namespace vm::ui::dialogs
