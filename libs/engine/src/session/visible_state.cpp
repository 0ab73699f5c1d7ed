/*
 * Creates the session's visible cache on the first get() and keeps it for later calls, while the
 * byte counts read what is there and answer 0 without creating it.
 */
#include <catalog/ids.hpp>
#include <engine/session/visible_state.hpp>

#include "../view/visible_cache.hpp"

namespace vm::engine {

view::VisibleCache& VisibleState::get() {
    if (!cache_) cache_ = std::make_shared<view::VisibleCache>();
    return *cache_;
}

std::uint64_t VisibleState::set_aside_bytes() const {
    if (!cache_) return 0;
    return (cache_->unfiltered ? cache_->unfiltered->bytes() : 0) + cache_->spare.bytes();
}

std::uint64_t VisibleState::list_bytes() const {
    if (!cache_) return 0;
    // Capacity counts here, so reserved but unused ids are included.
    return cache_->answer.room_bytes() +
           (cache_->shown ? cache_->shown->capacity() * sizeof(catalog::PhotoId) : 0);
}

}  // namespace vm::engine
