#include <gtest/gtest.h>

#include <catalog/ids.hpp>
#include <catalog/op.hpp>
#include <cstdint>
#include <engine/session/write_queue.hpp>
#include <span>
#include <vector>

namespace vm::engine {
namespace {

using catalog::Op;

Op queued_rating(std::uint8_t stars) {
    return Op{Op::SetRating{catalog::PhotoId{1}, stars}};
}

std::vector<int> queued_ratings(std::span<const Op> ops) {
    std::vector<int> out;
    for (const Op& op : ops) out.push_back(op.get_if<Op::SetRating>()->rating);
    return out;
}

// The queue goes to the background only whole: changes let go later join the background ones only when
// everything before them may go too, a change queued in the foreground holds back all queued after it, and
// a failed background write comes back in front, still free to go to the background.
TEST(WriteQueue, ChangesGoToTheBackgroundOnlyWhenAllQueuedMay) {
    WriteQueue q;
    EXPECT_FALSE(q.all_in_background());

    q.push(queued_rating(1));
    q.push(queued_rating(2));
    EXPECT_FALSE(q.all_in_background());
    EXPECT_TRUE(q.let_background_after(0));
    EXPECT_TRUE(q.all_in_background());

    q.push(queued_rating(3));  // a foreground change
    EXPECT_FALSE(q.all_in_background());
    q.push(queued_rating(4));
    EXPECT_FALSE(q.let_background_after(3));
    EXPECT_FALSE(q.all_in_background());
    EXPECT_EQ(queued_ratings(q.since(3)), (std::vector<int>{4}));
    EXPECT_TRUE(q.since(9).empty());

    q.clear();
    q.push(queued_rating(5));
    EXPECT_TRUE(q.let_background_after(0));
    const std::vector<Op> sent = q.take_all();
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.all_in_background());

    q.push(queued_rating(6));
    EXPECT_TRUE(q.let_background_after(0));
    q.push(queued_rating(7));  // a foreground change queued while the write ran
    q.put_back(sent);
    EXPECT_EQ(queued_ratings(q.ops()), (std::vector<int>{5, 6, 7}));
    EXPECT_FALSE(q.all_in_background());
    EXPECT_TRUE(q.let_background_after(2));
    EXPECT_TRUE(q.all_in_background());
}

}  // namespace
}  // namespace vm::engine
