/*
 * Checks the file format for denoised pictures: the conversion to 16-bit floats, writing, reading
 * whole or by window, shrinking by blocks, blending, and refusal of unusable files. Pictures come
 * from simple formulas or from a copying runner, go through the writer, and are compared with the
 * same values rounded to halves. Files built or altered byte by byte reach the checks that the
 * writer would never trigger. The key given to the writer must be given again to the reader,
 * otherwise the picture counts as out of date. The last test kills a separate writing process
 * again and again and requires a complete file after each kill.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cell_copy.hpp>
#include <chrono>
#include <cmath>
#include <denoise_core/archive.hpp>
#include <denoise_core/half.hpp>
#include <denoise_core/product.hpp>
#include <denoise_core/records_json.hpp>
#include <denoise_core/run.hpp>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "model_peer.hpp"
#include "tinydng_mosaic.hpp"

// POSIX leaves it to the program to declare this variable; it is handed on to the child process so
// that it runs in the same environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace product = vm::denoise_core::product;
using product::Picture;
using product::Window;
using vm::denoise_core::ProductError;
using vm::raster::RgbF;

// Owns a temporary folder for one test. The removal uses the overload with an error code, because
// an exception leaving a destructor would end the whole test program.
struct ProductFolder {
    fs::path path = vm::onnx_test::make_temp_dir();
    ~ProductFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces the whole file. The stream is a temporary, so it is closed and the bytes are written
// out before the next statement reads the path.
void put_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// The lowest byte goes first whatever the machine's own byte order: 0x0102 becomes 02 01 00 00.
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A file made by hand: the fixed part with `header`, then the strips given as stored deflate blocks.
std::vector<std::uint8_t> craft_file(const std::string& header,
                                     const std::vector<std::vector<std::uint8_t>>& strips,
                                     std::uint8_t version = 1) {
    // The layout is four letters, a version byte with three more bytes, the header's length, and
    // the header text from byte 12 on. A table follows with 8 bytes per strip, and the strips
    // themselves come last.
    std::vector<std::uint8_t> out{'V', 'M', 'D', 'N', version, 0, 0, 0};
    put_le32(out, static_cast<std::uint32_t>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    for (const auto& s : strips) {
        put_le32(out, static_cast<std::uint32_t>(s.size()));
        // The checksum covers the strip as it lies in the file, still deflated, so damage can be
        // found before anything is inflated.
        put_le32(out, vm::denoise_core::archive::crc32(s));
    }
    for (const auto& s : strips) out.insert(out.end(), s.begin(), s.end());
    return out;
}
// A final stored deflate block holding `data`.
std::vector<std::uint8_t> stored_block(const std::vector<std::uint8_t>& data) {
    // A stored block has a 16-bit length, so the data must be shorter than 65,536 bytes; a longer
    // input would be cut to a wrong length here.
    const auto n = static_cast<std::uint16_t>(data.size());
    // The first byte marks the last block and the stored type. The length follows, low byte first,
    // and then its complement, which inflaters check. Six bytes of data give 01 06 00 f9 ff.
    std::vector<std::uint8_t> out{1, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                  static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The result depends only on the size and position, so a test can build the same picture again
// instead of keeping it. Each channel follows another rule, so swapped axes or channels would
// show.
Picture gradient_picture(std::uint64_t w, std::uint64_t h) {
    return Picture::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        return RgbF{static_cast<float>(x) / static_cast<float>(w),
                    static_cast<float>(y) / static_cast<float>(h),
                    static_cast<float>((x * 7 + y * 13) % 101) * 0.01f};
    });
}
// The value that a float has after a trip through the file, which is what tests must expect
// instead of the original.
float halved(float v) {
    return product::from_f16(product::to_f16(v));
}

TEST(DenoiseHalf, ConversionBothWays) {
    const float inf = std::numeric_limits<float>::infinity();
    // The expected bits follow rounding to nearest with ties to even, except at the ends. 1 +
    // 2^-11 lies midway between two halves and goes down to the even 0x3c00, while 1 + 3 · 2^-11
    // goes up to 0x3c02. 0x1.ffcp-15 is 1023.5 steps of 2^-24 and so carries into the smallest
    // normal half, 0x0400. Values too large, infinities included, stop at the largest finite half,
    // and NaN becomes zero.
    const struct {
        float value;
        std::uint16_t bits;
    } rows[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.1f, 0x2e66},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {70000.0f, 0x7bff},
        {inf, 0x7bff},
        {-inf, 0xfbff},
        {NAN, 0x0000},
        {-NAN, 0x0000},
        {0x1p-24f, 0x0001},
        {0x1p-25f, 0x0000},
        {0x1.0002p-25f, 0x0001},
        {-0x1p-26f, 0x8000},
        {0x1.8p-24f, 0x0002},
        {0x1p-14f, 0x0400},
        {0x1.ff8p-15f, 0x03ff},
        {0x1.ffcp-15f, 0x0400},
        {1.0f + 0x1p-11f, 0x3c00},
        {1.0f + 0x3p-11f, 0x3c02},
    };
    for (const auto& r : rows) EXPECT_EQ(product::to_f16(r.value), r.bits) << r.value;
    // Against the compiler's own half type away from the special cases, on a spread of bit patterns.
    for (std::uint64_t bits = 0; bits < 0x1'0000'0000ull; bits += 65'521) {
        // The step of 65,521 is odd, so the low bits vary as well, and the roughly 65,500 patterns
        // spread over both signs and the whole range of exponents.
        const auto x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        // From 65,520 on, the compiler's type rounds to infinity where `to_f16` stays at 65,504,
        // so the two may be compared only below that.
        if (!std::isfinite(x) || std::fabs(x) >= 65520.0f) continue;
        const auto want = std::bit_cast<std::uint16_t>(static_cast<_Float16>(x));
        ASSERT_EQ(product::to_f16(x), want) << x;
    }
    // The table is indexed by the half's bits. The patterns for infinity, 0x7c00 and 0xfc00, and
    // the NaN pattern 0x7e01 come back as finite values, so a crafted file cannot bring such
    // values into a picture through them.
    const auto& table = product::f16_table();
    EXPECT_EQ(table[0x7c00], 65504.0f);
    EXPECT_EQ(table[0xfc00], -65504.0f);
    EXPECT_EQ(table[0x7e01], 65504.0f);
    EXPECT_EQ(table[0x0001], 0x1p-24f);
    // Negative zero equals zero in this comparison, so the sign of the entry is left open.
    EXPECT_EQ(table[0x8000], 0.0f);
    // Patterns below 0x7c00 are the finite halves without a sign bit, for which the compiler's
    // type gives the expected value.
    for (std::uint32_t h = 0; h < 0x7c00; h += 7)
        EXPECT_EQ(table[h], static_cast<float>(std::bit_cast<_Float16>(static_cast<std::uint16_t>(h))));
}

TEST(DenoiseProduct, ErrorTexts) {
    EXPECT_EQ(ProductError::io("No such file").text(),
              "the denoised picture could not be read or written: No such file");
    EXPECT_EQ(ProductError::invalid("x").text(), "not a usable denoised picture: x");
    EXPECT_EQ(ProductError::out_of_date().text(), "the denoised picture is out of date");
}

// A copying runner's picture of the tinydng mosaic stands for its denoised picture.
class CellCopyRunner : public vm::denoise_core::TileRunner {
  public:
    // Keeps no state. The copy takes packed planes 0, 1 and 3 for red, green and blue, and doubles
    // the side: 4 · 64² floats in give 3 · 128² floats out.
    vm::expected<std::vector<float>, vm::denoise_core::run::Error> run(
        std::span<const float> in) const override {
        return vm::denoise_core::testing::cell_copy(in);
    }
};

TEST(DenoiseProduct, TinydngWrittenAndReadWholeByWindowAndShrunk) {
    const auto m = test_mosaic::tinydng();
    ASSERT_TRUE(m);
    vm::denoise_core::run::RunSettings s;
    s.tile = 128;
    s.overlap = 16;
    s.at_once = 4;
    const auto picture = vm::denoise_core::run::denoise_bayer(m->samples, m->width, m->height, m->layout,
                                                              CellCopyRunner{}, s, {});
    ASSERT_TRUE(picture) << picture.error().text();
    const ProductFolder dir;
    // The subfolder does not exist yet, so the writer has to make it.
    const auto path = dir.path / "denoise" / "photo 1.vmdn";
    ASSERT_TRUE(product::write(path, *picture, "1@abc:12"));
    // The writer's temporary file has the same name with another extension, and it must be gone
    // after success.
    EXPECT_FALSE(fs::exists(dir.path / "denoise" / "photo 1.tmp"));
    EXPECT_TRUE(product::is_current(path, "1@abc:12"));
    // One different character in the key is enough to make the file out of date.
    EXPECT_FALSE(product::is_current(path, "1@abc:13"));
    const auto header = product::read_header_at(path);
    ASSERT_TRUE(header);
    // The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(*header, (vm::denoise_core::product::Header{1734, 1156, 128, "1@abc:12"}));

    const auto whole = product::read(path, "1@abc:12", 1);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->width, 1734u);
    for (std::size_t i = 0; i < whole->pixels.size(); ++i) {
        const RgbF p = picture->pixels[i], q = whole->pixels[i];
        // Exact equality is right here: halving the original is the single loss, and deflate adds
        // none.
        ASSERT_EQ(q, (RgbF{halved(p.r), halved(p.g), halved(p.b)})) << i;
    }
    // A window across a strip boundary, and the same window shrunk by 8.
    const Window w{301, 100, 517, 203};
    // The window covers rows 100 to 302. With strips of 128 rows it needs strips 0, 1 and 2, and
    // uses just a part of the first and the last.
    const auto part = product::read_window(path, "1@abc:12", w, 1.0f, 1, false);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->get(0, 0), whole->get(301, 100));
    // The last pixel of the window: 301 + 516 = 817 and 100 + 202 = 302.
    EXPECT_EQ(part->get(516, 202), whole->get(817, 302));
    const auto small = product::read_window(path, "1@abc:12", w, 1.0f, 8, false);
    ASSERT_TRUE(small);
    // A window keeps whole blocks only: 517 / 8 gives 64 with 5 columns dropped, and 203 / 8 gives
    // 25 with 3 rows dropped.
    ASSERT_EQ(small->width, 64u);
    ASSERT_EQ(small->height, 25u);
    // Block (5, 3) starts at column 301 + 40 = 341 and row 100 + 24 = 124. Its rows 124 to 131 lie
    // on both sides of the strip boundary at 128, so the reader has to carry a partly summed block
    // from one strip to the next.
    RgbF sum;
    for (std::uint64_t y = 0; y < 8; ++y)
        for (std::uint64_t x = 0; x < 8; ++x) sum = sum + whole->get(301 + 8 * 5 + x, 100 + 8 * 3 + y);
    EXPECT_NEAR(small->get(5, 3).g, sum.g / 64.0f, 1e-6f);
    const auto eighth = product::read(path, "1@abc:12", 8);
    ASSERT_TRUE(eighth);
    EXPECT_EQ(eighth->width, 217u);  // ⌈1734 / 8⌉, the last block 6 columns wide
    // 1156 / 8 is 144.5. Reading the whole picture keeps the partial last block, unlike reading a
    // window.
    EXPECT_EQ(eighth->height, 145u);
    RgbF edge;
    for (std::uint64_t y = 0; y < 8; ++y)
        for (std::uint64_t x = 1728; x < 1734; ++x) edge = edge + whole->get(x, y);
    // The edge block has 6 columns and 8 rows, and its mean divides by those 48 pixels, not by 64;
    // otherwise the border would turn darker.
    EXPECT_NEAR(eighth->get(216, 0).r, edge.r / 48.0f, 1e-6f);

    EXPECT_EQ(product::read(path, "other", 1).error(), ProductError::out_of_date());
    // A missing file is reported as an input or output error, distinct from a file that is present
    // under another key.
    EXPECT_EQ(product::read(dir.path / "none.vmdn", "k", 1).error().kind(), ProductError::Kind::Io);
}

TEST(DenoiseProduct, SixThousandByFourThousand) {
    const ProductFolder dir;
    const auto path = dir.path / "big.vmdn";
    {
        // The inner scope frees this picture, 24 million pixels of three floats, before the file
        // is read back.
        const Picture big = gradient_picture(6000, 4000);
        ASSERT_TRUE(product::write(path, big, "big"));
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reads the parts before the strips from an open file; the caller keeps the handle and closes
    // it.
    const auto start = product::read_start(f);
    std::fclose(f);
    ASSERT_TRUE(start);
    // 4000 / 128 is 31.25, so a shorter 32nd strip holds the last 32 rows.
    EXPECT_EQ(start->strips.size(), 32u);
    // The length worked out from the header and the strip table must match the real file, which is
    // how a cut or extended file can be noticed without reading strips.
    EXPECT_EQ(start->length, fs::file_size(path));
    // The header text starts at byte 12, after the letters, the version and its length. Comparing
    // it literally also pins the order of its members.
    const auto bytes = file_bytes(path);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 12 + start->header_bytes),
              R"({"width":6000,"height":4000,"strip":128,"key":"big"})");
    const Picture want = gradient_picture(6000, 4000);
    const auto whole = product::read(path, "big", 1);
    ASSERT_TRUE(whole);
    // The points are the two outer corners, row 3970 inside the last strip, which begins at 3968,
    // and row 127, the last one of the first strip.
    for (const auto& [x, y] :
         {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {5999, 3999}, {1234, 3970}, {4000, 127}})
        EXPECT_EQ(whole->get(x, y),
                  (RgbF{halved(want.get(x, y).r), halved(want.get(x, y).g), halved(want.get(x, y).b)}));
    // The window ends exactly at the right and bottom edges, 5000 + 1000 and 3900 + 100, which is
    // still inside.
    const auto corner = product::read_window(path, "big", Window{5000, 3900, 1000, 100}, 1.0f, 1, false);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->get(999, 99), whole->get(5999, 3999));
    const auto eighth = product::read(path, "big", 8);
    ASSERT_TRUE(eighth);
    EXPECT_EQ(eighth->width, 750u);
    EXPECT_EQ(eighth->height, 500u);
}

TEST(DenoiseProduct, StripCountsAndSizes) {
    const ProductFolder dir;
    // The sizes lie around the strip height and the largest side: 128 rows fill one strip, 129
    // need a second one with a single row, and 131,072 rows make 1,024 strips.
    const struct {
        std::uint64_t w, h;
        std::size_t strips;
    } rows[] = {{1, 1, 1}, {3, 128, 1}, {3, 129, 2}, {131'072, 1, 1}, {1, 131'072, 1024}};
    for (const auto& r : rows) {
        const auto path = dir.path / "p.vmdn";
        const Picture p = gradient_picture(r.w, r.h);
        ASSERT_TRUE(product::write(path, p, "k")) << r.w << "×" << r.h;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const auto start = product::read_start(f);
        std::fclose(f);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->strips.size(), r.strips);
        const auto back = product::read(path, "k", 1);
        ASSERT_TRUE(back) << back.error().text();
        // The last pixel lies in the last strip, so it comes out right only if the strips were
        // found and placed correctly.
        EXPECT_EQ(back->get(r.w - 1, r.h - 1).r, halved(p.get(r.w - 1, r.h - 1).r));
    }
    // Refused by the writer.
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{131'073, 1}, {1, 131'073}, {0, 5}}) {
        // One side just above 131,072 in either direction, and a width of zero.
        const Picture p = gradient_picture(w, h);
        const auto got = product::write(dir.path / "no.vmdn", p, "k");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "not a usable denoised picture: the picture has no usable size");
    }
    // The fields now claim 4 × 5 = 20 pixels while 16 are held. The writer has to compare the two,
    // or it would read past the end of the pixels.
    Picture lying = gradient_picture(4, 4);
    lying.height = 5;
    EXPECT_FALSE(product::write(dir.path / "no.vmdn", lying, "k"));
    // A refusal must not leave a picture or a temporary file behind.
    EXPECT_FALSE(fs::exists(dir.path / "no.vmdn"));
    EXPECT_FALSE(fs::exists(dir.path / "no.tmp"));
}

TEST(DenoiseProduct, FixedPartChecks) {
    const ProductFolder dir;
    const auto path = dir.path / "c.vmdn";
    // A half lies in the file with its low byte first, so 0x3c00 is 00 3c. One pixel takes six
    // bytes; the rows with 5 and 7 bytes below are wrong for that reason.
    const std::vector<std::uint8_t> pixel = stored_block({0, 0x3c, 0, 0x3c, 0, 0x3c});  // one pixel of 1.0
    // Puts `extra` before the closing brace, so that rows can add members that the reader does not
    // know.
    const auto header = [](std::string size, std::string extra = "") {
        return "{" + size + ",\"strip\":128,\"key\":\"k\"" + extra + "}";
    };
    const std::string one = "\"width\":1,\"height\":1";
    // A header of exactly `bytes` bytes.
    const auto padded = [&](std::size_t bytes) {
        // Measures the header with an empty filler and fills up the difference. `bytes` must not
        // be below that bare size, since the subtraction is unsigned.
        const std::size_t bare = header(one, ",\"pad\":\"\"").size();
        return header(one, ",\"pad\":\"" + std::string(bytes - bare, 'x') + "\"");
    };
    // The limits come in pairs where possible, such as headers of 4096 and 4097 bytes. In 10000 ×
    // 10001 both sides are acceptable by themselves, so it is the number of pixels that is
    // refused. Unknown members are ignored, but a repeated or absent one is an error.
    const struct {
        std::vector<std::uint8_t> file;
        std::string text;  // empty: reads as one white pixel
    } rows[] = {
        {craft_file(header(one), {pixel}), ""},
        {[&] {
             auto f = craft_file(header(one), {pixel});
             f[5] = 7;  // the version's upper bytes are not looked at
             f[7] = 0xff;
             return f;
         }(),
         ""},
        {craft_file(header(one, ",\"more\":[1]"), {pixel}), ""},
        {craft_file(header(one), {pixel}, 2), "not a denoised picture of this version"},
        {[&] {
             // The letters at the start are wrong, and this gives the same message as a wrong
             // version.
             auto f = craft_file(header(one), {pixel});
             f[0] = 'X';
             return f;
         }(),
         "not a denoised picture of this version"},
        {craft_file(padded(4096), {pixel}), ""},
        {craft_file(padded(4097), {pixel}), "the header is too large"},
        {craft_file(header("\"width\":131073,\"height\":1"), {pixel}), "the size is not usable"},
        {craft_file(header("\"width\":10000,\"height\":10001"), {pixel}), "the size is not usable"},
        {craft_file(header("\"width\":0,\"height\":1"), {pixel}), "the size is not usable"},
        {craft_file("{\"width\":1,\"height\":1,\"strip\":64,\"key\":\"k\"}", {pixel}),
         "the size is not usable"},
        {craft_file(header("\"width\":1,\"height\":1,\"height\":1"), {pixel}), "duplicate"},
        {craft_file("{\"width\":1,\"height\":1,\"strip\":128}", {pixel}), "key"},
        {craft_file(header(one), {std::vector<std::uint8_t>(1536 + 4097)}),
         "a strip is larger than it can be"},
        {craft_file(header(one), {stored_block({1, 2, 3, 4, 5})}), "strip 0 has the wrong size"},
        {craft_file(header(one), {stored_block({1, 2, 3, 4, 5, 6, 7})}), "strip 0: "},
        {craft_file(header(one), {{0xff, 0xff, 0xff}}), "strip 0: "},
    };
    // The rows have no names, so failures print their index.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        put_bytes(path, r.file);
        const auto got = product::read(path, "k", 1);
        if (r.text.empty()) {
            ASSERT_TRUE(got) << i << ": " << got.error().text();
            EXPECT_EQ(got->get(0, 0), (RgbF{1, 1, 1})) << i;
            // The quick check must agree with the full read on the files that are accepted.
            EXPECT_TRUE(product::is_current(path, "k")) << i;
        } else {
            ASSERT_FALSE(got) << i;
            EXPECT_EQ(got.error().kind(), ProductError::Kind::Invalid) << i;
            // Looks for a part of the message, because some rows give just a word or the strip's
            // number and leave the rest open.
            EXPECT_NE(got.error().detail().find(r.text), std::string::npos)
                << i << ": " << got.error().text();
        }
    }
}

TEST(DenoiseProduct, DamageIsFoundOnlyWhereItIsRead) {
    const ProductFolder dir;
    const auto path = dir.path / "d.vmdn";
    const Picture p = gradient_picture(300, 600);  // five strips
    ASSERT_TRUE(product::write(path, p, "k"));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const auto start = product::read_start(f);
    std::fclose(f);
    ASSERT_TRUE(start);
    // Strip data begins after the 12 fixed bytes, the header and 8 table bytes per strip; the
    // lengths of strips 0 to 2 then lead to strip 3.
    std::uint64_t strip3 = 12 + start->header_bytes + 8 * start->strips.size();
    for (std::size_t k = 0; k < 3; ++k) strip3 += start->strips[k].length;
    auto bytes = file_bytes(path);
    // Flipping one bit leaves the length of the file as it was, so the damage shows only when the
    // strip is read.
    bytes[strip3 + start->strips[3].length / 2] ^= 0x10;
    put_bytes(path, bytes);
    EXPECT_TRUE(product::is_current(path, "k"));  // strips are not read
    EXPECT_EQ(product::read(path, "k", 1).error(), ProductError::invalid("strip 3 is damaged"));
    // Strip 3 holds rows 384 to 511, so rows 380 to 389 need strip 2 and the damaged one.
    EXPECT_EQ(product::read_window(path, "k", Window{0, 380, 300, 10}, 1.0f, 1, false).error(),
              ProductError::invalid("strip 3 is damaged"));
    // Rows 0 to 383 end just before the damaged strip, and rows 512 to 599 below begin just after
    // it, so both windows must still be readable.
    EXPECT_TRUE(product::read_window(path, "k", Window{0, 0, 300, 384}, 1.0f, 1, false));
    EXPECT_TRUE(product::read_window(path, "k", Window{0, 512, 300, 88}, 1.0f, 1, false));

    // The same flip again restores the byte, so the added one is now the single fault.
    bytes[strip3 + start->strips[3].length / 2] ^= 0x10;
    bytes.push_back(0);
    put_bytes(path, bytes);
    EXPECT_FALSE(product::is_current(path, "k"));
    EXPECT_EQ(product::read(path, "k", 1).error(),
              ProductError::invalid("the file is not the length its header says"));
    // Reading just the header does not compare the file's length, so it still succeeds here,
    // unlike `is_current`.
    EXPECT_TRUE(product::read_header_at(path));
    // Two bytes fewer than the extended file is one byte short of the proper length.
    bytes.resize(bytes.size() - 2);
    put_bytes(path, bytes);
    EXPECT_FALSE(product::is_current(path, "k"));
}

TEST(DenoiseProduct, WindowsAndBlocks) {
    const ProductFolder dir;
    const auto path = dir.path / "w.vmdn";
    // 10 × 10, red = x + 10y (exact in halves).
    const Picture p = Picture::from_fn(10, 10, [](std::uint64_t x, std::uint64_t y) {
        // Each pixel has its own value from 0 to 99, and a half holds such whole numbers exactly,
        // so expected means need no rounding through halves.
        return RgbF{static_cast<float>(x + 10 * y), 0.0f, 0.0f};
    });
    ASSERT_TRUE(product::write(path, p, "k"));
    // The mean of a block worked out directly; the end column and row are not included. For
    // columns and rows 0 to 2 it is 1 + 10 · 1 = 11.
    const auto mean = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1) {
        float s = 0;
        for (auto y = y0; y < y1; ++y)
            for (auto x = x0; x < x1; ++x) s += p.get(x, y).r;
        return s / static_cast<float>((x1 - x0) * (y1 - y0));
    };
    const auto whole = product::read(path, "k", 3);
    ASSERT_TRUE(whole);
    // Reading the whole picture rounds up: 10 columns in blocks of 3 give three full blocks and
    // one that is a single column wide.
    ASSERT_EQ(whole->width, 4u);
    ASSERT_EQ(whole->height, 4u);
    EXPECT_FLOAT_EQ(whole->get(0, 0).r, mean(0, 0, 3, 3));
    EXPECT_FLOAT_EQ(whole->get(3, 0).r, mean(9, 0, 10, 3));
    EXPECT_FLOAT_EQ(whole->get(0, 3).r, mean(0, 9, 3, 10));
    // The corner block holds one pixel, 9 + 10 · 9.
    EXPECT_FLOAT_EQ(whole->get(3, 3).r, 99.0f);
    // A window is treated differently even when it covers the whole picture: 10 / 3 is rounded
    // down to 3, and column and row 9 are left out.
    const auto windowed = product::read_window(path, "k", Window{0, 0, 10, 10}, 1.0f, 3, false);
    ASSERT_TRUE(windowed);
    ASSERT_EQ(windowed->width, 3u);
    EXPECT_FLOAT_EQ(windowed->get(2, 2).r, mean(6, 6, 9, 9));
    // A block of 0 is taken as 1 and so does not shrink.
    EXPECT_EQ(product::read(path, "k", 0)->width, 10u);
    EXPECT_EQ(product::read(path, "k", 1'000'000)->width, 1u);  // limited to 4096
    // Left plus width in the fourth row wraps round to 1 in 64 bits, so a plain sum would seem to
    // fit; the check must not rely on it. In the last row the window is inside the picture, but 2
    // columns cannot fill one block of 3.
    const struct {
        Window w;
        std::uint64_t block;
        std::string text;
    } refused[] = {
        {{0, 0, 0, 5}, 1, "the window does not lie inside the picture"},
        {{5, 0, 6, 5}, 1, "the window does not lie inside the picture"},
        {{0, 10, 1, 1}, 1, "the window does not lie inside the picture"},
        {{std::numeric_limits<std::uint64_t>::max(), 0, 2, 1},
         1,
         "the window does not lie inside the picture"},
        {{0, 0, 2, 5}, 3, "the window is smaller than one block"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(product::read_window(path, "k", r.w, 1.0f, r.block, false).error(),
                  ProductError::invalid(r.text))
            << r.w.left << " " << r.w.width;

    // A clipped red in one of four pixels: kept at full level only when shrinking with keep_clipped.
    const Picture clipped = Picture::from_fn(2, 2, [](std::uint64_t x, std::uint64_t y) {
        return RgbF{x + y == 0 ? 1.0f : 0.0f, 0.5f, 0.0f};
    });
    ASSERT_TRUE(product::write(path, clipped, "c"));
    // Without a window the whole picture is read. Red reaches the level 0.99 in one pixel and is
    // kept at 1.0 for the block, while green, at 0.5 throughout, is still averaged.
    EXPECT_EQ(product::read_window(path, "c", std::nullopt, 0.99f, 2, true)->get(0, 0),
              (RgbF{1.0f, 0.5f, 0.0f}));
    // The plain mean of one full and three zero reds, 1 / 4.
    EXPECT_EQ(product::read_window(path, "c", std::nullopt, 0.99f, 2, false)->get(0, 0),
              (RgbF{0.25f, 0.5f, 0.0f}));
    // Blocks of one pixel mix nothing, so a clipped neighbour must not spread into this pixel.
    EXPECT_EQ(product::read_window(path, "c", std::nullopt, 0.99f, 1, true)->get(1, 0),
              (RgbF{0.0f, 0.5f, 0.0f}));
}

TEST(DenoiseProduct, BlendByAmount) {
    const Picture denoised = Picture::from_fn(3, 2, [](auto x, auto y) {
        return RgbF{float(x), float(y), 1.0f};
    });
    const Picture base0 = Picture::from_fn(3, 2, [](auto, auto) { return RgbF{2.0f, 2.0f, 2.0f}; });
    const float inf = std::numeric_limits<float>::infinity();
    // Amounts outside 0 to 1 are limited, so 1.5 gives the denoised picture and -1 the base. NaN
    // and infinity count as no denoising; infinity is not treated like a large amount.
    for (const auto& [amount, want] :
         {std::pair{1.5f, denoised}, {-1.0f, base0}, {NAN, base0}, {inf, base0}}) {
        // The blend writes into its first argument, so each amount needs a fresh base.
        Picture base = base0;
        EXPECT_TRUE(product::blend(base, denoised, amount));
        EXPECT_EQ(base.pixels, want.pixels) << amount;
    }
    Picture base = base0;
    EXPECT_TRUE(product::blend(base, denoised, 0.25f));
    // Red is 2 in both pictures. Green and blue are 2 in the base and 1 in the denoised one, so a
    // quarter of the way gives 2 · 0.75 + 1 · 0.25 = 1.75.
    EXPECT_EQ(base.get(2, 1), (RgbF{2.0f, 1.75f, 1.75f}));
    Picture other(3, 3);
    // Pictures of different sizes are refused before any pixel of the base is changed.
    EXPECT_FALSE(product::blend(other, denoised, 0.5f));
    EXPECT_EQ(other.pixels, Picture(3, 3).pixels);
}

TEST(DenoiseProduct, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const ProductFolder dir;
    const Picture p = gradient_picture(20, 20);
    // The folder cannot be made: a file stands in its place.
    put_bytes(dir.path / "file", {1});
    const auto blocked = product::write(dir.path / "file" / "x.vmdn", p, "k");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), ProductError::Kind::Io);
    // The rename fails: the final name is a folder that is not empty. Nothing else is left behind.
    fs::create_directories(dir.path / "busy.vmdn" / "inside");
    // This write gets as far as its temporary file and fails at the last step, so it is the case
    // in which the clean-up matters.
    const auto renamed = product::write(dir.path / "busy.vmdn", p, "k");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind(), ProductError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(dir.path / "busy.vmdn" / "inside"));
    EXPECT_FALSE(fs::exists(dir.path / "busy.tmp"));
}

// Starts the writer program that lies beside this test's own binary, found through Linux's
// `/proc/self/exe`, so the working directory does not matter. The caller must kill the child and
// wait for it; -1 means that it did not start.
pid_t spawn_child(const fs::path& target) {
    const auto program = fs::read_symlink("/proc/self/exe").parent_path() / "denoise_product_child";
    // The argument array needs pointers to writable characters, and these strings keep them alive
    // during the call.
    std::string a0 = program.string(), a1 = target.string();
    char* argv[] = {a0.data(), a1.data(), nullptr};
    pid_t pid = -1;
    // The function returns an error number instead of setting `errno`, so anything but zero is a
    // failure.
    if (posix_spawn(&pid, a0.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// A writer killed at random moments leaves the previous complete file or a new complete one, never a
// half file that is current: whatever is current under its own key reads whole.
TEST(DenoiseProductKill, AKilledWriterNeverLeavesAHalfFileThatIsCurrent) {
    const ProductFolder dir;
    const auto path = dir.path / "denoise" / "7.vmdn";
    // The moments differ in each run; the trace prints the seed with a failure, so that the same
    // delays can be drawn again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> after_ms(0, 200);
    std::set<std::string> keys;
    for (int round = 0; round < 20; ++round) {
        const pid_t pid = spawn_child(path);
        ASSERT_GT(pid, 0);
        // The first round waits for a first file, so that every later kill has an old file to keep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The deadline keeps a child that never writes from hanging the test; the check that the
        // file exists then fails after the kill.
        while (round == 0 && !fs::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        // Waiting reaps the child and makes sure that it has ended, so nothing replaces the file
        // while it is checked and two writers never overlap.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child returns by itself when a write fails, so this tells such an error apart from
        // the intended kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
        ASSERT_TRUE(fs::exists(path)) << round;
        // The test cannot know which write was the last to finish, so it takes the key from the
        // file and then asks for the picture under it.
        const auto header = product::read_header_at(path);
        ASSERT_TRUE(header) << header.error().text();
        ASSERT_TRUE(product::is_current(path, header->key));
        // The quick check does not look into the strips; reading the whole picture inflates and
        // checks each of them.
        const auto back = product::read(path, header->key, 1);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->width, 600u);
        // A kill before the first new file is complete leaves the old key in place, so the set may
        // end up smaller than the number of rounds. The count goes into the test report and is not
        // checked.
        keys.insert(header->key);
    }
    RecordProperty("files", static_cast<int>(keys.size()));
}

}  // namespace
