/*
 * Keeps catalog operations in the order they arrived, with background_ counting those at the front
 * that may wait; a batch taken out and failed goes back ahead of newer ones.
 */
#include <algorithm>
#include <engine/session/write_queue.hpp>
#include <iterator>

namespace vm::engine {

std::span<const catalog::Op> WriteQueue::since(std::size_t mark) const {
    return std::span<const catalog::Op>(ops_).subspan(std::min(mark, ops_.size()));
}

// The front run grows only from its own end: with background_ at 2, mark 3 is refused.
bool WriteQueue::let_background_after(std::size_t mark) {
    if (background_ != mark) return false;
    background_ = ops_.size();
    return true;
}

std::vector<catalog::Op> WriteQueue::take_all() {
    background_ = 0;
    return std::exchange(ops_, {});
}

void WriteQueue::put_back(std::vector<catalog::Op> failed) {
    const std::size_t count = failed.size();
    ops_.insert(ops_.begin(), std::make_move_iterator(failed.begin()), std::make_move_iterator(failed.end()));
    background_ += count;
}

void WriteQueue::clear() {
    ops_.clear();
    background_ = 0;
}

}  // namespace vm::engine
