#pragma once
// A whole import in one call on the session's thread: the job, the walk of the sources, the probes,
// copies and moves, and the commit. The probe results of the run go back to the session for the next
// scan or import. The import scan on the session's thread takes and gives back the same cache.
//
//   auto report = import::import_with(session, {"/card/DCIM"}, options);

#include <engine/import/options.hpp>
#include <engine/import/report.hpp>
#include <engine/import/scan.hpp>
#include <engine/session/error.hpp>
#include <string>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

Expected<ImportReport> import_with(Session& session, const std::vector<std::string>& paths,
                                   const ImportOptions& options);

// The candidates of the paths, nothing imported; the scan's probes become the session's probe cache.
std::vector<ImportCandidate> scan(Session& session, const std::vector<std::string>& paths);

}  // namespace vm::engine::import
