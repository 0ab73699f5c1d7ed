// The one-call import over a copy of the real JPEG samples: repeated runs in add and copy mode, an empty
// run, and the probe results that a scan leaves for the import after it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <engine/import/one_call.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/probe.hpp>

#include "session/catalog_in_place.hpp"
#include "session/work_state.hpp"

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

class OneCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-one-call-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        fs::create_directories(base_ / "card");
        for (const auto& e : fs::directory_iterator(fs::path(VM_SAMPLES_DIR) / "jpeg")) {
            if (e.path().extension() != ".jpg") continue;
            fs::copy_file(e.path(), base_ / "card" / e.path().filename());
            fs::permissions(base_ / "card" / e.path().filename(), fs::perms::owner_write,
                            fs::perm_options::add);
            ++files_;
        }
        ASSERT_TRUE(s_.open_library(base_ / "lib.vmlx"));
    }
    void TearDown() override { fs::remove_all(base_); }

    Session s_;
    fs::path base_;
    std::size_t files_ = 0;
};

TEST_F(OneCallTest, AnEmptyListCommitsNothing) {
    auto report = import_with(s_, {}, ImportOptions{});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->imported.empty());
    EXPECT_EQ(report->scanned, 0u);
    EXPECT_TRUE(s_.undo().empty());
}

TEST_F(OneCallTest, ASecondRunFindsOnlyDuplicates) {
    struct Row {
        ImportMode mode;
        std::string_view reason;
    };
    for (const Row& r : {Row{ImportMode::Add, "path"}, Row{ImportMode::Copy, "content"}}) {
        SCOPED_TRACE(r.reason);
        CatalogInPlace{s_}.replace({});
        ImportOptions options;
        options.mode = r.mode;
        const std::vector<std::string> paths{(base_ / "card").string()};
        auto first = import_with(s_, paths, options);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->imported.size(), files_);
        EXPECT_TRUE(first->failed.empty());
        const std::string originals = (base_ / "lib.vmlx" / "Originals").string();
        for (const auto id : first->imported) {
            EXPECT_EQ(s_.catalog().photo(id)->source.path()->starts_with(originals),
                      r.mode == ImportMode::Copy);
        }
        // A copy run's photos are the copies, so the card's files are found by their content.
        auto second = import_with(s_, paths, options);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->imported.empty());
        ASSERT_EQ(second->duplicates.size(), files_);
        for (const auto& d : second->duplicates) {
            EXPECT_EQ(d.reason, r.reason);
            EXPECT_TRUE(d.existing);
        }
    }
}

TEST_F(OneCallTest, TheScanLeavesItsProbesForTheImportThatFollows) {
    const std::vector<std::string> paths{(base_ / "card").string()};
    auto candidates = scan(s_, paths);
    ASSERT_EQ(candidates.size(), files_);
    ASSERT_TRUE(WorkState{s_}.scan_results());
    EXPECT_EQ(WorkState{s_}.scan_results()->size(), files_);
    // Marked so that the import can only have taken it from the cache.
    const std::string first = (base_ / "card" / "IMG_5910.jpg").string();
    WorkState<Session>::ProbeCache results = *WorkState{s_}.scan_results();
    results[first].meta.title = "from the scan";
    WorkState{s_}.keep_scan_results(std::move(results));
    auto report = import_with(s_, {first}, ImportOptions{});
    ASSERT_TRUE(report);
    ASSERT_EQ(report->imported.size(), 1u);
    EXPECT_EQ(s_.catalog().photo(report->imported[0])->meta.title, "from the scan");
    // The entries the import did not use are back in the session.
    ASSERT_TRUE(WorkState{s_}.scan_results());
    EXPECT_EQ(WorkState{s_}.scan_results()->size(), files_ - 1);
}

}  // namespace
}  // namespace vm::engine::import
