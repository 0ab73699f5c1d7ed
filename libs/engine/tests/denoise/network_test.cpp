/*
 * Checks how Network divides denoise tiles between a graphics card and the processor, with a
 * FakeCard giving the card's answers. The card is set up once, on the first call that may use it,
 * such as card(true) or a runner for Auto or Gpu; device() then reports what came of it. Tests
 * tell who will run the tiles by address: a runner that is the Network itself means the card path,
 * any other the processor alone. Wrong card answers are redone on the processor, and the log and
 * counters must show it.
 */
#include <gtest/gtest.h>

#include <base/log.hpp>
#include <cmath>
#include <engine/denoise/network.hpp>
#include <json/value.hpp>
#include <mutex>

#include "fake_card.hpp"
#include "one_core.hpp"

namespace {

using namespace vm::engine::denoise;
using namespace denoise_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vm::json::Value;

// Log records of the denoise target, kept while the object lives.
struct Logged {
    std::mutex mutex;
    std::vector<std::pair<vm::base::log::Level, std::string>> records;
    // The sink belongs to the whole process and captures `this`, so one Logged may live at a time,
    // and the destructor has to take the sink away before the records go.
    Logged() {
        vm::base::log::set_sink(
            {[](vm::base::log::Level, std::string_view) { return true; },
             [this](vm::base::log::Level level, std::string_view target, std::string_view text) {
                 // Other parts of the engine log through the same sink, and their lines would
                 // upset the exact counts the tests expect.
                 if (target != "velmora_engine::denoise") return;
                 std::lock_guard lock(mutex);
                 records.emplace_back(level, std::string(text));
             }});
    }
    ~Logged() { vm::base::log::set_sink({}); }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return records.size();
    }
};

// A Network over the enlarging model whose card answers through `card`.
struct Fixture {
    // The member order matters: the model is written into `dir`, so the folder comes first, and
    // `net` comes last so that it is destroyed before `broken`, which its backend reads through
    // `this`. For the same reason a Fixture must stay where it was built.
    Folder dir;
    fs::path model_file = write_model(dir.path, false);
    std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
    std::optional<std::string> broken;
    std::unique_ptr<Network> net;

    explicit Fixture(std::shared_ptr<const FakeCard> card, std::chrono::milliseconds delay = {}) {
        CardBackend backend{build_of(std::move(card), builds, delay), [this] { return broken; }};
        net = std::make_unique<Network>(load_cpu(model_file), model_file, kTile, std::move(backend));
    }
};

std::shared_ptr<const FakeCard> exact_card(bool slow = false,
                                           std::shared_ptr<std::atomic<bool>> poison = nullptr) {
    // The temporary Folder is removed at the end of this statement, so the runner has to work on
    // with its model file gone.
    auto reference = std::make_shared<vm::denoise::CpuRunner>(load_cpu(write_model(Folder().path, false)));
    return std::make_shared<const FakeCard>([reference, slow, poison](std::span<const float> in) -> Answer {
        if (slow) std::this_thread::sleep_for(250ms);
        auto out = reference->run(in);
        // Read on every run, so a test can let the set-up pass with good answers and spoil later
        // tiles. One value that is not finite is enough to make a tile wrong.
        if (out && poison && *poison) (*out)[5] = std::nanf("");
        return out;
    });
}

TEST(DenoiseNetwork, CardWinsByTimeAndThreads) {
    struct Row {
        double card_ms, cpu_ms;
        std::uint32_t threads;
        bool card;
    };
    // The rows fit card_ms <= 2 * cpu_ms / (threads + 1). With 400 ms on the processor the limit
    // is 200 ms for 3 threads and 100 ms for 7, and a tie goes to the card. An infinite card time
    // or an unknown processor time never wins.
    const Row rows[] = {
        {200, 400, 3, true}, {201, 400, 3, false}, {400, 400, 1, true},       {400, 400, 0, true},
        {100, 400, 7, true}, {101, 400, 7, false}, {INFINITY, 400, 1, false}, {1, NAN, 1, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(card_wins(row.card_ms, row.cpu_ms, row.threads), row.card)
            << row.card_ms << " " << row.threads;
}

TEST(DenoiseNetwork, DefaultThreads) {
    // The rows fit four fifths of the processors, rounded down and held between 1 and 16: 8 gives
    // 6, 20 gives 16, and 40 would give 32 but is cut to 16.
    const std::pair<unsigned, std::uint32_t> rows[] = {{0, 1}, {1, 1},   {2, 1},  {3, 2},
                                                       {8, 6}, {20, 16}, {40, 16}};
    for (const auto& [processors, threads] : rows)
        EXPECT_EQ(default_threads(processors), threads) << processors;
    // Without a count: the processors the calling thread may run on (a process under taskset).
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
        // The confinement lasts as long as this object, thus for one pass of the loop. Counts that
        // the machine cannot offer are skipped.
        const vm::test_support::FirstProcessors only(count);
        if (!only.enough()) continue;
        ASSERT_TRUE(only.confined());
        EXPECT_EQ(default_threads(), default_threads(static_cast<unsigned>(count))) << count;
    }
}

TEST(DenoiseNetwork, RunnersAndDeviceReports) {
    Fixture f(exact_card());
    // Nothing set up yet.
    EXPECT_EQ(vm::json::to_string(f.net->device(RunOn::Auto)), R"({"kind":"pending"})");
    EXPECT_EQ(vm::json::to_string(f.net->device(RunOn::Cpu)),
              R"({"kind":"cpu","reason":"the processor is chosen in Settings","retry":false})");
    // With `false` the call only asks and does not start the set-up, so the count of builds is
    // still 0 further down.
    EXPECT_EQ(f.net->card(false).error(), "the graphics card is not set up yet");

    const auto cpu = f.net->runner(RunOn::Cpu, 0);
    EXPECT_EQ(cpu.tiles_at_once, 1u);
    EXPECT_NE(&cpu.runner, static_cast<const vm::denoise_core::TileRunner*>(f.net.get()));
    EXPECT_EQ(f.builds->load(), 0);

    const auto gpu = f.net->runner(RunOn::Gpu, 9);
    EXPECT_EQ(&gpu.runner, static_cast<const vm::denoise_core::TileRunner*>(f.net.get()));
    // Nine threads are cut to 4 tiles at once on the card, and 0 is raised to 1. Both calls share
    // the one set-up.
    EXPECT_EQ(gpu.tiles_at_once, 4u);
    EXPECT_EQ(f.net->runner(RunOn::Gpu, 0).tiles_at_once, 1u);
    EXPECT_EQ(f.builds->load(), 1);

    const Value report = f.net->device(RunOn::Gpu);
    EXPECT_EQ(report.find("kind")->as_string(), "gpu");
    EXPECT_EQ(report.find("adapter")->as_string(), "Fake card (test)");
    EXPECT_TRUE(report.find("cardMs")->is_number());
    EXPECT_TRUE(report.find("cpuMs")->is_number());
    EXPECT_EQ(report.find("fellBack")->as_u64(), 0u);
    const Value on_cpu = f.net->device(RunOn::Cpu);
    EXPECT_EQ(on_cpu.find("kind")->as_string(), "cpu");
    EXPECT_TRUE(on_cpu.find("cardMs")->is_number());

    // The backend asks for this on each call, so a card that was set up well can still be reported
    // as lost later.
    f.broken = "device lost";
    EXPECT_EQ(f.net->card(true).error(), "the graphics card stopped working (device lost)");
}

TEST(DenoiseNetwork, SlowerCardIsUsedOnlyWhenChosen) {
    // Each answer of this card takes at least 250 ms, so it loses to the processor on time
    // although its numbers are right. Choosing Gpu skips that comparison.
    Fixture f(exact_card(true));
    const auto with_auto = f.net->runner(RunOn::Auto, 1);
    EXPECT_NE(&with_auto.runner, static_cast<const vm::denoise_core::TileRunner*>(f.net.get()));
    const Value report = f.net->device(RunOn::Auto);
    EXPECT_EQ(report.find("reason")->as_string(), "it is faster than Fake card (test) on this computer");
    EXPECT_FALSE(report.find("retry")->as_bool());
    const auto with_gpu = f.net->runner(RunOn::Gpu, 1);
    EXPECT_EQ(&with_gpu.runner, static_cast<const vm::denoise_core::TileRunner*>(f.net.get()));
}

TEST(DenoiseNetwork, WrongCardTilesAreRedoneOnTheProcessor) {
    auto poison = std::make_shared<std::atomic<bool>>(false);
    auto card = exact_card(false, poison);
    Fixture f(card);
    // The set-up sends runs of its own to the card, so it is finished here, while the answers are
    // still good, and its runs are taken off the count below.
    ASSERT_TRUE(f.net->card(true));
    const int set_up_runs = card->runs.load();
    *poison = true;

    Logged log;
    const auto tile = vm::denoise::check_tile(kTile);
    const auto expected = load_cpu(f.model_file).run(tile);
    ASSERT_TRUE(expected);
    // The first wrong tile logs a warning, the second is silent, and the third logs that the card
    // is given up. The fourth is not sent to the card and adds nothing.
    const std::size_t logged_after[] = {1, 1, 2, 2};
    for (int i = 0; i < 4; ++i) {
        auto got = f.net->run(tile);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *expected) << i;
        EXPECT_EQ(log.size(), logged_after[i]) << i;
    }
    EXPECT_EQ(card->runs.load() - set_up_runs, 3);  // the fourth tile went straight to the processor
    EXPECT_EQ(f.net->fell_back(), 3u);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].first, vm::base::log::Level::Warn);
    EXPECT_EQ(log.records[0].second,
              "denoise: a tile came back wrong from the GPU (numbers that are not finite); the CPU runs it");
    EXPECT_EQ(log.records[1].second, "denoise: the GPU got 3 tiles wrong; the CPU does the rest");
    const Value report = f.net->device(RunOn::Gpu);
    EXPECT_EQ(report.find("reason")->as_string(), "Fake card (test) got 3 tiles wrong");
    EXPECT_EQ(report.find("fellBack")->as_u64(), 3u);
}

TEST(DenoiseNetwork, RefusedSetUpIsTheReason) {
    auto reference = std::make_shared<vm::denoise::CpuRunner>(load_cpu(write_model(Folder().path, false)));
    auto off = std::make_shared<const FakeCard>([reference](std::span<const float> in) -> Answer {
        auto out = reference->run(in);
        // Scaling by 1.5 puts the largest value off by half of itself, which is the 5.0e-1 in the
        // reason below.
        for (auto& v : *out) v *= 1.5f;
        return out;
    });
    Fixture f(off);
    Logged log;
    EXPECT_NE(&f.net->runner(RunOn::Auto, 2).runner,
              static_cast<const vm::denoise_core::TileRunner*>(f.net.get()));
    const auto text = vm::json::to_string(f.net->device(RunOn::Auto));
    EXPECT_EQ(
        text,
        R"({"kind":"cpu","reason":"its answer on the check tile is not the CPU's (off by 5.0e-1 of the largest value): not used","retry":false})");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].first, vm::base::log::Level::Info);
    EXPECT_EQ(log.records[0].second.rfind("denoise: running on the CPU (its answer", 0), 0u);

    // A marker from a closed run: the report offers a retry.
    Fixture g(exact_card());
    // The marker has to be there before the first card(true), because the set-up looks for it. The
    // card is then not timed, hence no `cardMs` in the report.
    write_file(g.dir.path / "gpu-setup.marker", "x");
    (void)g.net->card(true);
    const Value report = g.net->device(RunOn::Auto);
    EXPECT_TRUE(report.find("retry")->as_bool());
    EXPECT_EQ(report.find("cardMs"), nullptr);
}

TEST(DenoiseNetwork, SelfTest) {
    Fixture f(exact_card());
    auto failed = f.net->self_test(RunOn::Cpu);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("the model failed its self-test: it does not takes noise down (from ", 0),
              0u)
        << failed.error();
    EXPECT_EQ(f.builds->load(), 0);  // the processor choice never starts the set-up

    Folder dir;
    const auto model_file = write_model(dir.path, true);
    auto cpu = vm::denoise::CpuRunner::load(model_file, test_manifest("m", true));
    ASSERT_TRUE(cpu);
    auto builds = std::make_shared<std::atomic<int>>(0);
    // This card answers with the enlarging model's numbers, not those of the averaging network
    // under test. The self-test has to pass regardless, and of the device report only its presence
    // is checked. The second backend member, the query for a lost device, may be left empty.
    Network averaging(std::move(*cpu), model_file, kTile, {build_of(exact_card(), builds), {}});
    auto passed = averaging.self_test(RunOn::Auto);
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_TRUE(passed->find("ok")->as_bool());
    EXPECT_EQ(passed->find("checks")->as_array().size(), 4u);
    EXPECT_TRUE(passed->find("tileMs")->is_number());
    EXPECT_EQ(builds->load(), 1);
    EXPECT_TRUE(passed->find("device")->is_object());
}

}  // namespace
