#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <base/fault.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <future>
#include <preview/pool.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vm::preview {
namespace {

using namespace std::chrono_literals;

// A result: the tag of the job that ran and the name of the thread it ran on, or a fault's message.
struct Ran {
    std::uint64_t tag = 0;
    std::string thread;
    std::string fault;
};
using Pool = JobPool<char, Ran>;

Ran fault_result(std::string message) {
    return Ran{0, {}, std::move(message)};
}

Pool make_pool(unsigned workers) {
    return Pool(workers, "vm-job-", fault_result);
}

// A job that holds its worker until the gate opens.
class Gate {
  public:
    Pool::Job job(std::uint64_t tag) {
        return [this, tag] {
            started_.set_value();
            open_.get_future().wait();
            finished_ = true;
            return Ran{tag, std::string(base::current_thread_name().value_or("")), {}};
        };
    }
    void wait_started() { started_.get_future().wait(); }
    void open() { open_.set_value(); }
    bool finished() const { return finished_.load(); }

  private:
    std::promise<void> started_;
    std::promise<void> open_;
    std::atomic<bool> finished_{false};
};

Pool::Job tagged(std::uint64_t tag) {
    return [tag] { return Ran{tag, std::string(base::current_thread_name().value_or("")), {}}; };
}

// Waits for `n` results, in arrival order.
std::vector<Pool::Done> collect(Pool& pool, std::size_t n) {
    std::vector<Pool::Done> out;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        if (auto d = pool.try_recv()) {
            out.push_back(std::move(*d));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return out;
}

TEST(JobPool, RunsByPriorityThenNewestWithOneWaitingJobPerKey) {
    struct Submit {
        char key;
        std::uint32_t priority;
    };
    struct Case {
        std::vector<Submit> submits;
        std::string order;  // "{key}{tag}" of each run after the gate, tags counting submissions from 1
    };
    const std::vector<Case> cases = {
        {{{'A', 3}, {'B', 10}, {'C', 10}}, "C3B2A1"}, {{{'A', 1}, {'B', 2}, {'C', 3}}, "C3B2A1"},
        {{{'A', 5}, {'B', 5}, {'A', 1}}, "B2A3"},  // the second A replaces the first and ranks below B
        {{{'A', 5}, {'B', 5}, {'A', 5}}, "A3B2"},  // ... and as the newest of its priority
        {{{'A', 7}, {'A', 7}, {'A', 7}}, "A3"},
    };
    for (const Case& c : cases) {
        Pool pool = make_pool(1);
        Gate gate;
        pool.submit('G', 0, 0, gate.job(0));
        gate.wait_started();
        for (std::size_t i = 0; i < c.submits.size(); ++i)
            pool.submit(c.submits[i].key, i + 1, c.submits[i].priority, tagged(i + 1));
        EXPECT_FALSE(pool.is_queued('G')) << "a running job does not wait";
        gate.open();
        const auto done = collect(pool, 1 + c.order.size() / 2);
        std::string order;
        for (std::size_t i = 1; i < done.size(); ++i) order += fmt::format("{}{}", done[i].key, done[i].tag);
        EXPECT_EQ(order, c.order);
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done[0].result.thread, "vm-job-0");
        EXPECT_GE(done[0].elapsed_ms, 0.0);
        EXPECT_EQ(pool.queued(), 0U);
    }
}

TEST(JobPool, SameKeyWhileRunningGivesTwoResults) {
    Pool pool = make_pool(1);
    Gate gate;
    pool.submit('X', 1, 0, gate.job(1));
    gate.wait_started();
    pool.submit('X', 2, 0, tagged(2));
    EXPECT_TRUE(pool.is_queued('X'));
    gate.open();
    const auto done = collect(pool, 2);
    ASSERT_EQ(done.size(), 2U);
    EXPECT_EQ(done[0].tag, 1U);
    EXPECT_EQ(done[1].tag, 2U);
}

TEST(JobPool, ReprioritizeRemovesRefusedJobsUnrun) {
    Pool pool = make_pool(1);
    Gate gate;
    pool.submit('G', 0, 0, gate.job(0));
    gate.wait_started();
    pool.submit('A', 1, 1, tagged(1));
    pool.submit('B', 2, 9, tagged(2));
    pool.submit('C', 3, 4, tagged(3));
    std::vector<std::pair<char, std::uint32_t>> seen;
    EXPECT_EQ(pool.reprioritize([&](char k, std::uint32_t p) {
        seen.emplace_back(k, p);
        return k == 'B';
    }),
              (std::vector<char>{'A', 'C'}));
    EXPECT_EQ(seen, (std::vector<std::pair<char, std::uint32_t>>{{'A', 1}, {'B', 9}, {'C', 4}}));
    EXPECT_EQ(pool.reprioritize([](char, std::uint32_t) { return false; }), std::vector<char>{'B'});
    EXPECT_EQ(pool.queued(), 0U);
    gate.open();
    const auto done = collect(pool, 1);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].key, 'G') << "the running job is not touched";
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pool.try_recv().has_value()) << "a removed job never runs";
}

TEST(JobPool, AFaultIsTheJobsResultAndTheWorkerGoesOn) {
    Pool pool = make_pool(1);
    pool.submit('F', 1, 5, []() -> Ran { base::fault("broken invariant"); });
    pool.submit('T', 2, 1, []() -> Ran { throw std::runtime_error("thrown"); });
    const auto done = collect(pool, 2);
    ASSERT_EQ(done.size(), 2U);
    pool.submit('N', 3, 1, tagged(3));
    const auto after = collect(pool, 1);
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after[0].result.tag, 3U);
    std::vector<std::string> faults;
    for (const auto& d : done) faults.push_back(d.result.fault);
    std::sort(faults.begin(), faults.end());
    EXPECT_EQ(faults, (std::vector<std::string>{"broken invariant", "thrown"}));
}

TEST(JobPool, DroppingJoinsTheWorkersAndRunsNoWaitingJob) {
    std::atomic<int> ran{0};
    Gate gate;
    {
        auto pool = std::make_unique<Pool>(2, "vm-job-", fault_result);
        pool->submit('G', 0, 0, gate.job(0));
        gate.wait_started();
        // Worker 1 may take one waiting job at once; it is held by the gate's second copy.
        Gate second;
        pool->submit('H', 0, 0, second.job(0));
        second.wait_started();
        for (char k : std::string("abcdef"))
            pool->submit(k, 0, 1, [&ran] {
                ++ran;
                return Ran{};
            });
        std::thread drop([&pool] { pool.reset(); });
        std::this_thread::sleep_for(100ms);  // lets the drop set the shutdown before the gates open
        gate.open();
        second.open();
        drop.join();
        EXPECT_TRUE(gate.finished() && second.finished()) << "the drop waits for the running jobs";
    }
    EXPECT_EQ(ran.load(), 0);
}

// With a cap of one, a capped job waits while another capped job runs, and an uncapped job of lower
// priority passes it on a free worker; lifting the cap starts it at once.
TEST(JobPool, ACapHoldsCappedJobsBackAndLetsOthersPass) {
    Pool pool = make_pool(3);
    pool.set_cap(1);
    Gate first;
    pool.submit('a', 1, 5, first.job(1), true);
    first.wait_started();
    Gate second;
    pool.submit('b', 2, 5, second.job(2), true);
    pool.submit('c', 3, 1, tagged(3));
    const auto passed = collect(pool, 1);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].tag, 3u);
    std::this_thread::sleep_for(50ms);  // a free worker had time to take the held job
    EXPECT_EQ(pool.queued(), 1u) << "the second capped job waits";
    pool.set_cap(0);
    second.wait_started();
    EXPECT_EQ(pool.queued(), 0u);
    first.open();
    second.open();
    const auto rest = collect(pool, 2);
    EXPECT_EQ(rest.size(), 2u);

    // Under a cap, a capped job's parallel loops run on its own worker alone.
    const auto threads = [] {
        return Ran{static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()), {}, {}};
    };
    pool.set_cap(1);
    pool.submit('d', 0, 5, threads, true);
    const auto alone = collect(pool, 1);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].result.tag, 1u);
    if (base::usable_cores() > 1) {
        pool.submit('e', 0, 5, threads);
        const auto shared = collect(pool, 1);
        ASSERT_EQ(shared.size(), 1u);
        EXPECT_GT(shared[0].result.tag, 1u);
    }
}

TEST(JobPool, APausedPoolRunsNothingUntilThePauseLifts) {
    Pool pool = make_pool(2);
    pool.set_paused(true);
    pool.submit('a', 1, 5, tagged(1));
    pool.submit('b', 2, 1, tagged(2));
    std::this_thread::sleep_for(50ms);  // a free worker had time to take a job
    EXPECT_FALSE(pool.try_recv().has_value());
    EXPECT_EQ(pool.queued(), 2u);
    EXPECT_TRUE(pool.is_queued('a'));
    pool.submit('a', 3, 5, tagged(3));  // replaces the waiting job of its key, as unpaused
    EXPECT_EQ(pool.queued(), 2u);
    pool.set_paused(false);
    auto ran = collect(pool, 2);
    ASSERT_EQ(ran.size(), 2u);
    std::vector<std::uint64_t> tags{ran[0].tag, ran[1].tag};
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::uint64_t>{2, 3}));

    // Pausing again holds what comes next, not a job already running.
    Gate running;
    pool.submit('c', 4, 5, running.job(4));
    running.wait_started();
    pool.set_paused(true);
    pool.submit('d', 5, 5, tagged(5));
    running.open();
    ran = collect(pool, 1);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].tag, 4u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pool.queued(), 1u);
    pool.set_paused(false);
    EXPECT_EQ(collect(pool, 1).size(), 1u);
}

TEST(JobPool, RenderWorkerCount) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2},
                                                   {4, 3}, {7, 6}, {8, 6}, {64, 6}};
    for (auto [cores, workers] : cases) EXPECT_EQ(render_workers(cores), workers) << cores;
}

}  // namespace
}  // namespace vm::preview
