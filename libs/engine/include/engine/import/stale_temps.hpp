#pragma once
// Temporary files a killed process left behind: the import's verified copies ".velmora-import-{pid}-{n}.tmp"
// and the crash-safe writer's ".velmora-{pid}-{n}.tmp" (sidecars, exports). One is stale when its
// process is gone, or when it carries this process's id but is older than this process (an earlier
// holder of the id). Files of another live process are left alone, and so are the placer's planned
// files (".velmora-place-…", import/placer.hpp): only the plan that names one removes it.
//
//   import_move::sweep_stale_temps_once(folder);  // before the import or a sidecar writes there

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vm::engine::import_move {

// Removes the stale temporary files directly inside `folder`; returns how many were removed.
std::size_t sweep_stale_temps(const std::filesystem::path& folder);
// As `sweep_stale_temps`, at most once per folder in this process.
void sweep_stale_temps_once(const std::filesystem::path& folder);
// Sweeps `root` and its folders down to `depth` levels (symbolic links are not followed).
std::size_t sweep_stale_temps_under(const std::filesystem::path& root, unsigned depth);

// The temporary file name of the import's placer for this process: ".velmora-import-{pid}-{n}.tmp".
std::string placer_temp_name(std::uint64_t n);

}  // namespace vm::engine::import_move
