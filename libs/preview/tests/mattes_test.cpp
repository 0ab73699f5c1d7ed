#include "preview/mattes.hpp"

#include <gtest/gtest.h>

#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

namespace vm::preview::files {
namespace {

using tiff::IfdBuilder;
using tiff::Value;

// An 8-bit semantic mask IFD as DNG files carry them.
IfdBuilder mask_ifd(const char* name, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
    constexpr std::uint32_t kSemanticMaskSubfile = 0x10004;
    constexpr std::uint16_t kPhotometricSemanticMask = 52527;
    constexpr std::uint16_t kSemanticName = 52526;
    IfdBuilder b;
    b.set(tiff::tag::kNewSubfileType, Value::make_long({kSemanticMaskSubfile}));
    b.set(tiff::tag::kImageWidth, Value::make_long({w}));
    b.set(tiff::tag::kImageLength, Value::make_long({h}));
    b.set(tiff::tag::kBitsPerSample, Value::make_short({8}));
    b.set(tiff::tag::kPhotometricInterpretation, Value::make_short({kPhotometricSemanticMask}));
    b.set(kSemanticName, Value::make_ascii(name));
    b.set_image(tiff::ImageData::strips(h, {std::move(data)}));
    return b;
}

// A 40 × 20 mask whose left half is `left` and right half `right`.
std::vector<std::uint8_t> halves(std::uint8_t left, std::uint8_t right) {
    std::vector<std::uint8_t> d(40 * 20);
    for (std::size_t y = 0; y < 20; ++y)
        for (std::size_t x = 0; x < 40; ++x) d[y * 40 + x] = x < 20 ? left : right;
    return d;
}

TEST(Mattes, FromSemanticMasksOfAWrittenFile) {
    IfdBuilder ifd0;
    ifd0.set(tiff::tag::kImageWidth, Value::make_long({1}));
    ifd0.sub_ifds.push_back(
        mask_ifd("urn:com:apple:photo:2020:aux:semanticskymatte", 40, 20, halves(100, 20)));
    ifd0.sub_ifds.push_back(
        mask_ifd("urn:com:apple:photo:2020:aux:semanticskinmatte", 40, 20, halves(100, 20)));
    ifd0.sub_ifds.push_back(
        mask_ifd("urn:com:apple:photo:2020:aux:x:semantichairmatte", 40, 20, halves(255, 0)));
    ifd0.sub_ifds.push_back(mask_ifd("urn:com:apple:photo:2020:aux:semanticfoo", 40, 20, halves(255, 0)));
    ifd0.sub_ifds.push_back(mask_ifd("com:other:semanticskymatte", 40, 20, halves(255, 0)));
    const auto file = tiff::TiffWriter{}.write({ifd0});
    ASSERT_TRUE(file.has_value());

    raw::RawImage r;
    r.format = raw::RawFormat::Dng;
    r.width = 400;
    r.height = 200;
    r.active_area = {0, 0, 400, 200};
    r.default_crop = {0, 0, 400, 200};
    const auto mattes = dng_mattes(*file, r);
    ASSERT_NE(mattes, nullptr);
    // The faint sky stays; the faint skin goes; the hair counts by the last piece of its name.
    ASSERT_EQ(mattes->items.size(), 2u);
    EXPECT_EQ(mattes->items[0].first, pipeline::MatteKind::Sky);
    EXPECT_EQ(mattes->items[1].first, pipeline::MatteKind::Hair);
    const auto& hair = mattes->items[1].second;
    ASSERT_GT(hair.width, hair.height);
    EXPECT_GT(hair.pixels[0], 128);                       // left half
    EXPECT_LT(hair.pixels[hair.pixels.size() - 1], 128);  // right half

    // Shot in portrait (EXIF 6): every matte turns like the picture, a quarter turn clockwise, so the left
    // half of the sensor becomes the top.
    r.orientation = 5;
    const auto turned = dng_mattes(*file, r);
    ASSERT_NE(turned, nullptr);
    const auto& h2 = turned->items[1].second;
    EXPECT_EQ(h2.width, hair.height);
    EXPECT_EQ(h2.height, hair.width);
    EXPECT_GT(h2.pixels[0], 128);
    EXPECT_LT(h2.pixels[h2.pixels.size() - 1], 128);

    // Other raw formats are not looked at.
    r.format = raw::RawFormat::Nef;
    EXPECT_EQ(dng_mattes(*file, r), nullptr);
}

TEST(Mattes, AllSkippedGivesNone) {
    IfdBuilder ifd0;
    ifd0.set(tiff::tag::kImageWidth, Value::make_long({1}));
    ifd0.sub_ifds.push_back(
        mask_ifd("urn:com:apple:photo:2020:aux:semanticteethmatte", 40, 20, halves(127, 0)));
    const auto file = tiff::TiffWriter{}.write({ifd0});
    ASSERT_TRUE(file.has_value());
    raw::RawImage r;
    r.width = 40;
    r.height = 20;
    r.default_crop = {0, 0, 40, 20};
    EXPECT_EQ(dng_mattes(*file, r), nullptr);
}

}  // namespace
}  // namespace vm::preview::files
