/*
 * Runs probe_all over twenty temporary files of 0 to 19 bytes with a prober that answers a file's
 * size as its width, so a width names the list position its result belongs to. Tests wrap that
 * prober to note the calling thread or to fail on chosen files, and vary the core count, the
 * processors in reach and the cancel flag. They then look at the place of the results, the error
 * texts and the progress counter. The number of threads is also checked by itself through
 * probe_threads.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <base/fault.hpp>
#include <chrono>
#include <engine/import/probe.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "one_core.hpp"

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

class ProbeAll : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-probe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        // File i holds i bytes, which ties size, width and index together; f0.jpg is empty and
        // must still give a result.
        for (int i = 0; i < 20; ++i) {
            files_.push_back(base_ / ("f" + std::to_string(i) + ".jpg"));
            std::ofstream(files_.back()) << std::string(static_cast<std::size_t>(i), 'x');
        }
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path base_;
    std::vector<fs::path> files_;
    // Answers the file's size as its width; earlier files take longer, so they finish last.
    Prober sizes_ = [](std::string_view path) -> ProbeResult {
        const auto size = fs::file_size(path);
        // f0 waits 20 ms and f19 waits 1 ms. Sizes stay below 20 here, so the difference stays
        // positive.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 - static_cast<int>(size)));
        preview::ProbeInfo info;
        info.width = static_cast<std::uint32_t>(size);
        return info;
    };
};

TEST_F(ProbeAll, ResultsInListOrderAndProgressReachesItsTotal) {
    ScanProgress progress;
    // The test sets the total itself, because it later asks that done has reached it.
    progress.total = files_.size();
    std::atomic<bool> finished{false};
    std::uint64_t last_seen = 0;
    std::thread watcher([&] {
        for (;;) {
            // The flag is read before the counter, so the pass that sees it set still takes one
            // look at done after probe_all has returned. In the other order the loop could end on
            // a count taken too early.
            const bool last_look = finished.load();
            last_seen = std::max<std::uint64_t>(last_seen, progress.done.load());
            if (last_look) break;
        }
    });
    const auto results = probe_all(&sizes_, files_, progress, 16);
    finished = true;
    // last_seen is a plain integer written by the watcher; the join must come before the main
    // thread reads it.
    watcher.join();
    ASSERT_EQ(results.size(), files_.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i]) << results[i].error();
        EXPECT_EQ(results[i]->width, i);
    }
    EXPECT_EQ(progress.done.load(), progress.total.load());
    EXPECT_EQ(last_seen, files_.size());
}

// Without a core count the probe workers follow the processors the calling thread may run on: one
// processor probes on the calling thread alone, two on at most two workers.
TEST_F(ProbeAll, WorkersCountTheProcessorsTheThreadMayRunOn) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
        const test_support::FirstProcessors only(count);
        // A pass for which the processors do not suffice is skipped, and the other count is still
        // tried.
        if (!only.enough()) continue;
        ASSERT_TRUE(only.confined());
        std::mutex lock;
        std::set<std::thread::id> probers;
        const Prober noted = [&](std::string_view path) {
            {
                // Two workers may call this at once, so the set needs the lock. It is released
                // before sizes_ sleeps, or the probes would run one after another.
                const std::lock_guard held(lock);
                probers.insert(std::this_thread::get_id());
            }
            return sizes_(path);
        };
        ScanProgress progress;
        const auto results = probe_all(&noted, files_, progress);
        ASSERT_EQ(results.size(), files_.size());
        // An upper bound, as one worker may happen to take all the files.
        EXPECT_LE(probers.size(), count);
        if (count == 1) {
            EXPECT_EQ(probers, std::set{std::this_thread::get_id()});
        }
    }
}

TEST_F(ProbeAll, CancelledBeforeTheCall) {
    for (auto cores : {1u, 8u}) {
        ScanProgress progress;
        progress.cancel = true;
        const auto results = probe_all(&sizes_, files_, progress, cores);
        ASSERT_EQ(results.size(), files_.size());
        // The list keeps its full length after a cancel, with an error in each place: "cancelled"
        // with one core, "not probed" with eight.
        for (const auto& r : results) EXPECT_EQ(r.error(), cores == 1 ? "cancelled" : "not probed");
        EXPECT_EQ(progress.done.load(), 0u);
    }
}

TEST_F(ProbeAll, FifoIsRefusedAndNoProberGivesTheExtension) {
    const fs::path fifo = base_ / "x.jpg";
    // Opening a FIFO to read normally waits for a writer, and none comes here. The file must be
    // refused for its type, and the ordinary file after it still gets its result.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScanProgress progress;
    const auto start = std::chrono::steady_clock::now();
    const auto results = probe_all(&sizes_, {fifo, files_[3]}, progress, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(results[0].error(), fifo.string() + ": not a regular file");
    EXPECT_TRUE(results[1]);
    // With a null prober the format is the extension in capitals, cr3 giving CR3, and a name
    // without one gives an empty format. Neither path exists, so the files are not needed for
    // this.
    const auto formats = probe_all(nullptr, {"a/IMG_0001.cr3", "README"}, progress);
    EXPECT_EQ(formats[0]->format, "CR3");
    EXPECT_EQ(formats[1]->format, "");
    EXPECT_TRUE(probe_all(&sizes_, {}, progress).empty());
}

// A fault in the probe of one file (a failed allocation, a broken invariant) is that file's failure;
// the other files are probed, on one thread and on several.
TEST_F(ProbeAll, AFaultFailsItsFileAlone) {
    const Prober faulty = [this](std::string_view path) -> ProbeResult {
        // One failure is a standard exception, the other goes through base::fault; both must come
        // back as the path, a colon and the message.
        if (path == files_[2].native()) throw std::bad_alloc();
        if (path == files_[5].native()) base::fault("broken invariant");
        return sizes_(path);
    };
    for (const unsigned cores : {1u, 8u}) {
        SCOPED_TRACE(cores);
        ScanProgress progress;
        const auto results = probe_all(&faulty, files_, progress, cores);
        ASSERT_EQ(results.size(), files_.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (i == 2) {
                EXPECT_EQ(results[i].error(), files_[i].string() + ": std::bad_alloc");
            } else if (i == 5) {
                EXPECT_EQ(results[i].error(), files_[i].string() + ": broken invariant");
            } else {
                ASSERT_TRUE(results[i]) << results[i].error();
                EXPECT_EQ(results[i]->width, i);
            }
        }
        // Failed files count as done too: 20, not 18.
        EXPECT_EQ(progress.done.load(), files_.size());
    }
}

// In these cases the answer is the smallest of the file count, the core count and 8, but at least
// 1. No core count acts as 4 for 20 files.
TEST(ProbeThreads, Count) {
    EXPECT_EQ(probe_threads(3, 16), 3u);
    EXPECT_EQ(probe_threads(20, 16), 8u);
    EXPECT_EQ(probe_threads(20, std::nullopt), 4u);
    EXPECT_EQ(probe_threads(20, 1), 1u);
    EXPECT_EQ(probe_threads(0, 8), 1u);
}

}  // namespace
}  // namespace vm::engine::import
