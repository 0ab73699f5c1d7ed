/*
 * Reads the orientation from an EXIF block and finds out whether it marks the image as Adobe RGB.
 * summarize checks the TIFF header, then walks the first directory, the Exif directory it points
 * to, and the interoperability directory below that. Tiff::ifd lists a directory's entries, while
 * Tiff::uint and Tiff::bytes_of fetch their values. Damaged data is not reported as an error: the
 * walk stops and returns what it has found so far. At most three directories are read, so offsets
 * that point in a circle cannot cause a loop.
 */
#include <codecs/exif_summary.hpp>

namespace vm::codecs::exif {

namespace {
constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagExifIfd = 34665;
constexpr std::uint16_t kTagColorSpace = 40961;
constexpr std::uint16_t kTagInteropIfd = 40965;
constexpr std::uint16_t kTagInteropIndex = 1;
constexpr std::uint32_t kUncalibrated = 65535;

constexpr std::uint16_t kByte = 1, kShort = 3, kLong = 4, kUndefined = 7, kIfd = 13;

// Tells whether n bytes starting at at lie within size. Subtracting instead of adding at + n
// avoids wraparound: for size 10, at 8 and n 4, it compares 4 with 2 and fails.
bool fits(std::size_t size, std::uint64_t at, std::uint64_t n) {
    return at <= size && n <= size - at;
}
}  // namespace

// Bytes per value for a TIFF type number; 0 means the type is unknown, which bytes_of takes as a
// failure.
std::uint32_t type_size(std::uint16_t kind) {
    static constexpr std::uint32_t kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return kind < 14 ? kSizes[kind] : 0;
}

// Neither this nor u32 checks bounds, so callers must first make sure the bytes exist.
std::uint16_t Tiff::u16(std::size_t at) const {
    const std::uint16_t a = bytes[at], b = bytes[at + 1];
    return little_endian ? static_cast<std::uint16_t>(a | (b << 8))
                         : static_cast<std::uint16_t>((a << 8) | b);
}

std::uint32_t Tiff::u32(std::size_t at) const {
    const std::uint32_t a = bytes[at], b = bytes[at + 1], c = bytes[at + 2], d = bytes[at + 3];
    return little_endian ? (a | (b << 8) | (c << 16) | (d << 24)) : ((a << 24) | (b << 16) | (c << 8) | d);
}

// Returns the entries and the offset of the next directory. An offset or count out of range, or a
// cut-off entry, rejects the directory as a whole.
std::optional<std::pair<std::vector<Entry>, std::uint32_t>> Tiff::ifd(const Tiff& t, std::uint64_t offset) {
    const std::size_t n = t.bytes.size();
    if (!fits(n, offset, 2)) return std::nullopt;
    const std::uint32_t count = t.u16(offset);
    if (count > kMaxEntries) return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry takes 12 bytes: tag, type, count, then a 4-byte value field. With the directory
        // at 8, entry 1 starts at 8 + 2 + 12 = 22 and its value field at 30.
        const std::uint64_t start = offset + 2 + 12ull * i;
        // Covers only the 8 bytes read here; the value field is checked when uint or bytes_of
        // reads it.
        if (!fits(n, start, 8)) return std::nullopt;
        entries.push_back(
            {static_cast<std::size_t>(start + 8), t.u32(start + 4), t.u16(start), t.u16(start + 2)});
    }
    const std::uint64_t next = offset + 2 + 12ull * count;
    // A missing link at the end of the data counts as 0, the mark for no further directory.
    return std::pair{std::move(entries), fits(n, next, 4) ? t.u32(next) : 0u};
}

// Reads the first value straight from the value field and ignores the count. Short values sit at
// the start of the field in either byte order, so pos serves for each width.
std::optional<std::uint32_t> Tiff::uint(const Tiff& t, const Entry& e) {
    const std::size_t n = t.bytes.size();
    switch (e.kind) {
        case kByte:
        case kUndefined:
            if (!fits(n, e.pos, 1)) return std::nullopt;
            return t.bytes[e.pos];
        case kShort:
            if (!fits(n, e.pos, 2)) return std::nullopt;
            return t.u16(e.pos);
        case kLong:
        case kIfd:
            if (!fits(n, e.pos, 4)) return std::nullopt;
            return t.u32(e.pos);
        default:
            return std::nullopt;
    }
}

std::optional<std::span<const std::uint8_t>> Tiff::bytes_of(const Tiff& t, const Entry& e) {
    const std::uint32_t size = type_size(e.kind);
    if (size == 0) return std::nullopt;
    const std::uint64_t len = static_cast<std::uint64_t>(size) * e.count;
    std::uint64_t at = e.pos;
    // Up to 4 bytes are stored in the value field itself; anything longer is stored elsewhere and
    // the field holds its offset. Four characters are read in place, five through the offset.
    if (len > 4) {
        if (!fits(t.bytes.size(), e.pos, 4)) return std::nullopt;
        at = t.u32(e.pos);
    }
    if (!fits(t.bytes.size(), at, len)) return std::nullopt;
    return t.bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(len));
}

ExifSummary summarize(std::span<const std::uint8_t> exif) {
    ExifSummary out;
    // Makes the header reads at 2 and 4 valid, as u16 and u32 do not check. The block must begin
    // at the byte-order mark, with no prefix before it.
    if (exif.size() < 8) return out;
    Tiff t{exif, true};
    if (exif[0] == 'I' && exif[1] == 'I') {
        t.little_endian = true;
    } else if (exif[0] == 'M' && exif[1] == 'M') {
        t.little_endian = false;
    } else {
        return out;
    }
    if (t.u16(2) != 42) return out;
    const auto ifd0 = Tiff::ifd(t, t.u32(4));
    if (!ifd0) return out;
    std::optional<std::uint32_t> exif_ifd;
    for (const Entry& e : ifd0->first) {
        if (e.tag == kTagOrientation) {
            const auto v = Tiff::uint(t, e);
            // Values outside 1 to 8 are ignored. If the tag is repeated, the last valid one wins.
            if (v && *v >= 1 && *v <= 8) out.orientation = static_cast<std::uint16_t>(*v);
        } else if (e.tag == kTagExifIfd) {
            exif_ifd = Tiff::uint(t, e);
        }
    }
    if (!exif_ifd) return out;
    const auto sub = Tiff::ifd(t, *exif_ifd);
    if (!sub) return out;
    bool uncalibrated = false;
    bool seen_space = false;
    std::optional<std::uint32_t> interop;
    bool seen_interop = false;
    for (const Entry& e : sub->first) {
        // Here the first entry with the tag counts, even when its value cannot be read; later
        // duplicates are skipped.
        if (e.tag == kTagColorSpace && !seen_space) {
            seen_space = true;
            const auto v = Tiff::uint(t, e);
            uncalibrated = v && *v == kUncalibrated;
        } else if (e.tag == kTagInteropIfd && !seen_interop) {
            seen_interop = true;
            interop = Tiff::uint(t, e);
        }
    }
    // The interoperability index matters only when the colour space is given as 65535,
    // uncalibrated.
    if (!uncalibrated || !interop) return out;
    const auto io = Tiff::ifd(t, *interop);
    if (!io) return out;
    for (const Entry& e : io->first) {
        if (e.tag != kTagInteropIndex) continue;
        const auto b = Tiff::bytes_of(t, e);
        // Compares only the first three characters, so a closing zero byte may be present or
        // absent.
        if (b && b->size() >= 3 && (*b)[0] == 'R' && (*b)[1] == '0' && (*b)[2] == '3') out.adobe_rgb = true;
    }
    return out;
}

}  // namespace vm::codecs::exif
