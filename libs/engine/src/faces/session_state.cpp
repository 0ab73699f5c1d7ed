/*
 * Empties what belongs to the open library, while downloads, installations, a model being loaded,
 * the enabled flag and the worker stay, and raises the generation so that older results can be
 * told apart.
 */
#include "faces/session_state.hpp"

#include <faces/runtime.hpp>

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

FacesState& state(Session& session) {
    return area_state<FacesState>(session);
}

}  // namespace vm::engine::faces
