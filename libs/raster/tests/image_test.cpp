#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <array>
#include <atomic>
#include <base/fault.hpp>
#include <cmath>
#include <limits>
#include <raster/image.hpp>
#include <string>
#include <vector>

namespace vm::raster {
namespace {

// Gray image whose pixels hold distinct codes: pixel (x, y) = 10 * y + x.
Image<GrayF> coded(std::uint64_t w, std::uint64_t h) {
    return Image<GrayF>::from_fn(w, h, [](std::uint64_t x, std::uint64_t y) { return float(10 * y + x); });
}

std::vector<std::vector<float>> rows_of(const Image<GrayF>& im) {
    std::vector<std::vector<float>> out;
    for (std::uint64_t y = 0; y < im.height; ++y) out.emplace_back(im.row(y).begin(), im.row(y).end());
    return out;
}

template <class F>
std::string fault_of(F&& f) {
    auto r = base::catch_fault([&] { f(); });
    return r ? std::string("no fault") : r.error();
}

class RasterSilent : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = base::set_fault_hook([](const base::FaultInfo&) {});
    }
    void TearDown() override { base::set_fault_hook(previous_); }
    base::FaultHook previous_;
};

TEST(RasterImage, NewImageIsZeroAndSized) {
    Image<RgbF> im(3, 2);
    EXPECT_EQ(im.pixels.size(), 6u);
    for (auto& p : im.pixels) EXPECT_EQ(p, RgbF{});
    Image<RgbF> none(0, 5);
    EXPECT_TRUE(none.empty());
    // A large image comes from fresh mapped pages: still zero.
    Image<RgbF> big(1024, 1024);
    EXPECT_EQ(big.pixels[0], RgbF{});
    EXPECT_EQ(big.pixels[big.pixels.size() - 1], RgbF{});
}

TEST(RasterBuffer, GrowsWithZerosAndCopiesLargeArrays) {
    PixelBuffer<float> b{1, 2, 3, 4};
    b.resize(2);
    b.resize(4);  // within capacity: the old values must not come back
    EXPECT_EQ(b, (PixelBuffer<float>{1, 2, 0, 0}));
    b.resize(6);  // beyond capacity
    EXPECT_EQ(b, (PixelBuffer<float>{1, 2, 0, 0, 0, 0}));

    // 24 MiB: huge-page storage and a copy split over the pool.
    auto big = Image<RgbF>::from_fn(2048, 1024, [](std::uint64_t x, std::uint64_t y) {
        return RgbF{float(x), float(y), 1};
    });
    const Image<RgbF> copy = big;
    EXPECT_EQ(copy, big);
    EXPECT_NE(copy.pixels.data(), big.pixels.data());
    big.get_mut(2047, 1023).b = 2;
    EXPECT_NE(copy, big);
}

TEST(RasterImage, FromFnVisitsRowByRow) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    Image<Gray8>::from_fn(3, 2, [&](std::uint64_t x, std::uint64_t y) {
        seen.emplace_back(x, y);
        return Gray8{0};
    });
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want{{0, 0}, {1, 0}, {2, 0},
                                                                    {0, 1}, {1, 1}, {2, 1}};
    EXPECT_EQ(seen, want);
}

TEST(RasterImage, OrientationsOf3x2) {
    // Rows a b c / d e f.
    const auto s = coded(3, 2);
    const float a = 0, b = 1, c = 2, d = 10, e = 11, f = 12;
    using R = std::vector<std::vector<float>>;
    const struct {
        Orientation o;
        R rows;
    } cases[] = {
        {Orientation::Normal, {{a, b, c}, {d, e, f}}},
        {Orientation::FlipH, {{c, b, a}, {f, e, d}}},
        {Orientation::Rotate180, {{f, e, d}, {c, b, a}}},
        {Orientation::FlipV, {{d, e, f}, {a, b, c}}},
        {Orientation::Transpose, {{a, d}, {b, e}, {c, f}}},
        {Orientation::Rotate90, {{d, a}, {e, b}, {f, c}}},
        {Orientation::Transverse, {{f, c}, {e, b}, {d, a}}},
        {Orientation::Rotate270, {{c, f}, {b, e}, {a, d}}},
    };
    for (const auto& k : cases) {
        const auto out = s.oriented(k.o);
        EXPECT_EQ(rows_of(out), k.rows) << "orientation " << int(k.o);
        EXPECT_EQ(out.width, k.rows[0].size());
    }
    EXPECT_EQ(s, coded(3, 2));  // the source is untouched
}

TEST(RasterImage, RotateCwOfColumnReverses) {
    const auto col = coded(1, 4);  // 0, 10, 20, 30 top to bottom
    const auto out = col.rotate_cw();
    EXPECT_EQ(out.width, 4u);
    EXPECT_EQ(out.height, 1u);
    EXPECT_EQ(rows_of(out), (std::vector<std::vector<float>>{{30, 20, 10, 0}}));
}

TEST(RasterImage, CropClipsNeverRejects) {
    const auto s = coded(4, 4);
    const struct {
        std::uint64_t x, y, w, h, ow, oh;
        float first;
    } cases[] = {
        {5, 0, 10, 10, 0, 4, 0},   // starts beyond the right edge
        {1, 1, 10, 10, 3, 3, 11},  // lower-right part
        {0, 4, 2, 2, 2, 0, 0},     // starts at the bottom edge
        {1, 2, 2, 1, 2, 1, 21},    // inside
        {0, 0, UINT64_MAX, UINT64_MAX, 4, 4, 0},
    };
    for (const auto& k : cases) {
        const auto c = s.crop(k.x, k.y, k.w, k.h);
        auto moved = coded(4, 4);
        const auto ic = std::move(moved).into_crop(k.x, k.y, k.w, k.h);
        EXPECT_EQ(c.width, k.ow);
        EXPECT_EQ(c.height, k.oh);
        EXPECT_EQ(c.pixels.size(), k.ow * k.oh);
        EXPECT_EQ(ic, c) << k.x << "," << k.y;
        if (!c.empty()) {
            EXPECT_EQ(c.get(0, 0), k.first);
        }
    }
    EXPECT_EQ(rows_of(s.crop(1, 1, 10, 10)),
              (std::vector<std::vector<float>>{{11, 12, 13}, {21, 22, 23}, {31, 32, 33}}));
}

TEST(RasterImage, IntoCropReusesStorage) {
    auto s = coded(64, 64);
    const float* before = s.pixels.data();
    const auto c = std::move(s).into_crop(3, 5, 20, 7);
    EXPECT_EQ(c.pixels.data(), before);
    EXPECT_EQ(c, coded(64, 64).crop(3, 5, 20, 7));
}

TEST(RasterImage, SampleBilinear) {
    const Image<RgbF> two = Image<RgbF>::from_fn(2, 1, [](std::uint64_t x, std::uint64_t) {
        return x == 0 ? RgbF{1, 2, 3} : RgbF{3, 6, 11};
    });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float x, y;
        RgbF want;
    } cases[] = {
        {0.5f, 0.5f, {1, 2, 3}}, {0, 0, {1, 2, 3}},     {-3, -3, {1, 2, 3}},         {1.0f, 0.5f, {2, 4, 7}},
        {2, 0.5f, {3, 6, 11}},   {1.5f, 9, {3, 6, 11}}, {1.25f, 0.5f, {2.5f, 5, 9}},
    };
    for (const auto& k : cases) EXPECT_EQ(two.sample_bilinear(k.x, k.y), k.want) << k.x << "," << k.y;
    // Positions that are not numbers or infinite read clamped pixels (saturated indices) and give
    // not-a-number weights, not an out-of-range read.
    for (float bad : {nan, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
        EXPECT_TRUE(std::isnan(two.sample_bilinear(bad, 0.5f).r));
}

TEST(RasterImage, BytesRoundTrip) {
    std::vector<std::uint8_t> bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
    const auto im = Image<Rgba8>::from_bytes(2, 2, bytes);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->get(1, 0), (Rgba8{28, 35, 42, 49}));
    EXPECT_EQ(im->as_bytes(), bytes);
    for (std::size_t n : {15, 17, 0}) {
        const std::vector<std::uint8_t> wrong(n, 1);
        EXPECT_FALSE(Image<Rgba8>::from_bytes(2, 2, wrong)) << n;
    }
    EXPECT_TRUE(Image<Rgba8>::from_bytes(0, 0, {}));
    EXPECT_FALSE(Image<Rgba8>::from_bytes(UINT64_MAX, 2, bytes));
}

TEST(RasterImage, MapZipLuminance) {
    const Image<RgbF> rgb = Image<RgbF>::from_fn(5, 3, [](std::uint64_t x, std::uint64_t y) {
        return RgbF{float(x), float(y), 0.5f};
    });
    const auto lum = rgb.luminance();
    ASSERT_EQ(lum.width, 5u);
    EXPECT_EQ(lum.get(4, 2), 0.2627f * 4.0f + 0.678f * 2.0f + 0.0593f * 0.5f);
    const auto doubled = lum.map([](float v) { return double(v) * 2; });
    static_assert(std::is_same_v<decltype(doubled)::Pixel, double>);
    EXPECT_EQ(doubled.get(4, 2), double(lum.get(4, 2)) * 2);
    const auto diff = rgb.zip_map(lum, [](const RgbF& p, float l) { return p.r - l; });
    EXPECT_EQ(diff.get(3, 1), 3.0f - lum.get(3, 1));

    // Width 0: nothing is called.
    std::atomic<int> calls{0};
    const Image<GrayF> empty(0, 7);
    const auto m = empty.map([&](float v) {
        ++calls;
        return v;
    });
    const auto z = empty.zip_map(empty, [&](float a, float) {
        ++calls;
        return a;
    });
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(m.height, 7u);
    EXPECT_EQ(z.width, 0u);
}

TEST(RasterParRows, EveryRowOnceWithShortLastRow) {
    std::vector<std::uint32_t> data(23, 0);
    std::vector<std::atomic<int>> hits(5);
    par_rows(data, 5, [&](std::size_t y, std::span<std::uint32_t> row) {
        hits[y]++;
        EXPECT_EQ(row.size(), y == 4 ? 3u : 5u);
        for (auto& v : row) v = std::uint32_t(y + 1);
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(data[0], 1u);
    EXPECT_EQ(data[22], 5u);
    int calls = 0;
    par_rows(data, 0, [&](std::size_t, std::span<std::uint32_t>) { ++calls; });
    EXPECT_EQ(calls, 0);

    // Rows of an image, here of three 16-bit values per pixel.
    Image<std::array<std::uint16_t, 3>> im(4, 3);
    par_rows(im, [](std::size_t y, std::span<std::array<std::uint16_t, 3>> row) {
        ASSERT_EQ(row.size(), 4u);
        row[3][2] = std::uint16_t(y + 7);
    });
    EXPECT_EQ(im.get(3, 2)[2], 9);
    EXPECT_EQ(im.get(2, 2)[2], 0);
}

TEST(RasterParRows, NestedInsidePoolTask) {
    std::vector<float> outer(8 * 8);
    par_rows(outer, 8, [](std::size_t y, std::span<float> row) {
        const auto inner = coded(16, 16).map([&](float v) { return v + float(y); });
        row[0] = inner.get(15, 15);
    });
    for (std::size_t y = 0; y < 8; ++y) EXPECT_EQ(outer[y * 8], 165.0f + float(y));
}

TEST_F(RasterSilent, ProgrammingFaults) {
    const auto a = coded(2, 3);
    const auto b = coded(3, 2);
    const std::string msg = fault_of([&] { (void)a.zip_map(b, [](float p, float) { return p; }); });
    EXPECT_NE(msg.find("zip_map: size mismatch"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(2, 3)"), std::string::npos) << msg;
    EXPECT_NE(msg.find("(3, 2)"), std::string::npos) << msg;

    const Image<RgbF> none;
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"get", [&] { (void)a.get(2, 0); }},
        {"get y", [&] { (void)a.get(0, 3); }},
        {"get_mut", [&] { (void)coded(2, 3).get_mut(0, 3); }},
        {"row", [&] { (void)a.row(3); }},
        {"get_clamped", [&] { (void)none.get_clamped(0, 0); }},
        {"sample_bilinear", [&] { (void)none.sample_bilinear(0.5f, 0.5f); }},
        {"size overflow", [&] { Image<RgbF> huge(UINT64_MAX / 2, 3); }},
    };
    for (const auto& [name, f] : faults) EXPECT_NE(fault_of(f), "no fault") << name;
    EXPECT_EQ(fault_of([&] { (void)a.get(1, 2); }), "no fault");
}

TEST(RasterParRows, SameResultWithOneAndEightThreads) {
    const auto run = [] {
        return coded(300, 200)
            .map([](float v) { return std::sin(v) * 0.5f; })
            .zip_map(coded(300, 200), [](float p, float q) { return p * q; });
    };
    Image<GrayF> one, eight;
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = run();
    }
    {
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
        eight = run();
    }
    EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace vm::raster
