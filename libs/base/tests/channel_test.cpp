/*
 * Tests a channel with copyable senders and one receiver across threads. Moving an end into a
 * local named gone inside a small block destroys it there, which is how the tests disconnect a
 * side at a chosen moment. Queued values must still arrive after the last sender leaves, and a
 * wait must end on arrival, timeout or disconnection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <base/channel.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vm::base::RecvError;

TEST(Channel, SeveralProducersDeliverEverythingInPerProducerOrder) {
    auto [tx, rx] = vm::base::channel<std::pair<int, int>>();
    constexpr int kProducers = 4, kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({p, i}).has_value());
        });
    { auto gone = std::move(tx); }  // only the producers' copies remain

    std::vector<int> next(kProducers, 0);
    int received = 0;
    // Ends when the queue is empty and each producer's copy of tx is gone. A sender still held by
    // the test would leave recv waiting forever.
    while (auto item = rx.recv()) {
        // Producers may interleave freely, but the numbers from any one of them must come as 0, 1,
        // 2 and so on.
        EXPECT_EQ(item->second, next[item->first]++);
        ++received;
    }
    EXPECT_EQ(rx.recv().error(), RecvError::disconnected);
    EXPECT_EQ(received, kProducers * kEach);
    for (auto& t : producers) t.join();
}

TEST(Channel, TimedReceive) {
    auto [tx, rx] = vm::base::channel<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_timeout(30ms).error(), RecvError::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    std::thread late([tx = tx] {
        std::this_thread::sleep_for(20ms);
        (void)tx.send(7);
    });
    EXPECT_EQ(rx.recv_timeout(5s).value(), 7);  // wakes on arrival, not at the deadline
    late.join();

    std::thread later([tx = tx] {
        std::this_thread::sleep_for(20ms);
        (void)tx.send(8);
    });
    // Adding this duration to the current time would overflow the clock's range.
    EXPECT_EQ(rx.recv_timeout(std::chrono::hours::max()).value(), 8);  // an endless wait, not an overflow
    later.join();
    EXPECT_EQ(rx.recv_timeout(-1s).error(), RecvError::timeout);

    { auto gone = std::move(tx); }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_timeout(5s).error(), RecvError::disconnected);
    // The bound is far below the 5s timeout, so it shows that disconnection ends the wait early.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(Channel, BlockedReceiverWakesWhenLastSenderLeaves) {
    auto [tx, rx] = vm::base::channel<int>();
    // mutable lets the body really move tx out; in a const closure the move would make a copy and
    // the sender would live on.
    std::thread t([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(tx);
    });
    EXPECT_EQ(rx.recv().error(), RecvError::disconnected);
    t.join();
}

TEST(Channel, TryRecvAndQueuedValuesOutliveSenders) {
    auto [tx, rx] = vm::base::channel<std::string>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
    ASSERT_TRUE(tx.send("a").has_value());
    ASSERT_TRUE(tx.send("b").has_value());
    { auto gone = std::move(tx); }
    // Values sent before the disconnection come out first, and the error is reported once the
    // queue is empty.
    EXPECT_EQ(rx.try_recv().value(), "a");
    EXPECT_EQ(rx.recv().value(), "b");
    EXPECT_EQ(rx.try_recv().error(), RecvError::disconnected);
}

TEST(Channel, SendAfterReceiverGoneHandsValueBack) {
    auto [tx, rx] = vm::base::channel<std::unique_ptr<int>>();
    auto weak = std::make_shared<int>(1);
    auto [tx2, rx2] = vm::base::channel<std::shared_ptr<int>>();
    ASSERT_TRUE(tx2.send(weak).has_value());
    { auto gone = std::move(rx2); }  // values still queued are released with the receiver
    // The queued copy had raised the count to 2, so 1 proves that it was destroyed.
    EXPECT_EQ(weak.use_count(), 1);

    { auto gone = std::move(rx); }
    // A unique_ptr cannot be copied, so a failed send has to return the very object or it would be
    // lost.
    auto back = tx.send(std::make_unique<int>(5));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(*back.error(), 5);
}

}  // namespace
