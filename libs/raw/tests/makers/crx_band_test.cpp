// The CRX coefficient decoder of high-pass bands: bands with every kind of code (short and long codes,
// long codes one after another, codes of 10 to 60 zeros and escapes, Rice parameters from 0 to 20 and fast
// changes between them, zero runs) decode to the values written, scaled, at every row width up to past a few
// refills of the bit window; the first value beyond the precision is refused wherever it lies; and wavelet
// files made of such bands decode to their samples on one thread and on eight.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <random>
#include <raw/probe.hpp>
#include <string>
#include <variant>

#include "makers/cr3_encode.hpp"
#include "makers/crx.hpp"

// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace crx_band_test {

using namespace vm::raw;
namespace crx = vendor::crx;

namespace {

constexpr std::int32_t kLimit = 1 << 20;  // values lie in [-kLimit, kLimit)

enum class Texture : std::uint8_t {
    Small,      // noise of ±8: codes of a few bits
    Tiny,       // -1, 0 and 1: parameter 0, its steps down refused, zero runs
    Sparse,     // mostly zeros with a value here and there: runs, and values right after them
    Spikes,     // noise of ±2 with large values scattered in it: codes of 10 to 60 zeros, escapes
    Huge,       // noise up to the precision: parameters up to 20, escapes
    Long,       // noise of ±2^14 with every third value up to ±2^18: codes of 20 to 50 bits in a row
    Mixed,      // noise of ±3 with one value in five of 30 to 62: codes of 20 to 35 bits between short ones
    Crowded,    // 100 to 250 with one value in four of 1000 to 3000: long codes among codes of about ten bits
    Switching,  // every seven columns between ±2^16 and ±2: parameters up and down by two at a time
};

std::vector<std::int32_t> band(Texture t, std::size_t w, std::size_t h, unsigned seed) {
    std::mt19937 g(seed);
    const auto uniform = [&](std::int32_t a) {
        return std::uniform_int_distribution<std::int32_t>(-a, a)(g);
    };
    std::vector<std::int32_t> v(w * h);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t x = i % w;
        switch (t) {
            case Texture::Small:
                v[i] = uniform(8);
                break;
            case Texture::Tiny:
                v[i] = uniform(1);
                break;
            case Texture::Sparse:
                v[i] = g() % 9 == 0 ? uniform(20) : 0;
                break;
            case Texture::Spikes:
                v[i] = g() % 13 == 0 ? uniform(1 << (4 + g() % 14)) : uniform(2);
                break;
            case Texture::Huge:
                v[i] = std::uniform_int_distribution<std::int32_t>(-kLimit, kLimit - 1)(g);
                break;
            case Texture::Long:
                v[i] = uniform(i % 3 == 0 ? 1 << 18 : 1 << 14);
                break;
            case Texture::Mixed:
                v[i] =
                    g() % 5 == 0 ? (g() % 2 ? 1 : -1) * static_cast<std::int32_t>(30 + g() % 33) : uniform(3);
                break;
            case Texture::Crowded: {
                const auto m = g() % 4 == 0 ? 1000 + g() % 2001 : 100 + g() % 151;
                v[i] = (g() % 2 ? 1 : -1) * static_cast<std::int32_t>(m);
                break;
            }
            case Texture::Switching:
                v[i] = (x / 7) % 2 == 0 ? uniform(1 << 16) : uniform(2);
                break;
        }
    }
    return v;
}

// The band decoded into rows three values wider than the band (the extra values must stay as they were);
// on failure the error text.
std::string decoded(const std::vector<std::uint8_t>& data, std::size_t w, std::size_t h, std::int32_t factor,
                    std::vector<std::int32_t>& values) {
    constexpr std::int32_t kUntouched = 0x7A5A5A5A;
    const std::size_t stride = w + 3;
    std::vector<std::int32_t> out(stride * h, kUntouched);
    if (auto r = crx::coefficients(data, w, h, factor, out.data(), stride); !r) return r.error().message();
    values.clear();
    for (std::size_t y = 0; y < h; ++y) {
        values.insert(values.end(), out.begin() + static_cast<std::ptrdiff_t>(y * stride),
                      out.begin() + static_cast<std::ptrdiff_t>(y * stride + w));
        for (std::size_t x = w; x < stride; ++x)
            if (out[y * stride + x] != kUntouched) return "wrote past the row at " + std::to_string(y);
    }
    return "ok";
}

}  // namespace

TEST(CrxBand, BandsDecodeToTheValuesWritten) {
    struct Case {
        const char* name;
        Texture texture;
        std::size_t h;
        std::int32_t factor;
    };
    const Case cases[] = {
        {"small noise", Texture::Small, 9, 1},
        {"small noise, scaled", Texture::Small, 5, 90},
        {"-1, 0 and 1", Texture::Tiny, 9, 2},
        {"sparse values and runs", Texture::Sparse, 9, 1},
        {"spikes in small noise", Texture::Spikes, 11, 3},
        {"noise up to the precision", Texture::Huge, 7, 1},
        {"long codes", Texture::Long, 9, 1},
        {"long codes between short ones", Texture::Mixed, 13, 1},
        {"long codes between codes of about ten bits", Texture::Crowded, 40, 1},
        {"parameters switching", Texture::Switching, 9, 1024},
    };
    // Widths around the refills of the window (one for every four columns) and up to several of them.
    const std::size_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 31, 64, 97};
    for (const Case& c : cases)
        for (std::size_t w : widths) {
            const auto v = band(c.texture, w, c.h, static_cast<unsigned>(w * 131 + c.h));
            const auto data = test::encode_coefficients(v, w, c.h);
            std::vector<std::int32_t> got;
            ASSERT_EQ(decoded(data, w, c.h, c.factor, got), "ok") << c.name << ", width " << w;
            std::vector<std::int32_t> want(v);
            for (auto& x : want) x *= c.factor;
            ASSERT_EQ(got, want) << c.name << ", width " << w;
        }
}

// A value of 2^20 is the code 2^21 (two zeros at parameter 20). Written into a band of values near the
// precision (so the parameter is 20 there), at every column of a row, it is refused, as is the same
// stream with its last byte gone or a byte more.
TEST(CrxBand, FirstValueBeyondThePrecisionIsRefused) {
    const std::size_t w = 13, h = 4;
    std::vector<std::int32_t> base(w * h);
    for (std::size_t i = 0; i < base.size(); ++i)
        base[i] = (i % 2 == 0 ? 1 : -1) * (kLimit - 1 - static_cast<std::int32_t>(i));
    {
        const auto data = test::encode_coefficients(base, w, h);
        std::vector<std::int32_t> got;
        ASSERT_EQ(decoded(data, w, h, 1, got), "ok");
        EXPECT_EQ(got, base);
        auto shorter = data;
        shorter.pop_back();
        EXPECT_EQ(decoded(shorter, w, h, 1, got), "corrupt raw data: Canon CRX: truncated entropy stream");
        auto longer = data;
        longer.push_back(0);
        EXPECT_EQ(decoded(longer, w, h, 1, got), "corrupt raw data: Canon CRX: unconsumed entropy data");
    }
    for (std::size_t x = 0; x < w; ++x) {
        auto v = base;
        v[2 * w + x] = kLimit;
        const auto data = test::encode_coefficients(v, w, h);
        std::vector<std::int32_t> got;
        EXPECT_EQ(decoded(data, w, h, 1, got),
                  "corrupt raw data: Canon CRX: high-frequency coefficient outside precision")
            << "column " << x;
    }
}

// Wavelet files whose bands hold codes of every kind (noise of several sizes, sharp edges, flat patches
// with zero runs) decode to their samples on one thread and on eight.
TEST(CrxBand, WaveletFilesWithEveryKindOfCode) {
    const std::uint32_t w = 520, h = 92;
    std::mt19937 g(7);
    std::vector<std::uint16_t> samples(std::size_t{w} * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t zone = (x / 40 + y / 24) % 5;
            std::int32_t s = 8000;
            if (zone == 1) s += std::uniform_int_distribution<std::int32_t>(-6, 6)(g);
            if (zone == 2) s += std::uniform_int_distribution<std::int32_t>(-8000, 8000)(g);
            if (zone == 3) s += (x + y) % 9 == 0 ? 6000 : -(static_cast<std::int32_t>(x % 3));
            if (zone == 4) s += static_cast<std::int32_t>(x * 11 % 200);
            samples[y * w + x] = static_cast<std::uint16_t>(std::clamp(s, 0, 16383));
        }
    test::Cr3Spec spec;
    spec.width = spec.tile_width = w;
    spec.height = spec.tile_height = h;
    spec.levels = 3;
    spec.samples = samples;
    const auto file = test::write_cr3(spec);
    for (unsigned threads : {1u, 8u}) {
        oneapi::tbb::global_control c(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        auto img = decode(file);
        ASSERT_TRUE(img) << img.error().message();
        const auto& b = std::get<vm::raster::PixelBuffer<std::uint16_t>>(img->data);
        EXPECT_TRUE(std::equal(b.begin(), b.end(), samples.begin(), samples.end())) << threads << " threads";
    }
}

}  // namespace crx_band_test
