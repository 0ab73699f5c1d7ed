// Fujifilm RAF: synthetic files with every uncompressed packing and the compressed codec (Bayer and
// X-Trans, lossless and quantized) decode to their known samples, single- and multi-threaded alike;
// records, levels, refusals and the real stripped sample.
#include "makers/raf.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <raw/probe.hpp>
#include <same_bytes.hpp>
#include <same_values.hpp>

#include "makers/raf_encoder.hpp"
#include "makers/rafc.hpp"
#include "peer.hpp"

namespace vm::raw {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace raf_test {
namespace {

using test::encode_raf;
using test::RafSpec;

std::vector<std::uint16_t> smooth(std::size_t w, std::size_t h, unsigned bits, unsigned seed) {
    // A gradient with texture and noise, so that every context and code length occurs.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    const int max = (1 << bits) - 1;
    std::vector<std::uint16_t> v(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            int s = static_cast<int>((x * 37 + y * 11) % static_cast<std::size_t>(max / 2)) + noise(rng);
            if ((x / 50 + y / 7) % 5 == 0) s = max - s / 3;  // edges and bright patches
            if (x % 97 == 0) s = rng() % (max + 1);          // isolated outliers
            v[y * w + x] = static_cast<std::uint16_t>(std::clamp(s, 0, max));
        }
    return v;
}

// Record 0x0131 as cameras write it: the layout's cells from the last one back to the first.
std::vector<std::uint8_t> layout_record(const Cfa& c) {
    return {c.pattern.rbegin(), c.pattern.rend()};
}

std::vector<std::uint16_t> samples_of(const RawImage& img) {
    const auto& b = std::get<raster::PixelBuffer<std::uint16_t>>(img.data);
    return {b.begin(), b.end()};
}

Result<RawImage> decode_single(const std::vector<std::uint8_t>& f) {
    oneapi::tbb::global_control one(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    return decode(f);
}

TEST(Raf, UncompressedPackings) {
    struct Case {
        const char* name;
        unsigned bits, packing;
        bool words;
        std::uint32_t stride_words;
        std::uint32_t width = 112;  // rows of whole 32-bit words
    };
    const Case cases[] = {
        {"16-bit words for 14-bit samples", 14, 16, false, 0},
        {"12-bit little-endian stream", 12, 12, false, 0, 101},
        {"12-bit in 32-bit words", 12, 12, true, 0},
        {"14-bit in 32-bit words", 14, 14, false, 0},
        {"10-bit in 32-bit words", 10, 10, false, 0},
        {"14-bit with a padded stride", 14, 14, false, 52},
        {"stride below the row length", 14, 14, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RafSpec s;
        s.width = c.width;
        s.height = 37;
        s.bits = c.bits;
        s.packing = c.packing;
        s.words = c.words;
        s.stride_words = c.stride_words;
        s.samples = smooth(s.width, s.height, c.bits, 5);
        auto file = encode_raf(s);
        auto img = decode(file);
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->format, RawFormat::Raf);
        EXPECT_EQ(img->bits_per_sample, c.bits);
        EXPECT_EQ(img->cfa->name(), "RGGB");
        EXPECT_EQ(samples_of(*img), s.samples);
        auto one = decode_single(file);
        ASSERT_TRUE(one);
        EXPECT_EQ(samples_of(*one), s.samples);
    }
    // Bytes 0x12 0x34 0x56 are the samples 0x412 and 0x563.
    RafSpec s;
    s.width = 2;
    s.height = 1;
    s.bits = 12;
    s.packing = 12;
    s.samples = {0x412, 0x563};
    auto file = encode_raf(s);
    EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 3, file.end()),
              (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
    auto img = decode(file);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(samples_of(*img), s.samples);
}

struct Compressed {
    const char* name;
    bool xtrans;
    unsigned bits;
    std::uint32_t width, height;
    bool quantized;
};

const Compressed kCompressed[] = {
    {"Bayer lossless 14-bit, two stripes", false, 14, 1000, 24, false},
    {"Bayer lossless 12-bit", false, 12, 800, 18, false},
    {"Bayer lossless 16-bit", false, 16, 300, 12, false},
    {"X-Trans lossless 14-bit, three stripes", true, 14, 1600, 24, false},
    {"Bayer quantized 14-bit", false, 14, 1000, 36, true},
    {"X-Trans quantized 12-bit", true, 12, 900, 36, true},
};

TEST(Raf, CompressedStreamsDecodeToTheirSamplesIndependentOfThreads) {
    for (const Compressed& c : kCompressed) {
        SCOPED_TRACE(c.name);
        RafSpec s;
        s.width = c.width;
        s.height = c.height;
        s.bits = c.bits;
        s.xtrans = c.xtrans;
        s.mode = c.quantized ? 3 : 2;
        if (c.xtrans) {
            s.records.push_back({0x0131, layout_record(Cfa::xtrans())});
        }
        if (c.quantized)
            for (std::uint32_t k = 0; k < c.height / 6; ++k)
                s.quantizers.push_back(static_cast<std::uint8_t>(k % 4));
        const auto original = smooth(c.width, c.height, c.bits, 9);
        s.samples = original;
        auto file = encode_raf(s);
        auto img = decode(file);
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->cfa->width, c.xtrans ? 6u : 2u);
        EXPECT_TRUE(test_support::same_bytes(samples_of(*img), s.samples));
        auto one = decode_single(file);
        ASSERT_TRUE(one);
        EXPECT_TRUE(test_support::same_bytes(samples_of(*one), samples_of(*img)));
        if (!c.xtrans) {
            // Every Bayer sample is coded: lossless streams are exact, quantized ones within Q.
            std::size_t off = 0;
            for (std::size_t i = 0; i < original.size(); ++i) {
                const int q = c.quantized ? static_cast<int>((i / c.width / 6) % 4) : 0;
                off += std::abs(int(original[i]) - int(s.samples[i])) > q;
            }
            EXPECT_EQ(off, 0u);
        }
        auto info = probe_info(file);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->width, c.width);
    }
}

// Gradients at and beside every context threshold (steps of 0, 1, 17, 18, 66, 67, 275, 276 around a
// base), and full-range noise: gradients up to the whole range, escape codes (longer than a 64-bit
// window holds at 16 bits) and wraps at both ends of the range.
std::vector<std::uint16_t> edges(std::size_t w, std::size_t h, unsigned bits, bool noise, unsigned seed) {
    std::mt19937 rng(seed);
    const int max = (1 << bits) - 1;
    constexpr int kSteps[] = {0, 1, 17, 18, 66, 67, 275, 276};
    std::vector<std::uint16_t> v(w * h);
    for (std::size_t i = 0; i < v.size(); ++i) {
        int s = noise ? static_cast<int>(rng() % 3 == 0 ? (rng() % 2) * max : rng() % (max + 1))
                      : max / 2 + (rng() % 2 ? 1 : -1) * kSteps[rng() % 8];
        v[i] = static_cast<std::uint16_t>(std::clamp(s, 0, max));
    }
    return v;
}

TEST(Raf, CompressedStreamsAtThresholdsAndExtremes) {
    for (bool xtrans : {false, true})
        for (unsigned bits : {12u, 14u, 16u})
            for (bool quantized : {false, true})
                for (bool noise : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << (xtrans ? "X-Trans " : "Bayer ") << bits << "-bit"
                                 << (quantized ? " quantized" : " lossless")
                                 << (noise ? ", full-range noise" : ", threshold steps"));
                    RafSpec s;
                    s.width = 805;  // a full stripe and a 37-column one
                    s.height = 24;
                    s.bits = bits;
                    s.xtrans = xtrans;
                    s.mode = quantized ? 3 : 2;
                    if (xtrans) s.records.push_back({0x0131, layout_record(Cfa::xtrans())});
                    if (quantized) s.quantizers = {0, 3, 1, 2};
                    s.samples = edges(s.width, s.height, bits, noise, bits + 7 * noise);
                    const auto file = encode_raf(s);
                    auto img = decode(file);
                    ASSERT_TRUE(img) << img.error().message();
                    EXPECT_TRUE(test_support::same_bytes(samples_of(*img), s.samples));
                    auto one = decode_single(file);
                    ASSERT_TRUE(one) << one.error().message();
                    EXPECT_TRUE(test_support::same_bytes(samples_of(*one), s.samples));
                }
}

TEST(Raf, RecordsLevelsAndBalance) {
    RafSpec s;
    s.width = 60;
    s.height = 30;
    s.bits = 14;
    s.samples = smooth(60, 30, 14, 1);
    const Cfa x = Cfa::xtrans();
    std::vector<double> black(36);
    for (int i = 0; i < 36; ++i) black[i] = i;
    s.records = {{0x0110, {0, 0, 0, 4}}, {0x0111, {0, 20, 0, 50}}, {0x0131, layout_record(x)}};
    s.black = black;
    s.white_balance = {302, 604, 453};
    auto img = decode(encode_raf(s));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->active_area, (Rect{4, 0, 50, 20}));
    EXPECT_EQ(img->default_crop, (Rect{0, 0, 50, 20}));
    EXPECT_EQ(img->cfa, x);
    ASSERT_EQ(img->black_level.values.size(), 36u);
    EXPECT_EQ(img->black_level.values[0], 4.0f);
    EXPECT_EQ(img->black_level.values[6], 10.0f);
    EXPECT_EQ(*img->as_shot_multipliers, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    EXPECT_EQ(img->metadata.width, 50u);

    s.records = {{0x0110, {0, 2, 0, 4}}, {0x0111, {0, 0, 0, 50}}, {0x0131, std::vector<std::uint8_t>(35, 1)}};
    s.black = {64, 64, 64, 64};
    s.white_balance = {302, 0, 500};
    img = decode(encode_raf(s));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->active_area, (Rect{0, 0, 60, 30}));  // crop height 0: the whole image
    EXPECT_EQ(img->cfa->name(), "RGGB");
    EXPECT_EQ(img->black_level, BlackLevel::uniform(64));
    EXPECT_FALSE(img->as_shot_multipliers);
}

TEST(Raf, Refusals) {
    RafSpec base;
    base.width = 800;
    base.height = 12;
    base.bits = 14;
    base.mode = 2;
    base.samples = smooth(800, 12, 14, 3);
    const auto good = encode_raf(base);
    ASSERT_TRUE(decode(good));
    // Offsets of the strip inside the file: the raw section starts at the u32 at 100.
    const std::size_t raw_at =
        (std::size_t{good[100]} << 24) | (good[101] << 16) | (good[102] << 8) | good[103];
    const auto strip_at = [&](const std::vector<std::uint8_t>& f) {
        // The strip is the last thing written; its header starts with "IS".
        for (std::size_t i = raw_at; i + 1 < f.size(); ++i)
            if (f[i] == 0x49 && f[i + 1] == 0x53 && f[i + 2] <= 1) return i;
        return std::size_t{0};
    };
    const std::size_t st = strip_at(good);
    ASSERT_NE(st, 0u);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"107 bytes", [](auto& f) { f.resize(107); }, "not a recognised raw file"},
        {"signature", [](auto& f) { f[14] = 'X'; }, "not a recognised raw file"},
        {"no raw section", [](auto& f) { f[100] = f[101] = f[102] = f[103] = 0; },
         "corrupt raw data: RAF without raw data"},
        {"mode 5", [](auto& f) { f[111] = 5; }, "unsupported raw variant: Fujifilm RAF compression mode 5"},
        {"mode 3 with a stream without tables", [](auto& f) { f[111] = 3; },
         "corrupt raw data: RAF container and compressed stream modes disagree"},
        {"block size 0x00 0x03", [&](auto& f) { f[st + 11] = 0, f[st + 12] = 3; },
         "corrupt raw data: Fujifilm compressed RAF: inconsistent compression dimensions"},
        {"stripe count", [&](auto& f) { f[st + 13] = 1; },
         "corrupt raw data: Fujifilm compressed RAF: inconsistent compression dimensions"},
        {"stripe size 0", [&](auto& f) { f[st + 16] = f[st + 17] = f[st + 18] = f[st + 19] = 0; },
         "corrupt raw data: Fujifilm compressed RAF: stripe outside file"},
        {"signature of the stream", [&](auto& f) { f[st] = 0; },
         "corrupt raw data: Fujifilm compressed RAF: missing compression signature"},
        {"sensor type", [&](auto& f) { f[st + 3] = 16; },
         "corrupt raw data: Fujifilm compressed RAF: compression sensor type disagrees with CFA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = good;
        c.edit(f);
        auto img = decode(f);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().message(), c.message);
    }
    // A stripe of garbage fails inside the entropy decoder, never crashes.
    auto f = good;
    for (std::size_t i = st + 32; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7);
    auto img = decode(f);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind(), RawError::Kind::Corrupt);

    // Uncompressed: a strip too short for its rows; an X-Trans layout other than the standard one.
    RafSpec u;
    u.width = 40;
    u.height = 10;
    u.bits = 14;
    u.packing = 14;
    u.samples.assign(400, 100);
    auto uf = encode_raf(u);
    uf.pop_back();
    // The strip length tag still says the full length: the strip now runs past the section.
    EXPECT_EQ(decode(uf).error().message(), "corrupt raw data: RAF strip outside file");
    RafSpec xt = base;
    xt.xtrans = true;
    xt.records = {{0x0131, layout_record(Cfa::xtrans().shifted(1, 0))}};
    xt.samples = smooth(800, 12, 14, 3);
    EXPECT_EQ(decode(encode_raf(xt)).error().message(),
              "unsupported raw variant: Fujifilm compressed RAF with an unknown X-Trans layout");
}

TEST(Raf, HeaderRecords) {
    std::vector<std::uint8_t> f(200, 0);
    std::memcpy(f.data(), "FUJIFILMCCD-RAW", 15);
    // Records at 120: count 5000, then one record of 4 bytes and one running past the section.
    f[95] = 120;
    f[99] = 16;
    f[122] = 0x13, f[123] = 0x88;
    f[125] = 0x10, f[127] = 4;
    f[133] = 0x11, f[135] = 40;
    auto h = vendor::raf::header(f);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->records.size(), 1u);
    EXPECT_EQ(h->records[0].tag, 0x10);
    EXPECT_FALSE(h->jpeg);
    EXPECT_FALSE(h->raw);
    f[99] = 3;
    EXPECT_TRUE(vendor::raf::header(f)->records.empty());
    f.resize(107);
    EXPECT_FALSE(vendor::raf::header(f));
}

TEST(Raf, RealStrippedAndMalformedFiles) {
    auto s5 = test::sample("raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf");
    if (!s5) GTEST_SKIP() << "sample raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf not found";
    EXPECT_EQ(probe(*s5), static_cast<std::uint8_t>(RawFormat::Raf));
    auto h = vendor::raf::header(*s5);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->jpeg);
    EXPECT_FALSE(h->records.empty());
    auto img = decode(*s5);
    ASSERT_FALSE(img);
    auto info = probe_info(*s5);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), img.error().message());
    // The S5Pro's raw data section predates the TIFF container with the Fujifilm IFD.
    EXPECT_EQ(img.error().message(), "unsupported raw variant: RAF without a raw IFD (older FinePix layout)");
    for (const char* m : {"raw/malformed/exiv2_issue_1791_new.raf", "raw/malformed/exiv2_issue_857_poc.raf"})
        if (auto f = test::sample(m)) {
            EXPECT_FALSE(decode(*f)) << m;
            EXPECT_FALSE(vendor::raf::decode(*f, true)) << m;
            EXPECT_FALSE(vendor::raf::decode(*f, false)) << m;
        }
}

// LibRaw reads the synthetic files as an X-T2's and must unpack our samples. LibRaw 0.20 has no
// reader for quantized streams: it fails to unpack them ("Unexpected end of file") or to open them.
// It refuses 12-bit streams and some narrow last stripes (a 232-column one) in this camera's files;
// those are covered by the decoder tests alone.
TEST(Raf, LibRawReadsTheSameSamples) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) not installed";
    struct Case {
        const char* name;
        unsigned mode;
        bool xtrans;
        unsigned bits;
        std::uint32_t width;
        bool libraw_reads = true;
    };
    const Case cases[] = {
        {"uncompressed 16-bit words", 0, false, 14, 1000},
        {"Bayer lossless 14-bit, a 384-column last stripe", 2, false, 14, 1152},
        {"X-Trans lossless 14-bit, two full stripes", 2, true, 14, 1536},
        {"X-Trans lossless 14-bit, a 384-column last stripe", 2, true, 14, 1152},
        {"Bayer quantized 14-bit", 3, false, 14, 1152, false},
        {"X-Trans quantized 14-bit", 3, true, 14, 1536, false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RafSpec s;
        s.width = c.width;
        s.height = 60;
        s.bits = c.bits;
        s.mode = c.mode;
        s.xtrans = c.xtrans;
        s.make = "FUJIFILM";
        s.model = "X-T2";
        if (c.xtrans) s.records.push_back({0x0131, layout_record(Cfa::xtrans())});
        if (c.mode == 3)
            for (std::uint32_t k = 0; k < s.height / 6; ++k)
                s.quantizers.push_back(static_cast<std::uint8_t>(k % 4));
        s.samples = smooth(s.width, s.height, c.bits, 21);
        const auto file = encode_raf(s);
        auto img = decode(file);
        ASSERT_TRUE(img) << img.error().message();
        ASSERT_TRUE(test_support::same_values(samples_of(*img), s.samples));
        EXPECT_EQ(img->metadata.model.value_or(""), "X-T2");

        const std::string path = dir.path() + "/p.raf";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        std::remove((path + ".pgm").c_str());
        if (!c.libraw_reads) {
            (void)test::run({"unprocessed_raw", "p.raf"}, dir.path());
            EXPECT_FALSE(test::read_file(path + ".pgm")) << "LibRaw read the file";
            continue;
        }
        ASSERT_TRUE(test::run({"unprocessed_raw", "p.raf"}, dir.path()));
        auto pgm = test::read_file(path + ".pgm");
        ASSERT_TRUE(pgm);
        auto lr = test::parse_pnm(*pgm);
        ASSERT_TRUE(lr);
        ASSERT_EQ(lr->width, s.width);
        ASSERT_EQ(lr->height, s.height);
        EXPECT_TRUE(test_support::same_bytes(lr->samples, s.samples)) << "LibRaw differs";
    }
}

}  // namespace
}  // namespace raf_test
}  // namespace vm::raw

namespace vm::raw {
namespace raf_test {
namespace {

// A few hundred bytes that declare a 32,768 × 32,766 image in 43 one-byte stripes fail quickly,
// without allocating anything of the image's size.
TEST(Raf, TinyStreamCannotClaimAHugeImage) {
    const std::uint32_t w = 32768, h = 32766, n = 43;
    std::vector<std::uint8_t> strip{0x49,
                                    0x53,
                                    1,
                                    0,
                                    14,
                                    static_cast<std::uint8_t>(h >> 8),
                                    static_cast<std::uint8_t>(h & 0xFF),
                                    static_cast<std::uint8_t>((n * 768) >> 8),
                                    static_cast<std::uint8_t>((n * 768) & 0xFF),
                                    static_cast<std::uint8_t>(w >> 8),
                                    static_cast<std::uint8_t>(w & 0xFF),
                                    3,
                                    0,
                                    static_cast<std::uint8_t>(n),
                                    static_cast<std::uint8_t>((h / 6) >> 8),
                                    static_cast<std::uint8_t>((h / 6) & 0xFF)};
    for (std::uint32_t i = 0; i < n; ++i) strip.insert(strip.end(), {0, 0, 0, 1});
    while (strip.size() % 16) strip.push_back(0);
    strip.insert(strip.end(), n, 0xFF);
    auto r = vendor::rafc::decode(strip, w, h, 14, false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "corrupt raw data: Fujifilm compressed RAF: truncated entropy stream");
    EXPECT_TRUE(vendor::rafc::decode(strip, w, h, 14, false, true));  // the header itself is consistent
}

}  // namespace
}  // namespace raf_test
}  // namespace vm::raw
