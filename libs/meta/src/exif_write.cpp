// EXIF block of exported files, laid out by the TIFF writer.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <meta/exif_write.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

namespace vm::meta {

namespace {

namespace tag {
// IFD0
constexpr std::uint16_t kImageDescription = 270;
constexpr std::uint16_t kMake = 271;
constexpr std::uint16_t kModel = 272;
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kSoftware = 305;
constexpr std::uint16_t kDateTime = 306;
constexpr std::uint16_t kArtist = 315;
constexpr std::uint16_t kCopyright = 33432;
constexpr std::uint16_t kExifIfd = 34665;
constexpr std::uint16_t kGpsIfd = 34853;
// EXIF IFD
constexpr std::uint16_t kExposureTime = 33434;
constexpr std::uint16_t kFNumber = 33437;
constexpr std::uint16_t kIsoSpeedRatings = 34855;
constexpr std::uint16_t kExifVersion = 36864;
constexpr std::uint16_t kDateTimeOriginal = 36867;
constexpr std::uint16_t kExposureBias = 37380;
constexpr std::uint16_t kFocalLength = 37386;
constexpr std::uint16_t kLensMake = 42035;
constexpr std::uint16_t kLensModel = 42036;
// GPS IFD
constexpr std::uint16_t kGpsVersionId = 0;
constexpr std::uint16_t kGpsLatitudeRef = 1;
constexpr std::uint16_t kGpsLatitude = 2;
constexpr std::uint16_t kGpsLongitudeRef = 3;
constexpr std::uint16_t kGpsLongitude = 4;
constexpr std::uint16_t kGpsAltitudeRef = 5;
constexpr std::uint16_t kGpsAltitude = 6;
}  // namespace tag

using tiff::IfdBuilder;
using tiff::Rational;
using tiff::Value;

void set_text(IfdBuilder& ifd, std::uint16_t t, const std::optional<std::string>& v) {
    if (v && !v->empty()) ifd.set(t, Value::make_ascii(*v));
}

void set_positive_rational(IfdBuilder& ifd, std::uint16_t t, const std::optional<double>& v) {
    if (v && *v > 0 && std::isfinite(*v)) ifd.set(t, Value::make_rational({tiff::writer::rational(*v)}));
}

std::string exif_date(const DateTime& dt) {
    return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                       dt.second);
}

std::uint32_t exif_clamp_u32(double v) {
    constexpr double kMax = 4294967295.0;
    if (!(v >= 0)) return 0;  // NaN and negatives
    return static_cast<std::uint32_t>(std::min(v, kMax));
}

// Degrees/1, minutes/1 and seconds/1000 of the magnitude of a coordinate; seconds that round to 60
// stay 60 (no carry).
std::vector<Rational> dms(double coordinate) {
    double c = std::fabs(coordinate);
    double degrees = std::floor(c);
    double f = c - degrees;
    double minutes = std::floor(f * 60.0);
    double s = (f - minutes / 60.0) * 3600.0;
    double millis = std::round(s * 1000.0);
    return {{exif_clamp_u32(degrees), 1}, {exif_clamp_u32(minutes), 1}, {exif_clamp_u32(millis), 1000}};
}

IfdBuilder gps_ifd(const Gps& g) {
    IfdBuilder ifd;
    ifd.set(tag::kGpsVersionId, Value::make_byte({2, 3, 0, 0}));
    ifd.set(tag::kGpsLatitudeRef, Value::make_ascii(g.lat < 0 ? "S" : "N"));
    ifd.set(tag::kGpsLatitude, Value::make_rational(dms(g.lat)));
    ifd.set(tag::kGpsLongitudeRef, Value::make_ascii(g.lon < 0 ? "W" : "E"));
    ifd.set(tag::kGpsLongitude, Value::make_rational(dms(g.lon)));
    if (g.alt) {
        ifd.set(tag::kGpsAltitudeRef, Value::make_byte({static_cast<std::uint8_t>(*g.alt < 0 ? 1 : 0)}));
        ifd.set(tag::kGpsAltitude, Value::make_rational({tiff::writer::rational(std::fabs(*g.alt))}));
    }
    return ifd;
}

// EXIF's resolution unit "inch", its default resolution, the FlashpixVersion "0100", ColorSpace
// values, centred chroma siting and the component order Y, Cb, Cr.
constexpr std::uint16_t kUnitInch = 2;
constexpr std::uint16_t kDefaultPpi = 72;
constexpr std::uint16_t kColorSpaceSrgb = 1;
constexpr std::uint16_t kColorSpaceUncalibrated = 65535;
constexpr std::uint16_t kCentred = 1;

std::vector<std::uint8_t> write(const Metadata& md, const ExifPicture* picture) {
    IfdBuilder ifd0;
    set_text(ifd0, tag::kMake, md.make);
    set_text(ifd0, tag::kModel, md.model);
    set_text(ifd0, tag::kSoftware, md.software);
    set_text(ifd0, tag::kArtist, md.creator);
    set_text(ifd0, tag::kCopyright, md.copyright);
    set_text(ifd0, tag::kImageDescription, md.caption);
    if (md.captured) ifd0.set(tag::kDateTime, Value::make_ascii(exif_date(*md.captured)));
    if (md.orientation)
        ifd0.set(tag::kOrientation,
                 Value::make_short({static_cast<std::uint16_t>(static_cast<unsigned>(*md.orientation) + 1)}));

    IfdBuilder exif;
    exif.set(tag::kExifVersion, Value::make_undefined({'0', '2', '3', '2'}));
    if (md.captured) exif.set(tag::kDateTimeOriginal, Value::make_ascii(exif_date(*md.captured)));
    set_positive_rational(exif, tag::kExposureTime, md.shutter);
    set_positive_rational(exif, tag::kFNumber, md.aperture);
    set_positive_rational(exif, tag::kFocalLength, md.focal_mm);
    if (md.iso)
        exif.set(tag::kIsoSpeedRatings,
                 Value::make_short({static_cast<std::uint16_t>(std::min<std::uint32_t>(*md.iso, 65535))}));
    set_text(exif, tag::kLensMake, md.lens_make);
    set_text(exif, tag::kLensModel, md.lens);
    if (md.exposure_bias)
        exif.set(tag::kExposureBias, Value::make_srational({tiff::writer::srational(*md.exposure_bias)}));
    if (picture) {
        namespace t = tiff::tag;
        const Rational res{picture->ppi != 0 ? picture->ppi : kDefaultPpi, 1};
        ifd0.set(t::kXResolution, Value::make_rational({res}));
        ifd0.set(t::kYResolution, Value::make_rational({res}));
        ifd0.set(t::kResolutionUnit, Value::make_short({kUnitInch}));
        exif.set(t::kFlashpixVersion, Value::make_undefined({'0', '1', '0', '0'}));
        exif.set(t::kColorSpace,
                 Value::make_short({picture->srgb ? kColorSpaceSrgb : kColorSpaceUncalibrated}));
        exif.set(t::kPixelXDimension, Value::make_long({picture->width}));
        exif.set(t::kPixelYDimension, Value::make_long({picture->height}));
        if (picture->ycbcr) {
            ifd0.set(t::kYCbCrPositioning, Value::make_short({kCentred}));
            exif.set(t::kComponentsConfiguration, Value::make_undefined({1, 2, 3, 0}));
        }
    }
    ifd0.set_child(tag::kExifIfd, std::move(exif));
    if (md.gps) ifd0.set_child(tag::kGpsIfd, gps_ifd(*md.gps));

    tiff::TiffWriter writer;
    writer.order = tiff::ByteOrder::Little;
    writer.big = false;
    auto bytes = writer.write({ifd0});
    if (!bytes) return {};
    return std::move(*bytes);
}

}  // namespace

std::vector<std::uint8_t> write_exif(const Metadata& md) {
    return write(md, nullptr);
}

std::vector<std::uint8_t> write_exif(const Metadata& md, const ExifPicture& picture) {
    return write(md, &picture);
}

}  // namespace vm::meta
