#pragma once
// The session's face-recognition state, for the face code of the engine alone (this folder, the face
// commands and the face model commands); the rest reach it through the operations of
// engine/faces/state.hpp.

#include <engine/faces/state.hpp>

namespace vm::engine::faces {

// The session's face state, made on first use.
FacesState& state(Session& session);

}  // namespace vm::engine::faces
