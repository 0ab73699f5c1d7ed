// Format recognition and decode dispatch.
#include <fmt/format.h>

#include <algorithm>
#include <base/byte_reader.hpp>
#include <cctype>
#include <map>
#include <meta/makers.hpp>
#include <raw/dng.hpp>
#include <raw/probe.hpp>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>

#include "makers/arw.hpp"
#include "makers/cr2.hpp"
#include "makers/cr3.hpp"
#include "makers/nef.hpp"
#include "makers/orf.hpp"
#include "makers/pef.hpp"
#include "makers/raf.hpp"
#include "makers/rw2.hpp"
#include "memory_gate.hpp"

namespace vm::raw {

namespace tag = tiff::tag;

// The caps bound the work a malformed file can cause. probe and the OtherTiff branch of
// decode_unguarded share them, so both judge the same set of directories.
tiff::ParseOptions recognition_options() {
    tiff::ParseOptions o;
    o.max_ifds = 256;
    o.max_depth = 10;
    o.max_entries = 8192;
    return o;
}

// One matching IFD anywhere in the tree is enough: either a CFA photometric value or one of the
// listed compression codes. A missing tag compares unequal and does not count.
bool has_raw_ifd(const tiff::Tiff& t) {
    for (const tiff::Ifd* ifd : t.all_ifds()) {
        if (ifd->u16(tag::kPhotometricInterpretation) == tag::kPhotometricCfa) return true;
        const auto c = ifd->u16(tag::kCompression);
        if (c == 32767 || c == 32769 || c == 32770 || c == 99 || c == 34713) return true;
    }
    return false;
}

// Matches a directory that has no picture size of its own and merely leads to a JPEG or to
// sub-IFDs.
bool is_preview_container(const tiff::Ifd& ifd) {
    if (ifd.contains(tag::kImageWidth) || ifd.contains(tag::kImageLength)) return false;
    return ifd.contains(tag::kJpegInterchangeFormat) || ifd.contains(tag::kSubIfds);
}

// Compares the first bytes of the maker note, not the make, because probe uses it to tell apart
// files that carry the same make.
bool has_pentax_maker_note(const tiff::Tiff& t, std::span<const std::uint8_t> bytes) {
    const tiff::Ifd* exif = t.exif();
    if (!exif) return false;
    const tiff::Entry* e = exif->get(tag::kMakerNote);
    if (!e) return false;
    const base::ByteReader r(bytes);
    return r.matches_at(e->offset, "AOC\0", 4) || r.matches_at(e->offset, "PENTAX \0", 8);
}

// Detects a file whose first image is just a small copy of a much larger one. The result holds the
// small width and height, then the large ones. Sub-IFDs are tried first, then the size stated in
// Exif. t.ifds must not be empty.
std::optional<std::array<std::uint32_t, 4>> thumbnail_shell(const tiff::Tiff& t, std::uint64_t file_length) {
    const tiff::Ifd& ifd0 = t.ifds.front();
    const auto w0 = ifd0.u32(tag::kImageWidth), h0 = ifd0.u32(tag::kImageLength);
    if (!w0 || !h0 || *w0 == 0 || *h0 == 0) return std::nullopt;
    const std::uint64_t W0 = *w0, H0 = *h0;
    std::optional<std::array<std::uint32_t, 4>> best;
    std::uint64_t best_area = 0;
    for (const tiff::Ifd& sub : ifd0.sub_ifds) {
        auto info = sub.image();
        if (!info) continue;
        // Both sides must be at least four times as long: a 160x120 first image needs 640x480, and
        // 640x479 fails. W0 and H0 are 64 bits wide so that the products cannot overflow.
        if (info->width >= 4 * W0 && info->height >= 4 * H0) {
            const std::uint64_t area = std::uint64_t{info->width} * info->height;
            if (!best || area > best_area) {
                best = std::array<std::uint32_t, 4>{*w0, *h0, info->width, info->height};
                best_area = area;
            }
        }
    }
    if (best) return best;
    const tiff::Ifd* exif = t.exif();
    if (!exif) return std::nullopt;
    const auto X = exif->u32(tag::kPixelXDimension), Y = exif->u32(tag::kPixelYDimension);
    if (!X || !Y || *X < 4 * W0 || *Y < 4 * H0) return std::nullopt;
    // Keyed by offset, so a chunk that several directories point to is counted once.
    std::map<std::uint64_t, std::uint64_t> chunks;
    for (const tiff::Ifd* ifd : t.all_ifds()) {
        auto info = ifd->image();
        if (!info) continue;
        for (const auto& c : info->chunks(file_length)) chunks[c.offset] = c.byte_count;
    }
    std::uint64_t sum = 0;
    // The sum stops at the maximum instead of wrapping, since a wrapped sum would make the
    // unexplained rest look large.
    for (const auto& [o, n] : chunks) sum = n > UINT64_MAX - sum ? UINT64_MAX : sum + n;
    const std::uint64_t r = file_length > sum ? file_length - sum : 0;
    const std::uint64_t pixels = std::uint64_t{*X} * *Y;
    // r is the number of bytes that no listed image accounts for. With less than one bit per pixel
    // left, the large picture cannot be hidden there: 4000x3000 has 12,000,000 pixels and needs
    // 1,500,000 bytes. The first test keeps r * 8 from overflowing.
    if (r < UINT64_MAX / 8 && r * 8 < pixels) return std::nullopt;
    return std::array<std::uint32_t, 4>{*w0, *h0, *X, *Y};
}

// Tests go from the specific to the general: fixed signatures, which need no parsing, then the DNG
// tag, the make, and last the structure of the directories. The first match wins, so moving a test
// can change the result for files that satisfy several.
std::uint8_t probe(std::span<const std::uint8_t> bytes) {
    const base::ByteReader r(bytes);
    const auto f = [](RawFormat x) { return static_cast<std::uint8_t>(x); };
    if (r.matches_at(4, "ftypcrx ", 8)) return f(RawFormat::Cr3);
    if (r.matches_at(0, "FUJIFILMCCD-RAW", 15)) return f(RawFormat::Raf);
    if (bytes.size() >= 4) {
        if (r.matches_at(0, "IIRO", 4) || r.matches_at(0, "IIRS", 4) || r.matches_at(0, "MMOR", 4))
            return f(RawFormat::Orf);
        if (r.matches_at(0, "IIU\0", 4)) return f(RawFormat::Rw2);
        if (r.matches_at(0, "\0MRM", 4)) return f(RawFormat::Mrw);
        if (r.matches_at(0, "FOVb", 4)) return f(RawFormat::X3f);
        if (r.matches_at(0, "II", 2) && r.matches_at(6, "HEAPCCDR", 8)) return f(RawFormat::Crw);
        if (r.matches_at(0, "II*\0", 4) && r.matches_at(8, "CR", 2)) return f(RawFormat::Cr2);
    }
    if (!tiff::Tiff::sniff(bytes)) return kNotRaw;
    auto parsed = tiff::Tiff::parse_with(bytes, recognition_options());
    if (!parsed || parsed->ifds.empty()) return kNotRaw;
    const tiff::Tiff& t = *parsed;
    // This has to precede the make tests, because a DNG carries the camera maker's name and would
    // otherwise go to that maker's decoder.
    if (t.ifds.front().contains(tag::kDngVersion)) return f(RawFormat::Dng);

    std::string make;
    if (const tiff::Entry* e = t.find(tag::kMake))
        if (auto s = e->value.as_str()) make = *s;
    for (char& c : make) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t m = make.size();
    const bool raw_ifd = has_raw_ifd(t);
    auto starts = [&](std::string_view p) { return make.starts_with(p); };
    bool to_shell = false;
    // The size test guards the access to the fourth directory. A Canon file that fails here goes
    // on to the general tests below.
    if (m >= 5 && starts(meta::makers::kCanon.word) && t.ifds.size() >= 4 &&
        t.ifds[3].u16(tag::kCompression) == 6)
        return f(RawFormat::Cr2);
    if (m >= 5 && starts(meta::makers::kNikon.word)) {
        if (raw_ifd) return f(RawFormat::Nef);
        // Without a raw IFD the number of directories decides: a single one gives Nrw, two or more
        // give Nef. No Nikon file gets past this block.
        return t.all_ifds().size() < 2 ? f(RawFormat::Nrw) : f(RawFormat::Nef);
    }
    if (m >= 5 && starts(meta::makers::kSony.word)) return f(RawFormat::Arw);
    // A make of exactly five letters is settled here or goes straight to the shell test. A longer
    // one such as "RICOH IMAGING" is matched by prefix in the next block.
    if (m == 5) {
        if (make == "RICOH") return f(RawFormat::Pef);
        if (raw_ifd) return f(RawFormat::OtherTiff);
        to_shell = true;
    }
    if (!to_shell) {
        if (m >= 6 && (starts("PENTAX") || starts("RICOH"))) return f(RawFormat::Pef);
        // Some files under this make hold a Pentax maker note, and those go to the Pentax decoder.
        if (m >= 7 && starts("SAMSUNG"))
            return has_pentax_maker_note(t, bytes) ? f(RawFormat::Pef) : f(RawFormat::Srw);
        if (m == 4 && make == meta::makers::kSony.word) return f(RawFormat::Arw);
        if (raw_ifd) return f(RawFormat::OtherTiff);
    }
    // Nothing has marked the file as raw so far, so its structure is the last evidence.
    if (thumbnail_shell(t, bytes.size()) || is_preview_container(t.ifds.front()))
        return f(RawFormat::OtherTiff);
    return kNotRaw;
}

namespace {

// Does the dispatch without asking the memory gate; decode_with adds that. The NEF decoder takes
// no header_only flag, so for it both modes do the same work.
Result<RawImage> decode_unguarded(std::span<const std::uint8_t> bytes, bool header_only) {
    const std::uint8_t p = probe(bytes);
    if (p == kNotRaw) return fail(RawError::not_raw());
    const auto format = static_cast<RawFormat>(p);
    switch (format) {
        case RawFormat::Srw:
        case RawFormat::Crw:
        case RawFormat::Mrw:
        case RawFormat::X3f:
            return fail(
                RawError::unsupported(fmt::format("{} files are not decoded yet", format_name(format))));
        case RawFormat::OtherTiff: {
            // Parses again just to give a more exact message. A file that has a raw IFD was
            // recognised by that and gets the general text.
            auto t = tiff::Tiff::parse_with(bytes, recognition_options());
            if (t && !has_raw_ifd(*t))
                if (auto s = thumbnail_shell(*t, bytes.size()))
                    return fail(
                        RawError::unsupported(fmt::format("{}x{} raw image in a private block, not decoded "
                                                          "yet (the file's first image is a {}x{} "
                                                          "reduced copy)",
                                                          (*s)[2], (*s)[3], (*s)[0], (*s)[1])));
            return fail(RawError::unsupported("OtherTiff files are not decoded yet"));
        }
        case RawFormat::Dng:
            return dng::decode(bytes, header_only);
        case RawFormat::Nef:
        case RawFormat::Nrw:
            return vendor::nef::decode(bytes);
        case RawFormat::Pef:
            return vendor::pef::decode(bytes, header_only);
        case RawFormat::Arw:
            return vendor::arw::decode(bytes, header_only);
        case RawFormat::Orf:
            return vendor::orf::decode(bytes, header_only);
        case RawFormat::Raf:
            return vendor::raf::decode(bytes, header_only);
        case RawFormat::Rw2:
            return vendor::rw2::decode(bytes, header_only);
        case RawFormat::Cr2:
            return vendor::cr2::decode(bytes, header_only);
        case RawFormat::Cr3:
            return vendor::cr3::decode(bytes, header_only);
        default:
            // Every format has its case above; this is a value outside the enumeration.
            return fail(
                RawError::unsupported(fmt::format("{} files are not decoded yet", format_name(format))));
    }
}

}  // namespace

// A header-only call returns before the gate, as it is also the step that supplies the size the
// gate needs.
Result<RawImage> decode_with(std::span<const std::uint8_t> bytes, bool header_only) {
    if (header_only) return decode_unguarded(bytes, true);
    // The headers first: a picture the memory gate refuses is not decoded. NEF and NRW have no
    // header-only reading, their decoder asks the gate itself.
    const std::uint8_t p = probe(bytes);
    if (p != static_cast<std::uint8_t>(RawFormat::Nef) && p != static_cast<std::uint8_t>(RawFormat::Nrw)) {
        auto header = decode_unguarded(bytes, true);
        // A header that cannot be read ends the call with its own error, before the gate is asked.
        if (!header) return header;
        if (auto ok = memory_gate::admit(header->width, header->height); !ok) return fail(ok.error());
    }
    // Only the full decode runs inside the guard; the header pass above stays outside it.
    return memory_gate::guarded([&] { return decode_unguarded(bytes, false); });
}

Result<RawImage> decode(std::span<const std::uint8_t> bytes) {
    return decode_with(bytes, false);
}

// Moves the info out of a header-only image. For NEF and NRW this costs as much as a decode,
// because their decoder is not told that only headers are wanted.
Result<RawInfo> probe_info(std::span<const std::uint8_t> bytes) {
    auto img = decode_with(bytes, true);
    if (!img) return fail(img.error());
    return std::move(*img).into_info();
}

}  // namespace vm::raw
