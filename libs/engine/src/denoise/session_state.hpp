#pragma once
// The session's AI-denoise state, for the AI-denoise code of the engine alone (this folder, the denoise
// commands and the denoise model commands); the rest reach it through the operations of
// engine/denoise/state.hpp.

#include <engine/denoise/state.hpp>

namespace vm::engine::denoise {

// The session's state, made on first use.
State& state(Session& session);

}  // namespace vm::engine::denoise
