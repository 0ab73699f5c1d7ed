// The file-system answer cache on a fake clock, with threads started by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <base/thread.hpp>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>
#include <ui/kit/fs_cached.hpp>
#include <vector>

#include "gui_fixture.hpp"

namespace vm::ui::kit {
namespace {

// Thread bodies kept until the test runs them.
struct HeldThreads {
    std::vector<std::function<void()>> bodies;
    bool refuse = false;
    Spawn spawn() {
        return [this](std::function<void()> body) {
            if (refuse) return false;
            bodies.push_back(std::move(body));
            return true;
        };
    }
    void run_all() {
        auto now = std::move(bodies);
        bodies.clear();
        for (auto& b : now) b();
    }
};

struct FsCache {
    testing::Gui gui;
    HeldThreads threads;
    int queries = 0;
    int repaints = 0;
    std::optional<int> ask(std::string_view kind, std::string_view path, double now, double age) {
        gui.ctx.make_current();
        return kit::fs_cached<int>(
            kind, path, now, age,
            [this](const std::string& p) { return ++queries * 100 + static_cast<int>(p.size()); },
            [this] { ++repaints; }, threads.spawn());
    }
};

TEST(FsCached, AnswersAgeOnTheClockAndEntriesAreSeparate) {
    FsCache c;
    // First call: nothing yet, one query started; calls during it start nothing.
    EXPECT_EQ(c.ask("subfolders", "/a", 10.0, 2.0), std::nullopt);
    EXPECT_EQ(c.threads.bodies.size(), 1u);
    EXPECT_EQ(c.ask("subfolders", "/a", 13.0, 2.0), std::nullopt);
    EXPECT_EQ(c.threads.bodies.size(), 1u);
    c.threads.run_all();
    EXPECT_EQ(c.repaints, 1);
    // Age from the start of the previous query: 11.9 is not due, 12.0 is.
    EXPECT_EQ(c.ask("subfolders", "/a", 11.9, 2.0), std::optional(102));
    EXPECT_TRUE(c.threads.bodies.empty());
    EXPECT_EQ(c.ask("subfolders", "/a", 12.0, 2.0), std::optional(102));
    EXPECT_EQ(c.threads.bodies.size(), 1u);
    // During the refresh the old answer stays.
    EXPECT_EQ(c.ask("subfolders", "/a", 12.5, 2.0), std::optional(102));
    c.threads.run_all();
    EXPECT_EQ(c.ask("subfolders", "/a", 12.6, 2.0), std::optional(202));
    // The clock going back makes the entry due at once.
    EXPECT_EQ(c.ask("subfolders", "/a", 1.0, 2.0), std::optional(202));
    EXPECT_EQ(c.threads.bodies.size(), 1u);
    c.threads.run_all();
    // Another path, another kind: entries of their own.
    EXPECT_EQ(c.ask("subfolders", "/bb", 1.0, 2.0), std::nullopt);
    EXPECT_EQ(c.ask("is-dir", "/a", 1.0, 5.0), std::nullopt);
    EXPECT_EQ(c.threads.bodies.size(), 2u);
    c.threads.run_all();
    // An infinite age asks once per key.
    const double forever = std::numeric_limits<double>::infinity();
    EXPECT_EQ(c.ask("import-source", "/x", 0.0, forever), std::nullopt);
    c.threads.run_all();
    const auto first = c.ask("import-source", "/x", 1e9, forever);
    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(c.threads.bodies.empty());
}

TEST(FsCached, AFailedQueryKeepsTheOldAnswerAndAThreadThatCannotStartWaits) {
    FsCache c;
    EXPECT_EQ(c.ask("is-dir", "/p", 0.0, 5.0), std::nullopt);
    c.threads.run_all();
    EXPECT_EQ(c.ask("is-dir", "/p", 1.0, 5.0), std::optional(102));
    // A query that throws: without the guard its exception would end the process; here the old
    // answer stays, running is cleared and the entry is due again after the age.
    c.gui.ctx.make_current();
    const auto failing = [](const std::string&) -> int { throw std::runtime_error("volume gone"); };
    EXPECT_EQ(kit::fs_cached<int>(
                  "is-dir", "/p", 5.0, 5.0, failing, [] {}, c.threads.spawn()),
              std::optional(102));
    c.threads.run_all();
    EXPECT_EQ(c.ask("is-dir", "/p", 9.9, 5.0), std::optional(102));
    EXPECT_TRUE(c.threads.bodies.empty());
    EXPECT_EQ(c.ask("is-dir", "/p", 10.0, 5.0), std::optional(102));
    EXPECT_EQ(c.threads.bodies.size(), 1u) << "running was cleared by the failed query";
    c.threads.run_all();
    // A thread that cannot start: the start time stays, so the next attempt waits for the age.
    c.threads.refuse = true;
    EXPECT_EQ(c.ask("subfolders", "/q", 0.0, 2.0), std::nullopt);
    c.threads.refuse = false;
    EXPECT_EQ(c.ask("subfolders", "/q", 1.0, 2.0), std::nullopt);
    EXPECT_TRUE(c.threads.bodies.empty());
    EXPECT_EQ(c.ask("subfolders", "/q", 2.0, 2.0), std::nullopt);
    EXPECT_EQ(c.threads.bodies.size(), 1u);
}

TEST(FsCached, RealThreadIsNamedAndAsksForARepaint) {
    testing::Gui gui;
    std::atomic<int> repaints{0};
    std::string name;
    // The query answers only once the first call has returned, so that call sees no answer yet.
    std::atomic<bool> asked{false};
    const auto query = [&name, &asked](const std::string& p) {
        while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        name = std::string(base::current_thread_name().value_or(""));
        return p.size();
    };
    EXPECT_EQ(kit::fs_cached<std::size_t>("is-dir", "/real", 0.0, 5.0, query, [&] { ++repaints; }),
              std::nullopt);
    asked = true;
    for (int i = 0; i < 200 && repaints == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(repaints, 1);
    gui.ctx.make_current();
    EXPECT_EQ(kit::fs_cached<std::size_t>("is-dir", "/real", 0.1, 5.0, query, [] {}),
              std::optional<std::size_t>(5));
    EXPECT_EQ(name, "vm-fs-list");
}

}  // namespace
}  // namespace vm::ui::kit
