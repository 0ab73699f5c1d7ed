// Cancelling an import from another thread while it works on real JPEGs: the copies already started
// finish whole, no other file is started, and a cancelled scan still answers every file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <engine/import/job.hpp>
#include <engine/import/scan.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <same_bytes.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vm::engine::import {
namespace cancel_test {

namespace fs = std::filesystem;

constexpr int kFiles = 40;
constexpr unsigned kWorkers = 2;
// Cancel is set once this many files were dealt with.
constexpr std::uint64_t kCancelAfter = 4;
// On a loaded machine the test's thread may not run again before the work has ended: such a run says
// nothing about cancelling and is made again, up to this many times.
constexpr int kAttempts = 5;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CancelImport : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-import-cancel-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        const std::string jpeg = bytes_of(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg");
        ASSERT_FALSE(jpeg.empty());
        fs::create_directories(base_ / "card");
        for (int i = 0; i < kFiles; ++i) {
            const fs::path p = base_ / "card" / fmt::format("IMG_{:04}.jpg", i);
            std::ofstream(p, std::ios::binary) << jpeg << fmt::format("trailer {}", i);
            originals_[p] = bytes_of(p);
        }
        ASSERT_TRUE(session_.open_library(base_ / "lib"));
    }
    void TearDown() override { fs::remove_all(base_); }

    // Sets `cancel` once `done` reaches kCancelAfter; answers `done` as read just after.
    static std::uint64_t cancel_when_started(const std::atomic<std::uint64_t>& done,
                                             std::atomic<bool>& cancel, const std::future<void>& work) {
        while (done.load() < kCancelAfter) {
            if (work.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return done.load();
            std::this_thread::yield();
        }
        cancel.store(true);
        return done.load();
    }

    fs::path base_;
    Session session_;
    std::map<fs::path, std::string> originals_;
};

TEST_F(CancelImport, CopiesStartedFinishWholeAndNoOtherStarts) {
    ImportOptions options;
    options.mode = ImportMode::Copy;
    options.organize = Organize{Organize::Kind::Flat, {}};
    options.destination = (base_ / "dest").string();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        fs::remove_all(base_ / "dest");
        auto job = ImportJob::make(session_, options);
        ASSERT_TRUE(job) << job.error();
        job->cores = kWorkers;
        const auto files = ImportJob::expand(*job, {base_ / "card"});
        ASSERT_EQ(files.files.size(), static_cast<std::size_t>(kFiles));

        std::atomic<bool> cancel{false};
        Prepared prepared;
        auto work = std::async(std::launch::async,
                               [&] { prepared = ImportJob::prepare_files(*job, files.files, cancel); });
        const std::uint64_t at_cancel = cancel_when_started(*job->done, cancel, work);
        work.get();
        if (!cancel.load()) continue;  // the import ended before it could be cancelled

        std::size_t ready = 0;
        for (const auto& item : prepared.items) {
            const auto* r = std::get_if<std::unique_ptr<ReadyFile>>(&item);
            ASSERT_NE(r, nullptr) << "only finished copies give items";
            EXPECT_TRUE(test_support::same_bytes(bytes_of((*r)->path), originals_.at((*r)->source)));
            ++ready;
        }
        EXPECT_GE(ready, at_cancel);
        EXPECT_LE(ready, at_cancel + kWorkers);  // at most the copies under way when cancel was set
        EXPECT_LT(ready, static_cast<std::size_t>(kFiles));
        EXPECT_EQ(job->done->load(), ready);
        // Nothing else in the destination: no partial file, each copy and its planned temporary name only.
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(base_ / "dest"), {})),
                  2 * ready);
        for (const auto& [path, bytes] : originals_)
            EXPECT_TRUE(test_support::same_bytes(bytes_of(path), bytes)) << path;
        return;
    }
    FAIL() << "the import ended before it could be cancelled in " << kAttempts << " attempts";
}

TEST_F(CancelImport, ACancelledScanAnswersEveryFile) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ScanInput input = ScanInput::make(session_, {base_ / "card"});
        input.cores = kWorkers;
        ScanProgress progress;
        ScanOutput out;
        auto work = std::async(std::launch::async,
                               [&] { out = scan_with(std::move(input), {base_ / "card"}, progress); });
        const std::uint64_t at_cancel = cancel_when_started(progress.done, progress.cancel, work);
        work.get();
        if (!progress.cancel.load()) continue;  // the scan ended before it could be cancelled

        ASSERT_EQ(out.candidates.size(), static_cast<std::size_t>(kFiles));
        EXPECT_EQ(progress.total.load(), static_cast<std::uint64_t>(kFiles));
        std::size_t probed = 0;
        for (const auto& c : out.candidates) {
            if (!c.error) {
                ++probed;
                EXPECT_EQ(c.format, "JPEG") << c.path;
            } else {
                EXPECT_EQ(*c.error, "not probed") << c.path;
            }
        }
        EXPECT_GE(probed, at_cancel);
        EXPECT_LE(probed, at_cancel + kWorkers);
        EXPECT_EQ(progress.done.load(), probed);
        EXPECT_EQ(out.probe_cache.size(), probed);
        return;
    }
    FAIL() << "the scan ended before it could be cancelled in " << kAttempts << " attempts";
}

}  // namespace cancel_test
}  // namespace vm::engine::import
