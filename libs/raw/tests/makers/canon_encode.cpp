/*
 * Builds small CR2-like raw files in memory for tests, from plain sample arrays. write_cr2
 * reorders the samples into sliced stream order, compresses them as lossless JPEG, then wraps the
 * stream in a four-IFD TIFF with a maker note. Full raws go through ljpeg::encode, while sRAW goes
 * through encode_sraw_ljpeg, which handles subsampled chroma. The TIFF is built twice, because the
 * maker note holds offsets from the file's start and its own position is known only after a first
 * build.
 */
#include "canon_encode.hpp"

#include <raw/ljpeg.hpp>
#include <stdexcept>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

namespace vm::raw::test {
namespace {

using tiff::Value;
constexpr std::uint16_t kSliceLayout = 0xC640;
constexpr std::uint16_t kRawKind = 0xC6C5;
constexpr std::uint16_t kCfaLayoutCode = 0xC5E0;
constexpr std::uint16_t kSensorInfo = 0x00E0;
constexpr std::uint16_t kColorData = 0x4001;
constexpr std::uint16_t kCompressionOldJpeg = 6;

// Appends the low 16 bits, low byte first, and drops higher ones. This is the byte order of the
// maker note and preview; JPEG segment fields use be16 instead.
void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}

// A little-endian Canon maker note: an IFD of SHORT arrays whose value offsets count from the file's
// start, the note itself starting at `base`.
std::vector<std::uint8_t> makernote(
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>>& tags, std::uint32_t base) {
    std::vector<std::uint8_t> head, data;
    put16(head, static_cast<std::uint32_t>(tags.size()));
    // Long arrays begin after the 2-byte entry count, 12 bytes per entry and the 4-byte next-IFD
    // link. With two tags that is 2 + 24 + 4 = 30 bytes past the note's start.
    const std::uint32_t data_start = static_cast<std::uint32_t>(2 + 12 * tags.size() + 4);
    for (const auto& [tg, vals] : tags) {
        put16(head, tg);
        put16(head, 3);
        put32(head, static_cast<std::uint32_t>(vals.size()));
        // One or two SHORTs fit the entry's 4-byte value field, so they are stored there,
        // zero-padded. Longer arrays go to data, and the field holds their file offset instead.
        if (vals.size() <= 2) {
            for (std::size_t i = 0; i < 2; ++i) put16(head, i < vals.size() ? vals[i] : 0);
        } else {
            put32(head, base + data_start + static_cast<std::uint32_t>(data.size()));
            for (std::uint16_t v : vals) put16(data, v);
        }
    }
    // A zero link ends the IFD chain. It must come before data is appended, since data_start
    // counts these four bytes.
    put32(head, 0);
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

// Bit writer with JPEG byte stuffing.
struct Bits {
    std::vector<std::uint8_t>& out;
    std::uint32_t acc = 0;
    unsigned n = 0;
    void put(std::uint32_t v, unsigned len) {
        for (unsigned i = len; i-- > 0;) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 8) flush_byte();
        }
    }
    void flush_byte() {
        out.push_back(static_cast<std::uint8_t>(acc));
        // In entropy-coded data a 0xFF byte would read as the start of a marker, so a zero byte
        // follows it.
        if ((acc & 0xFF) == 0xFF) out.push_back(0);
        acc = 0;
        n = 0;
    }
    // Pads the last partial byte with one bits, as JPEG requires; when no bits are pending nothing
    // is added.
    void finish() {
        while (n != 0) put(1, 1);
    }
};

// Writes the 0xFF prefix unstuffed, straight to the output, because here it must be read as a
// marker.
void marker(std::vector<std::uint8_t>& o, std::uint8_t m) {
    o.push_back(0xFF);
    o.push_back(m);
}
void be16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v >> 8));
    o.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// Encodes one interleaved scan with predictor 1. Each MCU holds 2 * V luma samples, then one Cb
// and one Cr. X should be even and Y a multiple of V, since the loops visit only whole MCUs; each
// chroma plane holds (X / 2) * (Y / V) samples.
std::vector<std::uint8_t> encode_sraw_ljpeg(const std::vector<std::uint16_t>& luma,
                                            const std::vector<std::uint16_t>& cb,
                                            const std::vector<std::uint16_t>& cr, unsigned X, unsigned Y,
                                            unsigned V, unsigned precision) {
    // One table for every component: the 17 difference categories, all 5 bits long.
    std::array<std::uint8_t, 16> counts{};
    // Index 4 counts the 5-bit codes. Seventeen of the 32 possible codes are used, so the all-ones
    // code, which JPEG reserves, stays free.
    counts[4] = 17;
    std::vector<std::uint8_t> values;
    for (std::uint8_t i = 0; i <= 16; ++i) values.push_back(i);
    const auto codes = ljpeg::canonical_codes(counts, values);
    std::vector<std::uint8_t> o;
    marker(o, 0xD8);
    marker(o, 0xC4);
    // The length includes its own two bytes: 2 + 1 table id + 16 counts + 17 values = 36.
    be16(o, 2 + 1 + 16 + 17);
    o.push_back(0x00);
    o.insert(o.end(), counts.begin(), counts.end());
    o.insert(o.end(), values.begin(), values.end());
    marker(o, 0xC3);
    be16(o, 8 + 3 * 3);
    o.push_back(static_cast<std::uint8_t>(precision));
    be16(o, Y);
    be16(o, X);
    o.push_back(3);
    // The high nibble is the horizontal factor and the low one the vertical. Luma is 2x2 or 2x1
    // against 1x1 chroma, which fixes the MCU order used below.
    const std::uint8_t sampling[3] = {static_cast<std::uint8_t>(V == 2 ? 0x22 : 0x21), 0x11, 0x11};
    for (std::uint8_t c = 0; c < 3; ++c) {
        o.push_back(static_cast<std::uint8_t>(c + 1));
        o.push_back(sampling[c]);
        o.push_back(0);
    }
    marker(o, 0xDA);
    be16(o, 6 + 2 * 3);
    o.push_back(3);
    for (std::uint8_t c = 0; c < 3; ++c) {
        o.push_back(static_cast<std::uint8_t>(c + 1));
        o.push_back(0x00);
    }
    o.push_back(1);  // predictor
    o.push_back(0);
    o.push_back(0);
    Bits bits{o};
    // The first sample of each component has no neighbour, so it is predicted from mid-range, for
    // example 8192 at 14 bits.
    const std::int32_t p0 = 1 << (precision - 1);
    std::array<std::int32_t, 3> prev{p0, p0, p0}, row_start{p0, p0, p0};
    auto emit = [&](std::int32_t value, std::int32_t pred) {
        // Differences wrap modulo 65536 into -32768..32767. A step from 65535 to 0 is coded as +1,
        // not -65535.
        std::int32_t d = (value - pred) & 0xFFFF;
        if (d >= 32768) d -= 65536;
        // Category 16 stands for this one value and carries no extra bits.
        if (d == -32768) {
            bits.put(codes[16].first, codes[16].second);
            return;
        }
        const std::uint32_t mag = static_cast<std::uint32_t>(d < 0 ? -d : d);
        unsigned cat = 0;
        while ((mag >> cat) != 0) ++cat;
        bits.put(codes[cat].first, codes[cat].second);
        // Negative differences are shifted so that their top bit is 0. For d = 5 the category is 3
        // and the bits are 101; for d = -5 they are -5 + 8 - 1 = 2, or 010.
        if (cat != 0) bits.put(static_cast<std::uint32_t>(d < 0 ? d + (1 << cat) - 1 : d), cat);
    };
    const unsigned cw = X / 2;
    for (unsigned mr = 0; mr < Y / V; ++mr)
        for (unsigned m = 0; m < cw; ++m) {
            for (unsigned b = 0; b < V; ++b)
                for (unsigned k = 0; k < 2; ++k) {
                    // Only the first luma sample of an MCU row is predicted from the row above,
                    // through row_start. The others use the previously coded luma, so with V = 2
                    // the lower pair follows on from the upper pair of the same MCU.
                    const bool row_first = m == 0 && b == 0 && k == 0;
                    const std::int32_t v = luma[(V * mr + b) * X + 2 * m + k];
                    emit(v, row_first ? row_start[0] : prev[0]);
                    prev[0] = v;
                    if (row_first) row_start[0] = v;
                }
            for (unsigned c = 1; c < 3; ++c) {
                const std::int32_t v = (c == 1 ? cb : cr)[mr * cw + m];
                emit(v, m == 0 ? row_start[c] : prev[c]);
                prev[c] = v;
                if (m == 0) row_start[c] = v;
            }
        }
    bits.finish();
    marker(o, 0xD9);
    return o;
}

std::vector<std::uint8_t> write_cr2(const Cr2Spec& s) {
    std::vector<std::uint8_t> stream;
    std::vector<std::uint32_t> widths;
    if (s.slices) {
        // The slices triple is a count, the width of that many slices, and the width of the last
        // one: {2, 4, 6} gives 4, 4, 6.
        widths.assign((*s.slices)[0], (*s.slices)[1]);
        widths.push_back((*s.slices)[2]);
    }
    if (!s.sraw) {
        // Slice the sensor image into the stream order, then cut that into frame lines.
        std::vector<std::uint16_t> order;
        order.reserve(s.samples.size());
        if (widths.empty()) widths.push_back(static_cast<std::uint32_t>(s.width));
        std::size_t x0 = 0;
        // Each slice is emitted top to bottom before the next begins, so neighbours in the stream
        // are not neighbours across a slice edge.
        for (std::uint32_t w : widths) {
            for (std::size_t r = 0; r < s.height; ++r)
                for (std::size_t x = 0; x < w; ++x) order.push_back(s.samples[r * s.width + x0 + x]);
            x0 += w;
        }
        if (x0 != s.width) throw std::invalid_argument("slices do not cover the image");
        const std::size_t line = s.width;  // the frame line is as long as a sensor row, as cameras write it
        if (line % s.components != 0) throw std::invalid_argument("frame line");
        stream = ljpeg::encode(order, static_cast<unsigned>(line / s.components),
                               static_cast<unsigned>(order.size() / line), s.components, s.precision, 1, 0);
    } else {
        // Inverse of the decoder's un-slicing: output MCU (r, c) of a slice comes from frame MCU u.
        const unsigned V = s.vertical, M = 2 * V + 2;
        const std::size_t Q = s.width / 2, rows = s.height / V;
        const unsigned X = static_cast<unsigned>(s.width), Y = static_cast<unsigned>(s.height);
        const std::size_t F = X / 2;
        std::vector<std::uint16_t> luma(s.samples.size()), cb(s.cb.size()), cr(s.cr.size());
        std::size_t p = 0;
        for (std::uint32_t w : widths) {
            const std::size_t m = w / M, c0 = p / M;
            for (std::size_t r = 0; r < rows; ++r)
                for (std::size_t j = 0; j < m; ++j) {
                    // Earlier slices filled c0 * rows MCUs, so u is the running MCU index, and f
                    // and g are its frame row and column. With F = 4, rows = 2 and two slices of m
                    // = 2, the second slice's r = 0, j = 1 gives u = 5: output MCU (0, 3) is read
                    // from frame MCU (1, 1).
                    const std::size_t u = c0 * rows + r * m + j, f = u / F, g = u % F, c = c0 + j;
                    for (unsigned k = 0; k < V; ++k)
                        for (unsigned e = 0; e < 2; ++e)
                            luma[(f * V + k) * X + 2 * g + e] = s.samples[(r * V + k) * s.width + 2 * c + e];
                    cb[u] = s.cb[r * Q + c];
                    cr[u] = s.cr[r * Q + c];
                }
            p += w;
        }
        stream = encode_sraw_ljpeg(luma, cb, cr, X, Y, V, s.precision);
    }

    // Builds the whole file with maker note offsets counted from note_base. The base changes only
    // the values of fixed-size offset fields, not the note's length.
    auto build = [&](std::uint32_t note_base) {
        std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> tags;
        if (s.sensor) {
            std::vector<std::uint16_t> v(17, 0);
            v[1] = static_cast<std::uint16_t>(s.width);
            v[2] = static_cast<std::uint16_t>(s.height);
            for (int i = 0; i < 4; ++i) v[5 + i] = (*s.sensor)[i];
            tags.emplace_back(kSensorInfo, v);
        }
        if (!s.color_data.empty()) tags.emplace_back(kColorData, s.color_data);
        tiff::IfdBuilder exif;
        exif.set(tiff::tag::kMakerNote, Value::make_undefined(makernote(tags, note_base)));
        tiff::IfdBuilder ifd0;
        ifd0.set(tiff::tag::kMake, Value::make_ascii(s.make));
        ifd0.set(tiff::tag::kModel, Value::make_ascii(s.model));
        ifd0.set(tiff::tag::kOrientation, Value::make_short({s.orientation}));
        ifd0.set_child(tiff::tag::kExifIfd, exif);
        // ifd1 and ifd2 are written even without a preview, which keeps the raw image in the
        // fourth IFD.
        tiff::IfdBuilder ifd1, ifd2, raw;
        ifd1.set(tiff::tag::kImageWidth, Value::make_long({1}));
        if (!s.preview.empty()) {
            std::vector<std::uint8_t> pix;
            for (std::uint16_t v : s.preview) put16(pix, v);
            ifd2.set(tiff::tag::kImageWidth, Value::make_long({static_cast<std::uint32_t>(s.preview_width)}));
            ifd2.set(tiff::tag::kImageLength,
                     Value::make_long({static_cast<std::uint32_t>(s.preview_height)}));
            ifd2.set(tiff::tag::kBitsPerSample, Value::make_short({16, 16, 16}));
            ifd2.set(tiff::tag::kSamplesPerPixel, Value::make_short({3}));
            ifd2.set(tiff::tag::kPhotometricInterpretation, Value::make_short({2}));
            ifd2.set_image(tiff::ImageData::strips(static_cast<std::uint32_t>(s.preview_height), {pix}));
        } else {
            ifd2.set(tiff::tag::kImageWidth, Value::make_long({1}));
        }
        raw.set(tiff::tag::kCompression, Value::make_short({kCompressionOldJpeg}));
        if (s.slices)
            raw.set(kSliceLayout, Value::make_short({static_cast<std::uint16_t>((*s.slices)[0]),
                                                     static_cast<std::uint16_t>((*s.slices)[1]),
                                                     static_cast<std::uint16_t>((*s.slices)[2])}));
        if (s.sraw) raw.set(kRawKind, Value::make_long({4}));
        if (s.cfa_code) raw.set(kCfaLayoutCode, Value::make_long({*s.cfa_code}));
        raw.set_image(tiff::ImageData::strips(65535, {stream}));
        return tiff::TiffWriter{}.write({ifd0, ifd1, ifd2, raw}).value();
    };
    // The first build serves only to find where the writer puts the note; its offsets are relative
    // to zero.
    auto first = build(0);
    const auto t = tiff::Tiff::parse(first).value();
    const std::uint64_t at = t.exif()->get(tiff::tag::kMakerNote)->offset;
    auto second = build(static_cast<std::uint32_t>(at));
    // The offset from the first build holds only if the layout is unchanged, so a different size
    // is treated as an error.
    if (second.size() != first.size()) throw std::logic_error("maker note moved");
    return second;
}

}  // namespace vm::raw::test
