/*
 * Recognises a file by its leading bytes and pulls out the Exif, XMP and IPTC blocks it carries.
 * locate tries the containers in a fixed order and hands the bytes to the matching walker, with a
 * plain TIFF parse as the last resort. The walkers fill optional outputs and stop at the first
 * malformed structure, keeping what they found before it. Exif stays a view of the input, or of
 * storage inside Located, until to_embedded copies it, so the input must outlive that step.
 */
#include <base/byte_reader.hpp>
#include <codecs/container_meta.hpp>
#include <cstring>
#include <meta/containers.hpp>
#include <meta/cr3.hpp>
#include <tiff/writer.hpp>

#include "located.hpp"
#include "text.hpp"

namespace vm::meta {

namespace {

using View = std::span<const std::uint8_t>;

using base::ByteReader;

ByteReader big_endian(View b) {
    return ByteReader(b, base::Endian::Big);
}
bool has_prefix(View b, std::string_view p) {
    return ByteReader(b).matches_at(0, p.data(), p.size());
}
std::vector<std::uint8_t> copy(View v) {
    return {v.begin(), v.end()};
}

// The lengths are given because a string_view built from a plain literal would end at the first
// NUL, and here the NUL is part of the identifier.
constexpr std::string_view kExifHeader("Exif\0", 5);
constexpr std::string_view kXmpApp1Id("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kPhotoshopId("Photoshop 3.0\0", 14);
constexpr std::string_view kXmpITxtKeyword("XML:com.adobe.xmp\0", 18);

// Drops a leading "Exif\0\0" header when the data is at least 6 bytes and starts with "Exif\0".
View strip_exif_header(View d) {
    return d.size() >= 6 && has_prefix(d, kExifHeader) ? d.subspan(6) : d;
}

// Copies the body of the first resource with id 0x0404; iptc stays untouched if there is none or
// the list breaks off before it.
void walk_resources(View resources, std::optional<std::vector<std::uint8_t>>& iptc) {
    const ByteReader r = big_endian(resources);
    std::uint64_t p = 0;
    while (r.fits(p, 12)) {
        if (!r.matches_at(p, "8BIM", 4)) return;
        const std::uint16_t id = *r.u16_at(p + 4);
        // The name is a length byte plus text, padded to an even total: length 0 takes 2 bytes, 3
        // takes 4 and 4 takes 6.
        const std::uint64_t name_field = (std::uint64_t{*r.u8_at(p + 6)} & ~std::uint64_t{1}) + 2;
        const std::uint64_t header = 4 + 2 + name_field + 4;
        const auto s = r.u32_at(p + header - 4);
        if (!s) return;
        const auto body = r.span_at(p + header, *s);
        if (!body) return;
        if (id == 0x0404) {
            iptc = copy(*body);
            return;
        }
        // Bodies are padded to even length, so a 5-byte body moves p by header + 6.
        p += header + *s + (*s & 1);
        if (p > r.size()) return;
    }
}

// The JPEG walk over views; `exif` receives a view of the input.
void jpeg_walk(View d, std::optional<View>& exif, std::optional<std::string>& xmp,
               std::optional<std::vector<std::uint8_t>>& iptc) {
    const ByteReader r = big_endian(d);
    if (r.u16_at(0) != 0xFFD8u) return;
    std::size_t p = 2;
    while (r.fits(p, 4)) {
        if (r.u8_at(p) != 0xFFu) return;
        const std::uint8_t m = *r.u8_at(p + 1);
        // These markers stand alone with no length field; reading one would misplace the segments
        // after it.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        // A second 0xFF is a fill byte; stepping by one lets it act as the start of the next
        // marker.
        if (m == 0xFF) {
            p += 1;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return;
        const std::size_t len = *r.u16_at(p + 2);
        // The length counts its own two bytes, so a smaller value would make len - 2 wrap around.
        if (len < 2) return;
        // Clamping keeps a segment that is cut off by the end of the data; e then follows the
        // bytes present, which ends the loop.
        const View pay = r.sub_clamped(p + 4, len - 2)->data();
        const std::size_t e = p + 4 + pay.size();
        if (m == 0xE1) {
            // The first match wins. A payload of 5 or 6 bytes still sets exif, to an empty view,
            // so later Exif segments are ignored.
            if (pay.size() >= 5 && has_prefix(pay, kExifHeader) && !exif) {
                exif = pay.size() < 7 ? View{} : pay.subspan(6);
            } else if (pay.size() >= 29 && has_prefix(pay, kXmpApp1Id) && !xmp) {
                xmp = detail::utf8_lossy(pay.subspan(29));
            }
        } else if (m == 0xED) {
            // 26 is the 14-byte identifier plus the 12 bytes walk_resources needs for one
            // resource. A segment without the wanted resource leaves iptc empty, so the next one
            // is tried.
            if (pay.size() >= 14 && has_prefix(pay, kPhotoshopId) && !iptc && pay.size() >= 26)
                walk_resources(pay.subspan(14), iptc);
        }
        p = e;
    }
}

// Skips the 8 signature bytes without looking at them. Unlike in the JPEG walk, a later eXIf or
// XMP chunk replaces an earlier one.
void png_walk(View d, std::optional<View>& exif, std::optional<std::string>& xmp) {
    if (d.size() < 20) return;
    const ByteReader r = big_endian(d);
    std::size_t p = 8;
    while (r.fits(p, 12)) {
        const std::size_t n = *r.u32_at(p);
        const View type = *r.span_at(p + 4, 4);
        const auto chunk = r.span_at(p + 8, n);
        if (!chunk) return;
        const View data = *chunk;
        if (has_prefix(type, "IEND")) return;
        if (has_prefix(type, "eXIf")) {
            exif = strip_exif_header(data);
        } else if (has_prefix(type, "iTXt") && n >= 21 && has_prefix(data, kXmpITxtKeyword) &&
                   ByteReader(data).u8_at(18) == 0u) {
            // Skips the 18-byte keyword and two compression bytes. A language tag and a translated
            // keyword follow, each ended by a NUL, then the XMP: after "en" and "title" it starts
            // at byte 9 of rest.
            View rest = data.subspan(20);
            const std::uint8_t* z1 =
                static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
            if (z1) {
                std::size_t a = static_cast<std::size_t>(z1 - rest.data()) + 1;
                const std::uint8_t* z2 =
                    static_cast<const std::uint8_t*>(std::memchr(rest.data() + a, 0, rest.size() - a));
                if (z2)
                    xmp = detail::utf8_lossy(rest.subspan(static_cast<std::size_t>(z2 - rest.data()) + 1));
            }
        }
        p += 12 + n;
    }
}

void webp_walk(View d, std::optional<View>& exif, std::optional<std::string>& xmp) {
    if (d.size() < 20) return;
    const ByteReader r(d, base::Endian::Little);
    std::size_t p = 12;
    while (r.fits(p, 8)) {
        const View code = *r.span_at(p, 4);
        const std::size_t n = *r.u32_at(p + 4);
        const auto chunk = r.span_at(p + 8, n);
        if (!chunk) return;
        const View data = *chunk;
        if (has_prefix(code, "EXIF"))
            exif = strip_exif_header(data);
        else if (has_prefix(code, "XMP "))
            xmp = detail::utf8_lossy(data);
        // Chunks are padded to even length: n = 5 advances by 8 + 5 + 1 = 14.
        p += 8 + n + (n & 1);
    }
}

Embedded to_embedded(std::optional<View> exif, std::optional<std::string> xmp,
                     std::optional<std::vector<std::uint8_t>> iptc) {
    Embedded e;
    if (exif) e.exif = copy(*exif);
    e.xmp = std::move(xmp);
    e.iptc = std::move(iptc);
    return e;
}

}  // namespace

namespace detail {

// A signature match ends the search even when the container yields nothing.
void locate(View file, Located& out) {
    if (has_prefix(file, "FUJIFILMCCD-RAW")) {
        const ByteReader r = big_endian(file);
        const auto o = r.u32_at(84), n = r.u32_at(88);
        if (!o || !n || *o == 0) return;
        const auto jpeg = r.sub_clamped(*o, *n);
        if (!jpeg) return;
        jpeg_walk(jpeg->data(), out.exif, out.xmp, out.iptc);
        return;
    }
    if (auto cr3 = parse_cr3(file)) {
        if (auto e = merged_exif(*cr3, file)) {
            // The merged block exists nowhere in the file, so Located owns it and exif is made a
            // view of that storage after the move.
            out.exif_storage = std::move(*e);
            out.exif = View(out.exif_storage);
        }
        if (cr3->xmp) out.xmp = utf8_lossy(cr3->xmp->in(file));
        return;
    }
    if (big_endian(file).u16_at(0) == 0xFFD8u) {
        jpeg_walk(file, out.exif, out.xmp, out.iptc);
        return;
    }
    if (has_prefix(file, "\x89PNG\r\n\x1A\n")) {
        png_walk(file, out.exif, out.xmp);
        return;
    }
    if (has_prefix(file, "RIFF") && ByteReader(file).matches_at(8, "WEBP", 4)) {
        webp_walk(file, out.exif, out.xmp);
        return;
    }
    // HEIF and JPEG XL: the Exif item or box and the XMP the container holds.
    if (auto held = codecs::container_metadata(file); held.exif || held.xmp) {
        if (held.exif) {
            out.exif_storage = std::move(*held.exif);
            out.exif = View(out.exif_storage);
        }
        if (held.xmp) out.xmp = utf8_lossy(View(*held.xmp));
        return;
    }
    auto parsed = tiff::Tiff::parse(file);
    if (!parsed) return;
    out.exif = file;
    const tiff::Ifd& ifd0 = parsed->ifds.front();
    if (auto x = ifd0.bytes(700)) out.xmp = utf8_lossy(*x);
    if (const tiff::Entry* e = ifd0.get(33723)) {
        if (e->type() == tiff::Type::Byte || e->type() == tiff::Type::Undefined) {
            if (auto b = ifd0.bytes(33723)) out.iptc = copy(*b);
        } else {
            // Other types hold numbers rather than raw bytes, so they are turned back into bytes
            // in the file's own order.
            out.iptc = tiff::writer::encode(parsed->order, e->value);
        }
    }
    // Moved last because ifd0 refers into *parsed.
    out.tiff = std::move(*parsed);
}

}  // namespace detail

// l.exif may view l.exif_storage, so to_embedded has to copy it before l goes out of scope.
Embedded embedded(View file) {
    detail::Located l;
    detail::locate(file, l);
    return to_embedded(l.exif, std::move(l.xmp), std::move(l.iptc));
}

Embedded jpeg_segments(View data) {
    std::optional<View> exif;
    std::optional<std::string> xmp;
    std::optional<std::vector<std::uint8_t>> iptc;
    jpeg_walk(data, exif, xmp, iptc);
    return to_embedded(exif, std::move(xmp), std::move(iptc));
}

Embedded png_chunks(View data) {
    std::optional<View> exif;
    std::optional<std::string> xmp;
    png_walk(data, exif, xmp);
    return to_embedded(exif, std::move(xmp), std::nullopt);
}

Embedded webp_chunks(View data) {
    std::optional<View> exif;
    std::optional<std::string> xmp;
    webp_walk(data, exif, xmp);
    return to_embedded(exif, std::move(xmp), std::nullopt);
}

}  // namespace vm::meta
