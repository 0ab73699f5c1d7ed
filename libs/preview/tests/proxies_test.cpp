/*
 * Checks the helpers that match a render to a camera's preview, on pictures and raw records built
 * in memory. The framing test is a round trip: scene draws a picture, reframe warps it by a chosen
 * framing, and estimate_cr3_framing must find that framing again. The other tests pin the bin
 * factor, the arithmetic of the position mapping, and inputs for which fit_preview gives nothing.
 */
#include "preview/proxies.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "preview/camera_look.hpp"

namespace vm::preview::look {
namespace {

// The rows fit the smallest even factor that brings the longer edge to 384 or less: 5000 / 384 is
// 13.02, so 14; 769 is one past 2 × 384, so 4. A 300-pixel picture still gets 2.
TEST(Proxies, BinFactor) {
    EXPECT_EQ(proxy_bin_factor(6000, 4000), 16u);
    EXPECT_EQ(proxy_bin_factor(3000, 5000), 14u);
    EXPECT_EQ(proxy_bin_factor(700, 400), 2u);
    EXPECT_EQ(proxy_bin_factor(300, 200), 2u);
    EXPECT_EQ(proxy_bin_factor(769, 10), 4u);
}

// A scene of soft-edged discs and bars on a mid background, in camera-rendered values.
Picture scene(std::size_t w, std::size_t h) {
    Picture p(w, h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / static_cast<double>(w);
            const double fy = static_cast<double>(y) / static_cast<double>(h);
            double v = 0.15 + 0.1 * std::sin(9.0 * fx) * std::cos(7.0 * fy);
            for (int k = 0; k < 7; ++k) {
                const double cx = 0.12 + 0.13 * k, cy = 0.3 + 0.4 * ((k * 37) % 5) / 5.0;
                // Measured in pixels, not in fractions, so the discs stay round in a picture that
                // is not square.
                const double d = std::hypot((fx - cx) * w, (fy - cy) * h);
                v += 0.45 / (1.0 + std::exp((d - 14.0 - 2.0 * k) / 1.5));
            }
            if ((x / 24 + y / 20) % 3 == 0) v *= 0.6;
            p.pixels[y * w + x] = {static_cast<float>(v), static_cast<float>(v * 0.9),
                                   static_cast<float>(v * 0.8)};
        }
    return p;
}

TEST(Proxies, Cr3FramingFindsAKnownScaleAndOffset) {
    const Picture camera = scene(384, 256);
    // Offsets are fractions of the picture size: here 1/96 of 384 is 4 pixels across and -0.5/64
    // of 256 is -2 pixels down.
    const Cr3Framing truth{0.97f, {1.0f / 96.0f, -0.5f / 64.0f}};
    // The preview shows what the camera picture shows at the mapped positions.
    const Picture preview = reframe(camera, truth);
    // Scaling by 0.97 about the centre and shifting by 4 maps x to 192 ± 186.24 + 4, about 9.8 to
    // 382.2 of 384, so no sample falls outside.
    for (const auto& p : preview.pixels) ASSERT_TRUE(std::isfinite(p.r)) << "the framing stays inside";
    const auto found = estimate_cr3_framing(camera, preview);
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->scale, truth.scale, 0.005);
    EXPECT_NEAR(found->offset[0], truth.offset[0], 0.25f / 96.0f);
    EXPECT_NEAR(found->offset[1], truth.offset[1], 0.25f / 64.0f);
    // A preview framed like the raw crop keeps the identity.
    EXPECT_FALSE(estimate_cr3_framing(camera, camera).has_value());
    // A flat picture has too few edges.
    Picture flat(384, 256);
    for (auto& p : flat.pixels) p = {0.2f, 0.2f, 0.2f};
    EXPECT_FALSE(estimate_cr3_framing(flat, flat).has_value());
}

TEST(Proxies, FramingMapping) {
    const Cr3Framing id;
    EXPECT_EQ(map_position(id, 3.5f, 7.5f, 96, 64), (std::array<float, 2>{3.5f, 7.5f}));
    const Cr3Framing f{2.0f, {0.25f, 0.0f}};
    EXPECT_EQ(map_position(f, 48.0f, 32.0f, 96, 64), (std::array<float, 2>{72.0f, 32.0f}));
    // The result is not clamped: (0 - 48) × 2 + 48 + 0.25 × 96 = -24.
    EXPECT_EQ(map_position(f, 0.0f, 0.0f, 96, 64), (std::array<float, 2>{-24.0f, -32.0f}));
}

TEST(Proxies, NoLookOutsideMakerRawsWithoutMatrix) {
    raw::RawImage r;
    r.format = raw::RawFormat::Dng;
    raw::color::CameraTransform t;
    t.generic = true;
    const std::vector<std::uint8_t> bytes(64, 0);
    EXPECT_FALSE(fit_preview(r, bytes, t).has_value());
    r.format = raw::RawFormat::Orf;
    EXPECT_FALSE(fit_preview(r, bytes, t).has_value());
    r.format = raw::RawFormat::Nef;
    t.generic = false;
    EXPECT_FALSE(fit_preview(r, bytes, t).has_value());
    t.generic = true;  // a maker raw without matrix, but no preview in the bytes
    EXPECT_FALSE(fit_preview(r, bytes, t).has_value());
}

}  // namespace
}  // namespace vm::preview::look
