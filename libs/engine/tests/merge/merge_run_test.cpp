// The merge run as the command and the dialog drive it: its refusals, the same merge at once and on
// its worker, an ending that is a step of the run's command, a cancel, and an outcome taken once.

#include <gtest/gtest.h>

#include <chrono>
#include <engine/merge/merge_run.hpp>
#include <fstream>
#include <thread>

#include "library_at_naming.hpp"
#include "merge_fixture.hpp"

namespace vm::engine::merge {
namespace {

using ::vm::merge::testkit::FileKind;
namespace fs = std::filesystem;

constexpr auto kMergeWait = std::chrono::seconds(60);

class MergeRunTest : public test_files::MergeLibrary {
  protected:
    // Steps a started run until its outcome comes.
    std::optional<MergeOutcome> outcome_of(MergeRun& run) {
        const auto limit = std::chrono::steady_clock::now() + kMergeWait;
        while (std::chrono::steady_clock::now() < limit) {
            if (auto got = run.step(*s)) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    static json::Value no_auto() { return json::parse(R"({"autoSettings":false})").value(); }
};

TEST_F(MergeRunTest, PlanRefusals) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 1.0}, FileKind::Jpeg8, false);
    const struct {
        const char* command;
        const char* params;
        std::vector<catalog::PhotoId> photos;
        const char* error;
    } cases[] = {
        {"merge.hdr", "{}", {ids[0]}, "select at least 2 photos to merge"},
        {"merge.hdr", "{}", {ids[0], catalog::PhotoId{999}}, "no such photo PhotoId(999)"},
        {"merge.hdr", R"({"deghost":"often"})", ids,
         "invalid parameters for `merge.hdr`: deghost: unknown variant `often`, expected one of `none`, "
         "`low`, "
         "`medium`, `high`"},
    };
    for (const auto& c : cases) {
        auto run = MergeRun::plan(*s, c.command, json::parse(c.params).value(), c.photos, false);
        ASSERT_FALSE(run) << c.params;
        EXPECT_EQ(run.error().to_string(), c.error);
    }
}

// The worker merges what the calling thread merges; each ending adds the DNG as a step of the command,
// so that the photo that stopped being active keeps its edit as an automatic version.
TEST_F(MergeRunTest, BothRoadsMergeAlikeAndEndAsTheCommand) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Jpeg8, true);
    std::vector<std::vector<std::uint8_t>> dngs;
    for (const bool on_worker : {false, true}) {
        SCOPED_TRACE(on_worker ? "worker" : "here");
        s->select(Selection{ids, ids[0]});
        // A new edit each time: a version equal to the settings is not kept twice.
        json::Value edit = json::parse(R"({"control":"light.exposure"})").value();
        edit.set("value", on_worker ? 1.0 : 0.5);
        ASSERT_TRUE(s->execute("develop.set", std::move(edit)));
        const std::size_t undo = s->undo().size();
        auto run = MergeRun::plan(*s, "merge.hdr", no_auto(), ids, false);
        ASSERT_TRUE(run) << run.error().to_string();
        std::optional<MergeOutcome> output;
        if (on_worker) {
            EXPECT_FALSE(run->step(*s)) << "nothing before the start";
            ASSERT_TRUE(run->start(*s, nullptr));
            output = outcome_of(*run);
            ASSERT_TRUE(output);
            EXPECT_FALSE(run->step(*s)) << "an outcome is taken once";
            EXPECT_FALSE(run->cancelled());
        } else {
            output = run->run_on_this_thread();
        }
        ASSERT_TRUE(*output) << output->error();
        dngs.push_back((*output)->dng);
        const auto versions_before = s->catalog().photo(ids[0])->versions.size();
        auto report = run->finish(*s, std::move(**output));
        ASSERT_TRUE(report) << report.error().to_string();
        const catalog::PhotoId added{report->find("id")->as_u64()};
        EXPECT_TRUE(fs::is_regular_file(report->find("path")->as_string()));
        EXPECT_EQ(s->selection().active, added);
        EXPECT_EQ(s->undo().size(), undo + 1);
        EXPECT_EQ(s->catalog().photo(ids[0])->versions.size(), versions_before + 1);
        EXPECT_TRUE(s->changes_written());
    }
    EXPECT_EQ(dngs[1], dngs[0]);
}

// The merged DNG takes its name only once the library has saved the photo naming it: a program killed at
// any point leaves no DNG that no photo records.
TEST_F(MergeRunTest, TheDngIsNamedOnlyOnceItsPhotoIsSaved) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, -2.0}, FileKind::Jpeg8, true);
    const test_files::LibraryAtNaming at_naming(root / "Lib.vmlx", root / "Aside.vmlx", "-HDR.dng");
    s->select(Selection{ids, ids[0]});
    auto report = s->execute("merge.hdr", no_auto());
    ASSERT_TRUE(report) << report.error().to_string();
    const std::string name = fs::path(report->find("path")->as_string()).filename().string();
    const std::string on_disk = at_naming.snapshot();
    ASSERT_FALSE(on_disk.empty()) << "the DNG was not named by a link";
    EXPECT_NE(on_disk.find(name), std::string::npos) << on_disk;
}

TEST_F(MergeRunTest, ACancelledRunAnswersCancelled) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 2.0}, FileKind::Jpeg8, true);
    auto run = MergeRun::plan(*s, "merge.hdr", no_auto(), ids, false);
    ASSERT_TRUE(run) << run.error().to_string();
    run->cancel();
    ASSERT_TRUE(run->start(*s, nullptr));
    const auto got = outcome_of(*run);
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error(), "cancelled");
}

}  // namespace
}  // namespace vm::engine::merge
