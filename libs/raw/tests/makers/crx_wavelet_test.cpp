// CRX wavelet planes large enough that their inverse levels run in several strips of rows (and, in one
// tile, in the plane's own buffer): unit-step files decode to exactly their samples, every file decodes
// to the same samples on one thread and on eight, and LibRaw reads the same samples. Inverse lines of
// every length up to past several four-pair blocks give the lifting steps' values.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <raw/probe.hpp>
#include <string>
#include <variant>

#include "makers/cr3_encode.hpp"
#include "makers/crx.hpp"
#include "peer.hpp"

using namespace vm::raw;
using test::Cr3Spec;

namespace {

// Gradients with noise, and flat patches (coefficient runs).
std::vector<std::uint16_t> mosaic(std::size_t w, std::size_t h, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> noise(0.0, 30.0);
    std::vector<std::uint16_t> v(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            double s = 2000 + 3 * static_cast<double>(x % 2048) + 7 * static_cast<double>(y);
            if ((x / 64 + y / 16) % 4 != 0) s += noise(g);
            v[y * w + x] = static_cast<std::uint16_t>(std::clamp(s, 0.0, 16383.0));
        }
    return v;
}

Cr3Spec wavelet(std::uint32_t w, std::uint32_t h, unsigned q) {
    Cr3Spec s;
    s.width = s.tile_width = w;
    s.height = s.tile_height = h;
    s.levels = 3;
    s.q = q;
    s.samples = mosaic(w, h, w + h);
    return s;
}

std::vector<std::uint16_t> decoded(const std::vector<std::uint8_t>& file, unsigned threads) {
    oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
    auto img = decode(file);
    if (!img) {
        ADD_FAILURE() << img.error().message();
        return {};
    }
    const auto& b = std::get<vm::raster::PixelBuffer<std::uint16_t>>(img->data);
    return {b.begin(), b.end()};
}

// One inverse line by the lifting steps, value by value: even samples from the low-pass samples and the
// high-pass samples either side (the ends repeated), odd samples from the even samples either side
// (past the end: the next even sample with a right neighbour, else the last one again).
std::vector<std::int32_t> lifted(const std::vector<std::int32_t>& low, const std::vector<std::int32_t>& high,
                                 std::size_t n, bool left, bool right) {
    const auto h = [&](std::ptrdiff_t j) {
        return high[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(j, 0, std::ssize(high) - 1))];
    };
    const std::ptrdiff_t shift = left ? 1 : 0;
    const auto even = [&](std::size_t i) {
        const auto j = static_cast<std::ptrdiff_t>(i) + shift;
        return low[i] - ((h(j - 1) + h(j) + 2) >> 2);
    };
    std::vector<std::int32_t> out(n);
    for (std::size_t i = 0; 2 * i < n; ++i) out[2 * i] = even(i);
    for (std::size_t i = 1; 2 * i - 1 < n; ++i) {
        const std::int32_t p = out[2 * i - 2], q = 2 * i < n ? out[2 * i] : right ? even(i) : p;
        out[2 * i - 1] = h(shift + static_cast<std::ptrdiff_t>(i) - 1) + ((p + q) >> 1);
    }
    return out;
}

}  // namespace

TEST(CrxWavelet, InverseLinesOfEveryLengthGiveTheLiftingSteps) {
    std::mt19937 g(11);
    std::uniform_int_distribution<std::int32_t> d(-(1 << 28), (1 << 28) - 1);
    for (std::size_t n = 2; n <= 72; ++n)
        for (int sides = 0; sides < 4; ++sides) {
            const bool left = sides & 1, right = sides & 2;
            std::vector<std::int32_t> low((n + 1) / 2 + (right && n % 2 == 0 ? 1 : 0)),
                high(n / 2 + left + right);
            for (auto& v : low) v = d(g);
            for (auto& v : high) v = d(g);
            std::vector<std::int32_t> out(n);
            ASSERT_TRUE(vendor::crx_wavelet::inverse_line(low, high, out, left, right));
            EXPECT_EQ(out, lifted(low, high, n, left, right)) << n << " samples, neighbours " << sides;
        }
}

TEST(CrxWavelet, PlanesInSeveralStripsDecodeAlikeOnAnyNumberOfThreads) {
    struct Row {
        const char* name;
        Cr3Spec s;
        bool exact;  // unit steps: the written samples come back
    };
    Cr3Spec craw = wavelet(6000, 100, 4);
    craw.version = 0x200;
    craw.base = 3;
    craw.multiplier = 2;
    for (std::size_t i = 0; i < (6000 / 16) * (100 / 4); ++i)
        craw.qp.push_back(131 + static_cast<int>(i % 37));
    const Row rows[] = {
        // Planes 3000 wide: the last level runs in strips of 21 row pairs.
        {"two strips, even plane height", wavelet(6000, 100, 4), true},
        {"a last strip of one row pair, odd plane height", wavelet(6000, 86, 4), true},
        {"odd plane width", wavelet(8202, 70, 4), true},
        // The last two levels both run in several strips; the second level's last strip has one row.
        {"two levels in strips", wavelet(4096, 520, 4), true},
        {"quantised bands", wavelet(6000, 86, 16), false},
        {"adaptive steps from a QP map", craw, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto file = test::write_cr3(r.s);
        const auto one = decoded(file, 1);
        EXPECT_EQ(decoded(file, 8), one);
        if (r.exact) {
            EXPECT_EQ(one, r.s.samples);
        }
    }
}

TEST(CrxWavelet, LibRawReadsTheSameSamplesFromPlanesInSeveralStrips) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) is not installed";
    for (const Cr3Spec& s : {wavelet(6000, 86, 16), wavelet(4096, 520, 29)}) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        const auto file = test::write_cr3(s);
        test::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::ofstream(dir.path() + "/f.cr3", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        ASSERT_TRUE(test::run({"unprocessed_raw", "f.cr3"}, dir.path()));
        auto pgm = test::read_file(dir.path() + "/f.cr3.pgm");
        ASSERT_TRUE(pgm);
        auto lr = test::parse_pnm(*pgm);
        ASSERT_TRUE(lr);
        EXPECT_EQ(decoded(file, 8), lr->samples);
    }
}

TEST(CrxWavelet, ASampleThatLeaves32BitsWithTheMidLevelIsRefusedOnAnyNumberOfThreads) {
    // A flat mosaic with samples raised by d, the high-pass bands scaled by one large base step: the
    // step just below each threshold decodes (clamped), the next one carries the raised sample's plane
    // value within the mid level of 2^31, which refuses the file, and the first failure in plane order
    // is reported. Every plane, the last rows and columns, and rows in the second strip of a wide plane.
    struct Bump {
        std::uint32_t x, y;
        int d;
    };
    struct Row {
        std::uint32_t w, h;
        std::vector<Bump> bumps;
        std::uint32_t base;
        const char* message;
    };
    const std::string beyond = "corrupt raw data: Canon CRX: decoded sample outside its bit depth";
    const std::string overflow1 =
        "corrupt raw data: Canon CRX tile (0, 0), plane 1: corrupt raw data: Canon CRX: dequantized "
        "coefficient "
        "overflow";
    const auto lifted = [](int plane) {
        return "corrupt raw data: Canon CRX tile (0, 0), plane " + std::to_string(plane) +
               ": corrupt raw data: CRX wavelet coefficient overflow";
    };
    const std::string lifted0 = lifted(0), lifted1 = lifted(1), lifted3 = lifted(3);
    const Row rows[] = {
        {64, 32, {{0, 0, 2}}, 1431650302, "ok"},
        {64, 32, {{0, 0, 2}}, 1431650303, beyond.c_str()},
        {64, 32, {{1, 0, 2}}, 1431650303, beyond.c_str()},
        {64, 32, {{0, 1, 2}}, 1431650303, beyond.c_str()},
        {64, 32, {{1, 1, 2}}, 1431650302, "ok"},
        {64, 32, {{1, 1, 2}}, 1431650303, beyond.c_str()},
        {64, 32, {{62, 30, 2}}, 818085887, "ok"},
        {64, 32, {{62, 30, 2}}, 818085888, beyond.c_str()},
        {6000, 100, {{2, 90, 2}}, 875404007, "ok"},
        {6000, 100, {{2, 90, 2}}, 875404008, beyond.c_str()},
        {6000, 100, {{5998, 98, 2}}, 818085888, beyond.c_str()},
        {6000, 86, {{3, 85, 2}}, 785362452, "ok"},
        {6000, 86, {{3, 85, 2}}, 785362453, beyond.c_str()},
        // Plane 1 fails to decode: reported before plane 3's sample beyond the range, after plane 0's.
        {64, 32, {{1, 1, 2}, {5, 2, 3}}, 1431650303, overflow1.c_str()},
        {64, 32, {{0, 0, 2}, {5, 2, 3}}, 1431650303, beyond.c_str()},
        // One plane of a pair overflows in its last level, the other decodes: the failing plane's error.
        {64, 32, {{1, 0, 2}, {3, 0, -2}}, 1073741823, lifted1.c_str()},
        {64, 32, {{0, 0, 2}, {2, 0, -2}}, 1073741823, lifted0.c_str()},
        {64, 32, {{1, 1, 2}, {3, 1, -2}}, 1073741823, lifted3.c_str()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h) + ", first sample at " +
                     std::to_string(r.bumps[0].x) + ", " + std::to_string(r.bumps[0].y) + ", base " +
                     std::to_string(r.base));
        Cr3Spec s;
        s.width = s.tile_width = r.w;
        s.height = s.tile_height = r.h;
        s.levels = 3;
        s.version = 0x200;
        s.base = r.base;
        s.samples.assign(std::size_t{r.w} * r.h, 8192);
        for (const Bump& b : r.bumps) s.samples[b.y * r.w + b.x] = static_cast<std::uint16_t>(8192 + b.d);
        s.qp.assign(std::size_t{(r.w + 15) / 16} * ((r.h + 3) / 4), 140);
        const auto file = test::write_cr3(s);
        for (unsigned threads : {1u, 8u}) {
            oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
            auto img = decode(file);
            EXPECT_EQ(img ? std::string("ok") : img.error().message(), r.message) << threads << " threads";
        }
    }
}
