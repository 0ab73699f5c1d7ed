#pragma once
// One import run: its options, the fixed destination and effective mode, what the library already
// holds, shared progress counters and the hooks it reads files through; and the preparation of its
// files: duplicates by path and content, probing, sidecars, and the copies and moves carried out on
// the transfer workers. Nothing in the catalog changes here.
//
//   auto job = import::ImportJob::make(session, options);
//   auto [files, truncated] = import::ImportJob::expand(*job, paths);
//   auto prepared = import::ImportJob::prepare_files(*job, files, cancel);

#include <atomic>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <engine/import/options.hpp>
#include <engine/import/probe.hpp>
#include <engine/import/transfer.hpp>
#include <engine/store/prefs.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::engine::sidecar {
class FolderStems;
}

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

struct KnownPath {
    catalog::PhotoId id;
    bool local = false;
};

// What the planner of a slice sees of the transfers of slices planned before it that are still
// under way: whether one matches, and a wait until all of them are done and their results taken in.
struct EarlierTransfers {
    std::function<bool(const std::function<bool(const Transfer&)>&)> pending;
    std::function<void()> settle;
};

struct ImportJob {
    ImportOptions options;
    std::string now;
    std::optional<std::filesystem::path> library;
    std::optional<std::filesystem::path> destination;
    std::unordered_map<std::string, KnownPath> known_paths;
    KnownHashes known_hashes;
    // The file of every photo of the catalog, deleted and browsed-only ones too.
    std::shared_ptr<const import_move::RecordedPaths> recorded_paths;
    std::unordered_map<std::string, preview::ProbeInfo> probe_cache;
    std::shared_ptr<std::atomic<std::uint64_t>> total = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> done = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<Prober> probe;
    std::optional<cmd::convert::RawFileReader> read_file;
    std::uint64_t next_seq = 1;
    SidecarNaming sidecar_naming = SidecarNaming::Stem;
    // The owners of the stems photo files share in the folders seen so far.
    std::shared_ptr<sidecar::FolderStems> folder_stems;
    ImportMode mode = ImportMode::Add;
    // The transfer workers' core count; none: the processors the thread may run on.
    std::optional<unsigned> cores;
    // The library's placer, which plans every copy and move before it is made, and the highest photo id
    // handed out when the job was made (the new photos' ids are above it).
    std::shared_ptr<placing::Placer> placer;
    std::uint64_t handed_out = 0;

    // The job for the session's open library, or the plain refusal.
    static base::expected<ImportJob, std::string> make(Session& session, const ImportOptions& options);
    // Gives the job's probe results back to the session (replacing entries of the same path); the job
    // keeps none.
    static void give_back_probes(Session& session, ImportJob& job);
    // The files of the paths (folders walked, the library skipped); adds their number to `total`.
    static Expanded expand(ImportJob& job, const std::vector<std::filesystem::path>& paths);
    // One item or two per file dealt with; see the import plan.
    static Prepared prepare_files(ImportJob& job, const std::vector<std::filesystem::path>& files,
                                  const std::atomic<bool>& cancel);
    // The preparation of `prepare_files` up to its last transfers, which are left planned in `plan`
    // (the earlier ones carried out, their items in `prepared`); a transfer that collides with an
    // earlier one still under way waits for `earlier` to settle first.
    static void plan_files(ImportJob& job, const std::vector<std::filesystem::path>& files,
                           const std::atomic<bool>& cancel, Prepared& prepared, Plan& plan,
                           const EarlierTransfers& earlier);
    // Carries out the plan's transfers and appends its items, in order, to `out`.
    static void run_plan(ImportJob& job, Plan& plan, std::vector<PreparedItem>& out,
                         const std::atomic<bool>& cancel);
};

// The collision key of a file name: its stem without "-{digits}" endings, lower-cased.
std::string stem_key(std::string_view name);

// The reasons a move leaves its source file in place.
inline constexpr std::string_view kKeptInside =
    "already inside the destination or the library: added where it is";
inline constexpr std::string_view kKeptLink =
    "a symbolic link: the file it points to was copied, the link and its target stay";

}  // namespace vm::engine::import
