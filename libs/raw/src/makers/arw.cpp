// Sony ARW: the raw IFD holds uncompressed samples, Sony's block-compressed rows, lossless JPEG tiles
// (four-component quad tiles or any other layout) or linear YCbCr tiles.
#include "arw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/byte_reader.hpp>
#include <cmath>
#include <limits>
#include <meta/exif.hpp>
#include <meta/makers.hpp>
#include <raster/par_for.hpp>
#include <raster/par_rows.hpp>
#include <raw/ljpeg.hpp>
#include <raw/tiffraw.hpp>
#include <raw/vendor.hpp>
#include <tiff/makernote.hpp>
#include <tiff/tags.hpp>

#include "pef.hpp"

namespace vm::raw::vendor::arw {

namespace {

// Turns a Sony ARW file into a RawImage: decode finds the raw IFD, picks a reader from its
// compression and photometric tags, then fills in levels, white balance, crop and metadata. The
// tile readers and the row decoder produce plain 16-bit samples, which end up in one buffer that
// the level estimates also read. Where the raw IFD lacks tags, white balance and crop can come
// from the maker note and the black level from an encrypted private block. Those fallback readers
// return an empty optional for missing or implausible data, whereas image data that cannot be read
// ends in an error.
constexpr std::uint16_t kToneCurve = 0x7010;
constexpr std::uint16_t kBlackLevels = 0x7310;
constexpr std::uint16_t kWhiteBalance = 0x7313;
constexpr std::uint16_t kCropOrigin = 0x74C7;
constexpr std::uint16_t kCropSize = 0x74C8;
constexpr std::uint16_t kDefaultCropSize = 50720;
constexpr std::uint16_t kYCbCrCoefficients = 0x0211;
constexpr std::uint16_t kReferenceBlackWhite = 0x0214;
constexpr std::uint16_t kNoteSettings = 0x2010;
constexpr std::uint16_t kNoteFullSize = 0xB02B;
// IFD0's link to Sony's private IFD, and that IFD's tags for the encrypted SR2 sub-block.
constexpr std::uint16_t kSr2Private = 0xC634;
constexpr std::uint16_t kSr2Offset = 0x7200;
constexpr std::uint16_t kSr2Length = 0x7201;
constexpr std::uint16_t kSr2Key = 0x7221;
// The block must reach at least to the end of the eight black level bytes.
constexpr std::uint64_t kSr2MinLength = kSr2BlackAt + 8;
// The generator's multiplier (5^11) and the lags of its register.
constexpr std::uint32_t kSr2Multiplier = 48828125;
constexpr std::size_t kSr2Register = 127, kSr2ShortLag = 63;

constexpr std::uint16_t kCompressionSony = 32767;
constexpr std::uint16_t kPhotometricYCbCr = 6;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
// Used when the tone curve tag is absent. Knots are on a scale four times that of the curve's
// index, so 8000 means index 2000.
constexpr std::array<std::uint64_t, 4> kDefaultKnots{8000, 10400, 12900, 14100};
// Both formats that use this depth top out at 16383: the tone curve is clamped there and the YCbCr
// reference white must equal it.
constexpr std::uint32_t kCompressedBits = 14;
constexpr std::uint64_t kMaxExpansion = 2048;

// Where the white balance sits inside the maker note's settings block, for a group of models.
// Names are matched exactly or with one extra trailing V.
struct Layout2010 {
    std::size_t offset;
    std::vector<std::string_view> models;
};

const std::vector<Layout2010>& layouts() {
    static const std::vector<Layout2010> l{
        {4476, {"NEX-5N"}},
        {4480, {"SLT-A65", "SLT-A77", "NEX-7", "NEX-VG20E"}},
        {4444, {"SLT-A37", "SLT-A57", "NEX-F3"}},
        {4568,
         {"DSC-HX10V", "DSC-HX20V", "DSC-HX200V", "DSC-TX66", "DSC-TX200V", "DSC-TX300V", "DSC-WX50",
          "DSC-WX100", "DSC-WX150"}},
        {4532,
         {"SLT-A58", "SLT-A99", "ILCE-3000", "ILCE-3500", "NEX-3N", "NEX-5R", "NEX-5T", "NEX-6", "NEX-VG30E",
          "NEX-VG900", "DSC-RX100", "DSC-RX1", "DSC-RX1R", "DSC-HX300", "DSC-HX50V", "DSC-TX30", "DSC-WX60",
          "DSC-WX200", "DSC-WX300"}},
        {4204, {"DSC-RX100M2", "DSC-QX10", "DSC-QX100"}},
        {612,
         {"DSC-HX60V",  "DSC-HX350",  "DSC-HX400V", "DSC-QX30",    "DSC-RX10",    "DSC-RX100M3", "DSC-WX220",
          "DSC-WX350",  "ILCE-7",     "ILCE-7R",    "ILCE-7S",     "ILCE-7M2",    "ILCE-5000",   "ILCE-5100",
          "ILCE-6000",  "ILCE-QX1",   "ILCA-68",    "ILCA-77M2",   "DSC-HX80",    "DSC-HX90V",   "DSC-RX0",
          "DSC-RX1RM2", "DSC-RX10M2", "DSC-RX10M3", "DSC-RX100M4", "DSC-RX100M5", "DSC-WX500",   "ILCE-6300",
          "ILCE-6500",  "ILCE-7RM2",  "ILCE-7SM2",  "ILCA-99M2"}},
        {594,
         {"ILCE-6100", "ILCE-6400", "ILCE-6600", "ILCE-7C", "ILCE-7M3", "ILCE-7RM3", "ILCE-7RM4", "ILCE-9",
          "ILCE-9M2", "DSC-RX0M2", "DSC-RX10M4", "DSC-RX100M6", "DSC-RX100M5A", "DSC-RX100M7", "DSC-HX99"}},
    };
    return l;
}

// Also strips NUL bytes, which would otherwise defeat the model comparison. The result is a view
// into the argument, so the caller's string must outlive it.
std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Two numbers of a tag, both size values non-zero: the crop clamped to the image.
std::optional<Rect> tag_crop(const tiff::Ifd& raw, std::uint16_t origin_tag, std::uint16_t size_tag,
                             std::uint64_t w, std::uint64_t h) {
    const auto o = raw.u64s(origin_tag);
    const auto s = raw.u64s(size_tag);
    if (!o || !s || o->size() != 2 || s->size() != 2 || (*s)[0] == 0 || (*s)[1] == 0) return std::nullopt;
    // The origin is clamped first so that the subtractions below cannot wrap. In an image 6000
    // wide, origin 100 with size 6000 gives a width of 5900; an origin at or past the edge gives
    // 0.
    const std::uint64_t x = std::min((*o)[0], w), y = std::min((*o)[1], h);
    return Rect{x, y, std::min((*s)[0], w - x), std::min((*s)[1], h - y)};
}

// The number of bytes an entry's value takes in the file.
std::optional<std::uint64_t> stored_size(const tiff::Entry& e) {
    const std::uint64_t unit = tiff::type_size(e.value.type_code()), n = e.count();
    // An unknown type has no size, and the division checks for overflow before the product is
    // formed.
    if (unit == 0 || n > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
    return n * unit;
}

}  // namespace

// The tone curve tag lets in linear YCbCr images, whose photometric value is not that of a CFA.
// The result can be null, which decode reports as unsupported.
const tiff::Ifd* raw_ifd(const tiff::Tiff& t) {
    return vendor::largest_ifd(t, [](const tiff::Ifd& ifd) {
        return ifd.u64(tiff::tag::kPhotometricInterpretation) == tiff::tag::kPhotometricCfa ||
               ifd.contains(kToneCurve);
    });
}

std::vector<std::uint16_t> code_curve(std::span<const std::uint64_t> values) {
    std::array<std::uint32_t, 4> k{};
    // A missing knot or one above 16379 becomes 4095, the last index, where it never steepens the
    // curve. An empty list thus gives a slope of 1 throughout.
    for (std::size_t i = 0; i < 4; ++i)
        k[i] = i < values.size() && values[i] <= 16379 ? static_cast<std::uint32_t>(values[i] / 4) : 4095;
    // Knots must not descend; one that is smaller than its predecessor is raised to it.
    for (std::size_t i = 1; i < 4; ++i) k[i] = std::max(k[i - 1], k[i]);
    std::vector<std::uint32_t> t(4096, 0);
    // The slope doubles after each knot passed. With the default knots the indexes 2000, 2600,
    // 3225 and 3525 map to 2000, 3200, 5700 and 8100, and from there the slope is 16.
    for (std::uint32_t j = 1; j < 4096; ++j) {
        unsigned g = 0;
        for (const auto kn : k) g += kn < j ? 1 : 0;
        t[j] = t[j - 1] + (1u << g);
    }
    std::vector<std::uint16_t> curve(2048);
    // Codes have 11 bits and the table 12, so each code reads every second entry: code 1300 reads
    // index 2600 and gives 3200. The steep end passes 16383 and is clamped.
    for (std::uint32_t c = 0; c < 2048; ++c)
        curve[c] = static_cast<std::uint16_t>(std::min<std::uint32_t>(t[std::min(2 * c, 4095u)], 16383));
    return curve;
}

// Each 32 bytes hold 32 samples as two 16-byte blocks, the first for the even columns and the
// second for the odd ones. The curve must have 2048 entries. Columns beyond the last full group
// are not decoded.
void decode_compressed_row(Bytes row, std::span<std::uint16_t> out, std::span<const std::uint16_t> curve) {
    const std::size_t width = out.size();
    for (std::size_t g = 0; g + 32 <= width && g + 32 <= row.size(); g += 32) {
        for (std::size_t half = 0; half < 2; ++half) {
            const base::ByteReader block(row.subspan(g + 16 * half, 16), base::Endian::Little);
            const std::uint64_t lo = *block.u64_at(0), hi = *block.u64_at(8);
            // Bits past the block's 128 read as 0 (a block whose imax equals imin has 15 deltas, the
            // last one starting at bit 128).
            const auto bits = [&](unsigned at, unsigned n) -> std::uint32_t {
                if (at >= 128) return 0;
                std::uint64_t v = at >= 64 ? hi >> (at - 64) : lo >> at;
                // A field may straddle the two words: the fifth delta starts at bit 58 and takes 6
                // bits from the low word and 1 from the high one.
                if (at < 64 && at + n > 64) v |= hi << (64 - at);
                return static_cast<std::uint32_t>(v & ((1u << n) - 1));
            };
            // These fields fill 30 bits, and 14 deltas of 7 bits fill the remaining 98 of the 128.
            const std::uint32_t max = bits(0, 11), min = bits(11, 11), imax = bits(22, 4), imin = bits(26, 4);
            const std::uint32_t range = min > max ? 0 : max - min;
            // The shift lets a 7-bit delta span the block's range. For min 200 and max 900 the
            // range of 700 gives shift 3, so a delta of 50 decodes to 200 + 400 = 600.
            const unsigned shift = range < 128 ? 0 : range < 256 ? 1 : range < 512 ? 2 : range < 1024 ? 3 : 4;
            unsigned at = 30;
            for (std::uint32_t i = 0; i < 16; ++i) {
                std::uint32_t v;
                // The maximum and minimum are stored in full and use no delta, so the bit position
                // must not advance for them. If both indexes are equal, the maximum wins.
                if (i == imax) {
                    v = max;
                } else if (i == imin) {
                    v = min;
                } else {
                    v = std::min<std::uint32_t>(min + (bits(at, 7) << shift), 2047);
                    at += 7;
                }
                out[g + half + 2 * i] = static_cast<std::uint16_t>(v);
            }
        }
    }
    // Runs over the whole row, including undecoded columns at the end. A 0 there stays 0 because
    // the curve starts at 0.
    for (auto& s : out) s = curve[s & 2047];
}

// Only the header of the first tile is examined, and anything unreadable counts as no, which sends
// the image to the general tile reader.
bool is_quad_tiled(Bytes file, const tiff::ImageInfo& info) {
    if (!info.layout.tiled() || info.samples_per_pixel != 1) return false;
    const auto chunks = info.chunks(file.size());
    if (chunks.empty()) return false;
    const auto first = tiff::image::chunk_bytes(file, chunks.front());
    if (!first) return false;
    const auto f = ljpeg::frame_info(*first);
    if (!f) return false;
    const auto [x, y, c, p] = *f;
    // Each frame pixel carries a 2×2 block of the mosaic as its four components, so a 512×512 tile
    // holds a 256×256 frame.
    return c == 4 && info.layout.tile_width == 2 * x && info.layout.tile_length == 2 * y;
}

// Decodes the tiles in parallel, then places them one after another. A tile that fails leaves
// zeros in its area; the call fails only if no tile at all could be placed.
Result<std::vector<std::uint16_t>> read_quad_tiles(Bytes file, const tiff::ImageInfo& info) {
    const auto n = tiffraw::check_image(file, info);
    if (!n) return fail(n.error());
    const auto chunks = info.chunks(file.size());
    struct Slot {
        // Each task writes its own slot, so the results need no lock, and a slot that was never
        // filled reads as an error.
        Result<ljpeg::Frame> frame = fail(RawError::corrupt("no decodable tiles"));
    };
    std::vector<Slot> slots(chunks.size());
    const std::uint64_t limit =
        std::max<std::uint64_t>(std::uint64_t{info.layout.tile_width} * info.layout.tile_length, 65536);
    raster::par_for(slots.size(), [&](std::size_t i) {
        const auto bytes = tiff::image::chunk_bytes(file, chunks[i]);
        if (!bytes) {
            slots[i].frame = fail(RawError::corrupt("tile offset past end of file"));
            return;
        }
        auto f = ljpeg::decode(*bytes, limit);
        // The placing loop indexes data by frame size and four components, so a frame with fewer
        // samples than it claims must be refused here.
        if (f && (f->components != 4 || f->data.size() < std::uint64_t{f->width} * f->height * 4))
            f = fail(RawError::corrupt(fmt::format("lossless ARW tile: {} samples in a {}×{}×{} frame",
                                                   f->data.size(), f->width, f->height, f->components)));
        slots[i].frame = std::move(f);
    });
    const std::size_t w = info.width, h = info.height;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(*n), 0);
    bool placed = false;
    for (std::size_t t = 0; t < chunks.size(); ++t) {
        if (!slots[t].frame) continue;
        placed = true;
        const auto& f = *slots[t].frame;
        const std::size_t x0 = chunks[t].x, y0 = chunks[t].y;
        for (std::size_t j = 0; j < f.height; ++j)
            for (std::size_t i = 0; i < f.width; ++i) {
                const std::uint16_t* c = &f.data[(j * f.width + i) * 4];
                for (std::size_t k = 0; k < 4; ++k) {
                    // Components 0 to 3 are the top left, top right, bottom left and bottom right
                    // samples of the block. Tiles at the right and bottom edges may reach past the
                    // image, hence the bounds test.
                    const std::size_t x = x0 + 2 * i + (k & 1), y = y0 + 2 * j + (k >> 1);
                    if (x < w && y < h) out[y * w + x] = c[k];
                }
            }
    }
    if (!placed) {
        if (slots.empty()) return fail(RawError::corrupt("no decodable tiles"));
        return fail(slots.front().frame.error());
    }
    return out;
}

// Converts subsampled YCbCr tiles to interleaved RGB. Unlike the quad tile reader, it fails as
// soon as one tile is bad. The tags and the first tile's header are checked before the header-only
// return, so both modes refuse the same unsupported layouts.
Result<std::vector<std::uint16_t>> read_ycbcr_tiles(Bytes file, const tiff::ImageInfo& info,
                                                    const tiff::Ifd& raw, bool header_only) {
    const auto n = tiffraw::check_image(file, info);
    if (!n) return fail(n.error());
    if (!info.layout.tiled() || info.samples_per_pixel != 3 || info.planar_config != 1)
        return fail(
            RawError::unsupported(fmt::format("{} linear YCbCr tile layout", meta::makers::kSony.name)));
    const auto chunks = info.chunks(file.size());
    const auto first = chunks.empty() ? std::nullopt : tiff::image::chunk_bytes(file, chunks.front());
    if (!first) return fail(RawError::corrupt("missing YCbCr tile"));
    if (auto fi = ljpeg::frame_info_subsampled(*first); !fi) return fail(fi.error());

    std::array<double, 3> k{0.299, 0.587, 0.114};
    if (const auto v = raw.f64s(kYCbCrCoefficients)) {
        if (v->size() != 3) return fail(RawError::corrupt("YCbCr coefficients"));
        std::copy(v->begin(), v->end(), k.begin());
        // Each coefficient must lie strictly between 0 and 1, since the green computation divides
        // by k[1], and their sum may differ from 1 by at most 0.001.
        const bool ok =
            std::all_of(k.begin(), k.end(), [](double x) { return std::isfinite(x) && x > 0 && x < 1; }) &&
            std::fabs(k[0] + k[1] + k[2] - 1) <= 0.001;
        if (!ok) return fail(RawError::corrupt("invalid YCbCr coefficients"));
    }
    std::array<double, 6> ref{0, 16383, 16384, 16384, 16384, 16384};
    if (const auto v = raw.f64s(kReferenceBlackWhite)) {
        if (v->size() != 6) return fail(RawError::corrupt("YCbCr reference levels"));
        std::copy(v->begin(), v->end(), ref.begin());
        // The conversion below neither scales nor offsets the luma and uses one centre per chroma
        // channel. It is right only for black 0, white 16383 and equal values within each chroma
        // pair, so other levels are refused.
        const bool ok = std::all_of(ref.begin(), ref.end(),
                                    [](double x) { return std::isfinite(x) && x >= 0 && x <= 65535; }) &&
                        ref[0] == 0 && ref[1] == 16383 && ref[2] == ref[3] && ref[4] == ref[5];
        if (!ok)
            return fail(
                RawError::unsupported(fmt::format("{} YCbCr reference levels", meta::makers::kSony.name)));
    }
    if (header_only) return std::vector<std::uint16_t>{};

    const std::uint64_t tw = info.layout.tile_width, th = info.layout.tile_length;
    struct Slot {
        Result<ljpeg::FrameSubsampled> frame = fail(RawError::corrupt("missing YCbCr tile"));
    };
    std::vector<Slot> slots(chunks.size());
    raster::par_for(slots.size(), [&](std::size_t i) {
        const auto bytes = tiff::image::chunk_bytes(file, chunks[i]);
        if (!bytes) {
            slots[i].frame = fail(RawError::corrupt("YCbCr tile outside file"));
            return;
        }
        // Guards the product tw * th * 3 passed to the decoder against overflow; a zero height is
        // let by because it would divide by zero.
        if (th != 0 && tw > std::numeric_limits<std::uint64_t>::max() / 3 / th) {
            slots[i].frame = fail(RawError::limit("tile too large"));
            return;
        }
        auto f = ljpeg::decode_subsampled(*bytes, tw * th * 3, false);
        // The frame must match the tile exactly, because the copy loop steps through the planes by
        // the frame's width.
        if (f && (f->width != tw || f->height != th))
            f = fail(RawError::corrupt(fmt::format("{} YCbCr tile dimensions", meta::makers::kSony.name)));
        slots[i].frame = std::move(f);
    });
    for (const auto& s : slots)
        if (!s.frame) return fail(s.frame.error());

    const std::size_t w = info.width, h = info.height;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(*n), 0);
    // Saturated colours can come out negative or too large, so values are clamped before the cast
    // to 16 bits.
    const auto put = [](double v) {
        return static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, 65535.0));
    };
    for (std::size_t t = 0; t < chunks.size(); ++t) {
        const auto& f = *slots[t].frame;
        const std::size_t x0 = chunks[t].x, y0 = chunks[t].y;
        // Tiles wholly outside the image are skipped; otherwise w - x0 and h - y0 below would
        // wrap.
        if (x0 >= w || y0 >= h) continue;
        const std::size_t fw = f.width, v = std::max(1u, f.v_factor);
        for (std::size_t i = 0; i < std::min<std::size_t>(f.height, h - y0); ++i)
            for (std::size_t c = 0; c < std::min(fw, w - x0); ++c) {
                const double y = f.planes[0][i * fw + c];
                // One chroma sample serves two columns and v rows. In a frame 512 wide with v = 2,
                // row 3 and column 5 read chroma index 2 + 256 * 1 = 258.
                const std::size_t ci = c / 2 + (fw / 2) * (i / v);
                const double cb = f.planes[1][ci], cr = f.planes[2][ci];
                // Red and blue come straight from the chroma offsets, and green is then solved
                // from the luma equation, so r and b must be computed first and left unrounded.
                // With the default coefficients, y = 8000, cb = 16384 and cr = 17384 give r =
                // 9402, b = 8000 and g = 7286.
                const double r = y + (2 - 2 * k[0]) * (cr - ref[4]);
                const double b = y + (2 - 2 * k[2]) * (cb - ref[2]);
                const double g = (y - k[0] * r - k[2] * b) / k[1];
                std::uint16_t* o = &out[((y0 + i) * w + (x0 + c)) * 3];
                o[0] = put(r);
                o[1] = put(g);
                o[2] = put(b);
            }
    }
    return out;
}

// SLT-A65V finds the entry SLT-A65 by the extra V. A model that is not listed gives no offset, and
// its settings block is then left unread.
std::optional<std::size_t> tag2010_offset(std::string_view model) {
    for (const auto& l : layouts())
        for (const auto m : l.models)
            if (model == m || (model.size() == m.size() + 1 && model.starts_with(m) && model.back() == 'V'))
                return l.offset;
    return std::nullopt;
}

std::uint8_t unscramble(std::uint8_t b) {
    // The camera stores c as c³ mod 249 (bytes from 249 up unchanged); c⁵⁵ mod 249 undoes it, since
    // 3 × 55 = 1 modulo 82, the exponent of the group of units modulo 249 = 3 × 83.
    if (b >= 249) return b;
    // Raises b to the 55th power by repeated squaring. Operands stay below 249, so the products
    // fit easily. As an example, 2 is stored as 8, and 8⁵⁵ = 2¹⁶⁵ = 2 modulo 249, because 165 = 2
    // × 82 + 1.
    std::uint32_t r = 1, base = b, e = 55;
    while (e) {
        if (e & 1) r = r * base % 249;
        base = base * base % 249;
        e >>= 1;
    }
    return static_cast<std::uint8_t>(r);
}

// Reads red, green and blue as three 16-bit numbers in the note's byte order, after unscrambling
// each byte, and returns them relative to green: 2048, 1024, 1536 gives 2, 1, 1.5.
std::optional<std::array<float, 3>> tag2010_wb(const tiff::Ifd& note, tiff::ByteOrder order,
                                               std::string_view model) {
    const auto off = tag2010_offset(model);
    const auto b = note.bytes(kNoteSettings);
    if (!off || !b || *off + 6 > b->size()) return std::nullopt;
    std::array<std::uint8_t, 6> clear{};
    for (std::size_t i = 0; i < 6; ++i) clear[i] = unscramble((*b)[*off + i]);
    const base::ByteReader r(clear, order == tiff::ByteOrder::Big ? base::Endian::Big : base::Endian::Little);
    const std::uint16_t red = *r.u16_at(0), green = *r.u16_at(2), blue = *r.u16_at(4);
    // The limits on green and on both ratios reject numbers that cannot be a white balance, such
    // as those from a wrong offset; the lower limit also rules out a division by zero.
    if (green < 16 || green > 16384) return std::nullopt;
    const float rr = static_cast<float>(red) / static_cast<float>(green);
    const float bb = static_cast<float>(blue) / static_cast<float>(green);
    if (rr < 0.2f || rr > 8.0f || bb < 0.2f || bb > 8.0f) return std::nullopt;
    return std::array<float, 3>{rr, 1.0f, bb};
}

std::optional<float> sr2_black_levels(Bytes eight, tiff::ByteOrder order) {
    const base::ByteReader r(eight, order == tiff::ByteOrder::Big ? base::Endian::Big : base::Endian::Little);
    std::array<std::uint32_t, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto x = r.u16_at(2 * i);
        if (!x) return std::nullopt;
        v[i] = *x;
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // This plausibility test stands in for a checksum: the four levels must lie between 64 and
    // 4096 and within 64 of each other. Levels of 510, 512, 512 and 514 pass and average 512;
    // bytes decrypted with a wrong key would rarely pass.
    if (*lo < 64 || *lo > 4096 || *hi - *lo > 64) return std::nullopt;
    return static_cast<float>(v[0] + v[1] + v[2] + v[3]) * 0.25f;
}

void sr2_keystream(std::uint32_t key, std::uint64_t at, std::span<std::uint8_t> out) {
    // A 127-word register: the key stepped four times through x -> x * 5^11 + 1 (mod 2^32) gives words
    // 0 to 3 (word 3 then shifted left by one, taking the top bit of word 0 ^ word 2), and each further
    // word i up to 126 is (word i-4 ^ word i-2) shifted left by one with the top bit of
    // (word i-3 ^ word i-1) below. Stream word j is register word n = 127 + j, made as word n - 127 ^
    // word n - 63; the ring keeps word n at n mod 128, a slot no longer needed by then.
    std::array<std::uint32_t, kSr2Register + 1> ring{};
    std::uint32_t x = key;
    // The multiplication relies on unsigned 32-bit wraparound as its modulus.
    for (std::size_t i = 0; i < 4; ++i) ring[i] = x = x * kSr2Multiplier + 1;
    ring[3] = ring[3] << 1 | (ring[0] ^ ring[2]) >> 31;
    for (std::size_t i = 4; i < kSr2Register; ++i)
        ring[i] = (ring[i - 4] ^ ring[i - 2]) << 1 | (ring[i - 3] ^ ring[i - 1]) >> 31;
    const std::uint64_t end = at + out.size();
    // The generator cannot jump ahead, so it starts at word 0 every time and discards the bytes
    // before at. The cost therefore grows with the position, not just with the output size.
    for (std::uint64_t j = 0; 4 * j < end; ++j) {
        const std::uint64_t n = kSr2Register + j;
        const std::uint32_t w =
            ring[(n - kSr2Register) % ring.size()] ^ ring[(n - kSr2ShortLag) % ring.size()];
        ring[n % ring.size()] = w;
        for (std::uint64_t b = 0; b < 4; ++b) {
            const std::uint64_t pos = 4 * j + b;
            // Words are emitted with the most significant byte first, whatever the file's byte
            // order. The test handles ranges that begin or end inside a word.
            if (pos >= at && pos < end) out[pos - at] = static_cast<std::uint8_t>(w >> (24 - 8 * b));
        }
    }
}

std::array<std::uint8_t, 8> sr2_mask(std::uint32_t key) {
    std::array<std::uint8_t, 8> m{};
    sr2_keystream(key, kSr2BlackAt, m);
    return m;
}

// Follows IFD0's link to the private IFD, takes the key, offset and length from it, and decrypts
// just the eight level bytes. A failure at any step returns nothing, and decode then uses its
// default.
std::optional<float> sr2_black(Bytes file, const tiff::Ifd& ifd0, tiff::ByteOrder order) {
    const base::ByteReader r(file, order == tiff::ByteOrder::Big ? base::Endian::Big : base::Endian::Little);
    const tiff::Entry* link = ifd0.get(kSr2Private);
    const auto link_size = link ? stored_size(*link) : std::nullopt;
    // The entry's value is read directly from the file as 32 bits, so it must take up at least
    // four bytes.
    if (!link_size || *link_size < 4) return std::nullopt;
    const auto at = r.u32_at(link->offset);
    if (!at) return std::nullopt;
    tiff::ParseOptions options;
    options.follow_children = false;
    const auto priv = tiff::reader::parse_ifd_at(file, *at, order, 0, false, options);
    if (!priv) return std::nullopt;
    const tiff::Entry* key_entry = priv->get(kSr2Key);
    const auto key_size = key_entry ? stored_size(*key_entry) : std::nullopt;
    // An empty optional also compares unequal to 4, so this covers a missing key as well as one of
    // the wrong size.
    if (key_size != 4u) return std::nullopt;
    const auto key = r.u32_at(key_entry->offset);
    const auto offset = priv->u64(kSr2Offset), length = priv->u64(kSr2Length);
    // The fit test must come before span_at below, whose result is dereferenced without a check.
    if (!key || !offset || !length || *length < kSr2MinLength || !r.fits(*offset, kSr2MinLength))
        return std::nullopt;
    std::array<std::uint8_t, 8> levels = sr2_mask(*key);
    const auto stored = *r.span_at(*offset + kSr2BlackAt, levels.size());
    // Encryption is an XOR with the keystream, so applying the same mask restores the plain bytes.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] ^= stored[i];
    return sr2_black_levels(levels, order);
}

// With header_only set, the compressed formats are validated but their pixels are not decoded,
// while the remaining fields are filled in the same way.
Result<RawImage> decode(Bytes bytes, bool header_only) {
    auto parsed = tiff::Tiff::parse(bytes);
    if (!parsed) return fail(RawError::tiff(parsed.error()));
    const tiff::Tiff& t = *parsed;
    const tiff::Ifd* raw = raw_ifd(t);
    if (!raw) return fail(RawError::unsupported("ARW without a CFA image IFD (old ARW or SR2)"));
    auto info = raw->image();
    if (!info) return fail(RawError::tiff(info.error()));
    const std::uint64_t w = info->width, h = info->height;
    if (w * h > kMaxPixels) return fail(RawError::limit("image too large"));
    const auto chunks = info->chunks(bytes.size());
    std::uint64_t total = 0;
    for (const auto& c : chunks) total += c.byte_count;
    const bool ycbcr =
        info->compression == tiff::tag::kCompressionJpeg && info->photometric == kPhotometricYCbCr;
    const bool big = t.order == tiff::ByteOrder::Big;
    const std::uint32_t first_bits = info->bits_per_sample.empty() ? 0 : info->bits_per_sample[0];
    // Two bytes per sample mean 16-bit words; less means packed bits. At 6000×4000 the threshold
    // is 48,000,000 bytes, whereas packed 12-bit data takes 36,000,000.
    const bool words = total >= 2 * w * h;

    RawData data = raster::PixelBuffer<std::uint16_t>();
    std::optional<Shortfall> shortfall;  // of the strips and tiles the strip and tile reader reads
    // Stores the pixels and works out the shortfall with the packing they were read with, so the
    // two cannot disagree. The quad tile and YCbCr branches do not pass through here and leave the
    // shortfall empty.
    const auto take = [&](Result<RawData> r, tiffraw::Packing packing) -> Result<void> {
        if (!r) return fail(r.error());
        data = std::move(*r);
        shortfall = tiffraw::shortfall(bytes, *info, packing);
        return {};
    };
    const auto vec = [](std::vector<std::uint16_t>&& v) {
        return RawData(raster::PixelBuffer<std::uint16_t>(std::span<const std::uint16_t>(v)));
    };
    std::uint32_t bits = first_bits;
    if (info->compression == tiff::tag::kCompressionNone) {
        const auto packing = words ? tiffraw::Packing::Word16 : tiffraw::Packing::MsbFirst;
        auto r = tiffraw::read_image_in(header_only, bytes, *info, big, packing);
        if (r && is_float(*r)) return fail(RawError::unsupported("float RAW"));
        if (auto ok = take(std::move(r), packing); !ok) return fail(ok.error());
    } else if (ycbcr) {
        auto r = read_ycbcr_tiles(bytes, *info, *raw, header_only);
        if (!r) return fail(r.error());
        data = vec(std::move(*r));
        bits = kCompressedBits;
    } else if (info->compression == tiff::tag::kCompressionJpeg) {
        // Quad tiles need their own reader because each component belongs to a different place in
        // the 2×2 block; other lossless JPEG layouts go to the general reader.
        if (is_quad_tiled(bytes, *info)) {
            if (header_only) {
                if (auto n = tiffraw::check_image(bytes, *info); !n) return fail(n.error());
            } else {
                auto r = read_quad_tiles(bytes, *info);
                if (!r) return fail(r.error());
                data = vec(std::move(*r));
            }
        } else if (auto ok = take(
                       tiffraw::read_image_in(header_only, bytes, *info, big, tiffraw::Packing::MsbFirst),
                       tiffraw::Packing::MsbFirst);
                   !ok) {
            return fail(ok.error());
        }
    } else if (info->compression == kCompressionSony) {
        // The row decoder takes one byte per pixel, and row r is found at r * w in a single strip.
        // Both conditions must hold for that arithmetic.
        if (chunks.size() != 1 || total != w * h)
            return fail(RawError::unsupported(fmt::format(
                "{} ARW version 1 / packed compressed variant (raw strip is not one byte per pixel)",
                meta::makers::kSony.name)));
        const auto strip = tiff::image::chunk_bytes(bytes, chunks.front());
        if (!strip) return fail(RawError::corrupt("raw strip outside file"));
        // The strip reader's bound on lying sizes: no more than 2048 samples per byte that is there.
        if (strip->size() * kMaxExpansion < w * h)
            return fail(RawError::corrupt(
                fmt::format("{} bytes of image data cannot hold {} samples", strip->size(), w * h)));
        bits = kCompressedBits;
        // Recorded before the header-only test so that a truncated strip is reported in both
        // modes.
        shortfall = shortfall_of(strip->size(), w, h);
        if (!header_only) {
            const auto knots =
                raw->u64s(kToneCurve)
                    .value_or(std::vector<std::uint64_t>(kDefaultKnots.begin(), kDefaultKnots.end()));
            const auto curve = code_curve(knots);
            raster::PixelBuffer<std::uint16_t> px(static_cast<std::size_t>(w * h));
            raster::par_rows(px.span(), w, [&](std::size_t r, std::span<std::uint16_t> row) {
                const std::uint64_t start = r * w;
                if (start + w > strip->size()) return;  // an incomplete row stays 0
                decode_compressed_row(strip->subspan(start, w), row, curve);
            });
            data = std::move(px);
        }
    } else if (auto ok =
                   take(tiffraw::read_image_in(header_only, bytes, *info, big, tiffraw::Packing::MsbFirst),
                        tiffraw::Packing::MsbFirst);
               !ok) {
        return fail(ok.error());
    }
    // The std::get below needs the 16-bit alternative, so float data from the remaining readers
    // has to be turned away first.
    if (is_float(data)) return fail(RawError::unsupported("float RAW"));
    const auto& samples = std::get<raster::PixelBuffer<std::uint16_t>>(data);

    std::uint32_t effective = bits;
    // Files may declare fewer bits than their 16-bit words hold. With 12 declared, a sample of
    // 8192 or more makes the data count as 14-bit for the level defaults, while bits_per_sample
    // keeps the declared value.
    if (info->compression == tiff::tag::kCompressionNone && words && bits <= 13 &&
        std::any_of(samples.begin(), samples.end(), [&](std::uint16_t s) { return s >= (1u << (bits + 1)); }))
        effective = 14;

    RawImage img;
    img.width = w;
    img.height = h;
    img.channels = ycbcr ? 3 : 1;
    img.bits_per_sample = bits;
    img.format = RawFormat::Arw;
    img.shortfall = shortfall;
    if (!ycbcr) img.cfa = pef::cfa_from_tags(*raw).value_or(Cfa::bayer_static("RGGB"));

    // The raw IFD's own levels come first: averaged to one value for YCbCr, or kept as a 2×2
    // pattern when a mosaic image has exactly four. Without them, data below 14 bits gets 128, and
    // deeper data gets the level from the private block or else 512.
    const auto blacks = raw->f64s(kBlackLevels);
    if (ycbcr && blacks && !blacks->empty()) {
        double sum = 0;
        for (const double v : *blacks) sum += v;
        img.black_level = BlackLevel::uniform(static_cast<float>(sum / static_cast<double>(blacks->size())));
    } else if (!ycbcr && blacks && blacks->size() == 4) {
        BlackLevel bl;
        bl.repeat_rows = 2;
        bl.repeat_cols = 2;
        for (const double v : *blacks) bl.values.push_back(static_cast<float>(v));
        img.black_level = std::move(bl);
    } else if (effective < 14) {
        img.black_level = BlackLevel::uniform(128.0f);
    } else {
        img.black_level = BlackLevel::uniform(sr2_black(bytes, t.ifds.front(), t.order).value_or(512.0f));
    }
    if (ycbcr) {
        img.white_levels = {16383.0f};
    } else if (const auto wl = raw->f64(tiff::tag::kWhiteLevel); wl && *wl > 0) {
        img.white_levels = {static_cast<float>(*wl)};
    } else {
        // Without a usable tag the white level is estimated from the samples, using the corrected
        // depth rather than the declared one.
        img.white_levels = {vendor::white_from_data(samples.span(), effective)};
    }

    const tiff::Ifd& ifd0 = t.ifds.front();
    const std::string model_text = ifd0.string(tiff::tag::kModel).value_or("");
    const std::string_view model = trim(model_text);
    const auto note = pef::maker_note(t, bytes);
    // The values are red, two greens and blue, scaled so that the mean green is 1: 2048, 1024,
    // 1024, 1536 gives 2, 1, 1.5. The maker note is consulted only if this tag is absent or
    // unusable.
    if (const auto wb = raw->f64s(kWhiteBalance);
        wb && wb->size() == 4 && (*wb)[0] > 0 && (*wb)[1] > 0 && (*wb)[3] > 0) {
        const double g = ((*wb)[1] + (*wb)[2]) * 0.5;
        img.as_shot_multipliers =
            std::array<float, 3>{static_cast<float>((*wb)[0] / g), 1.0f, static_cast<float>((*wb)[3] / g)};
    } else if (note) {
        img.as_shot_multipliers = tag2010_wb(note->ifd, note->order, model);
    }
    // The first source that yields a crop wins: the raw IFD's private crop tags, then its default
    // crop tags, then the full size in the maker note. Failing these, the crop is the whole image.
    Rect crop{0, 0, w, h};
    if (auto c = tag_crop(*raw, kCropOrigin, kCropSize, w, h)) {
        crop = *c;
    } else if (auto d = tag_crop(*raw, tiff::tag::kDefaultCropOrigin, kDefaultCropSize, w, h)) {
        crop = *d;
    } else if (note) {
        if (const auto fs = note->ifd.u64s(kNoteFullSize); fs && fs->size() == 2) {
            // The note stores the height before the width. The size is accepted only if it fits
            // inside the raw image and falls short by at most 64 in each direction: 6000 passes
            // for a raw width of 6048, 5900 does not.
            const std::uint64_t fh = (*fs)[0], fw = (*fs)[1];
            if (fw <= w && fh <= h && fw + 64 >= w && fh + 64 >= h) crop = Rect{0, 0, fw, fh};
        }
    }
    img.active_area = Rect{0, 0, w, h};
    img.default_crop = crop;
    img.orientation = pef::orientation(ifd0);
    img.metadata = meta::from_tiff(t);
    // The reported dimensions are those of the crop, so they can be smaller than img.width and
    // img.height.
    img.metadata.width = static_cast<std::uint32_t>(crop.width);
    img.metadata.height = static_cast<std::uint32_t>(crop.height);
    // These pixels are already RGB, so there is no mosaic to describe, and neutral multipliers
    // replace whatever the tags or the note gave above.
    if (ycbcr) {
        img.cfa.reset();
        img.as_shot_multipliers = std::array<float, 3>{1.0f, 1.0f, 1.0f};
    }
    img.data = std::move(data);
    // The argument tells the check whether pixel data was decoded, as a header-only image may have
    // none.
    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::vendor::arw
