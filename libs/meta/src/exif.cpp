#include <algorithm>
#include <cmath>
#include <cstring>
#include <meta/exif.hpp>
#include <meta/iptc.hpp>
#include <meta/xmp.hpp>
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
        {exif, 36867, 37521, 36881}, {exif, 36868, 37522, 36882}, {ifd0, 306, 37520, 36880}};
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
    if (std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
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

    m.make = text(ifd0, 271);
    m.model = text(ifd0, 272);
    if (!m.model) m.model = text(ifd0, 50708);
    m.serial_number = text(exif, 42033);
    if (!m.serial_number) m.serial_number = text(ifd0, 50735);
    m.software = text(ifd0, 305);
    m.lens_make = text(exif, 42035);
    m.lens = text(exif, 42036);
    m.lens_serial = text(exif, 42037);
    m.creator = text(ifd0, 315);
    m.copyright = text(ifd0, 33432);
    m.caption = text(ifd0, 270);

    {
        std::optional<std::vector<double>> spec;
        if (exif && exif->contains(42034))
            spec = exif->f64s(42034);
        else if (ifd0)
            spec = ifd0->f64s(50736);
        if (spec && spec->size() == 4 && (*spec)[0] > 0)
            m.lens_spec = std::array<double, 4>{(*spec)[0], (*spec)[1], (*spec)[2], (*spec)[3]};
    }
    m.shutter = first_positive(exif_then_ifd0(exif, ifd0, 33434));
    if (!m.shutter) {
        if (auto v = apex(exif, 37377)) m.shutter = std::pow(2.0, -*v);
    }
    m.aperture = first_positive(exif_then_ifd0(exif, ifd0, 33437));
    if (!m.aperture) {
        if (auto v = apex(exif, 37378)) m.aperture = std::pow(2.0, *v / 2.0);
    }
    {
        std::optional<std::uint64_t> a, b;
        if (const tiff::Value* v = exif_then_ifd0(exif, ifd0, 34855)) a = v->get_u64(0);
        if (a == 0u) a.reset();
        if (exif) b = exif->contains(34866) ? exif->u64(34866) : exif->u64(34867);
        if (b == 0u) b.reset();
        std::optional<std::uint64_t> iso;
        if (a)
            iso = (*a == 65535 && b) ? b : a;
        else
            iso = b;
        if (iso) m.iso = static_cast<std::uint32_t>(std::min<std::uint64_t>(*iso, 4294967295u));
    }
    m.focal_mm = first_positive(exif_then_ifd0(exif, ifd0, 37386));
    if (exif) {
        if (auto v = exif->f64(41989); v && positive(*v)) m.focal_35mm = v;
        if (auto v = exif->f64(37380); v && std::isfinite(*v) && *v > -100 && *v < 100) m.exposure_bias = v;
        m.exposure_program = exif->u16(34850);
        m.metering_mode = exif->u16(37383);
        m.white_balance = exif->u16(41987);
        if (auto f = exif->u16(37385)) m.flash = Flash{*f, (*f & 1) != 0};
    }
    if (ifd0) {
        if (auto o = ifd0->u16(274); o && *o >= 1 && *o <= 8)
            m.orientation = static_cast<Orientation>(*o - 1);
        if (auto r = ifd0->i64(18246)) m.rating = static_cast<std::int8_t>(*r < 0 ? -1 : (*r > 5 ? 5 : *r));
    }
    {
        std::optional<std::uint32_t> w, h;
        if (exif) {
            w = exif->u32(40962);
            h = exif->u32(40963);
            if (w == 0u) w.reset();
            if (h == 0u) h.reset();
        }
        if (!w && ifd0) w = ifd0->u32(256);
        if (!h && ifd0) h = ifd0->u32(257);
        m.width = w;
        m.height = h;
    }
    m.captured = capture_date(ifd0, exif);
    m.gps = gps_position(gps);

    if (ifd0) {
        if (const tiff::Entry* e = ifd0->get(33723)) {
            std::vector<std::uint8_t> block;
            if (e->type() == tiff::Type::Byte || e->type() == tiff::Type::Undefined) {
                if (auto b = ifd0->bytes(33723)) block.assign(b->begin(), b->end());
            } else {
                block = tiff::writer::encode(t.order, e->value);
            }
            m.fill_missing(parse_iptc(block));
        }
        if (auto x = ifd0->bytes(700)) {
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
