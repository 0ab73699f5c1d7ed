// Every kernel against its processor twin on the device's own arithmetic: real JPEGs (decoded by
// the codecs library) and random data with grey and black pixels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <codecs/codecs.hpp>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <pipeline/frame.hpp>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/redeye.hpp>
#include <pipeline/warp.hpp>
#include <random>
#include <raster/blur.hpp>
#include <raster/resample.hpp>

#include "gpu/render.hpp"
#include "gpu/sampling.hpp"
#include "gpu_fixture.hpp"
#include "raw_source.hpp"

namespace vm::gpu {
namespace {

using raster::GrayF;
using raster::Image;
using raster::RgbF;

constexpr float kRel = 1e-5f, kAbs = 1e-6f;
// The box passes add in the processor's order (whole rows, strips of 32 rows), so blurs, guided filters
// and the cross-guided chain are the processor's bit for bit. log2 and exp2 are not: the device's are
// within a few units in the last place of the C library's (measured here: log luminance abs 9.5e-7,
// the luminance step's 2^d rel 3.4e-7), and the colour step divides by max(Y, 1e-6), so near-black
// pixels carry those last bits into huge chromaticities that the blur spreads to their neighbours: the
// whole noise reduction chain deviates up to rel 7.8e-4 (abs 3.8e-5) on the portrait sample, each of
// its steps being exact on the processor's own input.
constexpr float kChainRel = 2e-3f, kChainAbs = 4e-5f;

std::vector<float> floats(const Image<RgbF>& im) {
    std::vector<float> v(im.pixels.size() * 3);
    std::memcpy(v.data(), im.pixels.data(), v.size() * sizeof(float));
    return v;
}
std::vector<float> floats(const Image<GrayF>& im) {
    return {im.pixels.begin(), im.pixels.end()};
}

void expect_close(const std::vector<float>& got, const std::vector<float>& want, const std::string& what,
                  float rel = kRel, float abs = kAbs) {
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]) && std::isnan(got[i])) continue;
        if (std::fabs(got[i] - want[i]) <= abs + rel * std::fabs(want[i])) continue;
        if (bad++ < 5) ADD_FAILURE() << what << " [" << i << "]: " << got[i] << " vs " << want[i];
    }
    EXPECT_EQ(bad, 0u) << what;
}

// The largest deviation of got from want as (absolute, relative where |want| ≥ 1e-3).
std::pair<double, double> deviation(const std::vector<float>& got, const std::vector<float>& want) {
    double a = 0.0, r = 0.0;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        const double d = std::fabs(double(got[i]) - want[i]);
        a = std::max(a, d);
        if (std::fabs(want[i]) >= 1e-3) r = std::max(r, d / std::fabs(want[i]));
    }
    return {a, r};
}

void expect_bits(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]) && bad++ < 5)
            ADD_FAILURE() << what << " [" << i << "]: " << got[i] << " vs " << want[i];
    EXPECT_EQ(bad, 0u) << what;
}

std::uint32_t word(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

std::optional<Image<RgbF>> decode_jpeg(const char* name) {
    std::ifstream f(std::filesystem::path(VM_SAMPLES_DIR) / "jpeg" / name, std::ios::binary);
    if (!f) return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                          std::istreambuf_iterator<char>());
    codecs::DecodeOptions o;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{160, 160};
    auto d = codecs::decode(bytes, o);
    if (!d) return std::nullopt;
    return std::move(d->pixels);
}

// Random colours in 0..2 with every fifth pixel mid-grey and every seventh black.
Image<RgbF> random_image(std::uint64_t w, std::uint64_t h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 2.0f);
    Image<RgbF> im(w, h);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        if (i % 7 == 3)
            im.pixels[i] = {0, 0, 0};
        else if (i % 5 == 1)
            im.pixels[i] = {0.18f, 0.18f, 0.18f};
        else
            im.pixels[i] = {u(rng), u(rng), u(rng)};
    }
    return im;
}

class Kernels : public testing::GpuTest {
  protected:
    std::vector<std::pair<std::string, Image<RgbF>>> inputs;
    void SetUp() override {
        testing::GpuTest::SetUp();
        if (IsSkipped()) return;
        inputs.emplace_back("random 61x47", random_image(61, 47, 7));
        bool any_jpeg = false;
        for (const char* name : {"IMG_5910.jpg", "immich_portrait_mwg_faces.jpg"}) {
            if (auto im = decode_jpeg(name)) {
                inputs.emplace_back(name, std::move(*im));
                any_jpeg = true;
            }
        }
        if (!any_jpeg)
            std::cerr << "note: JPEG samples not found under " << VM_SAMPLES_DIR << "; random data only\n";
        // The tinydng DNG developed as the photo sources do it (scene-referred, highlights above 1),
        // reduced to 160 pixels across.
        const auto dng = std::filesystem::path(VM_SAMPLES_DIR) / "raw" / "dng" /
                         "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
        if (auto raw = pipeline::testing::load_raw_source(dng)) {
            const auto& im = raw->image;
            const std::uint64_t h =
                std::max<std::uint64_t>(im.height * 160 / std::max<std::uint64_t>(im.width, 1), 1);
            inputs.emplace_back(
                "tinydng DNG", raster::resample::resize(im, 160, h, raster::resample::ResampleFilter::Cubic));
        } else {
            std::cerr << "note: the tinydng DNG was not found or not developed; no raw input\n";
        }
    }

    // One element-wise dispatch over n pixels, out_len floats read back.
    std::vector<float> elementwise(const char* kernel, std::vector<std::uint32_t> params, const ctx::Buf* a,
                                   const ctx::Buf* b, const ctx::Buf* c, std::uint64_t n,
                                   std::size_t out_len) {
        auto dst = gpu().buffer(out_len);
        auto enc = gpu().encoder();
        params.insert(params.begin(), static_cast<std::uint32_t>(n));
        gpu().run(enc, kernel, params, {a, b, c, &dst}, render::map(n));
        auto out = gpu().finish_and_read(std::move(enc), dst, out_len);
        EXPECT_FALSE(ctx::failure().has_value()) << kernel << ": " << ctx::failure()->message;
        return out;
    }
};

TEST_F(Kernels, BoxRowRepeatsTheLeftEdge) {
    const std::vector<float> row = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    auto src = gpu().upload(row);
    auto dst = gpu().buffer(10);
    auto enc = gpu().encoder();
    const std::uint32_t p[] = {10, 1, 1, 2, 16};
    gpu().run(enc, "box_h", p, {&src, &dst}, {1, 1, 1});
    auto out = gpu().finish_and_read(std::move(enc), dst, 10);
    EXPECT_FLOAT_EQ(out[0], (3 * 1.0f + 2 + 4) / 5);
    EXPECT_FLOAT_EQ(out[9], (128 + 256 + 3 * 512.0f) / 5);
    EXPECT_FLOAT_EQ(out[4], (4 + 8 + 16 + 32 + 64.0f) / 5);
}

TEST_F(Kernels, BoxVerticalMatchesTheProcessorForEveryRunLength) {
    // Runs of 16, 17 and 128 pixels, with radii below, near and above them.
    for (const auto& [r, ch] : {std::pair{7u, 16u}, std::pair{8u, 17u}, std::pair{70u, 128u}}) {
        for (const auto& [name, im] : inputs) {
            Image<RgbF> want(im.width, im.height);
            raster::blur::box_v(im, want, r);
            auto src = gpu().upload(floats(im));
            auto dst = gpu().buffer(im.pixels.size() * 3);
            auto enc = gpu().encoder();
            const std::uint32_t w = static_cast<std::uint32_t>(im.width),
                                h = static_cast<std::uint32_t>(im.height);
            const std::uint32_t p[] = {w, h, 3, r, ch};
            gpu().run(enc, "box_v", p, {&src, &dst},
                      {std::max((w + 63) / 64, 1u), std::max(((h + ch - 1) / ch + 3) / 4, 1u), 1});
            expect_close(gpu().finish_and_read(std::move(enc), dst, im.pixels.size() * 3), floats(want),
                         name + " box_v r=" + std::to_string(r) + " ch=" + std::to_string(ch));
        }
    }
}

// Bit for bit while the box windows are narrower than the image (a wider window counts its clamped
// ends instead of adding them one by one, within rounding).
TEST_F(Kernels, GaussianMatchesTheProcessor) {
    for (float sigma : {1.0f, 2.5f, 9.0f, 60.0f}) {
        for (const auto& [name, im] : inputs) {
            const auto w = static_cast<std::uint32_t>(im.width), h = static_cast<std::uint32_t>(im.height);
            const auto radii = raster::blur::box_radii(sigma);
            const bool narrow = *std::max_element(radii.begin(), radii.end()) < std::min(w, h);
            const auto expect_bits = [&](const std::vector<float>& got, const std::vector<float>& want,
                                         const std::string& what) {
                if (narrow)
                    vm::gpu::expect_bits(got, want, what);
                else
                    expect_close(got, want, what);
            };
            auto src = gpu().upload(floats(im));
            auto enc = gpu().encoder();
            auto out = render::gaussian(gpu(), enc, src, w, h, 3, sigma);
            expect_bits(gpu().finish_and_read(std::move(enc), out, im.pixels.size() * 3),
                        floats(raster::blur::gaussian(im, sigma)), name + " sigma " + std::to_string(sigma));
            // One channel as well.
            Image<GrayF> grey(im.width, im.height);
            for (std::size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = im.pixels[i].g;
            auto gsrc = gpu().upload(floats(grey));
            auto genc = gpu().encoder();
            auto gout = render::gaussian(gpu(), genc, gsrc, w, h, 1, sigma);
            expect_bits(gpu().finish_and_read(std::move(genc), gout, grey.pixels.size()),
                        floats(raster::blur::gaussian(grey, sigma)),
                        name + " grey sigma " + std::to_string(sigma));
        }
    }
}

TEST_F(Kernels, GaussianOfSmallSigmaIsACopy) {
    const auto& im = inputs[0].second;
    const auto w = static_cast<std::uint32_t>(im.width), h = static_cast<std::uint32_t>(im.height);
    auto src = gpu().upload(floats(im));
    for (float sigma : {0.3f, 0.5f}) {
        auto enc = gpu().encoder();
        auto out = render::gaussian(gpu(), enc, src, w, h, 3, sigma);
        EXPECT_EQ(Gpu::recorded(enc), 1u);  // the copy alone
        expect_bits(gpu().finish_and_read(std::move(enc), out, im.pixels.size() * 3), floats(im), "copy");
    }
    auto enc = gpu().encoder();
    (void)render::gaussian(gpu(), enc, src, w, h, 3, 1.0f);
    EXPECT_EQ(Gpu::recorded(enc), 2u);  // radii 0, 0, 1: one pass each way
}

TEST_F(Kernels, ResizeMatchesTheProcessor) {
    using raster::resample::ResampleFilter;
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{23, 17}, {97, 130}, {1, 5}};
    for (auto filter :
         {ResampleFilter::Box, ResampleFilter::Triangle, ResampleFilter::Cubic, ResampleFilter::Lanczos3}) {
        for (const auto& [name, im] : inputs) {
            for (auto [nw, nh] : sizes) {
                auto src = gpu().upload(floats(im));
                auto enc = gpu().encoder();
                auto out = render::resize(gpu(), enc, src, static_cast<std::uint32_t>(im.width),
                                          static_cast<std::uint32_t>(im.height), nw, nh, 3,
                                          static_cast<render::Filter>(filter));
                expect_close(gpu().finish_and_read(std::move(enc), out, std::size_t{nw} * nh * 3),
                             floats(raster::resample::resize(im, nw, nh, filter)),
                             name + " to " + std::to_string(nw) + "x" + std::to_string(nh));
            }
        }
    }
}

TEST_F(Kernels, ResizeToTheSameSizeCopiesAndZeroWidthGivesOne) {
    const auto& im = inputs[0].second;
    const auto w = static_cast<std::uint32_t>(im.width), h = static_cast<std::uint32_t>(im.height);
    auto src = gpu().upload(floats(im));
    auto enc = gpu().encoder();
    auto same = render::resize(gpu(), enc, src, w, h, w, h, 3, render::Filter::Cubic);
    EXPECT_EQ(Gpu::recorded(enc), 1u);
    expect_bits(gpu().finish_and_read(std::move(enc), same, im.pixels.size() * 3), floats(im), "same size");
    auto enc2 = gpu().encoder();
    auto thin = render::resize(gpu(), enc2, src, w, h, 0, 9, 3, render::Filter::Triangle);
    EXPECT_EQ(thin.len(), 9u * 3);
    expect_close(gpu().finish_and_read(std::move(enc2), thin, 27),
                 floats(raster::resample::resize(im, 1, 9, raster::resample::ResampleFilter::Triangle)),
                 "width 0");
}

TEST_F(Kernels, ElementWiseMatchTheProcessor) {
    const std::array<float, 9> m = {1.2f, -0.1f, 0.05f, 0.02f, 0.9f, -0.03f, -0.2f, 0.1f, 1.4f};
    for (const auto& [name, im] : inputs) {
        const std::uint64_t n = im.pixels.size();
        auto a = gpu().upload(floats(im));
        std::vector<float> want(n);
        for (std::size_t i = 0; i < n; ++i) want[i] = pipeline::local::log_lum(im.pixels[i]);
        expect_close(elementwise("log_lum_k", {}, &a, nullptr, nullptr, n, n), want, name + " log_lum_k");
        for (std::size_t i = 0; i < n; ++i) want[i] = pipeline::local::dark_of(im.pixels[i]);
        expect_bits(elementwise("dark_k", {}, &a, nullptr, nullptr, n, n), want, name + " dark_k");

        std::vector<float> chroma(3 * n);
        for (std::size_t i = 0; i < n; ++i) {
            auto c = pipeline::local::chromaticity(im.pixels[i]);
            chroma[3 * i] = c.r, chroma[3 * i + 1] = c.g, chroma[3 * i + 2] = c.b;
        }
        expect_close(elementwise("chroma_k", {}, &a, nullptr, nullptr, n, 3 * n), chroma, name + " chroma_k");

        // White balance with and without a matrix, on values that go negative.
        auto shifted = im;
        for (auto& p : shifted.pixels) p = {p.r - 0.25f, p.g, p.b - 0.1f};
        auto s = gpu().upload(floats(shifted));
        for (bool with : {false, true}) {
            auto expect = shifted;
            pipeline::local::wb_gain(expect, with ? std::optional(m) : std::nullopt, 1.0f);
            std::vector<std::uint32_t> p = {with ? 1u : 0u};
            for (float k : m) p.push_back(std::bit_cast<std::uint32_t>(k));
            expect_close(elementwise("wb_k", p, &s, nullptr, nullptr, n, 3 * n), floats(expect),
                         name + (with ? " wb_k matrix" : " wb_k plain"));
        }

        // Guided filter steps on the log-luminance plane, with its blurred moments from the processor.
        Image<GrayF> plane(im.width, im.height);
        for (std::size_t i = 0; i < n; ++i) plane.pixels[i] = pipeline::local::log_lum(im.pixels[i]);
        auto pl = gpu().upload(floats(plane));
        std::vector<float> pre(2 * n);
        for (std::size_t i = 0; i < n; ++i)
            pre[2 * i] = plane.pixels[i], pre[2 * i + 1] = plane.pixels[i] * plane.pixels[i];
        expect_close(elementwise("guided_pre", {}, &pl, nullptr, nullptr, n, 2 * n), pre,
                     name + " guided_pre");
        const float eps = 0.01f;
        Image<GrayF> sq(im.width, im.height);
        for (std::size_t i = 0; i < n; ++i) sq.pixels[i] = pre[2 * i + 1];
        auto mean = raster::blur::gaussian(plane, 3.0f), corr = raster::blur::gaussian(sq, 3.0f);
        std::vector<float> pairs(2 * n), ab(2 * n);
        Image<GrayF> ca(im.width, im.height), cb(im.width, im.height);
        for (std::size_t i = 0; i < n; ++i) {
            pairs[2 * i] = mean.pixels[i], pairs[2 * i + 1] = corr.pixels[i];
            const float mm = mean.pixels[i], var = std::max(corr.pixels[i] - mm * mm, 0.0f),
                        k = var / (var + eps);
            ab[2 * i] = ca.pixels[i] = k;
            ab[2 * i + 1] = cb.pixels[i] = mm - k * mm;
        }
        auto pb = gpu().upload(pairs);
        expect_close(
            elementwise("guided_ab", {std::bit_cast<std::uint32_t>(eps)}, &pb, nullptr, nullptr, n, 2 * n),
            ab, name + " guided_ab");
        auto abb = gpu().upload(ab);
        expect_close(elementwise("guided_apply", {}, &pl, &abb, nullptr, n, n),
                     floats(pipeline::local::guided_apply(plane, ca, cb)), name + " guided_apply");

        // Subsampling every seventh value is a plain copy.
        const std::uint64_t count = (n + 6) / 7;
        std::vector<float> sub(count);
        for (std::size_t i = 0; i < count; ++i) sub[i] = plane.pixels[i * 7];
        expect_bits(elementwise("subsample", {7}, &pl, nullptr, nullptr, count, count), sub,
                    name + " subsample");
    }
}

TEST_F(Kernels, RedEyeOfAPureRedCentreIsBlack) {
    std::vector<float> px = {1, 0, 0, 1, 0, 0, 1, 0, 0};
    auto a = gpu().upload(px);
    const float eye[] = {1.5f, 0.5f, 4.0f, 0.0f};
    std::vector<std::uint32_t> p = {3, 1};
    for (float v : eye) p.push_back(std::bit_cast<std::uint32_t>(v));
    p.insert(p.end(), {0u, 0u, 0u, 0u, 0u});
    auto out = elementwise("redeye_k", p, &a, nullptr, nullptr, 3, 9);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], 0.0f);
}

// Eyes painted on an image: a dark iris ring around a pupil, red and glowing for a person, yellow-green
// eyeshine for a pet, each with a small white highlight, soft edges and noise.
void paint_eyes(Image<RgbF>& im, const std::vector<pipeline::EyeK>& eyes, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (const auto& e : eyes) {
        for (std::size_t y = 0; y < im.height; ++y)
            for (std::size_t x = 0; x < im.width; ++x) {
                const float d = std::hypot(x + 0.5f - e.cx, y + 0.5f - e.cy) / e.r;
                if (d > 1.6f) continue;
                auto& p = im.pixels[y * im.width + x];
                const float pupil = std::clamp((1.1f - d) / 0.2f, 0.0f, 1.0f);
                const RgbF iris{0.12f, 0.08f, 0.05f};
                const RgbF core = e.pet ? RgbF{0.55f, 0.75f, 0.2f} : RgbF{0.75f - 0.3f * d, 0.08f, 0.1f};
                RgbF c = d < 1.5f ? core * pupil + iris * (1.0f - pupil) : p;
                if (std::hypot(x + 0.5f - (e.cx - 0.3f * e.r), y + 0.5f - (e.cy - 0.3f * e.r)) < 0.15f * e.r)
                    c = {0.95f, 0.95f, 0.95f};
                p = {std::max(c.r + noise(rng), 0.0f), std::max(c.g + noise(rng), 0.0f),
                     std::max(c.b + noise(rng), 0.0f)};
            }
    }
}

std::vector<std::uint32_t> eye_words(std::uint64_t width, const std::vector<pipeline::EyeK>& eyes) {
    std::vector<std::uint32_t> p = {static_cast<std::uint32_t>(width),
                                    static_cast<std::uint32_t>(eyes.size())};
    for (const auto& e : eyes) {
        const auto cl = e.catchlight.value_or(std::array<float, 3>{0, 0, 1});
        p.insert(p.end(), {word(e.cx), word(e.cy), word(e.r), word(e.darken), e.pet ? 1u : 0u,
                           e.catchlight ? 1u : 0u, word(cl[0]), word(cl[1]), word(cl[2])});
    }
    return p;
}

// Red-eye correction of painted eyes (a person's red pupils, overlapping ones, a pet's eyeshine with a
// catch-light reaching past the pupil) on the real photos and random data, against the processor's.
TEST_F(Kernels, RedEyeMatchesTheProcessorOnPaintedEyes) {
    for (const auto& [name, im] : inputs) {
        const float w = static_cast<float>(im.width), h = static_cast<float>(im.height);
        std::vector<pipeline::EyeK> eyes(4);
        eyes[0] = {0.3f * w, 0.35f * h, 0.08f * w, 0.0f, false, std::nullopt};
        eyes[1] = {0.42f * w, 0.37f * h, 0.07f * w, 0.6f, false, std::nullopt};  // overlaps the first
        eyes[2] = {0.7f * w, 0.65f * h,
                   0.1f * w, 0.3f,
                   true,     std::array<float, 3>{0.7f * w + 0.09f * w, 0.65f * h - 0.02f * h, 0.05f * w}};
        eyes[3] = {0.15f * w, 0.8f * h, 0.05f * w, 1.0f, true, std::nullopt};
        auto painted = im;
        paint_eyes(painted, eyes, 11);
        auto want = painted;
        pipeline::redeye::apply(want, eyes);
        const std::uint64_t n = painted.pixels.size();
        auto a = gpu().upload(floats(painted));
        auto got = elementwise("redeye_k", eye_words(painted.width, eyes), &a, nullptr, nullptr, n, 3 * n);
        expect_close(got, floats(want), name + " redeye_k");
        // The painted pupils changed: the test is not passing on untouched pixels.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < n; ++i) changed += want.pixels[i] != painted.pixels[i] ? 1 : 0;
        EXPECT_GT(changed, n / 100) << name;
    }
}

// The integer map of an orientation, read off the processor's own result on an index image.
std::array<std::int32_t, 6> orient_map(std::uint64_t w, std::uint64_t h, geom::Orientation o) {
    Image<RgbF> idx(w, h);
    for (std::size_t i = 0; i < idx.pixels.size(); ++i) idx.pixels[i].r = static_cast<float>(i);
    auto out = idx.oriented(o);
    auto at = [&](std::uint64_t x, std::uint64_t y) {
        auto i = static_cast<std::int64_t>(out.pixels[y * out.width + x].r);
        return std::pair<std::int32_t, std::int32_t>(
            static_cast<std::int32_t>(i % static_cast<std::int64_t>(w)),
            static_cast<std::int32_t>(i / static_cast<std::int64_t>(w)));
    };
    auto [x0, y0] = at(0, 0);
    auto [x1, y1] = at(1, 0);
    auto [x2, y2] = at(0, 1);
    return {x1 - x0, x2 - x0, x0, y1 - y0, y2 - y0, y0};
}

TEST_F(Kernels, OrientIsBitExact) {
    using geom::Orientation;
    for (const auto& [name, im] : inputs) {
        auto src = gpu().upload(floats(im));
        for (auto o : {Orientation::Normal, Orientation::FlipH, Orientation::Rotate180, Orientation::FlipV,
                       Orientation::Transpose, Orientation::Rotate90, Orientation::Transverse,
                       Orientation::Rotate270}) {
            auto want = im.oriented(o);
            auto m = orient_map(im.width, im.height, o);
            std::vector<std::uint32_t> p = {
                static_cast<std::uint32_t>(im.width), static_cast<std::uint32_t>(im.height),
                static_cast<std::uint32_t>(want.width), static_cast<std::uint32_t>(want.height)};
            for (auto v : m) p.push_back(static_cast<std::uint32_t>(v));
            auto dst = gpu().buffer(want.pixels.size() * 3);
            auto enc = gpu().encoder();
            gpu().run(enc, "orient", p, {&src, &dst, nullptr},
                      ctx::groups2(static_cast<std::uint32_t>(want.width),
                                   static_cast<std::uint32_t>(want.height), 16, 16));
            expect_bits(gpu().finish_and_read(std::move(enc), dst, want.pixels.size() * 3), floats(want),
                        name + " orientation " + std::to_string(static_cast<int>(o)));
        }
    }
}

TEST_F(Kernels, SampleAffineMatchesBilinear) {
    const float A[6] = {0.8f, 0.1f, -0.15f, 0.9f, -3.0f, 2.5f};  // x column, y column, translation
    for (const auto& [name, im] : inputs) {
        const std::uint32_t w = 40, h = 30;
        std::vector<float> want;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                auto v = im.sample_bilinear(A[0] * px + A[2] * py + A[4], A[1] * px + A[3] * py + A[5]);
                want.insert(want.end(), {v.r, v.g, v.b});
            }
        std::vector<std::uint32_t> p = {static_cast<std::uint32_t>(im.width),
                                        static_cast<std::uint32_t>(im.height), w, h};
        for (float v : A) p.push_back(std::bit_cast<std::uint32_t>(v));
        auto src = gpu().upload(floats(im));
        auto dst = gpu().buffer(std::size_t{w} * h * 3);
        auto enc = gpu().encoder();
        gpu().run(enc, "sample_affine", p, {&src, &dst, nullptr}, ctx::groups2(w, h, 16, 16));
        expect_close(gpu().finish_and_read(std::move(enc), dst, want.size()), want, name + " sample_affine");
    }
}

// One element-wise dispatch recorded on `enc` over n pixels into a new buffer of out_len floats.
ctx::Buf record(Gpu& g, ctx::Encoder& enc, const char* kernel, std::vector<std::uint32_t> params,
                const ctx::Buf* a, const ctx::Buf* b, const ctx::Buf* c, std::uint64_t n,
                std::size_t out_len) {
    auto dst = g.buffer(out_len);
    params.insert(params.begin(), static_cast<std::uint32_t>(n));
    g.run(enc, kernel, params, {a, b, c, &dst}, render::map(n));
    return dst;
}

// The whole noise reduction step, luminance then colour, chained on the device as the GPU render does
// it, against the processor's own step.
TEST_F(Kernels, NoiseReductionMatchesTheProcessorStep) {
    develop::DevelopSettings st;
    st.detail.nr_luminance = 45;
    st.detail.nr_detail = 30;
    st.detail.nr_color = 60;
    st.detail.nr_color_detail = 40;
    st.detail.nr_color_smoothness = 20;
    for (const auto& [name, im] : inputs) {
        const auto w = static_cast<std::uint32_t>(im.width), h = static_cast<std::uint32_t>(im.height);
        const std::uint64_t n = im.pixels.size(), long_side = std::max(w, h);
        const auto prm = pipeline::local::nr_params(st, long_side, long_side);
        ASSERT_TRUE(prm.luminance && prm.colour);
        auto want = im;
        pipeline::local::denoise(want, st, long_side, long_side);

        auto& g = gpu();
        auto enc = g.encoder();
        auto img = g.upload(floats(im));
        const auto& lum = *prm.luminance;
        auto L = record(g, enc, "log_lum_k", {}, &img, nullptr, nullptr, n, n);
        auto pre = record(g, enc, "guided_pre", {}, &L, nullptr, nullptr, n, 2 * n);
        auto moments = render::gaussian(g, enc, pre, w, h, 2, lum.radius);
        auto ab = record(g, enc, "guided_ab", {word(lum.eps)}, &moments, nullptr, nullptr, n, 2 * n);
        auto coeffs = render::gaussian(g, enc, ab, w, h, 2, lum.radius);
        auto F = record(g, enc, "guided_apply", {}, &L, &coeffs, nullptr, n, n);
        auto lit = record(g, enc, "nr_lum", {word(lum.k)}, &img, &L, &F, n, 3 * n);
        auto chroma = record(g, enc, "chroma_k", {}, &lit, nullptr, nullptr, n, 3 * n);
        auto blurred = render::gaussian(g, enc, chroma, w, h, 3, prm.colour->sigma);
        auto out = record(g, enc, "nr_col", {word(prm.colour->t)}, &lit, &chroma, &blurred, n, 3 * n);
        auto got = g.finish_and_read(std::move(enc), out, 3 * n);
        ASSERT_FALSE(ctx::failure().has_value()) << ctx::failure()->message;
        const auto [da, dr] = deviation(got, floats(want));
        std::cout << name << " noise reduction chain: abs " << da << " rel " << dr << "\n";
        expect_close(got, floats(want), name + " noise reduction", kChainRel, kChainAbs);
    }
}

// The noise reduction kernels on the processor's own filtered planes: the luminance step alone (the
// guided log-luminance from the processor) and the colour step alone (the blurred chromaticity from
// the processor), each against the processor's step with the other switched off.
TEST_F(Kernels, NoiseReductionKernelsMatchOnTheProcessorsPlanes) {
    for (const auto& [name, im] : inputs) {
        const auto w = im.width, h = im.height;
        const std::uint64_t n = im.pixels.size(), long_side = std::max(w, h);
        auto& g = gpu();
        auto img = g.upload(floats(im));
        {
            develop::DevelopSettings st;
            st.detail.nr_luminance = 70;
            const auto lum = *pipeline::local::nr_params(st, long_side, long_side).luminance;
            auto want = im;
            pipeline::local::denoise(want, st, long_side, long_side);
            Image<GrayF> L(w, h);
            for (std::size_t i = 0; i < n; ++i) L.pixels[i] = pipeline::local::log_lum(im.pixels[i]);
            auto F = g.upload(floats(pipeline::local::guided(L, lum.radius, lum.eps)));
            auto enc = g.encoder();
            auto Lb = record(g, enc, "log_lum_k", {}, &img, nullptr, nullptr, n, n);
            auto out = record(g, enc, "nr_lum", {word(lum.k)}, &img, &Lb, &F, n, 3 * n);
            expect_close(g.finish_and_read(std::move(enc), out, 3 * n), floats(want), name + " nr_lum");
        }
        {
            develop::DevelopSettings st;
            st.detail.nr_color = 80;
            st.detail.nr_color_detail = 10;
            const auto col = *pipeline::local::nr_params(st, long_side, long_side).colour;
            auto want = im;
            pipeline::local::denoise(want, st, long_side, long_side);
            Image<RgbF> C(w, h);
            for (std::size_t i = 0; i < n; ++i) C.pixels[i] = pipeline::local::chromaticity(im.pixels[i]);
            auto B = g.upload(floats(pipeline::local::bounded_gaussian(C, col.sigma)));
            auto enc = g.encoder();
            auto Cb = record(g, enc, "chroma_k", {}, &img, nullptr, nullptr, n, 3 * n);
            auto out = record(g, enc, "nr_col", {word(col.t)}, &img, &Cb, &B, n, 3 * n);
            expect_close(g.finish_and_read(std::move(enc), out, 3 * n), floats(want), name + " nr_col");
        }
    }
}

// The cross-guided kernels with the blurs done by the processor (bounded_gaussian, as the filter
// does), against the processor's filter.
TEST_F(Kernels, CrossGuidedKernelsMatchOnTheProcessorsBlurs) {
    const float radius = 3.0f, eps = 0.02f;
    for (const auto& [name, im] : inputs) {
        const std::uint64_t n = im.pixels.size();
        Image<GrayF> I(im.width, im.height), S(im.width, im.height);
        for (std::size_t i = 0; i < n; ++i) {
            I.pixels[i] = pipeline::local::log_lum(im.pixels[i]);
            S.pixels[i] = (i / im.width + i % im.width) % 23 < 9 ? 0.7f : 0.0f;  // diagonal stripes
        }
        const auto q = pipeline::masks::guided_cross(I, S, radius, eps);
        std::vector<float> want(n);
        for (std::size_t i = 0; i < n; ++i) want[i] = std::max(S.pixels[i], q.pixels[i]);

        auto& g = gpu();
        auto Ib = g.upload(floats(I));
        auto Sb = g.upload(floats(S));
        const auto pairs = [&](const Image<GrayF>& x, const Image<GrayF>& y) {
            std::vector<float> v(2 * n);
            for (std::size_t i = 0; i < n; ++i) v[2 * i] = x.pixels[i], v[2 * i + 1] = y.pixels[i];
            return v;
        };
        Image<GrayF> ip(im.width, im.height), ii(im.width, im.height);
        for (std::size_t i = 0; i < n; ++i) {
            ip.pixels[i] = I.pixels[i] * S.pixels[i];
            ii.pixels[i] = I.pixels[i] * I.pixels[i];
        }
        auto enc = g.encoder();
        auto pre0 = record(g, enc, "xguided_pre", {0}, &Ib, &Sb, nullptr, n, 2 * n);
        auto pre1 = record(g, enc, "xguided_pre", {1}, &Ib, &Sb, nullptr, n, 2 * n);
        expect_bits(g.finish_and_read(std::move(enc), pre0, 2 * n), pairs(I, S), name + " xguided_pre 0");
        auto enc1 = g.encoder();
        expect_bits(g.finish_and_read(std::move(enc1), pre1, 2 * n), pairs(ip, ii), name + " xguided_pre 1");

        using pipeline::local::bounded_gaussian;
        auto means = g.upload(pairs(bounded_gaussian(I, radius), bounded_gaussian(S, radius)));
        auto corr = g.upload(pairs(bounded_gaussian(ip, radius), bounded_gaussian(ii, radius)));
        auto enc2 = g.encoder();
        auto ab = record(g, enc2, "xguided_ab", {word(eps)}, &means, &corr, nullptr, n, 2 * n);
        const auto abv = g.finish_and_read(std::move(enc2), ab, 2 * n);
        Image<GrayF> a(im.width, im.height), b(im.width, im.height);
        for (std::size_t i = 0; i < n; ++i) a.pixels[i] = abv[2 * i], b.pixels[i] = abv[2 * i + 1];
        auto coeffs = g.upload(pairs(bounded_gaussian(a, radius), bounded_gaussian(b, radius)));
        auto enc3 = g.encoder();
        auto out = record(g, enc3, "xguided_apply", {}, &Ib, &coeffs, &Sb, n, n);
        expect_close(g.finish_and_read(std::move(enc3), out, n), want, name + " xguided");
        ASSERT_FALSE(ctx::failure().has_value()) << ctx::failure()->message;
    }
}

// The auto-mask step of a brush stroke: the stroke's plane raised to the cross-guided filter of the
// log-luminance guide, chained on the device, against the processor's filter.
TEST_F(Kernels, CrossGuidedAutoMaskMatchesTheProcessor) {
    for (const auto& [name, im] : inputs) {
        const auto w = static_cast<std::uint32_t>(im.width), h = static_cast<std::uint32_t>(im.height);
        const std::uint64_t n = im.pixels.size();
        Image<GrayF> guide(im.width, im.height), stroke(im.width, im.height);
        // A soft round dab off centre, zero outside.
        const double cx = 0.4 * w, cy = 0.55 * h, r = 0.3 * std::min(w, h);
        for (std::size_t y = 0; y < im.height; ++y)
            for (std::size_t x = 0; x < im.width; ++x) {
                const std::size_t i = y * im.width + x;
                guide.pixels[i] = pipeline::local::log_lum(im.pixels[i]);
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
                stroke.pixels[i] = d >= 1.0 ? 0.0f : static_cast<float>(0.8 * (1.0 - d * d));
            }
        for (float radius : {1.0f, 4.5f}) {
            const float eps = 0.02f;
            const auto q = pipeline::masks::guided_cross(guide, stroke, radius, eps);
            std::vector<float> want(n);
            for (std::size_t i = 0; i < n; ++i) want[i] = std::max(stroke.pixels[i], q.pixels[i]);

            auto& g = gpu();
            auto enc = g.encoder();
            auto I = g.upload(floats(guide));
            auto S = g.upload(floats(stroke));
            auto means_in = record(g, enc, "xguided_pre", {0}, &I, &S, nullptr, n, 2 * n);
            auto corr_in = record(g, enc, "xguided_pre", {1}, &I, &S, nullptr, n, 2 * n);
            auto means = render::gaussian(g, enc, means_in, w, h, 2, radius);
            auto corr = render::gaussian(g, enc, corr_in, w, h, 2, radius);
            auto ab = record(g, enc, "xguided_ab", {word(eps)}, &means, &corr, nullptr, n, 2 * n);
            auto coeffs = render::gaussian(g, enc, ab, w, h, 2, radius);
            auto out = record(g, enc, "xguided_apply", {}, &I, &coeffs, &S, n, n);
            auto got = g.finish_and_read(std::move(enc), out, n);
            ASSERT_FALSE(ctx::failure().has_value()) << ctx::failure()->message;
            const auto [da, dr] = deviation(got, want);
            std::cout << name << " cross-guided chain radius " << radius << ": abs " << da << " rel " << dr
                      << "\n";
            expect_bits(got, want, name + " cross-guided radius " + std::to_string(radius));
        }
    }
}

// A warp over a w × h image: perspective, barrel distortion, per-channel lens planes and scales,
// manual and lens vignetting; `plain` keeps the perspective alone.
pipeline::optics::Warp test_warp(double w, double h, bool plain) {
    pipeline::optics::Warp wp;
    wp.w = w, wp.h = h;
    const std::array<geom::Point, 4> sq{geom::Point{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const std::array<geom::Point, 4> q{geom::Point{-0.93, -1.02}, {1.05, -0.96}, {0.97, 1.04}, {-1.01, 0.95}};
    wp.persp = *geom::Homography::from_quads(sq, q);
    wp.persp_inv = *geom::Homography::from_quads(q, sq);
    if (plain) return wp;
    wp.k1 = -0.06;
    wp.ca = {0.004, 0.0, -0.003};
    wp.vig_stops = 0.6;
    wp.vig_power = 2.5;
    develop::EmbeddedWarp lw;
    lw.planes = {{{1.002, 0.011, -0.004, 0.001, 0.0003, -0.0002},
                  {1.0, 0.012, -0.005, 0.001, 0.0003, -0.0002},
                  {0.998, 0.013, -0.006, 0.001, 0.0003, -0.0002}}};
    lw.center = {0.52, 0.48};
    lw.radius = 0.5;
    develop::EmbeddedVignette lv;
    lv.k = {0.3, -0.1, 0.05, 0.0, 0.001};
    lv.center = {0.5, 0.51};
    lv.radius = 0.55;
    wp.lens = develop::EmbeddedLens{lw, lv};
    wp.lens_dist = 0.8;
    wp.lens_vig = 1.0;
    return wp;
}

// The warped sampling against the processor's frame sampling. The kernel computes source positions
// from 32-bit parameters in 32-bit arithmetic where the processor uses doubles, so a sample may sit a
// few float steps away from the processor's position: the colour may differ by the image's steepest
// step times that distance, on top of the usual rel 1e-5 / abs 1e-6.
TEST_F(Kernels, SampleWarpMatchesTheProcessorFrame) {
    struct Case {
        const char* what;
        bool plain;
        std::uint64_t div;  // output size = base size / div (2 gives a pre-shrink)
    };
    const Case cases[] = {
        {"full warp", false, 1}, {"perspective only", true, 1}, {"full warp shrunk", false, 2}};
    double worst_px = 0.0;
    for (const auto& c : cases) {
        for (const auto& [name, im] : inputs) {
            pipeline::geometry::Frame fr;
            fr.src_w = im.width, fr.src_h = im.height;
            fr.ow = static_cast<double>(im.width), fr.oh = static_cast<double>(im.height);
            fr.crop.rect = {0.0, 0.02, 1.0, 0.98};
            fr.crop.angle = 4.0;  // the corners reach outside the image
            fr.warp = test_warp(fr.ow, fr.oh, c.plain);
            const std::uint64_t W = im.width / c.div, H = im.height / c.div;
            const auto want = fr.sample(im, W, H);
            const auto plan = fr.sample_plan(im.width, im.height, W, H);
            ASSERT_EQ(plan.kind, pipeline::geometry::SampleKind::Warped);
            ASSERT_EQ(plan.shrink.has_value(), c.div > 1);
            const auto base = plan.shrink
                                  ? raster::resample::resize(im, plan.shrink->first, plan.shrink->second,
                                                             raster::resample::ResampleFilter::Cubic)
                                  : im;
            // The steepest step between neighbouring base pixels, any channel.
            float steep = 0.0f;
            for (std::size_t y = 0; y < base.height; ++y)
                for (std::size_t x = 0; x < base.width; ++x) {
                    const auto& p = base.pixels[y * base.width + x];
                    for (auto [dx, dy] : {std::pair<std::size_t, std::size_t>{1, 0}, {0, 1}}) {
                        if (x + dx >= base.width || y + dy >= base.height) continue;
                        const auto& q = base.pixels[(y + dy) * base.width + x + dx];
                        steep = std::max(
                            {steep, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)});
                    }
                }
            const std::uint64_t row_words = (W + 31) / 32;
            std::vector<std::uint32_t> cover(row_words * H, 0u);
            std::size_t covered = 0;
            for (std::uint64_t y = 0; y < H; ++y)
                for (std::uint64_t x = 0; x < W; ++x)
                    if (fr.warp->covers(plan.affine, x, y)) {
                        cover[y * row_words + x / 32] |= 1u << (x % 32);
                        ++covered;
                    }
            ASSERT_GT(covered, 0u);
            ASSERT_LT(covered, W * H) << "the warp leaves some output uncovered";
            const auto bw = static_cast<std::uint32_t>(base.width),
                       bh = static_cast<std::uint32_t>(base.height);
            const auto p = sampling::warp_block(plan, *fr.warp, bw, bh, static_cast<std::uint32_t>(W),
                                                static_cast<std::uint32_t>(H));
            auto src = gpu().upload(floats(base));
            std::vector<float> cover_bits(cover.size());  // uploaded as raw 32-bit words
            std::memcpy(cover_bits.data(), cover.data(), cover.size() * sizeof(std::uint32_t));
            auto cov = gpu().upload(cover_bits);
            auto dst = gpu().buffer(W * H * 3);
            auto enc = gpu().encoder();
            gpu().run(enc, "sample_warp", p, {&src, &dst, &cov},
                      ctx::groups2(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), 16, 16));
            const auto got = gpu().finish_and_read(std::move(enc), dst, W * H * 3);
            ASSERT_FALSE(ctx::failure().has_value()) << ctx::failure()->message;
            const auto wantf = floats(want);
            // Sixteen float steps of the largest coordinate, times the gain's largest value (< 4).
            const double step = 16.0 * std::ldexp(1.0, -24) * static_cast<double>(std::max(bw, bh));
            std::size_t bad = 0;
            double dev = 0.0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const double d = std::fabs(double(got[i]) - wantf[i]);
                const double tol = kAbs + kRel * std::fabs(wantf[i]) + 4.0 * steep * step;
                if (d > kAbs + kRel * std::fabs(wantf[i])) dev = std::max(dev, d / std::max(steep, 1e-6f));
                if (d > tol && bad++ < 5)
                    ADD_FAILURE() << c.what << " " << name << " [" << i << "]: " << got[i] << " vs "
                                  << wantf[i];
                const std::size_t px = i / 3, x = px % W;
                if (((cover[(px / W) * row_words + x / 32] >> (x % 32)) & 1u) == 0u) {
                    EXPECT_EQ(got[i], pipeline::geometry::kUncoveredFill);
                }
            }
            EXPECT_EQ(bad, 0u) << c.what << " " << name;
            worst_px = std::max(worst_px, dev);
        }
    }
    // The largest deviation beyond rel 1e-5 / abs 1e-6, in pixels of the steepest step.
    RecordProperty("worst_position_px", std::to_string(worst_px));
    std::cout << "sample_warp: largest deviation beyond rel 1e-5 / abs 1e-6 = " << worst_px
              << " x the steepest step between neighbouring pixels\n";
}

}  // namespace
}  // namespace vm::gpu

namespace vm::gpu {
namespace {

class KernelEdges : public testing::GpuTest {};

// Positions far outside the image: float→int saturates, so the clamped edge pixel is read, as on
// the processor (an unsaturated conversion gives INT_MIN on lavapipe, the wrong edge).
TEST_F(KernelEdges, FarPositionsSampleTheNearestEdge) {
    auto im = random_image(9, 7, 3);
    auto src = gpu().upload(floats(im));
    for (float t : {1e20f, -1e20f, 3e9f, -3e9f}) {
        const float A[6] = {1, 0, 0, 1, t, -t};
        std::vector<std::uint32_t> p = {9, 7, 4, 4};
        for (float v : A) p.push_back(std::bit_cast<std::uint32_t>(v));
        std::vector<float> want;
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) {
                auto v =
                    im.sample_bilinear(static_cast<float>(x) + 0.5f + t, static_cast<float>(y) + 0.5f - t);
                want.insert(want.end(), {v.r, v.g, v.b});
            }
        auto dst = gpu().buffer(48);
        auto enc = gpu().encoder();
        gpu().run(enc, "sample_affine", p, {&src, &dst, nullptr}, {1, 1, 1});
        expect_close(gpu().finish_and_read(std::move(enc), dst, 48), want,
                     "translation " + std::to_string(t));
    }
}

// The shared helpers through the test build's probe kernel: the truncated remainder made positive,
// the angle wrap into [−π, π) and the saturating conversions, on NaN, infinities and values past the
// integer ranges (where a plain GLSL conversion is undefined).
TEST_F(KernelEdges, SharedHelpersAreDefinedEverywhere) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float pi = std::numbers::pi_v<float>;
    struct Row {
        float v, m;       // input and divisor
        float rem, wrap;  // rem_euclid(v, m), wrap_angle(v)
        std::uint32_t u;  // sat_u32(v)
        std::int32_t i;   // sat_i32(v)
    };
    const Row rows[] = {
        {-7.5f, 2.0f, 0.5f, -7.5f + 2 * pi, 0u, -7},
        {7.5f, -2.0f, 1.5f, 7.5f - 2 * pi, 7u, 7},
        {-7.5f, -2.0f, 0.5f, -7.5f + 2 * pi, 0u, -7},
        {6.0f, 2.0f, 0.0f, 6.0f - 2 * pi, 6u, 6},
        {-0.0f, 3.0f, 0.0f, 0.0f, 0u, 0},
        {1.5f * pi, 2 * pi, 1.5f * pi, -0.5f * pi, 4u, 4},
        {-1.5f * pi, 2 * pi, 0.5f * pi, 0.5f * pi, 0u, -4},
        {3e9f, 1.0f, 0.0f, 0.0f, 3'000'000'000u, 2'147'483'647},
        {5e9f, 1.0f, 0.0f, 0.0f, 4'294'967'295u, 2'147'483'647},
        {-3e9f, 1.0f, 0.0f, 0.0f, 0u, -2'147'483'647 - 1},
        {inf, 1.0f, nan, nan, 4'294'967'295u, 2'147'483'647},
        {-inf, 1.0f, nan, nan, 0u, -2'147'483'647 - 1},
        {nan, 1.0f, nan, nan, 0u, 0},
    };
    const std::size_t n = std::size(rows);
    std::vector<float> in;
    for (const auto& r : rows) in.insert(in.end(), {r.v, r.m});
    auto a = gpu().upload(in);
    auto dst = gpu().buffer(4 * n);
    auto enc = gpu().encoder();
    const std::uint32_t p[] = {static_cast<std::uint32_t>(n)};
    gpu().run(enc, "helpers_probe", p, {&a, nullptr, nullptr, &dst}, render::map(n));
    const auto out = gpu().finish_and_read(std::move(enc), dst, 4 * n);
    ASSERT_FALSE(ctx::failure().has_value()) << ctx::failure()->message;
    const auto near = [](float got, float want) {
        return std::isnan(want) ? std::isnan(got)
                                : std::fabs(got - want) <= 1e-5f * std::max(1.0f, std::fabs(want));
    };
    for (std::size_t k = 0; k < n; ++k) {
        const auto& r = rows[k];
        const std::string at = "v = " + std::to_string(r.v) + ", m = " + std::to_string(r.m);
        const bool huge = std::fabs(r.v) > 1e6f;  // wrapping an angle of no precision: only the range
        EXPECT_TRUE(near(out[4 * k], r.rem)) << at << ": rem_euclid " << out[4 * k];
        if (huge && std::isfinite(r.v)) {
            EXPECT_TRUE(out[4 * k + 1] >= -pi && out[4 * k + 1] <= pi)
                << at << ": wrap_angle " << out[4 * k + 1];
        } else {
            EXPECT_TRUE(near(out[4 * k + 1], r.wrap)) << at << ": wrap_angle " << out[4 * k + 1];
        }
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[4 * k + 2]), r.u) << at << ": sat_u32";
        EXPECT_EQ(std::bit_cast<std::int32_t>(out[4 * k + 3]), r.i) << at << ": sat_i32";
    }
}

// A radius near the top of the 32-bit range neither overflows nor loops over the radius: the
// clamped ends are counted, not read one by one.
TEST_F(KernelEdges, HugeBoxRadiusIsBounded) {
    const std::vector<float> row = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const std::uint32_t r = 4'000'000'000u;
    auto src = gpu().upload(row);
    auto dst = gpu().buffer(10);
    auto enc = gpu().encoder();
    const std::uint32_t p[] = {10, 1, 1, r, 128};
    gpu().run(enc, "box_h", p, {&src, &dst}, {1, 1, 1});
    auto out = gpu().finish_and_read(std::move(enc), dst, 10);
    ASSERT_FALSE(ctx::failure().has_value());
    // Pixel 0: r copies of p0 on the left, the row, r − 9 copies of p9 on the right.
    const double sum = 1023.0, want0 = (double(r) * 1 + sum + double(r - 9) * 512) / (2.0 * r + 1);
    EXPECT_NEAR(out[0], want0, 1e-3 * want0);
    EXPECT_NEAR(out[9], want0, 1e-3 * want0);  // every window covers the whole row
}

}  // namespace
}  // namespace vm::gpu
