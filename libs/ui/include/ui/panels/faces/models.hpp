#pragma once
// The two small readers of the face-model state that the face panels, the settings tab and the loupe
// share: the face-model list, asked of the engine at most every 1.5 s per generation, and the setup
// state derived from it.

#include <json/value.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::faces {

// What the face panels have to offer before faces can be recognised.
enum class Setup : int {
    ready = 0,        // face work is active, or a recognition model is installed, chosen and on
    off = 1,          // recognition is off although the chosen model is installed
    needs_model = 2,  // no recognition model chosen, or the chosen one is not installed
    unavailable = 3,  // no folder for face models, or no recognition runtime
};

// The "faces.models.list" result, as the Faces tab reads it (panels/models/list_cache's list).
json::Value models(shell::VelmoraApp& app);

// The setup state, from the list above (nothing is read while face work is active).
Setup setup(shell::VelmoraApp& app);

// The setup state a face-model list gives (the face pump's `active` aside).
Setup setup_of(const json::Value& list);

}  // namespace vm::ui::panels::faces
