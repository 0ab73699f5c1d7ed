#pragma once
// What a dialog kind may declare of how the dialog frame shows it.

#include <cstdint>
#include <string_view>

namespace vm::ui::dialogs {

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
