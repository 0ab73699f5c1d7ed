// CR2: synthetic files from the test writer decode to exactly their samples (Bayer with and without
// slices, sRAW with both subsamplings and the fitted chroma gains), the container facts are read, and
// broken files are refused with the fixed texts.
#include "makers/cr2.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <fstream>
#include <random>
#include <raw/probe.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "makers/canon_encode.hpp"
#include "makers/seeds.hpp"
#include "peer.hpp"

using namespace vm::raw;
using test::Cr2Spec;
using U16 = vm::raster::PixelBuffer<std::uint16_t>;

namespace {

std::vector<std::uint16_t> noise(std::size_t n, std::uint16_t lo, std::uint16_t hi, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<std::uint16_t> v(n);
    for (auto& x : v) x = static_cast<std::uint16_t>(d(g));
    return v;
}

Cr2Spec bayer(std::size_t w, std::size_t h, unsigned precision, unsigned seed) {
    Cr2Spec s;
    s.width = w;
    s.height = h;
    s.precision = precision;
    s.samples = noise(w * h, 0, static_cast<std::uint16_t>((1u << precision) - 1), seed);
    return s;
}

std::vector<std::uint16_t> samples_of(const RawImage& img) {
    const auto& b = std::get<U16>(img.data);
    return {b.begin(), b.end()};
}

}  // namespace

TEST(Cr2, BayerVariantsDecodeToTheirSamples) {
    struct Row {
        const char* name;
        std::size_t w, h;
        unsigned precision, components;
        std::optional<std::array<std::uint32_t, 3>> slices;
        std::optional<std::uint32_t> cfa;
        const char* cfa_name;
    };
    const Row rows[] = {
        {"one slice, 2 components", 64, 20, 14, 2, std::nullopt, std::nullopt, "RGGB"},
        {"two slices", 96, 24, 12, 2, std::array<std::uint32_t, 3>{1, 48, 48}, 2, "BGGR"},
        {"three slices, 4 components", 120, 16, 14, 4, std::array<std::uint32_t, 3>{2, 40, 40}, 4, "GRBG"},
        {"uneven last slice", 100, 10, 15, 2, std::array<std::uint32_t, 3>{2, 32, 36}, 3, "GBRG"},
        {"unknown CFA code", 64, 8, 12, 2, std::nullopt, 5, "RGGB"},
    };
    for (const Row& r : rows) {
        Cr2Spec s = bayer(r.w, r.h, r.precision, 7);
        s.components = r.components;
        s.slices = r.slices;
        s.cfa_code = r.cfa;
        const auto bytes = test::write_cr2(s);
        EXPECT_EQ(probe(bytes), static_cast<std::uint8_t>(RawFormat::Cr2)) << r.name;
        auto img = decode(bytes);
        ASSERT_TRUE(img) << r.name << ": " << img.error().message();
        EXPECT_EQ(img->width, r.w) << r.name;
        EXPECT_EQ(img->height, r.h) << r.name;
        EXPECT_EQ(img->bits_per_sample, r.precision) << r.name;
        EXPECT_EQ(img->cfa->name(), r.cfa_name) << r.name;
        EXPECT_EQ(samples_of(*img), s.samples) << r.name;
        EXPECT_EQ(img->active_area, (Rect{0, 0, r.w, r.h})) << r.name;
        EXPECT_EQ(img->format, RawFormat::Cr2);
        EXPECT_EQ(img->metadata.width, r.w);
        auto info = probe_info(bytes);
        ASSERT_TRUE(info) << r.name;
        EXPECT_EQ(info->width, r.w) << r.name;
    }
}

TEST(Cr2, SlicesBeyondSixtyFourAreCut) {
    // (100, 16, 16) keeps 64 slices of 16 and the last: W = 1040.
    Cr2Spec s = bayer(1040, 4, 12, 3);
    s.slices = std::array<std::uint32_t, 3>{64, 16, 16};
    auto bytes = test::write_cr2(s);
    // Rewrite the stored count from 64 to 100 in place: the raw IFD's slice entry is a SHORT triple.
    const auto t = vm::tiff::Tiff::parse(bytes).value();
    const auto* e = t.ifds[3].get(0xC640);
    ASSERT_TRUE(e);
    bytes[e->offset] = 100;
    auto img = decode(bytes);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->width, 1040u);
    EXPECT_EQ(samples_of(*img), s.samples);
}

TEST(Cr2, SensorAreaBlackWhiteAndMultipliers) {
    Cr2Spec s = bayer(80, 30, 14, 11);
    // Masked columns 0-11 hold a 2×2 black pattern; the active area starts at column 12, row 2.
    const std::uint16_t pattern[2][2] = {{2040, 2050}, {2060, 2070}};
    for (std::size_t y = 0; y < s.height; ++y)
        for (std::size_t x = 0; x < 12; ++x) s.samples[y * s.width + x] = pattern[(y - 2) & 1][(x - 12) & 1];
    s.sensor = std::array<std::uint16_t, 4>{12, 2, 79, 29};
    s.color_data.assign(120, 0);
    // Offset 63 fails (G1 < 256); 25 holds the levels.
    const std::uint16_t wb[4] = {2000, 1000, 1000, 1500};
    for (int i = 0; i < 4; ++i) s.color_data[25 + i] = wb[i];
    s.orientation = 6;
    auto img = decode(test::write_cr2(s));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->active_area, (Rect{12, 2, 68, 28}));
    EXPECT_EQ(img->default_crop, (Rect{0, 0, 68, 28}));
    EXPECT_EQ(img->metadata.width, 68u);
    EXPECT_EQ(img->metadata.height, 28u);
    EXPECT_EQ(img->orientation, 5);
    ASSERT_EQ(img->black_level.values.size(), 4u);
    EXPECT_FLOAT_EQ(img->black_level.at(0, 0, 0, 1), 2040.0f);
    EXPECT_FLOAT_EQ(img->black_level.at(1, 1, 0, 1), 2070.0f);
    ASSERT_TRUE(img->as_shot_multipliers);
    EXPECT_FLOAT_EQ((*img->as_shot_multipliers)[0], 2.0f);
    EXPECT_FLOAT_EQ((*img->as_shot_multipliers)[2], 1.5f);

    // Header-only: no samples, black 0, white 2^P − 1.
    auto head = decode_with(test::write_cr2(s), true);
    ASSERT_TRUE(head);
    EXPECT_EQ(sample_count(head->data), 0u);
    EXPECT_EQ(head->black_level, BlackLevel::uniform(0.0f));
    EXPECT_EQ(head->white_levels, std::vector<float>{16383.0f});

    // A sensor area reaching past the image keeps the whole image and black 0.
    s.sensor = std::array<std::uint16_t, 4>{12, 2, 80, 29};
    // 80 words: 63, 25, 24, 34, 71 all fail, 85 does not fit, so 69 is never tried.
    s.color_data.assign(80, 0);
    for (int i = 0; i < 4; ++i) s.color_data[69 + i] = wb[i];
    s.orientation = 9;
    img = decode(test::write_cr2(s));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->active_area, (Rect{0, 0, 80, 30}));
    EXPECT_EQ(img->black_level, BlackLevel::uniform(0.0f));
    EXPECT_FALSE(img->as_shot_multipliers);
    EXPECT_EQ(img->orientation, 0);
}

TEST(Cr2, CfaFromTag) {
    EXPECT_EQ(vendor::cr2::cfa_from_tag(true, 1)->name(), "RGGB");
    EXPECT_EQ(vendor::cr2::cfa_from_tag(true, 2)->name(), "BGGR");
    EXPECT_EQ(vendor::cr2::cfa_from_tag(true, 3)->name(), "GBRG");
    EXPECT_EQ(vendor::cr2::cfa_from_tag(true, 4)->name(), "GRBG");
    EXPECT_FALSE(vendor::cr2::cfa_from_tag(true, 5));
    EXPECT_FALSE(vendor::cr2::cfa_from_tag(false, 1));
}

namespace {

// An sRAW image whose RGB is known for chroma gains kr and kb.
Cr2Spec sraw(std::size_t w, std::size_t h, unsigned V, std::array<std::uint32_t, 3> slices, unsigned seed) {
    Cr2Spec s;
    s.sraw = true;
    s.width = w;
    s.height = h;
    s.vertical = V;
    s.precision = 15;
    s.slices = slices;
    s.samples = noise(w * h, 300, 3000, seed);
    s.cb = noise(w / 2 * (h / V), 16384 - 200, 16384 + 200, seed + 1);
    s.cr = noise(w / 2 * (h / V), 16384 - 200, 16384 + 200, seed + 2);
    return s;
}

std::uint16_t expect_u16(double v) {
    const double r = std::trunc(v < 0 ? v - 0.49999997 : v + 0.49999997);
    return static_cast<std::uint16_t>(std::clamp(r, 0.0, 65535.0));
}

// RGB of the sRAW spec converted with gains kr and kb.
std::vector<std::uint16_t> expected_rgb(const Cr2Spec& s, float kr, float kb) {
    std::vector<std::uint16_t> out;
    for (std::size_t y = 0; y < s.height; ++y)
        for (std::size_t x = 0; x < s.width; ++x) {
            const float Y = s.samples[y * s.width + x];
            const std::size_t ci = (y / s.vertical) * (s.width / 2) + x / 2;
            const float cr = static_cast<float>(s.cr[ci]) - 16384.0f,
                        cb = static_cast<float>(s.cb[ci]) - 16384.0f;
            out.push_back(expect_u16(Y + kr * cr));
            out.push_back(expect_u16(Y - static_cast<float>(0.5093696763202726 * kr) * cr -
                                     static_cast<float>(0.19420783645655879 * kb) * cb));
            out.push_back(expect_u16(Y + kb * cb));
        }
    return out;
}

}  // namespace

TEST(Cr2, SrawBothSubsamplingsWithoutPreview) {
    struct Row {
        unsigned V;
        std::size_t w, h;
        std::array<std::uint32_t, 3> slices;
    };
    // V = 1: MCU of 4 samples; V = 2: MCU of 6 samples.
    const Row rows[] = {{1, 48, 10, {2, 32, 32}}, {2, 48, 12, {2, 48, 48}}, {2, 36, 8, {0, 108, 108}}};
    for (const Row& r : rows) {
        const Cr2Spec s = sraw(r.w, r.h, r.V, r.slices, 5);
        auto img = decode(test::write_cr2(s));
        ASSERT_TRUE(img) << "V " << r.V << ": " << img.error().message();
        EXPECT_EQ(img->width, r.w);
        EXPECT_EQ(img->height, r.h);
        EXPECT_EQ(img->channels, 3u);
        EXPECT_EQ(img->bits_per_sample, 14u);
        EXPECT_FALSE(img->cfa);
        EXPECT_EQ(img->white_levels, std::vector<float>{16383.0f * 0.875f});
        EXPECT_EQ(samples_of(*img), expected_rgb(s, 1.0f, 1.0f)) << "V " << r.V;
    }
}

TEST(Cr2, SrawChromaGainsFittedFromThePreview) {
    Cr2Spec s = sraw(64, 64, 2, {1, 96, 96}, 9);
    // The preview at the same size: R = Y + 1.5 (Cr − 16384), B = Y + 0.75 (Cb − 16384) per pixel.
    const double kr = 1.5, kb = 0.75;
    s.preview_width = 64;
    s.preview_height = 64;
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            const double Y = s.samples[y * 64 + x];
            const std::size_t ci = (y / 2) * 32 + x / 2;
            s.preview.push_back(static_cast<std::uint16_t>(std::lround(Y + kr * (s.cr[ci] - 16384.0))));
            s.preview.push_back(static_cast<std::uint16_t>(Y));
            s.preview.push_back(static_cast<std::uint16_t>(std::lround(Y + kb * (s.cb[ci] - 16384.0))));
        }
    // The colour-data black at offset 231 of layout 6.
    s.color_data.assign(240, 0);
    s.color_data[0] = 6;
    for (int i = 0; i < 4; ++i) s.color_data[231 + i] = static_cast<std::uint16_t>(1024 + i);
    const auto bytes = test::write_cr2(s);
    auto img = decode(bytes);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_FLOAT_EQ(img->white_levels[0], (16383.0f - 1025.5f) * 0.875f);
    // The least-squares slopes recover the gains to well within rounding.
    const auto got = samples_of(*img);
    const auto want = expected_rgb(s, 1.5f, 0.75f);
    std::size_t off = 0;
    for (std::size_t i = 0; i < got.size(); ++i) off += std::abs(int(got[i]) - int(want[i])) > 1;
    EXPECT_EQ(off, 0u);

    // The conversion runs on the pool: one thread and eight give the same bytes.
    std::vector<std::uint16_t> one, many;
    {
        oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, 1);
        one = samples_of(decode(bytes).value());
    }
    {
        oneapi::tbb::global_control g(oneapi::tbb::global_control::max_allowed_parallelism, 8);
        many = samples_of(decode(bytes).value());
    }
    EXPECT_EQ(one, many);

    // An 8-bit preview is not used: the gains stay 1.
    s.preview.clear();
    img = decode(test::write_cr2(s));
    ASSERT_TRUE(img);
    EXPECT_EQ(samples_of(*img), expected_rgb(s, 1.0f, 1.0f));
}

TEST(Cr2, SrawConversionRoundsAndClamps) {
    vendor::sraw::Planes p;
    p.width = 2;
    p.height = 1;
    p.luma = {100, 65535};
    p.cb = {16384};
    p.cr = {16384 - 200};  // R = Y − 200 → −100 → 0
    const auto rgb = p.to_rgb(1.0f, 1.0f);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 100);  // chroma 16384 contributes nothing
    EXPECT_EQ(rgb[4], 65535);
}

TEST(Cr2, BrokenFilesAreRefusedWithTheFixedTexts) {
    auto message = [](const std::vector<std::uint8_t>& b, bool head = false) {
        auto r = decode_with(b, head);
        return r ? std::string("ok") : r.error().message();
    };
    Cr2Spec s = bayer(64, 8, 12, 1);
    auto good = test::write_cr2(s);
    const auto t = vm::tiff::Tiff::parse(good).value();

    // Raw kind 3.
    {
        Cr2Spec k = sraw(48, 10, 1, {2, 32, 32}, 2);
        auto b = test::write_cr2(k);
        const auto parsed = vm::tiff::Tiff::parse(b).value();  // the entries point into it
        const auto* e = parsed.ifds[3].get(0xC6C5);
        b[e->offset] = 3;
        EXPECT_EQ(message(b), "unsupported raw variant: Canon raw type 3");
        // 65 slices.
        b[e->offset] = 4;
        const auto reparsed = vm::tiff::Tiff::parse(b).value();
        const auto* sl = reparsed.ifds[3].get(0xC640);
        b[sl->offset] = 65;
        EXPECT_EQ(message(b), "corrupt raw data: sRAW slice layout");
        b[sl->offset] = 3;
        EXPECT_EQ(
            message(b),
            "corrupt raw data: sRAW slices (128 samples per row) do not divide the frame (960 samples)");
    }
    // Stream offset past the end.
    {
        auto b = good;
        const auto* e = t.ifds[3].get(vm::tiff::tag::kStripOffsets);
        for (int i = 0; i < 4; ++i) b[e->offset + i] = 0xF0;
        EXPECT_EQ(message(b), "corrupt raw data: raw strip outside file");
    }
    // Slices that do not divide the frame.
    {
        Cr2Spec k = s;
        k.slices = std::array<std::uint32_t, 3>{1, 32, 32};
        auto b = test::write_cr2(k);
        const auto parsed = vm::tiff::Tiff::parse(b).value();
        const auto* e = parsed.ifds[3].get(0xC640);
        b[e->offset + 2] = 30;  // w = 30: W = 62
        EXPECT_EQ(message(b), "corrupt raw data: CR2 slices (62) do not divide the frame (512 samples)");
        EXPECT_EQ(message(b, true),
                  "corrupt raw data: CR2 slices (62) do not divide the frame (512 samples)");
    }
    // Three IFDs, none with the slice tag.
    {
        vm::tiff::IfdBuilder a;
        a.set(vm::tiff::tag::kMake, vm::tiff::Value::make_ascii("Canon"));
        auto b = vm::tiff::TiffWriter{}.write({a, a, a}).value();
        EXPECT_EQ(vendor::cr2::decode(b, false).error().message(), "corrupt raw data: CR2 without raw IFD");
    }
    // A lying frame header (65535 × 65535 × 4 samples) is refused before anything is allocated.
    {
        auto b = good;
        const auto* e = t.ifds[3].get(vm::tiff::tag::kStripOffsets);
        const std::size_t start = e->value.get_u64(0).value();
        std::size_t sof = start;
        while (!(b[sof] == 0xFF && b[sof + 1] == 0xC3)) ++sof;
        b[sof + 5] = b[sof + 6] = b[sof + 7] = b[sof + 8] = 0xFF;
        EXPECT_EQ(message(b, true), "limit exceeded: lossless JPEG frame larger than expected");
        EXPECT_NE(message(b), "ok");
    }
    // Every truncation fails cleanly.
    for (std::size_t n = 0; n < good.size(); n += 37) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        (void)decode_with(cut, false);
        (void)decode_with(cut, true);
    }
}

TEST(Cr2, StrippedRealFile) {
    auto bytes = test::sample("raw/cr2/exiftool_CanonRaw_350d_stripped.cr2");
    if (!bytes) GTEST_SKIP() << "no CR2 sample under " << test::samples_dir();
    EXPECT_EQ(probe(*bytes), static_cast<std::uint8_t>(RawFormat::Cr2));
    auto info = probe_info(*bytes);
    auto img = decode(*bytes);
    ASSERT_FALSE(img);
    // The raw IFD is found and the stream located; the stripped stream holds no lossless JPEG.
    EXPECT_EQ(img.error().message(), "corrupt raw data: lossless JPEG: missing SOI");
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "corrupt raw data: lossless JPEG: missing SOI");
}

// LibRaw reads the same samples from the synthetic files, given a real camera's make and model.
TEST(Cr2, LibRawReadsTheSameSamples) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) is not installed";
    struct Row {
        std::size_t w, h;
        unsigned precision, components;
        std::optional<std::array<std::uint32_t, 3>> slices;
    };
    const Row rows[] = {{256, 96, 14, 2, std::array<std::uint32_t, 3>{1, 120, 136}},
                        {240, 64, 12, 4, std::array<std::uint32_t, 3>{2, 80, 80}},
                        {128, 40, 14, 2, std::nullopt}};
    for (const Row& r : rows) {
        Cr2Spec s = bayer(r.w, r.h, r.precision, 21);
        s.components = r.components;
        s.slices = r.slices;
        const auto b = test::write_cr2(s);
        test::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::ofstream(dir.path() + "/f.cr2", std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        ASSERT_TRUE(test::run({"unprocessed_raw", "f.cr2"}, dir.path())) << r.w;
        auto pgm = test::read_file(dir.path() + "/f.cr2.pgm");
        ASSERT_TRUE(pgm);
        auto lr = test::parse_pnm(*pgm);
        ASSERT_TRUE(lr);
        ASSERT_EQ(lr->width, r.w);
        ASSERT_EQ(lr->height, r.h);
        EXPECT_EQ(lr->samples, s.samples) << "LibRaw differs for width " << r.w;
        EXPECT_EQ(samples_of(decode(b).value()), lr->samples);
    }
}

TEST(Cr2, FuzzSeedsDecodeToTheSamplesWritten) {
    auto bayer_seed = [](const char* name, std::size_t w, std::size_t h, unsigned precision,
                         unsigned components, std::optional<std::array<std::uint32_t, 3>> slices) {
        Cr2Spec s = bayer(w, h, precision, 3);
        s.components = components;
        s.slices = slices;
        return test::Seed{name, test::write_cr2(s), s.samples};
    };
    auto sraw_seed = [](const char* name, unsigned V, std::size_t w, std::size_t h,
                        std::array<std::uint32_t, 3> slices) {
        const Cr2Spec s = sraw(w, h, V, slices, 5);
        return test::Seed{name, test::write_cr2(s), expected_rgb(s, 1.0f, 1.0f)};
    };
    test::check_and_keep_seeds(
        "raw_cr2",
        {
            bayer_seed("one_slice.cr2", 32, 8, 14, 2, std::nullopt),
            bayer_seed("two_slices_12bit.cr2", 32, 8, 12, 2, std::array<std::uint32_t, 3>{1, 16, 16}),
            bayer_seed("four_components.cr2", 40, 8, 14, 4, std::array<std::uint32_t, 3>{2, 16, 8}),
            sraw_seed("sraw_v1.cr2", 1, 16, 6, {1, 16, 16}),
            sraw_seed("sraw_v2.cr2", 2, 24, 8, {0, 72, 72}),
        });
}
