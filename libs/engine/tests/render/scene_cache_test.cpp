// The cache of painted demo scenes: one painting per key under concurrency, sharing, and trimming.

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdlib>
#include <engine/render/demo.hpp>
#include <future>
#include <thread>
#include <vector>

namespace vm::engine::demo {
namespace {

constexpr std::uint64_t kLargeBudget = std::uint64_t{1} << 34;

TEST(SceneCache, ConcurrentRequestsForOneKeyPaintOnceAndShareTheImage) {
    SceneCache cache;
    const auto scenes = scenes::demo_library();
    const scenes::Scene& scene = scenes[4];  // the forest: a few milliseconds at this size
    constexpr int kThreads = 16;
    std::vector<SharedImage> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i] { got[static_cast<std::size_t>(i)] = cache.get(scene, 300, kLargeBudget); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(cache.paints(), 1u);
    for (const auto& image : got) EXPECT_EQ(image.get(), got.front().get());
    EXPECT_EQ(got.front()->width, 300u);
    EXPECT_EQ(got.front()->height, 200u);

    // Another long edge paints anew; the first is still shared.
    const auto other = cache.get(scene, 301, kLargeBudget);
    EXPECT_EQ(cache.paints(), 2u);
    EXPECT_EQ(other->width, 301u);
    EXPECT_EQ(cache.get(scene, 300, kLargeBudget).get(), got.front().get());
    EXPECT_EQ(cache.paints(), 2u);
    // Another scene with the same long edge is another key.
    (void)cache.get(scenes[5], 300, kLargeBudget);
    EXPECT_EQ(cache.paints(), 3u);
}

// Requests made from tasks of the shared pool, many for the same few keys at once: a thread that
// paints a scene with the pool must not, while it waits for the painting's rows, take up another
// request that waits for a painting it or its helpers hold. Each round must end; a hang ends the test
// binary after a minute.
TEST(SceneCache, RequestsFromPoolTasksForSharedKeysAllEnd) {
    const auto scenes = scenes::demo_library();
    constexpr std::size_t kRequests = 96;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SceneCache cache;
        auto done = std::async(std::launch::async, [&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kRequests, 1), [&](const auto& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i)
                    (void)cache.get(scenes[(i + static_cast<std::size_t>(round)) % 3], 240 + i % 4,
                                    kLargeBudget);
            });
        });
        if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << "round " << round << ": requests still waiting after a minute";
            std::_Exit(1);
        }
        EXPECT_EQ(cache.paints(), 12u);
    }
}

TEST(SceneCache, TrimmingDropsTheLeastRecentlyUsedAndNeverKeepsAnOversizedImage) {
    SceneCache cache;
    const auto scenes = scenes::demo_library();
    const scenes::Scene& a = scenes[1];
    const scenes::Scene& b = scenes[7];
    const scenes::Scene& c = scenes[8];
    // 90 × 60 pixels × 12 bytes = 64,800 bytes per image; half of this budget holds two of them.
    const std::uint64_t budget = 2 * 2 * 64'800 + 100;
    (void)cache.get(a, 90, budget);
    (void)cache.get(b, 90, budget);
    (void)cache.get(a, 90, budget);  // a is now more recent than b
    EXPECT_EQ(cache.paints(), 2u);
    (void)cache.get(c, 90, budget);  // three do not fit: b goes
    EXPECT_TRUE(cache.holds(a, 90));
    EXPECT_FALSE(cache.holds(b, 90));
    EXPECT_TRUE(cache.holds(c, 90));
    EXPECT_EQ(cache.entries(), 2u);
    (void)cache.get(b, 90, budget);  // painted again
    EXPECT_EQ(cache.paints(), 4u);

    // An image above half the budget is returned to its caller but not kept.
    const auto big = cache.get(a, 300, budget);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 300u);
    EXPECT_FALSE(cache.holds(a, 300));
    (void)cache.get(a, 300, budget);
    EXPECT_EQ(cache.paints(), 6u);
}

}  // namespace
}  // namespace vm::engine::demo
