#pragma once
// The undo history: the steps that undo the latest changes, the newest last, and the steps that redo what
// was undone. A new change empties the redo side; undo and redo take the newest step of one side and, once
// it is applied, put its inverse on the other. At most kMaxSteps are kept to undo, the oldest going first.
//
// A job that commits over many frames (an import's batches) owns one step: every change recorded while
// the job commits goes into it, the cap drops no step of a job that has not ended, and the job's end gives
// the step its label.

#include <catalog/op.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <engine/undo.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine {

class History {
  public:
    // The most steps kept to undo.
    static constexpr std::size_t kMaxSteps = 1'000;

    // The two sides a step is taken from: undo takes from Undo and puts the inverse on Redo, redo the
    // other way.
    enum class Side : std::uint8_t { Undo, Redo };

    // The steps to undo and to redo, the newest last.
    const std::deque<UndoEntry>& undo() const { return undo_; }
    const std::vector<UndoEntry>& redo() const { return redo_; }

    // Names a new job.
    std::uint64_t new_job() { return ++jobs_; }
    // Makes `job` the one whose step the changes recorded from now go into (none: each is a step of its
    // own); the result is the job it was before.
    std::optional<std::uint64_t> commit_into(std::optional<std::uint64_t> job) {
        return std::exchange(committing_job_, job);
    }
    // The job's step gets `label` and belongs to no job any longer.
    void end_job(std::uint64_t job, std::string_view label);

    // A change was made and `inverse` undoes it. Nothing is left to redo. While a job commits, the change
    // goes into the job's step when it has one, undone before what the step held; otherwise it becomes the
    // newest step, labelled `label`, the oldest steps beyond the cap going first.
    void record(catalog::Op inverse, std::string_view label);
    // The same for a change that also renamed a folder on disk, which its undo renames back: its step is
    // its own, whatever job commits.
    void record_with_folder(catalog::Op inverse, std::string_view label, FolderMove move);
    // Merges the newest n steps to undo into one labelled step (nothing unless 2 <= n <= their number and
    // none of them renames a folder).
    void merge_newest(std::size_t n, std::string_view label);
    // Gives the newest step to undo a new label (nothing when there is none).
    void relabel_newest(std::string_view label);

    // Takes the newest step of `side` off it, to be applied; none when the side is empty.
    std::optional<UndoEntry> take(Side side);
    // A step taken from `side` that could not be applied goes back where it was.
    void put_back(Side side, UndoEntry step);
    // A step taken from `side` was applied and `inverse` reverts it: the inverse goes onto the other side
    // under the step's label, renaming the step's folder (`move`) back.
    void applied(Side side, catalog::Op inverse, std::string label, const std::optional<FolderMove>& move);

    // Both sides empty, so that the history starts afresh.
    void clear();

    // The memory the steps of both sides hold.
    std::uint64_t held_bytes() const;

  private:
    std::deque<UndoEntry> undo_;
    std::vector<UndoEntry> redo_;
    std::uint64_t jobs_ = 0;
    std::optional<std::uint64_t> committing_job_;  // the job whose step a change goes into
};

}  // namespace vm::engine
