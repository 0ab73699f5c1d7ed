/*
 * Carries out the copies and moves of an import plan, on several threads where that pays, and
 * returns the results in the plan's order. run_plan takes the transfers out of the plan, lets
 * plan_ahead fetch their tickets, then has workers draw from a shared Queue. A transfer goes
 * through run_guarded into run_transfer, which moves the file, copies it, or copies a raw and
 * converts it to a DNG. Once the workers are joined, fill_slots merges the results with the items
 * the plan had already settled.
 */
#include <fmt/format.h>

#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <engine/import/transfer.hpp>
#include <engine/session/guard.hpp>
#include <limits>
#include <map>
#include <mutex>
#include <preview/memory.hpp>
#include <system_error>
#include <thread>

#include "messages.hpp"

namespace vm::engine::import {
namespace {

constexpr std::string_view kGuardLabel = "import";
constexpr std::string_view kFallbackName = "photo";

std::uint64_t dng_permit_bytes(std::uint64_t file_size) {
    // Tested before multiplying: a product too large for 64 bits would wrap round to a small
    // request, so the maximum stands in for it.
    if (file_size > std::numeric_limits<std::uint64_t>::max() / kDngPermitFactor)
        return std::numeric_limits<std::uint64_t>::max();
    return file_size * kDngPermitFactor;
}

// The transfers of one run_plan behind their two locks, never held together.
struct Queue {
    std::mutex queue_lock;
    std::size_t next = 0;
    // Not owned: it points at run_plan's vector, which must keep its size and outlive the workers.
    std::vector<Transfer>* transfers = nullptr;
    std::mutex results_lock;
    std::vector<std::optional<PreparedItem>> results;
};

// The work of one worker (or of the calling thread): take the next transfer until none is left.
void run_transfers(Queue& queue, const TransferRun& run, const std::atomic<bool>& cancel) {
    for (;;) {
        std::size_t number = 0;
        {
            std::lock_guard lock(queue.queue_lock);
            if (queue.next >= queue.transfers->size()) return;
            number = queue.next++;
        }
        // After a cancel the remaining numbers are still drawn, but their results stay empty; a
        // transfer already under way is not interrupted.
        if (cancel.load(std::memory_order_relaxed)) continue;
        PreparedItem item = run_guarded((*queue.transfers)[number], run.read_file);
        if (run.done) run.done->fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(queue.results_lock);
        queue.results[number] = std::move(item);
    }
}

// The name the transfer's file is to take: the new name, else the source's own.
std::string file_name(const Transfer& transfer) {
    if (transfer.name) return *transfer.name;
    const std::string own_name = path_text(transfer.source.filename());
    return own_name.empty() ? std::string(kFallbackName) : own_name;
}

}  // namespace

unsigned worker_count(std::size_t transfers, std::optional<unsigned> cores) {
    // Zero cores counts as unknown. With a cap of 4, ten transfers give 4 workers, two give 2 and
    // none gives 1.
    const unsigned cap = cores && *cores > 0 ? std::min(*cores, kMaxCopyWorkers) : kUnknownCoreWorkers;
    const std::size_t wanted = std::max<std::size_t>(transfers, 1);
    return static_cast<unsigned>(std::min<std::size_t>(wanted, cap));
}

void plan_ahead(std::vector<Transfer>& transfers) {
    // Grouped so that a placer is asked once for all its transfers. The pointers go into
    // `transfers`, which must not grow or shrink meanwhile.
    std::map<placing::Placer*, std::vector<Transfer*>> by_placer;
    for (auto& t : transfers)
        if (t.placer && !t.ahead) by_placer[t.placer.get()].push_back(&t);
    for (auto& [placer, group] : by_placer) {
        std::vector<placing::Request> requests;
        requests.reserve(group.size());
        for (const Transfer* t : group)
            requests.push_back(
                import_move::plan_ahead(t->source, t->folder, file_name(*t), t->moving, t->waits));
        auto planned = placer->plan_all(std::move(requests));
        if (!planned) {
            base::log::record(base::log::Level::Warn, kLogTarget, "import: {}", planned.error());
            // The group's transfers keep an empty `ahead` and still run.
            continue;
        }
        // Tickets are matched by position, which relies on plan_all returning one for each request
        // in the order given.
        for (std::size_t i = 0; i < group.size(); ++i)
            group[i]->ahead = std::make_shared<placing::Ticket>(std::move((*planned)[i]));
    }
}

PreparedItem run_transfer(const Transfer& transfer, const cmd::convert::RawFileReader* read_file) {
    const std::string source = path_text(transfer.source);
    auto ready = std::make_unique<ReadyFile>();
    ready->info = transfer.info;
    ready->source = transfer.source;
    ready->sidecar = transfer.sidecar;
    const std::string own_name = path_text(transfer.source.filename());
    const std::string name = file_name(transfer);
    const auto expected = preview::Hash128::parse(transfer.info.content_hash);
    // A transfer of no library (a caller of its own) is planned in memory only.
    static const auto in_memory = std::make_shared<placing::Placer>(nullptr);
    placing::Placer& placer = transfer.placer ? *transfer.placer : *in_memory;
    const import_move::Planning planning{&placer, transfer.waits, transfer.ahead};
    if (transfer.moving) {
        auto placed = import_move::place(transfer.source, transfer.folder, name, expected,
                                         transfer.recorded.get(), planning);
        if (!placed) return Failed{source, placed.error()};
        ready->path = placed->path;
        ready->ticket = placed->ticket;
        ready->placed = std::move(*placed);
        return ready;
    }
    // A raw turned into a DNG is copied under a temporary name only: its DNG takes a name, or (the
    // conversion failed) the copy does.
    auto copy = import_move::copy_new(transfer.source, transfer.folder, name, expected,
                                      transfer.recorded.get(), planning, transfer.to_dng);
    if (!copy) return Failed{source, copy.error()};
    ready->path = copy->path;
    ready->ticket = std::move(copy->ticket);
    // A plain copy is finished here, and so is a raw whose copy came back without a ticket, since
    // the conversion reads the ticket's temporary file.
    if (!transfer.to_dng || !ready->ticket) return ready;
    auto& gate = preview::memory::work_gate();
    // A refused permit does not fail the import: its text becomes the error in `dng`, and the
    // raw's copy is kept as when the conversion itself fails. A granted one stays in its local
    // variable until the function returns.
    auto permit =
        gate.acquire(gate.file_request(dng_permit_bytes(transfer.info.file_size), transfer.info.file_size));
    const std::string raw_stem = path_text(ready->path.stem());
    auto dng = permit ? cmd::convert::place_dng(read_file, ready->ticket->temp().native(), std::string(),
                                                ready->path.parent_path(), raw_stem, placer, transfer.waits)
                      : base::unexpected(permit.error().text(own_name));
    if (dng) {
        ready->path = dng->path;
        ready->ticket = std::move(dng->ticket);  // the raw's copy under its temporary name goes
        // Only the format changes: the size and content hash in info still describe the source
        // raw, and that hash is the one fill_slots records.
        ready->info.format = "DNG";
        return ready;
    }
    base::log::record(base::log::Level::Warn, kLogTarget, "import {}: copy as DNG: {}", source, dng.error());
    // n lives in the lambda, so successive calls offer candidates 1, 2, 3 and so on. No call
    // returns nullopt, so the lambda itself sets no limit.
    auto taken = placing::take(*ready->ticket, [folder = transfer.folder, name, n = 1u]() mutable {
        return std::optional<std::filesystem::path>(folder / import_move::candidate_name(name, n++));
    });
    if (!taken) return Failed{source, fmt::format("copy {}: {}", source, taken.error())};
    ready->path = *taken;
    return ready;
}

// A fault inside run_transfer becomes a Failed item for this source, so the worker goes on to the
// next transfer.
PreparedItem run_guarded(const Transfer& transfer, const cmd::convert::RawFileReader* read_file) {
    auto guarded = guard::run(kGuardLabel, [&] { return run_transfer(transfer, read_file); });
    return guarded ? std::move(*guarded) : PreparedItem(Failed{path_text(transfer.source), guarded.error()});
}

void run_plan(Plan& plan, const TransferRun& run, std::vector<PreparedItem>& out,
              const std::atomic<bool>& cancel) {
    std::vector<Transfer> transfers = std::move(plan.transfers);
    plan.transfers.clear();
    // Runs before a worker starts, because it writes `ahead` in the transfers without a lock.
    if (!cancel.load()) plan_ahead(transfers);
    Queue queue;
    queue.transfers = &transfers;
    queue.results.resize(transfers.size());

    const unsigned workers = worker_count(transfers.size(), run.cores.value_or(base::usable_cores()));
    if (workers < 2) {
        run_transfers(queue, run, cancel);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            try {
                threads.push_back(base::spawn_guarded(
                    fmt::format("vm-import-copy-{}", i),
                    [&queue, &run, &cancel] { run_transfers(queue, run, cancel); },
                    [](std::string) {
                        base::log::record(base::log::Level::Error, kLogTarget,
                                          "import: a copy worker stopped unexpectedly");
                    }));
            } catch (const std::system_error&) {
                // a thread that cannot start is left out; the others share its work
            }
        }
        if (threads.empty()) run_transfers(queue, run, cancel);
        // The threads hold references to queue, and fill_slots reads the results without a lock,
        // so all of them must have ended first.
        for (auto& thread : threads) thread.join();
    }

    fill_slots(plan.slots, queue.results, run.known_hashes, out);
}

void fill_slots(std::vector<Slot>& slots, std::vector<std::optional<PreparedItem>>& results,
                KnownHashes* known_hashes, std::vector<PreparedItem>& out) {
    std::size_t next_result = 0;
    for (auto& slot : slots) {
        if (slot.item) {
            out.push_back(std::move(*slot.item));
            continue;
        }
        if (next_result >= results.size()) continue;
        // Advances past an empty result too, which keeps slots and results in step: with slots
        // settled, open, open and results none, B, `out` receives the settled item and B.
        auto& result = results[next_result++];
        if (!result) continue;
        // emplace leaves a hash that is already known with the id it has; a new one is entered
        // without an id.
        if (const auto* ready = std::get_if<std::unique_ptr<ReadyFile>>(&*result);
            ready && known_hashes && !(*ready)->info.content_hash.empty())
            known_hashes->emplace((*ready)->info.content_hash, std::nullopt);
        out.push_back(std::move(*result));
    }
    slots.clear();
}

}  // namespace vm::engine::import
