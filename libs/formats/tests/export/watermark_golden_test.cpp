// The watermark drawn on 8-bit, 16-bit and float pictures against golden pictures:
// VM_UPDATE_GOLDEN=1 rewrites them (tests/golden/watermark/*.png).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <cstdlib>
#include <filesystem>
#include <formats/export/watermark.hpp>
#include <fstream>
#include <iterator>
#include <pipeline/output.hpp>
#include <raster/image.hpp>
#include <string>

#include "export/watermark_draw.hpp"
#include "fonts/font.hpp"

namespace vm::formats::exports {
namespace {

namespace fs = std::filesystem;
using Picture = raster::Image<raster::Rgba8>;

// Every channel of every pixel within this many 8-bit steps of the golden picture.
constexpr int kTolerance = 2;
constexpr std::uint64_t kWidth = 320;
constexpr std::uint64_t kHeight = 200;
constexpr std::array<std::string_view, 1> kGoldenScripts = {"Jpan"};

// A path that can't be opened gives an empty vector, since the iterator of a failed stream equals
// the end iterator at once; check_golden turns that into a failure naming the path.
std::vector<unsigned char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A colour gradient, so that every blend meets other values.
Picture background() {
    Picture im(kWidth, kHeight);
    // Red runs from 40 to 189 and green from 60 to 179: at x = 319 the integer division gives 319
    // * 150 / 320 = 149. Multiplying first matters, as x / kWidth alone would be 0 everywhere.
    for (std::uint64_t y = 0; y < kHeight; ++y)
        for (std::uint64_t x = 0; x < kWidth; ++x)
            im.get_mut(x, y) = {static_cast<std::uint8_t>(40 + x * 150 / kWidth),
                                static_cast<std::uint8_t>(60 + y * 120 / kHeight), 90, 255};
    return im;
}

// Widens an 8-bit picture to three samples per pixel, dropping alpha. Multiplying by 257 takes
// 0..255 exactly onto 0..65535; float samples go through the sRGB curve and come out linear.
pipeline::DeepImage deep_of(const Picture& im, pipeline::DeepImage::Format format) {
    pipeline::DeepImage d;
    d.format = format;
    d.width = im.width;
    d.height = im.height;
    const pipeline::OutputTrc srgb = pipeline::OutputTrc::of(OutputSpace::Srgb);
    for (std::size_t i = 0; i < im.pixels.size(); ++i)
        for (const std::uint8_t v : {im.pixels[i].r, im.pixels[i].g, im.pixels[i].b}) {
            if (format == pipeline::DeepImage::Format::U16)
                d.u16.push_back(static_cast<std::uint16_t>(v * 257));
            else
                d.f32.push_back(pipeline::OutputTrc::decode(srgb, v / 255.0f));
        }
    return d;
}

// The inverse of deep_of, so that deep results can be compared with 8-bit pictures: 38550 / 257 =
// 150, and floats are encoded with the sRGB curve first.
Picture eight_bit(const pipeline::DeepImage& d) {
    Picture im(d.width, d.height);
    const pipeline::OutputTrc srgb = pipeline::OutputTrc::of(OutputSpace::Srgb);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        std::array<std::uint8_t, 3> c{};
        for (std::size_t k = 0; k < 3; ++k) {
            const float v = d.format == pipeline::DeepImage::Format::U16
                                ? d.u16[i * 3 + k] / 257.0f
                                : pipeline::OutputTrc::encode(srgb, d.f32[i * 3 + k]) * 255.0f;
            // Clamped before the cast, because a float outside 0..255 has no defined conversion to
            // a byte.
            c[k] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
        }
        im.pixels[i] = {c[0], c[1], c[2], 255};
    }
    return im;
}

// The ASSERT macros leave only this function, so after a failed picture the calling test goes on
// with the next one.
void check_golden(const Picture& got, const std::string& name) {
    const fs::path path = fs::path(VM_WATERMARK_GOLDEN_DIR) / (name + ".png");
    // After writing, the function goes on to read the file back and compare, so an update run also
    // checks the PNG round trip. Of two pictures checked under one name, the later one stays on
    // disk.
    if (std::getenv("VM_UPDATE_GOLDEN") != nullptr) {
        fs::create_directories(path.parent_path());
        const auto bytes = codecs::encode_png(codecs::EncodeImage::rgba8(got), codecs::EncodeMeta{});
        ASSERT_TRUE(bytes);
        // The temporary stream is closed at the end of this statement, before file_bytes opens the
        // same path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    const std::vector<unsigned char> bytes = file_bytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    const auto decoded = codecs::decode(bytes, {});
    ASSERT_TRUE(decoded) << path;
    const Picture golden = codecs::Decoded::to_srgb8(*decoded);
    // Equal sizes must be settled first: the loop below indexes both pixel arrays with one
    // counter.
    ASSERT_EQ(golden.width, got.width);
    ASSERT_EQ(golden.height, got.height);
    std::size_t off = 0;
    int worst = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
        const raster::Rgba8 a = got.pixels[i];
        const raster::Rgba8 b = golden.pixels[i];
        // The worst of the three colour channels; alpha takes no part. The bytes promote to int,
        // so the differences may be negative before abs.
        const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        worst = std::max(worst, d);
        // A difference of 2 still passes and 3 counts the pixel as off.
        if (d > kTolerance) ++off;
    }
    EXPECT_EQ(off, 0u) << name << ": largest difference " << worst;
}

struct Case {
    std::string name;
    Watermark mark;
    bool cjk = false;
};

class WatermarkGolden : public ::testing::Test {
  protected:
    // The three marks drawn on every depth. The logo asks for 0.3 of 320 pixels, 96 wide, while
    // its file is 64 wide, so this case also covers enlarging.
    static std::vector<Case> cases(const fs::path& logo) {
        Case text{"text", {}};
        text.mark.text = "© Velmora 2026\nÉté à Kyōto";
        text.mark.size = 0.1f;
        Case vertical{"vertical", {}, true};
        vertical.mark.text = "縦書き、「テスト」。\nー—漢字ABC";
        vertical.mark.vertical = true;
        vertical.mark.size = 0.08f;
        vertical.mark.anchor = Anchor::TopRight;
        vertical.mark.color = {255, 230, 120};
        Case mark{"logo", {}};
        mark.mark.image = logo.string();
        mark.mark.image_width = 0.3f;
        mark.mark.anchor = Anchor::Center;
        mark.mark.opacity = 0.9f;
        return {text, vertical, mark};
    }
};

// A round logo with a soft edge: opaque in the middle, fading to nothing.
Picture logo_picture() {
    constexpr int kSide = 64;
    Picture im(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Distance of the pixel's centre from the picture's centre, in half sides. Alpha is
            // full up to r = 0.75, falls to 0 at r = 1 and is held at 0 in the corners, where r is
            // about 1.39.
            const double r = std::hypot(x - kSide / 2.0 + 0.5, y - kSide / 2.0 + 0.5) / (kSide / 2.0);
            const double a = std::clamp((1.0 - r) * 4.0, 0.0, 1.0);
            im.get_mut(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)) = {
                static_cast<std::uint8_t>(x * 4), 40, static_cast<std::uint8_t>(255 - y * 4),
                static_cast<std::uint8_t>(std::lround(a * 255))};
        }
    return im;
}

TEST_F(WatermarkGolden, TextVerticalAndLogoInEveryDepth) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("vm-watermark-golden-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path logo = dir / "logo.png";
    {
        const auto bytes =
            codecs::encode_png(codecs::EncodeImage::rgba8(logo_picture()), codecs::EncodeMeta{});
        ASSERT_TRUE(bytes);
        std::ofstream(logo, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    const std::vector<unsigned char> mincho = file_bytes(VM_CJK_TEST_FONT);
    const std::array<fonts::TesselFont, 1> table = {{{"IPAMincho", "Regular", kGoldenScripts, mincho}}};
    for (const Case& c : cases(logo)) {
        // Only the vertical case gets the Mincho table; the others draw with the default fonts.
        const std::vector<fonts::Font> fonts =
            c.cjk ? fonts::watermark_fonts(table) : fonts::watermark_fonts();
        Picture p8 = background();
        ASSERT_TRUE(watermark::draw_with(p8, c.mark, fonts));
        check_golden(p8, c.name);
        // 16-bit samples blend as the 8-bit ones do, 257 times finer.
        pipeline::DeepImage p16 = deep_of(background(), pipeline::DeepImage::Format::U16);
        ASSERT_TRUE(watermark::draw_deep_with(p16, c.mark, fonts));
        check_golden(eight_bit(p16), c.name);
        // Float samples blend in linear light: their own golden picture.
        pipeline::DeepImage pf = deep_of(background(), pipeline::DeepImage::Format::F32);
        ASSERT_TRUE(watermark::draw_deep_with(pf, c.mark, fonts));
        // Half-covered white on black is 128 when blended on encoded bytes but about 188 when
        // blended in linear light, far beyond the tolerance, hence the separate name.
        check_golden(eight_bit(pf), c.name + "_float");
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::formats::exports
