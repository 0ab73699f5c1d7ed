/*
 * Checks how an import turns its settings and paths into decisions: a word into a folder layout, a
 * layout and a photo into folder names, a file name into supported or raw, a processor count into
 * a batch size, and a list of paths into files. The layout and name tests work on plain values, so
 * the files they mention need not exist. The expansion test walks a real tree that its fixture
 * builds in a fresh temporary folder and removes afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <base/thread.hpp>
#include <engine/import/options.hpp>
#include <filesystem>
#include <fstream>
#include <meta/raw_extensions.hpp>
#include <one_core.hpp>
#include <set>
#include <thread>

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

// Words match by exact case, so "Date" is refused. Text with a placeholder or a slash of either
// kind becomes a template, with its outer spaces trimmed.
TEST(ImportOrganize, ParseWords) {
    using K = Organize::Kind;
    struct Row {
        const char* text;
        std::optional<Organize> want;
    };
    const Row rows[] = {
        {"date", Organize{K::Date, {}}},
        {"byDay", Organize{K::Date, {}}},
        {"byMonth", Organize{K::Month, {}}},
        {"none", Organize{K::Flat, {}}},
        {"intoOneFolder", Organize{K::Flat, {}}},
        {"Date", std::nullopt},
        {"weekly", std::nullopt},
        {"  {date:%Y} ", Organize{K::Template, "{date:%Y}"}},
        {"a/b", Organize{K::Template, "a/b"}},
        {"a\\b", Organize{K::Template, "a\\b"}},
    };
    for (const auto& row : rows) EXPECT_EQ(Organize::parse(row.text), row.want) << row.text;
}

// Only a missing capture time falls back to 2025-03-02; one that is present but too short, such as
// "2026", gives "undated" at both levels.
TEST(ImportOrganize, FoldersByCaptureElseImportTime) {
    using K = Organize::Kind;
    auto photo = catalog::Photo::make(catalog::PhotoId(1), catalog::Source::file("/a.jpg"), "a.jpg", "JPEG",
                                      1, 1, "2025-03-02T10:00:00");
    struct Row {
        std::optional<std::string> captured;
        K kind;
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"2026-01-14T09:30:00", K::Date, {"2026", "2026-01-14"}},
        {"2026-01-14T09:30:00", K::Month, {"2026", "2026-01"}},
        {"2026-01-14T09:30:00", K::Flat, {}},
        {std::nullopt, K::Date, {"2025", "2025-03-02"}},
        {"2026", K::Date, {"undated", "undated"}},
        {"2026", K::Month, {"undated", "undated"}},
        {"2026-01-1\xC3\xA9", K::Date, {"undated", "undated"}},  // byte 10 inside a character
    };
    for (const auto& row : rows) {
        photo.captured = row.captured;
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ((Organize{row.kind, {}}.folders(photo)), row.want) << row.captured.value_or("none");
    }
    photo.captured = "2026-01-14T09:30:00";
    // The middle segment is a lone space and yields no folder, so three segments give two names.
    EXPECT_EQ((Organize{K::Template, "{date:%Y}/ /{date:%Y%m%d}"}.folders(photo)),
              (std::vector<std::string>{"2026", "20260114"}));
}

TEST(ImportFiles, SupportedExtensionsAndBatchSize) {
    // Case is ignored and only the last extension counts: "x.y.heic" passes, "a.jpg.bak" does not,
    // and ".jpg" is a bare name without an extension.
    for (const char* yes : {"a.JPG", "b.Cr3", "dir/c.erf", "x.y.heic", "IMG_1.HIF", "d.heif"})
        EXPECT_TRUE(is_supported(yes)) << yes;
    for (const char* no : {"a.txt", "a.jpg.bak", "photo", ".jpg", "a.HIFF", "a."})
        EXPECT_FALSE(is_supported(no)) << no;
    for (const char* raw : {"a.NEF", "b.erf", "c.dng", "d.rwl"}) EXPECT_TRUE(is_raw_extension(raw)) << raw;
    for (const char* image : {"a.jpg", "b.HEIF", "c.psd", "d.txt", "e"})
        EXPECT_FALSE(is_raw_extension(image)) << image;
    // Every extension once, each raw one among them.
    const auto known = supported_extensions();
    const std::set<std::string_view> once(known.begin(), known.end());
    EXPECT_EQ(once.size(), known.size());
    for (const auto& e : meta::raw_extensions::kRawExtensions) EXPECT_TRUE(once.contains(e.text)) << e.text;
    // These values fit twice the processor count held between 8 and 16: 2 gives 4, raised to 8; 6
    // gives 12; 16 gives 32, cut to 16. An unknown count gives 8.
    EXPECT_EQ(batch_size(2), 8u);
    EXPECT_EQ(batch_size(6), 12u);
    EXPECT_EQ(batch_size(16), 16u);
    EXPECT_EQ(batch_size(std::nullopt), 8u);
}

// A thread confined to one processor sizes its batches for one, whatever the machine has.
TEST(ImportFiles, BatchSizeCountsTheProcessorsTheThreadMayRunOn) {
    // Confinement happens on a thread of its own, so it ends with that thread and later tests keep
    // their processors.
    std::thread([] {
        EXPECT_EQ(batch_size(), batch_size(std::uint64_t{base::usable_cores()}));
        ASSERT_TRUE(test_support::confine_to_one_core());
        EXPECT_EQ(batch_size(), 8u);
    }).join();
}

class ImportExpand : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-expand-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path touch(const fs::path& rel) {
        const fs::path p = base_ / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the path is returned.
        std::ofstream(p) << "x";
        return p;
    }
    fs::path base_;
};

TEST_F(ImportExpand, SkipsTheLibraryAndKeepsEachFileOnce) {
    const auto a = touch("card/a.jpg");
    touch("card/notes.txt");
    touch("card/lib/Originals/in.jpg");
    const auto b = touch("card/sub/b.CR3");
    const fs::path library = base_ / "card" / "lib";
    const fs::path missing = base_ / "gone.xyz";
    // The file a arrives three times, twice by name and once through the folder, and keeps its
    // first position. The library is skipped both inside the walk and when named directly with a
    // trailing slash. The missing path stays in the list despite its unknown extension.
    const auto got =
        expand_within({a, base_ / "card", library / "", missing, a}, library, kDepthLimit, kEntryLimit);
    EXPECT_EQ(got.files, (std::vector<fs::path>{a, b, missing}));
    EXPECT_FALSE(got.truncated);
    // The folder holds four entries at its top level alone, so a limit of two must cut the walk
    // short.
    const auto limited = expand_within({base_ / "card"}, std::nullopt, kDepthLimit, 2);
    EXPECT_TRUE(limited.truncated);
}

}  // namespace
}  // namespace vm::engine::import
