// Test-only writers of synthetic NEF/NRW and PEF files.
#include "makers/nps_encode.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

namespace vm::raw::test::nps {

namespace {

using tiff::ByteOrder;

// Keeps only the low 16 bits of `v`, so counts and shifted codes passed here must fit in 16 bits.
void put16(std::vector<std::uint8_t>& o, bool big, std::uint32_t v) {
    tiff::put_u16(big ? ByteOrder::Big : ByteOrder::Little, o, static_cast<std::uint16_t>(v));
}
void put32(std::vector<std::uint8_t>& o, bool big, std::uint32_t v) {
    tiff::put_u32(big ? ByteOrder::Big : ByteOrder::Little, o, v);
}

// The element bytes of the value types the notes use.
std::vector<std::uint8_t> value_bytes(const tiff::Value& v, bool big) {
    std::vector<std::uint8_t> o;
    if (auto* e = v.elements<std::uint8_t>()) return *e;
    if (auto* e = v.elements<std::uint16_t>())
        for (auto x : *e) put16(o, big, x);
    if (auto* e = v.elements<std::uint32_t>())
        for (auto x : *e) put32(o, big, x);
    if (auto* e = v.elements<tiff::Rational>())
        for (auto x : *e) {
            put32(o, big, x.num);
            put32(o, big, x.den);
        }
    return o;
}

// Assigns codes in order of length, then of symbol. Lengths {2, 1, 3, 3} give symbol 1 the code 0,
// symbol 0 the code 10, and symbols 2 and 3 the codes 110 and 111.
std::vector<Code> canonical(const std::vector<unsigned>& lengths) {
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort must be stable: symbols of equal length have to keep their index order for the
    // codes to be canonical.
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return lengths[a] < lengths[b]; });
    std::vector<Code> codes(lengths.size());
    std::uint32_t code = 0;
    unsigned len = 0;
    for (auto i : order) {
        // Length 0 marks an unused symbol. It keeps the default Code, whose zero length
        // encode_predicted takes as "no code".
        if (lengths[i] == 0) continue;
        // Step past the previous code first, then append zeros up to the new length; this keeps
        // the set prefix-free.
        if (len != 0) ++code;
        code <<= (lengths[i] - len);
        len = lengths[i];
        codes[i] = Code{code, len};
    }
    return codes;
}

// Bits needed for the magnitude, which is also the Huffman symbol of a difference: 0 gives 0,
// while 5 and -5 both give 3.
unsigned bit_length(std::int32_t v) {
    std::uint32_t a = static_cast<std::uint32_t>(v < 0 ? -v : v);
    unsigned s = 0;
    while (a) {
        ++s;
        a >>= 1;
    }
    return s;
}

}  // namespace

void BitSink::put(std::uint32_t value, unsigned n) {
    // Sends bits n-1 down to 0, so higher bits of `value` are ignored and n = 0 writes nothing. Up
    // to seven bits stay in acc_ between calls, letting codes cross byte boundaries.
    for (unsigned i = n; i-- > 0;) {
        acc_ = (acc_ << 1) | ((value >> i) & 1u);
        if (++count_ == 8) {
            out_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ = 0;
            count_ = 0;
        }
    }
}

std::vector<std::uint8_t> BitSink::finish() {
    // After 12 bits, count_ is 4 and four zero bits complete the second byte. On a byte boundary
    // nothing is added.
    if (count_) put(0, 8 - count_);
    // The buffer is moved out, so this must be the last call on a sink.
    return std::move(out_);
}

std::vector<std::uint8_t> note_ifd(const Tags& tags, bool big, std::uint32_t ifd_pos) {
    std::vector<std::uint8_t> dir, data;
    // Out-of-line values start after the entry count, the 12-byte entries and the 4-byte next-IFD
    // offset. Two tags at ifd_pos 8 give 8 + 2 + 24 + 4 = 38.
    const std::uint32_t data_pos = ifd_pos + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
    put16(dir, big, static_cast<std::uint32_t>(tags.size()));
    // The map iterates in ascending tag order, which is the order TIFF requires of directory
    // entries.
    for (const auto& [tag, v] : tags) {
        auto b = value_bytes(v, big);
        put16(dir, big, tag);
        put16(dir, big, v.type_code());
        put32(dir, big, static_cast<std::uint32_t>(v.size()));
        // Values of up to four bytes sit in the entry itself, left-justified and zero-padded in
        // either byte order; longer ones leave an offset there.
        if (b.size() <= 4) {
            b.resize(4, 0);
            dir.insert(dir.end(), b.begin(), b.end());
        } else {
            put32(dir, big, data_pos + static_cast<std::uint32_t>(data.size()));
            data.insert(data.end(), b.begin(), b.end());
            // Padding to an even size keeps the next value's offset even, provided ifd_pos is
            // even. The entry's count does not include the pad byte.
            if (data.size() % 2) data.push_back(0);
        }
    }
    // A next-IFD offset of zero ends the chain; data_pos already allows for these four bytes.
    put32(dir, big, 0);
    dir.insert(dir.end(), data.begin(), data.end());
    return dir;
}

std::vector<std::uint8_t> nikon_note(const Tags& tags, bool big) {
    std::vector<std::uint8_t> o{'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    const std::uint8_t m = big ? 'M' : 'I';
    o.insert(o.end(), {m, m});
    put16(o, big, 42);
    put32(o, big, 8);
    // Offsets count from the byte-order mark, not from the note's first byte. The embedded header
    // is 2 + 2 + 4 bytes long, so the IFD is at 8 and the 10-byte prefix is left out.
    const auto ifd = note_ifd(tags, big, 8);
    o.insert(o.end(), ifd.begin(), ifd.end());
    return o;
}

std::vector<std::uint8_t> pentax_note(const Tags& tags, bool big) {
    std::vector<std::uint8_t> o{'P', 'E', 'N', 'T', 'A', 'X', ' ', 0};
    const std::uint8_t m = big ? 'M' : 'I';
    o.insert(o.end(), {m, m});
    // Here offsets do include the prefix: eight signature bytes and two byte-order bytes put the
    // IFD at 10.
    const auto ifd = note_ifd(tags, big, 10);
    o.insert(o.end(), ifd.begin(), ifd.end());
    return o;
}

std::vector<Code> nikon_tree(bool curve, unsigned bits) {
    struct Tree {
        // counts[i] is the number of codes of length i + 1; symbols lists their symbols in code
        // order.
        std::vector<unsigned> counts, symbols;
    };
    static const Tree trees[4] = {
        {{0, 1, 5, 1, 1, 1, 1, 1, 1}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 255, 10}},
        {{0, 1, 4, 3, 1, 1, 1, 1, 1}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12}},
        {{0, 1, 4, 2, 3, 1, 2}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
        {{0, 1, 4, 2, 2, 3, 1, 2}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
    };
    // Any depth other than 14 selects the first tree of its pair.
    const Tree& t = trees[(curve ? 0 : 2) + (bits == 14 ? 1 : 0)];
    std::vector<Code> codes(17);
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (unsigned len = 1; len <= t.counts.size(); ++len) {
        // In the first tree, length 2 has the single code 00 for symbol 5, and length 3 then runs
        // from 010 for symbol 4 to 110 for symbol 7. A symbol above 16 gets no entry but still
        // uses up its code, so the symbols after it keep the right ones.
        for (unsigned i = 0; i < t.counts[len - 1]; ++i, ++k, ++code)
            if (t.symbols[k] <= 16) codes[t.symbols[k]] = Code{code, len};
        code <<= 1;
    }
    return codes;
}

std::optional<std::vector<std::uint8_t>> encode_predicted(const std::vector<std::uint16_t>& values,
                                                          std::uint32_t w, std::uint32_t h,
                                                          const std::vector<Code>& codes,
                                                          const std::array<std::int32_t, 4>& seeds) {
    BitSink out;
    // The first two samples of a row are predicted from the same columns two rows up, or from the
    // seeds in rows 0 and 1. Later samples use the one two columns to the left, so a prediction
    // stays within one CFA colour.
    std::int32_t vpred[2][2] = {{seeds[0], seeds[1]}, {seeds[2], seeds[3]}};
    std::int32_t hpred[2] = {0, 0};
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            const std::int32_t v = values[std::size_t{r} * w + c];
            // This is a reference, so storing `v` through it below also updates the chosen
            // predictor for the next sample that uses it.
            std::int32_t& pred = c < 2 ? vpred[r & 1][c] : hpred[c & 1];
            const std::int32_t diff = v - pred;
            pred = v;
            // The first two columns must also start the horizontal predictors, or columns 2 and 3
            // would be predicted from the previous row's end.
            if (c < 2) hpred[c] = v;
            const unsigned s = bit_length(diff);
            if (s >= codes.size() || codes[s].length == 0) return std::nullopt;
            out.put(codes[s].code, codes[s].length);
            // A negative difference is stored as diff + 2^s - 1, whose leading bit is 0. With s =
            // 3, 5 is sent as 101 and -5 as 2, or 010. A zero difference needs no bits beyond its
            // code.
            if (s) out.put(static_cast<std::uint32_t>(diff < 0 ? diff + (1 << s) - 1 : diff), s);
        }
    return out.finish();
}

std::vector<std::uint8_t> pentax_table(const std::vector<unsigned>& lengths, bool big,
                                       std::vector<Code>& codes) {
    codes = canonical(lengths);
    const std::size_t n = lengths.size();
    std::vector<std::uint8_t> o;
    // `n` must be at least 12, as the subtraction is unsigned; 17 symbols store 5. Zeros then fill
    // the header up to byte 14, where the codes begin.
    put16(o, big, static_cast<std::uint32_t>(n - 12));
    o.resize(14, 0);
    for (std::size_t i = 0; i < n; ++i)
        put16(o, big, codes[i].length ? codes[i].code << (12 - codes[i].length) : 0);
    for (std::size_t i = 0; i < n; ++i) o.push_back(static_cast<std::uint8_t>(codes[i].length));
    return o;
}

std::vector<std::uint8_t> pack_msb(const std::vector<std::uint16_t>& s, unsigned bits,
                                   std::uint32_t row_samples) {
    std::vector<std::uint8_t> o;
    for (std::size_t r = 0; r < s.size() / row_samples; ++r) {
        // A fresh sink per row makes each row start on a byte boundary: three 12-bit samples take
        // 5 bytes, the last four bits zero. Samples beyond the last whole row are dropped.
        BitSink b;
        for (std::size_t c = 0; c < row_samples; ++c) b.put(s[r * row_samples + c], bits);
        auto row = b.finish();
        o.insert(o.end(), row.begin(), row.end());
    }
    return o;
}

std::vector<std::uint8_t> pack_words16(const std::vector<std::uint16_t>& s, bool big) {
    std::vector<std::uint8_t> o;
    for (auto v : s) put16(o, big, v);
    return o;
}

std::vector<std::uint8_t> pack_words32_msb(const std::vector<std::uint16_t>& s, unsigned bits,
                                           std::uint32_t row_samples, bool big) {
    auto msb = pack_msb(s, bits, row_samples);
    // The loop below reads four bytes at a time, so the packed size must be a multiple of four.
    if (msb.size() % 4) throw std::invalid_argument("rows must fill whole 32-bit words");
    std::vector<std::uint8_t> o;
    // Each group is read as a big-endian word and rewritten in the requested order. Bytes 12 34 56
    // 78 stay as they are for big-endian and become 78 56 34 12 for little-endian.
    for (std::size_t i = 0; i < msb.size(); i += 4)
        put32(o, big,
              (std::uint32_t{msb[i]} << 24) | (std::uint32_t{msb[i + 1]} << 16) |
                  (std::uint32_t{msb[i + 2]} << 8) | msb[i + 3]);
    return o;
}

namespace {

tiff::IfdBuilder raw_ifd(const RawSpec& s) {
    namespace tg = tiff::tag;
    tiff::IfdBuilder raw;
    raw.set(tg::kImageWidth, tiff::Value::make_long({s.width}));
    raw.set(tg::kImageLength, tiff::Value::make_long({s.height}));
    raw.set(tg::kBitsPerSample, tiff::Value::make_short({static_cast<std::uint16_t>(s.bits)}));
    raw.set(tg::kCompression, tiff::Value::make_short({s.compression}));
    raw.set(tg::kPhotometricInterpretation, tiff::Value::make_short({tg::kPhotometricCfa}));
    raw.set(tg::kSamplesPerPixel, tiff::Value::make_short({1}));
    raw.set(tg::kCfaRepeatPatternDim, tiff::Value::make_short({2, 2}));
    // In TIFF's colour numbering, 0 is red, 1 green and 2 blue, so this is RGGB.
    raw.set(tg::kCfaPattern, tiff::Value::make_byte({0, 1, 1, 2}));
    for (const auto& [k, v] : s.raw_tags) raw.set(k, v);
    raw.set_image(tiff::ImageData::strips(s.height, {s.strip}));
    return raw;
}

tiff::IfdBuilder exif_with_note(const RawSpec& s) {
    tiff::IfdBuilder exif;
    // The note goes in as opaque bytes. Its offsets count from its own base, so they hold wherever
    // the writer places it.
    exif.set(tiff::tag::kMakerNote, tiff::Value::make_undefined(s.maker_note));
    return exif;
}

std::vector<std::uint8_t> write(const std::vector<tiff::IfdBuilder>& ifds, bool big) {
    tiff::TiffWriter w;
    w.order = big ? ByteOrder::Big : ByteOrder::Little;
    auto out = w.write(ifds);
    // A failed write throws, so a test cannot carry on with an empty file.
    if (!out) throw std::runtime_error("TIFF writer failed");
    return *out;
}

}  // namespace

std::vector<std::uint8_t> write_nef(const RawSpec& s) {
    namespace tg = tiff::tag;
    tiff::IfdBuilder ifd0;
    // Bit 0 marks a reduced-resolution image, telling readers that the full one is elsewhere.
    ifd0.set(tg::kNewSubfileType, tiff::Value::make_long({1}));
    ifd0.set(tg::kImageWidth, tiff::Value::make_long({4}));
    ifd0.set(tg::kImageLength, tiff::Value::make_long({4}));
    ifd0.set(tg::kBitsPerSample, tiff::Value::make_short({8, 8, 8}));
    ifd0.set(tg::kCompression, tiff::Value::make_short({1}));
    ifd0.set(tg::kPhotometricInterpretation, tiff::Value::make_short({2}));
    ifd0.set(tg::kSamplesPerPixel, tiff::Value::make_short({3}));
    ifd0.set(tg::kMake, tiff::Value::make_ascii(s.make));
    ifd0.set(tg::kModel, tiff::Value::make_ascii(s.model));
    for (const auto& [k, v] : s.ifd0_tags) ifd0.set(k, v);
    // 48 bytes are 4 x 4 pixels of three 8-bit samples, all mid-grey.
    ifd0.set_image(tiff::ImageData::strips(4, {std::vector<std::uint8_t>(48, 128)}));
    ifd0.sub_ifds.push_back(raw_ifd(s));
    // An empty maker note leaves out the whole Exif IFD, not just the tag.
    if (!s.maker_note.empty()) ifd0.set_child(tg::kExifIfd, exif_with_note(s));
    return write({ifd0}, s.big);
}

std::vector<std::uint8_t> write_pef(const RawSpec& s) {
    namespace tg = tiff::tag;
    tiff::IfdBuilder ifd0 = raw_ifd(s);
    ifd0.set(tg::kMake, tiff::Value::make_ascii(s.make));
    ifd0.set(tg::kModel, tiff::Value::make_ascii(s.model));
    for (const auto& [k, v] : s.ifd0_tags) ifd0.set(k, v);
    if (!s.maker_note.empty()) ifd0.set_child(tg::kExifIfd, exif_with_note(s));
    return write({ifd0}, s.big);
}

std::vector<std::vector<std::uint8_t>> mutations(const std::vector<std::uint8_t>& file, std::size_t count,
                                                 std::uint32_t seed) {
    std::vector<std::vector<std::uint8_t>> out;
    std::uint32_t x = seed * 747796405u + 2891336453u;
    const auto next = [&] { return x = x * 1664525u + 1013904223u; };
    // An empty file gives no copies, which also keeps `span` below from being zero.
    for (std::size_t i = 0; i < count && !file.empty(); ++i) {
        auto m = file;
        const unsigned edits = 1 + next() % 4;
        for (unsigned e = 0; e < edits; ++e) {
            // Half of the edits land in the first 512 bytes, where the directories and tags are.
            const std::size_t span = (next() & 1) ? std::min<std::size_t>(m.size(), 512) : m.size();
            // The right side of an assignment is evaluated first, so the new byte is drawn before
            // its position. Splitting the statement the other way round would change the files a
            // seed yields.
            m[next() % span] = static_cast<std::uint8_t>(next() >> 24);
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::uint16_t> pattern(std::uint32_t w, std::uint32_t h, unsigned bits, std::uint32_t seed) {
    std::vector<std::uint16_t> v(std::size_t{w} * h);
    // `bits` must not exceed 16, or samples would be cut when stored.
    const std::uint32_t top = (1u << bits) - 1;
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            x = x * 1664525u + 1013904223u;
            const std::uint32_t base = (top / 4) + ((r * 7 + c * 13) % 256);
            const std::uint32_t noise = (x >> 16) % 64;
            // The ramp adds up to 255 and the noise up to 63 to a quarter of full scale. At 12
            // bits the highest value is 1023 + 255 + 63 = 1341; the clamp only matters at 8 bits
            // or fewer.
            v[std::size_t{r} * w + c] = static_cast<std::uint16_t>(std::min(top, base + noise));
        }
    return v;
}

}  // namespace vm::raw::test::nps
