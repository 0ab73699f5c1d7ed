#include "engine/testing/area_states.hpp"

#include "denoise/session_state.hpp"
#include "faces/session_state.hpp"
#include "segment/session_state.hpp"

namespace vm::engine::testing {

denoise::State& denoise_state(Session& session) {
    return denoise::state(session);
}

faces::FacesState& faces_state(Session& session) {
    return faces::state(session);
}

segment::Segmenter& segmenter(Session& session) {
    return segment::segmenter(session);
}

}  // namespace vm::engine::testing
