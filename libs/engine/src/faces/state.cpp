/*
 * Offers operations on the session's face state; a library change does not create that state when
 * it was never made.
 */
#include <fmt/format.h>

#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <models/folder.hpp>

#include "faces/session_state.hpp"
#include "session/area_state.hpp"

namespace vm::engine::faces {

void library_changed(Session& session) {
    if (auto* made = area_state_if_made<FacesState>(session)) made->library_changed();
}

// A manifest with the id "m" and no hash gives "m@unknown".
std::string model_key(const vm::faces::ModelManifest& manifest) {
    return fmt::format("{}@{}", manifest.id, manifest.sha256.value_or("unknown"));
}

void with_default_face_models(Session& session) {
    state(session).models_dir = models::user_models_folder(models::kFaces);
}

}  // namespace vm::engine::faces
