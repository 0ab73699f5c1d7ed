#include "session/change_queue.hpp"

#include <algorithm>
#include <iterator>

namespace vm::engine {

std::vector<catalog::Op> ChangeQueue::since(std::size_t mark) const {
    const auto& queued = s_.pending_;
    return {queued.begin() + static_cast<std::ptrdiff_t>(std::min(mark, queued.size())), queued.end()};
}

void ChangeQueue::clear() {
    s_.pending_.clear();
    s_.background_ops_ = 0;
}

void ChangeQueue::forget_steps() {
    s_.undo_.clear();
    s_.redo_.clear();
}

void ChangeQueue::keep_sidecars() {
    if (s_.depth_ != 0) s_.skip_sidecar_write_ = true;
}

void ChangeQueue::write_in_background() {
    if (s_.depth_ == 1) s_.persist_later_ = true;
}

}  // namespace vm::engine
