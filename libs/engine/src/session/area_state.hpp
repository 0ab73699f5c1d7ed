#pragma once
// An engine area's own state on the session (one per type, made on first use). Only an area's private
// header calls these, for the state type it owns.

#include <engine/session/session.hpp>
#include <memory>
#include <utility>

namespace vm::engine {

template <class T>
T& area_state(Session& session) {
    return session.area_states_.get<T>();
}

template <class T>
T* area_state_if_made(Session& session) {
    return session.area_states_.find<T>();
}

// Makes `state` the area's state of type T, in place of any made before.
template <class T>
void put_area_state(Session& session, std::unique_ptr<T> state) {
    session.area_states_.put(std::move(state));
}

}  // namespace vm::engine
