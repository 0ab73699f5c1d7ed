// XMP packet writing by string building; every byte of the packet follows from the record.
#include <fmt/format.h>

#include <algorithm>
#include <base/cast.hpp>
#include <base/utf8.hpp>
#include <cmath>
#include <cstdint>
#include <meta/xmp.hpp>
#include <meta/xmp_write.hpp>
#include <tiff/writer.hpp>

namespace vm::meta {

namespace {

constexpr std::string_view kPacketBegin =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
constexpr std::string_view kPacketEnd = "<?xpacket end=\"w\"?>";
constexpr std::string_view kToolkit = "Kestrane Ruzidav";

// The namespaces every packet declares, in the order of NAMESPACES: all but x, rdf and crs.
bool declared(std::string_view prefix) {
    return prefix != "x" && prefix != "rdf" && prefix != "crs";
}

// An empty result means the prefix is not in NAMESPACES; write_xmp_vm uses that to recognise
// foreign prefixes.
std::string_view ns_uri(std::string_view prefix) {
    for (const auto& ns : NAMESPACES)
        if (ns.prefix == prefix) return ns.uri;
    return {};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Text for element content. Besides the entity replacements, characters that XML 1.0 does not
// allow at all (C0 controls other than tab, line feed and carriage return, U+FFFE and U+FFFF) and
// ill-formed UTF-8 become U+FFFD: strict readers refuse a whole packet that holds one of them.
std::string escape(std::string_view text, bool full) {
    // Owns the repaired copy that text then points into, so it has to live until the loop below is
    // done. Well-formed input is not copied.
    std::string repaired;
    if (!base::is_utf8(text)) {
        repaired = base::utf8_lossy(text);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Quotes need escaping only inside attribute values, so the partial form leaves them
            // readable in element content.
            case '\'':
                if (full)
                    out += "&apos;";
                else
                    out += c;
                break;
            case '"':
                if (full)
                    out += "&quot;";
                else
                    out += c;
                break;
            default:
                // The cast matters where char is signed: the bytes of multi-byte characters would
                // otherwise be negative and count as control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += kReplacement;
                } else if (c == '\xEF' && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
                           (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
                    out += kReplacement;
                    // U+FFFE and U+FFFF are three bytes each, EF BF BE and EF BF BF. One
                    // replacement stands for all three, so the other two are skipped here.
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// The enum counts from 0 and the EXIF value from 1.
int exif_orientation(Orientation o) {
    return static_cast<int>(o) + 1;
}

// "DDD,MM.mmmmmmH" of a signed angle in decimal degrees.
std::string gps_coord_text(double a, char positive, char negative) {
    // Works on the magnitude and puts the sign into the letter alone. For -33.5 with N and S, d is
    // 33 and minutes is 30, giving "33,30.000000S". Zero gets the positive letter.
    double m_abs = std::fabs(a);
    std::int64_t d = base::saturating_cast<std::int64_t>(m_abs);
    double minutes = (m_abs - static_cast<double>(d)) * 60.0;
    return fmt::format("{},{:.6f}{}", d, minutes, a < 0 ? negative : positive);
}

// The name goes into a tag unescaped, so just ASCII letters, digits and underscores are let
// through, and an empty name is refused.
bool valid_own_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The RDF container to write. Alt also makes write_container mark its items as the default
// language.
enum class Container { Alt, Seq, Bag };

std::string_view container_word(Container c) {
    switch (c) {
        case Container::Alt:
            return "Alt";
        case Container::Seq:
            return "Seq";
        case Container::Bag:
            return "Bag";
    }
    return "Bag";
}

// An empty list writes nothing, so a missing field leaves no empty element behind. Items are
// escaped here but the name is not. Alt gives every item the same x-default language, so it is
// meant for at most one item, which is what one() delivers.
void write_container(std::string& out, std::string_view name, Container kind,
                     const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string_view word = container_word(kind);
    out += fmt::format("   <{}>\n    <rdf:{}>\n", name, word);
    for (const auto& item : items) {
        out += "     ";
        out += kind == Container::Alt ? "<rdf:li xml:lang=\"x-default\">" : "<rdf:li>";
        out += escape(item, true);
        out += "</rdf:li>\n";
    }
    out += fmt::format("    </rdf:{}>\n   </{}>\n", word, name);
}

std::vector<std::string> one(const std::optional<std::string>& v) {
    if (!v) return {};
    return {*v};
}

using Simple = std::vector<std::pair<std::string_view, std::string>>;

// Gathers the properties that are plain text elements, in the order they will appear in the
// packet. The names are views of string literals and so outlive the list; values are still
// unescaped, since write_xmp_vm escapes them as it writes. A field that is not set adds no entry.
Simple simple_properties(const Metadata& md) {
    Simple p;
    auto text = [&](std::string_view name, const std::optional<std::string>& v) {
        if (v) p.emplace_back(name, *v);
    };
    // The cast lets one lambda serve fields of different numeric types and prints them all as
    // whole numbers.
    auto number = [&](std::string_view name, const auto& v) {
        if (v) p.emplace_back(name, fmt::format("{}", static_cast<std::int64_t>(*v)));
    };
    auto fraction = [&](std::string_view name, const std::optional<double>& v) {
        if (v) p.emplace_back(name, fraction_text(*v));
    };
    text("tiff:Make", md.make);
    text("tiff:Model", md.model);
    if (md.orientation)
        p.emplace_back("tiff:Orientation", fmt::format("{}", exif_orientation(*md.orientation)));
    number("tiff:ImageWidth", md.width);
    number("tiff:ImageLength", md.height);
    text("xmp:CreatorTool", md.software);
    number("xmp:Rating", md.rating);
    text("xmp:Label", md.label);
    if (md.captured) {
        std::string iso = md.captured->to_iso();
        // The same time fills two properties: the first takes a copy, and the second may then move
        // the string.
        p.emplace_back("exif:DateTimeOriginal", iso);
        p.emplace_back("photoshop:DateCreated", std::move(iso));
    }
    fraction("exif:ExposureTime", md.shutter);
    fraction("exif:FNumber", md.aperture);
    fraction("exif:FocalLength", md.focal_mm);
    if (md.focal_35mm)
        p.emplace_back("exif:FocalLengthIn35mmFilm",
                       fmt::format("{}", base::saturating_cast<std::int64_t>(std::round(*md.focal_35mm))));
    if (md.exposure_bias) {
        // Signed, because an exposure correction can be negative.
        tiff::SRational r = tiff::writer::srational(*md.exposure_bias);
        p.emplace_back("exif:ExposureBiasValue", fmt::format("{}/{}", r.num, r.den));
    }
    number("exif:ExposureProgram", md.exposure_program);
    number("exif:MeteringMode", md.metering_mode);
    number("exif:WhiteBalance", md.white_balance);
    text("exifEX:BodySerialNumber", md.serial_number);
    text("exifEX:LensMake", md.lens_make);
    text("exifEX:LensModel", md.lens);
    text("exifEX:LensSerialNumber", md.lens_serial);
    text("Iptc4xmpCore:Location", md.location);
    text("photoshop:City", md.city);
    text("photoshop:State", md.state);
    text("photoshop:Country", md.country);
    // An unset status writes nothing, which keeps "not known" apart from an explicit "False".
    if (md.copyright_status) p.emplace_back("xmpRights:Marked", *md.copyright_status ? "True" : "False");
    text("xmpRights:WebStatement", md.copyright_url);
    if (md.gps) {
        p.emplace_back("exif:GPSLatitude", gps_coord_text(md.gps->lat, 'N', 'S'));
        p.emplace_back("exif:GPSLongitude", gps_coord_text(md.gps->lon, 'E', 'W'));
        if (md.gps->alt) {
            // The height is written as a magnitude, with the sign in the reference: -12.5 gives
            // the fraction for 12.5 and a reference of "1".
            p.emplace_back("exif:GPSAltitude", fraction_text(std::fabs(*md.gps->alt)));
            p.emplace_back("exif:GPSAltitudeRef", *md.gps->alt < 0 ? "1" : "0");
        }
    }
    return p;
}

// Unpacks the EXIF flash bits into a struct, except that Fired comes from its own field. With a
// value of 93 (binary 1011101), Return is (93 >> 1) & 3 = 2, Mode is (93 >> 3) & 3 = 3, Function
// is False because bit 5 is clear, and RedEyeMode is True because bit 6 is set.
void write_flash(std::string& out, const Flash& f) {
    unsigned v = f.value;
    auto yes_no = [](bool b) { return b ? "True" : "False"; };
    out += "   <exif:Flash rdf:parseType=\"Resource\">\n";
    out += fmt::format("    <exif:Fired>{}</exif:Fired>\n", yes_no(f.fired));
    out += fmt::format("    <exif:Return>{}</exif:Return>\n", (v >> 1) & 3u);
    out += fmt::format("    <exif:Mode>{}</exif:Mode>\n", (v >> 3) & 3u);
    out += fmt::format("    <exif:Function>{}</exif:Function>\n", yes_no((v & 32u) != 0));
    out += fmt::format("    <exif:RedEyeMode>{}</exif:RedEyeMode>\n", yes_no((v & 64u) != 0));
    out += "   </exif:Flash>\n";
}

}  // namespace

std::string xml_escape_full(std::string_view s) {
    return escape(s, true);
}

std::string xml_escape_partial(std::string_view s) {
    return escape(s, false);
}

// Writes short exposure times the way they are usually given: 0.008 has the reciprocal 125 and
// becomes "1/125". The tolerance absorbs the rounding error of the division. A value such as 0.3,
// whose reciprocal is 3.33, and values of 1 or more, zero or below go through the TIFF rational
// conversion. The saturating cast covers tiny inputs whose reciprocal exceeds 64 bits.
std::string fraction_text(double x) {
    if (x > 0 && x < 1) {
        double r = 1.0 / x;
        double n = std::round(r);
        if (std::fabs(r - n) < 1e-6) return fmt::format("1/{}", base::saturating_cast<std::uint64_t>(n));
    }
    tiff::Rational r = tiff::writer::rational(x);
    return fmt::format("{}/{}", r.num, r.den);
}

// Writes everything into a single rdf:Description. Its start tag has to carry every namespace used
// further down, so the foreign lists are visited twice: first for their declarations, then for
// their items.
std::string write_xmp_vm(const Metadata& md, const OwnProps& own, std::span<const ForeignList> foreign) {
    std::string out;
    out.reserve(2048);
    out += kPacketBegin;
    out += fmt::format("<x:xmpmeta xmlns:x=\"{}\" x:xmptk=\"{}\">\n", ns_uri("x"), kToolkit);
    out += fmt::format(" <rdf:RDF xmlns:rdf=\"{}\">\n", ns_uri("rdf"));
    out += "  <rdf:Description rdf:about=\"\"";
    for (const auto& ns : NAMESPACES)
        if (declared(ns.prefix)) out += fmt::format("\n    xmlns:{}=\"{}\"", ns.prefix, ns.uri);
    std::vector<std::string_view> foreign_prefixes;
    for (const auto& list : foreign) {
        // Skips lists without items, prefixes that NAMESPACES already covers and prefixes seen
        // before, since declaring an attribute twice in one tag is not well-formed XML. The first
        // list with a prefix supplies the URI.
        if (list.items.empty() || !ns_uri(list.prefix).empty() ||
            std::find(foreign_prefixes.begin(), foreign_prefixes.end(), list.prefix) !=
                foreign_prefixes.end())
            continue;
        foreign_prefixes.push_back(list.prefix);
        out += fmt::format("\n    xmlns:{}=\"{}\"", list.prefix, escape(list.uri, true));
    }
    out += ">\n";

    // The temporary list lives for the whole loop, so the references into it stay good.
    for (const auto& [name, value] : simple_properties(md))
        out += fmt::format("   <{}>{}</{}>\n", name, escape(value, true), name);

    for (const auto& [name, value] : own) {
        // A property with an unusable name is left out and the rest of the packet is still
        // written.
        if (!valid_own_name(name)) continue;
        out += fmt::format("   <vm:{}>{}</vm:{}>\n", name, escape(value, false), name);
    }

    write_container(out, "dc:title", Container::Alt, one(md.title));
    write_container(out, "dc:description", Container::Alt, one(md.caption));
    write_container(out, "Iptc4xmpCore:AltTextAccessibility", Container::Alt, one(md.alt_text));
    write_container(out, "Iptc4xmpCore:ExtDescrAccessibility", Container::Alt, one(md.extended_description));
    write_container(out, "dc:rights", Container::Alt, one(md.copyright));
    write_container(out, "xmpRights:UsageTerms", Container::Alt, one(md.usage_terms));
    write_container(out, "dc:creator", Container::Seq, one(md.creator));
    write_container(out, "dc:subject", Container::Bag, md.keywords);
    write_container(out, "lr:hierarchicalSubject", Container::Bag, md.hierarchical_keywords);
    // A single number, yet written as a one-item sequence.
    if (md.iso) write_container(out, "exif:ISOSpeedRatings", Container::Seq, {fmt::format("{}", *md.iso)});
    if (md.lens_spec) {
        std::vector<std::string> items;
        for (double v : *md.lens_spec) items.push_back(fraction_text(v));
        write_container(out, "exifEX:LensSpecification", Container::Seq, items);
    }
    // Only lists whose prefix was declared above are written; any other would use an undeclared
    // prefix or one that belongs to NAMESPACES. An empty list can get this far when another list
    // shares its prefix, and write_container then writes nothing.
    for (const auto& list : foreign)
        if (std::find(foreign_prefixes.begin(), foreign_prefixes.end(), list.prefix) !=
            foreign_prefixes.end())
            write_container(out, fmt::format("{}:{}", list.prefix, list.local),
                            list.ordered ? Container::Seq : Container::Bag, list.items);
    if (md.flash) write_flash(out, *md.flash);

    out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    out += kPacketEnd;
    return out;
}

// Stores the settings as the single own property vm:settings; without them the packet holds just
// the metadata.
std::string write_xmp(const Metadata& md, std::optional<std::string_view> settings) {
    OwnProps own;
    if (settings) own.emplace_back("settings", std::string(*settings));
    return write_xmp_vm(md, own);
}

}  // namespace vm::meta
