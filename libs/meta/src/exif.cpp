#include <algorithm>
#include <cmath>
#include <cstring>
#include <meta/exif.hpp>
#include <meta/iptc.hpp>
#include <meta/xmp.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "text.hpp"

namespace vm::meta {

namespace {

using tiff::Ifd;

std::optional<std::string> text(const Ifd* ifd, std::uint16_t tag) {
    if (!ifd) return std::nullopt;
    auto s = ifd->string(tag);
    if (!s) return std::nullopt;
    std::string_view t = detail::trim(*s);
    if (std::all_of(t.begin(), t.end(), [](char c) { return c == '\0' || c == ' '; })) return std::nullopt;
    return std::string(t);
}

bool positive(double v) {
    return v > 0 && std::isfinite(v);
}

// First value of a tag from the EXIF IFD, or from IFD0 when the EXIF IFD lacks the tag.
const tiff::Value* exif_then_ifd0(const Ifd* exif, const Ifd* ifd0, std::uint16_t tag) {
    if (exif) {
        if (const tiff::Value* v = exif->value(tag)) return v;
    }
    return ifd0 ? ifd0->value(tag) : nullptr;
}

std::optional<double> first_positive(const tiff::Value* v) {
    if (!v) return std::nullopt;
    auto f = v->get_f64(0);
    return f && positive(*f) ? f : std::nullopt;
}

std::optional<double> apex(const Ifd* exif, std::uint16_t tag) {
    if (!exif) return std::nullopt;
    auto v = exif->f64(tag);
    return v && *v > -64 && *v < 64 ? v : std::nullopt;
}

std::optional<DateTime> capture_date(const Ifd* ifd0, const Ifd* exif) {
    struct Source {
        const Ifd* ifd;
        std::uint16_t date, subsec, offset;
    };
    const Source sources[] = {
        {exif, tiff::tag::kDateTimeOriginal, tiff::tag::kSubSecTimeOriginal, tiff::tag::kOffsetTimeOriginal},
        {exif, tiff::tag::kDateTimeDigitized, tiff::tag::kSubSecTimeDigitized,
         tiff::tag::kOffsetTimeDigitized},
        {ifd0, tiff::tag::kDateTime, tiff::tag::kSubSecTime, tiff::tag::kOffsetTime}};
    for (const Source& s : sources) {
        if (!s.ifd) continue;
        auto t = s.ifd->string(s.date);
        if (!t) continue;
        auto dt = DateTime::parse_exif(*t);
        if (!dt) continue;
        if (exif) {
            if (auto sub = exif->string(s.subsec)) dt = DateTime::with_subsec(*dt, *sub);
            if (auto off = exif->string(s.offset)) {
                if (auto o = DateTime::parse_offset(*off)) dt->offset_minutes = *o;
            }
        }
        return dt;
    }
    return std::nullopt;
}

std::optional<Gps> gps_position(const Ifd* g) {
    if (!g) return std::nullopt;
    auto coord = [&](std::uint16_t tag) -> std::optional<double> {
        auto v = g->f64s(tag);
        if (!v || v->empty()) return std::nullopt;
        double d = (*v)[0], m = v->size() > 1 ? (*v)[1] : 0.0, s = v->size() > 2 ? (*v)[2] : 0.0;
        double r = d + m / 60.0 + s / 3600.0;
        return std::isfinite(r) ? std::optional<double>(r) : std::nullopt;
    };
    auto lat = coord(2), lon = coord(4);
    if (!lat || !lon) return std::nullopt;
    if (auto ref = g->string(1); ref && ref->starts_with('S')) *lat = -*lat;
    if (auto ref = g->string(3); ref && ref->starts_with('W')) *lon = -*lon;
    if (!Gps::on_earth(*lat, *lon)) return std::nullopt;
    Gps out{*lat, *lon, std::nullopt};
    if (auto alt = g->f64(6); alt && std::isfinite(*alt)) {
        out.alt = g->u32(5) == 1u ? -*alt : *alt;
    }
    return out;
}

}  // namespace

Metadata from_tiff(const tiff::Tiff& t) {
    Metadata m;
    const Ifd* ifd0 = t.ifds.empty() ? nullptr : &t.ifds.front();
    const Ifd* exif = t.exif();
    const Ifd* gps = t.gps();

    m.make = text(ifd0, tiff::tag::kMake);
    m.model = text(ifd0, tiff::tag::kModel);
    if (!m.model) m.model = text(ifd0, tiff::tag::kUniqueCameraModel);
    m.serial_number = text(exif, tiff::tag::kBodySerialNumber);
    if (!m.serial_number) m.serial_number = text(ifd0, tiff::tag::kCameraSerialNumber);
    m.software = text(ifd0, tiff::tag::kSoftware);
    m.lens_make = text(exif, tiff::tag::kLensMake);
    m.lens = text(exif, tiff::tag::kLensModel);
    m.lens_serial = text(exif, tiff::tag::kLensSerialNumber);
    m.creator = text(ifd0, tiff::tag::kArtist);
    m.copyright = text(ifd0, tiff::tag::kCopyright);
    m.caption = text(ifd0, tiff::tag::kImageDescription);

    {
        std::optional<std::vector<double>> spec;
        if (exif && exif->contains(tiff::tag::kLensSpecification))
            spec = exif->f64s(tiff::tag::kLensSpecification);
        else if (ifd0)
            spec = ifd0->f64s(tiff::tag::kLensInfo);
        if (spec && spec->size() == 4 && (*spec)[0] > 0)
            m.lens_spec = std::array<double, 4>{(*spec)[0], (*spec)[1], (*spec)[2], (*spec)[3]};
    }
    // A camera that leaves exposure unknown writes zeros: ExposureTime or FNumber 0 with its APEX
    // value 0 is no value, not 1 s or f/1.0.
    const tiff::Value* exposure_time = exif_then_ifd0(exif, ifd0, tiff::tag::kExposureTime);
    m.shutter = first_positive(exposure_time);
    if (!m.shutter) {
        if (auto v = apex(exif, tiff::tag::kShutterSpeedValue); v && !(*v == 0 && exposure_time))
            m.shutter = std::pow(2.0, -*v);
    }
    const tiff::Value* f_number = exif_then_ifd0(exif, ifd0, tiff::tag::kFNumber);
    m.aperture = first_positive(f_number);
    if (!m.aperture) {
        if (auto v = apex(exif, tiff::tag::kApertureValue); v && !(*v == 0 && f_number))
            m.aperture = std::pow(2.0, *v / 2.0);
    }
    {
        std::optional<std::uint64_t> a, b;
        if (const tiff::Value* v = exif_then_ifd0(exif, ifd0, tiff::tag::kIsoSpeedRatings)) a = v->get_u64(0);
        if (a == 0u) a.reset();
        if (exif)
            b = exif->contains(tiff::tag::kStandardOutputSensitivity)
                    ? exif->u64(tiff::tag::kStandardOutputSensitivity)
                    : exif->u64(tiff::tag::kRecommendedExposureIndex);
        if (b == 0u) b.reset();
        std::optional<std::uint64_t> iso;
        if (a)
            iso = (*a == 65535 && b) ? b : a;
        else
            iso = b;
        if (iso) m.iso = static_cast<std::uint32_t>(std::min<std::uint64_t>(*iso, 4294967295u));
    }
    m.focal_mm = first_positive(exif_then_ifd0(exif, ifd0, tiff::tag::kFocalLength));
    if (exif) {
        if (auto v = exif->f64(tiff::tag::kFocalLengthIn35mmFilm); v && positive(*v)) m.focal_35mm = v;
        if (auto v = exif->f64(tiff::tag::kExposureBiasValue);
            v && std::isfinite(*v) && *v > -100 && *v < 100)
            m.exposure_bias = v;
        m.exposure_program = exif->u16(tiff::tag::kExposureProgram);
        m.metering_mode = exif->u16(tiff::tag::kMeteringMode);
        m.white_balance = exif->u16(tiff::tag::kWhiteBalance);
        if (auto f = exif->u16(tiff::tag::kFlash)) m.flash = Flash{*f, (*f & 1) != 0};
    }
    if (ifd0) {
        if (auto o = ifd0->u16(tiff::tag::kOrientation); o && *o >= 1 && *o <= 8)
            m.orientation = static_cast<Orientation>(*o - 1);
        if (auto r = ifd0->i64(tiff::tag::kRating))
            m.rating = static_cast<std::int8_t>(*r < 0 ? -1 : (*r > 5 ? 5 : *r));
    }
    {
        std::optional<std::uint32_t> w, h;
        if (exif) {
            w = exif->u32(tiff::tag::kPixelXDimension);
            h = exif->u32(tiff::tag::kPixelYDimension);
            if (w == 0u) w.reset();
            if (h == 0u) h.reset();
        }
        if (!w && ifd0) w = ifd0->u32(tiff::tag::kImageWidth);
        if (!h && ifd0) h = ifd0->u32(tiff::tag::kImageLength);
        m.width = w;
        m.height = h;
    }
    m.captured = capture_date(ifd0, exif);
    m.gps = gps_position(gps);

    if (ifd0) {
        if (const tiff::Entry* e = ifd0->get(tiff::tag::kIptc)) {
            std::vector<std::uint8_t> block;
            if (e->type() == tiff::Type::Byte || e->type() == tiff::Type::Undefined) {
                if (auto b = ifd0->bytes(tiff::tag::kIptc)) block.assign(b->begin(), b->end());
            } else {
                block = tiff::writer::encode(t.order, e->value);
            }
            m.fill_missing(parse_iptc(block));
        }
        if (auto x = ifd0->bytes(tiff::tag::kXmp)) {
            if (auto xmp = parse_xmp(detail::utf8_lossy(*x))) {
                m.overlay_user_fields(xmp->metadata);
                m.fill_missing(xmp->metadata);
            }
        }
    }
    return m;
}

base::expected<Metadata, tiff::TiffError> try_read_exif(std::span<const std::uint8_t> block) {
    if (block.size() > 5 && std::memcmp(block.data(), "Exif\0", 5) == 0) block = block.subspan(6);
    auto t = tiff::Tiff::parse(block);
    if (!t) return base::unexpected(t.error());
    return from_tiff(*t);
}

Metadata read_exif(std::span<const std::uint8_t> block) {
    auto r = try_read_exif(block);
    return r ? std::move(*r) : Metadata{};
}

}  // namespace vm::meta
