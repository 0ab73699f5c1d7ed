#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <condition_variable>
#include <deque>
#include <engine/import/job.hpp>
#include <engine/import/pipeline.hpp>
#include <mutex>
#include <system_error>
#include <thread>

#include "messages.hpp"

namespace vm::engine::import {
namespace {

// A queued transfer and, once it has run, its result (none: skipped on cancel).
struct Queued {
    Transfer transfer;
    std::optional<PreparedItem> result;
    bool done = false;
};

struct Slice {
    Prepared prepared;
    std::vector<Slot> slots;  // the places of the items after its planning, some held for transfers
    std::size_t first = 0;    // the number of its first transfer among all the pipeline's transfers
    std::size_t count = 0;
    bool settled = false;  // its transfers' results are among its items
};

}  // namespace

// The queue and the slices. The queue, `next` and `closing` are shared with the workers behind
// `lock`; the slices and the job's known hashes belong to the thread that owns the pipeline.
struct PreparePipeline::State {
    State(ImportJob& j, const std::atomic<bool>& c) : job(j), cancel(c) {}

    ImportJob& job;
    const std::atomic<bool>& cancel;
    std::mutex lock;
    std::condition_variable work;      // a transfer was queued, or the pipeline closes
    std::condition_variable finished;  // a transfer is done
    std::deque<Queued> queue;          // the transfers of the slices not settled, numbered from `base` on
    std::size_t base = 0;
    std::size_t next = 0;  // the number of the next transfer to start
    bool closing = false;
    std::vector<std::thread> threads;
    unsigned thread_cap = 0;
    std::deque<Slice> slices;

    const cmd::convert::RawFileReader* read_file() const { return job.read_file ? &*job.read_file : nullptr; }

    // Runs the next queued transfer with the lock released meanwhile; false when none waits.
    bool run_one(std::unique_lock<std::mutex>& held) {
        if (next >= base + queue.size()) return false;
        Queued& q = queue[next - base];  // stays in place: only settled transfers leave the queue
        ++next;
        held.unlock();
        std::optional<PreparedItem> item;
        if (!cancel.load(std::memory_order_relaxed)) {
            item = run_guarded(q.transfer, read_file());
            job.done->fetch_add(1, std::memory_order_relaxed);
        }
        held.lock();
        q.result = std::move(item);
        q.done = true;
        finished.notify_all();
        return true;
    }

    // A worker: the queued transfers in order, until the pipeline closes with none left.
    void serve() {
        std::unique_lock held(lock);
        for (;;) {
            if (run_one(held)) continue;
            if (closing) return;
            work.wait(held);
        }
    }

    // With `lock` held: workers for the transfers waiting, up to the cap.
    void start_threads() {
        const std::size_t waiting = base + queue.size() - next;
        while (threads.size() < std::min<std::size_t>(thread_cap, waiting)) {
            const std::size_t number = threads.size();
            try {
                threads.push_back(base::spawn_guarded(
                    fmt::format("vm-import-copy-{}", number), [this] { serve(); },
                    [](std::string) {
                        base::log::record(base::log::Level::Error, kLogTarget,
                                          "import: a copy worker stopped unexpectedly");
                    }));
            } catch (const std::system_error&) {
                thread_cap = static_cast<unsigned>(threads.size());  // the owner runs what is left
            }
        }
    }

    bool all_done(const Slice& slice) const {
        for (std::size_t i = slice.first; i < slice.first + slice.count; ++i)
            if (!queue[i - base].done) return false;
        return true;
    }

    // Waits for the slice's transfers (running them here when no worker could start) and puts their
    // results among its items. Slices settle in order, so that theirs are the oldest in the queue.
    void settle(Slice& slice) {
        if (slice.settled) return;
        std::vector<std::optional<PreparedItem>> results;
        {
            std::unique_lock held(lock);
            while (!all_done(slice))
                if (!(threads.empty() && run_one(held))) finished.wait(held);
            results.reserve(slice.count);
            for (std::size_t i = 0; i < slice.count; ++i) results.push_back(std::move(queue[i].result));
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(slice.count));
            base += slice.count;
        }
        fill_slots(slice.slots, results, &job.known_hashes, slice.prepared.items);
        slice.settled = true;
    }

    void settle_all() {
        for (auto& slice : slices) settle(slice);
    }

    bool pending(const std::function<bool(const Transfer&)>& same) {
        const std::lock_guard held(lock);
        return std::any_of(queue.begin(), queue.end(), [&](const Queued& q) { return same(q.transfer); });
    }
};

PreparePipeline::PreparePipeline(ImportJob& job, const std::atomic<bool>& cancel)
    : state_(std::make_unique<State>(job, cancel)) {
    state_->thread_cap = worker_count(kMaxCopyWorkers, job.cores.value_or(base::usable_cores()));
}

PreparePipeline::~PreparePipeline() {
    {
        const std::lock_guard held(state_->lock);
        state_->closing = true;
    }
    state_->work.notify_all();
    for (auto& thread : state_->threads) thread.join();
    state_->threads.clear();
    for (auto& slice : state_->slices) {
        state_->settle(slice);
        Prepared::rollback(slice.prepared);
    }
}

void PreparePipeline::add(const std::vector<std::filesystem::path>& files) {
    State& s = *state_;
    Slice slice;
    Plan plan;
    const EarlierTransfers earlier{
        [&s](const std::function<bool(const Transfer&)>& same) { return s.pending(same); },
        [&s] { s.settle_all(); }};
    ImportJob::plan_files(s.job, files, s.cancel, slice.prepared, plan, earlier);
    if (!s.cancel.load()) plan_ahead(plan.transfers);
    slice.slots = std::move(plan.slots);
    slice.count = plan.transfers.size();
    {
        const std::lock_guard held(s.lock);
        slice.first = s.base + s.queue.size();
        for (auto& transfer : plan.transfers)
            s.queue.push_back(Queued{std::move(transfer), std::nullopt, false});
        s.start_threads();
    }
    s.work.notify_all();
    s.slices.push_back(std::move(slice));
}

std::size_t PreparePipeline::size() const {
    return state_->slices.size();
}

std::optional<Prepared> PreparePipeline::take(bool wait) {
    State& s = *state_;
    if (s.slices.empty()) return std::nullopt;
    Slice& front = s.slices.front();
    if (!front.settled && !wait) {
        const std::lock_guard held(s.lock);
        if (!s.all_done(front)) return std::nullopt;
    }
    s.settle(front);
    Prepared out = std::move(front.prepared);
    s.slices.pop_front();
    return out;
}

}  // namespace vm::engine::import
