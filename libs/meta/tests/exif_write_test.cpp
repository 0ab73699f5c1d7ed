/*
 * Checks write_exif by building a Metadata record, writing it to an EXIF block, and reading that
 * block back three ways: as a raw TIFF structure, through read_exif, and through the exiftool
 * program. The structural tests go through parse and compare whole tag lists, so an extra, missing
 * or reordered entry fails as surely as a wrong value. record supplies one filled-in photo that
 * several tests share, so changing a value there means changing the expected numbers in each of
 * them. The exiftool test needs an installed tool and a sample JPEG, and skips when either is
 * absent.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <meta/exif.hpp>
#include <meta/exif_write.hpp>
#include <set>
#include <sstream>
#include <tiff/tags.hpp>
#include <tiff/tiff.hpp>

#include "sample_support.hpp"

namespace vm::meta {
namespace {

using tiff::Rational;

// A block that fails to parse is recorded as a non-fatal failure and comes back as an empty Tiff,
// so the calling test keeps running.
tiff::Tiff parse(const std::vector<std::uint8_t>& block) {
    auto t = tiff::Tiff::parse(block);
    EXPECT_TRUE(t) << (t ? "" : t.error().message());
    return t ? std::move(*t) : tiff::Tiff{};
}

// Keeps the order of the entries, so comparing the result with a list also checks their sorting,
// which TIFF requires to be ascending.
std::vector<std::uint16_t> tags_of(const tiff::Ifd& ifd) {
    std::vector<std::uint16_t> out;
    for (const auto& e : ifd.entries) out.push_back(e.tag);
    return out;
}

Metadata record() {
    Metadata m;
    m.make = "Canon";
    m.model = "EOS R5";
    m.software = "Velmora 1.0";
    m.creator = "Ann; Bob";
    m.copyright = "© 2024 Ann";
    m.caption = "Line \"one\"";
    // The 250 ms and the +60 minute offset are there to be dropped: the expected tag lists have no
    // entry for either, and the time reads back without them.
    m.captured = DateTime{2024, 1, 5, 9, 3, 7, 250, std::int16_t{60}};
    m.orientation = Orientation::Rotate90;
    m.shutter = 0.004;
    m.aperture = 2.8;
    m.focal_mm = 50;
    // Too large for the 16-bit ISO tag, so the tests expect 65535 in its place.
    m.iso = 102400;
    m.lens_make = "Canon";
    m.lens = "RF50mm F1.2 L USM";
    m.exposure_bias = -0.7;
    // Southern latitude gives the reference S with a positive value. No altitude is set, so GPS
    // tags 5 and 6 must be absent.
    m.gps = Gps{-33.8568, 151.2153, std::nullopt};
    // Never written to EXIF.
    m.serial_number = "12345";
    m.rating = 3;
    m.keywords = {"k"};
    return m;
}

TEST(ExifWrite, EmptyRecordHasOnlyThePointerAndVersion) {
    auto block = write_exif(Metadata{});
    ASSERT_GE(block.size(), 8u);
    // "II" marks little-endian byte order.
    EXPECT_EQ(block[0], 'I');
    EXPECT_EQ(block[1], 'I');
    tiff::Tiff t = parse(block);
    ASSERT_EQ(t.ifds.size(), 1u);
    // 34665 is the pointer to the EXIF directory, present even when nothing else is.
    EXPECT_EQ(tags_of(t.ifds[0]), std::vector<std::uint16_t>{34665});
    ASSERT_TRUE(t.ifds[0].exif);
    EXPECT_EQ(tags_of(*t.ifds[0].exif), std::vector<std::uint16_t>{36864});
    const tiff::Value* v = t.ifds[0].exif->value(36864);
    EXPECT_EQ(v->type(), tiff::Type::Undefined);
    // ExifVersion is four raw characters with no terminating zero, hence the Undefined type
    // instead of a string.
    EXPECT_EQ(*v->elements<std::uint8_t>(), (std::vector<std::uint8_t>{'0', '2', '3', '2'}));
    EXPECT_FALSE(t.ifds[0].gps);
}

TEST(ExifWrite, FieldsAndTheirForms) {
    tiff::Tiff t = parse(write_exif(record()));
    ASSERT_EQ(t.ifds.size(), 1u);
    const tiff::Ifd& ifd0 = t.ifds[0];
    EXPECT_EQ(tags_of(ifd0),
              (std::vector<std::uint16_t>{270, 271, 272, 274, 305, 306, 315, 33432, 34665, 34853}));
    // DateTime (306) takes the capture time too, the same text as DateTimeOriginal (36867) below.
    EXPECT_EQ(ifd0.string(306), "2024:01:05 09:03:07");
    EXPECT_EQ(ifd0.value(274)->type(), tiff::Type::Short);
    EXPECT_EQ(ifd0.u16(274), 6);
    const tiff::Ifd& exif = *ifd0.exif;
    EXPECT_EQ(tags_of(exif),
              (std::vector<std::uint16_t>{33434, 33437, 34855, 36864, 36867, 37380, 37386, 42035, 42036}));
    EXPECT_EQ(exif.string(36867), "2024:01:05 09:03:07");
    EXPECT_EQ(exif.u16(34855), 65535);
    // Exposure bias can be negative, so it needs the signed rational type: -0.7 becomes -7/10.
    const auto* bias = exif.value(37380)->elements<tiff::SRational>();
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->at(0), (tiff::SRational{-7, 10}));
    EXPECT_EQ(exif.value(33434)->elements<Rational>()->at(0), (Rational{4, 1000}));
}

TEST(ExifWrite, GpsExample) {
    tiff::Tiff t = parse(write_exif(record()));
    ASSERT_TRUE(t.ifds[0].gps);
    const tiff::Ifd& gps = *t.ifds[0].gps;
    EXPECT_EQ(tags_of(gps), (std::vector<std::uint16_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(*gps.value(0)->elements<std::uint8_t>(), (std::vector<std::uint8_t>{2, 3, 0, 0}));
    EXPECT_EQ(gps.string(1), "S");
    // Degrees, minutes and thousandths of a second: 0.8568 × 60 = 51.408 gives 51 minutes, and
    // 0.408 × 60 = 24.48 seconds gives 24480/1000.
    EXPECT_EQ(*gps.value(2)->elements<Rational>(), (std::vector<Rational>{{33, 1}, {51, 1}, {24480, 1000}}));
    EXPECT_EQ(gps.string(3), "E");
    EXPECT_EQ(*gps.value(4)->elements<Rational>(), (std::vector<Rational>{{151, 1}, {12, 1}, {55080, 1000}}));

    Metadata m;
    m.gps = Gps{10.0, -20.0, -12.5};
    tiff::Tiff below = parse(write_exif(m));
    const tiff::Ifd& g = *below.ifds[0].gps;
    EXPECT_EQ(g.string(3), "W");
    // Altitude is split like the coordinates: reference 1 means below sea level, and tag 6 holds
    // the magnitude, 12.5 as 125/10.
    EXPECT_EQ(*g.value(5)->elements<std::uint8_t>(), std::vector<std::uint8_t>{1});
    EXPECT_EQ(g.value(6)->elements<Rational>()->at(0), (Rational{125, 10}));
}

// An empty text, a zero shutter time, a negative aperture and an infinite focal length each leave
// no tag, so the lists match those of an empty record.
TEST(ExifWrite, SkippedValues) {
    Metadata m;
    m.make = "";
    m.shutter = 0;
    m.aperture = -2;
    m.focal_mm = std::numeric_limits<double>::infinity();
    tiff::Tiff t = parse(write_exif(m));
    EXPECT_EQ(tags_of(t.ifds[0]), std::vector<std::uint16_t>{34665});
    EXPECT_EQ(tags_of(*t.ifds[0].exif), std::vector<std::uint16_t>{36864});
}

// The picture's description: every file gets resolution, FlashpixVersion, ColorSpace and pixel size; only
// a YCbCr file gets the chroma siting and component order.
TEST(ExifWrite, PictureDescriptionByContainer) {
    namespace t = tiff::tag;
    const tiff::Tiff jpeg =
        parse(write_exif(Metadata{}, {.width = 6000, .height = 4000, .ppi = 300, .ycbcr = true}));
    const tiff::Ifd& ifd0 = jpeg.ifds[0];
    EXPECT_EQ(tags_of(ifd0), (std::vector<std::uint16_t>{t::kXResolution, t::kYResolution, t::kResolutionUnit,
                                                         t::kYCbCrPositioning, t::kExifIfd}));
    EXPECT_EQ(*ifd0.value(t::kXResolution)->elements<Rational>(), (std::vector<Rational>{{300, 1}}));
    EXPECT_EQ(*ifd0.value(t::kYResolution)->elements<Rational>(), (std::vector<Rational>{{300, 1}}));
    // Unit 2 is the inch, so 300/1 reads as 300 pixels per inch.
    EXPECT_EQ(ifd0.u16(t::kResolutionUnit), 2);
    EXPECT_EQ(ifd0.u16(t::kYCbCrPositioning), 1);
    const tiff::Ifd& exif = *ifd0.exif;
    EXPECT_EQ(tags_of(exif),
              (std::vector<std::uint16_t>{36864, t::kComponentsConfiguration, t::kFlashpixVersion,
                                          t::kColorSpace, t::kPixelXDimension, t::kPixelYDimension}));
    // Component codes for Y, Cb and Cr, with 0 for the unused fourth channel.
    EXPECT_EQ(*exif.value(t::kComponentsConfiguration)->elements<std::uint8_t>(),
              (std::vector<std::uint8_t>{1, 2, 3, 0}));
    EXPECT_EQ(exif.value(t::kFlashpixVersion)->type(), tiff::Type::Undefined);
    EXPECT_EQ(*exif.value(t::kFlashpixVersion)->elements<std::uint8_t>(),
              (std::vector<std::uint8_t>{'0', '1', '0', '0'}));
    EXPECT_EQ(exif.u16(t::kColorSpace), 1);
    EXPECT_EQ(exif.u32(t::kPixelXDimension), 6000u);
    EXPECT_EQ(exif.u32(t::kPixelYDimension), 4000u);

    const tiff::Tiff png = parse(write_exif(Metadata{}, {.width = 7, .height = 5, .srgb = false}));
    EXPECT_FALSE(png.ifds[0].contains(t::kYCbCrPositioning));
    EXPECT_FALSE(png.ifds[0].exif->contains(t::kComponentsConfiguration));
    // With no ppi given, the resolution falls back to 72.
    EXPECT_EQ(*png.ifds[0].value(t::kXResolution)->elements<Rational>(), (std::vector<Rational>{{72, 1}}));
    // 65535 is EXIF's "uncalibrated", expected because srgb is false; the JPEG case leaves srgb at
    // its default and gets 1.
    EXPECT_EQ(png.ifds[0].exif->u16(t::kColorSpace), 65535);
    EXPECT_EQ(png.ifds[0].exif->u32(t::kPixelYDimension), 5u);
}

TEST(ExifWrite, ReadBackByOurReader) {
    Metadata m = record();
    Metadata r = read_exif(write_exif(m));
    EXPECT_EQ(r.make, m.make);
    EXPECT_EQ(r.model, m.model);
    EXPECT_EQ(r.creator, m.creator);
    EXPECT_EQ(r.copyright, m.copyright);
    EXPECT_EQ(r.caption, m.caption);
    EXPECT_EQ(r.orientation, m.orientation);
    EXPECT_EQ(r.lens, m.lens);
    EXPECT_EQ(r.iso, 65535u);
    ASSERT_TRUE(r.captured);
    EXPECT_EQ(r.captured->to_iso(), "2024-01-05T09:03:07");
    ASSERT_TRUE(r.gps);
    // Seconds are stored in thousandths, and 0.001 / 3600 is about 2.8e-7 degrees, so rounding
    // stays inside this tolerance.
    EXPECT_NEAR(r.gps->lat, -33.8568, 1e-6);
    EXPECT_NEAR(r.gps->lon, 151.2153, 1e-6);
    EXPECT_FALSE(r.serial_number);
}

// A real JPEG with its APP1 segments replaced by one carrying the block, as an export writes it.
std::vector<std::uint8_t> jpeg_with_exif(const std::vector<std::uint8_t>& jpeg,
                                         const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> out{0xFF, 0xD8};
    // The segment length counts its own two bytes and the six of "Exif\0\0" but not the marker: a
    // 100-byte block gives 108. It is a 16-bit big-endian field, so the block can be at most 65527
    // bytes.
    std::size_t len = block.size() + 8;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), block.begin(), block.end());
    std::size_t i = 2;
    // Stops at the start-of-scan marker (0xDA), because the compressed data after it is not a
    // chain of segments with lengths.
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        // Adds the two marker bytes that the stored length leaves out: a length of 67 means a step
        // of 69.
        std::size_t seg = (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]) + 2;
        if (jpeg[i + 1] != 0xE1) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + seg);
        i += seg;
    }
    // Scan data and everything after it are copied unchanged.
    out.insert(out.end(), jpeg.begin() + i, jpeg.end());
    return out;
}

TEST(ExifWrite, ExiftoolReadsTheBlockWithoutWarnings) {
    if (!testing::tool_present("exiftool", "-ver")) GTEST_SKIP() << "exiftool not installed";
    auto dir = testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    auto carrier = testing::read_file(*dir / "jpeg/orientation/f1t.jpg");
    if (carrier.empty()) GTEST_SKIP() << "jpeg/orientation/f1t.jpg not found";
    testing::TempDir tmp;
    auto path = tmp.path / "export.jpg";
    auto bytes = jpeg_with_exif(carrier, write_exif(record()));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before exiftool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // -n prints raw numbers (Orientation=6, not words), -G1 adds the directory name, and -args
    // gives the "-Group:Tag=value" form matched below. Warnings and errors are requested as tags
    // so that they show up in the output.
    auto out = testing::run(
        {"exiftool", "-a", "-n", "-G1", "-args", "-warning", "-error", "-EXIF:all", path.string()});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->find("Warning"), std::string::npos) << *out;
    EXPECT_EQ(out->find("Error"), std::string::npos) << *out;
    const char* expected[] = {
        "-IFD0:Make=Canon",
        "-IFD0:Model=EOS R5",
        "-IFD0:Software=Velmora 1.0",
        "-IFD0:Artist=Ann; Bob",
        "-IFD0:Copyright=© 2024 Ann",
        "-IFD0:ImageDescription=Line \"one\"",
        "-IFD0:ModifyDate=2024:01:05 09:03:07",
        "-IFD0:Orientation=6",
        "-ExifIFD:ExifVersion=0232",
        "-ExifIFD:DateTimeOriginal=2024:01:05 09:03:07",
        "-ExifIFD:ExposureTime=0.004",
        "-ExifIFD:FNumber=2.8",
        "-ExifIFD:FocalLength=50",
        "-ExifIFD:ISO=65535",
        "-ExifIFD:LensMake=Canon",
        "-ExifIFD:LensModel=RF50mm F1.2 L USM",
        "-ExifIFD:ExposureCompensation=-0.7",
        "-GPS:GPSVersionID=2 3 0 0",
        "-GPS:GPSLatitudeRef=S",
        "-GPS:GPSLatitude=33.8568",
        "-GPS:GPSLongitudeRef=E",
        "-GPS:GPSLongitude=151.2153",
    };
    std::istringstream in(*out);
    std::set<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.insert(l);
    // Whole lines are matched in no particular order; a line exiftool prints beyond the expected
    // ones does not fail the test.
    for (const char* line : expected) EXPECT_TRUE(lines.contains(line)) << line << "\n" << *out;
}

}  // namespace
}  // namespace vm::meta
