#pragma once
// The states the engine's areas keep on a session, for tests and benchmarks outside the engine that set
// them up or read them past the areas' commands (a models folder of their own, a download's registry).

#include <engine/denoise/state.hpp>
#include <engine/faces/state.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>

namespace vm::engine::testing {

// The AI-denoise state, made on first use.
denoise::State& denoise_state(Session& session);
// The face-recognition state, made on first use.
faces::FacesState& faces_state(Session& session);
// The AI-mask facade, made on first use unless the program gave one.
segment::Segmenter& segmenter(Session& session);

}  // namespace vm::engine::testing
