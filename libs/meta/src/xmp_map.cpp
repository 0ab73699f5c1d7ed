// From the property maps of an XMP packet to the photo metadata record.
#include <algorithm>
#include <base/log.hpp>
#include <cmath>
#include <meta/xmp.hpp>
#include <numbers>

#include "text.hpp"

namespace vm::meta {

namespace {

constexpr std::string_view kLogTarget = "velmora_meta::xmp";

// Typed lookups over the property map. It holds a reference, so the map must outlive it. The
// number and truth readers go through text() and so see only the first item of a property,
// trimmed.
struct Reader {
    const XmpProps& props;

    // A missing property, an empty list and a blank first item all give nothing, so a field filled
    // from here is either unset or holds visible text.
    std::optional<std::string> text(const std::string& p) const {
        auto it = props.find(p);
        if (it == props.end() || it->second.empty()) return std::nullopt;
        std::string_view t = detail::trim(it->second.front());
        if (t.empty()) return std::nullopt;
        return std::string(t);
    }
    std::optional<double> number(const std::string& p) const {
        auto t = text(p);
        return t ? parse_number(*t) : std::nullopt;
    }
    // The comparison also turns away NaN, as it is not greater than zero.
    std::optional<double> positive(const std::string& p) const {
        auto v = number(p);
        return v && *v > 0 ? v : std::nullopt;
    }
    bool truth(const std::string& p) const {
        auto t = text(p);
        return t && detail::equals_ignore_ascii_case(*t, "true");
    }
    // Points into the map, null when the property is absent. The list may be empty and its items
    // are as stored, untrimmed, so callers check for both.
    const std::vector<std::string>* list(const std::string& p) const {
        auto it = props.find(p);
        return it == props.end() ? nullptr : &it->second;
    }
};

// Clamping comes before the cast because converting a double outside the target range is
// undefined. Fractions are cut off: 2.9 gives 2, -1 gives 0 and 70000 gives 65535.
std::uint16_t clamp_u16(double v) {
    return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
}
std::uint32_t clamp_u32(double v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0));
}

// Both arguments are already evaluated when this runs; the first one wins whenever it holds a
// value, even zero.
template <class T>
std::optional<T> first_of(std::optional<T> a, std::optional<T> b) {
    return a ? a : b;
}

}  // namespace

// Reads signed decimal degrees, or one to three comma-separated parts (degrees, minutes, seconds)
// followed by a hemisphere letter. "33,51.408S" gives 33 + 51.408 / 60 = 33.8568, negated for
// south; "33,51,24.48S" gives the same position. It does not check the range of the result;
// parse_xmp does that once it has both coordinates.
std::optional<double> parse_gps_coord(std::string_view input) {
    std::string_view s = detail::trim(input);
    if (s.empty()) return std::nullopt;
    // Signed decimal degrees, as other programs write them: "-33.8568".
    if (auto degrees = detail::parse_decimal(s)) return std::isfinite(*degrees) ? degrees : std::nullopt;
    // "151.2E" does get here: parse_decimal takes the E for an exponent, finds no digits behind it
    // and refuses the text.
    char hemi = s.back();
    double sign;
    switch (hemi) {
        case 'N':
        case 'n':
        case 'E':
        case 'e':
            sign = 1.0;
            break;
        case 'S':
        case 's':
        case 'W':
        case 'w':
            sign = -1.0;
            break;
        default:
            return std::nullopt;
    }
    s.remove_suffix(1);
    double parts[3] = {0, 0, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        std::string_view part =
            s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // A fourth part is refused before it could be written past the end of parts.
        if (count == 3) return std::nullopt;
        // An empty part, as in "33,S", has no digits and so rejects the whole coordinate.
        auto v = detail::parse_decimal(detail::trim(part));
        if (!v) return std::nullopt;
        parts[count++] = *v;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    double deg = parts[0];
    if (count >= 2) deg = deg + parts[1] / 60.0;
    if (count == 3) deg = deg + parts[2] / 3600.0;
    deg = sign * deg;
    // parse_decimal reads too large a number as infinity, so "1e999N" gets this far and is stopped
    // here.
    if (!std::isfinite(deg)) return std::nullopt;
    return deg;
}

// Turns regions given by centre and size into corner rectangles within the unit square. An
// unusable region is skipped by itself and the others are kept. The steps depend on their order:
// pixels become fractions first, then the rotation is applied, then the corners are computed and
// clipped.
std::vector<Region> parse_regions(const XmpValue& r) {
    std::vector<Region> out;
    if (r.kind != XmpValue::Kind::Struct) return out;
    auto num = [](const XmpValue* v) -> std::optional<double> {
        if (!v) return std::nullopt;
        auto t = v->text();
        return t ? parse_number(*t) : std::nullopt;
    };
    // Needed only for areas in pixels, and set only when both sides are present and positive, so
    // the divisions below never meet zero.
    std::optional<std::pair<double, double>> dims;
    if (const XmpValue* d = r.field("mwg-rs:AppliedToDimensions"); d && d->kind == XmpValue::Kind::Struct) {
        auto w = num(d->field("stDim:w")), h = num(d->field("stDim:h"));
        if (w && h && *w > 0 && *h > 0) dims = std::pair{*w, *h};
    }
    const XmpValue* list = r.field("mwg-rs:RegionList");
    if (!list) return out;
    std::vector<const XmpValue*> candidates;
    if (list->kind == XmpValue::Kind::Array) {
        for (const auto& it : list->items) candidates.push_back(&it);
    } else {
        // A single region written without an array around it is accepted as a list of one.
        candidates.push_back(list);
    }
    for (const XmpValue* c : candidates) {
        if (c->kind != XmpValue::Kind::Struct) continue;
        const XmpValue* area = c->field("mwg-rs:Area");
        if (!area || area->kind != XmpValue::Kind::Struct) continue;
        auto x = num(area->field("stArea:x")), y = num(area->field("stArea:y"));
        auto w = num(area->field("stArea:w")), h = num(area->field("stArea:h"));
        // Bounds the numbers before any arithmetic; NaN and infinity fail here as well.
        auto ok = [](const std::optional<double>& v) {
            return v && std::isfinite(*v) && std::fabs(*v) <= 1'000'000.0;
        };
        if (!ok(x) || !ok(y) || !ok(w) || !ok(h) || !(*w > 0) || !(*h > 0)) continue;
        double cx = *x, cy = *y, cw = *w, ch = *h;
        if (const XmpValue* unit = area->field("stArea:unit")) {
            auto u = unit->text();
            if (u && detail::equals_ignore_ascii_case(*u, "pixel")) {
                // Pixels mean nothing without the size of the image, so such a region is dropped.
                // With a width of 4000, a centre at 1000 becomes 0.25. An area with another unit,
                // or none, is taken as fractions already.
                if (!dims) continue;
                cx /= dims->first;
                cw /= dims->first;
                cy /= dims->second;
                ch /= dims->second;
            }
        }
        // Only quarter and half turns, within 0.05 radians, are applied; other angles leave the
        // area as it stands. For a turn of minus half pi the centre (0.2, 0.3) moves to (0.7, 0.2)
        // and width and height change places.
        if (auto rot = num(c->field("mwg-rs:Rotation")); rot && std::isfinite(*rot)) {
            const double half_pi = std::numbers::pi / 2.0;
            double rv = *rot;
            if (std::fabs(rv + half_pi) < 0.05) {
                // Both new coordinates are computed before either is stored, as each is made from
                // the old ones.
                double nx = 1.0 - cy, ny = cx;
                cx = nx, cy = ny;
                std::swap(cw, ch);
            } else if (std::fabs(rv - half_pi) < 0.05) {
                double nx = cy, ny = 1.0 - cx;
                cx = nx, cy = ny;
                std::swap(cw, ch);
            } else if (std::fabs(std::fabs(rv) - std::numbers::pi) < 0.05) {
                cx = 1.0 - cx;
                cy = 1.0 - cy;
            }
        }
        Region reg;
        // Clips to the image: a centre at 0.1 with width 0.4 spans -0.1 to 0.3 and is kept as 0 to
        // 0.3.
        reg.rect.x0 = std::max(cx - cw / 2.0, 0.0);
        reg.rect.y0 = std::max(cy - ch / 2.0, 0.0);
        reg.rect.x1 = std::min(cx + cw / 2.0, 1.0);
        reg.rect.y1 = std::min(cy + ch / 2.0, 1.0);
        // An area wholly outside ends up with its corners crossed, for example x0 = 1.4 and x1 =
        // 1, and is dropped.
        if (!(reg.rect.x1 > reg.rect.x0) || !(reg.rect.y1 > reg.rect.y0)) continue;
        auto opt_text = [&](const char* f) -> std::optional<std::string> {
            const XmpValue* v = c->field(f);
            if (!v) return std::nullopt;
            auto t = v->text();
            if (!t || t->empty()) return std::nullopt;
            return t;
        };
        reg.name = opt_text("mwg-rs:Name");
        reg.description = opt_text("mwg-rs:Description");
        std::optional<std::string> type;
        if (const XmpValue* tv = c->field("mwg-rs:Type")) type = tv->text();
        if (!type)
            reg.kind = RegionKind::make_other({});
        else if (detail::equals_ignore_ascii_case(*type, "face"))
            reg.kind = RegionKind::face();
        else if (detail::equals_ignore_ascii_case(*type, "pet"))
            reg.kind = RegionKind::pet();
        else if (detail::equals_ignore_ascii_case(*type, "focus"))
            reg.kind = RegionKind::focus();
        else if (detail::equals_ignore_ascii_case(*type, "barcode"))
            reg.kind = RegionKind::bar_code();
        else
            reg.kind = RegionKind::make_other(*type);
        out.push_back(std::move(reg));
    }
    return out;
}

// Builds two forms of the packet, props with lists of texts by path and values with the nested
// structure, and then fills the metadata record from them. A value that is missing or cannot be
// read leaves its field unset; of the steps here, only a failure of parse_tree fails the call.
base::expected<XmpData, XmpError> parse_xmp(std::string_view packet) {
    auto root = parse_tree(packet);
    if (!root) return base::unexpected(std::move(root.error()));
    XmpData data;
    // These pointers lead into the tree held by root, which therefore has to stay alive and
    // unchanged through both loops.
    std::vector<const Node*> descriptions;
    find_descriptions(*root, descriptions);
    for (const Node* d : descriptions) collect_description(*d, std::string(), data.props);
    for (const Node* d : descriptions) {
        XmpValue s = node_struct(*d);
        // When several descriptions carry the same property, the last one wins in values.
        for (auto& [k, v] : s.fields) data.values.insert_or_assign(k, std::move(v));
    }

    const Reader p{data.props};
    Metadata& m = data.metadata;
    m.make = p.text("tiff:Make");
    m.model = p.text("tiff:Model");
    // The exifEX name takes precedence; the aux one fills in when it is absent or blank. The lens
    // fields below follow the same pattern.
    m.serial_number = first_of(p.text("exifEX:BodySerialNumber"), p.text("aux:SerialNumber"));
    m.software = p.text("xmp:CreatorTool");
    m.lens_make = p.text("exifEX:LensMake");
    m.lens = first_of(p.text("exifEX:LensModel"), p.text("aux:Lens"));
    m.lens_serial = first_of(p.text("exifEX:LensSerialNumber"), p.text("aux:LensSerialNumber"));
    m.shutter = p.positive("exif:ExposureTime");
    m.aperture = p.positive("exif:FNumber");
    m.focal_mm = p.positive("exif:FocalLength");
    m.focal_35mm = p.positive("exif:FocalLengthIn35mmFilm");
    m.exposure_bias = p.number("exif:ExposureBiasValue");
    if (auto v = p.number("exif:ExposureProgram")) m.exposure_program = clamp_u16(*v);
    if (auto v = p.number("exif:MeteringMode")) m.metering_mode = clamp_u16(*v);
    if (auto v = p.number("exif:WhiteBalance")) m.white_balance = clamp_u16(*v);
    if (auto v = p.number("tiff:Orientation")) {
        std::uint16_t code = clamp_u16(*v);
        // Codes 1 to 8 map to enumerators 0 to 7, so code 6 is stored as 5. Any other code leaves
        // the orientation unset instead of forming an invalid enumerator.
        if (code >= 1 && code <= 8) m.orientation = static_cast<Orientation>(code - 1);
    }
    if (auto v = first_of(p.number("tiff:ImageWidth"), p.number("exif:PixelXDimension")))
        m.width = clamp_u32(*v);
    if (auto v = first_of(p.number("tiff:ImageLength"), p.number("exif:PixelYDimension")))
        m.height = clamp_u32(*v);
    m.title = p.text("dc:title");
    m.caption = p.text("dc:description");
    m.alt_text = p.text("Iptc4xmpCore:AltTextAccessibility");
    m.extended_description = p.text("Iptc4xmpCore:ExtDescrAccessibility");
    m.location = p.text("Iptc4xmpCore:Location");
    m.city = p.text("photoshop:City");
    m.state = p.text("photoshop:State");
    m.country = p.text("photoshop:Country");
    m.copyright = p.text("dc:rights");
    // Three states: a text that is neither word leaves the status unset, which differs from false.
    if (auto t = p.text("xmpRights:Marked")) {
        if (detail::equals_ignore_ascii_case(*t, "true"))
            m.copyright_status = true;
        else if (detail::equals_ignore_ascii_case(*t, "false"))
            m.copyright_status = false;
    }
    m.usage_terms = p.text("xmpRights:UsageTerms");
    m.copyright_url = p.text("xmpRights:WebStatement");
    if (auto v = p.number("xmp:Rating"))
        m.rating = static_cast<std::int8_t>(std::clamp(std::round(*v), -1.0, 5.0));
    m.label = p.text("xmp:Label");
    // An ISOSpeedRatings value that parses is used even when it is zero; the newer property is
    // asked only without one, and then has to be positive.
    if (auto v = p.number("exif:ISOSpeedRatings")) {
        m.iso = clamp_u32(*v);
    } else if (auto s = p.number("exifEX:PhotographicSensitivity"); s && *s > 0) {
        m.iso = clamp_u32(*s);
    }
    if (const auto* l = p.list("exifEX:LensSpecification"); l && l->size() == 4) {
        std::array<double, 4> spec{};
        bool ok = true;
        // The four numbers are taken together or not at all; the first one that fails ends the
        // loop and leaves lens_spec unset.
        for (std::size_t i = 0; i < 4 && ok; ++i) {
            auto v = parse_number((*l)[i]);
            ok = v.has_value();
            if (ok) spec[i] = *v;
        }
        if (ok) m.lens_spec = spec;
    }
    // Several creators share one field, in list order: "A" and "B" become "A; B".
    if (const auto* l = p.list("dc:creator"); l && !l->empty()) {
        std::string joined;
        for (std::size_t i = 0; i < l->size(); ++i) {
            if (i) joined += "; ";
            joined += (*l)[i];
        }
        m.creator = std::move(joined);
    }
    if (const auto* l = p.list("dc:subject"))
        for (const auto& k : *l)
            if (!k.empty()) m.keywords.push_back(k);
    if (const auto* l = p.list("lr:hierarchicalSubject"))
        for (const auto& k : *l)
            if (!k.empty()) m.hierarchical_keywords.push_back(k);
    // Tried in order of preference. A date that does not parse is passed over, so a broken
    // DateTimeOriginal does not hide a usable CreateDate.
    for (const char* prop : {"exif:DateTimeOriginal", "photoshop:DateCreated", "xmp:CreateDate"}) {
        if (auto t = p.text(prop)) {
            if (auto dt = DateTime::parse_iso(*t)) {
                m.captured = dt;
                break;
            }
        }
    }
    if (data.props.contains("exif:Flash/exif:Fired")) {
        bool fired = p.truth("exif:Flash/exif:Fired");
        unsigned ret = 0, mode = 0;
        if (auto v = p.number("exif:Flash/exif:Return")) ret = clamp_u16(*v);
        if (auto v = p.number("exif:Flash/exif:Mode")) mode = clamp_u16(*v);
        // Packs the separate properties into one number: fired in bit 0, Return in bits 1 and 2,
        // Mode in bits 3 and 4, Function in bit 5 and RedEyeMode in bit 6. Fired with Return 3 and
        // Mode 3 gives 1 + 6 + 24 = 31. The masks keep an oversized value from spilling into its
        // neighbours' bits.
        unsigned value = (fired ? 1u : 0u) | ((ret * 2) & 6u) | ((mode * 8) & 24u) |
                         (p.truth("exif:Flash/exif:Function") ? 32u : 0u) |
                         (p.truth("exif:Flash/exif:RedEyeMode") ? 64u : 0u);
        m.flash = Flash{static_cast<std::uint16_t>(value), fired};
    }
    {
        std::optional<double> lat, lon;
        if (auto t = p.text("exif:GPSLatitude")) lat = parse_gps_coord(*t);
        if (auto t = p.text("exif:GPSLongitude")) lon = parse_gps_coord(*t);
        // A position needs both coordinates. One alone is ignored silently, while a pair outside
        // the valid range is logged and left out without failing the packet.
        if (lat && lon && !Gps::on_earth(*lat, *lon)) {
            base::log::record(base::log::Level::Warn, kLogTarget,
                              "xmp: GPS position {}, {} is not on Earth; not read", *lat, *lon);
        } else if (lat && lon) {
            Gps g{*lat, *lon, p.number("exif:GPSAltitude")};
            // A reference of "1" means below sea level, so an altitude of 12 is stored as -12.
            if (g.alt && p.text("exif:GPSAltitudeRef") == std::optional<std::string>("1")) g.alt = -*g.alt;
            m.gps = g;
        }
    }
    // Regions are read from values because parse_regions walks nested structs and arrays.
    if (auto it = data.values.find("mwg-rs:Regions"); it != data.values.end())
        m.regions = parse_regions(it->second);
    if (const auto* l = p.list("vm:settings"); l && !l->empty()) data.settings = l->front();
    return data;
}

}  // namespace vm::meta
