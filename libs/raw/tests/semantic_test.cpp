#include <gtest/gtest.h>

#include <raw/semantic.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

using namespace vm::raw;
using vm::tiff::IfdBuilder;
using vm::tiff::Value;

namespace {

IfdBuilder mask_ifd(const char* name, std::uint32_t w, std::uint32_t h, std::uint16_t bits,
                    std::vector<std::uint8_t> data, std::vector<std::uint32_t> sub = {}) {
    IfdBuilder b;
    b.set(vm::tiff::tag::kNewSubfileType, Value::make_long({0x10004}));
    b.set(vm::tiff::tag::kImageWidth, Value::make_long({w}));
    b.set(vm::tiff::tag::kImageLength, Value::make_long({h}));
    b.set(vm::tiff::tag::kBitsPerSample, Value::make_short({bits}));
    b.set(vm::tiff::tag::kPhotometricInterpretation, Value::make_short({52527}));
    if (name) b.set(52526, Value::make_ascii(name));
    if (!sub.empty()) b.set(52536, Value::make_long(sub));
    b.set_image(vm::tiff::ImageData::strips(h, {std::move(data)}));
    return b;
}

}  // namespace

TEST(SemanticMasks, ReadScaleSampleAndDevelop) {
    IfdBuilder ifd0;
    ifd0.set(vm::tiff::tag::kImageWidth, Value::make_long({1}));
    std::vector<std::uint8_t> eight(100 * 100, 128);
    eight[0] = 255;
    ifd0.sub_ifds.push_back(mask_ifd("Sky", 100, 100, 8, eight, {10, 10, 100, 100}));  // sub-area invalid
    ifd0.sub_ifds.push_back(mask_ifd(nullptr, 4, 4, 8, std::vector<std::uint8_t>(16, 1)));
    std::vector<std::uint8_t> sixteen(1024 * 768 * 2, 0xFF);
    ifd0.sub_ifds.push_back(mask_ifd("Person", 1024, 768, 16, sixteen, {0, 0, 4096, 3072}));
    for (int i = 0; i < 20; ++i) ifd0.sub_ifds.push_back(mask_ifd("Extra", 2, 2, 8, {1, 2, 3, 4}));
    const auto file = vm::tiff::TiffWriter{}.write({ifd0}).value();
    const auto masks = semantic::semantic_masks(file);
    ASSERT_EQ(masks.size(), 15u);  // 16 mask IFDs looked at, one without a name
    const auto& sky = masks[0];
    EXPECT_EQ(sky.name, "Sky");
    EXPECT_FALSE(sky.sub_area);
    EXPECT_EQ(sky.samples[0], 65535);
    EXPECT_EQ(sky.samples[1], 32896);
    EXPECT_FLOAT_EQ(sky.value_at(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(sky.value_at(100, 100), 32896.0f / 65535.0f);
    EXPECT_EQ(sky.value_at(100.01, 100), 0.0f);
    const auto& person = masks[1];
    ASSERT_TRUE(person.sub_area);
    EXPECT_EQ(person.value_at(2000, 2000), 0.0f);
    EXPECT_EQ(person.value_at(500, 500), 1.0f);
    // A 512 × 384 view of a 4096 × 3072 frame, and a 4 × 4 window giving one pixel.
    const auto whole = sky.developed(4096, 3072, 0, 0, 4096, 3072);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 100u);
    EXPECT_EQ(whole->height, 100u);
    const auto tiny = sky.developed(400, 400, 200, 200, 4, 4);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 1u);
    EXPECT_EQ(tiny->pixels[0], 128);
    EXPECT_FALSE(sky.developed(400, 400, 500, 0, 4, 4));
}
