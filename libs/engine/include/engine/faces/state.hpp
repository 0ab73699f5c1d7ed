#pragma once
// The face-recognition area's operations on a session: the key a recognition model and the face index go
// by, the face-model folder the session uses, and what the session does with its face state when another
// library is opened.

#include <base/expected.hpp>
#include <json/value.hpp>
#include <string>

namespace vm::faces {
struct ModelManifest;
}

namespace vm::engine {
class Session;
}

namespace vm::engine::faces {

// What an installation started by `install_later` answers: the install command's result or its error.
using InstallAnswer = base::expected<json::Value, std::string>;

// The key a loaded recognition model and the face index go by: "{id}@{sha256}" ("unknown" without a
// digest).
std::string model_key(const vm::faces::ModelManifest& manifest);

// Another library is being opened: the face state, if made, saves and empties everything of the old one.
void library_changed(Session& session);
// Gives the session the face-model folder of this user (`models::user_models_folder`).
void with_default_face_models(Session& session);

}  // namespace vm::engine::faces
