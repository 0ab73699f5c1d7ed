// A DNG made by the TIFF writer whose raw data is cut short but whose first directory holds a full-size
// JPEG preview: probing and decoding show the preview.
#include <gtest/gtest.h>

#include <codecs/encode.hpp>
#include <raw/probe.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "preview/decode.hpp"
#include "preview/embedded.hpp"
#include "preview/probe.hpp"

namespace vm::preview::files {
namespace {

using tiff::IfdBuilder;
using tiff::Value;

std::vector<std::uint8_t> preview_dng(std::uint32_t pw, std::uint32_t ph) {
    raster::Image<raster::Rgba8> img(pw, ph);
    for (std::uint64_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = {static_cast<std::uint8_t>(i % pw * 255 / pw), 120, 60, 255};
    const auto jpeg = codecs::encode_jpeg(codecs::EncodeImage::rgba8(img), 90, codecs::Subsampling::S420, {});
    EXPECT_TRUE(jpeg.has_value());
    constexpr std::uint32_t kPreviewSubfile = 1, kMainSubfile = 0;
    constexpr std::uint16_t kPhotometricYCbCr = 6;
    IfdBuilder ifd0;
    ifd0.set(tiff::tag::kNewSubfileType, Value::make_long({kPreviewSubfile}));
    ifd0.set(tiff::tag::kImageWidth, Value::make_long({pw}));
    ifd0.set(tiff::tag::kImageLength, Value::make_long({ph}));
    ifd0.set(tiff::tag::kBitsPerSample, Value::make_short({8, 8, 8}));
    ifd0.set(tiff::tag::kCompression, Value::make_short({tiff::tag::kCompressionJpeg}));
    ifd0.set(tiff::tag::kPhotometricInterpretation, Value::make_short({kPhotometricYCbCr}));
    ifd0.set(tiff::tag::kSamplesPerPixel, Value::make_short({3}));
    ifd0.set(tiff::tag::kDngVersion, Value::make_byte({1, 4, 0, 0}));
    ifd0.set(tiff::tag::kMake, Value::make_ascii("Velmora"));
    ifd0.set_image(tiff::ImageData::strips(ph, {*jpeg}));
    IfdBuilder raw;
    raw.set(tiff::tag::kNewSubfileType, Value::make_long({kMainSubfile}));
    raw.set(tiff::tag::kImageWidth, Value::make_long({pw}));
    raw.set(tiff::tag::kImageLength, Value::make_long({ph}));
    raw.set(tiff::tag::kBitsPerSample, Value::make_short({16}));
    raw.set(tiff::tag::kCompression, Value::make_short({tiff::tag::kCompressionNone}));
    raw.set(tiff::tag::kPhotometricInterpretation, Value::make_short({tiff::tag::kPhotometricCfa}));
    raw.set(tiff::tag::kSamplesPerPixel, Value::make_short({1}));
    raw.set(tiff::tag::kCfaRepeatPatternDim, Value::make_short({2, 2}));
    raw.set(tiff::tag::kCfaPattern, Value::make_byte({0, 1, 1, 2}));
    raw.set_image(tiff::ImageData::strips(ph, {std::vector<std::uint8_t>(64, 0)}));  // cut short
    ifd0.sub_ifds.push_back(std::move(raw));
    const auto file = tiff::TiffWriter{}.write({ifd0});
    EXPECT_TRUE(file.has_value());
    return file ? *file : std::vector<std::uint8_t>{};
}

TEST(DngPreview, FullSizePreviewStandsInForCorruptRawData) {
    const auto dng = preview_dng(1200, 800);
    ASSERT_NE(raw::probe(dng), raw::kNotRaw);
    const auto probe = probe_bytes("x/shot.dng", dng);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->format, "DNG");
    EXPECT_EQ(probe->width, 1200u);
    EXPECT_EQ(probe->height, 800u);
    ASSERT_TRUE(probe->preview_only.has_value());
    EXPECT_TRUE(probe->preview_only->starts_with("corrupt raw data: ")) << *probe->preview_only;
    EXPECT_TRUE(probe->raw);

    const auto full = load_bytes(dng, kNoLimit);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->picture.width, 1200u);
    EXPECT_EQ(full->picture.height, 800u);
    EXPECT_FALSE(full->info.raw);
    const auto small = embedded_preview_srgb(dng, 300);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->width, 300u);
    EXPECT_EQ(small->height, 200u);
}

}  // namespace
}  // namespace vm::preview::files
