#pragma once
// The prepared items of an import and the transfer workers: the planned copies and moves of one
// preparing call run on up to eight scoped threads "vm-import-copy-{i}", each transfer inside the
// fault guard, and their results take the places held for them among the finished items.
//
//   import::Plan plan;  // slots and transfers, filled by the planner
//   import::run_plan(plan, run, out, cancel);

#include <atomic>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/files/dng_write.hpp>
#include <engine/import/place.hpp>
#include <engine/import/report.hpp>
#include <engine/sidecar/read.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <preview/probe.hpp>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

// A file ready to become a new photo.
struct ReadyFile {
    preview::ProbeInfo info;
    std::filesystem::path source;  // as the import was given it
    std::filesystem::path path;    // the file the photo references: the source, its copy or its DNG
    std::optional<import_move::Placed> placed;  // a move's placement, finished or rolled back by the commit
    std::optional<sidecar::SidecarData> sidecar;
    // The plan of the file made for the photo (a copy, a move, a DNG): told when its record is committed,
    // else (the file given up) removing what was placed.
    std::shared_ptr<placing::Ticket> ticket;
};

// The file is the source of a browsed-only photo, which the commit takes into the library.
struct Adopt {
    catalog::PhotoId id;
};

// Probing, copying or moving the file failed; nothing was imported from it.
struct Failed {
    std::string path;
    std::string error;
};

using PreparedItem = std::variant<Adopt, Duplicate, Failed, Kept, std::unique_ptr<ReadyFile>>;

struct Prepared {
    std::vector<PreparedItem> items;
    std::uint64_t scanned = 0;

    // Ready files that the library holds by now (by path, else by content) become duplicates, their
    // placements undone; every other item keeps its place.
    static void revalidate_add(Prepared& prepared, const Session& session);
    // Undoes the placement of every ready item that has one; outcomes are ignored.
    static void rollback(Prepared& prepared);
};

// One planned copy or move.
struct Transfer {
    preview::ProbeInfo info;
    bool moving = false;
    std::optional<std::string> name;  // none: the source's own name
    std::filesystem::path source;
    std::filesystem::path folder;
    std::string stem_key;
    std::string folder_key;
    std::optional<sidecar::SidecarData> sidecar;
    bool to_dng = false;
    // The files the catalog recorded when the run began; none: a file found at a planned name is never
    // taken as the copy.
    std::shared_ptr<const import_move::RecordedPaths> recorded;
    // The placer that plans the copy or move, and the record the new file waits for.
    std::shared_ptr<placing::Placer> placer;
    placing::Waits waits;
    // The file's plan made with the other transfers of its batch (`plan_ahead`); none: it plans its own.
    std::shared_ptr<placing::Ticket> ahead;
};

// A finished item, or (none) the place held for the next transfer's result.
struct Slot {
    std::optional<PreparedItem> item;
};

struct Plan {
    std::vector<Slot> slots;
    std::vector<Transfer> transfers;
};

using KnownHashes = std::unordered_map<std::string, std::optional<catalog::PhotoId>>;

// What the workers read and update of the run they belong to.
struct TransferRun {
    const cmd::convert::RawFileReader* read_file = nullptr;
    std::atomic<std::uint64_t>* done = nullptr;
    KnownHashes* known_hashes = nullptr;  // Ready items' hashes enter with no id
    std::optional<unsigned> cores;        // none: the processors the thread may run on
};

// The most transfers that run at a time.
inline constexpr unsigned kMaxCopyWorkers = 8;
// The cap when the core count is unknown.
inline constexpr unsigned kUnknownCoreWorkers = 4;
// A DNG conversion holds this many times its file's size.
inline constexpr std::uint64_t kDngPermitFactor = 6;

// Threads for `transfers` transfers: at least 1, at most the cores and 8 (4 when cores are unknown).
unsigned worker_count(std::size_t transfers, std::optional<unsigned> cores);

// Plans the files that the transfers with a placer will make, each at the name it would take now, with
// one append of the plan file per placer (the transfers of a job share one), before any is made: each
// transfer's `ahead`. Where the append fails the transfers plan their own files as they go.
void plan_ahead(std::vector<Transfer>& transfers);

// The verified copy, or the placement of a move, of one file, and its DNG when asked: Ready or Failed.
PreparedItem run_transfer(const Transfer& transfer, const cmd::convert::RawFileReader* read_file);

// `run_transfer` inside the fault guard "import": a fault makes the item Failed with the guard's text.
PreparedItem run_guarded(const Transfer& transfer, const cmd::convert::RawFileReader* read_file);

// Carries out the plan's transfers (none when `cancel` is set before they start) and appends the
// items of its slots, transfer results in place of the held ones, in order, to `out`. Leaves the
// plan empty; all workers have ended when it returns.
void run_plan(Plan& plan, const TransferRun& run, std::vector<PreparedItem>& out,
              const std::atomic<bool>& cancel);

// Appends the items of `slots` to `out` in order, the results of the transfers (in the order they
// were planned) in the places held for them; a result that is none (a transfer skipped on cancel)
// leaves out its place. Ready results' hashes enter `known_hashes` with no id. Leaves `slots` empty.
void fill_slots(std::vector<Slot>& slots, std::vector<std::optional<PreparedItem>>& results,
                KnownHashes* known_hashes, std::vector<PreparedItem>& out);

}  // namespace vm::engine::import
