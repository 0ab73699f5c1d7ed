#include <gtest/gtest.h>

#include <catalog/op.hpp>
#include <cstdint>
#include <engine/session/history.hpp>
#include <string>

namespace vm::engine {
namespace {

using catalog::Op;
using Side = History::Side;

// A change that stands for the n-th one recorded.
Op rating(std::uint64_t n) {
    return Op{Op::SetRating{catalog::PhotoId{n}, 1}};
}

void record_steps(History& h, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t n = from; n < to; ++n) h.record(rating(n), std::to_string(n));
}

// At the cap a new step drops the oldest one, passing over the step of a job still committing, which
// stays first until the job ends.
TEST(History, TheCapDropsTheOldestStepsButNoneOfARunningJob) {
    History h;
    record_steps(h, 0, History::kMaxSteps);
    h.record(rating(History::kMaxSteps), std::to_string(History::kMaxSteps));
    ASSERT_EQ(h.undo().size(), History::kMaxSteps);
    EXPECT_EQ(h.undo().front().label, "1");
    EXPECT_EQ(h.undo().back().label, std::to_string(History::kMaxSteps));

    History running;
    const std::uint64_t job = running.new_job();
    running.commit_into(job);
    running.record(rating(0), "job");
    running.commit_into(std::nullopt);
    record_steps(running, 1, History::kMaxSteps + 2);
    ASSERT_EQ(running.undo().size(), History::kMaxSteps);
    EXPECT_EQ(running.undo().front().label, "job");
    EXPECT_EQ(running.undo()[1].label, "3");
    running.end_job(job, "Import");
    running.record(rating(History::kMaxSteps + 2), "last");
    EXPECT_EQ(running.undo().front().label, "3");
}

// Undo moves the newest step to the redo side as its inverse, with its label and its folder rename
// turned round, redo moves it back, a step that could not be applied goes back where it was, and a new
// change leaves nothing to redo.
TEST(History, StepsMoveBetweenTheSidesAndANewChangeEmptiesRedo) {
    History h;
    h.record(rating(1), "Rate");
    h.record_with_folder(rating(2), "Rename Folder", FolderMove{"/a", "/b"});

    std::optional<UndoEntry> taken = h.take(Side::Undo);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->label, "Rename Folder");
    h.put_back(Side::Undo, std::move(*taken));
    ASSERT_EQ(h.undo().size(), 2u);
    EXPECT_EQ(h.undo().back().op, rating(2));
    EXPECT_TRUE(h.redo().empty());

    taken = h.take(Side::Undo);
    ASSERT_TRUE(taken);
    h.applied(Side::Undo, rating(20), taken->label, taken->folder_move);
    ASSERT_EQ(h.undo().size(), 1u);
    ASSERT_EQ(h.redo().size(), 1u);
    EXPECT_EQ(h.redo().back().op, rating(20));
    EXPECT_EQ(h.redo().back().label, "Rename Folder");
    ASSERT_TRUE(h.redo().back().folder_move);
    EXPECT_EQ(h.redo().back().folder_move->from, "/b");
    EXPECT_EQ(h.redo().back().folder_move->to, "/a");

    taken = h.take(Side::Redo);
    ASSERT_TRUE(taken);
    h.applied(Side::Redo, rating(2), taken->label, taken->folder_move);
    EXPECT_TRUE(h.redo().empty());
    ASSERT_EQ(h.undo().size(), 2u);
    EXPECT_EQ(h.undo().back().folder_move->from, "/a");
    EXPECT_FALSE(h.take(Side::Redo));

    taken = h.take(Side::Undo);
    h.applied(Side::Undo, rating(20), taken->label, taken->folder_move);
    ASSERT_EQ(h.redo().size(), 1u);
    h.record(rating(3), "Flag");
    EXPECT_TRUE(h.redo().empty());
    EXPECT_EQ(h.undo().back().label, "Flag");
}

// The changes of a job go into its one step, the newest undone first, while a change outside the job
// and a folder rename made during it keep steps of their own.
TEST(History, AJobsChangesShareOneStep) {
    History h;
    const std::uint64_t job = h.new_job();
    h.commit_into(job);
    h.record(rating(1), "batch");
    h.record(rating(2), "batch");
    h.record_with_folder(rating(3), "Rename Folder", FolderMove{"/a", "/b"});
    h.record(rating(4), "batch");
    h.commit_into(std::nullopt);
    h.record(rating(5), "Rate");
    h.end_job(job, "Import");
    ASSERT_EQ(h.undo().size(), 3u);
    EXPECT_EQ(h.undo()[0].label, "Import");
    EXPECT_FALSE(h.undo()[0].job);
    const auto* batch = h.undo()[0].op.get_if<Op::Batch>();
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->ops.size(), 3u);
    EXPECT_EQ(batch->ops[0], rating(4));
    EXPECT_EQ(batch->ops[2], rating(1));
    EXPECT_EQ(h.undo()[1].label, "Rename Folder");
    EXPECT_EQ(h.undo()[2].label, "Rate");
}

}  // namespace
}  // namespace vm::engine
