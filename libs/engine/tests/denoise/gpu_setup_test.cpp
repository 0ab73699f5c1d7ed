/*
 * Runs the graphics-card set-up against a scripted card and checks what it accepts, refuses and
 * leaves behind. CardSetUp owns a temporary model folder, a processor runner loaded from it and a
 * build counter; its make() wraps a card in a builder and passes it to make_gpu. Card answers
 * mostly come from card_like, which alters the processor's own answer, so each deviation is known
 * exactly. Set-up runs on its own thread and keeps a marker file in the model's folder, so tests
 * that reuse a folder wait for the marker to go. The last two tests call the timing and error
 * helpers directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <denoise/net.hpp>
#include <engine/denoise/gpu_setup.hpp>
#include <limits>

#include "fake_card.hpp"

namespace {

using namespace vm::engine::denoise;
using namespace denoise_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processor runner and its model folder.
struct CardSetUp {
    // The order of these members matters: the folder must exist before the model is written into
    // it, and the file before the runner loads it.
    Folder dir;
    fs::path model_file = write_model(dir.path, false);
    vm::denoise::CpuRunner cpu = load_cpu(model_file);
    // Shared with the builder, which keeps its own reference, so the count stays valid on a set-up
    // thread that outlasts the call to make().
    std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
    fs::path marker() const { return dir.path / "gpu-setup.marker"; }

    // The delay is slept inside the builder, on the set-up thread, while the limit is how long
    // make_gpu waits for that thread.
    vm::base::expected<GpuSide, std::string> make(std::shared_ptr<const FakeCard> card,
                                                  std::chrono::milliseconds delay = {},
                                                  std::chrono::milliseconds limit = kSetUpLimit) {
        return make_gpu(cpu, model_file, kTile, build_of(std::move(card), builds, delay), limit);
    }
};

// The processor's answer to `input` with `change` applied.
std::shared_ptr<const FakeCard> card_like(const vm::denoise::CpuRunner& cpu,
                                          std::function<void(std::vector<float>&)> change) {
    // The runner is captured by reference, so it must outlive the card and any set-up thread still
    // running it.
    return std::make_shared<const FakeCard>([&cpu, change](std::span<const float> in) -> Answer {
        auto out = cpu.run(in);
        if (out) change(*out);
        return out;
    });
}

// Waits until the marker is gone (the set-up thread ended), at most 10 s.
bool wait_gone(const fs::path& marker) {
    for (int i = 0; i < 1000 && fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
    return !fs::exists(marker);
}

TEST(DenoiseGpuSetUp, CardAnswerCheckedAgainstTheProcessor) {
    CardSetUp s;
    const auto reference = s.cpu.run(vm::denoise::check_tile(kTile));
    ASSERT_TRUE(reference);
    float largest = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < reference->size(); ++i) {
        // The comma keeps both updates under the one condition, so the index always belongs to the
        // largest value.
        if (std::fabs((*reference)[i]) > largest) largest = std::fabs((*reference)[i]), at = i;
    }
    // The rows below scale their offsets by this value, so an answer near zero would make them
    // meaningless.
    ASSERT_GT(largest, 0.1f);
    struct Row {
        const char* name;
        std::function<void(std::vector<float>&)> change;
        std::string refusal;  // empty: accepted
    };
    const std::string refused = "its answer on the check tile is not the CPU's (off by ";
    // The first two offsets sit on either side of the accepted error: 0.0009 of the largest value
    // passes and 0.0011 is refused. NaN and a missing value are refused although the reported
    // error is 0.0e0, so the refusal cannot rest on that number alone.
    const Row rows[] = {
        {"same", [](std::vector<float>&) {}, ""},
        {"0.0009", [&](std::vector<float>& v) { v[7] += 0.0009f * largest; }, ""},
        {"0.0011", [&](std::vector<float>& v) { v[7] += 0.0011f * largest; },
         refused + "1.1e-3 of the largest value): not used"},
        {"infinity", [&](std::vector<float>& v) { v[at] = std::numeric_limits<float>::infinity(); },
         refused + "inf of the largest value): not used"},
        {"nan", [&](std::vector<float>& v) { v[3] = std::nanf(""); },
         refused + "0.0e0 of the largest value): not used"},
        {"one short", [](std::vector<float>& v) { v.pop_back(); },
         refused + "0.0e0 of the largest value): not used"},
    };
    for (const auto& row : rows) {
        // A new card for each row starts its run count at zero.
        auto card = card_like(s.cpu, row.change);
        auto got = s.make(card);
        if (row.refusal.empty()) {
            ASSERT_TRUE(got) << row.name << ": " << got.error();
            EXPECT_EQ(got->adapter, "Fake card (test)");
            EXPECT_GT(got->cpu_ms, 0.0);
            EXPECT_TRUE(std::isfinite(got->card_ms));
        } else {
            ASSERT_FALSE(got) << row.name;
            EXPECT_EQ(got.error(), row.refusal) << row.name;
        }
        // Answer, warm-up and three timed runs.
        EXPECT_EQ(card->runs.load(), 5) << row.name;
        // The next row uses the same folder, where a marker still present would get its set-up
        // refused.
        EXPECT_TRUE(wait_gone(s.marker())) << row.name;
    }
}

TEST(DenoiseGpuSetUp, FailuresOfTheCardSide) {
    CardSetUp s;
    auto failing = std::make_shared<const FakeCard>([](std::span<const float>) -> Answer {
        return vm::unexpected(vm::denoise_core::run::Error::run("lost"));
    });
    auto got = s.make(failing);
    ASSERT_FALSE(got);
    // The runner's own error text is kept behind a prefix that says which step failed.
    EXPECT_EQ(got.error(), "the GPU could not run the check tile: the model could not run: lost");

    // The builder's own text is passed on.
    auto refusing =
        make_gpu(s.cpu, s.model_file, kTile,
                 [](const vm::denoise::net::Net&,
                    std::uint32_t) -> vm::base::expected<std::shared_ptr<const CardRunner>, std::string> {
                     return vm::base::unexpected(
                         std::string("a transposed convolution whose channel counts are not multiples of 4"));
                 });
    ASSERT_FALSE(refusing);
    EXPECT_EQ(refusing.error(), "a transposed convolution whose channel counts are not multiples of 4");

    // A fault on the set-up thread ends the set-up and frees the marker and the list entry.
    auto faulting =
        make_gpu(s.cpu, s.model_file, kTile,
                 [](const vm::denoise::net::Net&,
                    std::uint32_t) -> vm::base::expected<std::shared_ptr<const CardRunner>, std::string> {
                     // An exception that escaped a thread would end the whole test program, so
                     // getting an error back shows that it was caught there.
                     throw std::runtime_error("injected fault");
                 });
    ASSERT_FALSE(faulting);
    EXPECT_EQ(faulting.error(), "the GPU runner gave up");
    EXPECT_TRUE(wait_gone(s.marker()));
    // This can succeed only if the failures above left neither a marker nor a list entry.
    EXPECT_TRUE(s.make(card_like(s.cpu, [](std::vector<float>&) {})));
}

TEST(DenoiseGpuSetUp, MarkerLeftFromBeforeKeepsTheCardOut) {
    CardSetUp s;
    write_file(s.marker(), "setting up the graphics card for AI Denoise (unix time 1)\n");
    auto got = s.make(card_like(s.cpu, [](std::vector<float>&) {}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "Kestrane Ruzidav closed while it was setting up the graphics card for AI Denoise last time");
    // The refusal comes before the builder is called, and the marker stays, so it is not used up
    // by one attempt.
    EXPECT_EQ(s.builds->load(), 0);
    EXPECT_TRUE(fs::exists(s.marker()));
}

TEST(DenoiseGpuSetUp, SlowSetUpIsGivenUpAndBlocksTheNextOneUntilItEnds) {
    CardSetUp s;
    auto card = card_like(s.cpu, [](std::vector<float>&) {});
    const auto start = std::chrono::steady_clock::now();
    // The builder sleeps 900 ms against a limit of 300 ms, so the call returns while its thread
    // still has about 600 ms to go.
    auto late = s.make(card, 900ms, 300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "setting up the graphics card took longer than 0.3 s, so it is not used");
    EXPECT_GE(waited, 300ms);
    // The bound is below the builder's 900 ms, which proves that the caller did not wait for the
    // thread to finish.
    EXPECT_LT(waited, 850ms);
    // The marker stays while the thread runs and names the set-up.
    EXPECT_EQ(read_file(s.marker()).rfind("setting up the graphics card for AI Denoise (unix time ", 0), 0u);

    auto again = s.make(card);
    ASSERT_FALSE(again);
    // The marker exists here too, yet the text is not the one about closing last time: a set-up
    // still running in this process is told apart from a leftover marker.
    EXPECT_EQ(again.error(), "the graphics card is still setting up from before (it took too long)");
    EXPECT_EQ(s.builds->load(), 1);

    ASSERT_TRUE(wait_gone(s.marker()));
    // The list entry goes with the marker; the next set-up runs.
    for (int i = 0; i < 100; ++i) {
        // The marker can vanish just before the list entry does, so this one refusal is tolerated
        // and retried for about a second.
        auto next = s.make(card);
        if (next) break;
        ASSERT_EQ(next.error(), "the graphics card is still setting up from before (it took too long)");
        std::this_thread::sleep_for(10ms);
    }
    // One build is the slow set-up and one the success; refused attempts add none. Had every retry
    // been refused, the count would still be 1.
    EXPECT_EQ(s.builds->load(), 2);
}

TEST(DenoiseGpuSetUp, CardTileTiming) {
    const std::vector<float> tile(4, 0.5f);
    const auto taking = [](std::chrono::milliseconds each) {
        // Returned directly as a temporary, because the atomic counter makes the card impossible
        // to copy or move.
        return FakeCard([each](std::span<const float> in) -> Answer {
            std::this_thread::sleep_for(each);
            return std::vector<float>(in.begin(), in.end());
        });
    };
    FakeCard quick = taking(20ms);
    const double quick_ms = card_tile_ms(quick, tile);
    EXPECT_EQ(quick.runs.load(), 4);  // warm-up and three timed runs
    // A sleep lasts at least the time asked for, so only the lower bound is dependable.
    EXPECT_GE(quick_ms, 20.0);
    FakeCard slow = taking(1050ms);
    EXPECT_GE(card_tile_ms(slow, tile), 1050.0);
    EXPECT_EQ(slow.runs.load(), 3);  // warm-up and two timed runs: past 2 s after the second

    int calls = 0;
    FakeCard second_fails([&](std::span<const float> in) -> Answer {
        // Call 1 is the warm-up, so call 2 is the first timed run; with no time measured the
        // result is infinity.
        if (++calls == 2) return vm::unexpected(vm::denoise_core::run::Error::run("x"));
        return std::vector<float>(in.begin(), in.end());
    });
    EXPECT_TRUE(std::isinf(card_tile_ms(second_fails, tile)));
    calls = 0;
    FakeCard third_fails([&](std::span<const float> in) -> Answer {
        // Call 3 is the second timed run. The first already gave a time, so the result stays
        // finite and no further run follows.
        if (++calls == 3) return vm::unexpected(vm::denoise_core::run::Error::run("x"));
        return std::vector<float>(in.begin(), in.end());
    });
    EXPECT_TRUE(std::isfinite(card_tile_ms(third_fails, tile)));
    EXPECT_EQ(third_fails.runs.load(), 3);
}

TEST(DenoiseGpuSetUp, ErrorTexts) {
    // One decimal and an unpadded exponent. Rounding can carry into the exponent: 9.96e-4 would
    // round to 10.0e-4 and is written 1.0e-3.
    const std::pair<double, const char*> rows[] = {
        {0.0011, "1.1e-3"},
        {0.0025, "2.5e-3"},
        {1.2, "1.2e0"},
        {0.0, "0.0e0"},
        {123.0, "1.2e2"},
        {9.96e-4, "1.0e-3"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(error_text(value), text) << value;
    const std::vector<float> cpu{2.0f, -4.0f, std::nanf("")};
    // The largest processor value is 4 in size and the largest difference is 1, giving 1 / 4 =
    // 0.25; the NaN pair affects neither.
    EXPECT_FLOAT_EQ(check_error(cpu, std::vector<float>{2.0f, -3.0f, 1.0f}), 0.25f);
    EXPECT_FLOAT_EQ(check_error(std::vector<float>{}, std::vector<float>{}), 0.0f);
}

}  // namespace
