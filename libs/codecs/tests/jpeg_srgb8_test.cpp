// The 8-bit decode: decode_srgb8 gives the bytes of Decoded::to_srgb8 after decode on every road, and a
// JPEG that needs only curves and a matrix goes to its output without the linear picture.
#include <gtest/gtest.h>

#include <codecs/codecs.hpp>
#include <codecs/icc.hpp>
#include <filesystem>
#include <fstream>
#include <raster/buffer.hpp>
#include <string>

#include "libjpeg_writer.hpp"
#include "test_support.hpp"

namespace vm::codecs {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace jpeg_srgb8_test {
namespace {

using B = std::vector<std::uint8_t>;

using Encoding = test::LibjpegEncoding;

// Samples of a smooth picture with some detail: a gradient per channel and a small checker pattern.
B pattern(int width, int height, int components) {
    constexpr int kCell = 5, kStep = 40;
    B px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
         static_cast<std::size_t>(components));
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const int ramp =
                    (x * 255 / std::max(width - 1, 1) + c * y * 255 / std::max(height - 1, 1)) / (c + 1);
                const int checker = ((x / kCell + y / kCell) % 2) * kStep;
                px[i++] = static_cast<std::uint8_t>(std::min(ramp + checker, 255));
            }
    return px;
}

// A JPEG of the pattern written by libjpeg.
B encode(const Encoding& e) {
    return test::libjpeg_write(e, pattern(e.width, e.height, e.components));
}

// An EXIF block whose ColorSpace is "uncalibrated" and whose interoperability index is "R03": the DCF
// mark of Adobe RGB.
B adobe_exif() {
    constexpr std::uint16_t kExifIfd = 0x8769, kColorSpace = 0xA001, kInterop = 0xA005, kIndex = 0x0001;
    constexpr std::uint16_t kShort = 3, kLong = 4, kAscii = 2, kUncalibrated = 0xFFFF;
    const std::uint32_t exif_at = test::tiff_le_extra_offset(1);
    const std::uint32_t interop_at = exif_at + 2 + 2 * 12 + 4;
    B extra;
    test::put_le16(extra, 2);
    for (const auto& [tag, type, value] : {std::tuple{kColorSpace, kShort, std::uint32_t{kUncalibrated}},
                                           std::tuple{kInterop, kLong, interop_at}}) {
        test::put_le16(extra, tag);
        test::put_le16(extra, type);
        test::put_le32(extra, 1);
        test::put_le32(extra, value);
    }
    test::put_le32(extra, 0);
    test::put_le16(extra, 1);
    test::put_le16(extra, kIndex);
    test::put_le16(extra, kAscii);
    test::put_le32(extra, 4);
    test::put_str(extra, "R03");
    extra.push_back(0);
    test::put_le32(extra, 0);
    return test::tiff_le({{kExifIfd, kLong, 1, exif_at}}, extra);
}

// decode_srgb8 against to_srgb8 of decode: the same pixels, or the same error.
void expect_same(const B& file, const DecodeOptions& options, const std::string& what) {
    const auto fused = decode_srgb8(file, options);
    const auto d = decode(file, options);
    ASSERT_EQ(fused.has_value(), d.has_value())
        << what << ": " << (fused ? d.error().text() : fused.error().text());
    if (!d) {
        EXPECT_EQ(fused.error().text(), d.error().text()) << what;
        return;
    }
    const auto linear = Decoded::to_srgb8(*d);
    ASSERT_EQ(fused->width, linear.width) << what;
    ASSERT_EQ(fused->height, linear.height) << what;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < linear.pixels.size(); ++i)
        differ += fused->pixels[i] == linear.pixels[i] ? 0 : 1;
    EXPECT_EQ(differ, 0u) << what << ": pixels that differ of " << linear.pixels.size();
}

// No fit, fits the scaled decode reaches exactly or from above (no resampling), and fits that resample.
std::vector<std::pair<std::string, DecodeOptions>> fits(std::uint32_t width, std::uint32_t height) {
    std::vector<std::pair<std::string, DecodeOptions>> out{{"full", {}}};
    for (const std::uint32_t d : {2u, 3u, 8u}) {
        DecodeOptions o;
        o.fit = std::pair{std::max(width / d, 1u), std::max(height / d, 1u)};
        out.emplace_back("fit 1/" + std::to_string(d), o);
    }
    return out;
}

TEST(JpegSrgb8, EqualsTheLinearPictureOnEveryRoad) {
    // Heights that are not a multiple of the rows converted together, and one smaller than them.
    constexpr int kWidth = 203, kHeight = 157, kShort = 11;
    struct Case {
        std::string name;
        Encoding e;
    };
    const std::vector<Case> cases{
        {"RGB, no metadata (sRGB assumed, no matrix)", {.width = kWidth, .height = kHeight}},
        {"grey, no metadata", {.width = kWidth, .height = kHeight, .components = 1}},
        {"RGB, a few rows", {.width = kWidth, .height = kShort}},
        {"RGB, progressive", {.width = kWidth, .height = kHeight, .progressive = true}},
        {"grey, progressive", {.width = kWidth, .height = kHeight, .components = 1, .progressive = true}},
        {"RGB, Display P3 profile (matrix)",
         {.width = kWidth, .height = kHeight, .icc = icc::write_named(NamedSpace::DisplayP3)}},
        {"RGB, progressive, ProPhoto profile (matrix)",
         {.width = kWidth,
          .height = kHeight,
          .progressive = true,
          .icc = icc::write_named(NamedSpace::ProPhoto)}},
        {"grey, Rec.2020 profile (RGB profile on grey)",
         {.width = kWidth, .height = kHeight, .components = 1, .icc = icc::write_named(NamedSpace::Rec2020)}},
        {"RGB, unreadable profile", {.width = kWidth, .height = kHeight, .icc = B(200, 7)}},
        {"RGB, EXIF Adobe RGB (matrix)", {.width = kWidth, .height = kHeight, .exif = adobe_exif()}},
        {"CMYK (through the linear picture)", {.width = kWidth, .height = kHeight, .components = 4}},
    };
    const auto adobe = decode(encode(cases[9].e), {});
    ASSERT_TRUE(adobe);
    EXPECT_EQ(adobe->space.named, NamedSpace::AdobeRgb) << "the EXIF block marks Adobe RGB";
    for (const Case& c : cases) {
        const B file = encode(c.e);
        for (const auto& [fit, options] : fits(kWidth, kHeight))
            expect_same(file, options, c.name + ", " + fit);
        // Cut files: libjpeg fills what is missing; cut before the frame header, both refuse alike.
        for (const std::size_t keep : {file.size() / 2, file.size() - 3, std::size_t{100}})
            expect_same(B(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)), {},
                        c.name + ", cut to " + std::to_string(keep) + " bytes");
    }
}

TEST(JpegSrgb8, EqualsTheLinearPictureOnTheSamples) {
    const std::filesystem::path dir = test::samples_dir() / "jpeg";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "jpeg samples are not installed";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg") continue;
        const auto bytes = test::read_file(entry.path());
        ASSERT_TRUE(bytes);
        const auto h = read_header(*bytes);
        ASSERT_TRUE(h) << entry.path();
        for (const auto& [fit, options] : fits(h->width, h->height))
            expect_same(*bytes, options, entry.path().filename().string() + ", " + fit);
        ++files;
    }
    EXPECT_GT(files, 10u);
    // Profiles of the sample folder: matrix ones (sRGB v4, Adobe RGB), a grey curve on grey, and CMYK
    // through colour management.
    const std::filesystem::path icc_dir = test::samples_dir() / "icc";
    for (const auto& [name, components] :
         {std::pair{"sRGB-v4.icc", 3}, std::pair{"sRGB-v2-micro.icc", 3},
          std::pair{"AdobeRGBCompat-v4.icc", 3}, std::pair{"sGrey-v4.icc", 1},
          std::pair{"USWebCoatedSWOP.icc", 4}}) {
        const auto profile = test::read_file(icc_dir / name);
        ASSERT_TRUE(profile) << name;
        Encoding e{.width = 301, .height = 131, .components = components};
        e.icc = *profile;
        const B file = encode(e);
        for (const auto& [fit, options] : fits(301, 131))
            expect_same(file, options, std::string(name) + ", " + fit);
    }
}

// The resident memory the process gains while `f` runs, in bytes (the peak, through VmHWM after a reset of
// the peak), or nullopt when the peak cannot be reset.
template <class F>
std::optional<std::uint64_t> peak_gain(F&& f) {
    const auto status = [](const std::string& key) -> std::uint64_t {
        std::ifstream in("/proc/self/status");
        std::string k;
        while (in >> k) {
            if (k == key) {
                std::uint64_t kib = 0;
                in >> kib;
                return kib * 1024;
            }
            in.ignore(1 << 12, '\n');
        }
        return 0;
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset.flush()) return std::nullopt;
    }
    const std::uint64_t before = status("VmRSS:");
    f();
    const std::uint64_t peak = status("VmHWM:");
    if (before == 0 || peak == 0) return std::nullopt;
    return peak > before ? peak - before : 0;
}

TEST(JpegSrgb8, RowsGoToTheOutputWithoutTheLinearPicture) {
    // 12 megapixels with a matrix profile: the output takes 48 MiB; the linear road adds 36 MiB of
    // samples and 144 MiB of floats.
    constexpr int kWidth = 4096, kHeight = 3072;
    constexpr std::uint64_t kOutput = std::uint64_t{kWidth} * kHeight * sizeof(raster::Rgba8);
    constexpr std::uint64_t kSlack = std::uint64_t{16} << 20;
    Encoding e{.width = kWidth, .height = kHeight};
    e.icc = icc::write_named(NamedSpace::DisplayP3);
    e.quality = 75;
    const B file = encode(e);
    // Warm: the pool's threads and the allocator's arenas exist before the measured decode.
    ASSERT_TRUE(decode_srgb8(file, {}));
    raster::release_kept_memory();
    std::size_t width = 0;
    const auto gain = peak_gain([&] {
        const auto d = decode_srgb8(file, {});
        width = d ? d->width : 0;
    });
    if (!gain) GTEST_SKIP() << "the resident peak cannot be reset here";
    EXPECT_EQ(width, std::size_t{kWidth});
    EXPECT_LE(*gain, kOutput + kSlack) << "resident memory gained: " << *gain << " bytes";
}

}  // namespace
}  // namespace jpeg_srgb8_test
}  // namespace vm::codecs
