// Lossless JPEG decoding: marker parsing, Huffman tables, full-resolution and subsampled frames.
#include <fmt/format.h>

#include <raw/ljpeg.hpp>

#include "ljpeg_predict.hpp"

namespace vm::raw::ljpeg {

namespace {

RawError corrupt(const char* what) {
    return RawError::corrupt(fmt::format("lossless JPEG: {}", what));
}

// The difference of category s after its extra bits; categories above 16 read 16 bits.
inline std::int32_t difference(unsigned s, BitReader& r) {
    if (s == 0) return 0;
    // Category 16 carries no extra bits and stands for exactly 32768.
    if (s == 16) return 32768;
    const unsigned n = s > 16 ? 16 : s;
    const std::int32_t v = static_cast<std::int32_t>(r.get(n));
    // The lower half of the range encodes negative differences. For s = 3, the bits 101 give 5,
    // while 010 is 2, below 4, and gives 2 - 8 + 1 = -5.
    return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v;
}

}  // namespace

Result<std::uint16_t> be16(Bytes bytes, std::size_t pos) {
    const auto v = base::ByteReader(bytes, base::Endian::Big).u16_at(pos);
    if (!v) return fail(corrupt("truncated header"));
    return *v;
}

// Builds canonical codes: codes of one length are consecutive, and each step to the next length
// appends a zero bit. With one code of length 2 and five of length 3, the codes are 00 and then
// 010 to 110, so min_code[3] = 2, max_code[3] = 6 and val_ptr[3] = 1.
Result<Huffman> Huffman::make(std::span<const std::uint8_t, 16> counts, Bytes values) {
    unsigned total = 0;
    for (std::uint8_t c : counts) total += c;
    // Checked before the loop, which reads one value per code and relies on there being enough of
    // them.
    if (total < 1 || total > 256 || values.size() < total) return fail(corrupt("bad Huffman table"));
    Huffman h;
    h.max_code[0] = -1;
    h.max_code[17] = 0x7FFFFFFF;
    h.val_ptr[0] = 0;
    h.min_code[0] = 0;
    std::int32_t code = 0;
    std::int32_t k = 0;
    for (int l = 1; l <= 16; ++l) {
        h.val_ptr[l] = k;
        h.min_code[l] = code;
        const unsigned n = counts[l - 1];
        for (unsigned i = 0; i < n; ++i) {
            // A code that does not fit in l bits means the counts promise more codes than exist.
            // Testing before the fill also keeps the lookup index below 1024.
            if (code >= (1 << l)) return fail(corrupt("over-subscribed Huffman table"));
            if (l <= 10) {
                // A short code owns every 10-bit pattern that starts with it. Code 010 of length 3
                // fills entries 256 to 383, so a single peek resolves it whatever bits follow.
                const std::int32_t first = code << (10 - l), last = (code + 1) << (10 - l);
                for (std::int32_t e = first; e < last; ++e)
                    h.lookup[static_cast<std::size_t>(e)] = {static_cast<std::uint8_t>(l), values[k]};
            }
            ++code;
            ++k;
        }
        // The peeked code is never negative, so -1 makes a length without codes match nothing.
        h.max_code[l] = n == 0 ? -1 : code - 1;
        if (code > (1 << l)) return fail(corrupt("over-subscribed Huffman table"));
        code <<= 1;
    }
    // Copies only the values in use, as the caller may pass a longer span.
    h.values.assign(values.begin(), values.begin() + total);
    return h;
}

// Drops the buffered bits and the end-of-data state, then searches forward for the next marker FF
// D0 to FF D7 and continues right behind it. When none is found it returns false and pos_ stays
// where it was.
bool BitReader::restart() {
    bits_ = 0;
    count_ = 0;
    fill_bits_ = 0;
    at_marker_ = false;
    for (std::uint64_t p = pos_; in_.fits(p, 2); ++p) {
        if (*in_.u8_at(p) == 0xFF && (*in_.u8_at(p + 1) & 0xF8) == 0xD0) {
            pos_ = p + 2;
            return true;
        }
    }
    return false;
}

Result<std::uint8_t> decode_symbol(const Huffman& h, BitReader& r) {
    // Entries with length 0 belong to no code of up to 10 bits, so the pattern is either a longer
    // code or invalid.
    const auto [len, value] = h.lookup[r.peek(10)];
    if (len != 0) {
        r.consume(len);
        return value;
    }
    for (unsigned l = 11; l <= 16; ++l) {
        const auto code = static_cast<std::int32_t>(r.peek(l));
        // Lengths are tried from short to long, and the first whose largest code is not exceeded
        // is the right one; this depends on the canonical order set up in make.
        if (code <= h.max_code[l]) {
            r.consume(l);
            // Turns the code into a position among the values. In the table with one code of
            // length 2 and five of length 3, code 4 of length 3 gives 4 + 1 - 2 = 3.
            const std::int32_t index = code + h.val_ptr[l] - h.min_code[l];
            if (index < 0 || static_cast<std::size_t>(index) >= h.values.size())
                return fail(corrupt("invalid Huffman code"));
            return h.values[static_cast<std::size_t>(index)];
        }
    }
    return fail(corrupt("invalid Huffman code"));
}

// Walks the marker segments up to the start of scan and collects what the decoders need. The frame
// header and the Huffman tables must come before the scan header, which is checked against both.
Result<Header> parse_header(Bytes stream) {
    const base::ByteReader in(stream, base::Endian::Big);
    if (stream.size() < 4 || in.u16_at(0) != 0xFFD8u) return fail(corrupt("missing SOI"));
    Header h;
    bool have_sof = false;
    std::uint64_t p = 2;
    for (;;) {
        while (in.u8_at(p) && *in.u8_at(p) != 0xFF) ++p;
        while (in.u8_at(p) == 0xFFu) ++p;
        // The loops above skip stray bytes and then any run of FF fill bytes, so this is the
        // marker code itself, or empty at the end of the stream.
        const auto code = in.u8_at(p);
        if (!code) return fail(corrupt("no scan"));
        ++p;
        // These markers stand alone; reading a length after them would misread the bytes that
        // follow.
        if (*code == 0xD8 || (*code >= 0xD0 && *code <= 0xD7)) continue;
        if (*code == 0xD9) return fail(corrupt("EOI before scan"));
        const auto len = in.u16_at(p);
        if (!len) return fail(corrupt("truncated header"));
        // The length counts its own two bytes, so anything below 2 is invalid, and the payload
        // starts at p + 2. A frame header with two components has 12 payload bytes and length 14.
        if (*len < 2 || !in.fits(p, *len)) return fail(corrupt("truncated segment"));
        const base::ByteReader seg = *in.sub(p + 2, *len - 2u);
        const std::uint64_t n = seg.size();
        p += *len;
        switch (*code) {
            case 0xC3: {
                if (n < 6) return fail(corrupt("short SOF3"));
                const std::uint8_t precision = *seg.u8_at(0);
                const unsigned y = *seg.u16_at(1), x = *seg.u16_at(3), nf = *seg.u8_at(5);
                if (nf < 1 || nf > 4 || n < 3 * nf + 6) return fail(corrupt("bad component count"));
                // A repeated frame header replaces the earlier one instead of adding components to
                // it.
                h.component_ids.clear();
                h.sampling.clear();
                for (unsigned i = 0; i < nf; ++i) {
                    const std::uint8_t id = *seg.u8_at(6 + 3 * i), s = *seg.u8_at(7 + 3 * i);
                    // The high nibble is the horizontal factor and the low nibble the vertical
                    // one, each from 1 to 4: 0x21 passes, 0x20 and 0x51 fail.
                    if (s < 0x10 || s > 0x4F || (s & 0x0F) < 1 || (s & 0x0F) > 4)
                        return fail(corrupt("invalid sampling factors"));
                    h.component_ids.push_back(id);
                    h.sampling.push_back(s);
                }
                if (precision < 2 || precision > 16) return fail(corrupt("bad precision"));
                h.precision = precision;
                h.width = x;
                h.height = y;
                have_sof = true;
                break;
            }
            case 0xC4: {
                if (n < 17) break;
                std::uint64_t off = 0;
                // One segment may hold several tables. off never passes n, because the values were
                // found to lie inside the segment, so the unsigned subtraction cannot wrap.
                while (n - off >= 17) {
                    const std::uint8_t tc = *seg.u8_at(off);
                    const auto counts = *seg.span_at(off + 1, 16);
                    unsigned total = 0;
                    for (std::uint8_t c : counts) total += c;
                    const auto values = seg.span_at(off + 17, total);
                    if (!values) return fail(corrupt("truncated DHT"));
                    // The high nibble is the table class and the low nibble its number, so values
                    // below 4 are DC tables 0 to 3, the kind lossless scans use. Other tables are
                    // skipped, but their length still counts.
                    if (tc < 4) {
                        auto t = Huffman::make(std::span<const std::uint8_t, 16>(counts.data(), 16), *values);
                        if (!t) return fail(t.error());
                        h.tables[tc] = std::move(*t);
                    }
                    off += 17 + total;
                }
                break;
            }
            case 0xDD: {
                const auto ri = seg.u16_at(0);
                if (!ri) return fail(corrupt("truncated header"));
                // Zero switches restarts off. decode counts the interval in pixels, with all
                // components of a pixel taken together.
                h.restart_interval = *ri;
                break;
            }
            case 0xDA: {
                if (!have_sof) return fail(corrupt("SOS before SOF3"));
                if (n == 0) return fail(corrupt("short SOS"));
                const unsigned ns = *seg.u8_at(0);
                // All components must be interleaved in one scan. The payload is one count byte,
                // two bytes per component and three closing bytes, hence 2 × ns + 4.
                if (ns != h.component_ids.size() || n < 2 * ns + 4)
                    return fail(RawError::unsupported("lossless JPEG with multiple scans"));
                for (unsigned k = 0; k < ns; ++k) {
                    const std::uint8_t cs = *seg.u8_at(1 + 2 * k), tb = *seg.u8_at(2 + 2 * k);
                    std::size_t index = h.component_ids.size();
                    for (std::size_t i = 0; i < h.component_ids.size(); ++i)
                        if (h.component_ids[i] == cs) {
                            index = i;
                            break;
                        }
                    if (index == h.component_ids.size()) return fail(corrupt("unknown scan component"));
                    // The order must match the frame header, because the decoders use entry c of
                    // table_selectors for component c.
                    if (index != k) return fail(corrupt("scan component order"));
                    // Only the high nibble, the DC table, matters here. The limit 0x3F keeps it
                    // within the four tables, and the table must already be defined.
                    if (tb > 0x3F || !h.tables[tb >> 4]) return fail(corrupt("missing Huffman table"));
                    h.table_selectors.push_back(tb >> 4);
                }
                const std::uint8_t ss = *seg.u8_at(2 * ns + 1);
                if (ss >= 8) return fail(corrupt("bad predictor"));
                const std::uint8_t al = *seg.u8_at(2 * ns + 3) & 0x0F;
                // Keeps precision minus point transform at 1 or more, so the shift that computes
                // the initial prediction is never negative.
                if (al >= h.precision) return fail(corrupt("bad point transform"));
                h.predictor = ss;
                h.point_transform = al;
                // p has already moved past this segment, so it points at the first byte of
                // entropy-coded data.
                h.scan_start = static_cast<std::size_t>(p);
                return h;
            }
            case 0xC0:
            case 0xC1:
            case 0xC2:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                // C4, C8 and CC are absent from this list because they are not frame headers in
                // this range: C4 defines Huffman tables, C8 is reserved and CC is arithmetic
                // conditioning.
                return fail(RawError::unsupported(
                    fmt::format("JPEG process SOF{:X} (not lossless Huffman)", *code - 0xC0)));
            default:
                break;
        }
    }
}

// Reads only the header, so the result says nothing about the entropy data. It refuses the same
// subsampled layouts as decode.
Result<std::tuple<unsigned, unsigned, unsigned, unsigned>> frame_info(Bytes stream) {
    auto h = parse_header(stream);
    if (!h) return fail(h.error());
    for (std::uint8_t s : h->sampling)
        if (s != 0x11) return fail(RawError::unsupported("lossless JPEG with subsampled components"));
    return std::tuple{h->width, h->height, static_cast<unsigned>(h->component_ids.size()),
                      static_cast<unsigned>(h->precision)};
}

Result<Frame> decode(Bytes stream, std::uint64_t max_samples) {
    auto parsed = parse_header(stream);
    if (!parsed) return fail(parsed.error());
    const Header& h = *parsed;
    for (std::uint8_t s : h.sampling)
        if (s != 0x11) return fail(RawError::unsupported("lossless JPEG with subsampled components"));
    const unsigned nc = static_cast<unsigned>(h.component_ids.size());
    const std::uint64_t X = h.width, Y = h.height;
    if (X == 0 || Y == 0) return fail(corrupt("zero frame size"));
    const std::uint64_t total = X * Y * nc;  // at most 65,535² × 4: no overflow
    if (total > max_samples) return fail(RawError::limit("lossless JPEG frame larger than expected"));
    const std::uint64_t entropy = stream.size() - h.scan_start;
    // Each sample takes at least one bit, which bounds the frame before memory is allocated for
    // it. With the slack of 512 bits, a frame of 1000 × 1000 with one component needs at least
    // 124936 bytes.
    if (8 * entropy + 512 < total) return fail(corrupt("entropy data too short for frame"));
    std::array<const Huffman*, 4> tables{};
    for (unsigned c = 0; c < nc; ++c) {
        const auto& t = h.tables[h.table_selectors[c]];
        if (!t) return fail(corrupt("scan uses an undefined Huffman table"));
        // Points into parsed, which lives until the function returns, and avoids copying the
        // tables.
        tables[c] = &*t;
    }

    Frame f;
    f.data.assign(static_cast<std::size_t>(total), 0);
    f.width = h.width;
    f.height = h.height;
    f.components = nc;
    f.precision = h.precision;
    f.predictor = h.predictor;
    f.point_transform = h.point_transform;

    BitReader r(stream.subspan(h.scan_start));
    // The middle of the value range after the point transform: 14 bits without a transform start
    // at 8192.
    const std::int32_t p0 = 1 << (h.precision - h.point_transform - 1);
    const std::size_t stride = static_cast<std::size_t>(X) * nc;
    unsigned countdown = h.restart_interval;
    std::uint16_t* out = f.data.data();
    for (std::uint64_t y = 0; y < Y; ++y) {
        bool row_restarted = false;
        std::uint16_t* row = out + y * stride;
        const std::uint16_t* above = y > 0 ? row - stride : nullptr;
        for (std::uint64_t x = 0; x < X; ++x) {
            bool fresh = false;
            if (h.restart_interval != 0) {
                // The countdown starts full, so no marker is expected before the first pixel. With
                // an interval equal to the width, each row from the second on begins with a
                // restart.
                if (countdown == 0) {
                    if (!r.restart()) return fail(corrupt("missing restart marker"));
                    countdown = h.restart_interval;
                    fresh = true;
                    row_restarted = true;
                }
                --countdown;
            }
            for (unsigned c = 0; c < nc; ++c) {
                const std::size_t i = x * nc + c;
                std::int32_t pred;
                // The first pixel, and the first after a restart, has no neighbour to rely on.
                // Until the end of a row with a restart only the left pixel is used, since the row
                // above belongs to an earlier interval. The left neighbour exists there, because a
                // restart at x = 0 is also fresh.
                if ((y == 0 && x == 0) || fresh) {
                    pred = p0;
                } else if (y == 0 || row_restarted) {
                    pred = row[i - nc];
                } else if (x == 0) {
                    // The left column has nothing to its left and uses the sample above, except
                    // with predictor 0, which means no prediction at all.
                    pred = h.predictor == 0 ? 0 : above[i];
                } else {
                    const std::int32_t ra = row[i - nc], rb = above[i], rc = above[i - nc];
                    pred = ljpeg::predict(h.predictor, ra, rb, rc);
                }
                auto s = decode_symbol(*tables[c], r);
                if (!s) return fail(s.error());
                // The sum is kept modulo 65536, as the format requires: a prediction of 65535 plus
                // a difference of 2 gives 1.
                row[i] = static_cast<std::uint16_t>(pred + difference(*s, r));
            }
        }
        // Checked once per row to keep the inner loop short, with the same allowance of 512 bits
        // as in the size test.
        if (r.fill_bits() > 512) return fail(corrupt("entropy data exhausted"));
    }
    // Applied only after the whole frame is decoded, because the predictions work on the values
    // before the shift.
    if (h.point_transform != 0)
        for (auto& v : f.data) v = static_cast<std::uint16_t>(v << h.point_transform);
    return f;
}

Result<unsigned> check_subsampled(const Header& h) {
    // Accepts three components where the first is sampled twice across and once or twice down, and
    // the others once. The result is that vertical factor: 0x21 gives 1, 0x22 gives 2.
    if (h.sampling.size() != 3 || (h.sampling[0] != 0x21 && h.sampling[0] != 0x22) || h.sampling[1] != 0x11 ||
        h.sampling[2] != 0x11)
        return fail(RawError::unsupported("lossless JPEG subsampling layout"));
    if (h.predictor != 1 || h.restart_interval != 0)
        return fail(RawError::unsupported("lossless JPEG subsampled predictor / restarts"));
    const unsigned v = h.sampling[0] == 0x22 ? 2 : 1;
    // Only whole units of 2 × v pixels are accepted, so the decoder needs no handling for partial
    // units at the borders.
    if (h.width == 0 || h.width % 2 != 0 || h.height == 0 || h.height % v != 0)
        return fail(corrupt("subsampled frame dimensions do not match MCU size"));
    return v;
}

Result<std::tuple<unsigned, unsigned, unsigned>> frame_info_subsampled(Bytes stream) {
    auto h = parse_header(stream);
    if (!h) return fail(h.error());
    auto v = check_subsampled(*h);
    if (!v) return fail(v.error());
    return std::tuple{h->width, h->height, *v};
}

Result<FrameSubsampled> decode_subsampled(Bytes stream, std::uint64_t max_samples, bool sraw_prediction) {
    auto parsed = parse_header(stream);
    if (!parsed) return fail(parsed.error());
    const Header& h = *parsed;
    auto vf = check_subsampled(h);
    if (!vf) return fail(vf.error());
    const unsigned V = *vf;
    const std::uint64_t X = h.width, Y = h.height;
    // L counts the samples of plane 0 and M those of each other plane. A 4 × 2 frame with V = 2
    // has L = 8 and M = 2, so 12 samples in all.
    const std::uint64_t L = X * Y, M = L / (2 * V);
    if (L + 2 * M > max_samples) return fail(RawError::limit("lossless JPEG frame larger than expected"));
    const std::uint64_t entropy = stream.size() - h.scan_start;
    if (8 * entropy + 512 < L + 2 * M) return fail(corrupt("entropy data too short for frame"));
    std::array<const Huffman*, 3> tables{};
    for (unsigned c = 0; c < 3; ++c) {
        const auto& t = h.tables[h.table_selectors[c]];
        if (!t) return fail(corrupt("missing Huffman table"));
        tables[c] = &*t;
    }
    FrameSubsampled f;
    f.width = h.width;
    f.height = h.height;
    f.v_factor = V;
    f.planes[0].assign(static_cast<std::size_t>(L), 0);
    f.planes[1].assign(static_cast<std::size_t>(M), 0);
    f.planes[2].assign(static_cast<std::size_t>(M), 0);
    const std::int32_t p0 = 1 << (h.precision - h.point_transform - 1);
    // Both start at the middle value. prev holds the last sample decoded per component, row_start
    // the first one of the latest row of units.
    std::array<std::int32_t, 3> prev{p0, p0, p0}, row_start{p0, p0, p0};
    BitReader r(stream.subspan(h.scan_start));
    const std::uint64_t cw = X / 2;

    auto sample = [&](unsigned comp, std::int32_t pred) -> Result<std::uint16_t> {
        auto s = decode_symbol(*tables[comp], r);
        if (!s) return fail(s.error());
        // Stricter than decode, which lets categories above 16 through and reads 16 bits for them.
        if (*s > 16) return fail(corrupt("invalid difference category"));
        return static_cast<std::uint16_t>(pred + difference(*s, r));
    };

    for (std::uint64_t mr = 0; mr < Y / V; ++mr) {
        for (std::uint64_t m = 0; m < cw; ++m) {
            const bool first_in_row = m == 0;
            // Each unit holds 2 × V samples of plane 0, row by row, followed by one sample of each
            // other plane. This is the order of the stream, so the loops cannot be rearranged.
            for (unsigned b = 0; b < V; ++b) {
                for (unsigned k = 0; k < 2; ++k) {
                    const std::uint64_t x = 2 * m + k, y = V * mr + b;
                    std::int32_t pred;
                    const bool row_first = first_in_row && b == 0 && k == 0;
                    if (sraw_prediction) {
                        // In this mode the prediction follows stream order, so with V = 2 the
                        // lower left sample is predicted from the upper right one of the same
                        // unit. A new row of units starts from the first value of the previous
                        // row.
                        pred = row_first ? row_start[0] : prev[0];
                    } else if (x > 0) {
                        // Otherwise the left neighbour in the same pixel row is used, even when it
                        // belongs to the previous unit.
                        pred = f.planes[0][y * X + x - 1];
                    } else if (b == 0 && y >= V) {
                        // A new row of units looks back to the top row of the previous one. With V
                        // = 2, the first sample of row 2 is predicted from row 0, while row 3 uses
                        // row 2 through the branch below.
                        pred = f.planes[0][(y - V) * X];
                    } else {
                        pred = y == 0 ? p0 : f.planes[0][(y - 1) * X];
                    }
                    auto v = sample(0, pred);
                    if (!v) return fail(v.error());
                    f.planes[0][y * X + x] = *v;
                    prev[0] = *v;
                    // Stored only after the sample is decoded, since the prediction above still
                    // needed the value from the previous row of units.
                    if (row_first) row_start[0] = *v;
                }
            }
            for (unsigned c = 1; c < 3; ++c) {
                // The other planes follow the same two schemes on their own grid, which is cw wide
                // with one row per row of units.
                std::int32_t pred;
                if (sraw_prediction)
                    pred = first_in_row ? row_start[c] : prev[c];
                else if (m > 0)
                    pred = f.planes[c][mr * cw + m - 1];
                else
                    pred = mr == 0 ? p0 : f.planes[c][(mr - 1) * cw];
                auto v = sample(c, pred);
                if (!v) return fail(v.error());
                f.planes[c][mr * cw + m] = *v;
                prev[c] = *v;
                if (first_in_row) row_start[c] = *v;
            }
        }
        if (r.fill_bits() > r.count()) return fail(corrupt("entropy data exhausted"));
    }
    if (h.point_transform != 0)
        for (auto& p : f.planes)
            for (auto& v : p) v = static_cast<std::uint16_t>(v << h.point_transform);
    return f;
}

}  // namespace vm::raw::ljpeg
