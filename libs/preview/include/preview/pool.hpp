#pragma once
// JobPool: worker threads that run keyed jobs by priority and hand their results back over a channel.
//
// At most one job per key waits: submitting a key that waits replaces the waiting job (destroyed
// unrun); a job of that key already running is not touched and its result still arrives. Workers
// pick the waiting job with the greatest (priority, sequence): the highest priority first and, among
// equal priorities, the newest submission. Every finished job is delivered with its key and tag on
// the results channel, which the owner drains without blocking (`try_recv`).
//
// Jobs submitted as capped run on at most the cap's number of workers at a time while a cap is set (the
// others wait for another job or for the cap to lift), and a capped job started under a cap runs its
// data-parallel loops on its own worker alone; with no cap they run as any other.
//
// A paused pool runs no job: what is submitted waits (and counts as waiting) until the pause lifts.
//
// The workers start together on the first submission, named "{prefix}{index}". Each job runs under
// the fault guard: a job that faults yields the result `on_fault` makes from the fault's message,
// and the worker goes on. Dropping the pool stops the workers and joins them: a worker finishes the
// job in its hands (its result is dropped) and waiting jobs never run.

#include <tbb/task_arena.h>

#include <algorithm>
#include <base/channel.hpp>
#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vm::preview {

// The renderer's worker count on a machine with `cores` processors: one core is left to the
// interface, at least two and at most six workers run.
constexpr unsigned render_workers(unsigned cores) noexcept {
    constexpr unsigned kMin = 2;
    constexpr unsigned kMax = 6;
    return std::min(std::max(cores > 0 ? cores - 1 : 0, kMin), kMax);
}

template <class K, class R>
class JobPool {
  public:
    using Job = std::function<R()>;
    using FaultResult = std::function<R(std::string message)>;

    struct Done {
        K key;
        std::uint64_t tag = 0;
        R result;
        double elapsed_ms = 0.0;                           // the job's wall time
        std::chrono::steady_clock::time_point finished{};  // when the worker handed the result over
    };

    JobPool(unsigned workers, std::string prefix, FaultResult on_fault)
        : workers_(workers), prefix_(std::move(prefix)), on_fault_(std::move(on_fault)) {
        auto [tx, rx] = base::channel<Done>();
        results_tx_.emplace(std::move(tx));
        results_rx_.emplace(std::move(rx));
    }
    ~JobPool() {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    unsigned workers() const noexcept { return workers_; }
    // Worker threads actually running (a thread that could not start is skipped).
    std::size_t threads() const noexcept { return threads_.size(); }

    // Queues `job` under `key`, replacing a waiting job of an equal key; `tag` is passed through to
    // the job's Done record.
    void submit(K key, std::uint64_t tag, std::uint32_t priority, Job job, bool capped = false) {
        if (!started_) start();
        const std::uint64_t seq = ++sequence_;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(queue_, [&](const Entry& e) { return e.key == key; });
            queue_.push_back(Entry{std::move(key), std::move(job), tag, seq, priority, capped});
        }
        wake_.notify_one();
    }

    // `done` is called on the worker after each finished job's record can be taken by `try_recv`.
    void on_done(std::function<void(const K&)> done) {
        std::lock_guard lock(mutex_);
        on_done_ = std::make_shared<const std::function<void(const K&)>>(std::move(done));
    }

    // At most `workers` capped jobs run at once from now on; 0 lifts the cap. Capped jobs already
    // running finish.
    void set_cap(unsigned workers) {
        {
            std::lock_guard lock(mutex_);
            if (cap_ == workers) return;
            cap_ = workers;
        }
        wake_.notify_all();
    }

    // While paused no waiting job starts; jobs already running finish.
    void set_paused(bool paused) {
        {
            std::lock_guard lock(mutex_);
            if (paused_ == paused) return;
            paused_ = paused;
        }
        wake_.notify_all();
    }

    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    bool is_queued(const K& key) const {
        std::lock_guard lock(mutex_);
        return std::any_of(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.key == key; });
    }

    // Asks `keep(key, priority)` about every waiting job in queue order; the refused ones are removed
    // unrun and their keys returned in that order.
    template <class Rule>
    std::vector<K> reprioritize(Rule&& keep) {
        std::vector<K> dropped;
        std::vector<Entry> gone;  // destroyed outside the lock
        {
            std::lock_guard lock(mutex_);
            std::vector<Entry> kept;
            kept.reserve(queue_.size());
            for (Entry& e : queue_) {
                if (keep(static_cast<const K&>(e.key), e.priority)) {
                    kept.push_back(std::move(e));
                } else {
                    dropped.push_back(e.key);
                    gone.push_back(std::move(e));
                }
            }
            queue_ = std::move(kept);
        }
        return dropped;
    }

    // A finished job's record, without blocking.
    std::optional<Done> try_recv() {
        auto r = results_rx_->try_recv();
        if (!r) return std::nullopt;
        return std::move(*r);
    }

  private:
    struct Entry {
        K key;
        Job job;
        std::uint64_t tag = 0;
        std::uint64_t sequence = 0;
        std::uint32_t priority = 0;
        bool capped = false;
        bool alone = false;  // runs its parallel loops on its worker alone
    };

    void start() {
        started_ = true;
        for (unsigned i = 0; i < workers_; ++i) {
            try {
                threads_.push_back(base::spawn_guarded(prefix_ + std::to_string(i),
                                                       [this, tx = *results_tx_]() mutable { work(tx); }));
            } catch (const std::system_error&) {
                // The pool runs with the workers that did start.
            }
        }
    }

    // The waiting job to run next (the greatest priority, then the newest), none when every waiting job
    // is held by the cap or the pool is paused. Called under the lock.
    std::optional<std::size_t> runnable() const {
        if (paused_) return std::nullopt;
        const bool capped_may_run = cap_ == 0 || running_capped_ < cap_;
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            const Entry& a = queue_[i];
            if (a.capped && !capped_may_run) continue;
            if (!best) {
                best = i;
                continue;
            }
            const Entry& b = queue_[*best];
            if (a.priority > b.priority || (a.priority == b.priority && a.sequence > b.sequence)) best = i;
        }
        return best;
    }

    // Takes the job to run next; nothing once the pool shuts down.
    std::optional<Entry> next() {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> best;
        wake_.wait(lock, [&] {
            if (shutdown_) return true;
            best = runnable();
            return best.has_value();
        });
        if (shutdown_) return std::nullopt;
        Entry picked = std::move(queue_[*best]);
        if (*best + 1 != queue_.size()) queue_[*best] = std::move(queue_.back());
        queue_.pop_back();
        if (picked.capped) ++running_capped_;
        picked.alone = picked.capped && cap_ != 0;
        return picked;
    }

    void work(base::Sender<Done>& tx) {
        while (auto entry = next()) {
            const auto t0 = std::chrono::steady_clock::now();
            auto outcome = base::catch_fault([&] {
                if (!entry->alone) return entry->job();
                tbb::task_arena one_thread(1);
                return one_thread.execute([&] { return entry->job(); });
            });
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            R result = outcome ? std::move(*outcome) : on_fault_(std::move(outcome.error()));
            entry->job = nullptr;  // the job's captures go before the result is handed over
            if (entry->capped) {
                {
                    std::lock_guard lock(mutex_);
                    --running_capped_;
                }
                wake_.notify_all();  // a capped job held back may run now
            }
            K key = entry->key;
            if (!tx.send(Done{std::move(entry->key), entry->tag, std::move(result), ms,
                              std::chrono::steady_clock::now()}))
                return;
            std::shared_ptr<const std::function<void(const K&)>> done;
            {
                std::lock_guard lock(mutex_);
                done = on_done_;
            }
            if (done && *done) (*done)(key);
        }
    }

    const unsigned workers_;
    const std::string prefix_;
    const FaultResult on_fault_;
    std::optional<base::Sender<Done>> results_tx_;
    std::optional<base::Receiver<Done>> results_rx_;
    std::uint64_t sequence_ = 0;
    bool started_ = false;
    std::vector<std::thread> threads_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> queue_;
    unsigned cap_ = 0;  // 0: no cap
    std::shared_ptr<const std::function<void(const K&)>> on_done_;
    unsigned running_capped_ = 0;
    bool paused_ = false;
    bool shutdown_ = false;
};

}  // namespace vm::preview
