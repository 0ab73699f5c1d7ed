// Panasonic RW2: 16-bit words, 128-bit packed or predictive blocks, and prefix-coded strips (raw
// format 8), with levels, crop, white balance and the lens distortion record of IFD0.
#include "rw2.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <meta/exif.hpp>
#include <meta/makers.hpp>
#include <raster/par_for.hpp>
#include <raster/par_rows.hpp>
#include <raw/vendor.hpp>
#include <tiff/tiff.hpp>

namespace vm::raw::vendor::rw2 {
namespace {

// IFD0 tags of the Panasonic container.
namespace ptag {
constexpr std::uint16_t kSensorWidth = 2, kSensorHeight = 3;
// The area runs from left and top inclusive to right and bottom exclusive, so its size is plain
// right - left by bottom - top.
constexpr std::uint16_t kSensorTop = 4, kSensorLeft = 5, kSensorBottom = 6, kSensorRight = 7;
constexpr std::uint16_t kCfaLayout = 9, kBitsPerSample = 10, kCompression = 11;
constexpr std::uint16_t kSaturationRed = 14, kSaturationGreen = 15, kSaturationBlue = 16;
// kIsoHigh is read only when kIso is absent, and both give way to an ISO already found in the
// metadata.
constexpr std::uint16_t kIso = 23, kIsoHigh = 55;
constexpr std::uint16_t kBlackRed = 28, kBlackGreen = 29, kBlackBlue = 30;
constexpr std::uint16_t kWbRed = 36, kWbGreen = 37, kWbBlue = 38;
constexpr std::uint16_t kRawFormat = 45;
constexpr std::uint16_t kCropTop = 47, kCropLeft = 48, kCropBottom = 49, kCropRight = 50;
// Holds a count of 17, then 17 pairs of code length and code, one pair per difference category.
constexpr std::uint16_t kCodeTable = 64;
constexpr std::uint16_t kStripOffsets = 68, kStripColumns = 69, kStripBits = 70, kStripWidths = 71,
                        kStripHeights = 72;
// kRawDataOffset takes precedence over kStripOffset when both are present.
constexpr std::uint16_t kStripOffset = 273, kOrientation = 274, kRawDataOffset = 280, kDistortion = 281;
}  // namespace ptag

// A section holds 1024 blocks of 16 bytes and is the unit of parallel decoding, because no
// predictor crosses a block.
constexpr std::size_t kSection = 16384;
// In split sections the bytes from here on come first in decoding order, followed by the 8184
// bytes stored before them.
constexpr std::size_t kSectionSplit = 8184;
constexpr std::size_t kBlock = 16;
constexpr std::uint64_t kWordsPerTask = 65536;

// Words and Plain samples stand alone. Step8 and TwoStart predict within one 16-byte block. Strips
// carry their predictors through a whole strip, so a strip can only be decoded from its start.
enum class Family { Words, Plain, Step8, TwoStart, Strips };

struct Storage {
    // storage_of fills this. per_block is the number of samples in a 16-byte block and stays 0 for
    // Words and Strips, which must not reach the block arithmetic that divides by it.
    Family family;
    unsigned per_block = 0;
    bool split = false;
    // Added to the black levels read from the tags, but not to the fallback level used when all
    // the tags are zero or absent.
    float black_offset = 0;
};

// start and length are bytes in the file, bits is the exact size of the code stream, and column is
// the strip's first column in the image.
struct Strip {
    std::uint64_t start = 0, length = 0, width = 0, height = 0, bits = 0, column = 0;
};

// A tag as unsigned 16-bit values (SHORT as is, BYTE/UNDEFINED as byte pairs, others clamped).
std::optional<std::vector<std::uint16_t>> u16_array(const tiff::Ifd& ifd, std::uint16_t tag, bool big) {
    const tiff::Value* v = ifd.value(tag);
    if (!v) return std::nullopt;
    if (auto s = v->elements<std::uint16_t>()) return *s;
    if (auto b = v->elements<std::uint8_t>()) {
        std::vector<std::uint16_t> out;
        out.reserve(b->size() / 2);
        // The bytes 01 02 give 0x0102 in a big-endian file and 0x0201 in a little-endian one. An
        // odd last byte is dropped.
        for (std::size_t i = 0; i + 1 < b->size(); i += 2)
            out.push_back(big ? static_cast<std::uint16_t>(((*b)[i] << 8) | (*b)[i + 1])
                              : static_cast<std::uint16_t>(((*b)[i + 1] << 8) | (*b)[i]));
        return out;
    }
    std::vector<std::uint16_t> out;
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        // An element that can't be read as a number counts as 0, as NaN does, so the positions of
        // the later elements don't shift.
        const auto f = v->get_f64(i).value_or(0.0);
        out.push_back(std::isnan(f) ? std::uint16_t{0}
                                    : static_cast<std::uint16_t>(std::clamp(f, 0.0, 65535.0)));
    }
    return out;
}

std::string hex_tag(std::uint16_t tag) {
    return fmt::format("0x{:04x}", tag);
}

// A format-8 list: count n (1..64), then n 16-bit entries or n 32-bit entries (low half first).
Result<std::vector<std::uint64_t>> list(const tiff::Ifd& ifd, std::uint16_t tag, bool big, bool wide) {
    auto a = u16_array(ifd, tag, big);
    if (!a) return fail(RawError::corrupt(fmt::format("RW2 format 8 without tag {}", hex_tag(tag))));
    const auto bad = [&] {
        return fail(RawError::corrupt(fmt::format("RW2 format 8: bad list in tag {}", hex_tag(tag))));
    };
    if (a->empty()) return bad();
    const std::size_t n = (*a)[0];
    if (n < 1 || n > 64) return bad();
    // The whole list must be present before it is read. With n = 2 that is 5 values when wide and
    // 3 when not; surplus values are ignored.
    const std::size_t need = wide ? 1 + 2 * n : 1 + n;
    if (a->size() < need) return bad();
    // A wide entry stored as 0x5678, 0x1234 becomes 0x12345678.
    std::vector<std::uint64_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = wide ? (std::uint64_t{(*a)[2 + 2 * i]} << 16) | (*a)[1 + 2 * i] : (*a)[1 + i];
    return out;
}

// strips lie in column order and tile the image width. codes has 4096 entries, indexed by the next
// 12 bits of a strip.
struct Format8 {
    std::vector<Strip> strips;
    std::vector<Code> codes;
};

// Checks the format 8 description completely before any sample is decoded. decode_strip relies on
// that: it copies its bytes and places its columns without testing them against the file or the
// image again.
Result<Format8> format8(const tiff::Ifd& ifd, bool big, std::uint64_t width, std::uint64_t height,
                        std::uint64_t file_size) {
    struct Fixed {
        std::uint16_t tag;
        std::vector<std::uint16_t> values;
    };
    // The decoder handles just one setting of these tags. An absent tag is accepted, while a
    // differing value is refused as unsupported rather than decoded under the wrong assumptions.
    const Fixed fixed[] = {
        {57, {6, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {58, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {59, {65535}},
        {60, {0}},
        {61, {0}},
        {62, {0}},
        {63, {0}},
        {65, {17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {67, {1}},
    };
    for (const Fixed& f : fixed) {
        auto a = u16_array(ifd, f.tag, big);
        if (a && *a != f.values)
            return fail(RawError::unsupported(fmt::format("{} raw format 8 with tag {} = [{}]",
                                                          meta::makers::kPanasonic.name, hex_tag(f.tag),
                                                          fmt::join(*a, ", "))));
    }
    auto offsets = list(ifd, ptag::kStripOffsets, big, true);
    if (!offsets) return fail(offsets.error());
    auto columns = list(ifd, ptag::kStripColumns, big, true);
    if (!columns) return fail(columns.error());
    auto bits = list(ifd, ptag::kStripBits, big, true);
    if (!bits) return fail(bits.error());
    auto widths = list(ifd, ptag::kStripWidths, big, false);
    if (!widths) return fail(widths.error());
    auto heights = list(ifd, ptag::kStripHeights, big, false);
    if (!heights) return fail(heights.error());
    const std::size_t n = offsets->size();
    if (columns->size() != n || bits->size() != n || widths->size() != n || heights->size() != n)
        return fail(RawError::corrupt("RW2 format 8: strip lists of different lengths"));
    Format8 out;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Strip s;
        s.start = (*offsets)[i];
        s.bits = (*bits)[i];
        // Rounds up to whole bytes, so 17 bits occupy 3 bytes.
        s.length = s.bits / 8 + (s.bits % 8 != 0 ? 1 : 0);
        s.width = (*widths)[i];
        s.height = (*heights)[i];
        s.column = (*columns)[i];
        // Start and length come from 32-bit entries, so their 64-bit sum can't wrap. Requiring
        // column to equal the widths so far rules out gaps and overlaps, which lets decode_samples
        // run the strips in parallel on one buffer.
        if (s.start + s.length > file_size || s.height != height || s.width == 0 || s.column != sum)
            return fail(
                RawError::corrupt(fmt::format("RW2 format 8: strip {} outside the image or file", i)));
        sum += s.width;
        out.strips.push_back(s);
    }
    if (sum != width)
        return fail(
            RawError::corrupt(fmt::format("RW2 format 8: strips cover {} of {} columns", sum, width)));
    auto table = u16_array(ifd, ptag::kCodeTable, big);
    // The count plus 17 pairs makes 35 values, hence more than 34.
    if (!table || table->size() <= 34 || (*table)[0] != 17)
        return fail(RawError::corrupt("RW2 format 8: bad code table"));
    auto codes = code_table(std::span(*table).subspan(1, 34));
    if (!codes) return fail(codes.error());
    out.codes = std::move(*codes);
    return out;
}

// Saturating signed 32-bit addition.
std::int32_t add_sat(std::int32_t a, std::int32_t b) {
    // The sum is formed in 64 bits, where two 32-bit values can't overflow, and is then clamped. A
    // long run of large differences in a damaged strip so sticks at the limit.
    const std::int64_t s = std::int64_t{a} + b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint16_t clamp16(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

// Swaps the nibbles, then the bit pairs, then the single bits: 0x01 becomes 0x10, 0x40 and finally
// 0x80.
std::uint8_t reverse_bits(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Decodes one format-8 strip into its columns of `out` (image width `width`); with `out` empty the
// values are not stored (a run that only looks for the strip's error).
Result<void> decode_strip(const Strip& s, std::span<const std::uint8_t> file, std::span<const Code> codes,
                          std::span<std::uint16_t> out, std::size_t width) {
    // A private copy, because the bits of each byte are reversed in place while the input is
    // read-only and shared by the parallel strips.
    std::vector<std::uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(s.start),
                                   file.begin() + static_cast<std::ptrdiff_t>(s.start + s.length));
    for (auto& b : data) b = reverse_bits(b);
    base::BitReader br(data);
    std::uint64_t consumed = 0;
    // pred holds one running value for each position of a 2×2 cell, so every CFA colour position
    // is predicted from itself. carry keeps the values of the first cell in the row pair above.
    std::array<std::int32_t, 4> carry{}, pred{};
    // Odd sizes round up: a width of 5 takes 3 cells per row pair. The surplus samples are still
    // coded and must be read to stay in step, but they aren't stored.
    const std::uint64_t pairs_r = (s.height + 1) / 2, pairs_c = (s.width + 1) / 2;
    for (std::uint64_t rp = 0; rp < pairs_r; ++rp) {
        // A row pair continues from the start of the pair above, not from its right end, so
        // prediction stays between neighbouring samples.
        pred = carry;
        for (std::uint64_t cp = 0; cp < pairs_c; ++cp) {
            for (unsigned k = 0; k < 4; ++k) {
                // The table is indexed by 12 bits whatever the code's length; only the code's own
                // bits are then consumed.
                const Code c = codes[br.peek(12)];
                // A zero length marks a bit pattern that no category's code covers. Going on would
                // consume nothing and lose the position in the stream.
                if (c.length == 0)
                    return fail(
                        RawError::corrupt(fmt::format("RW2 format 8: invalid code in row {}", 2 * rp)));
                br.consume(c.length);
                consumed += c.length;
                std::int32_t t = 0;
                const unsigned l = c.category;
                if (l != 0) {
                    t = static_cast<std::int32_t>(br.get(l));
                    consumed += l;
                    // The lower half of the l-bit range stands for negative differences. With l =
                    // 3, a raw 5 stays 5, while a raw 2 becomes 2 - 8 + 1 = -5. Category 0 has no
                    // extra bits and means no change.
                    if (t < (1 << (l - 1))) t = t - (1 << l) + 1;
                }
                pred[k] = add_sat(pred[k], t);
                // The cell is coded column by column: k = 0 and 1 are its left column from top to
                // bottom, k = 2 and 3 its right one.
                const std::uint64_t r = 2 * rp + (k & 1), col = 2 * cp + (k >> 1);
                if (!out.empty() && r < s.height && col < s.width)
                    out[r * width + s.column + col] = clamp16(pred[k]);
            }
            // Saved before the next cell changes pred, and without the 16-bit clamp applied to the
            // stored samples.
            if (cp == 0) carry = pred;
        }
        // The bit count is compared once per row pair, so an overrun is reported after the pair in
        // which it happened. s.bits is exact and thus stricter than the byte length, which may
        // include padding.
        if (consumed > s.bits)
            return fail(RawError::corrupt(
                fmt::format("RW2 format 8: strip data ends at row {} of {}", 2 * rp, s.height)));
    }
    return {};
}

// The 128-bit little-endian block as two halves and its n-bit field at p.
struct Block {
    std::uint64_t lo = 0, hi = 0;
    // Bits are counted from the lowest bit of byte 0. A field may cross the halves: p = 60 with n
    // = 12 takes 4 bits from lo and 8 from hi. p = 0 has its own branch because shifting hi by 64
    // would be undefined. p must be below 128 and n at most 32.
    std::uint32_t field(unsigned p, unsigned n) const {
        std::uint64_t v;
        if (p >= 64)
            v = hi >> (p - 64);
        else if (p == 0)
            v = lo;
        else
            v = (lo >> p) | (hi << (64 - p));
        return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
    }
};

Block load_block(const std::uint8_t* b) {
    Block k;
    // Going from the last byte down leaves byte 0 in the lowest bits, whatever the byte order of
    // the host.
    for (int i = 7; i >= 0; --i) {
        k.lo = (k.lo << 8) | b[i];
        k.hi = (k.hi << 8) | b[8 + i];
    }
    return k;
}

// Reads fields from the top of a block down.
struct TopDown {
    const Block& b;
    unsigned p = 128;
    std::uint32_t take(unsigned n) {
        // Moves down first and then reads, so the first take(8) returns bits 120 to 127. The
        // position stops at 0 instead of wrapping.
        p = p > n ? p - n : 0;
        return b.field(p, n);
    }
};

// m is the weight of one coded step. It has to be a power of two, since m - 1 serves as the mask
// for the low bits kept from the predictor. wide makes each nonzero code an absolute value,
// however large the predictor is.
struct StepMode {
    std::int32_t m;
    bool wide;
};
constexpr StepMode kSteps[4] = {{1, false}, {2, false}, {4, false}, {16, true}};

// Samples are packed from the lowest bit up: ten of 12 bits fill 120 bits and nine of 14 bits fill
// 126. The bits left at the top are ignored.
void plain_block(const Block& b, unsigned bits, unsigned count, std::uint16_t* out) {
    for (unsigned j = 0; j < count; ++j) out[j] = static_cast<std::uint16_t>(b.field(j * bits, bits));
}

// Even and odd samples have separate predictors, as neighbours of the same colour lie two columns
// apart. Each predictor starts at its first nonzero byte with a 12-bit value. Two starts of 12
// bits, four modes of 2 and twelve codes of 8 add up to exactly 128 bits.
void step8_block(const Block& b, unsigned count, std::uint16_t* out) {
    TopDown rd{b};
    std::int32_t pred[2] = {0, 0};
    bool started[2] = {false, false};
    StepMode mode = kSteps[0];
    for (unsigned j = 0; j < 14; ++j) {
        // A new step mode precedes samples 2, 5, 8 and 11 and holds for three samples. Samples 0
        // and 1 can only start a predictor, so they don't use the mode.
        if (j == 2 || j == 5 || j == 8 || j == 11) mode = kSteps[rd.take(2)];
        std::int32_t& p = pred[j & 1];
        bool& st = started[j & 1];
        const auto n = static_cast<std::int32_t>(rd.take(8));
        std::int32_t v = 0;
        if (st) {
            // A zero code repeats the predictor.
            if (n != 0) {
                // A small predictor is replaced and a larger one adjusted. With m = 4, p = 301 and
                // n = 100 give 1 + 400 = 401, while p = 1001 and n = 130 give 1001 + 2 * 4 = 1009.
                // The threshold of 128 * m keeps the largest downward step from going below zero.
                if (p < 128 * mode.m || mode.wide)
                    p = (p & (mode.m - 1)) + n * mode.m;
                else
                    p = p + (n - 128) * mode.m;
            }
            v = p < 1 ? 0 : p;
        } else if (n != 0 || j > 11) {
            const auto low = static_cast<std::int32_t>(rd.take(4));
            p = n * 16 + low;
            st = n != 0;
            v = p;
        }
        // At the end of the image count may be below 14. The block is still read through, but only
        // the wanted samples are written.
        if (j < count) out[j] = clamp16(v);
    }
}

// Unlike step8_block, both predictors are stored in full at the top. The 12-bit layout uses 24 + 4
// * 2 + 12 * 8 = 128 bits for 14 samples, the 14-bit layout 28 + 3 * 2 + 9 * 10 = 124 bits for 11.
void two_start_block(const Block& b, unsigned bits, unsigned count, std::uint16_t* out) {
    const bool b14 = bits == 14;
    // w is the width of a start value and d that of a code. 1 << shift is half the range of a code
    // and equals -bias.
    const unsigned w = b14 ? 14 : 12, d = b14 ? 10 : 8, shift = b14 ? 9 : 7;
    const std::int32_t bias = b14 ? -512 : -128;
    const unsigned total = b14 ? 11 : 14;
    TopDown rd{b};
    std::int32_t pred[2];
    pred[0] = static_cast<std::int32_t>(rd.take(w));
    pred[1] = static_cast<std::int32_t>(rd.take(w));
    std::uint16_t v[14];
    v[0] = clamp16(pred[0]);
    v[1] = clamp16(pred[1]);
    for (unsigned j = 2; j < total; j += 3) {
        const StepMode mode = kSteps[rd.take(2)];
        for (unsigned i = j; i < j + 3; ++i) {
            std::int32_t& p = pred[i & 1];
            const auto n = static_cast<std::int32_t>(rd.take(d));
            if (n != 0) {
                // For 14 bits with m = 2, p = 1001 lies below 1024, so n = 600 gives 1 + 1200 =
                // 1201. p = 3001 lies above, so n = 500 gives 3001 - 12 * 2 = 2977.
                if (mode.wide || p < (mode.m << shift))
                    p = (p & (mode.m - 1)) + mode.m * n;
                else
                    p = p + (n + bias) * mode.m;
            }
            v[i] = clamp16(p);
        }
    }
    std::copy_n(v, std::min(count, total), out);
}

// Decodes the block families into `out`, one task per 16,384-byte section.
void decode_blocks(std::span<const std::uint8_t> data, const Storage& st, unsigned bits,
                   std::span<std::uint16_t> out) {
    // With 14 samples per block a section yields 14,336 samples. Cutting the output at this size
    // makes task number sec match section number sec of the input.
    const std::size_t per_section = (kSection / kBlock) * st.per_block;
    raster::par_rows(out, per_section, [&](std::size_t sec, std::span<std::uint16_t> dst) {
        const std::size_t start = sec * kSection;
        // The bytes left for this section, 0 once the data has ended; the inner min keeps the
        // unsigned subtraction from wrapping.
        const std::size_t len = std::min(kSection, data.size() - std::min(data.size(), start));
        std::array<std::uint8_t, kSection> buf{};
        const std::uint8_t* src = data.data() + std::min(start, data.size());
        // The halves have to be joined before the section is cut into blocks: the first part is
        // 8200 bytes, so one block takes 8 bytes from each side of the seam. A section shorter
        // than 16,384 bytes is read in stored order.
        if (st.split && len == kSection) {
            std::copy(src + kSectionSplit, src + kSection, buf.begin());
            std::copy(src, src + kSectionSplit, buf.begin() + (kSection - kSectionSplit));
            src = buf.data();
        }
        // 14 is the largest per_block that storage_of hands out.
        std::uint16_t tmp[14];
        for (std::size_t blk = 0; blk * st.per_block < dst.size(); ++blk) {
            const std::size_t at = blk * st.per_block;
            const auto count = static_cast<unsigned>(std::min<std::size_t>(st.per_block, dst.size() - at));
            // A block that isn't wholly inside the data gives zeros instead of a read past the
            // end. fill_defects treats zeros as missing samples.
            if ((blk + 1) * kBlock > len) {
                std::fill_n(dst.data() + at, count, std::uint16_t{0});
                continue;
            }
            const Block b = load_block(src + blk * kBlock);
            switch (st.family) {
                case Family::Plain:
                    plain_block(b, bits, count, tmp);
                    break;
                case Family::Step8:
                    step8_block(b, count, tmp);
                    break;
                // TwoStart; decode_samples sends Words and Strips elsewhere.
                default:
                    two_start_block(b, bits, count, tmp);
                    break;
            }
            std::copy_n(tmp, count, dst.data() + at);
        }
    });
}

void decode_words(std::span<const std::uint8_t> data, unsigned bits, std::span<std::uint16_t> out) {
    // Samples sit in the high bits of their word: at 12 bits the shift is 4 and 0xABC0 becomes
    // 0xABC. storage_of limits bits to 12 to 16, so the shift stays within 0 to 4.
    const unsigned shift = 16 - bits;
    raster::par_rows(out, kWordsPerTask, [&](std::size_t task, std::span<std::uint16_t> dst) {
        // Not bounded here: decode has already checked that data holds two bytes for each pixel.
        const std::uint8_t* p = data.data() + task * kWordsPerTask * 2;
        for (std::size_t i = 0; i < dst.size(); ++i)
            dst[i] = static_cast<std::uint16_t>((p[2 * i] | (p[2 * i + 1] << 8)) >> shift);
    });
}

// Treats a zero inside the area as missing and replaces it by the mean of its nonzero neighbours
// two samples away, which have the same colour in a Bayer pattern. Work is in place from the top
// left, so a filled value can help to fill later ones.
void fill_defects(std::span<std::uint16_t> s, std::size_t width, const Rect& area) {
    const std::size_t rows = s.size() / width;
    for (std::size_t y = area.y; y < area.y + area.height; ++y) {
        if ((y + 1) * width > s.size()) break;
        std::uint16_t* row = s.data() + y * width;
        // Most rows can be passed over cheaply: without a zero there is nothing to fill.
        if (std::find(row + area.x, row + area.x + area.width, std::uint16_t{0}) == row + area.x + area.width)
            continue;
        for (std::size_t x = area.x; x < area.x + area.width; ++x) {
            if (row[x] != 0) continue;
            std::uint32_t sum = 0, n = 0;
            const auto add = [&](std::uint16_t v) {
                if (v != 0) sum += v, ++n;
            };
            // Neighbours may lie outside the area, but not outside the image. 100, 104 and 108
            // with a fourth neighbour of 0 give 312 / 3 = 104.
            if (x >= 2) add(row[x - 2]);
            if (x + 2 < width) add(row[x + 2]);
            if (y >= 2) add(s[(y - 2) * width + x]);
            if (y + 2 < rows) add(s[(y + 2) * width + x]);
            // With no nonzero neighbour the sample stays 0.
            if (n != 0) row[x] = static_cast<std::uint16_t>(sum / n);
        }
    }
}

// Copies a subset of the area's rows as input for the white level estimate. A height of 4000 gives
// a step of 7 and 572 rows, and no height gives more than 1023.
std::vector<std::uint16_t> active_rows(std::span<const std::uint16_t> s, std::size_t width, const Rect& a) {
    std::vector<std::uint16_t> out;
    const std::size_t step = std::max<std::size_t>(a.height / 512, 1);
    for (std::size_t y = a.y; y < a.y + a.height; y += step) {
        const std::size_t begin = y * width + a.x;
        if (begin + a.width > s.size()) continue;
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(begin),
                   s.begin() + static_cast<std::ptrdiff_t>(begin + a.width));
    }
    return out;
}

// Solves the 4×4 system by Gaussian elimination with partial pivoting.
std::optional<std::array<double, 4>> solve4(std::array<std::array<double, 5>, 4> m) {
    for (std::size_t c = 0; c < 4; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < 4; ++r)
            if (std::abs(m[r][c]) > std::abs(m[piv][c])) piv = r;
        std::swap(m[c], m[piv]);
        // After the swap this is the largest candidate in its column. If it is NaN or practically
        // zero the system has no usable solution, and dividing by it would spread garbage.
        if (std::isnan(m[c][c]) || std::abs(m[c][c]) <= 1e-300) return std::nullopt;
        for (std::size_t r = c + 1; r < 4; ++r) {
            const double f = m[r][c] / m[c][c];
            for (std::size_t k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
        }
    }
    std::array<double, 4> x{};
    // Back substitution from the last row up; i takes the values 3, 2, 1 and 0, and each row needs
    // only the unknowns already found.
    for (std::size_t i = 4; i-- > 0;) {
        double v = m[i][4];
        for (std::size_t k = i + 1; k < 4; ++k) v -= m[i][k] * x[k];
        x[i] = v / m[i][i];
    }
    return x;
}

}  // namespace

// Expands the (length, code) pairs into a direct lookup by 12 bits, so decode_strip finds category
// and length in one step. Missing pairs count as length 0, that is, as unused categories.
Result<std::vector<Code>> code_table(std::span<const std::uint16_t> pairs) {
    constexpr std::size_t kCategories = 17;
    std::array<unsigned, kCategories> len{}, code{};
    for (std::size_t c = 0; c < kCategories; ++c) {
        len[c] = 2 * c < pairs.size() ? pairs[2 * c] : 0;
        code[c] = 2 * c + 1 < pairs.size() ? pairs[2 * c + 1] : 0;
    }
    std::vector<Code> table(4096);
    for (std::size_t c = 0; c < kCategories; ++c) {
        const unsigned l = len[c];
        // A longer code couldn't be told apart by the 12-bit index.
        if (l > 12) return fail(RawError::unsupported(fmt::format("RW2 format 8: {}-bit code", l)));
        if (l != 0 && code[c] >= (1u << l))
            return fail(RawError::corrupt("RW2 format 8: code longer than its length"));
        if (l == 0) continue;
        bool reachable = true;
        for (std::size_t o = 0; o < kCategories; ++o) {
            // Entries that are invalid themselves are skipped here, as they raise their own error
            // in the outer loop.
            if (o == c || len[o] == 0 || len[o] > 12 || code[o] >= (1u << len[o])) continue;
            if (len[o] == l && code[o] == code[c])
                return fail(RawError::corrupt("RW2 format 8: two categories with the same code"));
            // A shorter code that begins this one would match first, so this category gets no
            // entries. For example, code 10 of length 2 hides 101 of length 3, because 101 >> 1 is
            // 10.
            if (len[o] < l && (code[c] >> (l - len[o])) == code[o]) reachable = false;
        }
        if (!reachable) continue;
        // All indexes that begin with the code map to it: code 5 of length 3 fills the 512 entries
        // from 5 << 9 = 2560 to 3071.
        const unsigned first = code[c] << (12 - l), count = 1u << (12 - l);
        for (unsigned i = first; i < first + count; ++i)
            table[i] = Code{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(l)};
    }
    return table;
}

// Turns the record's radial polynomial into its inverse, fitted as k0·x + k1·x³ + k2·x⁵ + k3·x⁷
// with x = 1 at the corner. Yields nothing when the record is short, has no effect, is implausible
// or can't be fitted well.
std::optional<std::array<double, 4>> distortion(std::span<const std::uint8_t> rec, std::size_t width,
                                                std::size_t height) {
    if (rec.size() < 26) return std::nullopt;
    // Little-endian regardless of the byte order of the container, which isn't passed in.
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(rec[at] | (rec[at + 1] << 8)); };
    const auto s16 = [&](std::size_t at) { return static_cast<double>(static_cast<std::int16_t>(u16(at))); };
    if ((u16(14) & 0xF) != 1) return std::nullopt;
    // Coefficients are signed fixed point: 16384 stands for 0.5.
    const double a = s16(16) / 32768.0, b4 = s16(8) / 32768.0, c = s16(22) / 32768.0;
    const double scale = 1.0 + s16(10) / 32768.0;
    const double n = u16(24);
    if (a == 0 && b4 == 0 && c == 0 && scale == 1.0) return std::nullopt;
    const auto f = [&](double r) {
        const double r2 = r * r;
        return r * (1 + a * r2 + b4 * r2 * r2 + c * r2 * r2 * r2);
    };
    // Half the diagonal in pixels, from the centre to a corner pixel.
    const double big_r =
        std::hypot(static_cast<double>(width) - 1.0, static_cast<double>(height) - 1.0) / 2.0;
    // The comparisons are negated so that a NaN fails too. n has to lie between half and twice the
    // half diagonal, which also keeps the divisions by n and big_r well defined.
    if (!(big_r >= 1) || !(n >= big_r / 2) || !(n <= 2 * big_r) || !(scale >= 0.75) || !(scale <= 1.25))
        return std::nullopt;
    const double target = scale * big_r / n;
    // The smallest scanned radius at which f reaches target; it is the upper bound for the
    // bisection below.
    std::optional<double> limit;
    double prev = f(0);
    for (int i = 1; i <= 4096; ++i) {
        const double r = i * 3.0 * target / 4096.0;
        const double v = f(r);
        // f must rise over the whole scanned range, up to three times target, or its inverse would
        // not be unique.
        if (std::isnan(v) || !(v > prev)) return std::nullopt;
        prev = v;
        if (!limit && v >= target) limit = r;
    }
    if (!limit) return std::nullopt;
    std::array<double, 65> xs{}, ys{};
    for (int k = 0; k <= 64; ++k) {
        const double x = k / 64.0, want = x * target;
        double lo = 0, hi = *limit;
        // Sixty halvings narrow the bracket to about the precision of a double. f is increasing up
        // to limit, so the root stays between lo and hi.
        for (int it = 0; it < 60; ++it) {
            const double mid = (lo + hi) / 2;
            (f(mid) < want ? lo : hi) = mid;
        }
        xs[k] = x;
        // Scaled back to units of the half diagonal. With a, b4 and c zero and a scale of 1.02,
        // f(r) = r, so ys is 1.02 * x and the fit gives 1.02, 0, 0, 0.
        ys[k] = (lo + hi) / 2 * n / big_r;
    }
    // Normal equations of a least-squares fit over the 65 points. Only odd powers are used, so the
    // centre maps to itself.
    std::array<std::array<double, 5>, 4> m{};
    for (int k = 0; k <= 64; ++k) {
        std::array<double, 4> p{};
        for (int i = 0; i < 4; ++i) p[i] = std::pow(xs[k], 2 * i + 1);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) m[i][j] += p[i] * p[j];
            m[i][4] += p[i] * ys[k];
        }
    }
    auto coef = solve4(m);
    if (!coef) return std::nullopt;
    double worst = 0;
    for (int k = 0; k <= 64; ++k) {
        double fit = 0;
        for (int i = 0; i < 4; ++i) fit += (*coef)[i] * std::pow(xs[k], 2 * i + 1);
        const double e = std::abs(fit - ys[k]);
        // A NaN error is turned into infinity, because a NaN would lose each comparison and leave
        // worst looking good.
        if (std::isnan(e) || e > worst) worst = std::isnan(e) ? INFINITY : e;
    }
    // The limit is a fraction of the half diagonal: at 3000 pixels, 0.001 is 3 pixels.
    if (!(worst <= 0.001)) return std::nullopt;
    return coef;
}

namespace {

// How the samples are stored, from the raw format tag and the bit depth; without the tag, 16-bit words.
Result<Storage> storage_of(const tiff::Ifd& ifd, unsigned bits) {
    Storage st{Family::Words};
    // Each format accepts only the bit depths that its block layout is written for; the decoders
    // rely on this and don't check bits again.
    if (auto rf = ifd.u16(ptag::kRawFormat)) {
        const auto bad = [&] {
            return fail(RawError::unsupported(fmt::format("{} raw format {} with {}-bit samples",
                                                          meta::makers::kPanasonic.name, *rf, bits)));
        };
        switch (*rf) {
            case 2:
                if (bits != 12) return bad();
                st = {Family::Plain, 10, false, 0};
                break;
            case 4:
                if (bits != 12) return bad();
                st = {Family::Step8, 14, true, 15};
                break;
            case 5:
                if (bits != 12 && bits != 14) return bad();
                st = {Family::Plain, bits == 12 ? 10u : 9u, true, 0};
                break;
            case 6:
                if (bits != 12 && bits != 14) return bad();
                st = {Family::TwoStart, bits == 12 ? 14u : 11u, false, 15};
                break;
            case 7:
                if (bits != 14) return bad();
                st = {Family::Plain, 9, false, 0};
                break;
            case 8:
                if (bits < 12 || bits > 16) return bad();
                st = {Family::Strips, 0, false, 0};
                break;
            default:
                return bad();
        }
    } else {
        const auto comp = ifd.u16(ptag::kCompression);
        // The bounds on bits also protect the shift in decode_words.
        if (!(comp && (*comp == 34828 || *comp == 34830) && bits >= 12 && bits <= 16))
            return fail(RawError::unsupported(
                fmt::format("{} raw without a raw format (compression {})", meta::makers::kPanasonic.name,
                            comp ? fmt::format("Some({})", *comp) : std::string("None"))));
    }
    return st;
}

// The sensor's active area, clamped to the image; the whole image without a usable one.
Rect active_area(const tiff::Ifd& ifd, std::uint64_t width, std::uint64_t height) {
    Rect area{0, 0, width, height};
    auto top = ifd.u64(ptag::kSensorTop), left = ifd.u64(ptag::kSensorLeft);
    auto bottom = ifd.u64(ptag::kSensorBottom), right = ifd.u64(ptag::kSensorRight);
    if (top && left && bottom && right && *bottom > *top && *right > *left) {
        Rect a;
        // A left edge beyond the image is clamped to width, which leaves a width of 0 and so falls
        // back to the whole image. A right edge beyond it is cut: left 10 and right 200 in a width
        // of 100 give 90.
        a.x = std::min<std::uint64_t>(*left, width);
        a.y = std::min<std::uint64_t>(*top, height);
        a.width = std::min<std::uint64_t>(width - a.x, *right - *left);
        a.height = std::min<std::uint64_t>(height - a.y, *bottom - *top);
        if (a.width != 0 && a.height != 0) area = a;
    }
    return area;
}

// The default crop relative to the active area: the crop tags when they lie inside it, else all of it.
Rect default_crop(const tiff::Ifd& ifd, const Rect& area) {
    // The tags use sensor coordinates. With an area starting at x = 8, a crop left of 20 becomes
    // 12. A crop that sticks out of the area is dropped entirely, not clipped.
    auto top = ifd.u64(ptag::kCropTop), left = ifd.u64(ptag::kCropLeft);
    auto bottom = ifd.u64(ptag::kCropBottom), right = ifd.u64(ptag::kCropRight);
    if (top && left && bottom && right && *bottom > *top && *right > *left && *left >= area.x &&
        *top >= area.y && *right <= area.x + area.width && *bottom <= area.y + area.height)
        return Rect{*left - area.x, *top - area.y, *right - *left, *bottom - *top};
    return Rect{0, 0, area.width, area.height};
}

// Every value takes at least the shortest code: a strip with fewer bits must fail, and is run without
// output to find its error before the image is allocated.
Result<void> check_short_strips(const Format8& f8, std::span<const std::uint8_t> bytes, std::uint64_t width) {
    unsigned shortest = 0;
    for (const Code& c : f8.codes)
        if (c.length != 0 && (shortest == 0 || c.length < shortest)) shortest = c.length;
    for (const Strip& s : f8.strips) {
        // Counts the surplus samples of odd sizes too, since they are coded as well. A 5×4 strip
        // has 2 * 3 cells and so 24 values.
        const std::uint64_t values = 4 * ((s.height + 1) / 2) * ((s.width + 1) / 2);
        // With a shortest code of 2 bits, 46 bits hold at most 23 values, too few for 24. A table
        // without any code also takes this path.
        if (shortest == 0 || s.bits / shortest < values)
            if (auto r = decode_strip(s, bytes, f8.codes, {}, width); !r) return fail(r.error());
    }
    return {};
}

// The samples of the whole sensor, defects filled.
Result<raster::PixelBuffer<std::uint16_t>> decode_samples(std::span<const std::uint8_t> bytes,
                                                          std::span<const std::uint8_t> data,
                                                          const std::optional<Format8>& f8, const Storage& st,
                                                          unsigned bits, std::uint64_t width,
                                                          const Rect& area, std::uint64_t pixels) {
    raster::PixelBuffer<std::uint16_t> samples(pixels);
    std::span<std::uint16_t> out(samples.data(), samples.size());
    if (st.family == Family::Words) {
        decode_words(data, bits, out);
    } else if (st.family == Family::Strips) {
        const auto& strips = f8->strips;
        // One slot per strip, so the tasks don't share a variable. Scanning the slots in order
        // afterwards reports the leftmost failing strip, whichever task finished first.
        std::vector<std::optional<RawError>> errors(strips.size());
        raster::par_for(errors.size(), [&](std::size_t i) {
            if (auto r = decode_strip(strips[i], bytes, f8->codes, out, width); !r) errors[i] = r.error();
        });
        for (auto& e : errors)
            if (e) return fail(*e);
    } else {
        decode_blocks(data, st, bits, out);
    }
    // Runs after all tasks are done, because it reads neighbours across the borders of strips and
    // sections.
    fill_defects(out, width, area);
    return samples;
}

// The CFA from the layout tag, the black levels (15 when no tag gives one) and the white level: from the
// samples when there are any, else from the saturation tags.
void set_levels(RawImage& img, const tiff::Ifd& ifd, const Storage& st, unsigned bits, const Rect& area,
                bool header_only) {
    const char* layout = "RGGB";
    // An absent or unknown layout value is taken as RGGB.
    switch (ifd.u16(ptag::kCfaLayout).value_or(1)) {
        case 2:
            layout = "GRBG";
            break;
        case 3:
            layout = "GBRG";
            break;
        case 4:
            layout = "BGGR";
            break;
        default:
            break;
    }
    // The layout describes the sensor's corner, so it is shifted to begin at the active area's
    // first pixel.
    img.cfa = Cfa::bayer_static(layout).shifted(area.x, area.y);
    std::array<float, 3> black{};
    const std::uint16_t black_tags[3] = {ptag::kBlackRed, ptag::kBlackGreen, ptag::kBlackBlue};
    for (int i = 0; i < 3; ++i) {
        const double v = ifd.f64(black_tags[i]).value_or(0.0);
        black[i] = std::isfinite(v) && v > 0 ? static_cast<float>(v) : 0.0f;
    }
    // The offset applies to all three colours as soon as one tag is nonzero: a tag of 128 with an
    // offset of 15 gives 143.
    if (black[0] == 0 && black[1] == 0 && black[2] == 0)
        black = {15, 15, 15};
    else
        for (auto& b : black) b += st.black_offset;
    img.black_level = BlackLevel{{}, {}, {}, 2, 2};
    // The pattern holds colour indexes, which pick the level for each position of the 2×2 cell.
    for (std::size_t i = 0; i < 4; ++i) img.black_level.values.push_back(black[img.cfa->pattern[i]]);

    const auto ceiling = static_cast<float>((std::uint64_t{1} << std::min(bits, 16u)) - 1);
    float white = ceiling;
    // img.data must already hold the samples here. Only rows of the active area are looked at, so
    // the masked border doesn't influence the white level.
    if (!header_only) {
        const auto& s = std::get<raster::PixelBuffer<std::uint16_t>>(img.data);
        white = vendor::white_from_data(
            active_rows(std::span<const std::uint16_t>(s.data(), s.size()), img.width, area), bits);
    } else {
        for (std::uint16_t tg : {ptag::kSaturationRed, ptag::kSaturationGreen, ptag::kSaturationBlue})
            if (auto v = ifd.f64(tg)) {
                const auto f = static_cast<float>(*v);
                // The lowest usable tag wins, so that no colour is taken as unsaturated above its
                // limit. At 12 bits, tags of 4000 and 5000 give 4000, because 5000 exceeds the
                // ceiling of 4095.
                if (f > 0 && f <= ceiling) white = std::min(white, f);
            }
    }
    float mean_black = 0;
    for (float v : img.black_level.values) mean_black += v;
    mean_black /= 4;
    // A white level at or below the mean black would leave no positive range, so the full scale is
    // used instead.
    img.white_levels = {mean_black < white ? white : ceiling};
}

// White balance, metadata, orientation and the lens distortion record.
void set_description(RawImage& img, const tiff::Tiff& t, const tiff::Ifd& ifd, const Rect& area) {
    {
        auto r = ifd.f64(ptag::kWbRed), g = ifd.f64(ptag::kWbGreen), b = ifd.f64(ptag::kWbBlue);
        // Multipliers are relative to green, so green must be positive: 520, 260 and 390 give 2.0,
        // 1.0 and 1.5.
        if (r && g && b && *r > 0 && *g > 0 && *b > 0)
            img.as_shot_multipliers =
                std::array<float, 3>{static_cast<float>(*r / *g), 1.0f, static_cast<float>(*b / *g)};
    }
    img.metadata = meta::from_tiff(t);
    if (!img.metadata.iso) {
        auto iso = ifd.contains(ptag::kIso) ? ifd.u32(ptag::kIso) : ifd.u32(ptag::kIsoHigh);
        // An ISO of 0 counts as unknown.
        if (iso && *iso != 0) img.metadata.iso = *iso;
    }
    // Reports the size of the default crop, not of the sensor, so default_crop must be set before
    // this call.
    img.metadata.width =
        static_cast<std::uint32_t>(std::min<std::size_t>(img.default_crop.width, UINT32_MAX));
    img.metadata.height =
        static_cast<std::uint32_t>(std::min<std::size_t>(img.default_crop.height, UINT32_MAX));
    if (auto o = ifd.u16(ptag::kOrientation); o && *o >= 1 && *o <= 8)
        img.orientation = static_cast<std::uint8_t>(*o - 1);

    if (auto rec = ifd.bytes(ptag::kDistortion))
        if (auto k = distortion(*rec, area.width, area.height)) {
            op::WarpRectilinear w;
            w.planes.push_back({(*k)[0], (*k)[1], (*k)[2], (*k)[3], 0.0, 0.0});
            img.opcodes.list3.push_back(std::move(w));
        }
}

}  // namespace

// Checks sizes, storage and data length before allocating any samples, then fills the image in a
// fixed order: geometry, samples, levels, description. header_only skips the decoding but still
// requires the raw data to be complete.
Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only) {
    auto parsed = tiff::Tiff::parse(bytes);
    if (!parsed) return fail(RawError::tiff(parsed.error()));
    const tiff::Tiff& t = *parsed;
    if (t.ifds.empty()) return fail(RawError::corrupt("RW2 without IFD0"));
    const tiff::Ifd& ifd = t.ifds.front();
    const std::uint64_t width = ifd.u64(ptag::kSensorWidth).value_or(0);
    const std::uint64_t height = ifd.u64(ptag::kSensorHeight).value_or(0);
    if (width == 0 || height == 0) return fail(RawError::corrupt("RW2 without sensor size"));
    // Each side is tested on its own before the product is considered.
    if (width > kMaxSamples || height > kMaxSamples || width * height > kMaxSamples)
        return fail(RawError::limit("image too large"));
    const unsigned bits = ifd.u32(ptag::kBitsPerSample).value_or(12);
    const auto st = storage_of(ifd, bits);
    if (!st) return fail(st.error());

    const std::uint64_t pixels = width * height;
    std::span<const std::uint8_t> data;
    std::optional<Format8> f8;
    if (st->family == Family::Strips) {
        auto r = format8(ifd, t.big, width, height, bytes.size());
        if (!r) return fail(r.error());
        f8 = std::move(*r);
    } else {
        const auto off =
            ifd.contains(ptag::kRawDataOffset) ? ifd.u64(ptag::kRawDataOffset) : ifd.u64(ptag::kStripOffset);
        if (!off) return fail(RawError::corrupt("RW2 without raw data offset"));
        if (*off > bytes.size()) return fail(RawError::corrupt("RW2 raw data outside file"));
        data = bytes.subspan(static_cast<std::size_t>(*off));
        // Blocks are counted whole: 25 pixels at 10 per block need 3 blocks, or 48 bytes. The
        // 8200-byte shift of split sections doesn't change the total.
        const std::uint64_t need = st->family == Family::Words
                                       ? 2 * pixels
                                       : (pixels / st->per_block + (pixels % st->per_block != 0)) * kBlock;
        if (data.size() < need)
            return fail(
                RawError::corrupt(fmt::format("RW2 raw data truncated ({} of {} bytes)", data.size(), need)));
    }

    RawImage img;
    img.format = RawFormat::Rw2;
    img.width = width;
    img.height = height;
    img.channels = 1;
    img.bits_per_sample = bits;
    const Rect area = active_area(ifd, width, height);
    img.active_area = area;
    img.default_crop = default_crop(ifd, area);

    if (!header_only && f8)
        if (auto r = check_short_strips(*f8, bytes, width); !r) return fail(r.error());
    if (!header_only) {
        auto samples = decode_samples(bytes, data, f8, *st, bits, width, area, pixels);
        if (!samples) return fail(samples.error());
        img.data = std::move(*samples);
    } else {
        // An empty buffer of the same type; set_levels then takes the white level from the
        // saturation tags.
        img.data = raster::PixelBuffer<std::uint16_t>();
    }
    set_levels(img, ifd, *st, bits, area, header_only);
    set_description(img, t, ifd, area);

    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::vendor::rw2
