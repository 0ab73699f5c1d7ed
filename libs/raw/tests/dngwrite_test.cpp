// The DNG writer fed the real sensor data of the colour chart: every compression and layout reads back
// bit-identically in our reader and in the peers, and exiftool's validation stays clean. The peers are
// those scripts/install-deps installs: LibRaw's unprocessed_raw and dcraw read the uncompressed and
// lossless JPEG layouts, libtiff (tiffcp) undoes deflate and its predictors, exiftool validates every
// file. darktable is not among them (a large GUI package for every test run): where it is installed, it
// develops the deflate DNG (floating-point samples, the only deflate layout it reads) against the
// lossless JPEG one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <raw/develop.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/tiffraw.hpp>
#include <same_values.hpp>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>

#include "peer.hpp"

// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace dngwrite_test {

using namespace vm::raw;
using U16 = vm::raster::PixelBuffer<std::uint16_t>;
using F32 = vm::raster::PixelBuffer<float>;

namespace {

const char* kColorChart = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

std::optional<RawImage> chart() {
    auto bytes = test::sample(kColorChart);
    if (!bytes) return std::nullopt;
    auto img = decode(*bytes);
    if (!img) return std::nullopt;
    return std::move(*img);
}

struct Variant {
    const char* name;
    std::uint8_t compression;
    std::uint32_t tile;
    bool big_endian;
};

const Variant kVariants[] = {
    {"uncompressed", 0, 256, false}, {"uncompressed-MM", 0, 256, true}, {"ljpeg-256", 1, 256, false},
    {"ljpeg-255-MM", 1, 255, true},  {"deflate-256", 2, 256, false},    {"deflate-100", 2, 100, true},
};

F32 as_floats(const U16& samples) {
    F32 out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [](std::uint16_t v) { return float(v); });
    return out;
}

std::string write_temp(const test::TempDir& dir, const std::string& name,
                       const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace

TEST(DngWrite, RoundTripsTheRealSensorDataInEveryLayout) {
    auto img = chart();
    if (!img) GTEST_SKIP() << "sample " << kColorChart << " not found";
    test::TempDir dir;
    const bool libraw = test::have_tool("unprocessed_raw"), dcraw = test::have_tool("dcraw"),
               exiftool = test::have_tool("exiftool");
    for (const Variant& v : kVariants) {
        dngwrite::DngOptions o;
        o.compression = v.compression;
        o.tile_size = v.tile;
        o.big_endian = v.big_endian;
        auto bytes = dngwrite::write_dng(*img, o);
        ASSERT_TRUE(bytes) << v.name << ": " << bytes.error().message();
        auto back = decode(*bytes);
        ASSERT_TRUE(back) << v.name << ": " << back.error().message();
        if (v.compression == 2) {
            // Deflate holds the samples as 32-bit floats of the same values, with the floating-point
            // predictor, as DNG readers expect deflate data.
            auto t = vm::tiff::Tiff::parse(*bytes);
            ASSERT_TRUE(t) << v.name;
            const auto& ifd = t->ifds[0];
            EXPECT_EQ(ifd.u16(vm::tiff::tag::kSampleFormat), 3) << v.name;
            EXPECT_EQ(ifd.u16(vm::tiff::tag::kBitsPerSample), 32) << v.name;
            EXPECT_EQ(ifd.u16(vm::tiff::tag::kPredictor), 3) << v.name;
            ASSERT_TRUE(std::holds_alternative<F32>(back->data)) << v.name;
            EXPECT_TRUE(
                vm::test_support::same_values(std::get<F32>(back->data), as_floats(std::get<U16>(img->data))))
                << v.name;
        } else {
            EXPECT_TRUE(vm::test_support::same_values(std::get<U16>(back->data), std::get<U16>(img->data)))
                << v.name;
        }
        EXPECT_EQ(back->cfa, img->cfa) << v.name;
        EXPECT_EQ(back->black_level, img->black_level) << v.name;
        EXPECT_EQ(back->white_levels, img->white_levels) << v.name;
        EXPECT_EQ(back->active_area, img->active_area) << v.name;
        EXPECT_EQ(back->default_crop, img->default_crop) << v.name;
        EXPECT_EQ(back->color.as_shot_neutral.has_value(), img->color.as_shot_neutral.has_value()) << v.name;
        EXPECT_EQ(back->metadata.make, img->metadata.make) << v.name;

        const std::string path = write_temp(dir, std::string(v.name) + ".dng", *bytes);
        if (exiftool) {
            auto out = test::run({"exiftool", "-validate", "-warning", "-a", "-s", path});
            ASSERT_TRUE(out) << v.name;
            const std::string text(out->begin(), out->end());
            EXPECT_NE(text.find("Validate                        : OK"), std::string::npos)
                << v.name << ": exiftool -validate says\n"
                << text;
        }
        if (v.compression == 2) {
            // LibRaw as packaged (no zlib) and dcraw do not read deflate DNGs: libtiff undoes the deflate
            // and the floating-point predictor instead, and the result is compared tile for tile.
            if (!test::have_tool("tiffcp")) continue;
            const std::string plain = path + ".plain.tif";
            ASSERT_TRUE(test::run({"tiffcp", "-c", "none", path, plain})) << v.name;
            auto pb = test::read_file(plain);
            ASSERT_TRUE(pb) << v.name;
            auto t = vm::tiff::Tiff::parse(*pb);
            ASSERT_TRUE(t) << v.name;
            auto layout = t->ifds[0].image();
            ASSERT_TRUE(layout && layout->compression == 1 && layout->predictor == 1) << v.name;
            auto data = tiffraw::read_image(*pb, *layout, t->order == vm::tiff::ByteOrder::Big,
                                            tiffraw::Packing::MsbFirst);
            ASSERT_TRUE(data && std::holds_alternative<F32>(*data)) << v.name;
            EXPECT_TRUE(
                vm::test_support::same_values(std::get<F32>(*data), as_floats(std::get<U16>(img->data))))
                << v.name << ": libtiff reads other samples";
            continue;
        }
        if (libraw) {
            ASSERT_TRUE(test::run({"unprocessed_raw", path}, dir.path())) << v.name;
            auto pgm = test::parse_pnm(test::read_file(path + ".pgm").value_or(std::vector<std::uint8_t>{}));
            ASSERT_TRUE(pgm) << v.name;
            EXPECT_TRUE(
                std::equal(pgm->samples.begin(), pgm->samples.end(), std::get<U16>(img->data).begin()))
                << v.name << ": LibRaw reads other samples";
        }
        if (dcraw) {
            auto out = test::run({"dcraw", "-D", "-4", "-c", path});
            auto pgm = out ? test::parse_pnm(*out) : std::nullopt;
            ASSERT_TRUE(pgm) << v.name;
            const Rect& a = img->active_area;
            std::size_t mismatches = 0;
            for (std::size_t y = 0; y < a.height; ++y)
                for (std::size_t x = 0; x < a.width; ++x)
                    mismatches += pgm->samples[y * a.width + x] !=
                                  std::get<U16>(img->data)[(a.y + y) * img->width + a.x + x];
            EXPECT_EQ(mismatches, 0u) << v.name << ": dcraw reads other samples";
        }
    }
    if (!libraw || !dcraw || !exiftool)
        std::printf("[ skipped  ] peer checks without %s%s%s\n", libraw ? "" : "unprocessed_raw ",
                    dcraw ? "" : "dcraw ", exiftool ? "" : "exiftool");
}

namespace {

// A raw developer run on a DNG: its 16-bit RGB picture, or none when it writes none.
std::optional<test::Pnm> developed(const std::string& peer, const test::TempDir& dir,
                                   const std::string& dng) {
    std::string out;
    if (peer == "darktable-cli") {
        out = dng + ".dt.ppm";
        // A private configuration and cache: the run depends on no user setting.
        if (!test::run({peer, dng, out, "--core", "--configdir", dir.path() + "/dt-config", "--cachedir",
                        dir.path() + "/dt-cache"}))
            return std::nullopt;
    } else {
        out = dng + ".ppm";  // dcraw_emu writes next to its input and exits 0 even when it refuses it
        if (!test::run({peer, "-4", dng})) return std::nullopt;
    }
    auto bytes = test::read_file(out);
    return bytes ? test::parse_pnm(*bytes) : std::nullopt;
}

// Mean absolute difference of two pictures of the same size, in 16-bit levels.
double mean_difference(const test::Pnm& a, const test::Pnm& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(int{a.samples[i]} - int{b.samples[i]});
    return a.samples.empty() ? 0.0 : sum / static_cast<double>(a.samples.size());
}

}  // namespace

// A deflate DNG of the real sensor data develops in the raw developers as its lossless JPEG twin does.
// darktable reads deflate DNGs of floating-point samples only; LibRaw reads deflate only when built with
// zlib, which the packaged one is not: dcraw_emu is held to the same picture when it reads the file.
TEST(DngWrite, DeflateDevelopsInThePeersAsLosslessJpegDoes) {
    auto img = chart();
    if (!img) GTEST_SKIP() << "sample " << kColorChart << " not found";
    test::TempDir dir;
    std::string paths[2];
    for (std::uint8_t compression : {1, 2}) {
        dngwrite::DngOptions o;
        o.compression = compression;
        auto bytes = dngwrite::write_dng(*img, o);
        ASSERT_TRUE(bytes) << bytes.error().message();
        paths[compression - 1] = write_temp(dir, compression == 1 ? "lossless.dng" : "deflate.dng", *bytes);
        if (compression != 2) continue;
        // Our own developer gives the deflate DNG the sensor data's picture.
        auto back = decode(*bytes);
        ASSERT_TRUE(back) << back.error().message();
        auto ours = develop(*img, 2), again = develop(*back, 2);
        ASSERT_TRUE(ours && again);
        ASSERT_EQ(again->pixels.size(), ours->pixels.size());
        EXPECT_TRUE(
            std::equal(again->pixels.begin(), again->pixels.end(), ours->pixels.begin(),
                       [](const auto& a, const auto& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }));
    }
    const bool darktable = test::have_tool("darktable-cli"), dcraw_emu = test::have_tool("dcraw_emu");
    if (!darktable && !dcraw_emu) GTEST_SKIP() << "neither darktable-cli nor dcraw_emu is installed";
    // Measured: darktable develops the two to the same picture (difference 0).
    constexpr double kClose = 64;  // a quarter of an 8-bit level
    for (const char* peer : {"darktable-cli", "dcraw_emu"}) {
        if (!(peer == std::string("darktable-cli") ? darktable : dcraw_emu)) {
            std::printf("[ skipped  ] %s is not installed\n", peer);
            continue;
        }
        const auto reference = developed(peer, dir, paths[0]);
        ASSERT_TRUE(reference) << peer << " develops no picture of the lossless JPEG DNG";
        const auto deflate = developed(peer, dir, paths[1]);
        if (!deflate && peer == std::string("dcraw_emu")) {
            std::printf("[ skipped  ] dcraw_emu reads no deflate DNG (LibRaw built without zlib)\n");
            continue;
        }
        ASSERT_TRUE(deflate) << peer << " develops no picture of the deflate DNG";
        ASSERT_EQ(deflate->width, reference->width) << peer;
        ASSERT_EQ(deflate->height, reference->height) << peer;
        ASSERT_EQ(deflate->samples.size(), reference->samples.size()) << peer;
        EXPECT_LE(mean_difference(*deflate, *reference), kClose) << peer;
    }
}

TEST(DngWrite, FloatingPointLinearImagesInEveryFloatLayout) {
    auto img = chart();
    if (!img) GTEST_SKIP() << "sample " << kColorChart << " not found";
    // A linear three-channel float image made from the chart's samples (halves stay exact: small integers
    // divided by powers of two).
    RawImage lin;
    lin.width = 300;
    lin.height = 200;
    lin.channels = 3;
    lin.bits_per_sample = 32;
    F32 data(lin.width * lin.height * 3);
    const auto& src = std::get<U16>(img->data);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<float>(src[i * 7 % src.size()] / 16) / 1024.0f;
    lin.data = std::move(data);
    lin.white_levels = {1.0f};
    lin.active_area = Rect{0, 0, lin.width, lin.height};
    lin.default_crop = lin.active_area;
    test::TempDir dir;
    for (auto [compression, half] : {std::pair{2, false}, {2, true}, {0, false}, {1, false}}) {
        dngwrite::DngOptions o;
        o.compression = static_cast<std::uint8_t>(compression);
        o.half_float = half;
        auto bytes = dngwrite::write_dng(lin, o);
        ASSERT_TRUE(bytes) << bytes.error().message();
        auto back = decode(*bytes);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_FALSE(back->cfa);
        EXPECT_EQ(back->channels, 3u);
        EXPECT_TRUE(vm::test_support::same_values(std::get<F32>(back->data), std::get<F32>(lin.data)))
            << compression << " half " << half;
        auto t = vm::tiff::Tiff::parse(*bytes);
        ASSERT_TRUE(t);
        const auto bits = t->ifds[0].u16(vm::tiff::tag::kBitsPerSample);
        EXPECT_EQ(bits, half && compression == 2 ? 16 : 32);
        // WhiteLevel in the integer type DNG readers expect, read back by ours and by exiftool.
        const auto* white = t->ifds[0].get(vm::tiff::tag::kWhiteLevel);
        ASSERT_NE(white, nullptr);
        EXPECT_EQ(white->type(), vm::tiff::Type::Long);
        EXPECT_EQ(back->white_levels, (std::vector<float>{1.0f, 1.0f, 1.0f}));
        if (!test::have_tool("exiftool")) continue;
        const std::string path = write_temp(dir, "float.dng", *bytes);
        auto out = test::run({"exiftool", "-validate", "-warning", "-a", "-s", "-WhiteLevel", path});
        ASSERT_TRUE(out);
        const std::string text(out->begin(), out->end());
        EXPECT_NE(text.find("WhiteLevel                      : 1 1 1"), std::string::npos) << text;
        EXPECT_NE(text.find("Validate                        : OK"), std::string::npos) << text;
    }
    // A fractional level has no integer form: it stays a RATIONAL and reads back unchanged.
    lin.white_levels = {0.75f};
    auto bytes = dngwrite::write_dng(lin, {});
    ASSERT_TRUE(bytes);
    auto t = vm::tiff::Tiff::parse(*bytes);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ifds[0].get(vm::tiff::tag::kWhiteLevel)->type(), vm::tiff::Type::Rational);
    EXPECT_EQ(decode(*bytes)->white_levels, (std::vector<float>{0.75f, 0.75f, 0.75f}));
}

TEST(DngWrite, TagsAndLayoutRules) {
    RawImage img;
    img.width = 100;
    img.height = 100;
    img.channels = 3;
    img.bits_per_sample = 12;
    U16 data(100 * 100 * 3);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint16_t>(i % 4001);
    img.data = std::move(data);
    img.active_area = Rect{0, 0, 100, 100};
    img.default_crop = img.active_area;
    img.white_levels = {15000};
    img.metadata.make = "Canon";
    auto layout = [&](std::uint8_t compression, std::uint32_t tile) {
        dngwrite::DngOptions o;
        o.compression = compression;
        o.tile_size = tile;
        auto bytes = dngwrite::write_dng(img, o);
        EXPECT_TRUE(bytes);
        auto t = vm::tiff::Tiff::parse(*bytes);
        return std::move(*t);
    };
    using namespace vm::tiff::tag;
    {
        const auto t = layout(1, 255);
        const auto& ifd = t.ifds[0];
        EXPECT_EQ(ifd.u32(kTileWidth), 254u);
        EXPECT_EQ(ifd.u16(kBitsPerSample), 12);
        EXPECT_EQ(ifd.u16(kPhotometricInterpretation), kPhotometricLinearRaw);
        EXPECT_FALSE(ifd.contains(kCfaPattern));
        EXPECT_EQ(ifd.string(kUniqueCameraModel), "Canon");
        EXPECT_FALSE(ifd.contains(kModel));
        EXPECT_EQ(ifd.u64s(kWhiteLevel), (std::vector<std::uint64_t>{15000, 15000, 15000}));
        EXPECT_EQ(ifd.f64s(kBlackLevel), (std::vector<double>{0, 0, 0}));
    }
    {
        // Integer samples in deflate tiles: 32-bit floats of the same values, levels unchanged, the top of
        // the 16-bit range included.
        std::get<U16>(img.data)[5] = 65535;
        const auto t = layout(2, 100);
        const auto& ifd = t.ifds[0];
        EXPECT_EQ(ifd.u16(kSampleFormat), 3);
        EXPECT_EQ(ifd.u16(kBitsPerSample), 32);
        EXPECT_EQ(ifd.u16(kPredictor), 3);
        EXPECT_EQ(ifd.get(kWhiteLevel)->type(), vm::tiff::Type::Long);
        EXPECT_EQ(ifd.u64s(kWhiteLevel), (std::vector<std::uint64_t>{15000, 15000, 15000}));
        dngwrite::DngOptions o;
        o.compression = 2;
        o.half_float = true;  // for float samples only: integer ones stay exact
        auto back = decode(dngwrite::write_dng(img, o).value());
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_TRUE(
            vm::test_support::same_values(std::get<F32>(back->data), as_floats(std::get<U16>(img.data))));
        EXPECT_EQ(back->white_levels, (std::vector<float>{15000, 15000, 15000}));
        std::get<U16>(img.data)[5] = 5;
    }
    EXPECT_EQ(layout(1, 1).ifds[0].u32(kTileWidth), 2u);
    EXPECT_EQ(layout(2, 0).ifds[0].u32(kTileWidth), 16u);
    EXPECT_EQ(layout(2, 100).ifds[0].u32(kTileWidth), 96u);
    EXPECT_EQ(layout(0, 0).ifds[0].u32(kRowsPerStrip), 100u);  // min(65,536 / 600, height)
    std::get<U16>(img.data)[7] = 5000;
    EXPECT_EQ(layout(1, 256).ifds[0].u16(kBitsPerSample), 13);
    img.metadata.model = "Canon EOS Kiss X4";  // a model that already names its make
    EXPECT_EQ(layout(0, 0).ifds[0].string(kUniqueCameraModel), "Canon EOS Kiss X4");
    img.metadata.model.reset();
    img.metadata.make.reset();
    EXPECT_EQ(layout(0, 0).ifds[0].string(kUniqueCameraModel), "Orvane Kestrane Ruzidav");

    // Without an XMP text of the caller's, the packet is built from the image's metadata and the DNG
    // reader finds that metadata again; a caller's text is stored as given.
    img.metadata.title = "Chart <one>";
    img.metadata.rating = 4;
    {
        auto bytes = dngwrite::write_dng(img, {});
        ASSERT_TRUE(bytes);
        auto back = decode(*bytes);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->metadata.title, "Chart <one>");
        EXPECT_EQ(back->metadata.rating, 4);
        dngwrite::DngOptions given;
        given.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
        auto own = dngwrite::write_dng(img, given);
        ASSERT_TRUE(own);
        const auto t = vm::tiff::Tiff::parse(*own);
        ASSERT_TRUE(t);
        const auto* xmp = t->ifds[0].get(kXmp);
        ASSERT_NE(xmp, nullptr);
        EXPECT_EQ(xmp->count(), given.xmp->size());
    }

    dngwrite::DngOptions big_tiles;
    big_tiles.compression = 1;
    big_tiles.tile_size = 70000;
    auto refused = dngwrite::write_dng(img, big_tiles);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "limit exceeded: tile too large");
    img.data = U16();
    auto empty = dngwrite::write_dng(img, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "corrupt raw data: data length mismatch");
}

}  // namespace dngwrite_test
