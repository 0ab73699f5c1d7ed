/*
 * Scans a temporary folder with a prober that hashes the real bytes, gives fixed dimensions and
 * counts its calls. Known paths and hashes put into input_ play the part of the library's photos.
 * The scan helper hands a probe cache in and takes the new one back, so a second scan can build on
 * the first. The tests follow from this which files are probed, which are marked as duplicates,
 * and what a cancelled scan answers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <engine/import/scan.hpp>
#include <filesystem>
#include <fstream>
#include <preview/hash.hpp>

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

class Scan : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-scan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        // Capturing this lets each copy of input_ count into the same probes_, which is atomic in
        // case the calls come from several threads.
        input_.probe = [this](std::string_view path) -> ProbeResult {
            ++probes_;
            std::ifstream in{std::string(path), std::ios::binary};
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            preview::ProbeInfo info;
            info.format = "JPEG";
            info.width = 4;
            info.height = 3;
            info.file_size = bytes.size();
            info.content_hash = preview::Hasher128().update(bytes).finish().text();
            if (bytes == "raw") info.preview_only = "no decoder";
            return info;
        };
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(base_ / name, std::ios::binary) << bytes;
        return base_ / name;
    }
    std::vector<ImportCandidate> scan(ProbeCache* cache = nullptr, bool cancel = false) {
        // scan_with consumes its input, so it gets a copy and input_ stays whole for the next
        // scan.
        ScanInput input = input_;
        if (cache) input.probe_cache = std::move(*cache);
        ScanProgress progress;
        progress.cancel = cancel;
        auto out = scan_with(std::move(input), {base_}, progress);
        if (cache) *cache = std::move(out.probe_cache);
        // A cancelled scan may leave files undone, so done need not reach the total.
        if (!cancel) {
            EXPECT_EQ(progress.done.load(), progress.total.load());
        }
        total_ = progress.total.load();
        return out.candidates;
    }

    fs::path base_;
    ScanInput input_;
    std::atomic<int> probes_{0};
    std::uint64_t total_ = 0;
};

TEST_F(Scan, MarksPathAndContentDuplicatesAndReusesProbes) {
    const auto held = write("a.jpg", "held");
    write("b.jpg", "same");
    write("c.jpg", "same");
    write("d.jpg", "trashed photo's bytes");
    ImportCandidate stored;
    stored.path = held.string();
    stored.format = "JPEG";
    // The prober would answer 4, so a width of 6000 in the result shows that the stored record was
    // used.
    stored.width = 6000;
    stored.duplicate = "path";
    stored.existing = catalog::PhotoId(1);
    input_.known_paths[held] = KnownCandidate{catalog::PhotoId(1), stored};
    input_.known_hashes[preview::Hasher128().update("trashed photo's bytes").finish().text()] =
        catalog::PhotoId(9);

    ProbeCache cache;
    const auto first = scan(&cache);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(total_, 3u);  // the held file is not counted and not probed
    EXPECT_EQ(probes_, 3);
    EXPECT_EQ(first[0].width, 6000u);
    EXPECT_EQ(first[0].name, "a.jpg");
    // b.jpg and c.jpg hold the same bytes: the first in order stays unmarked, the second becomes
    // the duplicate. Its existing is empty because no photo holds them.
    EXPECT_EQ(first[1].duplicate, std::nullopt);
    EXPECT_EQ(first[2].duplicate, "content");
    EXPECT_EQ(first[2].existing, std::nullopt);
    EXPECT_EQ(first[3].duplicate, "content");
    EXPECT_EQ(first[3].existing, catalog::PhotoId(9));
    EXPECT_EQ(cache.size(), 3u);

    // The file grows from 21 to 28 bytes, so its cached probe no longer fits. Its new hash matches
    // nothing known, which also clears the duplicate mark.
    write("d.jpg", "trashed photo's bytes, grown");
    probes_ = 0;
    const auto second = scan(&cache);
    EXPECT_EQ(probes_, 1);  // only the file whose size changed
    EXPECT_EQ(second[3].duplicate, std::nullopt);
}

TEST_F(Scan, CancelledScansAnswerEveryFileAndTheJsonForm) {
    write("a.jpg", "a");
    write("b.jpg", "raw");
    const auto cancelled = scan(nullptr, true);
    ASSERT_EQ(cancelled.size(), 2u);
    for (const auto& c : cancelled)
        EXPECT_TRUE(c.error == "cancelled" || c.error == "not probed") << *c.error;
    // Even an unprobed file gives the full set of keys, with zeros and an empty format;
    // previewOnly is added when the probe set it.
    EXPECT_EQ(
        json::to_string(to_json(cancelled[0])),
        R"({"captured":null,"duplicate":null,"error":")" + *cancelled[0].error +
            R"(","existing":null,"fileSize":0,"format":"","height":0,"kind":"image","name":"a.jpg","path":")" +
            (base_ / "a.jpg").string() + R"(","width":0})");
    const auto probed = scan();
    EXPECT_FALSE(to_json(probed[0]).as_object().contains("previewOnly"));
    EXPECT_EQ(to_json(probed[1]).as_object().find("previewOnly")->as_string(), "no decoder");
}

}  // namespace
}  // namespace vm::engine::import
