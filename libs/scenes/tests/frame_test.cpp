// The painter frame: sampling grid, supersampling limit, colour conversion, determinism across
// thread counts and the pinned hashes of every scene.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <color/mat3.hpp>
#include <color/space.hpp>
#include <cstdio>
#include <cstring>
#include <scenes/noise.hpp>
#include <scenes/paint.hpp>
#include <scenes/painters.hpp>
#include <scenes/scene.hpp>
#include <string>
#include <vector>

namespace vm::scenes {
namespace {

using raster::RgbF;

std::uint64_t fnv1a(const raster::Image<RgbF>& image) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.pixels.data());
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < image.pixels.size() * sizeof(RgbF); ++i)
        h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

// The expected pixel: the average of the given samples converted to Rec.2020 and clamped at 0.
RgbF expected_pixel(std::uint8_t kind, const paint::SceneCtx& ctx,
                    std::initializer_list<std::pair<float, float>> uv) {
    Rgb sum;
    for (auto [u, v] : uv) sum += paint::sample(kind, ctx, u, v);
    const Rgb a = sum * (1.0f / static_cast<float>(uv.size()));
    const auto m =
        color::Mat3::to_f32(color::RgbSpace::to_space(color::spaces::srgb, color::spaces::rec2020));
    auto c = [](float x) { return x > 0.0f ? x : 0.0f; };
    return {c(m[0] * a.r + m[1] * a.g + m[2] * a.b), c(m[3] * a.r + m[4] * a.g + m[5] * a.b),
            c(m[6] * a.r + m[7] * a.g + m[8] * a.b)};
}

std::string fmt_hash(std::uint64_t h) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX, ", static_cast<unsigned long long>(h));
    return text;
}

TEST(SceneFrame, OnePixelIsTheAverageOfTwoByTwoSamples) {
    for (std::uint8_t kind : {std::uint8_t{2}, std::uint8_t{6}}) {
        const auto image = paint::render(kind, 3, 1, 1);
        ASSERT_EQ(image.width, 1u);
        EXPECT_EQ(image.get(0, 0),
                  expected_pixel(kind, {3, 1.0f},
                                 {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}));
    }
}

TEST(SceneFrame, SupersamplingStopsAtThreeHundredThousandPixels) {
    EXPECT_EQ(paint::samples_per_axis(547, 548), 2);  // 299,756 pixels
    EXPECT_EQ(paint::samples_per_axis(548, 548), 1);  // 300,304 pixels
    // The painted pixels follow: four samples per pixel below the limit, the pixel centre above it.
    const auto small = paint::render(8, 19, 547, 548);
    const float a = 547.0f / 548.0f;
    const float x = 300, y = 200;
    auto su = [&](float s) { return (x + s) / 547.0f * a; };
    auto sv = [&](float s) { return (y + s) / 548.0f; };
    EXPECT_EQ(small.get(300, 200), expected_pixel(8, {19, a},
                                                  {{su(0.25f), sv(0.25f)},
                                                   {su(0.75f), sv(0.25f)},
                                                   {su(0.25f), sv(0.75f)},
                                                   {su(0.75f), sv(0.75f)}}));
    const auto large = paint::render(8, 19, 548, 548);
    EXPECT_EQ(large.get(300, 200), expected_pixel(8, {19, 1.0f}, {{300.5f / 548.0f, 200.5f / 548.0f}}));
}

// FNV-1a 64 of the pixel bytes of every scene painted at a long edge of 256.
constexpr std::uint64_t kHashes256[24] = {
    0x12344874E9F6396Eull, 0x50F1B85D32228E23ull, 0xD37EBB8B8E121B53ull, 0xA648CE5F494B38CDull,
    0x73673499943FB745ull, 0x3B5F23DD0D49E28Aull, 0x4CB0893F4C504EB1ull, 0xFB6783F7615AEF53ull,
    0x324BCC5F00715EDEull, 0xAB4FF255139AC897ull, 0x0AED2C1818DB24EBull, 0xB8DFFE550A9F9C8Bull,
    0xE42711955F398293ull, 0x61D2E62985D9CEFEull, 0xC159E8372D85A9C6ull, 0x9D4D9DB299101EF2ull,
    0x6F1AFB80EBB0C171ull, 0x0080FF4B17B80862ull, 0xA03BCA56F8930707ull, 0x3031CDC6ED2788BEull,
    0x5BE5A92CDA79870Bull, 0x6D3C7F682938BEEAull, 0x987458E3C82FAF16ull, 0xE9D67FFD510D4ACBull,
};

TEST(SceneFrame, EveryScenePaintsTheSameBytesOnOneAndEightThreads) {
    tbb::task_arena one(1);
    tbb::task_arena eight(8);
    const auto scenes = demo_library();
    std::string actual;
    for (const Scene& s : scenes) {
        SCOPED_TRACE("scene " + std::to_string(s.id));
        raster::Image<RgbF> a, b;
        one.execute([&] { a = s.render_fit(256); });
        eight.execute([&] { b = s.render_fit(256); });
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        EXPECT_EQ(std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(RgbF)), 0);
        float largest = 0;
        for (const RgbF& p : a.pixels.span()) {
            for (float c : {p.r, p.g, p.b}) {
                ASSERT_FALSE(std::isnan(c));
                ASSERT_GE(c, 0.0f);
                largest = std::max(largest, c);
            }
        }
        EXPECT_GT(largest, 0.0f);
        if (s.id == 1) {
            EXPECT_GT(largest, 1.0f);  // the sunrise disc
        }
        const std::uint64_t h = fnv1a(a);
        actual += fmt_hash(h);
        EXPECT_EQ(h, kHashes256[s.id - 1]);
    }
    std::printf("hashes at 256: %s\n", actual.c_str());
}

TEST(SceneFrame, BothCopiesOfTheNoisePaintTheSameBytes) {
    if (!noise::wide_available()) GTEST_SKIP() << "this processor has no x86-64-v3 instructions";
    const auto paint_all = [](bool wide) {
        const bool before = noise::use_wide(wide);
        std::vector<std::uint64_t> hashes;
        for (const Scene& s : demo_library()) hashes.push_back(fnv1a(s.render_fit(160)));
        noise::use_wide(before);
        return hashes;
    };
    EXPECT_EQ(paint_all(false), paint_all(true));
}

TEST(SceneFrame, ExtremeSeedsAndSizesPaintCleanly) {
    for (std::uint8_t kind = 0; kind < 10; ++kind) {
        SCOPED_TRACE(static_cast<int>(kind));
        for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 40}, {40, 1}, {33, 20}}) {
            const auto image = paint::render(kind, 0xFFFFFFFFu, w, h);
            for (const RgbF& p : image.pixels.span())
                for (float c : {p.r, p.g, p.b}) ASSERT_TRUE(c >= 0.0f);  // NaN fails too
            EXPECT_EQ(fnv1a(image), fnv1a(paint::render(kind, 0xFFFFFFFFu, w, h)));
        }
    }
}

}  // namespace
}  // namespace vm::scenes
