// Writes RW2 files: a little-endian "IIU" container with the Panasonic IFD0 tags and the samples in
// 16-bit words, 128-bit blocks (plain, 8-bit-step predictive, two-start predictive) or prefix-coded
// strips.
#include "makers/rw2_encoder.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace vm::raw::test {
namespace {

constexpr std::size_t kSection = 16384;
constexpr std::size_t kSplit = 8184;

void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}

// Writes a 128-bit block field by field.
struct BlockWriter {
    std::array<std::uint8_t, 16> b{};
    unsigned p = 128;
    void field(unsigned at, unsigned n, std::uint32_t v) {
        for (unsigned i = 0; i < n; ++i)
            if ((v >> i) & 1) b[(at + i) / 8] |= static_cast<std::uint8_t>(1u << ((at + i) % 8));
    }
    void take(unsigned n, std::uint32_t v) {
        p = p > n ? p - n : 0;
        field(p, n, v);
    }
};

// 8-bit-step predictive block (step index 0 throughout).
bool step8_block(const std::uint16_t* v, std::size_t count, BlockWriter& w) {
    std::int32_t pred[2] = {0, 0};
    bool started[2] = {false, false};
    for (std::size_t j = 0; j < 14; ++j) {
        if (j == 2 || j == 5 || j == 8 || j == 11) w.take(2, 0);
        std::int32_t& p = pred[j & 1];
        if (j >= count) {  // past the image: no change
            w.take(8, 0);
            if (!started[j & 1] && j > 11) w.take(4, 0);
            continue;
        }
        const std::int32_t want = v[j];
        if (!started[j & 1]) {
            if (want == 0 && j <= 11) {
                w.take(8, 0);
                continue;
            }
            const std::int32_t n = want >> 4;
            if (n > 255 || (n == 0 && j <= 11)) return false;
            w.take(8, static_cast<std::uint32_t>(n));
            w.take(4, static_cast<std::uint32_t>(want & 15));
            p = want;
            started[j & 1] = n != 0;
            continue;
        }
        std::int32_t n = 0;
        if (want != p) n = p < 128 ? want : want - p + 128;
        if (n < 0 || n > 255 || (n == 0 && want != p) || (p < 128 && want == 0)) return false;
        w.take(8, static_cast<std::uint32_t>(n));
        if (n != 0) p = p < 128 ? n : p + n - 128;
    }
    return true;
}

// Two-start predictive block (step index 0 throughout).
bool two_start_block(const std::uint16_t* v, std::size_t count, unsigned bits, BlockWriter& w) {
    const bool b14 = bits == 14;
    const unsigned width = b14 ? 14 : 12, d = b14 ? 10 : 8, shift = b14 ? 9 : 7;
    const std::int32_t bias = b14 ? -512 : -128;
    const std::size_t total = b14 ? 11 : 14;
    const auto at = [&](std::size_t j) -> std::int32_t { return j < count ? v[j] : (j >= 2 ? -1 : 0); };
    std::int32_t pred[2] = {at(0), at(1)};
    if (pred[0] >= (1 << width) || pred[1] >= (1 << width)) return false;
    w.take(width, static_cast<std::uint32_t>(pred[0]));
    w.take(width, static_cast<std::uint32_t>(pred[1]));
    for (std::size_t j = 2; j < total; j += 3) {
        w.take(2, 0);
        for (std::size_t i = j; i < j + 3; ++i) {
            std::int32_t& p = pred[i & 1];
            const std::int32_t want = at(i);
            std::int32_t n = 0;
            if (want >= 0 && want != p) n = p < (1 << shift) ? want : want - p - bias;
            if (n < 0 || n >= (1 << d) || (n == 0 && want >= 0 && want != p)) return false;
            w.take(d, static_cast<std::uint32_t>(n));
            if (n != 0) p = p < (1 << shift) ? n : p + n + bias;
        }
    }
    return true;
}

struct BitWriter {
    std::vector<std::uint8_t> out;
    std::uint64_t bits = 0;
    void put(unsigned n, std::uint32_t v) {
        for (unsigned i = n; i-- > 0;) {
            if (bits % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// Prefix code of the format-8 encoder: (length, code) per category 0..16.
constexpr std::array<std::pair<unsigned, unsigned>, 17> kCodes = {{{2, 0b00},
                                                                   {3, 0b010},
                                                                   {3, 0b011},
                                                                   {3, 0b100},
                                                                   {3, 0b101},
                                                                   {4, 0b1100},
                                                                   {4, 0b1101},
                                                                   {5, 0b11100},
                                                                   {5, 0b11101},
                                                                   {6, 0b111100},
                                                                   {6, 0b111101},
                                                                   {7, 0b1111100},
                                                                   {7, 0b1111101},
                                                                   {8, 0b11111100},
                                                                   {8, 0b11111101},
                                                                   {9, 0b111111100},
                                                                   {9, 0b111111101}}};

std::uint8_t reverse_bits(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

// One strip of columns [c0, c0 + w): the bit-reversed bytes and the bit count.
std::pair<std::vector<std::uint8_t>, std::uint64_t> strip(const Rw2Spec& s, std::uint32_t c0,
                                                          std::uint32_t w) {
    BitWriter bw;
    std::array<std::int32_t, 4> carry{}, pred{};
    for (std::uint32_t rp = 0; rp < (s.height + 1) / 2; ++rp) {
        pred = carry;
        for (std::uint32_t cp = 0; cp < (w + 1) / 2; ++cp) {
            for (unsigned k = 0; k < 4; ++k) {
                const std::uint32_t r = 2 * rp + (k & 1), c = 2 * cp + (k >> 1);
                const std::int32_t want = r < s.height && c < w ? s.samples[r * s.width + c0 + c] : pred[k];
                const std::int32_t t = want - pred[k];
                unsigned l = 0;
                while (l < 17 && (std::int64_t{1} << l) <= std::abs(t)) ++l;
                bw.put(kCodes[l].first, kCodes[l].second);
                if (l != 0) bw.put(l, static_cast<std::uint32_t>(t > 0 ? t : t + (1 << l) - 1));
                pred[k] = want;
            }
            if (cp == 0) carry = pred;
        }
    }
    for (auto& b : bw.out) b = reverse_bits(b);
    return {bw.out, bw.bits};
}

}  // namespace

Rw2Tag rw2_shorts(std::uint16_t tag, const std::vector<std::uint16_t>& v) {
    Rw2Tag t{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) put16(t.bytes, x);
    return t;
}
Rw2Tag rw2_longs(std::uint16_t tag, const std::vector<std::uint32_t>& v) {
    Rw2Tag t{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) put32(t.bytes, x);
    return t;
}

std::optional<std::vector<std::uint8_t>> encode_rw2(const Rw2Spec& s) {
    const std::size_t n = std::size_t{s.width} * s.height;
    std::vector<std::uint8_t> raw;
    std::vector<std::vector<std::uint8_t>> strips;
    std::vector<std::uint64_t> strip_bits;
    const int rf = s.raw_format.value_or(0);
    if (!s.raw_format) {
        for (std::size_t i = 0; i < n; ++i)
            put16(raw, static_cast<std::uint32_t>(s.samples[i]) << (16 - s.bits));
    } else if (rf == 8) {
        const std::uint32_t w = (s.width + s.strips - 1) / s.strips;
        for (std::uint32_t c0 = 0; c0 < s.width; c0 += w) {
            auto [bytes, bits] = strip(s, c0, std::min(w, s.width - c0));
            strips.push_back(std::move(bytes));
            strip_bits.push_back(bits);
        }
    } else {
        const unsigned per = rf == 4 ? 14 : rf == 6 ? (s.bits == 12 ? 14 : 11) : (s.bits == 12 ? 10 : 9);
        for (std::size_t at = 0; at < n; at += per) {
            BlockWriter w;
            const std::size_t count = std::min<std::size_t>(per, n - at);
            const std::uint16_t* v = s.samples.data() + at;
            if (rf == 4) {
                if (!step8_block(v, count, w)) return std::nullopt;
            } else if (rf == 6) {
                if (!two_start_block(v, count, s.bits, w)) return std::nullopt;
            } else {
                for (std::size_t j = 0; j < count; ++j)
                    w.field(static_cast<unsigned>(j * s.bits), s.bits, v[j]);
            }
            raw.insert(raw.end(), w.b.begin(), w.b.end());
        }
        if (rf == 4 || rf == 5)
            for (std::size_t sec = 0; sec + kSection <= raw.size(); sec += kSection) {
                std::vector<std::uint8_t> logical(raw.begin() + sec, raw.begin() + sec + kSection);
                for (std::size_t j = 0; j < kSection; ++j)
                    raw[sec + j] = logical[(j + kSection - kSplit) % kSection];
            }
    }

    std::map<std::uint16_t, Rw2Tag> tags;
    const auto add = [&](Rw2Tag t) { tags[t.tag] = std::move(t); };
    add(rw2_shorts(2, {static_cast<std::uint16_t>(s.width)}));
    add(rw2_shorts(3, {static_cast<std::uint16_t>(s.height)}));
    add(rw2_shorts(10, {static_cast<std::uint16_t>(s.bits)}));
    if (s.raw_format) add(rw2_shorts(45, {*s.raw_format}));
    if (s.compression) add(rw2_shorts(11, {*s.compression}));
    Rw2Tag make{271, 2, 10, {'P', 'a', 'n', 'a', 's', 'o', 'n', 'i', 'c', 0}};
    add(make);
    Rw2Tag model{272, 2, 8, {'D', 'M', 'C', '-', 'G', 'H', '4', 0}};
    add(model);
    if (rf == 8) {
        const auto wide = [&](std::uint16_t tag, const std::vector<std::uint64_t>& v) {
            std::vector<std::uint16_t> a{static_cast<std::uint16_t>(v.size())};
            for (auto x : v)
                a.push_back(static_cast<std::uint16_t>(x)), a.push_back(static_cast<std::uint16_t>(x >> 16));
            add(rw2_shorts(tag, a));
        };
        std::vector<std::uint16_t> table{17};
        for (auto [l, c] : kCodes)
            table.push_back(static_cast<std::uint16_t>(l)), table.push_back(static_cast<std::uint16_t>(c));
        add(rw2_shorts(64, table));
        std::vector<std::uint64_t> cols, widths, heights;
        const std::uint32_t w = (s.width + s.strips - 1) / s.strips;
        for (std::uint32_t c0 = 0; c0 < s.width; c0 += w) {
            cols.push_back(c0);
            widths.push_back(std::min(w, s.width - c0));
            heights.push_back(s.height);
        }
        wide(69, cols);
        wide(70, strip_bits);
        std::vector<std::uint16_t> ws{static_cast<std::uint16_t>(widths.size())}, hs{ws[0]};
        for (auto x : widths) ws.push_back(static_cast<std::uint16_t>(x));
        for (auto x : heights) hs.push_back(static_cast<std::uint16_t>(x));
        add(rw2_shorts(71, ws));
        add(rw2_shorts(72, hs));
        wide(68, std::vector<std::uint64_t>(strips.size(), 0));  // patched below
    } else {
        add(rw2_longs(280, {0}));
    }
    for (const auto& t : s.extra) add(t);

    // Layout: header, IFD, out-of-line values, then the raw data.
    std::vector<std::uint8_t> out{'I', 'I', 0x55, 0x00};
    put32(out, 8);
    const std::size_t ifd_size = 2 + tags.size() * 12 + 4;
    std::vector<std::uint8_t> values;
    std::size_t value_base = 8 + ifd_size;
    std::vector<std::uint8_t> ifd;
    put16(ifd, static_cast<std::uint32_t>(tags.size()));
    std::map<std::uint16_t, std::size_t> value_pos;  // where the value (inline or not) lands in the file
    for (auto& [tag, t] : tags) {
        put16(ifd, t.tag);
        put16(ifd, t.type);
        put32(ifd, t.count);
        if (t.bytes.size() <= 4) {
            value_pos[tag] = 8 + ifd.size();
            std::vector<std::uint8_t> v = t.bytes;
            v.resize(4);
            ifd.insert(ifd.end(), v.begin(), v.end());
        } else {
            if (values.size() % 2) values.push_back(0);
            value_pos[tag] = value_base + values.size();
            put32(ifd, static_cast<std::uint32_t>(value_base + values.size()));
            values.insert(values.end(), t.bytes.begin(), t.bytes.end());
        }
    }
    put32(ifd, 0);
    out.insert(out.end(), ifd.begin(), ifd.end());
    out.insert(out.end(), values.begin(), values.end());
    while (out.size() % 16) out.push_back(0);
    const auto patch32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    if (rf == 8) {
        const std::size_t at68 = value_pos[68];
        for (std::size_t i = 0; i < strips.size(); ++i) {
            const auto off = static_cast<std::uint32_t>(out.size());
            out[at68 + 2 + 4 * i] = static_cast<std::uint8_t>(off);
            out[at68 + 3 + 4 * i] = static_cast<std::uint8_t>(off >> 8);
            out[at68 + 4 + 4 * i] = static_cast<std::uint8_t>(off >> 16);
            out[at68 + 5 + 4 * i] = static_cast<std::uint8_t>(off >> 24);
            out.insert(out.end(), strips[i].begin(), strips[i].end());
        }
    } else {
        if (tags.count(280) && tags[280].count == 1 &&
            tags[280].bytes == std::vector<std::uint8_t>{0, 0, 0, 0})
            patch32(value_pos[280], static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), raw.begin(), raw.end());
    }
    return out;
}

}  // namespace vm::raw::test
