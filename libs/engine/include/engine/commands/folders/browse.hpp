#pragma once
// The folder area: renaming and moving folders on disk with the photos in them, browsing a folder in
// place (its photos join the catalog as Local photos, read where they are), adding browsed photos to
// the library, and forgetting Local photos nobody changed once their folder has not been browsed for
// a number of days.
//
// A folder move is one undo step whose entry carries the move on disk: undo renames the folder back
// through rename_folder_on_disk before the catalog is put back, and follow_folder makes the
// session's remembered folder paths follow it both ways. Paths given by callers are made absolute and
// lexically normal before anything is compared or moved.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vm::catalog {
struct ForgetPlan;
}

namespace vm::engine::cmd::browse {

// A browsed folder's stamp is renewed once it is at least this old.
inline constexpr std::int64_t kStampRefreshSeconds = 3'600;

// The five records of the area, in table order.
std::vector<CommandSpec> specs();

// Moves the folder `from` to `to` on disk, relinks the photos inside it and pushes one undo step
// carrying the move; the number of photos relinked, or the user's message.
base::expected<std::uint64_t, std::string> move_folder(Session& session, const std::string& from,
                                                       const std::string& to);

// The move on disk alone: never replaces anything at `to` (nor at the temporary name of a rename that
// changes only letter case); the user's message on failure.
base::expected<void, std::string> rename_folder_on_disk(const std::string& from, const std::string& to);

// Rewrites the session's remembered folder paths that lie in `from` to lie in `to`.
void follow_folder(Session& session, const std::string& from, const std::string& to);
// One remembered folder key: rewritten when it lies at or below `from`, else unchanged.
void follow_library_folder(std::optional<std::string>& key, const std::string& from, const std::string& to);

// Stamps the browsed folder and the folders of its files as browsed now, without an undo step; a
// folder stamped less than an hour ago is skipped.
void stamp_browsed(Session& session, const std::string& folder, const std::vector<std::string>& files);

// The photos the session still uses: the view, the selection, the active and last active photo, the open
// edit, custom before states and every photo an undo or redo step names.
std::unordered_set<catalog::PhotoId> in_use(Session& session);

// Applies a forget plan's operations one by one, each on its own, logging and skipping a refused one;
// the plan is left counting only the removals that were applied (refused ones count as kept in use).
void apply_forget(Session& session, catalog::ForgetPlan& plan);

}  // namespace vm::engine::cmd::browse
