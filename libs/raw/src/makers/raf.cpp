// Fujifilm RAF: the big-endian file header, the CFA header records, the Fujifilm IFD inside the raw
// data section and the uncompressed row packings; compressed strips go to the stripe codec.
#include "raf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/byte_reader.hpp>
#include <meta/extract.hpp>
#include <meta/makers.hpp>
#include <raster/par_rows.hpp>
#include <raw/unpack.hpp>
#include <raw/vendor.hpp>
#include <tiff/tiff.hpp>

#include "rafc.hpp"

namespace vm::raw::vendor::raf {
namespace {

constexpr char kSignature[] = "FUJIFILMCCD-RAW";
constexpr std::size_t kSignatureSize = 15;
// The six offset and length fields end at byte 104 + 4 = 108, so a file of this size lets header
// read them all without further tests.
constexpr std::size_t kHeaderSize = 108;
constexpr std::size_t kModeOffset = 108;
constexpr std::uint32_t kMaxRecords = 4096;

// CFA header records.
constexpr std::uint16_t kCropOrigin = 0x0110;
constexpr std::uint16_t kCropSize = 0x0111;
constexpr std::uint16_t kXtransLayout = 0x0131;

// Tags of the raw data section's first IFD and of the Fujifilm IFD.
constexpr std::uint16_t kFujiIfd = 0xF000;
constexpr std::uint16_t kWidth = 0xF001, kHeight = 0xF002, kBits = 0xF003, kStride = 0xF005,
                        kWordPacking = 0xF006, kStripOffset = 0xF007, kStripLength = 0xF008, kBlack = 0xF00A,
                        kWhiteBalance = 0xF00E;

constexpr std::uint64_t kMaxPixels = kMaxSamples;

// Cuts a section out of the file. A zero offset or length counts as absent, as does a start beyond
// the end. A section that runs past the end is shortened, so callers must test the size they need.
// The sum is formed in 64 bits because two 32-bit fields can exceed 32.
std::optional<std::span<const std::uint8_t>> section(std::span<const std::uint8_t> b, std::uint32_t off,
                                                     std::uint32_t len) {
    if (off == 0 || len == 0 || off >= b.size()) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{off} + len, b.size());
    return b.subspan(off, static_cast<std::size_t>(end - off));
}

// Returns the first record with the tag, or null. The pointer refers into the vector and lasts
// only as long as its elements stay in place.
const Record* find(const std::vector<Record>& records, std::uint16_t tag) {
    for (const Record& r : records)
        if (r.tag == tag) return &r;
    return nullptr;
}

// Unpacks one row in one of three layouts: 16-bit little-endian words, 12-bit pairs in three bytes
// with the low bits first, or samples packed most significant bit first inside 32-bit words. The
// flag `words` matters only at 12 bits, where it selects the last layout over the second.
void unpack_row(std::span<const std::uint8_t> in, unsigned packing, bool words,
                std::span<std::uint16_t> out) {
    const std::size_t w = out.size();
    if (packing == 16) {
        base::ByteReader r(in, base::Endian::Little);
        for (std::size_t i = 0; i < w; ++i) out[i] = r.u16();
        return;
    }
    if (packing == 12 && !words) {
        base::ByteReader r(in);
        for (std::size_t i = 0; i < w; i += 2) {
            // The middle byte is shared: its low half tops up the first sample and its high half
            // starts the second. Bytes 34 12 AB (hex) give 0x234 and 0xAB1. With an odd width the
            // last group yields one sample.
            const unsigned b0 = r.u8(), b1 = r.u8(), b2 = r.u8();
            out[i] = static_cast<std::uint16_t>(b0 | ((b1 & 15) << 8));
            if (i + 1 < w) out[i + 1] = static_cast<std::uint16_t>((b1 >> 4) | (b2 << 4));
        }
        return;
    }
    const auto swapped = unpack::unpack_words32_msb(in, false);
    base::BitReader br(swapped);
    for (std::size_t i = 0; i < w; ++i) out[i] = static_cast<std::uint16_t>(br.get(packing));
}

}  // namespace

// Fails only for a short file or a wrong signature. A section that is missing is left empty in the
// result, and decode decides whether it can do without it.
std::optional<RafHeader> header(std::span<const std::uint8_t> bytes) {
    base::ByteReader r(bytes, base::Endian::Big);
    if (bytes.size() < kHeaderSize || !r.matches_at(0, kSignature, kSignatureSize)) return std::nullopt;
    RafHeader h;
    h.jpeg = section(bytes, *r.u32_at(84), *r.u32_at(88));
    h.raw = section(bytes, *r.u32_at(100), *r.u32_at(104));
    // More than 3 bytes are needed for the record count that is read first.
    if (auto rec = section(bytes, *r.u32_at(92), *r.u32_at(96)); rec && rec->size() > 3) {
        base::ByteReader s(*rec, base::Endian::Big);
        const std::uint32_t count = std::min(*s.u32_at(0), kMaxRecords);
        std::uint64_t pos = 4;
        // Each record is a two-byte tag, a two-byte size and that many bytes. A record at position
        // 4 with size 4 has its data at 8 to 11, and the next one starts at 12. The walk ends at
        // the stated count, capped at 4096, or at the first record that does not fit, keeping
        // those already read.
        while (h.records.size() < count) {
            const auto tag = s.u16_at(pos), size = s.u16_at(pos + 2);
            if (!tag || !size) break;
            const auto data = s.span_at(pos + 4, *size);
            if (!data) break;
            h.records.push_back(Record{*tag, *data});
            pos += 4 + *size;
        }
    }
    return h;
}

// Uses the 6×6 layout record when it has exactly 36 cells with colours 0 to 2. Anything else, a
// missing record included, is taken as RGGB.
Cfa cfa(const std::vector<Record>& records) {
    const Record* r = find(records, kXtransLayout);
    if (!r || r->bytes.size() != 36 ||
        std::any_of(r->bytes.begin(), r->bytes.end(), [](auto v) { return v > 2; }))
        return Cfa::bayer_static("RGGB");
    // The record lists the 36 cells from the last one back to the first.
    Cfa c;
    c.width = c.height = 6;
    c.pattern.assign(r->bytes.rbegin(), r->bytes.rend());
    return c;
}

// Goes from the file header to the raw section, from there to the Fujifilm IFD, and then picks the
// sample layout by the mode number in the file header. Crop and levels come afterwards, since the
// black tile depends on the crop.
Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only) {
    auto h = header(bytes);
    if (!h) return fail(RawError::not_raw());
    if (!h->raw) return fail(RawError::corrupt("RAF without raw data"));
    const std::span<const std::uint8_t> raw = *h->raw;
    auto t = tiff::Tiff::parse(raw);
    if (!t) return fail(RawError::unsupported("RAF without a raw IFD (older FinePix layout)"));
    if (t->ifds.empty() || !t->ifds.front().contains(kFujiIfd))
        return fail(RawError::unsupported("RAF without a raw IFD"));
    const std::uint64_t fuji_at = t->ifds.front().u64(kFujiIfd).value_or(0);
    // The offset and the IFD's contents are relative to the raw section, not to the file, and are
    // read as little-endian although the file header is big-endian.
    auto fuji =
        tiff::reader::parse_ifd_at(raw, fuji_at, tiff::ByteOrder::Little, 0, false, tiff::ParseOptions{});
    if (!fuji) return fail(RawError::tiff(fuji.error()));
    const std::uint64_t w = fuji->u64(kWidth).value_or(0), hgt = fuji->u64(kHeight).value_or(0);
    const std::uint64_t bits64 = fuji->u64(kBits).value_or(0);
    // A value beyond 32 bits becomes 0 and is refused below. A plain cast would turn 2^32 + 14
    // into a valid-looking 14.
    const unsigned b = bits64 > UINT32_MAX ? 0 : static_cast<unsigned>(bits64);
    const std::uint64_t s = fuji->u64(kStripOffset).value_or(0), len = fuji->u64(kStripLength).value_or(0);
    if (w == 0 || hgt == 0 || b < 8 || b > 16)
        return fail(RawError::corrupt(fmt::format("RAF raw IFD: {}x{}, {} bits", w, hgt, b)));
    // Each side is limited before the product is formed, so that huge sides are refused without
    // relying on their product.
    if (w > kMaxPixels || hgt > kMaxPixels || w * hgt > kMaxPixels)
        return fail(RawError::limit("image too large"));
    // Must come before s + len is used, because a wrapped sum could pass the test against the
    // section size.
    if (s > UINT64_MAX - len) return fail(RawError::corrupt("RAF strip size overflow"));
    if (s + len > raw.size()) return fail(RawError::corrupt("RAF strip outside file"));
    const auto strip = raw.subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(len));
    Cfa pattern = cfa(h->records);

    // The mode follows directly after the fixed header. A file too short to contain it is treated
    // as mode 0, uncompressed.
    const std::uint32_t mode =
        bytes.size() >= kModeOffset + 4 ? *base::ByteReader(bytes, base::Endian::Big).u32_at(kModeOffset) : 0;
    RawImage img;
    raster::PixelBuffer<std::uint16_t> samples;
    if (mode == 2 || mode == 3) {
        const bool xtrans = pattern.width == 6;
        // The codec is told only whether the layout is X-Trans, not which one, so a 6×6 layout
        // other than Cfa::xtrans() is refused.
        if (xtrans && pattern != Cfa::xtrans())
            return fail(RawError::unsupported(fmt::format("{} compressed RAF with an unknown X-Trans layout",
                                                          meta::makers::kFujifilm.name)));
        // The third byte of the stream states the mode again: 1 for mode 2 and 0 for mode 3.
        if (strip.size() < 3 || strip[2] != (mode == 2 ? 1 : 0))
            return fail(RawError::corrupt("RAF container and compressed stream modes disagree"));
        auto d = rafc::decode(strip, w, hgt, b, xtrans, header_only);
        if (!d) return fail(d.error());
        samples = std::move(*d);
    } else if (mode == 0) {
        // The strip length decides between packed and word storage. For 4000 × 3000 samples at 14
        // bits, 21,000,000 bytes are less than 24,000,000, so rows are packed at 7000 bytes each.
        const unsigned packing = len < 2 * w * hgt ? b : 16;
        const std::uint64_t row = (w * packing + 7) / 8;
        std::uint64_t stride = row;
        if (const std::uint64_t v = fuji->u64(kStride).value_or(0); v != 0) {
            // The stride tag counts units of four bytes, and this limit keeps 4 * v from wrapping.
            // A stride smaller than the row itself is raised to the row size, so rows do not
            // overlap.
            if (v >= (std::uint64_t{1} << 62)) return fail(RawError::limit("RAF stride too large"));
            stride = std::max(row, 4 * v);
        }
        if (stride != 0 && hgt - 1 > (UINT64_MAX - row) / stride)
            return fail(RawError::limit("RAF strip too large"));
        // The last row needs no padding after it: three rows of 7 bytes at a stride of 8 need 8 ×
        // 2 + 7 = 23. The test above keeps this sum within 64 bits.
        const std::uint64_t need = stride * (hgt - 1) + row;
        if (len < need)
            return fail(RawError::unsupported(fmt::format("{} RAF packing ({} bytes for {}x{} {}-bit)",
                                                          meta::makers::kFujifilm.name, len, w, hgt, b)));
        // A header-only call has still passed the size checks above, but leaves the buffer empty.
        if (!header_only) {
            samples = raster::PixelBuffer<std::uint16_t>(w * hgt);
            const bool words = fuji->u64(kWordPacking).value_or(0) != 0;
            raster::par_rows(std::span<std::uint16_t>(samples.data(), samples.size()), w,
                             [&](std::size_t y, std::span<std::uint16_t> out) {
                                 unpack_row(strip.subspan(y * stride, row), packing, words, out);
                             });
        }
    } else {
        return fail(RawError::unsupported(
            fmt::format("{} RAF compression mode {}", meta::makers::kFujifilm.name, mode)));
    }

    // Crop from the records.
    Rect crop{0, 0, w, hgt};
    const auto origin = std::find_if(h->records.begin(), h->records.end(), [](const Record& r) {
        return r.tag == kCropOrigin && r.bytes.size() >= 4;
    });
    if (const Record* o = origin != h->records.end() ? &*origin : nullptr)
        if (const Record* z = find(h->records, kCropSize); z && z->bytes.size() >= 4) {
            base::ByteReader ro(o->bytes, base::Endian::Big), rz(z->bytes, base::Endian::Big);
            // Both records store the vertical number first: top before left, height before width.
            const std::uint64_t top = *ro.u16_at(0), left = *ro.u16_at(2);
            const std::uint64_t ch = *rz.u16_at(0), cw = *rz.u16_at(2);
            if (ch != 0 && cw != 0) {
                Rect c;
                // The origin is clamped before the size, so that the subtractions cannot wrap. If
                // nothing is left after clamping, the crop remains the full frame.
                c.y = std::min(hgt, top);
                c.x = std::min(w, left);
                c.width = std::min(w - c.x, cw);
                c.height = std::min(hgt - c.y, ch);
                if (c.width != 0 && c.height != 0) crop = c;
            }
        }

    // Black level.
    const auto black = fuji->f64s(kBlack);
    // One level per CFA cell is kept as a tile if at least one differs. If they are all equal, or
    // their count does not match the layout, the first value serves for the whole image.
    const std::size_t cells = pattern.width * pattern.height;
    if (black && black->size() == cells &&
        std::any_of(black->begin(), black->end(), [&](double v) { return v != black->front(); })) {
        BlackLevel bl{{}, {}, {}, pattern.height, pattern.width};
        // The file's levels start at the sensor's corner and the tile at the crop's, so indices
        // are shifted by the crop and wrapped. Levels 10, 11, 12, 13 on a 2×2 layout with crop.x =
        // 1 and crop.y = 0 become 11, 10, 13, 12.
        for (std::size_t i = 0; i < pattern.height; ++i)
            for (std::size_t j = 0; j < pattern.width; ++j)
                bl.values.push_back(static_cast<float>((
                    *black)[((i + crop.y) % pattern.height) * pattern.width + (j + crop.x) % pattern.width]));
        img.black_level = std::move(bl);
    } else if (black && !black->empty()) {
        img.black_level = BlackLevel::uniform(static_cast<float>(black->front()));
    }

    // The balance lists green first, then red and blue. 302, 604, 453 give multipliers 2.0, 1.0
    // and 1.5.
    if (auto wb = fuji->f64s(kWhiteBalance);
        wb && wb->size() >= 3 && (*wb)[0] > 0 && (*wb)[1] > 0 && (*wb)[2] > 0)
        img.as_shot_multipliers = std::array<float, 3>{static_cast<float>((*wb)[1] / (*wb)[0]), 1.0f,
                                                       static_cast<float>((*wb)[2] / (*wb)[0])};

    // Has to run before samples is moved into the image below.
    img.white_levels = {
        vendor::white_from_data(std::span<const std::uint16_t>(samples.data(), samples.size()), b)};
    // Metadata comes from the embedded JPEG and is empty without one. Its width and height
    // describe the JPEG, so they are replaced by those of the raw crop.
    img.metadata = h->jpeg ? meta::extract(*h->jpeg) : meta::Metadata{};
    img.metadata.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(crop.width, UINT32_MAX));
    img.metadata.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(crop.height, UINT32_MAX));
    img.orientation = img.metadata.orientation ? static_cast<std::uint8_t>(*img.metadata.orientation) : 0;
    img.data = std::move(samples);
    img.width = w;
    img.height = hgt;
    img.channels = 1;
    img.cfa = std::move(pattern);
    img.bits_per_sample = b;
    img.active_area = crop;
    img.default_crop = Rect{0, 0, crop.width, crop.height};
    img.format = RawFormat::Raf;
    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::vendor::raf
