#pragma once
// The changes applied to the catalog and waiting for the journal's next append, the oldest first, and how
// many of them, counted from the oldest, may be written in the background. They all go there only when
// that count is the queue's length: a change that must be saved before its command answers keeps every
// change queued after it in the foreground too.

#include <catalog/op.hpp>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace vm::engine {

class WriteQueue {
  public:
    const std::vector<catalog::Op>& ops() const { return ops_; }
    std::size_t size() const { return ops_.size(); }
    bool empty() const { return ops_.empty(); }
    // The changes queued after the first `mark` of them (none when no more are queued).
    std::span<const catalog::Op> since(std::size_t mark) const;

    // Queues a change, to be written in the foreground unless let go later.
    void push(catalog::Op op) { ops_.push_back(std::move(op)); }
    // The changes queued after the first `mark` may be written in the background, when all of those before
    // them may; false, and nothing changes, when some of those may not.
    bool let_background_after(std::size_t mark);
    // Changes are queued and all of them may be written in the background.
    bool all_in_background() const { return !ops_.empty() && background_ == ops_.size(); }

    // Moves every queued change out, for a background write, leaving none.
    std::vector<catalog::Op> take_all();
    // A failed background write's changes go back in front of those queued since, still free to be written
    // in the background.
    void put_back(std::vector<catalog::Op> failed);
    // The queued changes are written (or dropped): none is left.
    void clear();

  private:
    std::vector<catalog::Op> ops_;
    std::size_t background_ = 0;
};

}  // namespace vm::engine
