// Watermarked exports end to end: "app.export" with a watermark on the built program, the files read
// back by djpeg, pngcheck and tiffinfo and by the program's own decoders, the mark in the bottom-right
// block where the layout puts it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <filesystem>
#include <formats/export/watermark.hpp>
#include <json/value.hpp>
#include <raster/image.hpp>
#include <same_values.hpp>
#include <string>
#include <vector>

#include "driven_library.hpp"
#include "shell_command.hpp"

namespace vm::app::watermark_program {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

// The mark's size and inset as fractions of the short edge (the inset is the default).
constexpr float kSize = 0.08f;
constexpr float kInset = 0.025f;
constexpr float kShadowShare = 0.05f;
constexpr std::string_view kMark = R"("watermark":{"text":"© Velmora\nHarbour","size":0.08,"opacity":1})";

std::string run(const std::string& cmd) {
    return testing::shell(cmd).out;
}

codecs::Decoded decode(const fs::path& file) {
    const std::string bytes = testing::slurp(file);
    auto d = codecs::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {});
    EXPECT_TRUE(d) << file << ": " << (d ? "" : d.error().text());
    return d ? std::move(*d) : codecs::Decoded{};
}

std::string export_one(Remote& r, const fs::path& dir, std::string_view params) {
    const json::Value result =
        r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}",{}}})", dir.string(), params));
    const json::Value* files = result.find("files");
    EXPECT_TRUE(files && files->is_array() && files->as_array().size() == 1) << json::to_string(result);
    if (!files || !files->is_array() || files->as_array().empty()) return {};
    const json::Value* path = files->as_array().front().find("path");
    return path ? path->as_string() : std::string();
}

struct Box {
    std::uint64_t left = UINT64_MAX;
    std::uint64_t top = UINT64_MAX;
    std::uint64_t right = 0;
    std::uint64_t bottom = 0;
    bool empty() const { return left == UINT64_MAX; }
};

// Where the two pictures differ.
Box differences(const codecs::Decoded& a, const codecs::Decoded& b) {
    Box box;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height) return box;
    for (std::uint64_t y = 0; y < a.height; ++y)
        for (std::uint64_t x = 0; x < a.width; ++x) {
            const raster::RgbF p = a.pixels.get(x, y);
            const raster::RgbF q = b.pixels.get(x, y);
            if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) < 1e-4f) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

TEST(WatermarkProgram, JpegPng16AndFloatTiffCarryTheMarkBottomRight) {
    testing::DrivenLibrary lib;
    const fs::path photo = lib.add_sample("jpeg/IMG_5910.jpg");
    if (::testing::Test::HasFailure()) return;
    const fs::path out = lib.home.path / "out";
    Remote r(lib);

    struct Row {
        std::string params;
        std::string reader;
        std::string expected;
        std::uint64_t slack;  // how far past the mark a difference may reach (JPEG blocks)
    };
    const Row rows[] = {
        {R"("format":"jpeg","longEdge":600)", "djpeg -verbose -outfile /dev/null '{}'", "width=600", 16},
        {R"("format":"png","bitDepth":16,"longEdge":600)", "pngcheck -v '{}'", "48-bit RGB", 0},
        {R"("format":"tiff","bitDepth":32,"longEdge":600)", "tiffinfo -D '{}'", "Bits/Sample: 32", 0},
    };
    int n = 0;
    for (const Row& row : rows) {
        const fs::path plain = export_one(r, out / fmt::format("plain{}", n), row.params);
        const fs::path marked =
            export_one(r, out / fmt::format("marked{}", n), fmt::format("{},{}", row.params, kMark));
        ++n;
        ASSERT_FALSE(plain.empty() || marked.empty()) << row.params;
        const std::string read = run(fmt::format(fmt::runtime(row.reader), marked.string()));
        EXPECT_NE(read.find(row.expected), std::string::npos) << row.params << "\n" << read;
        const codecs::Decoded a = decode(plain);
        const codecs::Decoded b = decode(marked);
        const Box box = differences(a, b);
        ASSERT_FALSE(box.empty()) << row.params;
        // The text block ends at the margin; the shadow reaches d further; its lines start within
        // one text size of the right edge of the block and two above its bottom.
        const auto s = static_cast<float>(std::min(b.width, b.height));
        const float margin = kInset * s;
        const float px = kSize * s;
        const float d = std::max(kShadowShare * px, 1.0f);
        const float right_edge = static_cast<float>(b.width) - margin;
        const float bottom_edge = static_cast<float>(b.height) - margin;
        EXPECT_LE(static_cast<float>(box.right), right_edge + d + 1 + static_cast<float>(row.slack))
            << row.params;
        EXPECT_GE(static_cast<float>(box.right), right_edge - px) << row.params;
        EXPECT_LE(static_cast<float>(box.bottom), bottom_edge + d + 1 + static_cast<float>(row.slack))
            << row.params;
        EXPECT_GE(static_cast<float>(box.top) + static_cast<float>(row.slack), bottom_edge - 2 * px)
            << row.params;
        EXPECT_GT(static_cast<float>(box.left) + static_cast<float>(row.slack),
                  static_cast<float>(b.width) / 2)
            << row.params;
    }

    // An 8-bit PNG: the marked file is the plain one with the same mark drawn on it, pixel for pixel.
    const fs::path plain = export_one(r, out / "plain8", R"("format":"png","longEdge":600)");
    const fs::path marked =
        export_one(r, out / "marked8", fmt::format(R"("format":"png","longEdge":600,{})", kMark));
    raster::Image<raster::Rgba8> expected = codecs::Decoded::to_srgb8(decode(plain));
    formats::exports::Watermark mark;
    mark.text = "© Velmora\nHarbour";
    mark.size = kSize;
    mark.opacity = 1;
    ASSERT_TRUE(formats::exports::draw_watermark(expected, mark));
    const raster::Image<raster::Rgba8> got = codecs::Decoded::to_srgb8(decode(marked));
    ASSERT_EQ(got.width, expected.width);
    EXPECT_TRUE(test_support::same_values(got.pixels, expected.pixels));

    // A logo that cannot be used refuses the export, direct and in the background, naming the logo and
    // why; nothing is written.
    const fs::path logos = lib.home.path / "logos";
    fs::create_directories(logos);
    const fs::path good = logos / "good.png";
    {
        raster::Image<raster::Rgba8> red(64, 32);
        for (auto& p : red.pixels) p = raster::Rgba8{255, 0, 0, 255};
        const auto png = codecs::encode_png(codecs::EncodeImage::rgba8(red), codecs::EncodeMeta{});
        ASSERT_TRUE(png);
        testing::spit(good, std::string(png->begin(), png->end()));
    }
    const std::string good_bytes = testing::slurp(good);
    // The signature and header chunk of a PNG of w × h grey pixels.
    const auto header = [](std::uint32_t w, std::uint32_t h) {
        std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
        for (const std::uint32_t v : {w, h})
            for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xff));
        return b + std::string("\x08\x00\x00\x00\x00\0\0\0\0", 9);
    };
    struct Bad {
        std::string name;
        std::string bytes;  // none written for the missing one
        std::uint64_t size = 0;
    };
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::vector<Bad> bad = {
        {"missing.png", "", 0},
        {"random.png", noise, 0},
        {"cut.png", good_bytes.substr(0, good_bytes.size() / 3), 0},
        {"text.png", "see the studio's shared folder for the logo\n", 0},
        {"sparse.png", header(400, 300), std::uint64_t{8} << 30},
        {"huge.png", header(30000, 30000), 0},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const fs::path logo = logos / b.name;
        if (!b.bytes.empty()) testing::spit(logo, b.bytes);
        if (b.size != 0) fs::resize_file(logo, b.size);
        const std::string named = fmt::format("watermark: can't read {}: ", logo.string());
        for (const bool background : {false, true}) {
            const fs::path dir = out / fmt::format("{}-{}", b.name, background);
            const std::string error =
                r.error("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","background":{},)"
                                                  R"("watermark":{{"image":"{}"}}}})",
                                                  dir.string(), background, logo.string()));
            EXPECT_TRUE(error.starts_with(named)) << error;
            EXPECT_GT(error.size(), named.size()) << error;
            EXPECT_FALSE(fs::exists(dir)) << dir;
        }
        fs::remove(logo);
    }
    r.quit();
}

}  // namespace
}  // namespace vm::app::watermark_program
