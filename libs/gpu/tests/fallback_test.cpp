// The rows of the GPU render's fallback table, each through a fault the layer injects. The broken flag
// is process-wide, so each case runs in its own process (VM_GPU_FALLBACK_CASE names it).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "base/log.hpp"
#include "gpu/log.hpp"
#include "render_fixture.hpp"

namespace vm::gpu {
namespace {

std::string fallback_case() {
    const char* v = std::getenv("VM_GPU_FALLBACK_CASE");
    return v ? v : "";
}

// A smooth colour ramp, never black.
std::shared_ptr<const pipeline::RgbImage> ramp(std::uint64_t w, std::uint64_t h) {
    pipeline::RgbImage im(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            im.pixels[y * w + x] = {0.05f + 0.5f * float(x) / float(w), 0.2f,
                                    0.05f + 0.4f * float(y) / float(h)};
    return std::make_shared<const pipeline::RgbImage>(std::move(im));
}

pipeline::RenderOptions box(std::uint64_t w, std::uint64_t h) {
    pipeline::RenderOptions o;
    o.max_width = w;
    o.max_height = h;
    return o;
}

struct Logged {
    std::mutex mutex;
    std::vector<std::tuple<base::log::Level, std::string, std::string>> lines;
    Logged() {
        base::log::set_sink({{}, [this](base::log::Level l, std::string_view target, std::string_view m) {
                                 std::lock_guard lock(mutex);
                                 lines.emplace_back(l, target, m);
                             }});
    }
    ~Logged() { base::log::set_sink({}); }
    bool has(base::log::Level l, std::string_view target, std::string_view text) {
        std::lock_guard lock(mutex);
        for (const auto& [lv, t, m] : lines)
            if (lv == l && t == target && m == text) return true;
        return false;
    }
};

constexpr std::string_view kStartUpCase = "start-up";

// The lost-device cases: the injected result and where the loss is reported.
struct LostCase {
    ctx::InjectedFault fault;
    std::string_view where;
};
std::optional<LostCase> lost_case(std::string_view name) {
    if (name == "lost-at-submit") return LostCase{ctx::InjectedFault::LostAtSubmit, "queue submission"};
    if (name == "lost-at-wait") return LostCase{ctx::InjectedFault::LostAtWait, "readback wait"};
    if (name == "lost-at-readback")
        return LostCase{ctx::InjectedFault::LostAtReadback, "readback submission"};
    return std::nullopt;
}

class Fallback : public testing::RenderTest {
  protected:
    void SetUp() override {
        if (fallback_case().empty()) GTEST_SKIP() << "runs once per case with VM_GPU_FALLBACK_CASE set";
        if (fallback_case() == kStartUpCase) GTEST_SKIP() << "the start-up case creates no context";
        testing::RenderTest::SetUp();
    }
    void TearDown() override { ctx::inject_fault(ctx::InjectedFault::None); }
};

TEST_F(Fallback, InjectedFault) {
    const std::string name = fallback_case();
    Logged logged;
    pipeline::StageCache cache(2);
    const auto src = ramp(320, 200);
    // A first render fills the slot's stages; a failure clears them.
    ASSERT_TRUE(render_photo(src, {}, develop::DevelopSettings{}, box(320, 200), &cache));
    ASSERT_EQ(stages_of(cache)->entries().size(), 1u);
    develop::DevelopSettings s;
    s.light.exposure = 0.4;
    if (name == "allocation") {
        ctx::inject_fault(ctx::InjectedFault::AllocationFailure);
        EXPECT_FALSE(render_photo(src, {}, s, box(320, 200), &cache));
        const auto text = last_fallback().value_or("");
        EXPECT_TRUE(text.starts_with("GPU render: out of device memory: ")) << text;
        EXPECT_TRUE(
            logged.has(base::log::Level::Warn, kTargetRender, "gpu: rendering on the CPU instead: " + text));
        EXPECT_TRUE(enabled());
        EXPECT_EQ(memory().pooled, 0u);
        EXPECT_TRUE(stages_of(cache)->entries().empty());
        ctx::inject_fault(ctx::InjectedFault::None);
        EXPECT_TRUE(render_photo(src, {}, s, box(320, 200), &cache)) << "the GPU stays on";
    } else if (const auto lost = lost_case(name)) {
        // A fresh render without the slot's stages: white balance is recorded, so a stage submits work.
        ctx::inject_fault(lost->fault);
        EXPECT_FALSE(render_photo(ramp(320, 200), {}, s, box(320, 200), nullptr));
        const std::string reason = fmt::format("device lost (VK_ERROR_DEVICE_LOST): {}", lost->where);
        EXPECT_EQ(last_fallback(),
                  "device failure during the render: stopped after a GPU failure: " + reason);
        EXPECT_TRUE(logged.has(base::log::Level::Error, kTargetCtx, "gpu: " + reason));
        EXPECT_FALSE(enabled());
    } else if (name == "skipped-band") {
        ctx::inject_fault(ctx::InjectedFault::SkippedBand);
        // 4096 wide: bands of 1024 rows; the last band holds rows 1024 to 1039.
        const auto big = ramp(4096, 1040);
        EXPECT_FALSE(render_photo(big, {}, s, box(4096, 1040), &cache));
        EXPECT_EQ(last_fallback(),
                  "GPU render: the GPU returned an incomplete image (65536 of 4259840 pixels "
                  "unwritten); the GPU is not used again");
        EXPECT_FALSE(enabled());
        EXPECT_TRUE(stages_of(cache)->entries().empty());
    } else if (name == "thrown") {
        ctx::inject_fault(ctx::InjectedFault::Thrown);
        EXPECT_FALSE(render_photo(src, {}, s, box(320, 200), &cache));
        EXPECT_EQ(last_fallback(), "a GPU render panicked; the GPU is not used again");
        EXPECT_TRUE(logged.has(base::log::Level::Error, kTargetRender,
                               "gpu: render failed; using the CPU pipeline from now on"));
        EXPECT_FALSE(enabled());
    } else if (name == "profile") {
        // VELMORA_PROFILE is set for this process: a line per stage, and the fallback line.
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(render_photo(src, {}, s, box(320, 200), &cache));
        EXPECT_FALSE(
            render_photo(std::make_shared<const pipeline::RgbImage>(64, 64), {}, s, box(64, 64), nullptr));
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (const char* stage :
             {"plan", "sample", "wb/nr", "planes", "masks", "finish + readback", "histogram"})
            EXPECT_NE(err.find(std::string("  gpu ") + stage + ": "), std::string::npos) << stage << "\n"
                                                                                         << err;
        EXPECT_NE(
            err.find(
                "  gpu fallback to the CPU: GPU render: the GPU result is entirely black; rendering it on "
                "the CPU to be sure\n"),
            std::string::npos)
            << err;
        EXPECT_TRUE(enabled());
    } else {
        FAIL() << "unknown case " << name;
    }
    if (!enabled()) {
        // A broken GPU gives nothing at once, without a new fallback text.
        ctx::inject_fault(ctx::InjectedFault::None);
        record_fallback("marker");
        EXPECT_FALSE(render_photo(src, {}, s, box(320, 200), &cache));
        EXPECT_EQ(last_fallback(), "marker");
    } else {
        EXPECT_TRUE(logged.lines.size() >= 1);
    }
}

// A fault thrown while the warm-up thread creates the context: the process goes on, the render
// that waited for the creation gives nothing, and the GPU is off with the fault's text.
TEST(StartUp, FaultWhileCreatingTheContext) {
    if (fallback_case() != kStartUpCase) GTEST_SKIP() << "runs with VM_GPU_FALLBACK_CASE=start-up";
    ctx::inject_fault(ctx::InjectedFault::StartUp);
    warm_up();
    auto rendered = std::make_shared<std::promise<bool>>();
    auto done = rendered->get_future();
    // On a thread of its own: a render left waiting for the creation must not hold the test binary.
    std::thread([rendered] {
        const auto src = ramp(64, 48);
        rendered->set_value(
            render_photo(src, {}, develop::DevelopSettings{}, box(64, 48), nullptr).has_value());
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the render never ended";
    EXPECT_FALSE(done.get());
    EXPECT_TRUE(ready());
    EXPECT_TRUE(broken());
    EXPECT_FALSE(available());
    EXPECT_EQ(device().error(), "the GPU start-up panicked: injected fault in the GPU start-up");
    EXPECT_EQ(unavailable_reason(),
              "stopped after a GPU failure: the GPU start-up panicked: injected fault in the GPU start-up");
    ctx::inject_fault(ctx::InjectedFault::None);
}

}  // namespace
}  // namespace vm::gpu
