#include "preview/camera_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm::preview::look {
namespace {

using Picture = raster::Image<raster::RgbF>;

// A camera proxy of varied colours and brightness, deterministic.
Picture camera_proxy(std::size_t w, std::size_t h) {
    Picture p(w, h);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(-5.5f, -0.4f), mix(0.15f, 1.0f);
    for (auto& px : p.pixels) {
        const float l = std::exp2(level(rng));
        px = {l * mix(rng), l * mix(rng), l * mix(rng)};
    }
    return p;
}

pipeline::CameraTone true_tone() {
    pipeline::CameraTone::Knots k{};
    for (std::size_t j = 0; j < 32; ++j) {
        const float x = std::exp2(12.0f * static_cast<float>(j) / 31.0f - 12.0f);
        k[j] = {x, 0.97f * x / (x + 0.12f)};
    }
    return *pipeline::CameraTone::make(k);
}

// A matrix that keeps luminance (the tone carries brightness), so the fit can recover it exactly.
color::Mat3 true_matrix() {
    const Rgb luma{0.2627, 0.678, 0.0593};
    color::Mat3 m;
    m.m[0] = {1.25, -0.2, -0.05};
    m.m[2] = {0.02, -0.22, 1.2};
    for (int c = 0; c < 3; ++c) m.m[1][c] = (luma[c] - luma[0] * m.m[0][c] - luma[2] * m.m[2][c]) / luma[1];
    return m;
}

// The preview as the camera would have rendered it: the raw data through a known matrix, optional hue
// table and tone.
Picture preview_of(const Picture& camera, const color::Mat3& m, const HueSat* hs,
                   const pipeline::ToneMap& tm) {
    Picture out(camera.width, camera.height);
    for (std::size_t i = 0; i < camera.pixels.size(); ++i) {
        const auto& c = camera.pixels[i];
        Rgb r = m.apply({c.r, c.g, c.b});
        if (hs) {
            const auto o =
                hs->apply({static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])});
            r = {o[0], o[1], o[2]};
        }
        const Rgb d = displayed(r, tm);
        out.pixels[i] = {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
    }
    return out;
}

double held_out_rms(const Picture& camera, const Picture& preview, const CameraLook& look) {
    const pipeline::ToneMap tm = pipeline::ToneMap::camera(look.tone, 0, 0, 0);
    std::optional<HueSat> hs;
    if (look.hue_sat) hs = HueSat::make(*look.hue_sat);
    const Picture mine = preview_of(camera, look.matrix, hs ? &*hs : nullptr, tm);
    double e = 0;
    for (std::size_t i = 0; i < mine.pixels.size(); ++i) {
        e += std::pow(mine.pixels[i].r - preview.pixels[i].r, 2) +
             std::pow(mine.pixels[i].g - preview.pixels[i].g, 2) +
             std::pow(mine.pixels[i].b - preview.pixels[i].b, 2);
    }
    return std::sqrt(e / (3.0 * static_cast<double>(mine.pixels.size())));
}

TEST(CameraLook, RecoversAKnownMatrixAndTone) {
    const Picture camera = camera_proxy(96, 64);
    const pipeline::ToneMap tm = pipeline::ToneMap::camera(true_tone(), 0, 0, 0);
    const Picture preview = preview_of(camera, true_matrix(), nullptr, tm);
    const auto look = fit_candidate(camera, preview, std::nullopt);
    ASSERT_TRUE(look.has_value());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(look->matrix.m[r][c], true_matrix().m[r][c], 0.05) << r << "," << c;
    // The fitted tone follows the true one at mid grey.
    const pipeline::ToneMap fitted = pipeline::ToneMap::camera(look->tone, 0, 0, 0);
    EXPECT_NEAR(fitted.lookup(0.18f), tm.lookup(0.18f), 0.03);
    // And the whole look reproduces the preview far better than the plain rendering.
    const pipeline::ToneMap plain = pipeline::ToneMap::filmic(0, 0, 0);
    Picture plain_render = preview_of(camera, color::Mat3::identity(), nullptr, plain);
    double e_plain = 0;
    for (std::size_t i = 0; i < plain_render.pixels.size(); ++i)
        e_plain += std::pow(plain_render.pixels[i].r - preview.pixels[i].r, 2) +
                   std::pow(plain_render.pixels[i].g - preview.pixels[i].g, 2) +
                   std::pow(plain_render.pixels[i].b - preview.pixels[i].b, 2);
    const double rms_plain = std::sqrt(e_plain / (3.0 * static_cast<double>(plain_render.pixels.size())));
    const double rms_look = held_out_rms(camera, preview, *look);
    EXPECT_LT(rms_look, 0.5 * rms_plain) << rms_look << " vs " << rms_plain;
    EXPECT_LT(rms_look, 0.02);
}

TEST(CameraLook, RecoversAHueShift) {
    raw::HsvTable table;
    table.hue_divisions = 72;
    table.sat_divisions = 5;
    table.val_divisions = 5;
    table.srgb_value = true;
    table.data.assign(1800, {0.0f, 1.0f, 1.0f});
    for (std::size_t v = 0; v < 5; ++v)
        for (std::size_t h = 0; h < 72; ++h)
            for (std::size_t s = 1; s < 5; ++s)
                if (h < 18) table.data[v * 360 + h * 5 + s] = {8.0f, 1.2f, 1.0f};  // reds to yellows only
    const auto hs = HueSat::make(table);
    ASSERT_TRUE(hs.has_value());
    const Picture camera = camera_proxy(96, 96);
    const pipeline::ToneMap tm = pipeline::ToneMap::camera(true_tone(), 0, 0, 0);
    const Picture preview = preview_of(camera, true_matrix(), &*hs, tm);
    const auto look = fit_candidate(camera, preview, std::nullopt);
    ASSERT_TRUE(look.has_value());
    ASSERT_TRUE(look->hue_sat.has_value()) << "the table beats the matrix alone";
    // The hues the camera shifted carry a larger hue shift and saturation gain than the others (the matrix
    // takes up what is common to all hues).
    auto mean_over = [&](std::size_t from, std::size_t to, std::size_t k) {
        double sum = 0;
        int n = 0;
        for (std::size_t v = 1; v < 5; ++v)
            for (std::size_t h = from; h < to; ++h)
                for (std::size_t s = 1; s < 5; ++s) {
                    const auto& e = look->hue_sat->data[v * 360 + h * 5 + s];
                    if (e[0] == 0.0f && e[1] == 1.0f) continue;  // a node without samples
                    sum += e[k];
                    ++n;
                }
        return n ? sum / n : 0.0;
    };
    // The kernel sums are shrunk towards no change, so only part of the 8° and 20 % come back.
    EXPECT_GT(mean_over(2, 16, 0) - mean_over(38, 52, 0), 1.0);
    EXPECT_GT(mean_over(2, 16, 1) - mean_over(38, 52, 1), 0.02);
    // Without its table the same look reproduces the preview worse.
    CameraLook bare = *look;
    bare.hue_sat.reset();
    EXPECT_LT(held_out_rms(camera, preview, *look), held_out_rms(camera, preview, bare));
}

// A proxy pair of n pixels with every pixel a core pair; the first `colourful` ones colourful.
std::pair<Picture, Picture> gate_pair(std::size_t n, std::size_t colourful, double threshold) {
    Picture cam(n, 1), pre(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        cam.pixels[i] = {0.2f, 0.2f, 0.2f};
        const float spread = i < colourful ? static_cast<float>(threshold) + 0.01f : 0.0f;
        pre.pixels[i] = {0.3f + spread, 0.3f, 0.3f};
    }
    return {cam, pre};
}

TEST(CameraLook, PairGates) {
    struct Row {
        std::size_t n, colourful;
        double threshold;
        bool ok;
    };
    const Row rows[] = {
        {255, 255, 0.05, false}, {256, 12, 0.05, true},  {256, 11, 0.05, false},
        {400, 20, 0.05, true},   {400, 19, 0.05, false}, {256, 12, 0.005, true},
    };
    for (const Row& row : rows) {
        const auto [cam, pre] = gate_pair(row.n, row.colourful, row.threshold);
        EXPECT_EQ(collect_pairs(cam, pre, false, row.threshold).has_value(), row.ok)
            << row.n << " pairs, " << row.colourful << " colourful";
    }
    // A preview channel at 0.98 is no core pair but still a wide pair.
    auto [cam, pre] = gate_pair(300, 300, 0.05);
    pre.pixels[0] = {0.98f, 0.3f, 0.3f};
    const auto pairs = collect_pairs(cam, pre, false, 0.05);
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(pairs->core.size(), 299u);
    EXPECT_EQ(pairs->wide.size(), 300u);
    // Proxies of different sizes give nothing.
    EXPECT_FALSE(collect_pairs(Picture(300, 1), Picture(1, 300), false, 0.05).has_value());
}

TEST(CameraLook, HueSatKeepsLuminanceAndBlack) {
    raw::HsvTable table;
    table.hue_divisions = 72;
    table.sat_divisions = 5;
    table.val_divisions = 5;
    table.srgb_value = true;
    table.data.assign(1800, {10.0f, 1.3f, 1.0f});
    const auto hs = HueSat::make(table);
    ASSERT_TRUE(hs.has_value());
    const std::array<float, 3> black{0, 0, 0};
    EXPECT_EQ(hs->apply(black), black);
    const std::array<float, 3> in{0.4f, 0.2f, 0.1f};
    const auto out = hs->apply(in);
    EXPECT_NE(out, in);
    EXPECT_NEAR(0.2627f * out[0] + 0.678f * out[1] + 0.0593f * out[2],
                0.2627f * in[0] + 0.678f * in[1] + 0.0593f * in[2], 1e-5f);
}

}  // namespace
}  // namespace vm::preview::look
