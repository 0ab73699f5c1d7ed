#pragma once
// An engine area's own state on the session (one per type, made on first use). Only an area's private
// header calls these, for the state type it owns.

#include <engine/session/session.hpp>

namespace vm::engine {

template <class T>
T& area_state(Session& session) {
    return session.area_states_.get<T>();
}

template <class T>
T* area_state_if_made(Session& session) {
    return session.area_states_.find<T>();
}

}  // namespace vm::engine
