/*
 * Guesses an image format from a file's bytes without decoding any pixels. sniff() tries fixed
 * signatures in turn and hands two container families to helpers: sniff_bmff() reads the brands of
 * an "ftyp" box, and tiff_is_raw() walks TIFF directories to tell camera raw files from ordinary
 * TIFF images. The functions share no state, but the order of the tests matters, because a file
 * can carry several brands or look like plain TIFF at first. An empty optional means that nothing
 * matched.
 */
#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <codecs/exif_summary.hpp>
#include <codecs/sniff.hpp>
#include <cstring>
#include <string_view>

namespace vm::codecs {

namespace {

constexpr std::size_t kBmffScanLimit = 4096;
// Bounds the directory walk in tiff_is_raw(), so SubIFD offsets that lead back to an earlier
// directory cannot loop for ever.
constexpr std::size_t kMaxRawDirectories = 16;
constexpr std::size_t kMaxSubIfds = 8;

constexpr std::uint16_t kTagMake = 271;
constexpr std::uint16_t kTagCompression = 259;
constexpr std::uint16_t kTagPhotometric = 262;
constexpr std::uint16_t kTagSamplesPerPixel = 277;
constexpr std::uint16_t kTagSubIfds = 330;
constexpr std::uint16_t kTagCfaPattern = 33422;
constexpr std::uint16_t kTagDngVersion = 50706;

constexpr std::array<std::uint32_t, 7> kRawCompressions{32767, 32769, 32770, 34316, 34713, 65000, 65535};
constexpr std::uint32_t kPhotometricCfa = 32803;
constexpr std::uint32_t kPhotometricLinearRaw = 34892;
constexpr std::array<std::uint32_t, 8> kBmpHeaderSizes{12, 16, 40, 52, 56, 64, 108, 124};

bool starts(std::span<const std::uint8_t> b, std::size_t at, std::string_view s) {
    return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}
// Serves signatures with zero bytes in them, such as {'I', 'I', 0x2A, 0}; a string literal turned
// into a string_view would end at the first zero.
bool starts(std::span<const std::uint8_t> b, std::size_t at, std::initializer_list<std::uint8_t> s) {
    return b.size() >= at + s.size() &&
           std::equal(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
// Does no bounds check: b must hold at + 4 bytes, which the size test in sniff_bmff() ensures.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

}  // namespace

std::optional<Format> sniff_bmff(std::span<const std::uint8_t> b) {
    if (b.size() < 12) return std::nullopt;
    const std::uint32_t box = be32(b, 0);
    // A declared size below 12, which includes the special values 0 and 1, leaves just the major
    // brand at offset 8. Larger sizes are cut to the buffer and to the scan limit. A box of 24
    // bytes gives compatible brands at 16 and 20.
    const std::size_t len = box < 12 ? 12 : std::min<std::size_t>({box, b.size(), kBmffScanLimit});
    std::vector<std::string_view> brands;
    brands.emplace_back(reinterpret_cast<const char*>(b.data() + 8), 4);
    // Starts at 16 because bytes 12 to 15 are the minor version, not a brand.
    for (std::size_t at = 16; at + 4 <= len; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(b.data() + at), 4);
    const auto has = [&](std::string_view s) {
        return std::find(brands.begin(), brands.end(), s) != brands.end();
    };
    // Specific brands go first, since files often list general ones as well: an AVIF file that
    // also names "mif1" must be caught here before the last loop would call it HEIF.
    if (has("crx ")) return Format::RawOther;
    if (has("jxl ")) return Format::Jxl;
    if (has("avif") || has("avis")) return Format::Avif;
    if (has("heic") || has("heix")) return Format::Heif;
    for (std::string_view s : {"hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"})
        if (has(s)) return Format::Heif;
    return std::nullopt;
}

bool tiff_is_raw(std::span<const std::uint8_t> b) {
    // This marker sits right after the 8-byte TIFF header and settles the matter without reading a
    // directory.
    if (b.size() >= 10 && b[8] == 'C' && b[9] == 'R') return true;
    if (b.size() < 8) return false;
    exif::Tiff t{b, true};
    if (b[0] == 'I' && b[1] == 'I') {
        t.little_endian = true;
    } else if (b[0] == 'M' && b[1] == 'M') {
        t.little_endian = false;
    } else {
        return false;
    }
    if (t.u16(2) != 42) return false;
    const std::uint32_t ifd0 = t.u32(4);

    bool sony = false;
    if (const auto dir = exif::Tiff::ifd(t, ifd0)) {
        for (const auto& e : dir->first) {
            if (e.tag != kTagMake) continue;
            const auto v = exif::Tiff::bytes_of(t, e);
            if (v && v->size() >= 4 &&
                base::eq_ignore_ascii_case(std::string_view(reinterpret_cast<const char*>(v->data()), 4),
                                           "sony"))
                sony = true;
        }
    }

    // Depth-first walk from the first directory through its SubIFDs. An unreadable directory is
    // skipped rather than ending the search, because another one may still show a raw sign.
    std::vector<std::uint32_t> stack{ifd0};
    std::size_t visited = 0;
    while (!stack.empty() && visited < kMaxRawDirectories) {
        const std::uint32_t off = stack.back();
        stack.pop_back();
        ++visited;
        const auto dir = exif::Tiff::ifd(t, off);
        if (!dir) continue;
        const auto& entries = dir->first;
        const auto first_value = [&](std::uint16_t tag) -> std::optional<std::uint32_t> {
            for (const auto& e : entries)
                if (e.tag == tag) return exif::Tiff::uint(t, e);
            return std::nullopt;
        };
        // For this maker a CFA pattern beside compression 7, photometric 6 and three samples also
        // counts as raw; the general tests below would not catch that combination.
        if (sony && std::any_of(entries.begin(), entries.end(),
                                [](const auto& e) { return e.tag == kTagCfaPattern; })) {
            if (first_value(kTagCompression) == 7u && first_value(kTagPhotometric) == 6u &&
                first_value(kTagSamplesPerPixel) == 3u)
                return true;
        }
        for (const auto& e : entries) {
            if (e.tag == kTagCompression) {
                const auto v = exif::Tiff::uint(t, e);
                if (v &&
                    std::find(kRawCompressions.begin(), kRawCompressions.end(), *v) != kRawCompressions.end())
                    return true;
            } else if (e.tag == kTagPhotometric) {
                const auto v = exif::Tiff::uint(t, e);
                if (v && (*v == kPhotometricCfa || *v == kPhotometricLinearRaw)) return true;
            } else if (e.tag == kTagDngVersion) {
                return true;
            }
        }
        for (const auto& e : entries) {
            if (e.tag != kTagSubIfds) continue;
            if (e.count == 1) {
                if (const auto v = exif::Tiff::uint(t, e)) stack.push_back(*v);
            } else if (e.count > 1 && e.pos + 4 <= b.size()) {
                // With several SubIFDs the entry holds the offset of an offset array, not the
                // offsets themselves. The 64-bit sums cannot wrap, so the bounds test on p holds
                // even for offsets near 4 GiB.
                const std::uint64_t at = t.u32(e.pos);
                const std::size_t n = std::min<std::size_t>(e.count, kMaxSubIfds);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint64_t p = at + 4 * i;
                    if (p + 4 <= b.size()) stack.push_back(t.u32(static_cast<std::size_t>(p)));
                }
            }
        }
    }
    return false;
}

std::optional<Format> sniff(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 4) return std::nullopt;
    if (starts(b, 0, {0xFF, 0xD8, 0xFF})) return Format::Jpeg;
    if (starts(b, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::Png;
    if (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a")) return Format::Gif;
    if (n >= 12 && starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return Format::WebP;
    if (starts(b, 0, {0xFF, 0x0A})) return Format::Jxl;
    if (starts(b, 0, {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A})) return Format::Jxl;
    if (n >= 6 && starts(b, 0, "8BPS")) {
        const unsigned version = (unsigned{b[4]} << 8) | b[5];
        if (version == 1 || version == 2) return Format::Psd;
    }
    if (starts(b, 0, "FUJIFILMCCD-RAW")) return Format::RawOther;
    if (starts(b, 0, {0x00, 'M', 'R', 'M'}) || starts(b, 0, "FOVb")) return Format::RawOther;
    if (n >= 14 && starts(b, 0, "II") && starts(b, 6, "HEAPCCDR")) return Format::RawOther;
    if (n >= 12 && starts(b, 4, "ftyp")) return sniff_bmff(b);
    if (starts(b, 0, "IIRO") || starts(b, 0, "IIRS") || starts(b, 0, "MMOR") ||
        starts(b, 0, {'I', 'I', 'U', 0}))
        return Format::RawTiffLike;
    // Plain TIFF and many raw formats share these four bytes, so the directories have to decide.
    if (starts(b, 0, {'I', 'I', 0x2A, 0}) || starts(b, 0, {'M', 'M', 0, 0x2A}))
        return tiff_is_raw(b) ? Format::RawTiffLike : Format::Tiff;
    if (starts(b, 0, {'I', 'I', 0x2B, 0}) || starts(b, 0, {'M', 'M', 0, 0x2B})) return Format::Tiff;
    // Two letters are weak evidence, so the header size at offset 14 must be a known one too:
    // bytes 28 00 00 00 give 40, which is accepted. The 26 bytes cover the 14-byte file header and
    // the smallest, 12-byte, info header.
    if (n >= 26 && starts(b, 0, "BM")) {
        const std::uint32_t dib =
            b[14] | (std::uint32_t{b[15]} << 8) | (std::uint32_t{b[16]} << 16) | (std::uint32_t{b[17]} << 24);
        if (std::find(kBmpHeaderSizes.begin(), kBmpHeaderSizes.end(), dib) != kBmpHeaderSizes.end())
            return Format::Bmp;
    }
    return std::nullopt;
}

}  // namespace vm::codecs
