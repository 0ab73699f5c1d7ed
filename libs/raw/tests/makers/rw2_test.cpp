// Panasonic RW2: synthetic files in every storage family decode to their known samples, single- and
// multi-threaded alike; levels, crop and refusals; the real stripped and malformed samples.
#include "makers/rw2.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <codecs/memory_gate.hpp>
#include <cstdio>
#include <fstream>
#include <meta/extract.hpp>
#include <random>
#include <raw/probe.hpp>

#include "makers/rw2_encoder.hpp"
#include "peer.hpp"

namespace vm::raw {
namespace {

using test::encode_rw2;
using test::Rw2Spec;

// A random walk in [lo, hi] with steps of at most `step`, so that the predictive families can code it.
std::vector<std::uint16_t> walk(std::size_t n, int lo, int hi, int step, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-step, step);
    std::vector<std::uint16_t> v(n);
    int x = (lo + hi) / 2;
    for (auto& s : v) {
        x = std::clamp(x + d(rng), lo, hi);
        s = static_cast<std::uint16_t>(x);
    }
    return v;
}

std::vector<std::uint16_t> samples_of(const RawImage& img) {
    const auto& b = std::get<raster::PixelBuffer<std::uint16_t>>(img.data);
    return {b.begin(), b.end()};
}

struct Variant {
    const char* name;
    std::optional<std::uint16_t> raw_format, compression;
    unsigned bits;
    int lo, hi, step;
    unsigned strips = 1;
};

const Variant kVariants[] = {
    {"words 14-bit", std::nullopt, 34828, 14, 1, 16383, 16383},
    {"words 16-bit", std::nullopt, 34830, 16, 1, 65535, 65535},
    {"format 2", 2, std::nullopt, 12, 1, 4095, 4095},
    {"format 4", 4, std::nullopt, 12, 200, 4000, 60},
    {"format 5 12-bit", 5, std::nullopt, 12, 1, 4095, 4095},
    {"format 5 14-bit", 5, std::nullopt, 14, 1, 16383, 16383},
    {"format 6 12-bit", 6, std::nullopt, 12, 200, 4000, 60},
    {"format 6 14-bit", 6, std::nullopt, 14, 600, 16000, 250},
    {"format 7", 7, std::nullopt, 14, 1, 16383, 16383},
    {"format 8 one strip", 8, std::nullopt, 14, 1, 16383, 2000},
    {"format 8 three strips", 8, std::nullopt, 16, 1, 65535, 65535, 3},
};

TEST(Rw2, EveryStorageFamilyDecodesItsSamplesIndependentOfThreads) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Rw2Spec s;
        // 131 × 97: more than one 16,384-byte section, odd sizes, a short last block and strip.
        s.width = 131;
        s.height = 97;
        s.bits = v.bits;
        s.raw_format = v.raw_format;
        s.compression = v.compression;
        s.strips = v.strips;
        s.samples = walk(std::size_t{s.width} * s.height, v.lo, v.hi, v.step, 7);
        auto file = encode_rw2(s);
        ASSERT_TRUE(file);
        auto img = decode(*file);
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->format, RawFormat::Rw2);
        EXPECT_EQ(img->width, s.width);
        EXPECT_EQ(img->height, s.height);
        EXPECT_EQ(samples_of(*img), s.samples);
        {
            oneapi::tbb::global_control one(oneapi::tbb::global_control::max_allowed_parallelism, 1);
            auto single = decode(*file);
            ASSERT_TRUE(single);
            EXPECT_EQ(samples_of(*single), samples_of(*img));
        }
        auto info = probe_info(*file);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->width, s.width);
    }
}

TEST(Rw2, LevelsCropBalanceAndOrientation) {
    Rw2Spec s;
    s.width = 64;
    s.height = 40;
    s.raw_format = 4;
    s.samples = walk(64 * 40, 300, 3000, 50, 3);
    s.extra = {test::rw2_shorts(4, {2}),    test::rw2_shorts(5, {4}),    test::rw2_shorts(6, {38}),
               test::rw2_shorts(7, {60}),   test::rw2_shorts(47, {4}),   test::rw2_shorts(48, {6}),
               test::rw2_shorts(49, {30}),  test::rw2_shorts(50, {50}),  test::rw2_shorts(28, {128}),
               test::rw2_shorts(29, {128}), test::rw2_shorts(30, {128}), test::rw2_shorts(36, {604}),
               test::rw2_shorts(37, {302}), test::rw2_shorts(38, {453}), test::rw2_shorts(9, {4}),
               test::rw2_shorts(274, {6}),  test::rw2_shorts(23, {400})};
    auto file = encode_rw2(s);
    ASSERT_TRUE(file);
    auto img = decode(*file);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->active_area, (Rect{4, 2, 56, 36}));
    EXPECT_EQ(img->default_crop, (Rect{2, 2, 44, 26}));
    EXPECT_EQ(img->black_level.values, (std::vector<float>{143, 143, 143, 143}));
    EXPECT_EQ(img->cfa->name(), "BGGR");  // BGGR seen from an even corner
    ASSERT_TRUE(img->as_shot_multipliers);
    EXPECT_EQ(*img->as_shot_multipliers, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    EXPECT_EQ(img->orientation, 5);
    EXPECT_EQ(img->metadata.iso, 400u);
    EXPECT_EQ(img->metadata.width, 44u);

    // Black tags all 0: 15 everywhere, the format offset not added.
    s.extra = {test::rw2_shorts(28, {0}), test::rw2_shorts(29, {0}), test::rw2_shorts(30, {0}),
               test::rw2_shorts(5, {1}),  test::rw2_shorts(4, {0}),  test::rw2_shorts(6, {40}),
               test::rw2_shorts(7, {64})};
    img = decode(*encode_rw2(s));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->black_level.values, (std::vector<float>{15, 15, 15, 15}));
    EXPECT_EQ(img->cfa->name(), "GRBG");  // RGGB seen from column 1

    // Header-only white: the smallest usable saturation tag.
    s.extra = {test::rw2_shorts(14, {4095}), test::rw2_shorts(15, {3900}), test::rw2_shorts(16, {4095})};
    auto info = probe_info(*encode_rw2(s));
    ASSERT_TRUE(info);
    auto hdr = decode_with(*encode_rw2(s), true);
    ASSERT_TRUE(hdr);
    EXPECT_EQ(hdr->white_levels, std::vector<float>{3900});
}

TEST(Rw2, DefectsAreFilledFromSameColourNeighbours) {
    Rw2Spec s;
    s.width = 8;
    s.height = 6;
    s.raw_format = 7;
    s.bits = 14;
    s.samples.assign(48, 0);
    s.samples[2] = 1001;      // right neighbour of (0, 0)
    s.samples[2 * 8] = 1000;  // lower neighbour
    for (std::size_t i = 3 * 8; i < 48; ++i) s.samples[i] = 500;
    auto img = decode(*encode_rw2(s));
    ASSERT_TRUE(img);
    EXPECT_EQ(samples_of(*img)[0], 1000);
}

TEST(Rw2, RefusesWhatItCannotDecode) {
    Rw2Spec base;
    base.width = 60;
    base.height = 40;
    base.bits = 14;
    base.raw_format = 7;
    base.samples.assign(2400, 1);
    struct Case {
        const char* name;
        std::function<void(Rw2Spec&)> edit;
        std::function<void(std::vector<std::uint8_t>&)> cut;
        const char* message;
    };
    const Case cases[] = {
        {"format 3", [](Rw2Spec& s) { s.extra = {test::rw2_shorts(45, {3})}; }, nullptr,
         "unsupported raw variant: Panasonic raw format 3 with 14-bit samples"},
        {"format 5 at 16 bits",
         [](Rw2Spec& s) {
             s.extra = {test::rw2_shorts(45, {5}), test::rw2_shorts(10, {16})};
         },
         nullptr, "unsupported raw variant: Panasonic raw format 5 with 16-bit samples"},
        {"no format, no compression", [](Rw2Spec& s) { s.raw_format.reset(); }, nullptr,
         "unsupported raw variant: Panasonic raw without a raw format (compression None)"},
        {"no format, JPEG compression",
         [](Rw2Spec& s) {
             s.raw_format.reset();
             s.compression = 34316;
         },
         nullptr, "unsupported raw variant: Panasonic raw without a raw format (compression Some(34316))"},
        {"one byte short", nullptr, [](std::vector<std::uint8_t>& f) { f.pop_back(); },
         "corrupt raw data: RW2 raw data truncated (4271 of 4272 bytes)"},
        {"no sensor size", [](Rw2Spec& s) { s.extra = {test::rw2_shorts(2, {0})}; }, nullptr,
         "corrupt raw data: RW2 without sensor size"},
        {"2^30 + 32,768 pixels",
         [](Rw2Spec& s) {
             s.extra = {test::rw2_longs(2, {32769}), test::rw2_longs(3, {32768})};
         },
         nullptr, "limit exceeded: image too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rw2Spec s = base;
        if (c.edit) c.edit(s);
        auto file = encode_rw2(s);
        ASSERT_TRUE(file);
        if (c.cut) c.cut(*file);
        for (bool header_only : {false, true}) {
            auto img = decode_with(*file, header_only);
            ASSERT_FALSE(img);
            EXPECT_EQ(img.error().message(), c.message);
        }
    }
}

TEST(Rw2, Format8RefusesBrokenTablesAndStrips) {
    Rw2Spec base;
    base.width = 60;
    base.height = 10;
    base.bits = 14;
    base.raw_format = 8;
    base.strips = 2;
    base.samples.assign(600, 77);
    struct Case {
        std::vector<test::Rw2Tag> extra;
        const char* message;
    };
    const Case cases[] = {
        {{test::rw2_shorts(59, {4095})},
         "unsupported raw variant: Panasonic raw format 8 with tag 0x003b = [4095]"},
        {{test::rw2_shorts(59, {65535}), test::rw2_shorts(67, {1})}, nullptr},
        // A floating tag is read value by value, NaN as 0.
        {{test::Rw2Tag{59, 11, 1, {0x00, 0x00, 0xC0, 0x7F}}},
         "unsupported raw variant: Panasonic raw format 8 with tag 0x003b = [0]"},
        {{test::rw2_shorts(71, {2, 30, 20})},
         "corrupt raw data: RW2 format 8: strips cover 50 of 60 columns"},
        {{test::rw2_shorts(69, {2, 0, 0, 31, 0})},
         "corrupt raw data: RW2 format 8: strip 1 outside the image or file"},
        {{test::rw2_shorts(72, {2, 10, 12})},
         "corrupt raw data: RW2 format 8: strip 1 outside the image or file"},
        {{test::rw2_shorts(71, {1, 60})}, "corrupt raw data: RW2 format 8: strip lists of different lengths"},
        {{test::rw2_shorts(71, {0})}, "corrupt raw data: RW2 format 8: bad list in tag 0x0047"},
        {{test::rw2_shorts(64, {16, 1})}, "corrupt raw data: RW2 format 8: bad code table"},
        {{test::rw2_shorts(70, {2, 8, 0, 8, 0})},
         "corrupt raw data: RW2 format 8: strip data ends at row 0 of 10"},
    };
    for (const Case& c : cases) {
        Rw2Spec s = base;
        s.extra = c.extra;
        auto file = encode_rw2(s);
        ASSERT_TRUE(file);
        auto img = decode(*file);
        if (!c.message) {
            ASSERT_TRUE(img) << img.error().message();
            EXPECT_EQ(samples_of(*img), s.samples);
            continue;
        }
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().message(), c.message);
    }
}

TEST(Rw2, CodeTable) {
    std::vector<std::uint16_t> pairs(34, 0);
    const auto set = [&](int cat, int len, int code) {
        pairs[2 * cat] = static_cast<std::uint16_t>(len);
        pairs[2 * cat + 1] = static_cast<std::uint16_t>(code);
    };
    set(2, 2, 0b01);
    set(5, 4, 0b0110);
    auto t = vendor::rw2::code_table(pairs);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)[0b0110'0000'0000].category, 2);  // category 5 can never be reached
    EXPECT_EQ((*t)[0b0110'0000'0000].length, 2);
    EXPECT_EQ((*t)[0].length, 0);
    set(5, 3, 0b101);
    set(7, 3, 0b101);
    EXPECT_EQ(vendor::rw2::code_table(pairs).error().message(),
              "corrupt raw data: RW2 format 8: two categories with the same code");
    set(7, 3, 9);
    EXPECT_EQ(vendor::rw2::code_table(pairs).error().message(),
              "corrupt raw data: RW2 format 8: code longer than its length");
    set(7, 13, 1);
    EXPECT_EQ(vendor::rw2::code_table(pairs).error().message(),
              "unsupported raw variant: RW2 format 8: 13-bit code");
}

TEST(Rw2, DistortionRecord) {
    const auto record = [](std::int16_t b4, std::int16_t scale, std::int16_t a, std::int16_t c,
                           std::uint16_t n, std::uint16_t enable) {
        std::vector<std::uint8_t> r(26, 0);
        const auto put = [&](std::size_t at, std::uint16_t v) {
            r[at] = static_cast<std::uint8_t>(v);
            r[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        put(8, static_cast<std::uint16_t>(b4));
        put(10, static_cast<std::uint16_t>(scale));
        put(14, enable);
        put(16, static_cast<std::uint16_t>(a));
        put(22, static_cast<std::uint16_t>(c));
        put(24, n);
        return r;
    };
    EXPECT_FALSE(vendor::rw2::distortion(record(0, 0, 0, 0, 2000, 1), 4000, 3000));
    EXPECT_FALSE(vendor::rw2::distortion(record(0, 0, -1000, 0, 2000, 0), 4000, 3000));
    auto r = record(0, 0, -300, 0, 2000, 1);
    r.pop_back();
    EXPECT_FALSE(vendor::rw2::distortion(r, 4000, 3000));
    auto k = vendor::rw2::distortion(record(0, 0, -300, 0, 2000, 1), 4000, 3000);
    ASSERT_TRUE(k);
    // The fit maps x to the undistorted radius: near-identity with a positive cubic term for barrel
    // correction, and exactly 0 at the centre.
    EXPECT_NEAR((*k)[0], 1.0, 0.05);
    EXPECT_GT((*k)[1], 0.0);

    Rw2Spec s;
    s.width = 40;
    s.height = 30;
    s.bits = 14;
    s.raw_format = 7;
    s.samples.assign(1200, 100);
    test::Rw2Tag t{281, 7, 26, record(0, 0, -300, 0, 20, 1)};
    s.extra = {t};
    auto img = decode(*encode_rw2(s));
    ASSERT_TRUE(img);
    ASSERT_EQ(img->opcodes.list3.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<op::WarpRectilinear>(img->opcodes.list3[0]));
}

TEST(Rw2, RealStrippedAndMalformedFiles) {
    auto lx3 = test::sample("raw/rw2/exiftool_Panasonic_LX3_stripped.rw2");
    if (!lx3) GTEST_SKIP() << "sample raw/rw2/exiftool_Panasonic_LX3_stripped.rw2 not found";
    EXPECT_EQ(probe(*lx3), static_cast<std::uint8_t>(RawFormat::Rw2));
    // The header is read (the same refusal as a full decode: the strip is missing), and the metadata.
    const char* refusal = "corrupt raw data: RW2 raw data truncated (22 of 11721024 bytes)";
    auto img = decode(*lx3);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message(), refusal);
    auto info = probe_info(*lx3);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), refusal);
    const auto md = meta::extract(*lx3);
    EXPECT_EQ(md.make.value_or(""), "Panasonic");
    EXPECT_EQ(md.model.value_or(""), "DMC-LX3");
    for (const char* m : {"raw/malformed/exiv2_issue_839_poc.rw2", "raw/malformed/mei_issue419.rw2"}) {
        auto f = test::sample(m);
        if (!f) continue;
        auto r = decode(*f);
        EXPECT_FALSE(r) << m;
        (void)probe_info(*f);
    }
}

}  // namespace
}  // namespace vm::raw

namespace vm::raw {
namespace {

// The IFD0 of a real camera (the stripped DMC-LX3 sample, raw format 4, 3724 × 2754, data at 12,322)
// with entries rewritten in place, followed by synthetic data: LibRaw reads such a file as that camera.
std::vector<std::uint8_t> lx3_with(std::vector<std::uint8_t> head, const Variant& v, unsigned width) {
    head.resize(12322);
    const std::size_t ifd = head[4] | (head[5] << 8);
    const std::size_t n = head[ifd] | (head[ifd + 1] << 8);
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * n; e += 12) {
        const unsigned tag = head[e] | (head[e + 1] << 8);
        const auto set = [&](unsigned value) {
            head[e + 8] = static_cast<std::uint8_t>(value);
            head[e + 9] = static_cast<std::uint8_t>(value >> 8);
        };
        if (tag == 10) set(v.bits);
        if (tag == 2) set(width);
        if (tag == 11 && v.compression) set(*v.compression);
        if (tag == 45) {
            if (v.raw_format)
                set(*v.raw_format);
            else
                head[e] = 44;  // no raw format tag: an unknown tag in its place
        }
    }
    return head;
}

// LibRaw reads the synthetic data behind a real camera's header and must unpack our samples.
TEST(Rw2, LibRawReadsTheSameSamples) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) not installed";
    auto lx3 = test::sample("raw/rw2/exiftool_Panasonic_LX3_stripped.rw2");
    if (!lx3) GTEST_SKIP() << "sample raw/rw2/exiftool_Panasonic_LX3_stripped.rw2 not found";
    test::TempDir dir;
    for (const Variant& v : kVariants) {
        // LibRaw 0.20 reads formats 4 and 5 as we do; it rearranges a short final section too, where we
        // read it as it is, so only the complete sections are compared. It reads format 2 and the
        // 16-bit words behind a tag-280 offset as format 4 and refuses formats 6 and 7 in this header
        // (the next test shows it for the formats).
        if (v.raw_format != 4 && v.raw_format != 5) continue;
        SCOPED_TRACE(v.name);
        Rw2Spec s;
        // LibRaw restarts blocks at each row: a width of whole blocks reads the same either way.
        const unsigned per = v.raw_format == 4 || (v.raw_format == 6 && v.bits == 12) ? 14
                             : v.raw_format == 6                                      ? 11
                             : v.bits == 12                                           ? 10
                                                                                      : 9;
        s.width = 3724 / per * per;
        s.height = 2754;
        s.bits = v.bits;
        s.raw_format = v.raw_format;
        s.compression = v.compression;
        s.samples = walk(std::size_t{s.width} * s.height, v.lo, v.hi, v.step, 11);
        auto ours = encode_rw2(s);
        ASSERT_TRUE(ours);
        auto file = lx3_with(*lx3, v, s.width);
        const std::size_t pixels = s.samples.size();
        const std::size_t data = !v.raw_format ? 2 * pixels
                                 : v.raw_format == 4 || (v.raw_format == 6 && v.bits == 12)
                                     ? (pixels + 13) / 14 * 16
                                 : v.raw_format == 6 ? (pixels + 10) / 11 * 16
                                 : v.bits == 12      ? (pixels + 9) / 10 * 16
                                                     : (pixels + 8) / 9 * 16;
        file.insert(file.end(), ours->end() - static_cast<std::ptrdiff_t>(data), ours->end());
        auto back = decode(file);
        ASSERT_TRUE(back) << back.error().message();
        ASSERT_EQ(samples_of(*back), s.samples);

        const std::string path = dir.path() + "/p.rw2";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        auto ran = test::run({"unprocessed_raw", "p.rw2"}, dir.path());
        auto pgm = test::read_file(path + ".pgm");
        std::optional<test::Pnm> lr;
        if (ran && pgm) lr = test::parse_pnm(*pgm);
        const std::size_t complete = std::min(pixels, data / 16384 * 1024 * per);
        ASSERT_TRUE(lr) << "LibRaw did not read the file";
        ASSERT_EQ(lr->width, s.width);
        ASSERT_EQ(lr->height, s.height);
        std::size_t same = 0;
        for (std::size_t i = 0; i < complete; ++i) same += lr->samples[i] == s.samples[i];
        EXPECT_EQ(same, complete);
        std::remove((path + ".pgm").c_str());
    }
}

}  // namespace
}  // namespace vm::raw

namespace vm::raw {
namespace {

// LibRaw 0.20 has no reader of its own for raw formats 2, 6, 7 and 8: a format-4 stream labelled 2, 3
// or 8 gives it the format-4 samples (so it reads those formats' blocks as format 4's), and one labelled
// 6 or 7 it refuses to open, in this camera's header as in those of the S1, S1R, S5, G9 and GH5.
TEST(Rw2, LibRawReadsOtherRawFormatsAsFormat4OrRefusesThem) {
    if (!test::have_peer(test::Peer::libraw)) GTEST_SKIP() << "LibRaw's unprocessed_raw is not installed";
    auto lx3 = test::sample("raw/rw2/exiftool_Panasonic_LX3_stripped.rw2");
    if (!lx3) GTEST_SKIP() << "sample raw/rw2/exiftool_Panasonic_LX3_stripped.rw2 not found";
    const Variant& four = kVariants[3];
    ASSERT_EQ(four.raw_format, 4);
    Rw2Spec s;
    s.width = 3724 / 14 * 14;
    s.height = 2754;
    s.bits = 12;
    s.raw_format = 4;
    s.samples = walk(std::size_t{s.width} * s.height, four.lo, four.hi, four.step, 11);
    const auto ours = encode_rw2(s);
    ASSERT_TRUE(ours);
    const std::size_t pixels = s.samples.size(), data = (pixels + 13) / 14 * 16,
                      complete = std::min(pixels, data / 16384 * 1024 * 14);
    for (const std::uint16_t label : {2, 3, 8, 6, 7}) {
        SCOPED_TRACE(label);
        Variant v = four;
        v.raw_format = label;
        auto file = lx3_with(*lx3, v, s.width);
        file.insert(file.end(), ours->end() - static_cast<std::ptrdiff_t>(data), ours->end());
        const auto lr = test::peer_samples(test::Peer::libraw, file, "rw2");
        if (label == 6 || label == 7) {
            EXPECT_FALSE(lr) << "LibRaw opened the file";
            continue;
        }
        ASSERT_TRUE(lr) << "LibRaw did not read the file";
        ASSERT_EQ(lr->samples.size(), pixels);
        EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(complete),
                               lr->samples.begin()));
    }
}

// A format-8 file of a few hundred bytes that declares a 32,768 × 32,768 strip fails without
// allocating the image.
TEST(Rw2, TinyStripCannotClaimAHugeImage) {
    Rw2Spec s;
    s.width = 2;
    s.height = 2;
    s.bits = 14;
    s.raw_format = 8;
    s.samples = {100, 200, 300, 400};
    s.extra = {test::rw2_shorts(2, {32768}), test::rw2_shorts(3, {32768}), test::rw2_shorts(71, {1, 32768}),
               test::rw2_shorts(72, {1, 32768})};
    auto file = encode_rw2(s);
    ASSERT_TRUE(file);
    ASSERT_LT(file->size(), 1000u);
    // With a memory gate that allows the picture, the decoder's own check of the strip refuses it.
    const auto old = codecs::set_memory_gate([](std::uint64_t) { return true; });
    auto img = decode(*file);
    codecs::set_memory_gate(old);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message(), "corrupt raw data: RW2 format 8: strip data ends at row 0 of 32768");
    EXPECT_TRUE(decode_with(*file, true));
}

}  // namespace
}  // namespace vm::raw
