/*
 * Encodes synthetic images and a sample photo to JPEG and checks the bytes in two ways: by
 * decoding them again with libjpeg, and by walking markers in the raw file. The strip planner, the
 * block reader and the forward transform of jpeg_par are also called directly with small inputs
 * whose results can be worked out by hand. The generators gradient and pin_pattern depend on
 * nothing but their arguments, so a failure can be repeated exactly. The tests keep no state
 * between them and can run in any order. Tests that expect success unwrap the Result through must,
 * while refusals compare the string made by encode_error.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <codecs/encode.hpp>
#include <codecs/jpeg_par.hpp>
#include <numeric>

#include "encode_support.hpp"

namespace vm::codecs {
namespace {

using test::libjpeg_decode;
using U8 = std::span<const std::uint8_t>;

// The image borrows the samples through a span and copies nothing, so the vector passed in must
// outlive every use of the returned EncodeImage.
EncodeImage view(const std::vector<std::uint8_t>& s, std::uint32_t w, std::uint32_t h, std::uint8_t ch) {
    return EncodeImage{U8(s), w, h, ch};
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot stand in a
// function that returns a value. A failed encode is therefore recorded with its error text and the
// test goes on with an empty vector.
std::vector<std::uint8_t> must(Result<std::vector<std::uint8_t>> r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : std::vector<std::uint8_t>{};
}

// Folds success and failure into one string, so a single EXPECT_EQ covers both and a mismatch
// prints the actual error text.
std::string encode_error(Result<std::vector<std::uint8_t>> r) {
    return r ? "ok" : r.error().text();
}

// The APPn segments of a file as libjpeg reports them.
std::vector<test::JpegMarker> app_segments(const std::vector<std::uint8_t>& f) {
    auto d = libjpeg_decode(f);
    EXPECT_TRUE(d);
    // An undecodable file gives an empty list, so callers assert the segment count before they
    // index into it.
    return d ? d->markers : std::vector<test::JpegMarker>{};
}

// A smooth synthetic gradient with some texture, for cases that need no photograph.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, int ch) {
    // The cast to size_t comes first so that the product is not computed in 32 bits.
    std::vector<std::uint8_t> v(std::size_t(w) * h * ch);
    // Channels get different slopes, and the xor term adds 0 to 7 of texture. At x=10, y=4, c=1
    // the value is 20 + 8 + ((10^4)&7 = 6) = 34. Sums above 255 wrap, so larger images contain
    // sharp jumps as well as ramps.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                v[(std::size_t(y) * w + x) * ch + c] =
                    std::uint8_t((x * (c + 1) + y * (3 - c) + ((x ^ y) & 7)) & 0xFF);
    return v;
}

// Counts of restart markers in the entropy-coded data and whether a DRI segment is present.
struct Scan {
    int restarts = 0;
    bool rst_in_order = true;
    // The restart interval in MCUs, or -1 when the header holds no DRI segment.
    int dri = -1;
};
// Works in two phases: header segments are skipped by their length fields, then the scan data is
// searched byte by byte, since entropy-coded data has no lengths. A stuffed 0xFF 0x00 pair falls
// outside D0 to D7 and is not counted.
Scan scan_markers(const std::vector<std::uint8_t>& f) {
    Scan s;
    // Starts behind the two-byte SOI marker, which has no length field.
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const int m = f[i + 1];
        const std::size_t len = (std::size_t(f[i + 2]) << 8) | f[i + 3];
        if (m == 0xDD) s.dri = (f[i + 4] << 8) | f[i + 5];
        // The stored length counts its own two bytes but not the marker, hence the extra 2. This
        // must happen before the SOS check below, so that i ends on the first entropy-coded byte.
        i += 2 + len;
        if (m == 0xDA) break;
    }
    for (; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) {
            // Restart numbers cycle through 0 to 7: the tenth marker is met with restarts == 9 and
            // must be 0xD1.
            if (f[i + 1] != 0xD0 + s.restarts % 8) s.rst_in_order = false;
            ++s.restarts;
        }
    return s;
}

// libjpeg's own standard tables: quantisation at a quality, Huffman from Annex K.
struct StdTables {
    std::array<std::array<std::uint16_t, 64>, 2> quant{};
    // Entry k is the number of codes of length k, for k from 1 to 16. Entry 0 is unused, as in
    // libjpeg's JHUFF_TBL.
    std::array<std::uint8_t, 17> dc_bits[2]{}, ac_bits[2]{};
    std::vector<std::uint8_t> dc_vals[2], ac_vals[2];
};
// Asks libjpeg for its defaults without compressing anything: the parameter calls alone fill the
// tables, which are then copied out.
StdTables libjpeg_std_tables(int quality) {
    StdTables t;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be attached before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // jpeg_set_defaults derives its settings from the input colour space, so this must be set
    // first.
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    // TRUE forces baseline tables, which caps the steps at 255. At quality 1 the scale is 5000 %,
    // so a base value of 16 would become 800 and is held at 255.
    jpeg_set_quality(&c, quality, TRUE);
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 64; ++i) t.quant[k][i] = c.quant_tbl_ptrs[k]->quantval[i];
        // libjpeg-turbo fills the standard Huffman tables lazily; build them the way it documents.
        JHUFF_TBL* dc = c.dc_huff_tbl_ptrs[k];
        JHUFF_TBL* ac = c.ac_huff_tbl_ptrs[k];
        if (dc != nullptr) {
            std::copy(std::begin(dc->bits), std::end(dc->bits), t.dc_bits[k].begin());
            // The number of symbols is not stored; it is the sum of the sixteen length counts,
            // with the unused entry 0 left out.
            t.dc_vals[k].assign(dc->huffval, dc->huffval + std::accumulate(dc->bits + 1, dc->bits + 17, 0));
        }
        if (ac != nullptr) {
            std::copy(std::begin(ac->bits), std::end(ac->bits), t.ac_bits[k].begin());
            t.ac_vals[k].assign(ac->huffval, ac->huffval + std::accumulate(ac->bits + 1, ac->bits + 17, 0));
        }
    }
    // Frees the tables that the pointers above refer to, which is why t holds copies of the
    // values.
    jpeg_destroy_compress(&c);
    return t;
}

TEST(EncodeJpeg, WritesTheStandardTablesOfLibjpeg) {
    const auto px = gradient(40, 24, 3);
    // Covers both branches of libjpeg's quality scaling, below 50 and from 50 up, and both ends of
    // the range.
    for (int q : {50, 75, 90, 100, 10, 1}) {
        SCOPED_TRACE(q);
        const auto file = must(encode_jpeg(view(px, 40, 24, 3), std::uint8_t(q), Subsampling::S444, {}));
        const auto d = libjpeg_decode(file);
        ASSERT_TRUE(d);
        const auto ref = libjpeg_std_tables(q);
        EXPECT_EQ(d->quant[0], ref.quant[0]);
        EXPECT_EQ(d->quant[1], ref.quant[1]);
        // Quality 50 scales by 100 %, so the base tables appear unchanged and two entries can be
        // checked as literals. Entries 0 and 63 hold the same place in zigzag and in row order.
        if (q == 50) {
            // The Huffman tables come only from the file's DHT segments.
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(d->dc_bits[k], ref.dc_bits[k]);
                EXPECT_EQ(d->dc_vals[k], ref.dc_vals[k]);
                EXPECT_EQ(d->ac_bits[k], ref.ac_bits[k]);
                EXPECT_EQ(d->ac_vals[k], ref.ac_vals[k]);
            }
            EXPECT_EQ(d->quant[0][0], 16);   // K.1 unchanged
            EXPECT_EQ(d->quant[1][63], 99);  // K.2 unchanged
        }
    }
    // At quality 100 the scale is 0, and entries that would become 0 are raised to 1, the smallest
    // legal step.
    EXPECT_EQ(jpeg_par::quant_table(false, 100), (std::array<std::uint8_t, 64>{} = [] {
                  std::array<std::uint8_t, 64> a;
                  a.fill(1);
                  return a;
              }()));
    // Qualities outside 1 to 100 are clamped, not refused: 0 gives the bytes of 1, and 200 those
    // of 100.
    EXPECT_EQ(jpeg_par::quant_table(true, 0), jpeg_par::quant_table(true, 1));
    EXPECT_EQ(encode_jpeg(view(px, 40, 24, 3), 0, Subsampling::S444, {}),
              encode_jpeg(view(px, 40, 24, 3), 1, Subsampling::S444, {}));
    EXPECT_EQ(encode_jpeg(view(px, 40, 24, 3), 200, Subsampling::S444, {}),
              encode_jpeg(view(px, 40, 24, 3), 100, Subsampling::S444, {}));
}

TEST(EncodeJpeg, PhotoRoundTripsThroughLibjpegWithinQualityError) {
    const auto photo = test::sample_photo(2);
    if (!photo) GTEST_SKIP() << "sample jpeg/IMG_5910.jpg not found";
    const auto w = std::uint32_t(photo->width), h = std::uint32_t(photo->height);
    struct Case {
        int quality;
        Subsampling sub;
    };
    // The error must be that of the quality: libjpeg-turbo's own encoder (cjpeg's library, at its
    // defaults) at the same quality and sampling is the yardstick. At quality 100 the steps are all 1 and
    // the 8-bit YCbCr samples decide: this photograph came from a JPEG, and only samples rounded to 8 bits
    // find its YCbCr values again.
    for (const Case c :
         {Case{50, Subsampling::S444}, Case{50, Subsampling::S420}, Case{90, Subsampling::S444},
          Case{100, Subsampling::S444}, Case{100, Subsampling::S420}}) {
        const auto file = must(encode_jpeg(view(photo->pixels, w, h, 3), std::uint8_t(c.quality), c.sub, {}));
        const auto d = libjpeg_decode(file);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->width, int(w));
        ASSERT_EQ(d->height, int(h));
        // In 4:2:0 luma is sampled twice as densely as chroma in each direction, which shows as a
        // horizontal factor of 2.
        EXPECT_EQ(d->h_samp, c.sub == Subsampling::S420 ? 2 : 1);
        const double p = test::psnr(photo->pixels, d->pixels);
        const auto ref_file =
            test::libjpeg_encode(photo->pixels, int(w), int(h), 3, c.quality, c.sub == Subsampling::S420);
        const double ref = test::psnr(photo->pixels, libjpeg_decode(ref_file)->pixels);
        std::printf("quality %d %s: ours %zu bytes PSNR %.2f dB, libjpeg-turbo %zu bytes PSNR %.2f dB\n",
                    c.quality, c.sub == Subsampling::S420 ? "4:2:0" : "4:4:4", file.size(), p,
                    ref_file.size(), ref);
        // The margin is relative to the reference: 0.5 dB normally, 0.1 dB at quality 100, where
        // quantisation hardly adds any error.
        EXPECT_GT(p, ref - (c.quality == 100 ? 0.1 : 0.5)) << "quality " << c.quality;
        // An absolute floor beside the relative one: with a reference of 30.2 dB, a result of 29.8
        // dB would pass the check above but fails here.
        EXPECT_GT(p, 30.0) << "quality " << c.quality;
    }
}

TEST(EncodeJpeg, GreyAndGreyAlpha) {
    // 33×17 leaves one pixel over after whole 8×8 blocks in both directions, so the padding at the
    // edges is covered too.
    const auto grey = gradient(33, 17, 1);
    std::vector<std::uint8_t> ga(grey.size() * 2), ga2;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        ga[2 * i] = grey[i];
        ga[2 * i + 1] = std::uint8_t(i * 7);
    }
    ga2 = ga;
    // With alpha zero everywhere, an encoder that multiplied by alpha would write a black image
    // and the comparison below would fail.
    for (std::size_t i = 0; i < grey.size(); ++i) ga2[2 * i + 1] = 0;
    const auto a = must(encode_jpeg(view(grey, 33, 17, 1), 90, Subsampling::S420, {}));
    EXPECT_EQ(a, must(encode_jpeg(view(ga, 33, 17, 2), 90, Subsampling::S420, {})));
    // The sampling differs from that of a on purpose: a single component has no chroma to reduce,
    // so the bytes must still be equal.
    EXPECT_EQ(a, must(encode_jpeg(view(ga2, 33, 17, 2), 90, Subsampling::S444, {})));
    const auto d = libjpeg_decode(a);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->components, 1);
    EXPECT_GT(test::psnr(grey, d->pixels), 35.0);
    // One DQT and two DHT segments.
    int dqt = 0, dht = 0;
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        if (a[i] != 0xFF) continue;
        dqt += a[i + 1] == 0xDB;
        dht += a[i + 1] == 0xC4;
        // Stops at SOS so that scan data is not searched for table markers.
        if (a[i + 1] == 0xDA) break;
    }
    // One component needs one quantisation table and a DC and an AC Huffman table; chroma tables
    // would make the counts 2 and 4.
    EXPECT_EQ(dqt, 1);
    EXPECT_EQ(dht, 2);
    // RGBA: the alpha is ignored.
    const auto rgb = gradient(20, 20, 3);
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < 400; ++i)
        rgba.insert(rgba.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], std::uint8_t(i)});
    EXPECT_EQ(must(encode_jpeg(view(rgb, 20, 20, 3), 80, Subsampling::S420, {})),
              must(encode_jpeg(view(rgba, 20, 20, 4), 80, Subsampling::S420, {})));
}

// Restart markers stand between strips, so their count is the number of strips less one, and the
// interval is MCUs per row times rows per strip. The 24×504 grey image has 3 MCUs in each of 63
// rows: interval 3, 62 markers. An image with a single strip has neither DRI nor markers.
TEST(EncodeJpeg, StripPlanAndRestartMarkers) {
    struct Case {
        std::uint32_t w, h;
        std::uint8_t ch;
        Subsampling sub;
        int dri;       // -1: none
        int restarts;  // markers in the scan
    };
    const Case cases[] = {
        {1, 1, 1, Subsampling::S444, -1, 0},
        {9, 9, 3, Subsampling::S420, -1, 0},             // one 16×16 MCU, chroma 5×5
        {24, 63 * 8, 1, Subsampling::S444, 3, 62},       // 63 MCU rows: one strip per row
        {800, 640 * 8, 1, Subsampling::S444, 1000, 63},  // 640 rows of 100 MCUs: strips of 10 rows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto px = gradient(c.w, c.h, c.ch);
        const auto file = must(encode_jpeg(view(px, c.w, c.h, c.ch), 75, c.sub, {}));
        const auto s = scan_markers(file);
        EXPECT_EQ(s.dri, c.dri);
        EXPECT_EQ(s.restarts, c.restarts);
        EXPECT_TRUE(s.rst_in_order);
        const auto d = libjpeg_decode(file);
        ASSERT_TRUE(d);
        EXPECT_GT(test::psnr(px, d->pixels), 28.0);
    }
    // The 16-bit restart interval caps the strip height of very wide images.
    EXPECT_EQ(jpeg_par::plan_strips(8192, 512).rows_per_strip, 7u);
    // Eight rows of 8192 MCUs would be 65536, one more than the 16-bit interval holds, so strips
    // get 7 rows. 512 / 7 is 73.1, which rounds up to 74 strips, the last one shorter.
    EXPECT_EQ(jpeg_par::plan_strips(8192, 512).strips, 74u);
    EXPECT_EQ(jpeg_par::plan_strips(100, 640).rows_per_strip, 10u);
    EXPECT_EQ(jpeg_par::plan_strips(100, 640).strips, 64u);
    EXPECT_EQ(jpeg_par::plan_strips(5, 127).strips, 127u);  // below 128 rows: one strip per row
    // From 128 rows on, strips grow to two rows, which halves their number from one row to the
    // next.
    EXPECT_EQ(jpeg_par::plan_strips(5, 128).strips, 64u);
    // A 1×1 image: the block holds the pixel's value everywhere, so the decoded pixel is exact.
    const std::vector<std::uint8_t> one{77};
    // The level-shifted value is 77 - 128 = -51, so the DC coefficient is 8 × -51 = -408, a whole
    // number that a step of 1 keeps exactly.
    const auto d = libjpeg_decode(must(encode_jpeg(view(one, 1, 1, 1), 100, Subsampling::S444, {})));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->pixels[0], 77);
}

TEST(EncodeJpeg, PlaneBlockRepeatsEdgesAndEntropyBytesAreStuffed) {
    // Six samples, three wide and two high, so block 0,0 has to fill five columns and six rows by
    // repetition.
    jpeg_par::Plane p{{1, 2, 3, 4, 5, 6}, 3, 2};
    float b[64];
    p.block(0, 0, b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[7], 3);  // last column repeated
    EXPECT_EQ(b[8], 4);
    EXPECT_EQ(b[63], 6);  // last row and column repeated
    // Noise makes 0xFF bytes likely; each must be followed by 0x00 or a restart/EOI marker.
    std::vector<std::uint8_t> noise(64 * 64 * 3);
    std::uint32_t x = 12345;
    // A fixed seed keeps the noise repeatable. The top byte is taken because the low bits of such
    // a generator have short periods.
    for (auto& v : noise) v = std::uint8_t((x = x * 1103515245 + 12345) >> 24);
    const auto f = must(encode_jpeg(view(noise, 64, 64, 3), 100, Subsampling::S444, {}));
    std::size_t sos = 0;
    for (std::size_t i = 2; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    // Zero means that no SOS was found, since the search starts at 2.
    ASSERT_NE(sos, 0u);
    int ff = 0;
    // The SOS segment for three components takes 14 bytes: marker 2, length 2, count 1, three
    // pairs 6, and 3 closing bytes. The search thus starts at the first entropy-coded byte.
    for (std::size_t i = sos + 14; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF) {
            ++ff;
            const auto n = f[i + 1];
            EXPECT_TRUE(n == 0x00 || (n >= 0xD0 && n <= 0xD7) || n == 0xD9) << i;
            // Steps over the second byte of the pair, so it is not examined as the start of
            // another.
            ++i;
        }
    // The 64 rows make 8 strips, hence 7 restart markers plus EOI, 8 in total. More than 8 proves
    // that at least one stuffed 0xFF was really met.
    EXPECT_GT(ff, 8);
    EXPECT_TRUE(libjpeg_decode(f));
}

TEST(EncodeJpeg, ForwardDctMatchesTheDefinition) {
    // With every quantisation step 1 each output is the rounded coefficient of the JPEG DCT,
    // F(u,v) = ¼ C(u) C(v) Σ f(x,y) cos((2x+1)uπ/16) cos((2y+1)vπ/16); the float AAN transform may land one
    // step off where the exact value is close to a half.
    std::array<std::uint8_t, 64> ones;
    ones.fill(1);
    const auto div = jpeg_par::divisors(ones);
    std::uint32_t seed = 7;
    int worst = 0;
    for (int trial = 0; trial < 200; ++trial) {
        float in[64];
        // The top byte less 128 gives -128 to 127, the range of level-shifted 8-bit samples.
        for (auto& v : in) v = float(int((seed = seed * 1664525 + 1013904223) >> 24) - 128);
        std::int16_t out[64];
        jpeg_par::fdct_quant(in, div, out);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                // Evaluates the double sum directly, slowly but independently of the fast
                // transform. Output is indexed row by row, with the vertical frequency v as the
                // row.
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
                               std::cos((2 * y + 1) * v * M_PI / 16);
                const double f = 0.25 * (u == 0 ? M_SQRT1_2 : 1.0) * (v == 0 ? M_SQRT1_2 : 1.0) * sum;
                worst = std::max(worst, std::abs(out[v * 8 + u] - int(std::lround(f))));
            }
    }
    EXPECT_LE(worst, 1);
    // Large values saturate instead of wrapping.
    float big[64];
    // A constant block of 1e9 has a DC value of 8e9, beyond even a 32-bit integer, so the limit
    // must be applied before any narrowing to that size.
    std::fill(std::begin(big), std::end(big), 1e9f);
    std::int16_t out[64];
    jpeg_par::fdct_quant(big, div, out);
    EXPECT_EQ(out[0], 32767);
}

// The strip plan takes only the image's MCU dimensions, not the thread count, so scheduling must
// not show in the bytes.
TEST(EncodeJpeg, SameBytesWithOneAndEightThreads) {
    const auto photo = test::sample_photo(1);
    const std::vector<std::uint8_t> synth = gradient(1394, 930, 3);
    // Binds to whichever buffer exists without copying it. The size below is fixed at 1394×930, so
    // the sample photo has to have those dimensions.
    const auto& px = photo ? photo->pixels : synth;
    for (auto sub : {Subsampling::S444, Subsampling::S420}) {
        std::vector<std::uint8_t> one, eight;
        {
            // The limit lasts as long as this object. Separate scopes are needed because TBB
            // applies the smallest of the active limits, so an overlap would hold the second run
            // to one thread.
            tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
            one = must(encode_jpeg(view(px, 1394, 930, 3), 85, sub, {}));
        }
        {
            tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
            eight = must(encode_jpeg(view(px, 1394, 930, 3), 85, sub, {}));
        }
        EXPECT_EQ(one, eight);
    }
}

// Smooth ramps, a hard edge, flat patches and a square of noise: long zero runs, dense blocks, 0xFF bytes.
std::vector<std::uint8_t> pin_pattern(std::uint32_t w, std::uint32_t h, int ch) {
    std::vector<std::uint8_t> v(std::size_t(w) * h * ch);
    std::uint32_t noise = 2463534242u;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                // The generator advances for every sample, used or not, so the noise at a position
                // does not depend on which of the areas below cover it.
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // The later assignments override the earlier ones: ramp, inversion of the right
                // half, flat patches, then noise. Patches of 24×20 repeat every 64×48 pixels with
                // values 60, 100, 140 and 180 by channel. Changing a constant or the order here
                // invalidates the pinned digests.
                int s = int((x * (c + 2) + y * (4 - c)) / 3) & 0xFF;
                if (x > w / 2) s = 255 - s;
                if (x % 64 < 24 && y % 48 < 20) s = 40 * c + 60;
                if (x > w / 4 && x < w / 3 + 9 && y > h / 3) s = int(noise >> 24);
                v[(std::size_t(y) * w + x) * ch + c] = std::uint8_t(s);
            }
    return v;
}

// Each byte is mixed in before the multiplication, so the result depends on the order of the bytes
// too. The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const auto b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

TEST(EncodeJpeg, OutputBytesArePinned) {
    // Digests of the files as the encoder wrote them before its eight-lane copy existed, for
    // sizes with partial blocks and MCUs, odd 4:2:0 edges, strips of several MCU rows, grey, RGB and
    // RGBA, qualities 1 to 100. Any change of a byte shows here.
    struct Case {
        std::uint32_t width, height;
        std::uint8_t channels, quality;
        bool sub420;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {1, 1, 1, 90, false, 0x8469230b87376d0bull},     {9, 9, 3, 75, true, 0x75dde99ef22b4880ull},
        {37, 23, 3, 100, false, 0x43e64c6d404edf91ull},  {37, 23, 4, 50, true, 0x92714545b4ab626dull},
        {250, 131, 3, 90, true, 0x816f6b230b35e197ull},  {250, 131, 1, 1, false, 0x8b686e98e3962c70ull},
        {1001, 67, 3, 90, false, 0x198fbe0a7721e0c9ull}, {1001, 67, 4, 75, true, 0x662f21e3e1ebfb41ull},
        {33, 1300, 3, 50, true, 0x534c1d792b4e7831ull},  {640, 520, 3, 92, false, 0x5263cc561460f089ull},
        {640, 520, 3, 75, true, 0x6558a86c82b26c61ull},  {640, 520, 1, 50, false, 0xa761fbc425dad476ull}};
    for (const Case& c : cases) {
        const auto px = pin_pattern(c.width, c.height, c.channels);
        // Calls jpeg_par::encode directly, which returns the bytes themselves rather than a
        // Result.
        const auto f = jpeg_par::encode(px, c.width, c.height, c.channels, c.quality, c.sub420, {});
        EXPECT_EQ(fnv1a(f), c.digest) << c.width << "x" << c.height << " " << int(c.channels)
                                      << " channels, q" << int(c.quality) << (c.sub420 ? " 4:2:0" : " 4:4:4");
    }
}

TEST(EncodeJpeg, DefaultJfifOnlyWithoutAnApp0Segment) {
    const std::vector<std::uint8_t> px{50, 60, 70, 80};
    const auto plain = jpeg_par::encode(px, 2, 2, 1, 90, false, {});
    // SOI followed by an 18-byte APP0 segment: length 16, identifier, version 1.2, units 0,
    // density 1 by 1, no thumbnail.
    const std::vector<std::uint8_t> jfif{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',
                                         0,    1,    2,    0,    0, 1,  0,   1,   0,   0};
    EXPECT_TRUE(std::equal(jfif.begin(), jfif.end(), plain.begin()));
    const jpeg_par::Segment own[] = {{jpeg_par::kApp0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0}}};
    const auto with = jpeg_par::encode(px, 2, 2, 1, 90, false, own);
    // The caller's payload is 14 bytes, as long as the default one, so equal sizes show that it
    // replaced the default segment instead of joining it.
    EXPECT_EQ(with.size(), plain.size());
    // Byte 13 follows SOI (2), marker (2), length (2), the identifier with its zero (5) and the
    // version (2).
    EXPECT_EQ(with[13], 1);  // the caller's units
    EXPECT_EQ(app_segments(with).size(), 1u);
}

TEST(EncodeJpeg, Refusals) {
    // Large enough for the 65536-pixel cases, so that these are refused for their dimensions and
    // not for a short buffer. Likewise px16 holds exactly the 12 samples a 2×2 RGB image needs.
    const std::vector<std::uint8_t> px(65536 * 3);
    const std::vector<std::uint16_t> px16(12);
    const std::vector<std::uint8_t> few(11);
    struct Case {
        EncodeImage image;
        const char* text;
    };
    const Case cases[] = {
        {EncodeImage{U8(px), 0, 10, 3}, "encode error: zero dimension"},
        {EncodeImage{U8(px), 2, 2, 5}, "encode error: unsupported channel count 5"},
        {EncodeImage{U8(few), 2, 2, 3}, "encode error: sample buffer too short: 11 < 12"},
        {EncodeImage{std::span<const std::uint16_t>(px16), 2, 2, 3},
         "encode error: JPEG needs 8-bit samples"},
        {EncodeImage{U8(px), 65536, 1, 1}, "encode error: JPEG dimensions are limited to 65535"},
        {EncodeImage{U8(px), 1, 65536, 1}, "encode error: JPEG dimensions are limited to 65535"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_error(encode_jpeg(c.image, 90, Subsampling::S444, {})), c.text);
    // 65535 is the largest size that the 16-bit fields of the frame header can hold.
    EXPECT_EQ(encode_error(encode_jpeg(EncodeImage{U8(px), 65535, 1, 1}, 90, Subsampling::S444, {})), "ok");
    // A longer slice than needed is fine.
    EXPECT_EQ(encode_error(encode_jpeg(EncodeImage{U8(px), 4, 4, 3}, 90, Subsampling::S444, {})), "ok");
}

TEST(EncodeJpeg, MetadataSegmentsAndTheirLimits) {
    const auto px = gradient(16, 16, 3);
    const auto img = view(px, 16, 16, 3);
    auto with = [&](EncodeMeta m) { return encode_jpeg(img, 90, Subsampling::S444, m); };

    // Density.
    for (auto [ppi, expect] :
         {std::pair{std::optional<std::uint16_t>{}, std::vector<std::uint8_t>{0, 0, 1, 0, 1}},
          std::pair{std::optional<std::uint16_t>{0}, std::vector<std::uint8_t>{0, 0, 1, 0, 1}},
          std::pair{std::optional<std::uint16_t>{300}, std::vector<std::uint8_t>{1, 1, 0x2C, 1, 0x2C}}}) {
        const auto segs = app_segments(must(with({.ppi = ppi})));
        ASSERT_EQ(segs.size(), 1u);
        EXPECT_EQ(segs[0].marker, JPEG_APP0);
        // Payload bytes 7 to 11 are the units and two big-endian densities, behind the identifier
        // (5) and version (2). 300 is 0x012C, hence 1, 0x2C; a density of 0 is written like an
        // absent one.
        EXPECT_EQ(std::vector<std::uint8_t>(segs[0].data.begin() + 7, segs[0].data.begin() + 12), expect);
    }

    // EXIF: 65527 bytes fit (segment length 65535), one more does not.
    std::vector<std::uint8_t> exif(65527, 0x11);
    {
        // The length field covers itself (2), the identifier with two zero bytes (6) and the data:
        // 2 + 6 + 65527 = 65535. The reported payload lacks the 2 length bytes, which gives 65533.
        const auto f = must(with({.exif = exif}));
        const auto segs = app_segments(f);
        ASSERT_EQ(segs.size(), 2u);
        EXPECT_EQ(segs[1].marker, JPEG_APP0 + 1);
        EXPECT_EQ(segs[1].data.size(), 65533u);
        EXPECT_EQ(std::string(segs[1].data.begin(), segs[1].data.begin() + 4), "Exif");
        EXPECT_EQ(f[21], 0xE1);  // after SOI (2 bytes) and the JFIF segment (18 bytes)
        EXPECT_EQ((f[22] << 8) | f[23], 65535);
    }
    exif.push_back(0);
    EXPECT_EQ(encode_error(with({.exif = exif})), "encode error: EXIF larger than one APP1 segment (64 KiB)");

    // XMP: a 65504-byte packet fits, one more byte does not.
    std::string xmp(65504, 'x');
    // The XMP identifier takes 29 bytes with its closing zero: 2 + 29 + 65504 = 65535.
    EXPECT_EQ(encode_error(with({.xmp = xmp})), "ok");
    xmp.push_back('x');
    EXPECT_EQ(encode_error(with({.xmp = xmp})),
              "encode error: XMP larger than one APP1 segment (extended XMP not supported)");

    // ICC chunks: 65519 bytes in one, 65520 in two (65519 + 1); 255 chunks at most.
    for (auto [size, chunks] : {std::pair{65519u, 1u}, std::pair{65520u, 2u}}) {
        // Every chunk spends 14 bytes on the identifier (12), its number and the chunk count,
        // which leaves 65535 - 2 - 14 = 65519 for data.
        std::vector<std::uint8_t> icc(size);
        // The bytes count up and wrap at 256. As 65519 is not a multiple of 256, chunks joined in
        // the wrong order would not match.
        std::iota(icc.begin(), icc.end(), 0);
        const auto segs = app_segments(must(with({.icc = icc})));
        ASSERT_EQ(segs.size(), 1 + chunks);
        std::vector<std::uint8_t> joined;
        for (unsigned k = 0; k < chunks; ++k) {
            const auto& s = segs[1 + k].data;
            EXPECT_EQ(segs[1 + k].marker, JPEG_APP0 + 2);
            // The explicit length keeps the closing zero, where a plain C string would end after
            // 11 characters.
            EXPECT_EQ(std::string(s.begin(), s.begin() + 12), std::string("ICC_PROFILE\0", 12));
            // Chunk numbers start at 1, not 0.
            EXPECT_EQ(s[12], k + 1);
            EXPECT_EQ(s[13], chunks);
            joined.insert(joined.end(), s.begin() + 14, s.end());
        }
        EXPECT_EQ(joined, icc);
        if (chunks == 2) {
            EXPECT_EQ(segs[2].data.size(), 14u + 1u);
        }
    }
    // 255 × 65519 = 16,707,345 bytes fill the last chunk number that fits in one byte; one byte
    // more would need chunk 256.
    std::vector<std::uint8_t> big(255u * 65519u);
    EXPECT_EQ(encode_error(with({.icc = big})), "ok");
    big.push_back(0);
    EXPECT_EQ(encode_error(with({.icc = big})), "encode error: ICC profile too large for JPEG");

    // Order with all blocks: APP0, APP1 EXIF, APP1 XMP, APP2 …; checks run EXIF, XMP, ICC.
    exif.resize(100);
    xmp.resize(100);
    // 70000 bytes split into chunks of 65519 and 4481, which accounts for two of the five
    // segments.
    std::vector<std::uint8_t> icc(70000, 3);
    const auto segs = app_segments(must(with({.icc = icc, .exif = exif, .xmp = xmp, .ppi = 72})));
    ASSERT_EQ(segs.size(), 5u);
    EXPECT_EQ(segs[0].marker, JPEG_APP0);
    EXPECT_EQ(std::string(segs[1].data.begin(), segs[1].data.begin() + 4), "Exif");
    EXPECT_EQ(std::string(segs[2].data.begin(), segs[2].data.begin() + 28), "http://ns.adobe.com/xap/1.0/");
    EXPECT_EQ(segs[3].marker, JPEG_APP0 + 2);
    EXPECT_EQ(segs[4].marker, JPEG_APP0 + 2);
    std::string big_xmp(70000, 'x');
    // Above the ICC limit of 16,707,345, so both blocks are too large and the message shows which
    // check runs first.
    big.resize(17'000'000);
    EXPECT_EQ(encode_error(with({.icc = big, .xmp = big_xmp})),
              "encode error: XMP larger than one APP1 segment (extended XMP not supported)");
}

}  // namespace
}  // namespace vm::codecs
