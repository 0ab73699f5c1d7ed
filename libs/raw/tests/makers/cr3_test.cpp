// CR3 and its CRX codec: synthetic files from the test writer decode to exactly their samples in the
// lossless tile layouts and the three-level wavelet, the entropy coders behave at their edges, and broken
// samples are refused with the fixed texts.
#include "makers/cr3.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <optional>
#include <random>
#include <raw/probe.hpp>
#include <raw/vendor.hpp>

#include "makers/cr3_encode.hpp"
#include "makers/crx.hpp"
#include "makers/seeds.hpp"
#include "peer.hpp"

// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace cr3_test {

using namespace vm::raw;
using test::Cr3Spec;
using U16 = vm::raster::PixelBuffer<std::uint16_t>;

namespace {

// A smooth mosaic with noise and flat patches (runs), so that every coder path is taken.
std::vector<std::uint16_t> mosaic(std::size_t w, std::size_t h, unsigned bits, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-40, 40);
    const int maximum = (1 << bits) - 1;
    std::vector<std::uint16_t> v(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            int s = static_cast<int>((x * 37 + y * 11) % static_cast<std::size_t>(maximum / 2)) + 64;
            if ((x / 8 + y / 6) % 3 != 0) s += d(g);  // flat patches elsewhere
            v[y * w + x] = static_cast<std::uint16_t>(std::clamp(s, 0, maximum));
        }
    // A few extremes.
    v[0] = 0;
    v[w * h - 1] = static_cast<std::uint16_t>(maximum);
    return v;
}

Cr3Spec spec(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th, unsigned levels,
             unsigned bits = 14) {
    Cr3Spec s;
    s.width = w;
    s.height = h;
    s.tile_width = tw;
    s.tile_height = th;
    s.levels = levels;
    s.bits = bits;
    s.samples = mosaic(w, h, bits, w * 7 + h);
    return s;
}

// A version 0x200 C-RAW spec with a QP map of values from 131 to 167.
Cr3Spec craw(std::uint32_t w, std::uint32_t h, std::uint32_t base, std::uint32_t multiplier) {
    Cr3Spec s = spec(w, h, w, h, 3);
    s.version = 0x200;
    s.base = base;
    s.multiplier = multiplier;
    const std::size_t qw = (w + 15) / 16, qh = (h + 3) / 4;
    for (std::size_t i = 0; i < qw * qh; ++i)
        s.qp.push_back(131 + static_cast<std::int32_t>((i * 7 + i / qw) % 37));
    return s;
}

std::vector<std::uint16_t> samples_of(const RawImage& img) {
    const auto& b = std::get<U16>(img.data);
    return {b.begin(), b.end()};
}

std::string message(const std::vector<std::uint8_t>& b, bool head = false) {
    auto r = decode_with(b, head);
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(Cr3, LosslessAndWaveletFilesDecodeToTheirSamples) {
    struct Row {
        const char* name;
        Cr3Spec s;
    };
    const Row rows[] = {
        {"lossless, one tile", spec(64, 48, 64, 48, 0)},
        {"lossless, 3 × 2 tiles with clipped edges", spec(100, 52, 40, 24, 0)},
        {"lossless, 12-bit", spec(32, 16, 32, 16, 0, 12)},
        {"lossless, 16-bit, GBRG", spec(48, 20, 16, 20, 0, 16)},
        {"wavelet, one tile", spec(96, 64, 96, 64, 3)},
        {"wavelet, odd plane sizes", spec(86, 54, 86, 54, 3)},
    };
    for (const Row& r : rows) {
        Cr3Spec s = r.s;
        if (std::string(r.name).find("GBRG") != std::string::npos) s.cfa = 2;
        const auto bytes = test::write_cr3(s);
        EXPECT_EQ(probe(bytes), static_cast<std::uint8_t>(RawFormat::Cr3)) << r.name;
        auto img = decode(bytes);
        ASSERT_TRUE(img) << r.name << ": " << img.error().message();
        EXPECT_EQ(img->width, s.width) << r.name;
        EXPECT_EQ(img->height, s.height) << r.name;
        EXPECT_EQ(img->bits_per_sample, s.bits) << r.name;
        EXPECT_EQ(img->cfa->name(), s.cfa == 2 ? "GBRG" : "RGGB") << r.name;
        EXPECT_EQ(samples_of(*img), s.samples) << r.name;
        EXPECT_EQ(img->format, RawFormat::Cr3);
        auto head = decode_with(bytes, true);
        ASSERT_TRUE(head) << r.name;
        EXPECT_EQ(sample_count(head->data), 0u);
    }
}

TEST(Cr3, CrawWithQpMaps) {
    // Unit steps everywhere: exact, with the QP map decoded on the way.
    const Cr3Spec s = craw(128, 96, 1, 0);
    auto img = decode(test::write_cr3(s));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(samples_of(*img), s.samples);
    // The map itself, from the tile the layout gives.
    const auto sample = test::encode_crx(s);
    vm::meta::Cr3Compression c;
    c.version = 0x200;
    c.width = c.tile_width = 128;
    c.height = c.tile_height = 96;
    c.bits = 14;
    c.planes = 4;
    c.levels = 3;
    c.header_size = 20 + 4 * (12 + 10 * 20);
    auto tiles = vendor::crx::layout(sample, c);
    ASSERT_TRUE(tiles) << tiles.error().message();
    auto map = vendor::crx::tile_qp(sample, tiles->front());
    ASSERT_TRUE(map && *map);
    EXPECT_EQ((*map)->width, 8u);
    EXPECT_EQ((*map)->height, 24u);
    EXPECT_EQ((*map)->values, s.qp);
    // QP values 130 and 168 are refused; 131 and 167 are the accepted ends.
    for (std::int32_t bad : {130, 168}) {
        Cr3Spec b = s;
        b.qp[5] = bad;
        EXPECT_EQ(message(test::write_cr3(b)),
                  "unsupported raw variant: Canon CRX adaptive QP value " + std::to_string(bad));
        EXPECT_EQ(message(test::write_cr3(b), true),
                  "unsupported raw variant: Canon CRX adaptive QP value " + std::to_string(bad));
    }
}

TEST(Cr3, CrawBaseStepsAtAndBeyondThe32BitRange) {
    // Coefficients coded exactly and scaled by the base step of bands 4-9: small steps decode, a step
    // that carries a coefficient beyond 32 bits and a step of 2^31 are refused.
    struct Case {
        std::uint32_t base;
        const char* message;
    };
    const Case cases[] = {
        {1024, "ok"},
        {1025, "ok"},
        {1u << 30,
         "corrupt raw data: Canon CRX tile (0, 0), plane 0: corrupt raw data: Canon CRX: dequantized "
         "coefficient overflow"},
        {1u << 31,
         "corrupt raw data: Canon CRX tile (0, 0), plane 0: corrupt raw data: Canon CRX: adaptive "
         "quantization step outside precision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(message(test::write_cr3(craw(64, 32, c.base, 0))), c.message);
    }
}

TEST(Cr3, PlanesDecodeInParallelBitIdentically) {
    // Lossless tiles and planes; wavelet bands, rows and column blocks (planes wider than one block).
    for (const Cr3Spec& s :
         {spec(128, 64, 64, 64, 0), spec(200, 120, 64, 48, 0), spec(1100, 40, 1100, 40, 3)}) {
        const auto bytes = test::write_cr3(s);
        std::vector<std::uint16_t> one, many;
        {
            oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, 1);
            one = samples_of(decode(bytes).value());
        }
        {
            oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, 8);
            many = samples_of(decode(bytes).value());
        }
        EXPECT_EQ(one, many) << s.width << " x " << s.height;
        EXPECT_EQ(one, s.samples) << s.width << " x " << s.height;
    }
}

TEST(Cr3, LevelsGeometryAndWhiteBalanceFromTheMakerNotes) {
    Cr3Spec s = spec(64, 48, 64, 48, 0);
    s.color_data.assign(900, 0);
    s.color_data[0] = 17;  // black at 329, as-shot at 71, white at 797
    const std::uint16_t wb[4] = {2000, 1000, 1105, 1500};
    const std::uint16_t black[4] = {510, 511, 512, 513};
    for (int i = 0; i < 4; ++i) {
        s.color_data[71 + i] = wb[i];
        s.color_data[329 + i] = black[i];
    }
    s.color_data[797] = 15000;
    s.active = std::array<std::uint16_t, 4>{9, 2, 63, 47};
    s.crop = std::array<std::uint16_t, 4>{11, 4, 60, 45};
    auto img = decode(test::write_cr3(s));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->active_area, (Rect{9, 2, 55, 46}));
    EXPECT_EQ(img->default_crop, (Rect{2, 2, 50, 42}));
    EXPECT_EQ(img->metadata.width, 50u);
    EXPECT_EQ(img->white_levels, std::vector<float>{15000.0f});
    ASSERT_TRUE(img->as_shot_multipliers);
    EXPECT_FLOAT_EQ((*img->as_shot_multipliers)[0], 2000.0f / 1052.5f);
    // RGGB seen from an odd column and even row: G1 R / B G2.
    EXPECT_EQ(img->black_level.values, (std::vector<float>{511, 510, 513, 512}));
    EXPECT_FALSE(img->metadata.lens);  // a lens model of blanks is no lens model

    // Greens 1000 and 1106 are refused; one black value at half the maximum spoils the group; an
    // unknown version gives no levels at all.
    s.color_data[73] = 1106;
    s.color_data[330] = 8192;
    img = decode(test::write_cr3(s));
    ASSERT_TRUE(img);
    EXPECT_FALSE(img->as_shot_multipliers);
    EXPECT_EQ(img->black_level.values.size(), 4u);  // measured from the masked columns 2-6
    s.color_data[0] = 35;
    img = decode(test::write_cr3(s));
    ASSERT_TRUE(img);
    EXPECT_NE(img->white_levels[0], 15000.0f);
}

TEST(Cr3, GeometryHelpers) {
    EXPECT_EQ(vendor::cr3::inclusive_rect(2, 3, 9, 9, 8, 20), (Rect{2, 3, 6, 7}));
    EXPECT_FALSE(vendor::cr3::inclusive_rect(8, 0, 9, 9, 8, 20));
    EXPECT_FALSE(vendor::cr3::inclusive_rect(3, 0, 2, 9, 8, 20));
    // An image area whose width differs from the image is ignored.
    vm::meta::Cr3ImageArea a;
    a.width = 100;
    a.height = 50;
    a.rect_a = {10, 10, 40, 40};
    a.rect_d = vm::meta::Cr3Rect{8, 8, 80, 40};
    const auto g = vendor::cr3::geometry(a, nullptr, 102, 50);
    EXPECT_EQ(g.active, (Rect{0, 0, 102, 50}));
    const auto h = vendor::cr3::geometry(a, nullptr, 100, 50);
    EXPECT_EQ(h.active, (Rect{8, 8, 73, 33}));
    EXPECT_EQ(h.crop, (Rect{2, 2, 31, 31}));
}

TEST(Crx, EntropyCoderEdges) {
    using vendor::crx::Bits;
    {
        // 41 zeros, a one and 21 bits: the escape, whatever k is.
        test::BitWriter w;
        w.put(0, 41);
        w.put(1, 1);
        w.put(0x12345, 21);
        Bits b(w.bytes);
        EXPECT_EQ(b.rice(3).value(), 0x12345u);
        EXPECT_TRUE(b.finish());
    }
    {
        test::BitWriter w;
        w.put(0, 42);
        w.put(1, 1);
        Bits b(w.bytes);
        EXPECT_EQ(b.rice(0).error().message(),
                  "corrupt raw data: Canon CRX: Rice escape prefix exceeds 41 bits");
    }
    {
        test::BitWriter w;
        w.put(1, 1);
        w.put(0, 30);
        Bits b(w.bytes);
        EXPECT_EQ(b.rice(21).error().message(),
                  "corrupt raw data: Canon CRX: Rice parameter exceeds sample precision");
        Bits c(w.bytes);
        EXPECT_TRUE(c.rice(20));
    }
    {
        // 7 unread zero bits finish cleanly; 8 do not; a set padding bit does not.
        const std::vector<std::uint8_t> one{0x80}, two{0x80, 0x00}, set{0x81};
        Bits a(one), b(two), c(set);
        (void)a.take(1);
        (void)b.take(1);
        (void)c.take(1);
        EXPECT_TRUE(a.finish());
        EXPECT_EQ(b.finish().error().message(), "corrupt raw data: Canon CRX: unconsumed entropy data");
        EXPECT_EQ(c.finish().error().message(),
                  "corrupt raw data: Canon CRX: nonzero entropy alignment bits");
    }
    // Rice parameter adaptation.
    EXPECT_EQ(vendor::crx::adapt(0, 0), 0u);
    EXPECT_EQ(vendor::crx::adapt(2, 1), 1u);
    EXPECT_EQ(vendor::crx::adapt(2, 11), 2u);
    EXPECT_EQ(vendor::crx::adapt(2, 12), 3u);
    EXPECT_EQ(vendor::crx::adapt(2, 24), 4u);
    EXPECT_EQ(vendor::crx::adapt(20, 0xFFFFFFFFu), 20u);
    // Runs of every length up to the row end round trip.
    for (std::size_t limit : {1u, 2u, 7u, 64u, 300u})
        for (std::size_t n = 1; n <= limit; ++n) {
            test::BitWriter w;
            unsigned wi = 5, ri = 5;
            w.run(n, limit, wi);
            Bits b(w.bytes);
            EXPECT_EQ(vendor::crx::run(b, ri, limit).value(), n) << n << " of " << limit;
            EXPECT_EQ(ri, wi);
        }
}

TEST(Crx, WindowReadsTheCodesTheReaderReads) {
    // Codes of every Rice parameter, prefixes up to the escape and escapes, from an odd bit offset to the
    // end of the slice: where the window takes a code it reads what the reader reads and leaves the
    // position where the reader does; long codes, escapes and the last bytes it leaves to the reader.
    std::mt19937 rng(11);
    test::BitWriter w;
    w.put(5, 3);
    std::vector<std::pair<std::uint32_t, unsigned>> codes;
    for (int i = 0; i < 4000; ++i) {
        const unsigned k = rng() % 21;
        const std::uint32_t lead = i % 10 == 9 ? 41 + rng() % 8 : (rng() % 4 == 0 ? rng() % 41 : rng() % 4);
        const std::uint32_t code = lead >= 41 ? rng() % (1u << 21) : (lead << k) | (rng() & ((1u << k) - 1));
        w.rice(code, k);
        codes.emplace_back(code, k);
    }
    vendor::crx::Bits reader(w.bytes), mixed(w.bytes);
    (void)reader.take(3);
    (void)mixed.take(3);
    std::size_t taken = 0;
    for (const auto& [code, k] : codes) {
        EXPECT_EQ(reader.rice(k).value(), code);
        vendor::crx::Window window;
        if (window.open(mixed) && window.refills > 0) {
            window.refill();
            const auto lead = static_cast<unsigned>(std::countl_zero(window.bits));
            const unsigned length = lead + 1 + k;
            if (lead < vendor::crx::Bits::kEscapeZeros && length <= window.count) {
                // The zeros, then the one bit and the k low bits.
                EXPECT_EQ((lead << k) + static_cast<std::uint32_t>(window.bits >> (64 - length)) - (1u << k),
                          code);
                window.skip(length);
                ++taken;
            }
            mixed.seek(window.position());
        }
        if (mixed.position() != reader.position()) {
            EXPECT_EQ(mixed.rice(k).value(), code);
        }
        ASSERT_EQ(mixed.position(), reader.position());
    }
    EXPECT_TRUE(reader.finish());
    EXPECT_GT(taken, codes.size() / 2);
    EXPECT_LT(taken, codes.size());
}

TEST(Crx, InverseWaveletLines) {
    using vendor::crx_wavelet::inverse_line;
    // Odd length without neighbours, and rounding towards minus infinity: low 0, high −3 → (−3 + −3 + 2) / 4
    // = −1.
    std::vector<std::int32_t> out(3);
    ASSERT_TRUE(
        inverse_line(std::vector<std::int32_t>{0, 0}, std::vector<std::int32_t>{-3}, out, false, false));
    EXPECT_EQ(out, (std::vector<std::int32_t>{1, -2, 1}));
    // Wrong lengths are refused.
    std::vector<std::int32_t> four(4);
    EXPECT_EQ(inverse_line(std::vector<std::int32_t>{0, 0}, std::vector<std::int32_t>{0}, four, false, false)
                  .error()
                  .message(),
              "corrupt raw data: invalid CRX wavelet subband geometry");
    // With a left neighbour the first even sample uses high[0] and high[1].
    ASSERT_TRUE(inverse_line(std::vector<std::int32_t>{10, 10}, std::vector<std::int32_t>{4, 8, 0}, four,
                             true, false));
    EXPECT_EQ(four[0], 10 - (4 + 8 + 2) / 4);
}

namespace {

// The lifting steps written out in 64-bit arithmetic, value by value: none when a value leaves 32 bits.
std::optional<std::vector<std::int64_t>> lifted(const std::vector<std::int32_t>& low,
                                                const std::vector<std::int32_t>& high, std::size_t n,
                                                bool left, bool right) {
    const std::int64_t L = left ? 1 : 0, last = static_cast<std::int64_t>(high.size()) - 1;
    auto h = [&](std::int64_t j) {
        return std::int64_t{high[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, last))]};
    };
    auto even = [&](std::size_t i) {
        const std::int64_t j = static_cast<std::int64_t>(i) + L;
        return std::int64_t{low[i]} - ((h(j - 1) + h(j) + 2) >> 2);
    };
    std::vector<std::int64_t> out(n);
    for (std::size_t i = 0; 2 * i < n; ++i) out[2 * i] = even(i);
    for (std::size_t i = 1; 2 * i - 1 < n; ++i) {
        const std::int64_t p = out[2 * i - 2], q = 2 * i < n ? out[2 * i] : right ? even(i) : p;
        if (q < INT32_MIN || q > INT32_MAX) return std::nullopt;
        out[2 * i - 1] = h(L + static_cast<std::int64_t>(i) - 1) + ((p + q) >> 1);
    }
    for (auto v : out)
        if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return out;
}

}  // namespace

TEST(Crx, InverseWaveletLinesMatchTheLiftingStepsAtEveryMagnitude) {
    // Line lengths of either parity, with and without neighbours, and values below 2^29 (32-bit lanes),
    // around it and up to 2^31 (64-bit arithmetic, overflow refused).
    std::mt19937 g(3);
    for (std::size_t n : {1u, 2u, 3u, 8u, 9u, 31u, 64u})
        for (int sides = 0; sides < 4; ++sides)
            for (std::int64_t magnitude :
                 {std::int64_t{100}, std::int64_t{1} << 29, std::int64_t{1} << 30, std::int64_t{1} << 31})
                for (int trial = 0; trial < 5; ++trial) {
                    const bool left = sides & 1, right = sides & 2;
                    std::uniform_int_distribution<std::int64_t> d(-magnitude, magnitude - 1);
                    std::vector<std::int32_t> low((n + 1) / 2 + (right && n % 2 == 0 ? 1 : 0)),
                        high(n / 2 + left + right);
                    for (auto& v : low) v = static_cast<std::int32_t>(d(g));
                    for (auto& v : high) v = static_cast<std::int32_t>(d(g));
                    if (high.empty()) continue;
                    std::vector<std::int32_t> out(n);
                    const auto r = vendor::crx_wavelet::inverse_line(low, high, out, left, right);
                    const auto expected = lifted(low, high, n, left, right);
                    ASSERT_EQ(r.has_value(), expected.has_value()) << n << " " << sides << " " << magnitude;
                    if (expected) {
                        EXPECT_TRUE(std::equal(out.begin(), out.end(), expected->begin()))
                            << n << " " << sides << " " << magnitude;
                    }
                }
}

TEST(Crx, BrokenSamplesAreRefusedWithTheFixedTexts) {
    const Cr3Spec s = spec(64, 32, 32, 32, 0);
    const auto good = test::encode_crx(s);
    auto with = [&](auto edit, const Cr3Spec& sp) {
        auto b = good;
        edit(b);
        return message(test::write_cr3(sp, &b));
    };
    // ff11 markers in a version 0x100 stream.
    EXPECT_EQ(with([](auto& b) { b[1] = 0x11; }, s),
              "unsupported raw variant: Canon CRX ff11/ff12/ff13 marker family");
    EXPECT_EQ(with([](auto& b) { b[1] = 0x05; }, s),
              "corrupt raw data: Canon CRX: unexpected tile/plane/band marker");
    // One byte more than the tiles cover.
    EXPECT_EQ(with([](auto& b) { b.push_back(0); }, s),
              "corrupt raw data: Canon CRX: tile sizes do not cover the sample");
    // Nonzero filler after the headers.
    {
        Cr3Spec f = s;
        f.header_filler = 4;
        auto b = test::encode_crx(f);
        const std::size_t filler_at = 2 * 12 * (1 + 4 * 2);
        b[filler_at + 1] = 1;
        EXPECT_EQ(message(test::write_cr3(f, &b)),
                  "corrupt raw data: Canon CRX: unexpected bytes after tile headers");
        b[filler_at + 1] = 0;
        auto img = decode(test::write_cr3(f, &b));
        ASSERT_TRUE(img);
        EXPECT_EQ(samples_of(*img), s.samples);
    }
    // Damaged plane data: the header-only decode still succeeds, the full decode names the plane.
    {
        auto b = good;
        b[b.size() - 10] ^= 0x5A;
        const auto file = test::write_cr3(s, &b);
        EXPECT_EQ(message(file, true), "ok");
        EXPECT_NE(message(file).find("corrupt raw data: Canon CRX tile (32, 0), plane 3: "),
                  std::string::npos)
            << message(file);
    }
    // The sample runs one byte past the end of the file.
    {
        auto file = test::write_cr3(s);
        file.pop_back();
        EXPECT_EQ(message(file), "corrupt raw data: CR3 raw sample outside file");
    }
    // Limits and variants of the descriptor.
    {
        vm::meta::Cr3Compression c;
        c.version = 0x100;
        c.planes = 4;
        c.bits = 14;
        c.width = 65538;
        c.height = 2;
        c.tile_width = 65538;
        c.tile_height = 2;
        EXPECT_EQ(vendor::crx::validate({}, c).error().message(), "limit exceeded: CRX image edge");
        c.width = c.height = c.tile_width = c.tile_height = 14144;
        EXPECT_EQ(vendor::crx::validate({}, c).error().message(), "limit exceeded: CRX image size");
        c.levels = 3;
        c.tile_height = 7072;
        EXPECT_EQ(vendor::crx::validate({}, c).error().message(),
                  "unsupported raw variant: Canon CRX C-RAW with vertical tiles");
        c.levels = 2;
        EXPECT_EQ(vendor::crx::validate({}, c).error().message(),
                  "unsupported raw variant: Canon CRX version 0x100, encoding 0, 4 planes, 2 wavelet levels");
        c.levels = 0;
        c.bits = 7;
        EXPECT_EQ(vendor::crx::validate({}, c).error().message(),
                  "unsupported raw variant: Canon CRX 7-bit samples");
    }
    // Tile layout: missing headers and too many tiles.
    {
        vm::meta::Cr3Compression c;
        c.version = 0x100;
        c.planes = 4;
        c.bits = 14;
        c.width = 5000;
        c.height = 2;
        c.tile_width = 2000;
        c.tile_height = 2;
        c.header_size = 40;
        EXPECT_EQ(vendor::crx::layout({}, c).error().message(),
                  "corrupt raw data: Canon CRX: truncated tile headers")
            << "an empty sample has no tile headers";
        c.width = c.height = 14000;
        c.tile_width = c.tile_height = 64;
        EXPECT_EQ(vendor::crx::layout({}, c).error().message(), "limit exceeded: CRX tile count");
    }
    // Lying sizes in the descriptor are refused before anything is allocated.
    {
        struct Lie {
            std::uint32_t w, h, tw, th;
            const char* text;
        };
        const Lie lies[] = {
            {60000, 60000, 60000, 60000, "limit exceeded: CR3 sensor dimensions"},
            {14000, 14000, 14000, 14000, "corrupt raw data: Canon CRX: tile sizes do not cover the sample"},
            {14000, 14000, 64, 64, "corrupt raw data: CR3 coding header outside sample"},
            {30000, 20000, 30000, 20000, "limit exceeded: CRX image size"},
        };
        for (const Lie& l : lies) {
            Cr3Spec big = s;
            big.width = l.w;
            big.height = l.h;
            big.tile_width = l.tw;
            big.tile_height = l.th;
            EXPECT_EQ(message(test::write_cr3(big, &good)), l.text) << l.w << " x " << l.h;
        }
    }
    // Every truncation of the file fails cleanly or decodes.
    const auto file = test::write_cr3(s);
    for (std::size_t n = 0; n < file.size(); n += 13) {
        std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        (void)decode_with(cut, false);
    }
}

TEST(Cr3, StrippedRealFiles) {
    std::size_t seen = 0;
    for (const char* path :
         {"raw/cr3/exiftool_CanonRaw_m50_stripped.cr3", "raw/cr3/exiv2_Canon-R6-pruned.cr3"}) {
        auto bytes = test::sample(path);
        if (!bytes) continue;
        ++seen;
        EXPECT_EQ(probe(*bytes), static_cast<std::uint8_t>(RawFormat::Cr3)) << path;
        EXPECT_EQ(message(*bytes), "corrupt raw data: CR3 raw sample outside file") << path;
        // The container and its metadata are read: the raw track and its descriptor are there.
        const auto cr3 = vm::meta::parse_cr3(*bytes);
        ASSERT_TRUE(cr3) << path;
        bool crx = false;
        for (const auto& t : cr3->tracks) crx = crx || t.compression(*bytes).has_value();
        EXPECT_TRUE(crx) << path;
    }
    if (seen == 0) GTEST_SKIP() << "no CR3 samples under " << test::samples_dir();
}

// LibRaw reads the same samples from the synthetic files, given a real camera's make and model: exactly
// the written samples for the lossless and unit-step wavelet files, and the same lossy reconstruction
// when the high-pass bands are quantised.
TEST(Cr3, LibRawReadsTheSameSamples) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) is not installed";
    struct Row {
        const char* name;
        Cr3Spec s;
        bool exact;
    };
    Cr3Spec lossy = spec(256, 160, 256, 160, 3);
    lossy.q = 16;
    Cr3Spec lossy_odd = spec(250, 130, 250, 130, 3);
    lossy_odd.q = 29;
    const Row rows[] = {
        {"lossless, one tile", spec(256, 160, 256, 160, 0), true},
        {"lossless, 2 × 2 tiles", spec(192, 96, 96, 48, 0), true},
        {"wavelet, step 1", spec(256, 160, 256, 160, 3), true},
        {"wavelet, q 16", lossy, false},
        {"wavelet, q 29, odd planes", lossy_odd, false},
        // LibRaw 0.20 (Debian 12) refuses version 0x200 samples, so the C-RAW files are not compared here.
    };
    for (const Row& r : rows) {
        const auto b = test::write_cr3(r.s);
        test::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::ofstream(dir.path() + "/f.cr3", std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        ASSERT_TRUE(test::run({"unprocessed_raw", "f.cr3"}, dir.path())) << r.name;
        auto pgm = test::read_file(dir.path() + "/f.cr3.pgm");
        ASSERT_TRUE(pgm) << r.name;
        auto lr = test::parse_pnm(*pgm);
        ASSERT_TRUE(lr) << r.name;
        ASSERT_EQ(lr->width, r.s.width) << r.name;
        ASSERT_EQ(lr->height, r.s.height) << r.name;
        auto img = decode(b);
        ASSERT_TRUE(img) << r.name << ": " << img.error().message();
        EXPECT_EQ(samples_of(*img), lr->samples) << "LibRaw differs: " << r.name;
        if (r.exact) {
            EXPECT_EQ(lr->samples, r.s.samples) << r.name;
        }
    }
}

TEST(Cr3, FuzzSeedsDecodeToTheSamplesWritten) {
    auto seed = [](const char* name, Cr3Spec s) {
        auto file = test::write_cr3(s);
        return test::Seed{name, std::move(file), s.samples};
    };
    Cr3Spec gbrg = spec(32, 8, 16, 8, 0, 16);
    gbrg.cfa = 2;
    test::check_and_keep_seeds("raw_cr3", {
                                              seed("lossless.cr3", spec(32, 16, 32, 16, 0)),
                                              seed("lossless_tiles.cr3", spec(40, 20, 16, 12, 0, 12)),
                                              seed("lossless_16bit_gbrg.cr3", gbrg),
                                              seed("wavelet.cr3", spec(32, 24, 32, 24, 3)),
                                              seed("wavelet_odd.cr3", spec(30, 22, 30, 22, 3)),
                                              seed("craw_qp.cr3", craw(32, 16, 1, 0)),
                                          });
}

TEST(Cr3, LosslessSampleBeyondTheBitDepthIsRefused) {
    // Even and odd columns, rows of either parity, and the last columns of a plane whose width is not a
    // multiple of four.
    struct Row {
        std::uint32_t w, x, y;
    };
    for (const Row& r : {Row{40, 0, 0}, Row{40, 7, 3}, Row{44, 43, 5}, Row{44, 42, 6}}) {
        Cr3Spec s = spec(r.w, 8, r.w, 8, 0);
        s.samples[r.y * r.w + r.x] = 16383 + 100;
        EXPECT_EQ(message(test::write_cr3(s)),
                  "corrupt raw data: Canon CRX: decoded sample outside its bit depth")
            << r.x << ", " << r.y;
        s.samples[r.y * r.w + r.x] = 16383;
        EXPECT_EQ(message(test::write_cr3(s)), "ok") << r.x << ", " << r.y;
    }
}

TEST(Cr3, LargestSampleOfEveryMosaicWriterGivesTheWhiteLevelFromTheSamples) {
    // One sample above a dim mosaic, in each plane, in the last column of planes whose width is not a
    // multiple of four, and in the second strip of a wide wavelet plane; below half the bit depth's
    // ceiling (the white level is the ceiling) and above it, with many samples near it (the white level
    // comes from the samples).
    // Lossless tiles decode two planes to a task or one, wavelet tiles with a plane pair's last level
    // together; one thread and eight.
    struct Row {
        const char* name;
        std::uint32_t w, h, tw, th;
        unsigned levels, bits;
        std::uint32_t x, y;
    };
    const Row rows[] = {
        {"lossless, one tile, plane 0", 40, 16, 40, 16, 0, 14, 0, 0},
        {"lossless, four tiles, plane 3 in the last tile", 88, 36, 44, 18, 0, 14, 87, 35},
        {"lossless, odd plane width, plane 1's last column", 44, 12, 44, 12, 0, 12, 43, 4},
        {"lossless, 16 bits, plane 2", 40, 16, 40, 16, 0, 16, 2, 9},
        {"wavelet, plane 0", 64, 32, 64, 32, 3, 14, 0, 0},
        {"wavelet, plane 1's last column of an odd plane width", 70, 32, 70, 32, 3, 14, 69, 10},
        {"wavelet, plane 2", 64, 32, 64, 32, 3, 14, 30, 17},
        {"wavelet, plane 3, second strip of a wide plane", 6000, 100, 6000, 100, 3, 14, 5999, 99},
        {"wavelet, 12 bits, plane 3's last row", 64, 16, 64, 16, 3, 12, 63, 15},
    };
    for (const Row& r : rows) {
        const int ceiling = (1 << r.bits) - 1;
        for (const int peak : {ceiling / 2 - 1, ceiling - 3}) {
            SCOPED_TRACE(std::string(r.name) + ", largest sample " + std::to_string(peak));
            Cr3Spec s = spec(r.w, r.h, r.tw, r.th, r.levels, r.bits);
            // Above half the ceiling, a fifth of the samples just below the largest make a white level
            // below the ceiling.
            for (std::size_t i = 0; i < s.samples.size(); ++i)
                s.samples[i] = static_cast<std::uint16_t>(
                    peak > ceiling / 2 && i % 5 == 0 ? peak - 1 : s.samples[i] % 512 + 100);
            s.samples[std::size_t{r.y} * r.w + r.x] = static_cast<std::uint16_t>(peak);
            const auto file = test::write_cr3(s);
            const auto parsed = vm::meta::parse_cr3(file);
            ASSERT_TRUE(parsed && !parsed->tracks.empty());
            const auto& track = parsed->tracks.back();
            const auto c = track.compression(file);
            ASSERT_TRUE(c);
            const auto sample = std::span(file).subspan(track.offset, track.size);
            for (const unsigned threads : {1u, 8u}) {
                oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, threads);
                auto img = decode(file);
                ASSERT_TRUE(img) << img.error().message();
                const auto samples = samples_of(*img);
                EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), peak);
                const float white = vendor::white_from_data(samples, r.bits);
                EXPECT_EQ(white == static_cast<float>(ceiling), peak < ceiling / 2);
                EXPECT_EQ(img->white_levels, std::vector<float>{white});
                for (const auto schedule :
                     {vendor::crx::LosslessSchedule::Pairs, vendor::crx::LosslessSchedule::Planes}) {
                    auto m = vendor::crx::decode_mosaic(sample, *c, schedule);
                    ASSERT_TRUE(m) << m.error().message();
                    EXPECT_EQ(std::bit_width(m->top_bits), std::bit_width(static_cast<unsigned>(peak)));
                }
            }
        }
    }
}

}  // namespace cr3_test
