// The denoise runner on the card against the processor runner, on real tiles; its refusals, its
// workspaces and its failures. The device cases that break the process's denoise device or pick its
// adapter run in processes of their own (VM_GPU_NN_CASE); elsewhere they skip.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <codecs/codecs.hpp>
#include <cstdlib>
#include <denoise/net_runner.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <raw/develop.hpp>
#include <raw/dng.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/log.hpp"
#include "gpu/ctx.hpp"
#include "gpu/gpu.hpp"
#include "gpu/log.hpp"
#include "gpu/nn.hpp"
#include "net_builders.hpp"

namespace vm::gpu::nn {
namespace {

using namespace denoise_test;
using denoise_core::run::Error;

// Side of one packed plane. A tile covers 128 × 128 mosaic sites, takes 4 × 64² values and gives
// 12 × 64².
constexpr std::uint32_t kTile = 64;
// A bound on `relative_error`, not on the plain difference.
constexpr float kTolerance = 1e-4f;

std::string nn_case() {
    // An unset variable gives a null pointer, which must not reach the string; unset and empty
    // both mean no case.
    const char* v = std::getenv("VM_GPU_NN_CASE");
    return v ? v : "";
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    // A file that cannot be opened reads as empty, which the callers take as a missing sample.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A UNet of three levels with every operation kind: 3 × 3 and 1 × 1 convolutions, two skip joins,
// max-pools, transposed convolutions with a leaky slope, the closing 1 × 1 convolution to 12 channels
// and depth-to-space. Its block shapes are (128, 32, 4), (128, 32, 16), (64, 64, 16) and (128, 32, 8).
net::Net every_kind_unet() {
    // Operation g writes tensor g + 1, so the joins at 4 and 2 name the second convolutions of
    // their levels. The 24 channels into the closing layer are what brings in the block with 8, as
    // 24 is not a multiple of 16.
    return make({
        conv(0, 4, 16, 3, 11, 0.1f),
        conv(1, 16, 16, 3, 12, 0.1f),
        pool(2),
        conv(3, 16, 32, 3, 13, 0.1f),
        pool(4),
        conv(5, 32, 64, 3, 14, 0.1f),
        up(6, 64, 32, 15, 0.2f),
        conv(7, 64, 32, 3, 16, 0.1f, 4),
        up(8, 32, 16, 17, 0.2f),
        conv(9, 32, 24, 3, 18, 0.1f, 2),
        conv(10, 24, 12, 1, 19),
        d2s(11),
    });
}

// The mosaic of the tinydng sample scaled to 0..1, packed as the runners take it: four planes of
// kTile² values, plane 2·dy + dx holding the sites (2y + dy, 2x + dx) of the cell at (x0, y0).
std::optional<std::vector<std::vector<float>>> mosaic_tiles() {
    const auto bytes = read_file(std::filesystem::path(VM_SAMPLES_DIR) /
                                 "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (bytes.empty()) return std::nullopt;
    auto raw = raw::dng::decode(bytes, false);
    if (!raw) return std::nullopt;
    auto m = raw::normalized(*raw);
    // The size test also keeps the unsigned subtractions below from wrapping, since both sides are
    // at least 128.
    if (!m || m->channels != 1 || m->width < 2 * kTile || m->height < 2 * kTile) return std::nullopt;
    std::vector<std::vector<float>> tiles;
    const std::size_t w = m->width, h = m->height;
    // Cells at the top left, the middle and the bottom right. Clearing the lowest bit makes the
    // origin even, 1037 becoming 1036, so that plane 0 starts on the same colour site in all
    // three.
    for (auto [x0, y0] : {std::pair<std::size_t, std::size_t>{0, 0},
                          {(w / 2 - kTile) & ~std::size_t{1}, (h / 2 - kTile) & ~std::size_t{1}},
                          {(w - 2 * kTile) & ~std::size_t{1}, (h - 2 * kTile) & ~std::size_t{1}}}) {
        std::vector<float> t(4 * kTile * kTile);
        // For q = 2, y = 1, x = 3 the value goes to (2·64 + 1)·64 + 3 = 8259 and comes from row y0
        // + 3, column x0 + 6.
        for (std::size_t q = 0; q < 4; ++q)
            for (std::size_t y = 0; y < kTile; ++y)
                for (std::size_t x = 0; x < kTile; ++x)
                    t[(q * kTile + y) * kTile + x] = m->data[(y0 + 2 * y + q / 2) * w + x0 + 2 * x + q % 2];
        tiles.push_back(std::move(t));
    }
    return tiles;
}

// The middle of IMG_5910.jpg (linear light) sampled as an RGGB mosaic and packed.
std::optional<std::vector<float>> jpeg_tile() {
    const auto bytes = read_file(std::filesystem::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg");
    if (bytes.empty()) return std::nullopt;
    codecs::DecodeOptions o;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{512, 512};
    auto d = codecs::decode(bytes, o);
    // The decoded size is tested, not the requested one, because the cell below needs 128 pixels
    // each way.
    if (!d || d->width < 2 * kTile || d->height < 2 * kTile) return std::nullopt;
    const std::size_t x0 = (d->width / 2 - kTile) & ~1u, y0 = (d->height / 2 - kTile) & ~1u;
    std::vector<float> t(4 * kTile * kTile);
    for (std::size_t q = 0; q < 4; ++q)
        for (std::size_t y = 0; y < kTile; ++y)
            for (std::size_t x = 0; x < kTile; ++x) {
                const auto& px = d->pixels.pixels[(y0 + 2 * y + q / 2) * d->width + x0 + 2 * x + q % 2];
                // One colour is kept per site: red in plane 0, blue in plane 3, green in planes 1
                // and 2.
                t[(q * kTile + y) * kTile + x] = q == 0 ? px.r : q == 3 ? px.b : px.g;
            }
    return t;
}

// The largest difference from the processor's values, over the largest of their magnitudes (at least 1).
float relative_error(const std::vector<float>& got, const std::vector<float>& want) {
    // Starting the scale at 1 makes small outputs count by their plain difference. With a largest
    // value of 4, a difference of 0.0002 gives 0.00005 and passes.
    float worst = 0.0f, scale = 1.0f;
    for (float v : want) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        worst = std::max(worst, std::fabs(got[i] - want[i]));
    // Different lengths give infinity, which no tolerance accepts, so a short result cannot pass
    // on its common part.
    return got.size() == want.size() ? worst / scale : INFINITY;
}

// The most workspaces a runner holds while its runs go on, looked at every millisecond: a runner's
// count falls only when a run fails, so a workspace over the limit stays counted until the runs end.
class MostWorkspaces {
  public:
    // The thread keeps references to this object and to the runner, so the runner must outlive the
    // watcher.
    explicit MostWorkspaces(const NetRunner& runner)
        : watch_([this, &runner] {
              while (!stop_.load()) {
                  // Load, compare and store are separate steps, which is enough because this
                  // thread is the one writer of `most_`.
                  most_ = std::max(most_.load(), runner.workspaces());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              // A last look after the stop, for a count that rose during the final sleep.
              most_ = std::max(most_.load(), runner.workspaces());
          }) {}
    // Joins when an assertion leaves the test early; destroying a thread that is still joinable
    // would end the process.
    ~MostWorkspaces() { stop(); }
    MostWorkspaces(const MostWorkspaces&) = delete;
    MostWorkspaces& operator=(const MostWorkspaces&) = delete;
    std::size_t stop() {
        stop_ = true;
        // The check lets the destructor call this again after the test has already done so.
        if (watch_.joinable()) watch_.join();
        return most_.load();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> most_{0};
    // Declared last so that both atomics exist before the thread starts to read them.
    std::thread watch_;
};

class Nn : public ::testing::Test {
  protected:
    void SetUp() override {
        // A process started for a device case must not run these tests too, since they would share
        // its one denoise device.
        if (!nn_case().empty()) GTEST_SKIP() << "a device case runs alone";
        auto d = dev();
        if (!d) GTEST_SKIP() << "no denoise device: " << d.error();
    }
    // Runs after a failed assertion as well, so an injected fault does not reach the next test.
    void TearDown() override { ctx::inject_fault(ctx::InjectedFault::None); }
};

TEST_F(Nn, MatchesTheProcessorTileAfterTileAndFromFourThreads) {
    const net::Net n = every_kind_unet();
    auto cpu = denoise::cpu::NetRunner::create(n, kTile);
    ASSERT_TRUE(cpu) << cpu.error().text();
    auto gpu = runner(n, kTile);
    ASSERT_TRUE(gpu) << gpu.error();
    EXPECT_EQ((*gpu)->adapter(), fmt::format("{} (Vulkan)", (*dev())->name));

    auto tiles = mosaic_tiles();
    auto jpeg = jpeg_tile();
    if (!tiles || !jpeg) GTEST_SKIP() << "samples missing under " << VM_SAMPLES_DIR;
    tiles->push_back(std::move(*jpeg));
    std::vector<std::vector<float>> want;
    // The processor's answers are computed once and looked up by tile index in both the serial and
    // the threaded part.
    for (const auto& t : *tiles) {
        auto c = cpu->run(t);
        ASSERT_TRUE(c) << c.error().text();
        want.push_back(std::move(*c));
    }
    for (std::size_t i = 0; i < tiles->size(); ++i) {
        auto g = (*gpu)->run((*tiles)[i]);
        ASSERT_TRUE(g) << g.error().text();
        // Depth-to-space turns the 12 channels into 3 of twice the side, so the count stays 12 ×
        // 64².
        ASSERT_EQ(g->size(), 12u * kTile * kTile);
        EXPECT_LE(relative_error(*g, want[i]), kTolerance) << "tile " << i;
    }

    // Four threads at once through the TileRunner interface, two tiles each: at most two workspaces.
    const denoise_core::TileRunner& shared = **gpu;
    // Starts before the threads so that it sees their first workspaces.
    MostWorkspaces most(**gpu);
    std::mutex m;
    std::vector<std::string> faults;
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (std::size_t r = 0; r < 2; ++r) {
                // With four tiles, thread 3 runs tile 3 and then tile 0. Threads in the same round
                // thus hold different tiles, and a mix-up of workspaces shows as a wrong result.
                const std::size_t i = (k + r) % tiles->size();
                auto g = shared.run((*tiles)[i]);
                // Taken after the run, so that it guards the list of faults without putting the
                // runs in a queue.
                std::lock_guard lock(m);
                if (!g)
                    faults.push_back(g.error().text());
                else if (float e = relative_error(*g, want[i]); !(e <= kTolerance))
                    faults.push_back(fmt::format("thread {} tile {}: error {}", k, i, e));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(most.stop(), kMaxWorkspaces);
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
    // Once the threads have ended, each workspace must have been handed back.
    EXPECT_EQ((*gpu)->idle(), (*gpu)->workspaces());
    EXPECT_FALSE(broken());
}

TEST_F(Nn, RefusalsBeforeAnyDeviceWork) {
    const net::Net closing = make({conv(0, 4, 8, 3, 1), conv(1, 8, 12, 1, 2, 0.1f), d2s(2)});
    // The slope on the closing convolution is what is refused here; the channel counts are in
    // order.
    auto r = runner(closing, 32);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the network does not end in a 1 × 1 convolution to 12 channels and depth-to-space");
    const net::Net plain = make({conv(0, 4, 12, 1, 1), d2s(1)});
    // One more than the largest tile the plan accepts, on a network that is otherwise fine.
    r = runner(plain, 1025);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the tile is larger than the kernels' dispatches reach");
}

TEST_F(Nn, AWrongLengthIsRefusedAndTheDeviceStaysUsable) {
    const net::Net n = make({conv(0, 4, 8, 3, 1, 0.1f), conv(1, 8, 12, 1, 2), d2s(2)});
    auto gpu = runner(n, 16);
    ASSERT_TRUE(gpu) << gpu.error();
    const std::vector<float> tile = seeded(4 * 16 * 16, 7);
    // One value short, one too many, and none.
    for (std::size_t len : {tile.size() - 1, tile.size() + 1, std::size_t{0}}) {
        const std::vector<float> wrong(len, 0.5f);
        auto g = (*gpu)->run(wrong);
        ASSERT_FALSE(g);
        // The error is a plain message and not a failed run, in keeping with a device that stays
        // unbroken.
        EXPECT_EQ(g.error(), Error::message("the tile is not the size the model wants"));
    }
    EXPECT_FALSE(broken());
    auto cpu = denoise::cpu::NetRunner::create(n, 16);
    ASSERT_TRUE(cpu);
    // The same runner is used again, to show that the refusals left it able to give right values.
    auto g = (*gpu)->run(tile);
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_LE(relative_error(*g, *cpu->run(tile)), kTolerance);
}

TEST_F(Nn, AThirdRunWaitsForAWorkspace) {
    // Large enough that the runs overlap: each thread holds a workspace for a while.
    const net::Net n =
        make({conv(0, 4, 64, 3, 1, 0.1f), conv(1, 64, 64, 3, 2, 0.1f), conv(2, 64, 12, 1, 3), d2s(3)});
    auto gpu = runner(n, 128);
    ASSERT_TRUE(gpu) << gpu.error();
    const std::vector<float> tile = seeded(4 * 128 * 128, 9);
    // A run with nothing beside it gives the values the three threads must repeat.
    auto first = (*gpu)->run(tile);
    ASSERT_TRUE(first) << first.error().text();
    MostWorkspaces most(**gpu);
    std::atomic<std::size_t> same{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k)
        threads.emplace_back([&] {
            auto g = (*gpu)->run(tile);
            // Compared exactly, without a tolerance: the same tile on the same device must give
            // equal floats whichever workspace it gets.
            if (g && *g == *first) ++same;
        });
    for (auto& t : threads) t.join();
    // Equality asks for more than the limit: the watcher must have seen the full number in use, so
    // runs that happened not to overlap would fail here.
    EXPECT_EQ(most.stop(), kMaxWorkspaces);
    EXPECT_EQ(same.load(), 3u);
    EXPECT_EQ((*gpu)->workspaces(), kMaxWorkspaces);
    // Both workspaces are kept for later runs and neither is still held.
    EXPECT_EQ((*gpu)->idle(), kMaxWorkspaces);
}

TEST_F(Nn, AfterAnAllocationFailureTheNextRunMakesANewWorkspace) {
    const net::Net n = make({conv(0, 4, 8, 3, 1, 0.1f), conv(1, 8, 12, 1, 2), d2s(2)});
    auto gpu = runner(n, 16);
    ASSERT_TRUE(gpu) << gpu.error();
    const std::vector<float> tile = seeded(4 * 16 * 16, 3);
    // Making the runner already makes its first workspace, so the fault below strikes a run and
    // not the creation of one.
    ASSERT_EQ((*gpu)->workspaces(), 1u);
    // The fault stays in force until it is set back to `None`, which is why the second run fails
    // too, at a different place.
    ctx::inject_fault(ctx::InjectedFault::AllocationFailure);
    auto failed = (*gpu)->run(tile);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), Error::Kind::Run);
    EXPECT_EQ(failed.error().text(),
              "the model could not run: the GPU ran out of memory: the input could not be written (injected) "
              "(error -2)");
    // The workspace of the failed run is dropped instead of going back to the idle ones.
    EXPECT_EQ((*gpu)->workspaces(), 0u);
    // With the fault still there, no workspace can be made.
    failed = (*gpu)->run(tile);
    ASSERT_FALSE(failed);
    // The fixed start of the text is compared; what follows the colon is left open.
    EXPECT_TRUE(failed.error().detail().starts_with(
        "the GPU could not make room for another tile: out of device memory: "))
        << failed.error().text();
    EXPECT_EQ((*gpu)->workspaces(), 0u);
    ctx::inject_fault(ctx::InjectedFault::None);
    auto ok = (*gpu)->run(tile);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ((*gpu)->workspaces(), 1u);
    // Running out of memory costs a workspace but does not mark the device broken, unlike a lost
    // device.
    EXPECT_FALSE(broken());
}

TEST_F(Nn, TheAdapterIsChosenByName) {
    const auto name = (*dev())->name;
    const char* before = std::getenv(std::string(kAdapterVar).c_str());
    // Copied at once, because `setenv` may invalidate the pointer that `getenv` returned.
    const std::string saved = before ? before : "";
    // Puts the variable back in its destructor, so that a failed assertion restores it too. `had`
    // tells an unset variable from an empty one.
    struct Restore {
        bool had;
        std::string value;
        ~Restore() {
            if (had)
                ::setenv(std::string(kAdapterVar).c_str(), value.c_str(), 1);
            else
                ::unsetenv(std::string(kAdapterVar).c_str());
        }
    } restore{before != nullptr, saved};
    const backend::BackendSet vulkan{backend::BackendSet::Vulkan};
    // A part of the name in other capitals; blanks only are ignored.
    std::string part = name.substr(0, std::min<std::size_t>(name.size(), 5));
    // The cast to unsigned char is needed because `toupper` is undefined for negative values other
    // than EOF.
    for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& value : {part, std::string(" \t ")}) {
        ::setenv(std::string(kAdapterVar).c_str(), value.c_str(), 1);
        // Builds a new device for each value; `dev()` would answer with the outcome it already
        // holds.
        auto d = make_device(vulkan);
        ASSERT_TRUE(d) << value << ": " << d.error();
        EXPECT_EQ((*d)->name, name);
    }
    ::setenv(std::string(kAdapterVar).c_str(), " No-Such-Card ", 1);
    auto none = make_device(vulkan);
    ASSERT_FALSE(none);
    // The message shows the name as it was matched: blanks trimmed and in small letters.
    EXPECT_TRUE(none.error().starts_with("no GPU adapter named like `no-such-card` (found: "))
        << none.error();
    EXPECT_NE(none.error().find(name), std::string::npos) << none.error();
    // The variable still holds the unknown name, yet the empty set of backends decides the answer.
    EXPECT_EQ(make_device({}).error(), "no GPU adapter among (none) (not in this build)");
}

TEST_F(Nn, ASoftwareAdapterIsRefusedWithoutTheTestSwitch) {
    if ((*dev())->device_type != "CPU") GTEST_SKIP() << "not a software adapter";
    ::unsetenv("VELMORA_GPU_ALLOW_SOFTWARE");
    auto d = make_device({backend::BackendSet::Vulkan});
    ::setenv("VELMORA_GPU_ALLOW_SOFTWARE", "1", 1);
    // The switch is set again before the first assertion, so leaving the test here does not switch
    // software adapters off for later tests.
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), fmt::format("software adapter ({}) skipped: the CPU is faster", (*dev())->name));
}

// ---- one process per case ----

struct Logged {
    // Guards `lines`, as messages may be logged from one thread while another searches them.
    std::mutex mutex;
    std::vector<std::tuple<base::log::Level, std::string, std::string>> lines;
    Logged() {
        base::log::set_sink({{}, [this](base::log::Level l, std::string_view target, std::string_view m) {
                                 std::lock_guard lock(mutex);
                                 lines.emplace_back(l, target, m);
                             }});
    }
    // The sink holds a pointer to this object, so it is replaced before the lines are destroyed.
    ~Logged() { base::log::set_sink({}); }
    // Level, target and text must match exactly; a line that merely contains the text does not
    // count.
    bool has(base::log::Level l, std::string_view target, std::string_view text) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const auto& e) {
            return std::get<0>(e) == l && std::get<1>(e) == target && std::get<2>(e) == text;
        });
    }
};

// A lost device (at the submission or the wait) or a fault inside a run breaks the denoise device
// alone: every later run and runner answers with the stored reason; the render's GPU stays usable.
TEST(NnBroken, OnlyTheDenoiseDeviceIsMarkedBroken) {
    struct Case {
        std::string_view name;
        ctx::InjectedFault fault;
        std::string_view failure;  // the run's text
        std::string_view reason;   // the stored reason
    };
    // For the two losses the run's text is a prefix followed by the stored reason. For the thrown
    // fault the caller's text and the stored reason differ.
    const Case cases[] = {
        {"lost-at-submit", ctx::InjectedFault::LostAtSubmit,
         "the model could not run: the GPU did not finish: device lost (VK_ERROR_DEVICE_LOST): queue "
         "submission",
         "device lost (VK_ERROR_DEVICE_LOST): queue submission"},
        {"lost-at-wait", ctx::InjectedFault::LostAtWait,
         "the model could not run: the GPU did not finish: device lost (VK_ERROR_DEVICE_LOST): tile wait",
         "device lost (VK_ERROR_DEVICE_LOST): tile wait"},
        {"thrown", ctx::InjectedFault::Thrown, "the model could not run: the GPU runner gave up",
         "a denoise tile panicked"},
    };
    const auto* c =
        std::find_if(std::begin(cases), std::end(cases), [](const Case& k) { return k.name == nn_case(); });
    // A plain test and not one of the fixture `Nn`, which skips whenever a case is named. Without
    // a case the name is empty and matches no row.
    if (c == std::end(cases)) GTEST_SKIP() << "runs in its own process (VM_GPU_NN_CASE)";
    if (auto d = dev(); !d) GTEST_SKIP() << "no denoise device: " << d.error();
    // Declared before the runner and so destroyed after it: what is logged while the runner goes
    // away still finds its sink.
    Logged logged;
    const net::Net n = make({conv(0, 4, 8, 3, 1, 0.1f), conv(1, 8, 12, 1, 2), d2s(2)});
    auto gpu = runner(n, 16);
    ASSERT_TRUE(gpu) << gpu.error();
    const std::vector<float> tile = seeded(4 * 16 * 16, 5);
    // A good run first, so that the failure below comes from the fault and not from the network or
    // the device.
    ASSERT_TRUE((*gpu)->run(tile));
    ASSERT_EQ(broken_reason(), std::nullopt);

    ctx::inject_fault(c->fault);
    auto failed = (*gpu)->run(tile);
    // Cleared before the checks, so that the later refusals can come from the stored reason alone.
    ctx::inject_fault(ctx::InjectedFault::None);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c->failure);
    EXPECT_TRUE(broken());
    EXPECT_EQ(broken_reason(), std::string(c->reason));
    EXPECT_EQ((*gpu)->workspaces(), 0u);
    // The log line is checked for the two losses only.
    if (c->fault != ctx::InjectedFault::Thrown) {
        EXPECT_TRUE(
            logged.has(base::log::Level::Error, kTargetNn, fmt::format("gpu (denoise): {}", c->reason)));
    }
    // Qualified on purpose: the plain `broken()` finds the denoise device's flag in this
    // namespace, while this one belongs to the render's GPU.
    EXPECT_FALSE(gpu::broken());

    auto later = (*gpu)->run(tile);
    ASSERT_FALSE(later);
    // A runner made before the failure refuses at its run; below, a new one is refused when it is
    // made.
    EXPECT_EQ(later.error(), Error::run(fmt::format("the GPU is not used any more: {}", c->reason)));
    auto again = runner(n, 16);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), fmt::format("stopped after a GPU failure: {}", c->reason));
}

// An adapter name that matches nothing is the device's outcome for the process, not retried.
TEST(NnAdapter, ANameThatMatchesNothingStaysTheOutcome) {
    // The adapter variable must already hold the unknown name when the process starts, as nothing
    // here sets it.
    if (nn_case() != "adapter") GTEST_SKIP() << "runs in its own process (VM_GPU_NN_CASE)";
    const net::Net n = make({conv(0, 4, 12, 1, 1), d2s(1)});
    // The second attempt must meet the same error, which shows that the outcome is kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto r = runner(n, 16);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("no GPU adapter named like `no-such-card` (found: ")) << r.error();
    }
    // Finding no adapter is not a breakdown, so there is no stored reason.
    EXPECT_FALSE(broken());
    EXPECT_EQ(broken_reason(), std::nullopt);
}

}  // namespace
}  // namespace vm::gpu::nn
