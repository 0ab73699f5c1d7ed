/*
 * Tests the runner as a whole: which networks and tiles NetRunner::create accepts, how the plan
 * shares buffers, and how run treats bad input, overflow, concurrent callers and profiling. The
 * networks come from the builders with seeded weights, so a case can be repeated exactly. Several
 * tests watch idle_workspaces, because run borrows a workspace from a pool and has to give it back
 * on success and on failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <denoise/net_runner.hpp>
#include <limits>
#include <thread>

#include "net_builders.hpp"

namespace {

using namespace denoise_test;
using vm::denoise::cpu::NetRunner;

constexpr const char* kContract = "the tile or Bayer-to-RGB contract does not fit the network";

// A small UNet: two levels down, two up, a join, the last 1 × 1 convolution to 12 channels.
net::Net unet() {
    // The values run 1: 8 channels at full size, 3: 16 at half, 5: 16 at a quarter, 7: 8 at full
    // size again. The join puts value 7 before value 1, 8 + 8 = 16 channels, which works because
    // both have the tile's side.
    return make({conv(0, 4, 8, 3, 1, 0.2f), pool(1), conv(2, 8, 16, 3, 2, 0.2f), pool(3),
                 conv(4, 16, 16, 1, 3), up(5, 16, 8, 4, 0.2f), up(6, 8, 8, 5, 0.2f),
                 conv(7, 16, 8, 3, 6, 0.2f, 1), conv(8, 8, 12, 1, 7), d2s(9)});
}

std::string refusal(const net::Net& n, std::uint64_t tile) {
    auto r = NetRunner::create(n, tile);
    return r ? "accepted" : r.error().message();
}

TEST(DenoiseNetRunner, ContractOfTileAndChannels) {
    const auto deep = unet();  // depth 2
    const auto chain = make({conv(0, 4, 12, 1, 1), d2s(1)});
    const auto level0 = make({conv(0, 4, 3, 1, 1)});
    const auto five_out = make({conv(0, 4, 20, 1, 1), d2s(1)});
    const auto three_in = make({conv(0, 3, 12, 1, 1), d2s(1)}, 3);
    const struct {
        const char* name;
        const net::Net& net;
        std::uint64_t tile;
        std::string expected;
    } rows[] = {
        {"depth 2, tile 36", deep, 36, "accepted"},     {"depth 2, tile 34", deep, 34, kContract},
        {"tile 2048", chain, 2048, "accepted"},         {"tile 0", chain, 0, kContract},
        {"tile 2049", chain, 2049, kContract},          {"output at level 0", level0, 64, kContract},
        {"5 output channels", five_out, 64, kContract}, {"3 input channels", three_in, 64, kContract},
    };
    for (const auto& row : rows) EXPECT_EQ(refusal(row.net, row.tile), row.expected) << row.name;
}

TEST(DenoiseNetRunner, ThreeChainedConvolutionsShareTwoBuffers) {
    const auto runner =
        NetRunner::create(make({conv(0, 4, 4, 1, 1), conv(1, 4, 4, 1, 2), conv(2, 4, 12, 1, 3), d2s(3)}), 16);
    ASSERT_TRUE(runner);
    const auto& plan = runner->plan();
    EXPECT_EQ(plan.buffers.size(), 2u);
    // The input is no longer needed once the first convolution has written buffer 1, so the second
    // may write its result over it in buffer 0.
    EXPECT_EQ(plan.tensors[1].buffer, 1u);
    EXPECT_EQ(plan.tensors[2].buffer, 0u);
    // Scratch for chunks of 256 pixels: 12 × 256 products, 4 × 256 columns.
    EXPECT_EQ(plan.columns_len, 4u * 256);
    EXPECT_EQ(plan.products_len, 12u * 256);
}

TEST(DenoiseNetRunner, WorkingMemoryCap) {
    // At 2048 the two live outputs of 24 and 12 channels hold 36 × 2048² floats, above 2^27.
    const auto wide = make({conv(0, 4, 24, 1, 1), conv(1, 24, 12, 1, 2), d2s(2)});
    // 36 × 2048² is 150,994,944 floats against a cap of 134,217,728; at side 1024 it is a quarter
    // of that.
    EXPECT_EQ(refusal(wide, 2048), "the tile needs too much working memory");
    EXPECT_EQ(refusal(wide, 1024), "accepted");
}

TEST(DenoiseNetRunner, RefusesBadTilesAndKeepsThePool) {
    const auto runner = NetRunner::create(unet(), 8);
    ASSERT_TRUE(runner);
    std::vector<float> tile = seeded(4 * 8 * 8, 9);
    ASSERT_TRUE(runner->run(tile));
    // The first run leaves its workspace idle in the pool. The refusals below must neither lose it
    // nor add another.
    EXPECT_EQ(runner->idle_workspaces(), 1u);
    std::vector<float> short_tile(tile.begin(), tile.end() - 1);
    std::vector<float> nan_tile = tile;
    nan_tile[17] = std::numeric_limits<float>::quiet_NaN();
    for (const auto& bad : {short_tile, nan_tile}) {
        auto r = runner->run(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), vm::denoise_core::run::Error::Kind::Message);
        EXPECT_EQ(r.error().text(), "the tile has the wrong size or non-finite values");
        EXPECT_EQ(runner->idle_workspaces(), 1u);
    }
}

TEST(DenoiseNetRunner, NonFiniteIntermediateFailsTheRun) {
    // Each weight is finite, but an input of ones sums four of them to 1.2e39, beyond the largest
    // float of about 3.4e38.
    std::vector<float> w(12 * 4, 3e38f);
    const auto runner = NetRunner::create(
        make({net::Conv{0, std::nullopt, w, std::vector<float>(12, 0.0f), std::nullopt, 4, 12, 1}, d2s(1)}),
        4);
    ASSERT_TRUE(runner);
    auto r = runner->run(std::vector<float>(4 * 16, 1.0f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "the model could not run: not a valid network: the model produced non-finite values");
    EXPECT_EQ(runner->idle_workspaces(), 1u);
}

TEST(DenoiseNetRunner, ConcurrentRunsGiveTheSequentialBytes) {
    const auto runner = NetRunner::create(unet(), 32);
    ASSERT_TRUE(runner);
    constexpr int kThreads = 8;
    // The result vectors get their full size up front, so each thread writes to an element of its
    // own and needs no lock.
    std::vector<std::vector<float>> tiles, sequential(kThreads), parallel(kThreads);
    for (int i = 0; i < kThreads; ++i)
        tiles.push_back(seeded(4 * 32 * 32, 100 + static_cast<std::uint32_t>(i)));
    for (int i = 0; i < kThreads; ++i) sequential[i] = runner->run(tiles[i]).value();
    {
        // The inner scope ends by joining the threads, so all results are complete before they are
        // compared.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // A failed run makes value() throw, and an exception that leaves a thread ends the
                // whole test program.
                for (int repeat = 0; repeat < 4; ++repeat) parallel[i] = runner->run(tiles[i]).value();
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(parallel[i].size(), 12u * 32 * 32);
        // Compares bytes, not values within a tolerance: sharing the runner must not change even
        // the last bit.
        EXPECT_EQ(0,
                  std::memcmp(parallel[i].data(), sequential[i].data(), parallel[i].size() * sizeof(float)));
    }
    EXPECT_EQ(runner->idle_workspaces(), 1u);
}

TEST(DenoiseNetRunner, ProfileLinePerOperation) {
    const auto runner = NetRunner::create(make({conv(0, 4, 32, 1, 1), conv(1, 32, 12, 1, 2), d2s(2)}), 16);
    ASSERT_TRUE(runner);
    // The value is empty on purpose: the profile lines are expected as soon as the variable is
    // set.
    setenv("VELMORA_PROFILE", "", 1);
    testing::internal::CaptureStderr();
    auto r = runner->run(seeded(4 * 16 * 16, 4));
    const std::string printed = testing::internal::GetCapturedStderr();
    // Cleared before the first assertion that could leave the test, so the setting cannot leak
    // into later ones.
    unsetenv("VELMORA_PROFILE");
    ASSERT_TRUE(r);
    // MatchesRegex has to match the entire text, so an extra line would fail too. Layer 2 shows
    // the depth-to-space result, 12 channels of side 16 turned into 3 of side 32.
    EXPECT_THAT(printed,
                testing::MatchesRegex("\\[denoise-cpu\\] layer 0: 32x16x16 [0-9]+\\.[0-9][0-9] ms\n"
                                      "\\[denoise-cpu\\] layer 1: 12x16x16 [0-9]+\\.[0-9][0-9] ms\n"
                                      "\\[denoise-cpu\\] layer 2: 3x32x32 [0-9]+\\.[0-9][0-9] ms\n"));
}

}  // namespace
