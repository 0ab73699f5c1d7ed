/*
 * Runs an import or a scan from start to finish within one call. An import makes its job, expands
 * the given paths, prepares the files and commits them, and logs how long preparing and committing
 * took. A scan starts from the probe cache taken out of the session's work state and has its
 * output keep the probes in the session before the candidates are returned.
 */
#include <base/log.hpp>
#include <chrono>
#include <engine/import/commit.hpp>
#include <engine/import/job.hpp>
#include <engine/import/one_call.hpp>
#include <engine/session/session.hpp>

#include "messages.hpp"
#include "session/work_state.hpp"

namespace vm::engine::import {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::filesystem::path> as_paths(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

}  // namespace

Expected<ImportReport> import_with(Session& session, const std::vector<std::string>& paths,
                                   const ImportOptions& options) {
    auto job = ImportJob::make(session, options);
    if (!job) return base::unexpected(EngineError::message(std::move(job.error())));
    // The run counts into the session's progress record, which other threads may be reading.
    auto [total, done] = WorkState{session}.count_import();
    job->total = std::move(total);
    job->done = std::move(done);
    const Clock::time_point start = Clock::now();
    auto expanded = ImportJob::expand(*job, as_paths(paths));
    // Nothing sets this flag, so an import started here runs to its end; prepare_files still needs
    // one to look at.
    const std::atomic<bool> never{false};
    Prepared prepared = ImportJob::prepare_files(*job, expanded.files, never);
    ImportJob::give_back_probes(session, *job);
    // Taken before the commit starts: this time covers expanding, preparing and giving back the
    // probes.
    const double preparing = seconds_since(start);
    const Clock::time_point committing = Clock::now();
    auto report = commit_prepared(session, job->options, job->now, std::move(prepared));
    base::log::record(base::log::Level::Debug, kLogTarget,
                      "{} files: walked, probed and transferred in {:.3f} s; committed in {:.3f} s",
                      expanded.files.size(), preparing, seconds_since(committing));
    return report;
}

std::vector<ImportCandidate> scan(Session& session, const std::vector<std::string>& paths) {
    ProbeCache cache = WorkState{session}.take_probe_cache();
    auto sources = as_paths(paths);
    ScanInput input = ScanInput::make(session, sources, std::move(cache));
    // Local to the call, so no one outside can watch it.
    ScanProgress progress;
    ScanOutput out = scan_with(std::move(input), sources, progress);
    out.keep_probes(session);
    return std::move(out.candidates);
}

}  // namespace vm::engine::import
