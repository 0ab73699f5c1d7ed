#include <engine/faces/state.hpp>
#include <faces/runtime.hpp>

namespace vm::engine::faces {

void FacesState::library_changed() {
    index.reset({}, 0, std::nullopt);
    scanned.reset(std::nullopt);
    detect_failed.clear();
    in_flight.clear();
    model.reset();
    todo.clear();
    todo_built_at.reset();
    model_checked_at.reset();
    retry_at.reset();
    saved_at.reset();
    ++generation;
}

}  // namespace vm::engine::faces
