#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/fault.hpp"
#include "base/thread.hpp"
#include "gpu/backend.hpp"
#include "gpu/ctx.hpp"
#include "gpu/gpu.hpp"

namespace vm::gpu {
namespace {

using backend::BackendChoice;
using detail::Availability;

TEST(EnvSwitch, GpuVariableIsCaseSensitiveBackendIsNot) {
    struct Row {
        std::optional<std::string> gpu;
        BackendChoice choice;
        bool off;
    };
    const Row rows[] = {
        {std::nullopt, BackendChoice::automatic(), false},
        {"off", BackendChoice::automatic(), true},
        {" 0 ", BackendChoice::automatic(), true},
        {"no", BackendChoice::automatic(), true},
        {"false", BackendChoice::automatic(), true},
        {"OFF", BackendChoice::automatic(), false},
        {"False", BackendChoice::automatic(), false},
        {"", BackendChoice::automatic(), false},
        {"1", BackendChoice::automatic(), false},
        {std::nullopt, *backend::parse_backends(" OFF "), true},
        {"OFF", BackendChoice::off(), true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(
            env_switches_off(row.gpu ? std::optional<std::string_view>(*row.gpu) : std::nullopt, row.choice),
            row.off)
            << row.gpu.value_or("(unset)");
}

// A creation step that fails with a fixed text and counts its calls.
struct Failing {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    Availability::Create fn() const {
        return [c = calls]() -> DeviceOutcome {
            ++*c;
            return base::unexpected(std::string("no GPU adapter among VULKAN (none)"));
        };
    }
};

TEST(Availability, SwitchedOffByEnvironmentNeverCreates) {
    Failing f;
    Availability by_backend(true, true, f.fn());
    EXPECT_EQ(by_backend.unavailable_reason(), "disabled by VELMORA_GPU_BACKEND=off");
    EXPECT_EQ(by_backend.switched_off(), "disabled by VELMORA_GPU_BACKEND=off");
    EXPECT_TRUE(by_backend.ready());
    EXPECT_FALSE(by_backend.enabled());
    EXPECT_FALSE(by_backend.available());
    EXPECT_EQ(by_backend.adapter_name(), std::nullopt);
    by_backend.warm_up();
    Availability by_gpu_var(true, false, f.fn());
    EXPECT_EQ(by_gpu_var.unavailable_reason(), "disabled by VELMORA_GPU=0");
    EXPECT_EQ(f.calls->load(), 0);
}

TEST(Availability, PreferenceOffBeforeCreation) {
    Failing f;
    Availability a(false, false, f.fn());
    a.set_enabled(false);
    EXPECT_FALSE(a.ready());
    EXPECT_EQ(a.unavailable_reason(), "disabled by the GPU rendering preference (app.gpu)");
    EXPECT_FALSE(a.available());
    EXPECT_EQ(a.adapter_name(), std::nullopt);
    a.warm_up();
    EXPECT_FALSE(a.ready());
    EXPECT_EQ(f.calls->load(), 0);
}

TEST(Availability, FailedCreationIsFinalAndQuoted) {
    Failing f;
    Availability a(false, false, f.fn());
    EXPECT_FALSE(a.ready());
    EXPECT_EQ(a.unavailable_reason(), std::nullopt);
    EXPECT_FALSE(a.available());
    EXPECT_TRUE(a.ready());
    EXPECT_EQ(a.unavailable_reason(), "no GPU adapter among VULKAN (none)");
    a.set_enabled(false);
    a.set_enabled(true);
    EXPECT_FALSE(a.available());
    EXPECT_EQ(f.calls->load(), 1);
    EXPECT_EQ(a.switched_off(), std::nullopt);
}

TEST(Availability, CreatedOnceWhileOthersWait) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> calls{0};
    std::promise<void> started;
    Availability a(false, false, [&]() -> DeviceOutcome {
        ++calls;
        started.set_value();
        gate.wait();
        return base::unexpected(std::string("slow failure"));
    });
    std::thread first([&] { (void)a.device(); });
    started.get_future().wait();
    EXPECT_EQ(a.unavailable_reason(), std::nullopt);  // still being created
    EXPECT_FALSE(a.ready());
    auto second = std::async(std::launch::async, [&] { return a.device().error(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(second.get(), "slow failure");
    first.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(a.unavailable_reason(), "slow failure");
}

TEST(Availability, WarmUpCreatesOnItsOwnThread) {
    static std::promise<std::string> name;
    // Kept for the life of the process, like the real state: the detached thread may still be
    // leaving device() when the test ends.
    static auto* a = new Availability(false, false, []() -> DeviceOutcome {
        name.set_value(std::string(base::current_thread_name().value_or("")));
        return base::unexpected(std::string("x"));
    });
    a->warm_up();
    EXPECT_EQ(name.get_future().get(), "vm-gpu-init");
    (void)a->device();  // waits for the warm-up's creation
    EXPECT_TRUE(a->ready());
}

// The program's end waits for a warm-up under way, from the moment warm_up() returns, and not at all when
// none runs.
TEST(Availability, AWaitWhileStartingEndsOnceTheWarmUpHasMadeTheContext) {
    constexpr auto kPatience = std::chrono::seconds(10);
    constexpr auto kHeld = std::chrono::milliseconds(50);
    static std::promise<void> go;
    static std::atomic<bool> made{false};
    static auto* a = new Availability(false, false, []() -> DeviceOutcome {
        go.get_future().wait();
        made = true;
        return base::unexpected(std::string("x"));
    });
    a->wait_while_starting();  // nothing under way
    EXPECT_FALSE(a->starting());
    a->warm_up();
    EXPECT_TRUE(a->starting()) << "the making is not claimed when warm_up() returns";
    auto waited = std::async(std::launch::async, [] {
        a->wait_while_starting();
        return made.load();
    });
    EXPECT_EQ(waited.wait_for(kHeld), std::future_status::timeout) << "the wait did not wait for the making";
    go.set_value();
    ASSERT_EQ(waited.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(waited.get()) << "the wait ended before the context was made";
    EXPECT_TRUE(a->ready());
    EXPECT_FALSE(a->starting());
}

// A warm-up given `made` calls it on its own thread once the context is made, and the program's end waits
// until it has returned; a warm-up that starts no making calls nothing.
TEST(Availability, AWarmUpTellsOnceItsMakingHasEndedAndTheEndWaitsForThat) {
    constexpr auto kPatience = std::chrono::seconds(10);
    constexpr auto kHeld = std::chrono::milliseconds(50);
    static auto* a =
        new Availability(false, false, []() -> DeviceOutcome { return base::unexpected(std::string("x")); });
    static std::promise<std::string> told;  // the thread it was told on, once made
    static std::promise<void> go;
    a->warm_up([] {
        told.set_value(a->ready() && !a->starting() ? std::string(base::current_thread_name().value_or(""))
                                                    : std::string("told before the making ended"));
        go.get_future().wait();
    });
    EXPECT_EQ(told.get_future().get(), "vm-gpu-init");
    auto waited = std::async(std::launch::async, [] { a->wait_while_starting(); });
    EXPECT_EQ(waited.wait_for(kHeld), std::future_status::timeout) << "the end did not wait for the telling";
    go.set_value();
    EXPECT_EQ(waited.wait_for(kPatience), std::future_status::ready);
    bool again = false;
    a->warm_up([&] { again = true; });  // made already: nothing starts
    a->wait_while_starting();
    EXPECT_FALSE(again);
}

// device() on a thread of its own, kept apart from the test: a caller left waiting must not hold the
// test binary. The future gives what device() answered ("created", its error, or what it threw).
std::future<std::string> device_on_thread(Availability* a) {
    auto out = std::make_shared<std::promise<std::string>>();
    auto answer = out->get_future();
    std::thread([a, out] {
        try {
            const auto& d = a->device();
            out->set_value(d ? std::string("created") : d.error());
        } catch (const std::exception& e) {
            out->set_value(std::string("threw: ") + e.what());
        }
    }).detach();
    return answer;
}

// A fault inside the creation step ends the creation: the thread that ran it and every caller
// waiting for it get the error, and the GPU is marked broken with the fault's text. Run by a caller
// and by the warm-up thread. The states live for the process, as the real one does.
TEST(Availability, FaultedCreationWakesWaitersAndMarksBroken) {
    constexpr auto kPatience = std::chrono::seconds(10);
    const std::string reason = "the GPU start-up panicked: driver table broken";
    static std::promise<void> started, go;
    static auto* a = new Availability(false, false, []() -> DeviceOutcome {
        started.set_value();
        go.get_future().wait();
        base::fault("driver table broken");
    });
    auto first = device_on_thread(a);
    started.get_future().wait();
    auto second = device_on_thread(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the second caller start waiting
    go.set_value();
    ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(first.get(), reason);
    ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready) << "a waiter was left waiting";
    EXPECT_EQ(second.get(), reason);
    EXPECT_TRUE(a->ready());
    EXPECT_TRUE(a->broken());
    EXPECT_FALSE(a->available());
    EXPECT_EQ(a->unavailable_reason(), "stopped after a GPU failure: " + reason);

    // The same on the warm-up thread, with a foreign exception: the process goes on, and a later
    // caller gets the error.
    static auto* warm =
        new Availability(false, false, []() -> DeviceOutcome { throw std::runtime_error("no queue"); });
    warm->warm_up();
    auto later = device_on_thread(warm);
    ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(later.get(), "the GPU start-up panicked: no queue");
    EXPECT_TRUE(warm->broken());
}

TEST(Availability, BrokenQuotesTheFirstReason) {
    Failing f;
    Availability a(false, false, f.fn());
    a.mark_broken("device lost (Lost): first");
    a.mark_broken("device error: second");
    EXPECT_FALSE(a.enabled());
    EXPECT_FALSE(a.available());
    EXPECT_EQ(a.unavailable_reason(), "stopped after a GPU failure: device lost (Lost): first");
    EXPECT_EQ(f.calls->load(), 0);
}

TEST(Availability, LastFallbackIsReplaced) {
    Availability a(false, false, nullptr);
    EXPECT_EQ(a.last_fallback(), std::nullopt);
    a.record_fallback("one");
    a.record_fallback("two");
    EXPECT_EQ(a.last_fallback(), "two");
}

TEST(Availability, LeftoverMarkerSwitchesGpuOffForTheRun) {
    auto dir = std::filesystem::temp_directory_path() / ("vm-gpu-leftover-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "gpu-init.marker";
    std::ofstream(path) << backend::init_marker_text({backend::BackendSet::Vulkan}, 42);
    Failing f;
    Availability a(false, false, f.fn());
    // The start-up sequence: take the leftover, then switch GPU rendering off when there was one.
    auto leftover = backend::take_init_marker(path);
    ASSERT_TRUE(leftover.has_value());
    a.set_enabled(!leftover);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(a.unavailable_reason(), "disabled by the GPU rendering preference (app.gpu)");
    EXPECT_FALSE(a.available());
    EXPECT_EQ(f.calls->load(), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vm::gpu
