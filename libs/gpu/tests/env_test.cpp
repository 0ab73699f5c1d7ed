// The process-wide switches as the environment sets them. Each case runs in a process of its own
// (the environment is read once per process); CTest sets the variables and VM_GPU_ENV_CASE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "gpu/ctx.hpp"
#include "gpu/gpu.hpp"
#include "gpu/log.hpp"

namespace vm::gpu {
namespace {

std::string env_case() {
    const char* v = std::getenv("VM_GPU_ENV_CASE");
    return v ? v : "";
}

#define REQUIRE_CASE(name) \
    if (env_case() != name) GTEST_SKIP() << "runs only with VM_GPU_ENV_CASE=" name

TEST(Env, BackendOffInCapitals) {
    REQUIRE_CASE("backend-off");
    EXPECT_FALSE(enabled());
    EXPECT_TRUE(ready());
    EXPECT_EQ(unavailable_reason(), "disabled by VELMORA_GPU_BACKEND=off");
    EXPECT_FALSE(available());
    EXPECT_EQ(adapter_name(), std::nullopt);
    trim_pool(0);
    EXPECT_EQ(backend::window_backends(), backend::BackendSet{backend::BackendSet::Vulkan});
}

TEST(Env, GpuVariableOff) {
    REQUIRE_CASE("gpu-off");
    EXPECT_TRUE(ready());
    EXPECT_EQ(unavailable_reason(), "disabled by VELMORA_GPU=0");
    EXPECT_EQ(switched_off(), "disabled by VELMORA_GPU=0");
}

TEST(Env, GpuVariableInCapitalsDoesNotSwitchOff) {
    REQUIRE_CASE("gpu-caps");
    EXPECT_EQ(switched_off(), std::nullopt);
    EXPECT_FALSE(ready());
    trim_pool(0);  // never creates the context
    EXPECT_FALSE(ready());
}

TEST(Env, SoftwareAdapterWithCapsAndMarker) {
    REQUIRE_CASE("software");
    std::vector<std::string> info;
    std::mutex m;
    base::log::set_sink({{}, [&](base::log::Level, std::string_view, std::string_view text) {
                             std::lock_guard lock(m);
                             info.emplace_back(text);
                         }});
    auto marker = std::filesystem::temp_directory_path() / ("vm-gpu-env-" + std::to_string(::getpid())) /
                  "gpu-init.marker";
    backend::set_init_marker(marker);
    warm_up();
    const auto& d = device();
    backend::set_init_marker(std::nullopt);
    base::log::set_sink({});
    if (!d) GTEST_SKIP() << "no Vulkan device: " << d.error();
    EXPECT_TRUE(ready());
    EXPECT_TRUE(available());
    EXPECT_EQ(unavailable_reason(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(marker));  // written for the creation, removed after
    EXPECT_TRUE(std::filesystem::exists(marker.parent_path()));
    ASSERT_TRUE(adapter_name().has_value());
    EXPECT_TRUE(adapter_name()->ends_with(" (Vulkan)")) << *adapter_name();
    EXPECT_LE((*d)->max_buffer_size(), 64 * ctx::kMiB);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "gpu: VELMORA_GPU_LIMITS: storage bindings ≤ 64 MiB, buffers ≤ 128 MiB"),
              info.end());
    set_pool_limit(0);
    { auto b = (*d)->buffer(100); }
    EXPECT_EQ(memory().pooled, 0u);
    mark_broken("device lost (Lost): test");
    EXPECT_FALSE(available());
    EXPECT_EQ(unavailable_reason(), "stopped after a GPU failure: device lost (Lost): test");
    std::filesystem::remove_all(marker.parent_path());
}

TEST(Env, SoftwareAdapterRefusedByDefault) {
    REQUIRE_CASE("no-software");
    const auto& d = device();
    if (d) GTEST_SKIP() << "a hardware adapter is present: " << (*d)->adapter_label();
    // Without VELMORA_GPU_ALLOW_SOFTWARE a machine with lavapipe alone renders on the processor.
    EXPECT_TRUE(d.error().starts_with("software adapter (") || d.error().starts_with("no GPU adapter among"))
        << d.error();
    EXPECT_EQ(unavailable_reason(), d.error());
}

}  // namespace
}  // namespace vm::gpu
