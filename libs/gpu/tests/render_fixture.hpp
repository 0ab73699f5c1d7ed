/*
 * Opens the device for render tests, loads sample photos and measures how far two results lie
 * apart. RenderTest skips a test when there is no device or rendering is off, so bodies may use
 * gpu() freely. Photo loading reports a missing or undecodable sample as null, which leaves the
 * decision to skip to the caller. Byte images are scored by agreement, float buffers by
 * expect_close, which reports failures itself.
 */
#pragma once
// The process's own GPU context (software adapters allowed) for tests of the GPU render, real sample
// sources, and the comparison of two 8-bit renders.

#include <gtest/gtest.h>

#include <cmath>
#include <codecs/codecs.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <pipeline/render.hpp>
#include <string>
#include <vector>

#include "gpu/ctx.hpp"
#include "gpu/gpu.hpp"
#include "gpu/gpu_render.hpp"

namespace vm::gpu::testing {

inline const DeviceOutcome& process_device() {
    ::setenv("VELMORA_GPU_ALLOW_SOFTWARE", "1", 1);
    // The variable is set before device() is called, so it is in place when the device is first
    // opened from here.
    return device();
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so gpu() is not
        // reached without a device.
        if (!process_device()) GTEST_SKIP() << "no Vulkan device: " << process_device().error();
        if (!enabled()) GTEST_SKIP() << "GPU rendering is off: " << unavailable_reason().value_or("");
        // A failure left by an earlier test would make this one's GPU work do nothing.
        ctx::clear_failure();
    }
    Gpu& gpu() { return **process_device(); }
};

// A sample JPEG decoded into the working space, fitted into fit × fit when given.
// Decoded once per process and kept.
inline std::shared_ptr<const pipeline::RgbImage> jpeg_source(const char* name, std::uint32_t fit = 0) {
    // Keyed by name and fit, so one photo at two sizes is decoded twice. Failed loads are not
    // stored and are tried again on the next call.
    static std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<const pipeline::RgbImage>> decoded;
    const auto key = std::pair{std::string(name), fit};
    if (auto it = decoded.find(key); it != decoded.end()) return it->second;
    std::ifstream f(std::filesystem::path(VM_SAMPLES_DIR) / "jpeg" / name, std::ios::binary);
    if (!f) return nullptr;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                          std::istreambuf_iterator<char>());
    codecs::DecodeOptions o;
    if (fit != 0) o.fit = std::pair<std::uint32_t, std::uint32_t>{fit, fit};
    auto d = codecs::decode(bytes, o);
    if (!d) return nullptr;
    return decoded[key] = std::make_shared<const pipeline::RgbImage>(std::move(d->pixels));
}

struct Agreement {
    double within_one = 0.0;  // share of samples with |Δ| ≤ 1
    int max_delta = 0;
    std::size_t samples = 0;
};

inline Agreement agreement(const raster::Image<raster::Rgba8>& a, const raster::Image<raster::Rgba8>& b) {
    Agreement r;
    if (a.width != b.width || a.height != b.height) {
        // 256 is beyond the 255 two bytes can differ by, and within_one stays 0, so images of
        // unequal size fail both measures.
        r.max_delta = 256;
        return r;
    }
    std::size_t ok = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const auto& p = a.pixels[i];
        const auto& q = b.pixels[i];
        // Alpha counts as a sample too. The byte differences are computed as int, so 10 - 12 is -2
        // and becomes 2 rather than wrapping.
        for (int d : {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a}) {
            d = d < 0 ? -d : d;
            r.max_delta = std::max(r.max_delta, d);
            ok += d <= 1 ? 1 : 0;
            ++r.samples;
        }
    }
    r.within_one = r.samples ? static_cast<double>(ok) / static_cast<double>(r.samples) : 1.0;
    return r;
}

// Every value within rel · |want| + abs of the wanted one (NaN matching NaN).
inline void expect_close(const std::vector<float>& got, const std::vector<float>& want,
                         const std::string& what, float rel = 1e-4f, float abs = 1e-5f) {
    // A size mismatch leaves just this helper; the calling test carries on.
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t bad = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]) && std::isnan(got[i])) continue;
        const double d = std::fabs(double(got[i]) - want[i]);
        // With the default tolerances a wanted 2.0 allows 1e-5 + 2e-4 = 2.1e-4. A NaN on one side
        // alone fails this comparison and so counts as bad, though it does not move worst.
        if (d <= abs + rel * std::fabs(want[i])) continue;
        worst = std::max(worst, d);
        // The first three misses are listed one by one; the rest are counted, which keeps the log
        // short.
        if (bad++ < 3) ADD_FAILURE() << what << " [" << i << "]: " << got[i] << " vs " << want[i];
    }
    EXPECT_EQ(bad, 0u) << what << " (largest difference " << worst << ")";
    if (std::getenv("VM_GPU_TEST_FIGURES") != nullptr) {
        double a = 0.0, r = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double d = std::fabs(double(got[i]) - want[i]);
            a = std::max(a, d);
            // Tiny wanted values are left out, since dividing by them would swamp the relative
            // figure.
            if (std::fabs(want[i]) >= 1e-3) r = std::max(r, d / std::fabs(want[i]));
        }
        std::cout << what << ": abs " << a << " rel " << r << "\n";
    }
}

}  // namespace vm::gpu::testing
