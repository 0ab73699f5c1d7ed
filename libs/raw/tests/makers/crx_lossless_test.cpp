// The CRX lossless decoder: planes with every kind of code decode to the values written (one to a few
// columns, runs, escapes, the largest Rice parameters, values at the precision limits), the first value
// beyond the precision is refused where it lies, and the two schedules of lossless tiles (two planes to a
// task straight into the mosaic, one plane to a task) give the same samples and the same first error at
// 1 and 8 threads.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <random>
#include <string>

#include "makers/cr3_encode.hpp"
#include "makers/crx.hpp"

using namespace vm::raw;
namespace crx = vendor::crx;

namespace {

constexpr std::int32_t kLimit = 1 << 20;  // values lie in [-kLimit, kLimit)

// A smooth ramp with noise of the given amplitude; `flat` > 0 copies the sample above into every
// `flat`-th block of eight columns (runs); values clamped to the precision.
std::vector<std::int32_t> plane(std::size_t w, std::size_t h, std::int32_t amplitude, std::size_t flat,
                                unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<std::int32_t> noise(-amplitude, amplitude);
    std::vector<std::int32_t> v(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::int32_t s = static_cast<std::int32_t>(x * 13 + y * 7) - 200 + noise(g);
            if (flat != 0 && y > 0 && (x / 8) % flat == 0) s = v[(y - 1) * w + x];
            v[y * w + x] = std::clamp(s, -kLimit, kLimit - 1);
        }
    return v;
}

std::string text(const Result<void>& r) {
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(CrxLossless, PlanesDecodeToTheValuesWritten) {
    struct Case {
        const char* name;
        std::size_t w, h;
        std::int32_t amplitude;
        std::size_t flat;
    };
    const Case cases[] = {
        {"one column", 1, 9, 40, 0},
        {"two columns", 2, 7, 40, 0},
        {"three columns", 3, 6, 40, 0},
        {"one row", 70, 1, 40, 0},
        {"noise", 67, 23, 300, 0},
        {"runs and flat patches", 64, 20, 30, 2},
        {"flat everywhere", 40, 12, 0, 0},
        {"noise up to the largest codes (Rice parameters up to 20, escapes)", 61, 17, kLimit / 2 - 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto values = plane(c.w, c.h, c.amplitude, c.flat, static_cast<unsigned>(c.w * 31 + c.h));
        const auto bytes = test::encode_lossless_plane(values, c.w, c.h);
        auto decoded = crx::lossless_plane(bytes, c.w, c.h);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, values);
    }
    // Rows of alternating signs, each the one above shifted by a column, with magnitudes that double every
    // three samples up to the ends of the range: residuals and neighbour distances near 2^21 take the
    // Rice parameter through 19 to 20 with the largest sums.
    {
        const std::size_t w = 30, h = 6;
        std::vector<std::int32_t> values(w * h);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::int32_t size = i / 3 < 16 ? 16 << (i / 3) : kLimit;
            values[i] = (i % w + i / w) % 2 ? std::min(size, kLimit - 1) : -size;
        }
        const auto bytes = test::encode_lossless_plane(values, w, h);
        auto decoded = crx::lossless_plane(bytes, w, h);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, values);
    }
    // Calm stretches (small Rice parameters) broken by jumps of up to 2^20 - 1: long prefixes and escapes
    // in the middle of rows below the first.
    {
        const std::size_t w = 48, h = 10;
        auto values = plane(w, h, 3, 0, 7);
        for (std::size_t i = 5; i < values.size(); i += 37) values[i] = i % 2 ? kLimit / 2 : -kLimit / 2;
        const auto bytes = test::encode_lossless_plane(values, w, h);
        auto decoded = crx::lossless_plane(bytes, w, h);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, values);
    }
}

TEST(CrxLossless, InteriorCodesOfEveryLengthDecodeToTheValuesWritten) {
    // Noise of a given size (which sets the Rice parameter) broken by two jumps in every 7 samples of the
    // rows below the first, to a value whose size grows by a quarter from pair to pair and then to half
    // of it the other way: codes of every length from the noise's own up to escapes, among them the
    // longest the interior loop takes (41 bits) and those one bit longer, codes longer than the 56 bits a
    // read window is sure to hold, and two long codes in a row.
    struct Case {
        const char* name;
        std::int32_t amplitude;
    };
    const Case cases[] = {{"Rice parameters near 0", 1},
                          {"near 5", 40},
                          {"near 10", 1500},
                          {"near 14", 20000},
                          {"near 16", 90000},
                          {"near 17", 180000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t w = 97, h = 60;
        std::mt19937 g(static_cast<unsigned>(c.amplitude));
        std::uniform_int_distribution<std::int32_t> noise(-c.amplitude, c.amplitude);
        std::vector<std::int32_t> values(w * h);
        double jump = c.amplitude;
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::int32_t v = noise(g);
            // Up to a jump, then half of it the other way (the residuals stay below 2^20).
            const double sign = (i / 7) % 2 ? 1 : -1;
            if (i >= w && i % 7 == 3) v = static_cast<std::int32_t>(sign * jump);
            if (i >= w && i % 7 == 4) {
                v = static_cast<std::int32_t>(-sign * jump / 2);
                jump = jump * 1.25 < kLimit / 2 ? jump * 1.25 : c.amplitude;
            }
            values[i] = std::clamp(v, -kLimit, kLimit - 1);
        }
        const auto bytes = test::encode_lossless_plane(values, w, h);
        auto decoded = crx::lossless_plane(bytes, w, h);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, values);
    }
}

TEST(CrxLossless, RiceStepsFromTheSumMatchTheStepsFromTheEstimate) {
    // Every parameter, sums at and around each threshold (and their odd neighbours, whose low bit the
    // estimate drops), and sums as large as an interior code and distance can make.
    for (unsigned k = 0; k <= crx::Bits::kMaxRice; ++k) {
        std::vector<std::uint32_t> sums{0, 1, 2, 3, (1u << 27) - 1};
        for (const std::uint32_t t : {1u << k, 6u << k, 12u << k})
            for (const std::uint32_t d : {0u, 1u, 2u})
                for (const std::uint32_t v : {t - d, t + d})
                    if (v < (1u << 27)) sums.push_back(v);
        for (const std::uint32_t s : sums)
            EXPECT_EQ(crx::adapt_sum(k, s), crx::adapt(k, s / 2)) << "k " << k << ", sum " << s;
    }
}

TEST(CrxLossless, AValueBeyondThePrecisionIsRefusedWhereItLies) {
    // Rows close to one end of the range, so that the value past it comes as a short code in the middle
    // of the second row.
    const std::size_t w = 40, h = 3;
    struct Case {
        std::int32_t value;
        const char* expected;  // the start of the message, or "ok"
    };
    const Case cases[] = {
        {kLimit - 1, "ok"},
        {-kLimit, "ok"},
        {kLimit, "corrupt raw data: Canon CRX prediction outside precision at row 1, column 30, k "},
        {-kLimit - 1, "corrupt raw data: Canon CRX prediction outside precision at row 1, column 30, k "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::int32_t> values(w * h);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto step = static_cast<std::int32_t>(i * 7 % 23);
            values[i] = c.value > 0 ? kLimit - 1 - step : -kLimit + step;
        }
        values[w + 30] = c.value;
        const auto bytes = test::encode_lossless_plane(values, w, h);
        std::vector<std::int32_t> out(w * h);
        const std::string got = text(crx::lossless_plane_into(bytes, w, h, out.data()));
        EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected) << got;
        if (got == "ok") {
            EXPECT_EQ(out, values);
        }
    }
}

namespace {

// A lossless CRX sample in tiles and its descriptor.
struct Sample {
    test::Cr3Spec spec;
    crx::Compression c;
};

Sample tiled(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, unsigned bits) {
    Sample s;
    s.spec.width = w;
    s.spec.height = h;
    s.spec.tile_width = tw;
    s.spec.tile_height = th;
    s.spec.bits = bits;
    std::mt19937 g(w + h);
    std::uniform_int_distribution<int> noise(-30, 30);
    const int maximum = (1 << bits) - 1;
    s.spec.samples.resize(std::size_t{w} * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            int v = static_cast<int>(x * 9 + y * 5) % (maximum / 2) + 100;
            if ((x / 6 + y / 4) % 3 != 0) v += noise(g);
            s.spec.samples[y * w + x] = static_cast<std::uint16_t>(std::clamp(v, 0, maximum));
        }
    s.c.version = 0x100;
    s.c.planes = 4;
    s.c.bits = static_cast<std::uint8_t>(bits);
    s.c.width = w;
    s.c.height = h;
    s.c.tile_width = tw;
    s.c.tile_height = th;
    const std::uint32_t tiles = ((w + tw - 1) / tw) * ((h + th - 1) / th);
    s.c.header_size = tiles * (12 + 4 * (12 + 12));
    return s;
}

// The samples, or the error, under one schedule at a number of threads.
std::string outcome(const std::vector<std::uint8_t>& bytes, const crx::Compression& c,
                    crx::LosslessSchedule schedule, std::size_t threads) {
    oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
    auto r = crx::decode(bytes, c, schedule);
    if (!r) return r.error().message();
    return std::string(reinterpret_cast<const char*>(r->data()), r->size() * 2);
}

}  // namespace

TEST(CrxLossless, BothSchedulesGiveTheSameSamplesAndTheSameFirstError) {
    // 4 × 3 tiles with clipped right and bottom edges: plane widths 11 and 3 (not multiples of four),
    // plane heights 9 and 2.
    Sample s = tiled(72, 40, 22, 18, 14);
    const auto good = test::encode_crx(s.spec);
    auto tiles = crx::layout(good, s.c);
    ASSERT_TRUE(tiles) << tiles.error().message();
    ASSERT_EQ(tiles->size(), 12u);
    using crx::LosslessSchedule;
    const std::string intact = outcome(good, s.c, LosslessSchedule::Planes, 8);
    ASSERT_EQ(intact.size(), s.spec.samples.size() * 2);
    EXPECT_EQ(intact, std::string(reinterpret_cast<const char*>(s.spec.samples.data()), intact.size()));

    // The mosaic position of sample (px, py) of plane p of tile t.
    auto at = [&](std::size_t t, std::size_t p, std::size_t px, std::size_t py) {
        const crx::Tile& tile = (*tiles)[t];
        return (tile.y + 2 * py + p / 2) * s.c.width + tile.x + 2 * px + p % 2;
    };
    const std::string beyond = "corrupt raw data: Canon CRX: decoded sample outside its bit depth";
    auto damaged = [&](std::size_t t, std::size_t p) {
        return "corrupt raw data: Canon CRX tile (" + std::to_string((*tiles)[t].x) + ", " +
               std::to_string((*tiles)[t].y) + "), plane " + std::to_string(p) + ": ";
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> beyond_depth, damaged;  // (tile, plane)
        std::string expected;  // the message, or its start for a damaged plane
        bool late = false;     // the sample beyond the depth in the last row of its plane, not the second
    };
    const Case cases[] = {
        {"a sample beyond the depth in plane 0", {{0, 0}}, {}, beyond},
        {"a sample beyond the depth in the last plane of the last tile", {{11, 3}}, {}, beyond},
        {"plane 0 damaged, its partner beyond the depth", {{0, 1}}, {{0, 0}}, damaged(0, 0)},
        {"plane 0 beyond the depth, its partner damaged", {{0, 0}}, {{0, 1}}, beyond},
        {"plane 1 damaged alone", {}, {{0, 1}}, damaged(0, 1)},
        {"plane 3 beyond the depth before plane 2 of the next tile is damaged", {{2, 3}}, {{3, 2}}, beyond},
        {"plane 2 damaged, plane 1 beyond the depth", {{5, 1}}, {{5, 2}}, beyond},
        {"plane 3 damaged, plane 2 beyond the depth", {{5, 2}}, {{5, 3}}, beyond},
        {"a later tile damaged, an earlier one beyond the depth", {{4, 3}}, {{9, 0}}, beyond},
        {"an earlier tile damaged, a later one beyond the depth", {{9, 0}}, {{4, 3}}, damaged(4, 3)},
        {"both planes of one pair damaged", {}, {{7, 1}, {7, 0}}, damaged(7, 0)},
        {"the last plane of the clipped corner tile damaged", {}, {{11, 3}}, damaged(11, 3)},
        {"plane 1 damaged, plane 0 beyond the depth further down", {{0, 0}}, {{0, 1}}, beyond, true},
        {"plane 3 damaged, plane 2 damaged further down", {}, {{1, 3}}, damaged(1, 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Cr3Spec spec = s.spec;
        for (const auto& [t, p] : c.beyond_depth) spec.samples[at(t, p, 1, c.late ? 8 : 1)] = 16383 + 7;
        auto bytes = test::encode_crx(spec);
        // Damaging a plane: the second half of its data becomes zeros, a prefix longer than any code
        // where the next code starts (the layout stays the same).
        auto layout = crx::layout(bytes, s.c);
        ASSERT_TRUE(layout);
        for (const auto& [t, p] : c.damaged) {
            const auto& band = (*layout)[t].planes[p].bands[0];
            const std::size_t from = band.start + (band.end - band.start) / 2;
            if (c.late && p == 3) {
                // Plane 2 as well, from three quarters of its data on.
                const auto& other = (*layout)[t].planes[2].bands[0];
                std::fill(bytes.begin() +
                              static_cast<std::ptrdiff_t>(other.start + (other.end - other.start) * 3 / 4),
                          bytes.begin() + static_cast<std::ptrdiff_t>(other.end), std::uint8_t{0});
            }
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(band.end), std::uint8_t{0});
        }
        const std::string planes = outcome(bytes, s.c, LosslessSchedule::Planes, 8);
        EXPECT_EQ(planes.substr(0, c.expected.size()), c.expected) << planes;
        EXPECT_EQ(outcome(bytes, s.c, LosslessSchedule::Pairs, 8), planes);
        EXPECT_EQ(outcome(bytes, s.c, LosslessSchedule::Pairs, 1), planes);
    }
    // Damage anywhere: the same outcome either way.
    std::mt19937 g(3);
    std::size_t refused = 0;
    for (int i = 0; i < 150; ++i) {
        auto bytes = good;
        for (int n = 0; n <= i % 3; ++n)
            bytes[g() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (g() % 8));
        const std::string planes = outcome(bytes, s.c, LosslessSchedule::Planes, 8);
        refused += planes.size() != intact.size() ? 1 : 0;
        ASSERT_EQ(outcome(bytes, s.c, LosslessSchedule::Pairs, 8), planes) << i;
        ASSERT_EQ(outcome(bytes, s.c, LosslessSchedule::Pairs, 1), planes) << i;
    }
    EXPECT_GT(refused, 100u);
}

TEST(CrxLossless, PairedTilesAtEveryBitDepthAndTileShape) {
    struct Case {
        std::uint32_t w, h, tw, th;
        unsigned bits;
    };
    // Tiles two samples wide or high (planes of one column or row) and 8- to 16-bit samples.
    for (const Case& c :
         {Case{8, 6, 2, 2, 8}, Case{14, 10, 4, 2, 10}, Case{30, 12, 10, 12, 12}, Case{26, 20, 26, 4, 16}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + std::to_string(c.bits));
        Sample s = tiled(c.w, c.h, c.tw, c.th, c.bits);
        const auto bytes = test::encode_crx(s.spec);
        const std::string want(reinterpret_cast<const char*>(s.spec.samples.data()),
                               s.spec.samples.size() * 2);
        EXPECT_EQ(outcome(bytes, s.c, crx::LosslessSchedule::Pairs, 8), want);
        EXPECT_EQ(outcome(bytes, s.c, crx::LosslessSchedule::Planes, 1), want);
    }
}
