// Olympus ORF: IFD0 holds one strip of 16-bit words or 12-bit packed rows.
#include "orf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/byte_reader.hpp>
#include <cstdlib>
#include <limits>
#include <meta/exif.hpp>
#include <meta/makers.hpp>
#include <raster/par_rows.hpp>
#include <raw/tiffraw.hpp>
#include <raw/unpack.hpp>
#include <raw/vendor.hpp>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>

#include "pef.hpp"

namespace vm::raw::vendor::orf {

namespace {

constexpr std::uint16_t kNoteCameraSettings = 0x2020;
constexpr std::uint16_t kNoteImageProcessing = 0x2040;
constexpr std::uint16_t kPreviewStart = 0x0101;
constexpr std::uint16_t kPreviewLength = 0x0102;
constexpr std::uint16_t kWbLevels = 0x0100;
constexpr std::uint16_t kBlackLevels = 0x0600;
constexpr std::uint16_t kCropLeft = 0x0612;
constexpr std::uint16_t kCropTop = 0x0613;
constexpr std::uint16_t kCropWidth = 0x0614;
constexpr std::uint16_t kCropHeight = 0x0615;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
// Blocks are 32 × 32 samples and start every 128, so measure_cfa reads one block in four along
// each axis, about a sixteenth of the crop.
constexpr std::size_t kBlock = 32;
constexpr std::size_t kBlockStep = 128;
constexpr std::uint64_t kMaxExpansion = 2048;

tiff::ParseOptions sub_options() {
    tiff::ParseOptions o;
    o.max_ifds = 8;
    o.max_depth = 2;
    return o;
}

// Takes a tag's first value as a whole number and drops any fraction. Writing the test as !(x >=
// 0) turns away NaN along with negatives. The upper limit of 2^32 − 1 keeps the cast defined and
// lets decode add two results without wrapping.
std::optional<std::uint64_t> number(const tiff::Ifd& ifd, std::uint16_t tag) {
    const auto v = ifd.f64s(tag);
    if (!v || v->empty() || !((*v)[0] >= 0) || (*v)[0] > 4294967295.0) return std::nullopt;
    return static_cast<std::uint64_t>((*v)[0]);
}

}  // namespace

std::optional<tiff::MakerNote> maker_note(Bytes bytes, const tiff::Tiff& t) {
    const tiff::Entry* make = t.find(tiff::tag::kMake);
    const std::string make_text = make ? make->value.as_str().value_or("") : "";
    const tiff::Ifd* exif = t.exif();
    const tiff::Entry* e = exif ? exif->get(tiff::tag::kMakerNote) : nullptr;
    if (!e) return std::nullopt;
    return tiff::makernote::parse_makernote(bytes, e->offset, e->count(), t.order, make_text);
}

// The tag comes in two forms. With type Byte or Undefined the entry's own data is the IFD, so
// parsing starts at the entry's offset. With another type the value is an offset counted from
// note.base. Either way, offsets inside the sub-IFD are resolved against note.base and read in the
// note's byte order.
std::optional<tiff::Ifd> sub_ifd(Bytes bytes, const tiff::MakerNote& note, std::uint16_t tag) {
    const tiff::Entry* e = note.ifd.get(tag);
    if (!e) return std::nullopt;
    std::uint64_t start = 0;
    if (e->type() == tiff::Type::Byte || e->type() == tiff::Type::Undefined) {
        start = e->offset;
    } else {
        const auto v = e->value.get_u64(0);
        if (!v || *v > std::numeric_limits<std::uint64_t>::max() - note.base) return std::nullopt;
        start = *v + note.base;
    }
    auto r = tiff::reader::parse_ifd_at(bytes, start, note.order, note.base, false, sub_options());
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Follows the maker note to its camera-settings sub-IFD and reads the start and length there. The
// start is relative to the note's base. A length that runs past the end of the file is cut to what
// is there, so the result may be shorter than declared, or empty. The bytes themselves are not
// checked to be a JPEG.
std::optional<Bytes> preview(Bytes bytes) {
    auto t = tiff::Tiff::parse(bytes);
    if (!t) return std::nullopt;
    const auto note = maker_note(bytes, *t);
    if (!note) return std::nullopt;
    const auto cs = sub_ifd(bytes, *note, kNoteCameraSettings);
    if (!cs) return std::nullopt;
    const auto s = cs->u64(kPreviewStart), n = cs->u64(kPreviewLength);
    if (!s || !n || *s > std::numeric_limits<std::uint64_t>::max() - note->base) return std::nullopt;
    const std::uint64_t start = *s + note->base;
    // The first test must pass before start + *n is formed, or the sum could wrap. The second
    // keeps end at or above start, so the subtraction below cannot wrap either.
    if (*n > std::numeric_limits<std::uint64_t>::max() - start || start > bytes.size()) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(start + *n, bytes.size());
    return bytes.subspan(start, end - start);
}

// The two green cells of a 2×2 tile see nearly the same light, so their sums should differ least.
// Each block is summed by cell, and the differences along both diagonals are added up over all
// blocks. If the main diagonal (d1) agrees better, green sits there and the layout is GRBG.
// Otherwise, ties and crops without a full block included, the answer is RGGB.
Cfa measure_cfa(std::span<const std::uint16_t> s, std::size_t width, const Rect& crop) {
    // Rounding the origin up to even keeps r & 1 and c & 1 equal to the parity of the sensor row
    // and column. The layout found therefore belongs to the whole image, even when the crop starts
    // on an odd position.
    const std::size_t x0 = (crop.x + 1) & ~std::size_t{1}, y0 = (crop.y + 1) & ~std::size_t{1};
    const std::size_t right = std::min(crop.x + crop.width, width), bottom = crop.y + crop.height;
    // Counts the full blocks and keeps every fourth, rounding up. With 1000 rows there are 31 full
    // blocks, giving (31 + 3) / 4 = 8 starts at 0, 128, … 896, the last ending at 928. The
    // comparison guards the unsigned subtraction.
    const std::size_t rows = bottom >= y0 ? ((bottom - y0) / kBlock + 3) / 4 : 0;
    const std::size_t cols = right >= x0 ? ((right - x0) / kBlock + 3) / 4 : 0;
    if (rows == 0 || cols == 0) return Cfa::bayer_static("RGGB");
    double d1 = 0, d2 = 0;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const std::size_t by = y0 + kBlockStep * i, bx = x0 + kBlockStep * j;
            double sum[2][2] = {{0, 0}, {0, 0}};
            for (std::size_t r = 0; r < kBlock; ++r) {
                const std::size_t at = (by + r) * width + bx;
                // The sample span may be shorter than the crop suggests. Block rows summed before
                // this point still count.
                if (at + kBlock > s.size()) break;
                for (std::size_t c = 0; c < kBlock; ++c) sum[r & 1][c & 1] += s[at + c];
            }
            d1 += std::abs(sum[0][0] - sum[1][1]);
            d2 += std::abs(sum[0][1] - sum[1][0]);
        }
    return Cfa::bayer_static(d1 < d2 ? "GRBG" : "RGGB");
}

// The strip's byte count decides the layout, because the compression tag reads "none" for both: at
// least two bytes per sample means 16-bit words, and 12 up to just under 13 bits per sample means
// packed rows. With header_only the packed samples are skipped if EXIF gives the CFA layout, while
// the word layout is still read.
Result<RawImage> decode(Bytes bytes, bool header_only) {
    auto parsed = tiff::Tiff::parse(bytes);
    if (!parsed) return fail(RawError::tiff(parsed.error()));
    const tiff::Tiff& t = *parsed;
    const tiff::Ifd& ifd0 = t.ifds.front();
    auto info = ifd0.image();
    if (!info) return fail(RawError::tiff(info.error()));
    const std::uint64_t w = info->width, h = info->height, n = w * h;
    // Refusing n == 0 also guarantees a non-zero h for the divisions by h further down.
    if (n == 0 || n > kMaxPixels) return fail(RawError::limit("image too large"));
    const auto chunks = info->chunks(bytes.size());
    std::uint64_t total = 0;
    for (const auto& c : chunks) total += c.byte_count;
    const auto exif_cfa = vendor::cfa_from_exif(t);
    if (info->compression != tiff::tag::kCompressionNone)
        return fail(RawError::unsupported(fmt::format("ORF compression {}", info->compression)));

    raster::PixelBuffer<std::uint16_t> px;
    std::uint32_t bits = 12;
    std::optional<Shortfall> shortfall;
    if (total >= 2 * n) {
        auto r = tiffraw::read_image(bytes, *info, t.order == tiff::ByteOrder::Big, tiffraw::Packing::Word16);
        if (!r) return fail(r.error());
        shortfall = tiffraw::shortfall(bytes, *info, tiffraw::Packing::Word16);
        if (is_float(*r)) return fail(RawError::unsupported("float ORF"));
        px = std::move(std::get<raster::PixelBuffer<std::uint16_t>>(*r));
        // Tells 12-bit values stored in the upper bits of each word from values stored at the
        // bottom. Every seventh sample is inspected, and up to about 1% of those may have low bits
        // set. For 12,000,000 samples, 1,714,286 are inspected and at most 17,142 may fail. The
        // words are then shifted down, 0xABC0 becoming 0xABC, and the depth stays 12.
        std::uint64_t low = 0;
        for (std::size_t i = 0; i < px.size(); i += 7) low += (px[i] & 0xF) != 0 ? 1 : 0;
        if (low * 700 <= n) {
            raster::par_rows(px.span(), w, [](std::size_t, std::span<std::uint16_t> row) {
                for (auto& v : row) v = static_cast<std::uint16_t>(v >> 4);
            });
        } else {
            // Otherwise the depth is estimated from the largest of every 31st sample: 4095 gives
            // 12 bits, 4096 gives 14 and 16384 gives 16.
            std::uint16_t top = 0;
            for (std::size_t i = 0; i < px.size(); i += 31) top = std::max(top, px[i]);
            bits = top < 4096 ? 12 : top < 16384 ? 14 : 16;
        }
    } else if (12 * n <= 8 * total && 8 * total < 13 * n && chunks.size() == 1) {
        const auto strip = tiff::image::chunk_bytes(bytes, chunks.front());
        if (!strip) return fail(RawError::corrupt("ORF strip outside file"));
        // The strip reader's bound on lying sizes: no more than 2048 samples per byte that is there.
        if (strip->size() * kMaxExpansion < n)
            return fail(RawError::corrupt(
                fmt::format("{} bytes of image data cannot hold {} samples", strip->size(), n)));
        shortfall = shortfall_of(strip->size(), total / h, h);
        // Without an EXIF layout, measure_cfa needs the samples, so they are unpacked even for a
        // header-only call.
        if (!(header_only && exif_cfa)) {
            // Derived from the strip size and not from the width, so that padding at the row end
            // is skipped. 18,048,000 bytes over 3000 rows make 6016 bytes per row, of which 4000
            // samples use 6000.
            const std::uint64_t row_bytes = total / h;
            px = raster::PixelBuffer<std::uint16_t>(static_cast<std::size_t>(n));
            raster::par_rows(px.span(), w, [&](std::size_t r, std::span<std::uint16_t> row) {
                const std::uint64_t start = r * row_bytes;
                if (start + row_bytes > strip->size()) return;  // rows cut off by the end of the file stay 0
                const auto words = unpack::unpack_words32_msb(strip->subspan(start, row_bytes), false);
                base::BitReader br(words);
                for (auto& v : row) v = static_cast<std::uint16_t>(br.get(12));
            });
        }
    } else {
        return fail(RawError::unsupported(fmt::format("{} compressed ORF", meta::makers::kOlympus.name)));
    }

    const auto note = maker_note(bytes, t);
    const auto ip = note ? sub_ifd(bytes, *note, kNoteImageProcessing) : std::nullopt;
    Rect crop{0, 0, w, h};
    if (ip) {
        const auto l = number(*ip, kCropLeft), tp = number(*ip, kCropTop), cw = number(*ip, kCropWidth),
                   ch = number(*ip, kCropHeight);
        // The rectangle is taken only when all four values are present, it is not empty and it
        // fits in the image. Otherwise the crop stays the full frame.
        if (l && tp && cw && ch && *cw != 0 && *ch != 0 && *l + *cw <= w && *tp + *ch <= h)
            crop = Rect{*l, *tp, *cw, *ch};
    }
    const Cfa cfa = exif_cfa ? *exif_cfa : measure_cfa(px.span(), w, crop);

    RawImage img;
    img.width = w;
    img.height = h;
    img.channels = 1;
    img.bits_per_sample = bits;
    img.format = RawFormat::Orf;
    img.shortfall = shortfall;
    if (const auto k = ip ? ip->f64s(kBlackLevels) : std::nullopt; k && k->size() == 4) {
        // Black levels are listed as red, two greens, blue, while the tile must follow the cells
        // as seen from the crop's corner. With levels 60, 62, 64, 66, an RGGB sensor and a crop
        // starting at x = 1, y = 0, the tile reads GRBG and becomes 63, 60, 66, 63, the greens
        // being averaged.
        const Cfa seen = cfa.shifted(crop.x, crop.y);
        BlackLevel bl;
        bl.repeat_rows = 2;
        bl.repeat_cols = 2;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t colour = seen.color(i / 2, i % 2);
            bl.values.push_back(static_cast<float>(colour == 0   ? (*k)[0]
                                                   : colour == 1 ? ((*k)[1] + (*k)[2]) * 0.5
                                                                 : (*k)[3]));
        }
        img.black_level = std::move(bl);
    }
    // Red and blue gains are stored in units of 1/256 relative to green, so 512 and 384 become 2.0
    // and 1.5.
    if (const auto wb = ip ? ip->f64s(kWbLevels) : std::nullopt;
        wb && wb->size() >= 2 && (*wb)[0] > 0 && (*wb)[1] > 0)
        img.as_shot_multipliers = std::array<float, 3>{static_cast<float>((*wb)[0] / 256.0), 1.0f,
                                                       static_cast<float>((*wb)[1] / 256.0)};
    img.cfa = cfa;
    img.white_levels = {vendor::white_from_data(px.span(), bits)};
    img.active_area = crop;
    img.default_crop = Rect{0, 0, crop.width, crop.height};
    img.orientation = pef::orientation(ifd0);
    img.metadata = meta::from_tiff(t);
    img.metadata.width = static_cast<std::uint32_t>(crop.width);
    img.metadata.height = static_cast<std::uint32_t>(crop.height);
    // Moved last, because the layout and the white level above are both measured on these samples.
    img.data = std::move(px);
    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::vendor::orf
