#include <gtest/gtest.h>
#include <stdlib.h>

#include <engine/import/job.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <fstream>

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
