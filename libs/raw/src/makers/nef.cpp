// Nikon NEF and NRW: the largest CFA IFD holds the sensor image, either uncompressed or coded as
// Huffman differences from two interleaved predictors, optionally through a linearisation curve.
#include "nef.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/byte_reader.hpp>
#include <cmath>
#include <meta/exif.hpp>
#include <meta/makers.hpp>
#include <raw/tiffraw.hpp>
#include <raw/vendor.hpp>
#include <tiff/image.hpp>
#include <tiff/makernote.hpp>
#include <tiff/tags.hpp>

#include "../memory_gate.hpp"
#include "pef.hpp"

namespace vm::raw::vendor::nefc {

namespace {

// The first byte of the table picks between a table with a curve and one without. The second byte
// picks how the curve is stored, and it is looked at only when a curve is present.
constexpr std::uint8_t kVersionCurve = 0x44;
constexpr std::uint8_t kVersionNoCurve = 0x46;
constexpr std::uint8_t kCurveFull = 0x10;
constexpr std::uint8_t kCurveLossy = 0x20;
constexpr std::uint8_t kCurveLossyQuarter = 0x40;
// Byte offset, from the start of the table, of a row number that is nonzero when the coding
// changes part way down the image.
constexpr std::size_t kSplitRowAt = 562;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

// A canonical code in compact form. The symbols are listed in code order, so the counts alone
// decide which code each one gets. Lengths must stay within 12 bits because huffman() shifts by 12
// minus the length.
struct Tree {
    std::vector<std::uint8_t> counts;  // per code length, length 1 first
    std::vector<std::uint8_t> symbols;
};

// Any depth other than 12 falls through to the 14-bit trees, so callers run check_bits() first.
const Tree& tree(bool curve, std::uint32_t bits) {
    static const Tree curve12{{0, 1, 5, 1, 1, 1, 1, 1, 1}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 255, 10}};
    static const Tree curve14{{0, 1, 4, 3, 1, 1, 1, 1, 1}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12}};
    static const Tree plain12{{0, 1, 4, 2, 3, 1, 2}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}};
    static const Tree plain14{{0, 1, 4, 2, 2, 3, 1, 2}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}};
    if (curve) return bits == 12 ? curve12 : curve14;
    return bits == 12 ? plain12 : plain14;
}

// Codes are handed out in increasing order and left-aligned to 12 bits. For the 12-bit curve tree,
// symbol 5 gets 00, then symbols 4, 3, 6, 2 and 7 get 010 to 110, and symbol 1 gets 1110. Symbol 4
// is thus stored as 2 << 9 = 1024 with length 3.
Result<pef::Huffman> huffman(const Tree& t) {
    std::array<pef::Huffman::Code, pef::Huffman::kMaxSymbols> codes{};
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (std::size_t len = 1; len <= t.counts.size(); ++len) {
        for (unsigned i = 0; i < t.counts[len - 1] && k < t.symbols.size(); ++i, ++k) {
            const std::uint8_t s = t.symbols[k];
            if (s < codes.size())
                codes[s] = pef::Huffman::Code{static_cast<std::uint16_t>(code << (12 - len)),
                                              static_cast<std::uint8_t>(len)};
            // The code advances even when the symbol is too large for the array, as a listed 255
            // may be. Skipping the step would shift the codes of the symbols after it.
            ++code;
        }
        code <<= 1;
    }
    return pef::Huffman::make(codes);
}

std::string hex_byte(std::uint8_t v) {
    return fmt::format("0x{:02x}", v);
}

// Both entry points call this, since tree selection, the curve size and the sample range all
// depend on the depth being 12 or 14.
Result<void> check_bits(std::uint32_t bits) {
    if (bits != 12 && bits != 14)
        return fail(RawError::unsupported(
            fmt::format("{} compressed NEF with {}-bit samples", meta::makers::kNikon.name, bits)));
    return {};
}

}  // namespace

// Layout: two version bytes, four 16-bit seeds, a 16-bit point count at offset 10, then the points
// from offset 12. A length check comes before each group of reads, which is what allows the
// results to be dereferenced directly.
Result<Table> parse_table(Bytes b, tiff::ByteOrder order, std::uint32_t bits) {
    if (auto ok = check_bits(bits); !ok) return fail(ok.error());
    const std::uint64_t len = b.size();
    const auto too_short = [&] {
        return fail(RawError::corrupt(fmt::format("NEF: linearization table too short ({} bytes)", len)));
    };
    if (len < 10) return too_short();
    const base::ByteReader r(b, order == tiff::ByteOrder::Big ? base::Endian::Big : base::Endian::Little);
    const std::uint8_t va = *r.u8_at(0), vb = *r.u8_at(1);
    Table t;
    // Indexed by row parity, then by column: offsets 2 and 4 seed the even rows, 6 and 8 the odd
    // rows.
    t.seeds = {{{*r.u16_at(2), *r.u16_at(4)}, {*r.u16_at(6), *r.u16_at(8)}}};
    if (va == kVersionNoCurve) return t;
    if (va != kVersionCurve || (vb != kCurveFull && vb != kCurveLossy && vb != kCurveLossyQuarter))
        return fail(RawError::unsupported(fmt::format(
            "{} compressed NEF version {} {}", meta::makers::kNikon.name, hex_byte(va), hex_byte(vb))));
    if (len < 12) return too_short();
    const std::uint32_t n = *r.u16_at(10);
    if (len < 12 + 2 * std::uint64_t{n}) return too_short();
    // The interpolation below divides by n - 1, and decode() uses the curve size minus one as its
    // highest index, so zero or one point cannot be used.
    if (n < 2) return fail(RawError::corrupt(fmt::format("NEF: linearization curve of {} points", n)));
    std::vector<std::uint16_t> points(n);
    for (std::uint32_t i = 0; i < n; ++i) points[i] = *r.u16_at(12 + 2 * i);
    // A full curve is indexed directly by the decoded value and may be of any length from two up,
    // because decode() clamps to its last entry.
    if (vb == kCurveFull) {
        t.curve = std::move(points);
        return t;
    }
    // The split row is looked up just for the lossy forms, and a table that ends before this
    // offset counts as having no split.
    if (len >= kSplitRowAt + 2)
        if (const std::uint16_t split = *r.u16_at(kSplitRowAt); split != 0)
            return fail(RawError::unsupported(
                fmt::format("{} \"lossy after split\" compressed NEF (split at row {}) is not decoded yet",
                            meta::makers::kNikon.name, split)));
    // The number of curve steps covered by the points. With 14 bits this is 16384, or 4096 for the
    // quarter form. The n - 1 intervals must divide it exactly so that the step is a whole number.
    const std::uint32_t m = vb == kCurveLossyQuarter ? 1u << (bits - 2) : 1u << bits;
    if (n - 1 > m || m % (n - 1) != 0)
        return fail(RawError::unsupported(fmt::format("NEF: {}-point lossy curve for {}-bit data", n, bits)));
    const std::uint32_t step = m / (n - 1);
    std::vector<std::uint16_t> curve;
    curve.reserve(m + 1);
    // Linear interpolation with truncation. With 257 points and m = 16384 the step is 64; between
    // points 100 and 164, j = 16 gives (16 * 164 + 48 * 100) / 64 = 116. The sum is at most step *
    // 65535, which fits in 32 bits.
    for (std::uint32_t i = 0; i + 1 < n; ++i)
        for (std::uint32_t j = 0; j < step; ++j)
            curve.push_back(static_cast<std::uint16_t>((j * points[i + 1] + (step - j) * points[i]) / step));
    // The loop stops just short of the last point, so it is added here and the curve ends up with
    // m + 1 entries.
    curve.push_back(points[n - 1]);
    t.curve = std::move(curve);
    return t;
}

// Each pixel is a Huffman symbol giving a bit count, followed by that many bits of difference. The
// difference is added to a predictor of the same row and column parity, and the sum is clamped and
// passed through the curve if there is one. Rows must be decoded in order because the predictors
// carry over.
Result<raster::PixelBuffer<std::uint16_t>> decode(Bytes d, std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t bits, const Table& table) {
    if (auto ok = check_bits(bits); !ok) return fail(ok.error());
    const std::uint64_t n = std::uint64_t{width} * height;
    if (n == 0 || n > kMaxPixels || n > kMaxSamples) return fail(RawError::limit("NEF image size"));
    // The shortest code in all four trees is 2 bits, so n pixels need at least n / 4 bytes.
    // Checking this first avoids allocating a large output for a tiny input.
    if (d.size() < n / 4)
        return fail(RawError::corrupt(
            fmt::format("NEF: {} bytes of compressed data for {}x{} pixels", d.size(), width, height)));
    const auto huff = huffman(tree(table.curve.has_value(), bits));
    if (!huff) return fail(huff.error());
    const std::uint16_t* curve = table.curve ? table.curve->data() : nullptr;
    // Highest value that may be emitted, which is also the last valid curve index.
    const std::int32_t top = table.curve ? static_cast<std::int32_t>(table.curve->size()) - 1
                                         : static_cast<std::int32_t>((1u << bits) - 1);
    raster::PixelBuffer<std::uint16_t> out(static_cast<std::size_t>(n));
    std::uint16_t* o = out.data();
    base::BitReader br(d);
    std::uint64_t consumed = 0;
    // Bits available plus 64 bits of slack. Consumption is counted here so that a stream that runs
    // out is reported instead of filling the remaining rows.
    const std::uint64_t budget = std::uint64_t{d.size()} * 8 + 64;
    // A copy of the seeds, so the caller's table stays unchanged.
    std::array<std::array<std::int32_t, 2>, 2> vpred = table.seeds;
    std::int32_t hpred[2] = {0, 0};
    std::uint64_t out_of_range = 0;
    for (std::uint32_t r = 0; r < height; ++r) {
        // Held by reference, so the sums made in this row are the starting point two rows further
        // down, where the same CFA colours recur.
        auto& vp = vpred[r & 1];
        for (std::uint32_t c = 0; c < width; ++c) {
            const pef::Huffman::Entry e = huff->at(br.peek(pef::Huffman::kBits));
            // The symbol is used as a shift count below, so it is limited to 16 before any bits
            // are read with it.
            if (e.length == 0 || e.symbol > 16)
                return fail(RawError::corrupt(fmt::format("NEF: invalid Huffman code at row {}", r)));
            br.consume(e.length);
            consumed += e.length;
            std::int32_t diff = 0;
            if (const unsigned s = e.symbol; s != 0) {
                const auto v = static_cast<std::int32_t>(br.get(s));
                consumed += s;
                // The lower half of the s-bit range stands for negative differences. With s = 3, v
                // = 2 gives 2 - 8 + 1 = -5, while v = 5 stays 5; magnitudes below 4 belong to
                // smaller symbols.
                diff = v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
            }
            std::int32_t value;
            // The first two pixels of a row are predicted vertically and restart the horizontal
            // predictors. Later pixels build on the one two columns to the left.
            if (c < 2) {
                vp[c] += diff;
                hpred[c] = vp[c];
                value = hpred[c];
            } else {
                value = (hpred[c & 1] += diff);
            }
            // Clamping changes the emitted value but not the predictor, so later differences still
            // add to the sum the stream implies. It also keeps the curve index in bounds.
            if (value < 0 || value > top) {
                ++out_of_range;
                value = std::clamp(value, 0, top);
            }
            *o++ = curve ? curve[value] : static_cast<std::uint16_t>(value);
        }
        // Checked once per row, so an overrun is noticed at the end of the row in which it
        // happens.
        if (consumed > budget)
            return fail(
                RawError::corrupt(fmt::format("NEF: compressed data ends at row {} of {}", r, height)));
    }
    // A few stray values are tolerated, but more point to a damaged stream. For 24,000,000 pixels
    // the limit is 24,016.
    if (out_of_range > n / 1000 + 16)
        return fail(RawError::corrupt(fmt::format("NEF: {} decoded values out of range", out_of_range)));
    return out;
}

}  // namespace vm::raw::vendor::nefc

namespace vm::raw::vendor::nef {

namespace {

// Maker-note tags.
constexpr std::uint16_t kNoteWhiteBalance = 0x0C;
constexpr std::uint16_t kNoteNrwInfo = 0x14;
constexpr std::uint16_t kNoteBlack = 0x3D;
constexpr std::uint16_t kNoteCrop = 0x45;
constexpr std::uint16_t kNoteLinearization = 0x96;

constexpr std::uint16_t kCompressionNikon = 34713;
constexpr std::size_t kDarkColumnsTested = 64;

// min_len is the length the caller needs for its own reads. It is raised to 4 so that the four
// mark bytes can be indexed.
bool nrw_mark(const std::optional<tiff::MakerNote>& note, std::size_t min_len) {
    if (!note) return false;
    const auto b = note->ifd.bytes(kNoteNrwInfo);
    return b && b->size() >= std::max<std::size_t>(min_len, 4) && (*b)[0] == 'N' && (*b)[1] == 'R' &&
           (*b)[2] == 'W' && (*b)[3] == ' ';
}

// Averages every sy-th row starting from row 0. sy must not be zero, or the loop would not
// advance.
double column_mean(std::span<const std::uint16_t> s, std::size_t w, std::size_t h, std::size_t sy,
                   std::size_t col) {
    double sum = 0;
    std::size_t k = 0;
    for (std::size_t r = 0; r < h; r += sy, ++k) sum += s[r * w + col];
    return k ? sum / static_cast<double>(k) : 0.0;
}

// The width that remains after dropping dark columns at the right edge.
std::size_t kept_width(std::span<const std::uint16_t> s, std::size_t w, std::size_t h, float white) {
    // A width of at least 128 keeps the column step w / 64 nonzero and leaves room for the 64
    // columns tested. Smaller or incomplete images keep their full width.
    if (w < 128 || h == 0 || s.size() < w * h) return w;
    const std::size_t sy = std::max<std::size_t>(h / 256, 1);
    double ref = 0;
    // Samples about 32 columns from the middle half of the image. The factor 0.03125 is 1/32, so
    // by_ref is roughly a tenth of the mean brightness there.
    for (std::size_t c = w / 4; c < 3 * w / 4; c += w / 64) ref += column_mean(s, w, h, sy, c);
    const double by_ref = ref * 0.03125 * 0.1;
    // The lower of 1% of white and that tenth, so that a dim picture does not lose real columns.
    // With white 16383, a mean of 2000 gives about 164 and a mean of 500 gives 50.
    const double t = std::isnan(by_ref) ? 0.01 * white : std::min(0.01 * static_cast<double>(white), by_ref);
    // Used when none of the last 64 columns reaches the threshold; no more than those are dropped,
    // apart from the rounding below.
    std::size_t k = w - kDarkColumnsTested;
    for (std::size_t c = w; c > w - kDarkColumnsTested; --c)
        if (column_mean(s, w, h, sy, c - 1) >= t) {
            k = c;
            break;
        }
    // Rounded down to an even width to keep whole CFA column pairs, so an odd width loses one
    // column even when nothing is dark.
    return k & ~std::size_t{1};
}

// Tries the four-value note first, then the NRW block, then falls back to zero. The four values
// are taken to be on a 14-bit scale, so for 12-bit samples 1008 becomes 252.
BlackLevel black_level(const std::optional<tiff::MakerNote>& note, std::uint32_t bits) {
    const double scale = bits == 12 ? 0.25 : 1.0;
    if (const auto k = pef::note_numbers(note, kNoteBlack);
        k && k->size() == 4 && std::all_of(k->begin(), k->end(), [](double v) { return v < 16384; })) {
        BlackLevel bl;
        bl.repeat_rows = 2;
        bl.repeat_cols = 2;
        for (const double v : *k) bl.values.push_back(static_cast<float>(v * scale));
        return bl;
    }
    if (nrw_mark(note, 36)) {
        const auto b = *note->ifd.bytes(kNoteNrwInfo);
        const base::ByteReader r(
            b, note->order == tiff::ByteOrder::Big ? base::Endian::Big : base::Endian::Little);
        const std::uint32_t v = r.u32_at(32).value_or(0);
        // An NRW black level must lie below a quarter of the sample range, such as 1024 for 12
        // bits; otherwise zero is used. The shift is capped at 16 for odd bit depths.
        const std::uint64_t below = (std::uint64_t{1} << std::min(bits, 16u)) / 4;
        return BlackLevel::uniform(v < below ? static_cast<float>(v) : 0.0f);
    }
    return BlackLevel::uniform(0.0f);
}

}  // namespace

// The photometric test leaves out previews, which may also be stored as IFDs in the file. decode()
// handles a null result.
const tiff::Ifd* raw_ifd(const tiff::Tiff& t) {
    return vendor::largest_ifd(t, [](const tiff::Ifd& ifd) {
        return ifd.u64(tiff::tag::kPhotometricInterpretation) == tiff::tag::kPhotometricCfa;
    });
}

// Gets the samples by one of two routes, then derives levels, areas and metadata from them
// together with the maker note. Colour and crop notes that are absent or implausible fall back to
// defaults, whereas a missing linearization table fails a compressed file.
Result<RawImage> decode(std::span<const std::uint8_t> bytes) {
    auto parsed = tiff::Tiff::parse(bytes);
    if (!parsed) return fail(RawError::tiff(parsed.error()));
    const tiff::Tiff& t = *parsed;
    const tiff::Ifd* raw = raw_ifd(t);
    if (!raw) return fail(RawError::unsupported("NEF without a CFA image IFD"));
    auto info = raw->image();
    if (!info) return fail(RawError::tiff(info.error()));
    const std::uint32_t w = info->width, h = info->height;
    const std::uint32_t bits = info->bits_per_sample.empty() ? 0 : info->bits_per_sample[0];
    const bool big = t.order == tiff::ByteOrder::Big;
    const auto note = pef::maker_note(t, bytes);
    const auto chunks = info->chunks(bytes.size());
    // Asked before any samples are read, so an oversized image is refused before its buffer is
    // allocated.
    if (auto ok = memory_gate::admit(w, h); !ok) return fail(ok.error());

    RawData data;
    std::optional<Shortfall> shortfall;  // of the strips the strip reader reads
    if (info->compression == kCompressionNikon) {
        const auto tb = note ? note->ifd.bytes(kNoteLinearization) : std::nullopt;
        if (!tb)
            return fail(RawError::unsupported(
                fmt::format("{} compressed NEF without a linearization table (maker note 0x96)",
                            meta::makers::kNikon.name)));
        if (info->samples_per_pixel != 1)
            return fail(
                RawError::unsupported(fmt::format("{} compressed NEF with {} samples per pixel",
                                                  meta::makers::kNikon.name, info->samples_per_pixel)));
        // The maker note has its own byte order, which need not match that of the enclosing file.
        auto table = nefc::parse_table(*tb, note->order, bits);
        if (!table) return fail(table.error());
        if (chunks.empty()) return fail(RawError::corrupt("NEF: no image data"));
        // The chunks are treated as one continuous stream from the start of the first to the end
        // of the last, as the predictors run through the whole image.
        const std::uint64_t start = chunks.front().offset;
        const std::uint64_t last_end = chunks.back().offset + chunks.back().byte_count;
        // If offset plus length wraps around, the stream is taken to run to the end of the file.
        // The result is capped at the file size, and a start beyond it is caught by the next
        // check.
        const std::uint64_t end =
            std::min<std::uint64_t>(last_end < chunks.back().offset ? bytes.size() : last_end, bytes.size());
        if (end < start) return fail(RawError::corrupt("NEF: image data outside the file"));
        auto px = nefc::decode(bytes.subspan(start, end - start), w, h, bits, *table);
        if (!px) return fail(px.error());
        data = RawData(std::move(*px));
    } else {
        std::uint64_t row_bytes = 0;
        // Bytes per row, judged from the first chunk. The stored size, not just the bit depth tag,
        // decides how samples are packed.
        if (!chunks.empty())
            row_bytes = chunks.front().byte_count / std::max<std::uint32_t>(chunks.front().height, 1);
        const std::uint64_t per_row = std::uint64_t{info->samples_per_pixel} * w;
        tiffraw::Packing packing;
        // For 4000 12-bit samples, 8000 bytes or more means 16-bit words, and 6000 to 6499 means
        // packed 12-bit with some room for row padding. The 16-bit test must come first because it
        // applies at any bit depth.
        if (row_bytes >= 2 * per_row) {
            packing = tiffraw::Packing::Word16;
        } else if (bits == 12 && 12 * per_row <= 8 * row_bytes && 8 * row_bytes < 13 * per_row) {
            // The 32-bit word packing needs both the NRW mark and rows that are a whole number of
            // words.
            packing = nrw_mark(note, 4) && row_bytes % 4 == 0 ? tiffraw::Packing::Words32Msb
                                                              : tiffraw::Packing::MsbFirst;
        } else if (info->compression != tiff::tag::kCompressionNone || bits == 8 || bits == 16) {
            packing = tiffraw::Packing::MsbFirst;
        } else {
            // Uncompressed 14-bit samples packed tighter than two bytes each end up here.
            return fail(RawError::unsupported(
                fmt::format("NEF uncompressed packing ({} bytes per {}-sample row)", row_bytes, per_row)));
        }
        auto read = tiffraw::read_image(bytes, *info, big, packing);
        if (!read) return fail(read.error());
        // Rejecting float data here is what makes the std::get of a 16-bit buffer below valid.
        if (is_float(*read)) return fail(RawError::unsupported("float NEF"));
        data = std::move(*read);
        shortfall = tiffraw::shortfall(bytes, *info, packing);
    }
    // Refers into data, so everything that reads samples has to run before data is moved into the
    // image.
    const auto& samples = std::get<raster::PixelBuffer<std::uint16_t>>(data);

    RawImage img;
    img.width = w;
    img.height = h;
    img.channels = 1;
    img.bits_per_sample = bits;
    img.format = RawFormat::Nef;
    img.shortfall = shortfall;
    img.cfa = pef::cfa_from_tags(*raw).value_or(Cfa::bayer_static("RGGB"));
    img.black_level = black_level(note, bits);
    // The two values are red and blue gains relative to green at 1. If either is outside 0.1 to
    // 10, the multipliers stay unset.
    if (const auto wb = pef::note_numbers(note, kNoteWhiteBalance); wb && wb->size() >= 2) {
        const double r = (*wb)[0], b = (*wb)[1];
        if (r > 0.1 && r < 10 && b > 0.1 && b < 10)
            img.as_shot_multipliers =
                std::array<float, 3>{static_cast<float>(r), 1.0f, static_cast<float>(b)};
    }
    const float white = vendor::white_from_data(samples.span(), bits);
    img.white_levels = {white};
    // Narrows the areas but not the buffer: rows in data remain w samples long.
    const std::size_t k = kept_width(samples.span(), w, h, white);
    img.active_area = Rect{0, 0, k, h};
    img.default_crop = Rect{0, 0, k, h};
    if (const auto c = pef::note_numbers(note, kNoteCrop); c && c->size() == 4) {
        // Limiting the values to 32 bits makes the casts well defined, rejects NaN, and keeps x +
        // cw and y + ch from overflowing.
        const auto in_range = [](double v) { return v >= 0 && v <= 4294967295.0; };
        if (std::all_of(c->begin(), c->end(), in_range)) {
            const auto x = static_cast<std::uint64_t>((*c)[0]), y = static_cast<std::uint64_t>((*c)[1]);
            const auto cw = static_cast<std::uint64_t>((*c)[2]), ch = static_cast<std::uint64_t>((*c)[3]);
            // The crop must fit in the kept width. With k = 6016, x = 12 and cw = 6000 end at 6012
            // and are accepted, while x = 20 ends at 6020 and leaves the default crop equal to the
            // active area.
            if (cw != 0 && ch != 0 && x + cw <= k && y + ch <= h) img.default_crop = Rect{x, y, cw, ch};
        }
    }
    if (!t.ifds.empty()) img.orientation = pef::orientation(t.ifds.front());
    img.metadata = meta::from_tiff(t);
    // Set after the crop is final, so the metadata reports the cropped size and not that of the
    // sensor.
    img.metadata.width = static_cast<std::uint32_t>(img.default_crop.width);
    img.metadata.height = static_cast<std::uint32_t>(img.default_crop.height);
    img.data = std::move(data);
    // Run last because it needs the finished image, with its samples already in place.
    if (auto ok = img.check(true); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::vendor::nef
