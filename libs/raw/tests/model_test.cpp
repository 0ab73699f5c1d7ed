// The raw image model, recognition and dispatch, and DNG reading rules on hand-built files.
#include <gtest/gtest.h>

#include <raw/dng.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace model_test {

using namespace vm::raw;
using vm::tiff::IfdBuilder;
using vm::tiff::Value;
namespace tag = vm::tiff::tag;
using U16 = vm::raster::PixelBuffer<std::uint16_t>;

namespace {

std::string error_of(const Result<void>& r) {
    return r ? "ok" : r.error().message();
}

RawImage small_mosaic(std::size_t w = 8, std::size_t h = 6) {
    RawImage img;
    img.width = w;
    img.height = h;
    img.bits_per_sample = 12;
    img.cfa = Cfa::bayer_static("RGGB");
    U16 d(w * h);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint16_t>(100 + i * 13);
    img.data = std::move(d);
    img.white_levels = {4095};
    img.active_area = Rect{0, 0, w, h};
    img.default_crop = img.active_area;
    return img;
}

std::vector<std::uint8_t> tiff_of(std::vector<IfdBuilder> ifds) {
    vm::tiff::TiffWriter w;
    return w.write(ifds).value();
}

IfdBuilder image_ifd(std::uint32_t w, std::uint32_t h) {
    IfdBuilder b;
    b.set(tag::kImageWidth, Value::make_long({w}));
    b.set(tag::kImageLength, Value::make_long({h}));
    b.set(tag::kBitsPerSample, Value::make_short({8}));
    b.set_image(vm::tiff::ImageData::strips(h, {std::vector<std::uint8_t>(std::size_t{w} * h, 1)}));
    return b;
}

// A DNG from our writer with a few tags replaced afterwards through the TIFF builder.
std::vector<std::uint8_t> dng_with(const RawImage& img,
                                   const std::vector<std::pair<std::uint16_t, Value>>& tags,
                                   const std::vector<std::uint16_t>& removed = {}) {
    auto bytes = dngwrite::write_dng(img, {}).value();
    auto t = vm::tiff::Tiff::parse(bytes).value();
    IfdBuilder b;
    for (const auto& e : t.ifds[0].entries)
        if (e.tag != tag::kStripOffsets && e.tag != tag::kStripByteCounts && e.tag != tag::kRowsPerStrip)
            b.set(e.tag, e.value);
    for (const auto& [k, v] : tags) b.set(k, v);
    for (std::uint16_t k : removed) b.tags.erase(k);
    const auto layout = t.ifds[0].image().value();
    std::vector<std::vector<std::uint8_t>> strips;
    for (const auto& c : layout.chunks(bytes.size())) {
        auto s = vm::tiff::image::chunk_bytes(bytes, c).value();
        strips.emplace_back(s.begin(), s.end());
    }
    b.set_image(vm::tiff::ImageData::strips(layout.layout.rows_per_strip, std::move(strips)));
    return tiff_of({b});
}

}  // namespace

TEST(RawModel, CfaBlackRectAndChecks) {
    EXPECT_EQ(Cfa::bayer_static("GBRG").pattern, (std::vector<std::uint8_t>{1, 2, 0, 1}));
    EXPECT_EQ(Cfa::bayer_static("gbrg").name(), "RGGB");
    EXPECT_EQ(Cfa::bayer_static("RGGBB").name(), "RGGB");
    const Cfa rggb = Cfa::bayer_static("RGGB");
    EXPECT_EQ(rggb.shifted(1, 0).name(), "GRBG");
    EXPECT_EQ(rggb.shifted(0, 1).name(), "GBRG");
    EXPECT_EQ(rggb.shifted(1, 1).name(), "BGGR");
    EXPECT_EQ(rggb.shifted(2, 4), rggb);
    EXPECT_FALSE((Cfa{{0, 0, 1, 2}, 2, 2}).is_bayer());
    EXPECT_FALSE(Cfa::xtrans().is_bayer());
    EXPECT_EQ(Cfa::xtrans().name().substr(0, 6), "GGRGGB");

    BlackLevel b{{1, 2, 3, 4}, {10}, {}, 2, 2};
    EXPECT_EQ(b.at(1, 0, 0, 1), 3.0f + 10.0f);
    EXPECT_EQ(b.at(3, 3, 0, 1), 4.0f);
    EXPECT_EQ(BlackLevel::uniform(7).at(5, 9, 0, 1), 7.0f);
    EXPECT_EQ((BlackLevel{{}, {}, {2, 3}, 0, 0}).at(1, 0, 0, 1), 3.0f);

    EXPECT_EQ((Rect{10, 10, 100, 100}.clipped(50, 50)), (Rect{10, 10, 40, 40}));
    EXPECT_EQ((Rect{60, 0, 10, 10}.clipped(50, 50)), (Rect{50, 0, 0, 10}));

    RawImage img = small_mosaic();
    EXPECT_EQ(img.white(2), 4095.0f);
    img.white_levels.clear();
    EXPECT_EQ(img.white(0), 65535.0f);
    EXPECT_EQ(error_of(img.check(true)), "ok");
    RawImage header_only = img;
    header_only.data = U16();
    EXPECT_EQ(error_of(header_only.check(false)), "ok");
    EXPECT_EQ(error_of(header_only.check(true)), "corrupt raw data: data length mismatch");
    RawImage five = img;
    five.channels = 5;
    EXPECT_EQ(error_of(five.check(false)), "corrupt raw data: bad dimensions");
    RawImage no_area = img;
    no_area.active_area.width = 0;
    EXPECT_EQ(error_of(no_area.check(true)), "corrupt raw data: active area outside image");
    RawImage bad_cfa = img;
    bad_cfa.cfa = Cfa{{0, 1, 2, 3}, 2, 2};
    EXPECT_EQ(error_of(bad_cfa.check(true)), "unsupported raw variant: CFA pattern RGB?");
}

TEST(RawProbe, MagicNumbersMakesAndShells) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(probe(bytes("II*")), kNotRaw);
    EXPECT_EQ(probe(bytes(std::string_view("II*\0\x10\0\0\0CR\x02\0", 12))), 1);  // no TIFF parse needed
    EXPECT_EQ(probe(bytes(std::string_view("\0\0\0\x18"
                                           "ftypcrx ",
                                           12))),
              2);
    EXPECT_EQ(probe(bytes("FUJIFILMCCD-RAW 0201")), 6);
    EXPECT_EQ(probe(bytes("IIRO\x08\0\0\0")), 7);
    EXPECT_EQ(probe(bytes(std::string_view("IIU\0\x08\0\0\0", 8))), 8);
    EXPECT_EQ(probe(bytes(std::string_view("\0MRM\0\0", 6))), 12);
    EXPECT_EQ(probe(bytes("FOVb")), 13);
    EXPECT_EQ(probe(bytes(std::string_view("II\x1a\0\0\0HEAPCCDR", 14))), 11);

    auto with_make = [](const char* make, std::size_t ifds, bool cfa) {
        std::vector<IfdBuilder> chain;
        for (std::size_t i = 0; i < ifds; ++i) {
            IfdBuilder b = image_ifd(4, 4);
            if (i == 0 && make) b.set(tag::kMake, Value::make_ascii(make));
            if (i == 0 && cfa)
                b.set(tag::kPhotometricInterpretation, Value::make_short({tag::kPhotometricCfa}));
            chain.push_back(b);
        }
        return tiff_of(chain);
    };
    EXPECT_EQ(probe(with_make("Nikon Corporation", 1, false)), 4);  // NRW
    EXPECT_EQ(probe(with_make("Nikon Corporation", 2, false)), 3);
    EXPECT_EQ(probe(with_make("SONY", 1, false)), 5);
    EXPECT_EQ(probe(with_make("RICOH", 1, false)), 9);
    EXPECT_EQ(probe(with_make("SAMSUNG", 1, false)), 10);
    EXPECT_EQ(probe(with_make("Canon", 3, true)), 14);
    EXPECT_EQ(probe(with_make("Canon", 3, false)), kNotRaw);
    EXPECT_EQ(probe(with_make(nullptr, 1, false)), kNotRaw);  // a plain TIFF photo
    EXPECT_EQ(decode(with_make(nullptr, 1, false)).error().message(), "not a recognised raw file");
    EXPECT_EQ(decode(with_make("SAMSUNG", 1, false)).error().message(),
              "unsupported raw variant: Srw files are not decoded yet");
    EXPECT_EQ(decode(with_make("Canon", 3, true)).error().message(),
              "unsupported raw variant: OtherTiff files are not decoded yet");
    EXPECT_EQ(decode(with_make("Nikon Corporation", 1, false)).error().message(),
              "unsupported raw variant: NEF without a CFA image IFD");

    // A shell: a 10×8 first image with a sub-IFD four times as large in both directions.
    for (auto [sub_w, expected] : {std::pair{40u, 14}, {39u, 255}}) {
        IfdBuilder ifd0 = image_ifd(10, 8);
        ifd0.sub_ifds.push_back(image_ifd(sub_w, 32));
        const auto file = tiff_of({ifd0});
        EXPECT_EQ(probe(file), expected) << sub_w;
        if (expected == 14) {
            EXPECT_EQ(decode(file).error().message(),
                      "unsupported raw variant: 40x32 raw image in a private block, not decoded yet (the "
                      "file's first image is a 10x8 reduced copy)");
        }
    }
}

TEST(DngRead, RawIfdChoiceLevelsCropsAndPattern) {
    const RawImage img = small_mosaic();
    auto read = [](const std::vector<std::uint8_t>& b) { return decode(b); };
    auto msg = [&](const std::vector<std::uint8_t>& b) {
        auto r = read(b);
        return r ? std::string("ok") : r.error().message();
    };
    // Levels and areas.
    auto levels = read(dng_with(img,
                                {{tag::kBlackLevel, Value::make_long({1, 2, 3, 4})},
                                 {tag::kBlackLevelRepeatDim, Value::make_short({17, 1})},
                                 {tag::kActiveArea, Value::make_long({2, 1, 2, 8})},
                                 {tag::kDefaultCropOrigin, Value::make_rational({{1, 2}, {1, 2}})},
                                 {tag::kDefaultCropSize, Value::make_rational({{9, 10}, {4, 1}})}},
                                {tag::kWhiteLevel}));
    ASSERT_TRUE(levels) << levels.error().message();
    EXPECT_EQ(levels->black_level.values, std::vector<float>{1});
    EXPECT_EQ(levels->white_levels, std::vector<float>{65535});  // 16-bit storage without WhiteLevel
    EXPECT_EQ(levels->active_area, (Rect{0, 0, 8, 6}));          // top = bottom: ignored
    EXPECT_EQ(levels->default_crop, (Rect{0, 0, 8, 6}));         // size 0.9 refused
    auto crop = read(dng_with(img, {{tag::kDefaultCropOrigin, Value::make_rational({{1, 2}, {1, 2}})},
                                    {tag::kDefaultCropSize, Value::make_long({5, 4})},
                                    {tag::kBlackLevelRepeatDim, Value::make_short({2, 2})},
                                    {tag::kBlackLevel, Value::make_short({1, 2, 3, 4})},
                                    {tag::kOrientation, Value::make_short({6})}}));
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->default_crop, (Rect{1, 1, 5, 4}));
    EXPECT_EQ(crop->metadata.width, 5u);
    EXPECT_EQ(crop->black_level.values, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(crop->orientation, 5);

    // Colour filter pattern rules.
    EXPECT_EQ(read(dng_with(img, {{tag::kCfaPlaneColor, Value::make_byte({1, 0, 2})}}))->cfa->pattern,
              (std::vector<std::uint8_t>{1, 0, 0, 2}));
    EXPECT_EQ(read(dng_with(img, {}, {tag::kCfaRepeatPatternDim}))->cfa->name(), "RGGB");
    EXPECT_EQ(msg(dng_with(img, {{tag::kCfaPattern, Value::make_byte({0, 1, 1, 2, 0, 1})}},
                           {tag::kCfaRepeatPatternDim})),
              "corrupt raw data: CFAPattern size mismatch");
    EXPECT_EQ(msg(dng_with(img, {{tag::kCfaPattern, Value::make_byte({0, 1, 1, 3})}})),
              "unsupported raw variant: CFA with more than three colours");
    EXPECT_EQ(msg(dng_with(img, {}, {tag::kCfaPattern})), "corrupt raw data: missing CFAPattern");
    EXPECT_EQ(msg(dng_with(img, {{tag::kCfaRepeatPatternDim, Value::make_short({0, 2})}})),
              "corrupt raw data: bad CFARepeatPatternDim");
    EXPECT_EQ(msg(dng_with(img, {{tag::kCfaLayout, Value::make_short({2})}})),
              "unsupported raw variant: non-rectangular CFA layout");
    EXPECT_EQ(msg(dng_with(img, {{tag::kNewSubfileType, Value::make_long({1})}})),
              "corrupt raw data: DNG without a raw image IFD");

    // Linearisation: a 256-entry table maps every sample above 255 to its last entry.
    std::vector<std::uint16_t> table(256);
    for (std::size_t i = 0; i < 256; ++i) table[i] = static_cast<std::uint16_t>(i * 2);
    auto lin = read(dng_with(img, {{tag::kLinearizationTable, Value::make_short(table)}}));
    ASSERT_TRUE(lin);
    EXPECT_TRUE(lin->linearized);
    EXPECT_EQ(std::get<U16>(lin->data)[0], 200);
    EXPECT_EQ(std::get<U16>(lin->data)[40], 510);
    auto header = probe_info(dng_with(img, {{tag::kLinearizationTable, Value::make_short(table)}}));
    ASSERT_TRUE(header);

    // Colour data fallbacks.
    auto colour =
        read(dng_with(img, {{tag::kColorMatrix1, Value::make_srational(std::vector<vm::tiff::SRational>(9))},
                            {tag::kAnalogBalance, Value::make_rational({{1, 1}, {0, 1}, {1, 1}})},
                            {tag::kBaselineExposure, Value::make_srational({{-1, 1}})},
                            {tag::kBaselineExposureOffset, Value::make_srational({{1, 2}})},
                            {tag::kBaselineSharpness, Value::make_rational({{20, 1}})}}));
    ASSERT_TRUE(colour);
    EXPECT_FALSE(colour->color.color_matrix1);
    EXPECT_FALSE(colour->color.analog_balance);
    EXPECT_EQ(colour->color.baseline_exposure, -0.5);
    EXPECT_FALSE(colour->color.baseline_sharpness);
    EXPECT_FALSE(dng::mat3(std::vector<double>(12, 1.0)));
    EXPECT_TRUE(dng::mat3(std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

}  // namespace model_test
