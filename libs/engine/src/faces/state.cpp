#include <fmt/format.h>

#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/runtime.hpp>
#include <models/folder.hpp>

#include "faces/session_state.hpp"
#include "session/area_state.hpp"

namespace vm::engine::faces {

void FacesState::library_changed() {
    index.reset({}, 0, std::nullopt);
    scanned.reset(std::nullopt);
    detect_failed.clear();
    in_flight.clear();
    held.clear();
    held_due = 0;
    save_due = false;
    model.reset();
    todo.clear();
    todo_built_at.reset();
    pending.clear();
    model_checked_at.reset();
    retry_at.reset();
    saved_at.reset();
    scanned_due = false;
    ++generation;
}

void library_changed(Session& session) {
    if (auto* made = area_state_if_made<FacesState>(session)) made->library_changed();
}

std::string model_key(const vm::faces::ModelManifest& manifest) {
    return fmt::format("{}@{}", manifest.id, manifest.sha256.value_or("unknown"));
}

FacesState& state(Session& session) {
    return area_state<FacesState>(session);
}

void with_default_face_models(Session& session) {
    state(session).models_dir = models::user_models_folder(models::kFaces);
}

}  // namespace vm::engine::faces
