#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <engine/import/job.hpp>
#include <engine/import/pipeline.hpp>
#include <engine/import/placer.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <preview/memory.hpp>
#include <vector>

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

TEST(ImportStemKey, CollisionKeys) {
    struct Row {
        const char* name;
        const char* key;
    };
    const Row rows[] = {{"IMG_0042-1.CR3", "img_0042"},
                        {"img_0042.cr3", "img_0042"},
                        {"IMG_0042-1-2.jpg", "img_0042"},
                        {"-12.jpg", "-12"},
                        {"photo", "photo"},
                        {".hidden", ".hidden"},
                        {"a-b.jpg", "a-b"},
                        {"2026-01-14.jpg", "2026"}};
    for (const auto& row : rows) EXPECT_EQ(stem_key(row.name), row.key) << row.name;
}

class PlanRules : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-plan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path write(const fs::path& rel, const std::string& bytes) {
        const fs::path p = base_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    ImportJob job(ImportMode mode) {
        ImportOptions options;
        options.mode = mode;
        options.organize = Organize{Organize::Kind::Flat, {}};
        options.destination = (base_ / "dest").string();
        auto made = ImportJob::make(session_, options);
        EXPECT_TRUE(made) << made.error();
        // Files made here are no photos: the prober answers their size and a hash of their bytes.
        made->probe = [](std::string_view path) -> ProbeResult {
            std::ifstream in{std::string(path), std::ios::binary};
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            preview::ProbeInfo info;
            info.format = "CR3";
            info.file_size = bytes.size();
            info.content_hash = preview::Hasher128().update(bytes).finish().text();
            return info;
        };
        return std::move(*made);
    }
    // The regular files of the destination, by name (not the planned temporary names the copies keep
    // until their photos are recorded).
    std::vector<std::string> placed() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(base_ / "dest", ec))
            if (e.is_regular_file() && !e.path().filename().string().starts_with(placing::kTempPrefix))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path base_;
    Session session_;
};

TEST_F(PlanRules, SameNamesFromTwoCardsAndSameContentInOneRun) {
    auto copy = job(ImportMode::Copy);
    const auto a = write("card1/IMG_0001.CR3", "first");
    const auto b = write("card2/IMG_0001.CR3", "second");
    const auto c = write("card2/IMG_0002.CR3", "first");  // the same content as card1's file
    const std::atomic<bool> go{false};
    const auto p = ImportJob::prepare_files(copy, {a, b, c}, go);
    ASSERT_EQ(p.items.size(), 3u);
    EXPECT_EQ(std::get<std::unique_ptr<ReadyFile>>(p.items[0])->path, base_ / "dest" / "IMG_0001.CR3");
    EXPECT_EQ(std::get<std::unique_ptr<ReadyFile>>(p.items[1])->path, base_ / "dest" / "IMG_0001-1.CR3");
    const auto& dup = std::get<Duplicate>(p.items[2]);
    EXPECT_EQ(dup.reason, "content");
    EXPECT_FALSE(dup.existing);

    auto again = job(ImportMode::Copy);
    const std::atomic<bool> stop{true};
    const auto none = ImportJob::prepare_files(again, {a, b}, stop);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.scanned, 2u);
}

// Each file its own slice, all queued before any is taken: a slice planned while an earlier one's
// copies may still run waits for them where a name or a content would collide, as within one slice.
TEST_F(PlanRules, SlicesQueuedTogetherKeepTheRulesAcrossSlices) {
    auto copy = job(ImportMode::Copy);
    const auto a = write("card1/IMG_0001.CR3", "first");
    const auto b = write("card2/IMG_0001.CR3", "second");
    const auto c = write("card2/IMG_0002.CR3", "first");  // the same content as card1's file
    const auto d = write("card2/IMG_0003.CR3", "third");
    const std::atomic<bool> go{false};
    std::vector<Prepared> slices;
    {
        PreparePipeline pipe(copy, go);
        for (const auto& file : {a, b, c, d}) pipe.add({file});
        EXPECT_EQ(pipe.size(), 4u);
        while (auto slice = pipe.take(true)) slices.push_back(std::move(*slice));
        EXPECT_EQ(pipe.size(), 0u);
        EXPECT_FALSE(pipe.take(true));
    }
    ASSERT_EQ(slices.size(), 4u);
    for (const auto& slice : slices) {
        EXPECT_EQ(slice.scanned, 1u);
        ASSERT_EQ(slice.items.size(), 1u);
    }
    EXPECT_EQ(std::get<std::unique_ptr<ReadyFile>>(slices[0].items[0])->path,
              base_ / "dest" / "IMG_0001.CR3");
    EXPECT_EQ(std::get<std::unique_ptr<ReadyFile>>(slices[1].items[0])->path,
              base_ / "dest" / "IMG_0001-1.CR3");
    const auto& dup = std::get<Duplicate>(slices[2].items[0]);
    EXPECT_EQ(dup.reason, "content");
    EXPECT_FALSE(dup.existing);
    EXPECT_EQ(std::get<std::unique_ptr<ReadyFile>>(slices[3].items[0])->path,
              base_ / "dest" / "IMG_0003.CR3");
    EXPECT_EQ(copy.done->load(), 4u);
    EXPECT_EQ(placed(), (std::vector<std::string>{"IMG_0001-1.CR3", "IMG_0001.CR3", "IMG_0003.CR3"}));
}

// Many slices taken as the import worker takes them: each in order once done, the oldest waited for
// only while a later one is queued behind it; the moves of slices it still holds at its end are undone.
TEST_F(PlanRules, SlicesComeOutInOrderAndWhatIsLeftIsRolledBack) {
    constexpr std::size_t kFiles = 40;
    constexpr std::size_t kSlice = 4;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < kFiles; ++i)
        files.push_back(write(fmt::format("card/IMG_{:04}.CR3", i), fmt::format("photo {}", i)));
    auto copy = job(ImportMode::Copy);
    const std::atomic<bool> go{false};
    std::vector<fs::path> paths;
    std::vector<Prepared> taken;  // held as a commit holds them: a copy given up is removed
    {
        PreparePipeline pipe(copy, go);
        const auto take_ready = [&](std::size_t behind) {
            while (auto slice = pipe.take(pipe.size() > behind)) {
                EXPECT_EQ(slice->items.size(), kSlice);
                for (const auto& item : slice->items)
                    paths.push_back(std::get<std::unique_ptr<ReadyFile>>(item)->path);
                taken.push_back(std::move(*slice));
                if (pipe.size() == 0) break;
            }
        };
        for (std::size_t at = 0; at < kFiles; at += kSlice) {
            pipe.add({files.begin() + static_cast<std::ptrdiff_t>(at),
                      files.begin() + static_cast<std::ptrdiff_t>(at + kSlice)});
            EXPECT_LE(pipe.size(), 2u);
            take_ready(1);
        }
        take_ready(0);
    }
    ASSERT_EQ(paths.size(), kFiles);
    for (std::size_t i = 0; i < kFiles; ++i)
        EXPECT_EQ(paths[i], base_ / "dest" / fmt::format("IMG_{:04}.CR3", i));
    EXPECT_EQ(placed().size(), kFiles);

    // Moves of two slices queued and never taken: the pipeline's end puts the originals back.
    auto move = job(ImportMode::Move);
    const auto e = write("card3/IMG_0100.CR3", "fifth");
    const auto f = write("card3/IMG_0101.CR3", "sixth");
    {
        PreparePipeline pipe(move, go);
        pipe.add({e});
        pipe.add({f});
    }
    EXPECT_EQ(move.done->load(), 2u);
    EXPECT_EQ(placed().size(), kFiles);
    std::ifstream back(e, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "fifth");
    EXPECT_TRUE(fs::exists(f));
}

// The program gives the probes' whole-file reads back to the system (a heap trim) after a plan's probing.
// A dialog's run is planned slice by slice on files its scan probed: those slices read nothing and give
// nothing back, while a slice with a file still to probe does.
TEST_F(PlanRules, OnlySlicesThatProbeGiveTheirReadsBack) {
    static std::atomic<int> releases{0};
    preview::memory::set_release_hook([] { releases.fetch_add(1); });
    auto copy = job(ImportMode::Copy);
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(write(fmt::format("card/IMG_{:04}.CR3", i), fmt::format("photo {}", i)));
    ScanProgress scanning;
    auto probed = probe_all(&*copy.probe, files, scanning);
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(probed[i]) << probed[i].error();
        copy.probe_cache.emplace(files[i].native(), std::move(*probed[i]));
    }
    const auto scanned_late = write("card/IMG_0100.CR3", "not seen by the scan");
    const std::atomic<bool> go{false};
    struct Row {
        std::vector<fs::path> slice;
        int releases;
    };
    const Row rows[] = {{{files[0], files[1]}, 0}, {{files[2]}, 0}, {{files[3], scanned_late}, 1}};
    std::vector<Prepared> taken;  // held as a commit holds them: a copy given up is removed
    {
        PreparePipeline pipe(copy, go);
        for (const auto& row : rows) {
            const int before = releases.load();
            pipe.add(row.slice);
            EXPECT_EQ(releases.load() - before, row.releases) << row.slice.back();
        }
        while (auto slice = pipe.take(true)) taken.push_back(std::move(*slice));
    }
    EXPECT_EQ(placed().size(), files.size() + 1);
}

TEST_F(PlanRules, MovesOfFilesAlreadyInsideAndRefusedJobs) {
    auto move = job(ImportMode::Move);
    const auto inside = write("dest/IMG_0003.CR3", "in place");
    const std::atomic<bool> go{false};
    const auto p = ImportJob::prepare_files(move, {inside}, go);
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(std::get<Kept>(p.items[0]).reason, kKeptInside);
    EXPECT_EQ(std::get<std::unique_ptr<ReadyFile>>(p.items[1])->path, inside);

    ImportOptions browse;
    browse.mode = ImportMode::Move;
    browse.local = true;
    browse.destination = "/somewhere";
    EXPECT_EQ(ImportJob::make(session_, browse).error(), "browsing a folder never moves its files");
    ImportOptions no_destination;
    no_destination.mode = ImportMode::Copy;
    no_destination.destination = "   ";
    EXPECT_EQ(ImportJob::make(session_, no_destination).error(),
              "copying or moving needs a destination folder or an open library");
    no_destination.rename_start = 0;
    ASSERT_TRUE(session_.open_library(base_ / "lib"));
    const auto with_library = ImportJob::make(session_, no_destination);
    ASSERT_TRUE(with_library);
    EXPECT_EQ(with_library->destination, base_ / "lib" / "Originals");
    EXPECT_EQ(with_library->next_seq, 1u);
}

}  // namespace
}  // namespace vm::engine::import
