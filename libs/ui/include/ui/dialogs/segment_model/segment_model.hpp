#pragma once
// The segmentation model's dialog, its kind and body: installed, offered, downloading or installed by hand,
// decided each frame from the session's segmenter; and the watch over a download started from it.

#include <optional>
#include <string>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <utility>

namespace vm::engine {
class Session;
}

namespace vm::ui::dialogs::segment_model {

// The offer to download the segmentation model: the AI-mask request waiting for it, and the last
// download error shown.
struct SamDownload {
    std::optional<std::pair<std::string, std::string>> pending;
    std::optional<std::string> error;
    static constexpr dialogs::OnError kOnError = dialogs::OnError::Keep;
    // The model's state its buttons depend on, read from the session's segmenter.
    static dialogs::ModelFacts model_facts(shell::VelmoraApp& app);
    dialogs::ButtonRow buttons(const dialogs::ModelFacts& model) const;
    // Stays open after a success while the model is still missing, and keeps a failure's text.
    bool closes_after(shell::VelmoraApp& app, const Answer& result);
    // "Install the SAM 3 Model" when the model can only be installed by hand
    // (`dialogs::segment_model::sam_by_hand`).
    std::string window_title(bool by_hand) const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const SamDownload&, const SamDownload&) = default;
};

}  // namespace vm::ui::dialogs::segment_model

namespace vm::ui::dialogs::segment_model {

// Whether the segmentation model can only be installed by hand: it is not installed, no download
// runs and no download mirror is configured.
bool sam_by_hand(engine::Session& session);

void body(shell::VelmoraApp& app, const dialogs::segment_model::SamDownload& offer,
          const kit::Tokens& tokens);

// One frame of the watch over a download started from the dialog: once the download has stopped the
// watch ends, and a stop or a failure is reported as a toast unless the dialog is open to show it.
void watch_download(shell::VelmoraApp& app);

}  // namespace vm::ui::dialogs::segment_model
