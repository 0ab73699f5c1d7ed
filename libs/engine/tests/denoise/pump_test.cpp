#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cmath>
#include <denoise_core/product.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/session.hpp>
#include <json/value.hpp>
#include <preview/media_cache.hpp>
#include <thread>

#include "chart_library.hpp"

namespace {

using namespace vm;
using namespace vm::engine::denoise;
namespace fs = std::filesystem;

TEST(DenoisePumpThreads, PacesAndTheThreadsSetting) {
    const struct {
        Pace pace;
        unsigned processors;
        std::optional<std::uint32_t> setting;
        std::uint32_t threads;
    } rows[] = {
        {Pace::Default, 3, {}, 1}, {Pace::Default, 0, {}, 1}, {Pace::Default, 64, {}, 16},
        {Pace::Full, 40, {}, 16},  {Pace::Full, 40, 2, 2},    {Pace::Full, 3, {}, 2},
        {Pace::Light, 64, {}, 2},  {Pace::Light, 1, {}, 2},   {Pace::Light, 64, 1, 1},
        {Pace::Default, 8, 0, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pump_threads(r.pace, r.processors, r.setting), r.threads)
            << static_cast<int>(r.pace) << " " << r.processors;
}

class DenoisePump : public denoise_test::ChartLibrary {};

TEST_F(DenoisePump, AToggledPhotoIsMadeByThePumpAndClearedAgain) {
    run("denoise.toggle", "{\"id\":" + std::to_string(chart.value) + "}");
    // Paused: the photo waits.
    EXPECT_EQ(json::to_string(run("denoise.pump", R"({"pace":"pause"})")),
              R"({"active":true,"downloading":false,"generation":0,"queued":1,"ready":0,"running":null})");
    EXPECT_EQ(photo_state(s, chart).kind, PhotoState::Kind::Queued);
    const auto settled = pump_until_settled(chart);
    ASSERT_EQ(settled.kind, PhotoState::Kind::Ready) << settled.why;
    const auto* spec = s.media().denoise().spec(chart);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(denoise_core::product::is_current(spec->path, spec->key));
    EXPECT_EQ(fs::path(spec->path).parent_path(), products_dir(s));
    const auto status = run("denoise.status", "{}");
    EXPECT_EQ(status.find("made")->as_u64(), 1u);
    EXPECT_EQ(status.find("ready")->as_u64(), 1u);

    // Cleared: the file goes, and the next pump's rescan takes the photo out of the index.
    const auto cleared = run("denoise.clear", "{}");
    EXPECT_EQ(cleared.find("deleted")->as_u64(), 1u);
    EXPECT_FALSE(fs::exists(spec->path));
    run("denoise.pump", R"({"pace":"pause"})");
    EXPECT_EQ(s.media().denoise().spec(chart), nullptr);
}

TEST_F(DenoisePump, APhotoThatIsNotRawFailsAsUnsupported) {
    run("denoise.toggle", "{\"id\":" + std::to_string(fake.value) + "}");
    const auto settled = pump_until_settled(fake);
    ASSERT_EQ(settled.kind, PhotoState::Kind::Failed);
    EXPECT_EQ(settled.why, "not a raw file");
    EXPECT_TRUE(settled.unsupported);
    // A failure is not tried again by the pump.
    run("denoise.pump", "{}");
    EXPECT_TRUE(state(s).queue.empty());
    EXPECT_FALSE(state(s).running);
}

}  // namespace
