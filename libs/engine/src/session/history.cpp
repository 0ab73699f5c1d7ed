/*
 * Holds undo and redo as two stacks, newest step at the back, each step carrying the op that
 * reverts it. A new change clears redo and goes on undo; `take` removes the newest step of one
 * side, and then either `applied` pushes its inverse on the other side or `put_back` returns it.
 * While a job is committing, its changes gather in one batch step that carries the job's id until
 * `end_job` clears it.
 */
#include <algorithm>
#include <catalog/held_bytes.hpp>
#include <engine/session/history.hpp>
#include <iterator>

namespace vm::engine {

void History::end_job(std::uint64_t job, std::string_view label) {
    for (UndoEntry& e : undo_)
        if (e.job == job) {
            e.job.reset();
            e.label = std::string(label);
        }
}

void History::record(catalog::Op inverse, std::string_view label) {
    // Redo steps were made for the state before this change, so they go even when the change only
    // joins a job's step.
    redo_.clear();
    if (committing_job_) {
        const auto owned = std::find_if(undo_.begin(), undo_.end(),
                                        [&](const UndoEntry& e) { return e.job == committing_job_; });
        if (owned != undo_.end()) {
            // Undone in the opposite order: the newest change's inverse goes first.
            auto& ops = std::get<catalog::Op::Batch>(owned->op.kind).ops;
            // Front insertion: after changes 1, 2 and 3 the batch holds the inverses 3, 2, 1.
            ops.insert(ops.begin(), std::move(inverse));
            return;
        }
    }
    // The oldest steps beyond the cap go, except those of jobs still committing.
    for (auto it = undo_.begin(); undo_.size() >= kMaxSteps && it != undo_.end();)
        it = it->job ? std::next(it) : undo_.erase(it);
    if (committing_job_) {
        // A job's first change is wrapped in a batch at once, because the branch above reads the
        // step of a committing job as a batch.
        catalog::Op::Batch batch;
        batch.ops.push_back(std::move(inverse));
        undo_.push_back({catalog::Op{std::move(batch)}, std::string(label), std::nullopt, committing_job_});
    } else {
        undo_.push_back({std::move(inverse), std::string(label), std::nullopt, std::nullopt});
    }
}

void History::record_with_folder(catalog::Op inverse, std::string_view label, FolderMove move) {
    // With no job set, `record` pushes a step of its own, so `undo_.back()` below is that step.
    // Under a job the change could join an older step and the folder move would land on another
    // one.
    const std::optional<std::uint64_t> job = commit_into(std::nullopt);
    record(std::move(inverse), label);
    committing_job_ = job;
    undo_.back().folder_move = std::move(move);
}

void History::merge_newest(std::size_t n, std::string_view label) {
    if (n < 2 || undo_.size() < n) return;
    // A step holds a single folder move, which a merged batch would lose, so nothing is merged if
    // one of the steps has it.
    for (std::size_t i = undo_.size() - n; i < undo_.size(); ++i)
        if (undo_[i].folder_move) return;
    catalog::Op::Batch batch;
    batch.ops.reserve(n);
    // Taken from the back, so steps A, B, C with `n` = 2 become A and the batch C, B.
    for (std::size_t i = 0; i < n; ++i) {
        batch.ops.push_back(std::move(undo_.back().op));
        undo_.pop_back();
    }
    undo_.push_back({catalog::Op{std::move(batch)}, std::string(label), std::nullopt, std::nullopt});
}

void History::relabel_newest(std::string_view label) {
    if (!undo_.empty()) undo_.back().label = std::string(label);
}

std::optional<UndoEntry> History::take(Side side) {
    const auto take_newest = [](auto& steps) -> std::optional<UndoEntry> {
        if (steps.empty()) return std::nullopt;
        UndoEntry e = std::move(steps.back());
        steps.pop_back();
        return e;
    };
    return side == Side::Undo ? take_newest(undo_) : take_newest(redo_);
}

void History::put_back(Side side, UndoEntry step) {
    if (side == Side::Undo)
        undo_.push_back(std::move(step));
    else
        redo_.push_back(std::move(step));
}

void History::applied(Side side, catalog::Op inverse, std::string label,
                      const std::optional<FolderMove>& move) {
    std::optional<FolderMove> back;
    // The opposite step moves the folder the other way.
    if (move) back = FolderMove{move->to, move->from};
    UndoEntry e{std::move(inverse), std::move(label), std::move(back), std::nullopt};
    if (side == Side::Undo)
        redo_.push_back(std::move(e));
    else
        undo_.push_back(std::move(e));
}

void History::clear() {
    undo_.clear();
    redo_.clear();
}

std::uint64_t History::held_bytes() const {
    std::uint64_t steps = 0;
    for (const UndoEntry& e : undo_) steps += sizeof(UndoEntry) + catalog::op_bytes(e.op);
    for (const UndoEntry& e : redo_) steps += sizeof(UndoEntry) + catalog::op_bytes(e.op);
    return steps;
}

}  // namespace vm::engine
