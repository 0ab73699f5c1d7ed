#pragma once
// Undo steps and the coalesced edit of a gesture.

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace vm::engine {

// A folder rename on disk that belongs to a step.
struct FolderMove {
    std::string from;  // the folder as it is on disk when the step is applied
    std::string to;
};

// One step of the undo or redo stack: applying `op` performs the step.
struct UndoEntry {
    catalog::Op op;
    std::string label;
    std::optional<FolderMove> folder_move;
    // The job that still commits into this step (Session::JobCommits); none once the job ended.
    std::optional<std::uint64_t> job;
};

// The open coalesced edit (a slider or crop drag); at most one per session.
struct Interaction {
    std::string label;
    catalog::SettingsHandle before;  // the photo's settings when the gesture began
    catalog::PhotoId photo;
};

// The one photo an operation concerns, or nothing (batches are looked into 8 levels deep).
std::optional<catalog::PhotoId> single_photo(const catalog::Op& op, unsigned depth = 0);

}  // namespace vm::engine
