#pragma once
// The file moves of one step written down before the first file moves: the photo files of a rename or
// of an undo or redo, with the sidecars each move will create, and the folder a folder move renames.
// The session keeps it in the library folder as "moves.plan" (replaced whole, synced) until the
// catalog change that follows the moves is in the journal, and empties it then. A library opened with
// a plan still in it was left in the middle of the moves: `settle` finishes or rolls back each move by
// what is on disk (the new name present and the old one gone: the photo takes the new name; otherwise
// it keeps the old one), its sidecars with it, and gives the catalog changes that make the library
// point where the files are.
//
//   auto plan = rename::plan_moves(fs, pairs, folder);   // before moving
//   auto ops = rename::settle(fs, catalog, *plan);       // when the library opens again

#include <catalog/catalog.hpp>
#include <catalog/op.hpp>
#include <engine/rename/moves.hpp>
#include <engine/undo.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::rename {

// The name of the plan's file in the library folder.
inline constexpr std::string_view kMovePlanFile = "moves.plan";

// A sidecar that a photo's move will create at `to` from `from` (nothing was at `to` when planned).
struct PlannedSidecar {
    std::string from;
    std::string to;
    bool stem = false;  // named after the photo's stem (may be shared with another photo of that stem)
};

struct PlannedMove {
    std::string from;
    std::string to;
    std::vector<PlannedSidecar> sidecars;
};

struct MovePlan {
    std::vector<PlannedMove> files;
    std::optional<FolderMove> folder;
};

// What settling a plan did, for the user's notice.
struct Settled {
    std::vector<catalog::Op> ops;  // the catalog changes that make the library follow the files
    std::size_t finished = 0;      // photo files (and folders) found at their new names
    std::size_t rolled_back = 0;   // found at their old names
};

// The plan of moving `pairs` (photo files) and renaming `folder`, as `move_all` and the folder move will.
MovePlan plan_moves(MoveFs& fs, const MovePairs& pairs, const std::optional<FolderMove>& folder);

std::string to_text(const MovePlan& plan);
// None for an empty text (no plan) or one that is not a plan.
std::optional<MovePlan> plan_from_text(std::string_view text);

// Completes or undoes the plan's moves on disk by what is there, and the catalog changes that follow.
Settled settle(MoveFs& fs, const catalog::Catalog& catalog, const MovePlan& plan);

}  // namespace vm::engine::rename
