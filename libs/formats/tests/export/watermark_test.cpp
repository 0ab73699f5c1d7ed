/*
 * Checks the watermark from its geometry through text layout and blending to the export that
 * carries it. The geometry and layout tests compare plain numbers; the drawing tests run the same
 * mark over 8-bit, 16-bit and float pictures filled with one value, so that each expected sample
 * can be worked out by hand. The logo tests write files into a scratch folder and check which are
 * refused, with what error, and how often one is decoded. Logo decodes are counted across the
 * whole process, so that test compares differences of the counter, not its value.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <chrono>
#include <cmath>
#include <codecs/encode.hpp>
#include <filesystem>
#include <formats/export/encode.hpp>
#include <formats/export/watermark.hpp>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <pipeline/output.hpp>
#include <raster/image.hpp>
#include <same_values.hpp>
#include <thread>

#include "export/watermark_draw.hpp"
#include "export/watermark_layout.hpp"
#include "fonts/font.hpp"

namespace vm::formats::exports {
namespace {

namespace fs = std::filesystem;
using Picture = raster::Image<raster::Rgba8>;

constexpr std::array<std::string_view, 1> kJpan = {"Jpan"};

// A scratch directory that lives as long as the object. The tests declare it first, so it is
// destroyed last, after whatever still uses its files.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp replaces the X characters in place and creates the directory, so it needs a
        // writable buffer of its own.
        std::string pattern = (fs::temp_directory_path() / "vm-watermark-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
};

Picture filled(std::uint64_t w, std::uint64_t h, raster::Rgba8 p) {
    Picture im(w, h);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = p;
    return im;
}

// A picture with one value in every sample. The value is in the format's own unit: 0..65535 for
// U16, where 25700 stands for the 8-bit 100, and a linear fraction for F32. Samples lie three to a
// pixel, so pixel x of the first row starts at x * 3.
pipeline::DeepImage deep(std::uint64_t w, std::uint64_t h, pipeline::DeepImage::Format format, float value,
                         OutputSpace space = OutputSpace::Srgb) {
    pipeline::DeepImage d;
    d.format = format;
    d.width = w;
    d.height = h;
    d.space = space;
    if (format == pipeline::DeepImage::Format::U16)
        d.u16.assign(w * h * 3, static_cast<std::uint16_t>(value));
    else
        d.f32.assign(w * h * 3, value);
    return d;
}

// The file is complete on return, since the temporary stream closes with its statement; callers
// read it back or change its time straight away. A failed ASSERT here leaves only this helper.
void write_png(const fs::path& path, const Picture& im) {
    const auto bytes = codecs::encode_png(codecs::EncodeImage::rgba8(im), codecs::EncodeMeta{});
    ASSERT_TRUE(bytes);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

Watermark text_mark(std::string text) {
    Watermark w;
    w.text = std::move(text);
    return w;
}

TEST(WatermarkGeometry, SizesMarginsAndLogoSizes) {
    // The defaults on 6000 × 4000: px 140, margin 100, shadow 7, the block ending 100 px from the
    // right and bottom edges.
    const Watermark d;
    EXPECT_FLOAT_EQ(watermark::text_px(d.size, 6000, 4000), 140);
    EXPECT_FLOAT_EQ(watermark::margin_px(d.inset, 6000, 4000), 100);
    // The shadow is a twentieth of the text size but at least 1 px: 140 gives 7, while 6 would
    // give 0.3 and is raised to 1.
    EXPECT_FLOAT_EQ(watermark::shadow_offset_px(140), 7);
    EXPECT_FLOAT_EQ(watermark::shadow_offset_px(6), 1);
    // place returns the block's top left corner, here 6000 - 100 - 812.5 = 5087.5 and 4000 - 100 -
    // 140 = 3760, so adding the block's size must give the far edges.
    const auto [x, y] = watermark::place(Anchor::BottomRight, 6000, 4000, 812.5f, 140, 100);
    EXPECT_FLOAT_EQ(x + 812.5f, 5900);
    EXPECT_FLOAT_EQ(y + 140, 3900);
    // The limits: text is never below 6 px, even where the share asks for 0.1. A share of 0.9 is
    // held at 400 for the text and 320 for the margin, half and four tenths of the shorter side,
    // and a negative margin becomes 0.
    EXPECT_FLOAT_EQ(watermark::text_px(0.001f, 100, 100), 6);
    EXPECT_FLOAT_EQ(watermark::text_px(0.9f, 1000, 800), 400);
    EXPECT_FLOAT_EQ(watermark::margin_px(0.9f, 1000, 800), 320);
    EXPECT_FLOAT_EQ(watermark::margin_px(-1, 1000, 800), 0);

    struct LogoRow {
        float image_width;
        std::uint64_t width, height, logo_w, logo_h;
        std::array<std::uint64_t, 2> size;
    };
    // The first row keeps the proportions: 0.2 * 3000 = 600 wide, and 250 / 500 of that is 300. In
    // the second, the share of 5 is held at 1 and the proportional height of 1500 is cut to 1000,
    // so there the logo's proportions give way.
    const LogoRow logos[] = {
        {0.2f, 3000, 2000, 500, 250, {600, 300}},
        {5, 3000, 1000, 500, 250, {3000, 1000}},  // full width, height capped at the picture's
        {0, 50, 50, 10, 1, {1, 1}},               // at least 1 × 1
    };
    for (const LogoRow& r : logos)
        EXPECT_EQ(watermark::logo_size(r.image_width, r.width, r.height, r.logo_w, r.logo_h), r.size)
            << r.image_width;
}

TEST(WatermarkGeometry, NineAnchors) {
    struct Row {
        Anchor anchor;
        float x, y;
    };
    // A 100 × 50 block in a 1000 × 500 picture with margin 10. The far edges give 1000 - 100 - 10
    // = 890 and 500 - 50 - 10 = 440; the centred positions, 900 / 2 = 450 and 450 / 2 = 225,
    // ignore the margin. All are whole numbers or exact halves in float, so plain equality holds.
    const Row rows[] = {
        {Anchor::TopLeft, 10, 10},     {Anchor::Top, 450, 10},     {Anchor::TopRight, 890, 10},
        {Anchor::Left, 10, 225},       {Anchor::Center, 450, 225}, {Anchor::Right, 890, 225},
        {Anchor::BottomLeft, 10, 440}, {Anchor::Bottom, 450, 440}, {Anchor::BottomRight, 890, 440},
    };
    for (const Row& r : rows)
        EXPECT_EQ(watermark::place(r.anchor, 1000, 500, 100, 50, 10), (std::array<float, 2>{r.x, r.y}))
            << static_cast<int>(r.anchor);
}

TEST(WatermarkLayout, LinesColumnsAndCarriageReturns) {
    const std::vector<fonts::Font> fonts = fonts::watermark_fonts();
    const fonts::Font& inter = fonts.front();
    const float px = 100;
    // Font units to pixels at this text size; ascender and advances are in font units and need it
    // before they can be compared with the layout.
    const float u = watermark::units_to_px(inter, px);
    const float asc = static_cast<float>(inter.ascender()) * u;

    const auto across = watermark::layout_horizontal(fonts, "AB\nC", px);
    ASSERT_EQ(across.glyphs.size(), 3u);
    EXPECT_FLOAT_EQ(across.height, 2 * px);
    // The block is as wide as its longest line, here AB, whose width is the sum of the two
    // advances.
    EXPECT_FLOAT_EQ(across.width, static_cast<float>(inter.advance(inter.glyph(U'A'))) * u +
                                      static_cast<float>(inter.advance(inter.glyph(U'B'))) * u);
    EXPECT_FLOAT_EQ(across.glyphs[2].x, 0);
    // Glyphs are placed by their baseline: the second line starts one px-high line down, and its
    // baseline lies the ascender below that.
    EXPECT_FLOAT_EQ(across.glyphs[2].y, px + asc);

    const auto down = watermark::layout_vertical(fonts, "AB\nC", px);
    ASSERT_EQ(down.glyphs.size(), 3u);
    // Each line of the text becomes a column px wide, and each character a cell px high. Two
    // columns and a longest column of two cells make the block 200 × 200. Columns run from right
    // to left, so the first line stands at x >= 100 and C at x < 100.
    EXPECT_FLOAT_EQ(down.width, 2 * px);
    EXPECT_FLOAT_EQ(down.height, 2 * px);
    EXPECT_GE(down.glyphs[0].x, px);  // A and B in the right column
    EXPECT_GE(down.glyphs[1].x, px);
    EXPECT_FLOAT_EQ(down.glyphs[1].y, px + asc);
    EXPECT_LT(down.glyphs[2].x, px);
    // C starts again at the top of its own column, so its baseline is that of a first cell.
    EXPECT_FLOAT_EQ(down.glyphs[2].y, asc);

    // "\r\n" breaks a column; across, the carriage return is a character before the line feed.
    EXPECT_EQ(watermark::layout_vertical(fonts, "A\r\nB", px).glyphs.size(), 2u);
    EXPECT_FLOAT_EQ(watermark::layout_vertical(fonts, "A\r\nB", px).width, 2 * px);
    const auto crlf = watermark::layout_horizontal(fonts, "A\r\nB", px);
    // Three glyphs: A, the carriage return and B. The line feed breaks the line and leaves no
    // glyph.
    ASSERT_EQ(crlf.glyphs.size(), 3u);
    EXPECT_EQ(crlf.glyphs[1].glyph, inter.glyph(U'\r'));
    EXPECT_FLOAT_EQ(crlf.height, 2 * px);
}

TEST(WatermarkLayout, TurnedDashesVerticalFormsAndMissingGlyphs) {
    const std::vector<fonts::Font> alone = fonts::watermark_fonts();
    const float px = 60;
    // "—" turned about the centre of its cell.
    const auto dash = watermark::layout_vertical(alone, "—", px);
    ASSERT_EQ(dash.glyphs.size(), 1u);
    ASSERT_TRUE(dash.glyphs[0].pivot);
    // The pivot is in the block's coordinates; in a single cell of 60 px that is (30, 30).
    EXPECT_EQ(*dash.glyphs[0].pivot, (std::array<float, 2>{px / 2, px / 2}));
    // One font: no vertical form is tried; a character no font covers is the missing-glyph shape.
    const auto comma = watermark::layout_vertical(alone, "、", px);
    ASSERT_EQ(comma.glyphs.size(), 1u);
    EXPECT_EQ(comma.glyphs[0].font, 0u);
    EXPECT_EQ(comma.glyphs[0].glyph, 0u);

    std::ifstream in(VM_CJK_TEST_FONT, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::array<fonts::TesselFont, 1> table = {{{"IPAMincho", "Regular", kJpan, bytes}}};
    const std::vector<fonts::Font> both = fonts::watermark_fonts(table);
    // Fonts are tried in this order and a glyph's font field is an index into the list: 0 is
    // Inter, 1 the Mincho. Without two entries, both[1] below would be out of range.
    ASSERT_EQ(both.size(), 2u);
    const fonts::Font& mincho = both[1];
    // The ideographic comma and the long vowel mark take the vertical glyphs of the CJK font.
    for (const char32_t c : {U'、', U'。', U'ー'}) {
        std::string text;
        base::append_utf8(text, c);
        const auto set = watermark::layout_vertical(both, text, px);
        ASSERT_EQ(set.glyphs.size(), 1u) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(set.glyphs[0].font, 1u);
        // mincho.glyph(c) is the upright form for horizontal text; a different glyph from the same
        // font shows that the vertical form was substituted.
        EXPECT_NE(set.glyphs[0].glyph, mincho.glyph(c)) << static_cast<std::uint32_t>(c);
    }
    // Ideographs one under the other, px apart; Latin letters stay with Inter.
    const auto kanji = watermark::layout_vertical(both, "漢字A", px);
    ASSERT_EQ(kanji.glyphs.size(), 3u);
    EXPECT_EQ(kanji.glyphs[0].font, 1u);
    EXPECT_NEAR(kanji.glyphs[1].y - kanji.glyphs[0].y, px, 0.01);
    EXPECT_EQ(kanji.glyphs[2].font, 0u);
    // The letter A takes a full cell like the ideographs, so three characters make 180 px.
    EXPECT_FLOAT_EQ(kanji.height, 3 * px);
}

TEST(WatermarkDraw, LogoBlendsInEveryDepth) {
    Folder dir;
    const fs::path logo = dir.path / "logo.png";
    Picture solid = filled(50, 20, {200, 100, 50, 255});
    // One pixel with its own alpha, 102 / 255 = 0.4, shows that the logo's alpha and the mark's
    // opacity multiply.
    solid.get_mut(1, 0).a = 102;  // 40 % alpha
    write_png(logo, solid);
    Watermark w;
    w.image = logo.string();
    // Unscaled, each logo pixel falls on exactly one picture pixel, so no resampling disturbs the
    // numbers below.
    w.image_width = 0.5f;  // 50 of 100: the logo at its own size
    w.anchor = Anchor::TopLeft;
    w.inset = 0;
    w.opacity = 0.5f;

    Picture p8 = filled(100, 50, {100, 100, 100, 77});
    ASSERT_TRUE(draw_watermark(p8, w));
    // Halfway from 100 to the logo's 200, 100 and 50 gives 150, 100 and 75. The picture's own
    // alpha of 77 is left as it was.
    EXPECT_EQ(p8.get(0, 0), (raster::Rgba8{150, 100, 75, 77}));
    EXPECT_EQ(p8.get(1, 0), (raster::Rgba8{120, 100, 90, 77}));  // weight 0.4 × 0.5
    EXPECT_EQ(p8.get(49, 19), (raster::Rgba8{150, 100, 75, 77}));
    // The first pixel right of the 50 × 20 logo and, next, the first one below it: both must be
    // untouched.
    EXPECT_EQ(p8.get(50, 19), (raster::Rgba8{100, 100, 100, 77}));
    EXPECT_EQ(p8.get(0, 20), (raster::Rgba8{100, 100, 100, 77}));

    auto p16 = deep(100, 50, pipeline::DeepImage::Format::U16, 25700);
    ASSERT_TRUE(draw_watermark_deep(p16, w));
    // The same blend in 16 bits: 200 * 257 = 51400, and halfway from 25700 to it is 38550; for
    // blue, halfway to 12850 is 19275.
    EXPECT_EQ((std::array{p16.u16[0], p16.u16[1], p16.u16[2]}),
              (std::array<std::uint16_t, 3>{38550, 25700, 19275}));
    EXPECT_EQ(p16.u16[50 * 3], 25700);

    const pipeline::OutputTrc srgb = pipeline::OutputTrc::of(OutputSpace::Srgb);
    auto pf = deep(100, 50, pipeline::DeepImage::Format::F32, 0.2f);
    ASSERT_TRUE(draw_watermark_deep(pf, w));
    // Float samples are linear, so the logo's red is decoded first: 200 / 255 becomes about 0.578,
    // and halfway from 0.2 is about 0.389.
    const float red = pipeline::OutputTrc::decode(srgb, 200 / 255.0f);
    EXPECT_FLOAT_EQ(pf.f32[0], 0.2f + (red - 0.2f) * 0.5f);
    EXPECT_FLOAT_EQ(pf.f32[50 * 3], 0.2f);

    // In another output space the logo's colours are converted first.
    w.space = static_cast<std::uint8_t>(OutputSpace::DisplayP3);
    // On black the background adds nothing, so each expected channel is just the converted colour
    // times the opacity of 0.5.
    Picture p3 = filled(100, 50, {0, 0, 0, 255});
    ASSERT_TRUE(draw_watermark(p3, w));
    const auto c = srgb8_in(OutputSpace::DisplayP3, {200, 100, 50});
    EXPECT_EQ(p3.get(0, 0), (raster::Rgba8{static_cast<std::uint8_t>(std::round(c[0] * 0.5f)),
                                           static_cast<std::uint8_t>(std::round(c[1] * 0.5f)),
                                           static_cast<std::uint8_t>(std::round(c[2] * 0.5f)), 255}));
}

TEST(WatermarkDraw, OpacityZeroAlphaBytesAndWhiteInEverySpace) {
    Watermark w = text_mark("Velmora ©\nline two");
    w.size = 0.2f;
    w.anchor = Anchor::Center;
    w.opacity = 0;
    const Picture grey = filled(300, 200, {90, 120, 150, 33});
    Picture p8 = grey;
    ASSERT_TRUE(draw_watermark(p8, w));
    // Opacity 0 must succeed and leave every sample exactly as it was, with no rounding from a
    // trip through another format. The drawing at full opacity below starts from this same p8.
    EXPECT_TRUE(test_support::same_values(p8.pixels, grey.pixels));
    auto p16 = deep(300, 200, pipeline::DeepImage::Format::U16, 1234);
    const auto u16_before = p16.u16;
    ASSERT_TRUE(draw_watermark_deep(p16, w));
    EXPECT_EQ(p16.u16, u16_before);
    auto pf = deep(300, 200, pipeline::DeepImage::Format::F32, 0.3f);
    const auto f32_before = pf.f32;
    ASSERT_TRUE(draw_watermark_deep(pf, w));
    EXPECT_EQ(pf.f32, f32_before);

    w.opacity = 1;
    // Without the shadow only the text colour reaches the picture, which the maximum test below
    // relies on.
    w.shadow = false;
    ASSERT_TRUE(draw_watermark(p8, w));
    EXPECT_FALSE(p8.pixels == grey.pixels);
    bool alpha_kept = true;
    for (std::size_t i = 0; i < p8.pixels.size(); ++i) alpha_kept = alpha_kept && p8.pixels[i].a == 33;
    EXPECT_TRUE(alpha_kept);

    // White text at full coverage writes linear 1.0 whatever the space's curve.
    for (const OutputSpace space : {OutputSpace::Srgb, OutputSpace::DisplayP3, OutputSpace::AdobeRgb,
                                    OutputSpace::ProPhoto, OutputSpace::Rec2020}) {
        w.space = static_cast<std::uint8_t>(space);
        auto f = deep(300, 200, pipeline::DeepImage::Format::F32, 0, space);
        ASSERT_TRUE(draw_watermark_deep(f, w));
        // Exact equality on the maximum: one fully covered pixel must reach 1.0, and no sample may
        // pass it. The picture starts at 0, so the value can only come from the mark.
        EXPECT_EQ(*std::ranges::max_element(f.f32), 1.0f) << static_cast<int>(space);
    }
}

TEST(WatermarkDraw, OnlyTheGlyphBoxesAreVisitedAndTheMarkStaysInItsBlock) {
    const std::vector<fonts::Font> fonts = fonts::watermark_fonts();
    const Watermark w = text_mark("© Velmora 2026\nAll rights reserved");  // the defaults otherwise
    const std::uint64_t W = 1500;
    const std::uint64_t H = 1000;
    Picture im = filled(W, H, {0, 0, 0, 255});
    // On success draw_with returns the number of pixels it visited. The bound is 1500 * 1000 / 50
    // = 30000, two percent of the picture, so walking the whole picture or the whole block row by
    // row would show up here.
    const std::uint64_t visited = watermark::draw_with(im, w, fonts).value();
    EXPECT_GT(visited, 0u);
    EXPECT_LT(visited, W * H / 50);
    const float px = watermark::text_px(w.size, W, H);
    const auto block = watermark::layout_horizontal(fonts, base::trim(w.text), px);
    const auto [x0, y0] =
        watermark::place(w.anchor, W, H, block.width, block.height, watermark::margin_px(w.inset, W, H));
    const float d = watermark::shadow_offset_px(px);
    // The extremes start inverted, left at W and right at 0, so the first inked pixel sets all
    // four. A picture without ink fails the last check, as right stays 0.
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    std::uint64_t left = W;
    std::uint64_t top = H;
    for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x)
            if (im.get(x, y).r != 0) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    // The ink lies inside the block (the shadow d further right and down), and the block ends at the
    // margin: 25 px from the right and bottom edges.
    EXPECT_FLOAT_EQ(x0 + block.width, W - 25.0f);
    EXPECT_FLOAT_EQ(y0 + block.height, H - 25.0f);
    // One pixel of slack on each side allows for the soft edge of a glyph that covers a pixel only
    // in part.
    EXPECT_GE(static_cast<float>(left), std::floor(x0) - 1);
    EXPECT_GE(static_cast<float>(top), std::floor(y0) - 1);
    EXPECT_LE(static_cast<float>(right), x0 + block.width + d + 1);
    EXPECT_LE(static_cast<float>(bottom), y0 + block.height + d + 1);
    // The ink must also come within one text size of the block's right edge; a block measured far
    // too wide would meet the other bounds but not this one.
    EXPECT_GT(static_cast<float>(right), x0 + block.width - px);
}

// A PNG's signature and header chunk for a picture of w × h 8-bit grey pixels, its CRC left zero: the
// decoders read the size from it before any picture data.
std::string png_header(std::uint32_t w, std::uint32_t h) {
    // The length of 16 is passed because the literal holds zero bytes, at which a plain C string
    // would end: 8 bytes of signature, 4 of chunk length and 4 of chunk name. The chunk length,
    // 13, covers the two 4-byte sizes and the 5 bytes after them.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores numbers with the highest byte first: 400 is written as 0, 0, 1, 144.
    for (const std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xff));
    b += std::string("\x08\x00\x00\x00\x00", 5);
    b += std::string(4, '\0');
    return b;
}

void write_text(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(WatermarkLogo, ALogoThatCannotBeUsedIsTheErrorOfTheDrawingAndOfTheExport) {
    Folder dir;
    const fs::path good = dir.path / "good.png";
    write_png(good, filled(40, 30, {255, 0, 0, 255}));
    std::string png;
    {
        // The bytes of a valid logo, from which the cut case keeps the first third: a proper start
        // with the rest gone.
        std::ifstream in(good, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
    }
    // make puts the unusable thing at the path it is given; for the missing file it does nothing.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"missing.png", [](const fs::path&) {}},
        {"random.png",
         [](const fs::path& p) {
             // Noise from a fixed formula, so each run meets the same bytes.
             std::string bytes(4096, '\0');
             for (std::size_t i = 0; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
             write_text(p, bytes);
         }},
        {"cut.png", [&](const fs::path& p) { write_text(p, png.substr(0, png.size() / 3)); }},
        {"text.png", [](const fs::path& p) { write_text(p, "Studio logo, see the shared folder\n"); }},
        {"sparse.png",
         [](const fs::path& p) {
             // A believable header on a file stretched to 8 GiB: extending leaves a hole, so file
             // systems with sparse files store almost nothing. The next case turns this round,
             // with a tiny file that claims 900 million pixels.
             write_text(p, png_header(400, 300));
             fs::resize_file(p, std::uint64_t{8} << 30);
         }},
        {"huge.png", [](const fs::path& p) { write_text(p, png_header(30000, 30000)); }},
        {"folder.png", [](const fs::path& p) { fs::create_directory(p); }},
    };
    const Picture before = filled(64, 48, {10, 20, 30, 255});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / c.name;
        c.make(path);
        Watermark w = text_mark("ignored while a logo is named");
        // The spaces around the path must be trimmed before it is opened, and the error names the
        // trimmed path.
        w.image = " " + path.string() + " ";
        Picture im = before;
        const auto drawn = draw_watermark(im, w);
        ASSERT_FALSE(drawn);
        EXPECT_TRUE(drawn.error().starts_with("watermark: can't read " + path.string() + ": "))
            << drawn.error();
        // Something must follow the last colon: the error carries a reason, not just the path.
        EXPECT_GT(drawn.error().size(), ("watermark: can't read " + path.string() + ": ").size());
        // A failed drawing leaves the picture as it was, with no text drawn in the logo's place
        // although the mark has one.
        EXPECT_TRUE(test_support::same_values(im.pixels, before.pixels));
        auto deep_picture = deep(64, 48, pipeline::DeepImage::Format::U16, 1000);
        const auto deep_drawn = draw_watermark_deep(deep_picture, w);
        ASSERT_FALSE(deep_drawn);
        EXPECT_EQ(deep_drawn.error(), drawn.error());
        // The encoder fails with the same text: no file leaves without its mark.
        ExportOptions o;
        o.format = ExportFormat::Png;
        o.watermark = w;
        const auto encoded = encode_with_metadata(before, o, nullptr);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error(), drawn.error());
        fs::remove_all(path);
    }

    // The good logo draws, and a logo path of spaces draws the text.
    Watermark w = text_mark("Studio");
    w.image = good.string();
    Picture im = before;
    ASSERT_TRUE(draw_watermark(im, w));
    EXPECT_FALSE(im.pixels == before.pixels);
    w.image = "   ";
    im = before;
    ASSERT_TRUE(draw_watermark(im, w));
    EXPECT_FALSE(im.pixels == before.pixels);
}

TEST(WatermarkLogo, DecodedOncePerModificationTimeAndNeverFromAFifo) {
    Folder dir;
    const fs::path logo = dir.path / "new logo.png";
    write_png(logo, filled(40, 30, {255, 0, 0, 255}));
    // The counter runs for the whole process and other tests decode logos too, so only its growth
    // from here counts.
    const std::uint64_t before = watermark::logo_decodes();
    std::vector<std::shared_ptr<const Picture>> got(8);
    {
        // The inner scope makes the jthread destructors join all eight before got is read. Each
        // thread writes only its own element, and i is captured by value because the loop goes on
        // changing it.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] { got[i] = watermark_logo(logo.string()).value_or(nullptr); });
    }
    EXPECT_EQ(watermark::logo_decodes() - before, 1u);
    for (const auto& g : got) {
        ASSERT_TRUE(g);
        // The same address, not just equal pixels: all callers share one decoded picture.
        EXPECT_EQ(g.get(), got[0].get());
    }
    EXPECT_EQ(got[0]->width, 40u);

    // A newer file under the same path is decoded again.
    write_png(logo, filled(20, 10, {0, 0, 255, 255}));
    // The modification time is moved 10 seconds ahead, because two quick writes can carry the same
    // time on a file system with coarse stamps. The first entry is the access time, left alone by
    // UTIME_OMIT.
    const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, logo.c_str(), later, 0), 0);
    const auto renewed = watermark_logo(logo.string());
    ASSERT_TRUE(renewed);
    EXPECT_EQ((*renewed)->width, 20u);
    // Two in all: one for the eight threads together and one for the renewed file.
    EXPECT_EQ(watermark::logo_decodes() - before, 2u);

    // A FIFO is refused without waiting for a writer.
    const fs::path fifo = dir.path / "logo-fifo.png";
    // Opening a FIFO for reading normally blocks until a writer opens it, and none ever does here,
    // so a loader that just opened the path would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(watermark_logo(fifo.string()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A device that never reports an end, so reading it whole would not finish.
    EXPECT_FALSE(watermark_logo("/dev/zero"));
}

}  // namespace
}  // namespace vm::formats::exports
