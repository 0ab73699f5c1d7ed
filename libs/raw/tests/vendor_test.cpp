#include <gtest/gtest.h>

#include <algorithm>
#include <raw/vendor.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

using namespace vm::raw;

TEST(VendorHelpers, CfaFromExif) {
    auto with = [](std::vector<std::uint8_t> pattern) {
        vm::tiff::IfdBuilder exif;
        exif.set(vm::tiff::tag::kExifCfaPattern, vm::tiff::Value::make_undefined(std::move(pattern)));
        vm::tiff::IfdBuilder ifd0;
        ifd0.set(vm::tiff::tag::kMake, vm::tiff::Value::make_ascii("x"));
        ifd0.set_child(vm::tiff::tag::kExifIfd, exif);
        auto bytes = vm::tiff::TiffWriter{}.write({ifd0}).value();
        return vendor::cfa_from_exif(vm::tiff::Tiff::parse(bytes).value());
    };
    EXPECT_EQ(with({0, 2, 0, 2, 1, 2, 0, 1})->name(), "GBRG");
    EXPECT_EQ(with({2, 0, 2, 0, 1, 2, 0, 1})->name(), "GBRG");
    EXPECT_FALSE(with({2, 0, 2, 0, 0, 1, 2, 1}));
    EXPECT_FALSE(with({2, 0, 2, 0, 0, 1, 1}));
}

TEST(VendorHelpers, WhiteFromDataFindsTheClippingSpike) {
    EXPECT_EQ(vendor::white_from_data(std::vector<std::uint16_t>(100, 0), 14), 16383.0f);
    EXPECT_EQ(vendor::white_from_data(std::vector<std::uint16_t>(100, 0), 20), 65535.0f);
    // Four million samples, every 40th 15,000 (a 14-bit file clipping there), the rest well below.
    std::vector<std::uint16_t> s(4000000, 3000);
    for (std::size_t i = 0; i < s.size(); i += 40) s[i] = 15000;
    EXPECT_EQ(vendor::white_from_data(s, 14), 14942.0f);
    // Half of the top samples moved into the band just below: no spike.
    for (std::size_t i = 0, k = 0; i < s.size(); i += 40, ++k)
        if (k % 2 == 1) s[i] = 14900;
    EXPECT_EQ(vendor::white_from_data(s, 14), 16383.0f);
    std::vector<std::uint16_t> low(100000, 100);
    low[5] = 8000;
    EXPECT_EQ(vendor::white_from_data(low, 14), 16383.0f);
    // The spike only in the last, partial block of samples, and one sample above the 14-bit ceiling
    // that is not taken for the peak.
    std::vector<std::uint16_t> tail(1000003, 3000);
    std::fill(tail.end() - 2000, tail.end(), std::uint16_t{15000});
    tail[10] = 20000;
    EXPECT_EQ(vendor::white_from_data(tail, 14), 14942.0f);
}

TEST(VendorHelpers, BlackFromColumns) {
    // 4 columns × 4 rows: the cell values 10, 20 / 30, 40 repeated.
    std::vector<std::uint16_t> s(16);
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 4; ++x)
            s[y * 4 + x] = static_cast<std::uint16_t>(10 * (1 + 2 * (y % 2) + x % 2));
    EXPECT_EQ(vendor::black_from_columns(s, 4, 0, 4, 0, 4, 0, 0).values,
              (std::vector<float>{10, 20, 30, 40}));
    EXPECT_EQ(vendor::black_from_columns(s, 4, 0, 4, 0, 4, 1, 0).values,
              (std::vector<float>{20, 10, 40, 30}));
    EXPECT_EQ(vendor::black_from_columns(s, 4, 1, 2, 0, 4, 0, 0), BlackLevel::uniform(0));
    EXPECT_EQ(vendor::black_from_columns(s, 4, 0, 4, 5, 9, 0, 0), BlackLevel::uniform(0));
}
