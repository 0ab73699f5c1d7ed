#pragma once
// What a dialog kind may declare of how the dialog frame shows it, and what the frame hands its body and
// its confirm.

#include <base/expected.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui {
// The program and the theme a kind's body and confirm are handed.
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::dialogs {

// What confirming a dialog answers.
using Answer = base::expected<json::Value, std::string>;

}  // namespace vm::ui::dialogs

namespace vm::ui::dialogs {

// What a body asks of the frame in the frame it draws.
struct Flags {
    bool confirm = false;  // run the confirm action
    bool close = false;    // close the dialog
};

// The state of the segmentation model that the buttons of its download offer depend on.
struct ModelFacts {
    bool installed = false;
    bool downloading = false;
    bool by_hand = false;                       // `segment_model::sam_by_hand`
    std::optional<std::string> download_error;  // the running or last download's error
};

// The buttons of the row, English labels: none when the row has no such button.
struct ButtonRow {
    std::optional<std::string> cancel;
    std::optional<std::string> confirm;
    bool confirm_enabled = true;
    bool single = false;  // single-button mode: the confirm button only closes

    // Cancel and `confirm`, the row of most kinds.
    static ButtonRow ok_cancel(std::string confirm = "OK");
    // The one Close button, which only closes.
    static ButtonRow close_only();
};

// What the frame does with a failed confirmation of a kind.
enum class OnError : std::uint8_t {
    Toast,  // shows the text as a toast and stays open
    Keep,   // stores the text in the dialog and stays open (the model offer)
    Close,  // closes without showing the text
};

// The window of a kind that the user can resize: its own window id, the id of the scrolling part that
// holds its body above the buttons, and its height as it opens.
struct ResizableWindow {
    std::string_view id;
    std::string_view body_id;
    float height = 0.0f;
};

}  // namespace vm::ui::dialogs
