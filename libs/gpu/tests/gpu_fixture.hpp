#pragma once
// One GPU context for the test process, on any Vulkan 1.3 device (lavapipe included); tests that
// find none skip with the reason.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gpu/ctx.hpp"

namespace vm::gpu::testing {

inline const DeviceOutcome& test_device() {
    static const DeviceOutcome outcome = [] {
        ::setenv("VELMORA_GPU_ALLOW_SOFTWARE", "1", 1);
        return Gpu::create({backend::BackendSet::Vulkan});
    }();
    return outcome;
}

class GpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test_device()) GTEST_SKIP() << "no Vulkan device: " << test_device().error();
        ctx::clear_failure();
    }
    void TearDown() override { ctx::clear_failure(); }
    Gpu& gpu() { return **test_device(); }
};

}  // namespace vm::gpu::testing
