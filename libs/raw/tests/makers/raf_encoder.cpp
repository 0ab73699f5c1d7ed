// Writes RAF files and compressed Fujifilm strips for the decoder tests.
#include "makers/raf_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace vm::raw::test {
namespace {

void be16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v >> 8));
    o.push_back(static_cast<std::uint8_t>(v));
}
void be32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    be16(o, v >> 16);
    be16(o, v & 0xFFFF);
}
void le16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    le16(o, v & 0xFFFF);
    le16(o, v >> 16);
}
void set_be32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

struct RafBitWriter {
    std::vector<std::uint8_t> out;
    std::uint64_t bits = 0;
    void put(unsigned n, std::uint32_t v) {
        for (unsigned i = n; i-- > 0;) {
            if (bits % 8 == 0) out.push_back(0);
            if (i < 32 && ((v >> i) & 1)) out.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// ---- compressed stripes ----

struct Stat {
    std::int32_t a = 0, n = 0;
};
struct Quant {
    std::int32_t q, step, count, raw_bits, escape;
    Quant(std::int32_t qv, unsigned b) : q(qv) {
        const std::int32_t m = (1 << b) - 1;
        step = 2 * q + 1;
        count = (m + 2 * q) / step + 1;
        raw_bits =
            count == 1 ? 0 : static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(count - 1)));
        escape = 4 * static_cast<std::int32_t>(b) - raw_bits - 1;
    }
    Stat initial() const { return Stat{std::max(2, (count + 32) >> 6), 1}; }
};

constexpr int kPass[6][7] = {
    // first colour, line, mask, second colour, line, mask, group
    {0, 2, 10, 1, 2, 15, 0}, {1, 3, 15, 2, 2, 10, 1}, {0, 3, 14, 1, 4, 10, 2},
    {1, 5, 15, 2, 3, 11, 0}, {0, 4, 11, 1, 6, 15, 1}, {1, 7, 10, 2, 4, 14, 2},
};
constexpr char kXtrans[6][7] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};

// Where output (row r of a block, column c) lives: colour, line index, position.
std::array<int, 3> where(bool xtrans, int r, std::size_t c) {
    if (!xtrans) {
        static constexpr int kB[6][2][2] = {{{0, 2}, {1, 2}}, {{1, 3}, {2, 2}}, {{0, 3}, {1, 4}},
                                            {{1, 5}, {2, 3}}, {{0, 4}, {1, 6}}, {{1, 7}, {2, 4}}};
        return {kB[r][c & 1][0], kB[r][c & 1][1], static_cast<int>(c / 2)};
    }
    const char ch = kXtrans[r][c % 6];
    const int colour = ch == 'R' ? 0 : ch == 'G' ? 1 : 2;
    return {colour, colour == 1 ? r + 2 : r / 2 + 2,
            static_cast<int>(c % 3 == 0 ? 2 * (c / 3) : 2 * (c / 3) + 1)};
}

struct StripeEncoder {
    unsigned bits;
    bool xtrans;
    std::size_t len;
    std::int32_t max;
    std::array<std::vector<std::int32_t>, 3> lines, target;
    std::array<std::array<std::array<Stat, 41>, 2>, 3> main{};
    std::array<std::array<std::array<std::array<Stat, 5>, 2>, 3>, 3> fine{};
    RafBitWriter bw;

    std::int32_t* line(int c, int i) { return lines[c].data() + i * (len + 2); }
    std::int32_t* tline(int c, int i) { return target[c].data() + i * (len + 2); }

    void code(int colour, int index, unsigned mask, int group, std::size_t pos, std::int32_t q) {
        std::int32_t* cur = line(colour, index);
        const std::int32_t* prev = line(colour, index - 1);
        const std::int32_t* prev2 = line(colour, index - 2);
        const std::int32_t rc = prev[pos], rb = prev[pos + 1], rd = prev[pos + 2], rf = prev2[pos + 1];
        const std::int32_t ra = cur[pos], rg = cur[pos + 2];
        std::int32_t pred, d1, d2;
        const int parity = static_cast<int>(pos & 1);
        if (!parity) {
            const std::int32_t dc = std::abs(rb - rc), dd = std::abs(rb - rd), df = std::abs(rb - rf);
            const std::int32_t x = dc > dd && dc > df ? rd + rf : dd > dc && dd > df ? rc + rf : rd + rc;
            pred = (x + 2 * rb) >> 2;
            d1 = rb - rf;
            d2 = rc - rb;
        } else {
            pred = (rb < rc && rb < rd) || (rb > rc && rb > rd) ? (2 * rb + ra + rg) >> 2 : (ra + rg) >> 1;
            d1 = rb - rc;
            d2 = rc - ra;
        }
        if (xtrans && !((mask >> (pos % 4)) & 1)) {
            cur[pos + 1] = pred;
            return;
        }
        const std::int32_t sum = std::abs(d1) + std::abs(d2);
        const std::int32_t level = sum < 6 ? 0 : sum == 6 ? (q != 0) : sum == 7 ? std::min(q, 2) : q;
        std::int32_t g;
        Stat* st;
        std::int32_t qq;
        if (level < q) {
            const auto sg = [&](std::int32_t d) { return std::abs(d) > level ? (d > 0) - (d < 0) : 0; };
            g = 3 * sg(d1) + sg(d2);
            st = &fine[level][group][parity][std::abs(g)];
            qq = level;
        } else {
            const auto lv = [&](std::int32_t d) {
                const std::int32_t a = std::abs(d);
                const std::int32_t m = a <= q            ? 0
                                       : a < 3 * q + 18  ? 1
                                       : a < 5 * q + 67  ? 2
                                       : a < 7 * q + 276 ? 3
                                                         : 4;
                return d < 0 ? -m : m;
            };
            g = 9 * lv(d1) + lv(d2);
            st = &main[group][parity][std::abs(g)];
            qq = q;
        }
        const Quant qm(qq, bits);
        const std::int32_t want = tline(colour, index)[pos + 1];
        std::int32_t diff = want < 0 ? 0 : want - pred;
        if (g < 0) diff = -diff;
        std::int32_t e = diff >= 0 ? (diff + qq) / qm.step : -((-diff + qq) / qm.step);
        if (2 * e > qm.count) e -= qm.count;
        if (-2 * e - 1 > qm.count) e += qm.count;
        const std::int32_t v = e >= 0 ? 2 * e : -2 * e - 1;
        unsigned k = 0;
        while ((static_cast<std::int64_t>(st->n) << k) < st->a) ++k;
        const std::int64_t z = v >> k;
        if (z < qm.escape) {
            bw.put(static_cast<unsigned>(z) + 1, 1);
            bw.put(k, static_cast<std::uint32_t>(v) & ((1u << k) - 1));
        } else {
            bw.put(static_cast<unsigned>(qm.escape) + 1, 1);
            bw.put(static_cast<unsigned>(qm.raw_bits), static_cast<std::uint32_t>(v - 1));
        }
        st->a += v / 2 + (v % 2);
        if (st->n == 64) {
            st->a >>= 1;
            st->n = 32;
        }
        st->n += 1;
        std::int32_t y = g >= 0 ? pred + e * qm.step : pred - e * qm.step;
        if (y < -qq)
            y += qm.step * qm.count;
        else if (y > qq + max)
            y -= qm.step * qm.count;
        cur[pos + 1] = std::clamp(y, 0, max);
    }
};

}  // namespace

std::vector<std::uint8_t> encode_rafc(std::uint32_t width, std::uint32_t height, unsigned bits, bool xtrans,
                                      const std::vector<std::uint8_t>& quantizers, bool lossless,
                                      std::vector<std::uint16_t>& samples) {
    const std::uint32_t n = (width + 767) / 768, blocks = height / 6;
    std::vector<std::vector<std::uint8_t>> stripes;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t x0 = 768 * i, sw = std::min(768u, width - x0);
        StripeEncoder enc{bits, xtrans, xtrans ? 512u : 384u, (1 << bits) - 1, {}, {}, {}, {}, {}};
        for (int c = 0; c < 3; ++c) {
            enc.lines[c].assign((c == 1 ? 8 : 5) * (enc.len + 2), 0);
            enc.target[c].assign(enc.lines[c].size(), -1);
        }
        for (int t = 0; t < 3; ++t)
            for (auto& g : enc.fine[t])
                for (auto& p : g) p.fill(Quant(t, bits).initial());
        std::int32_t last = -1;
        for (std::uint32_t k = 0; k < blocks; ++k) {
            const std::int32_t q = lossless ? 0 : quantizers[k];
            if (q != last)
                for (auto& g : enc.main)
                    for (auto& p : g) p.fill(Quant(q, bits).initial());
            last = q;
            for (auto& t : enc.target) std::fill(t.begin(), t.end(), -1);
            for (int r = 0; r < 6; ++r)
                for (std::size_t c = 0; c < sw; ++c) {
                    const auto [colour, index, pos] = where(xtrans, r, c);
                    enc.tline(colour, index)[pos + 1] = samples[(std::size_t{k} * 6 + r) * width + x0 + c];
                }
            for (const auto& p : kPass) {
                for (int half = 0; half < 2; ++half) {
                    const int colour = p[3 * half], index = p[3 * half + 1];
                    std::int32_t* cl = enc.line(colour, index);
                    const std::int32_t* prev = enc.line(colour, index - 1);
                    cl[0] = prev[1];
                    cl[enc.len + 1] = prev[enc.len];
                }
                for (std::size_t e = 0; e < enc.len + 7; e += 2) {
                    if (e < enc.len)
                        for (int half = 0; half < 2; ++half)
                            enc.code(p[3 * half], p[3 * half + 1], static_cast<unsigned>(p[3 * half + 2]),
                                     p[6], e, q);
                    if (e >= 8 && e - 7 < enc.len)
                        for (int half = 0; half < 2; ++half)
                            enc.code(p[3 * half], p[3 * half + 1], static_cast<unsigned>(p[3 * half + 2]),
                                     p[6], e - 7, q);
                }
            }
            for (int r = 0; r < 6; ++r)
                for (std::size_t c = 0; c < sw; ++c) {
                    const auto [colour, index, pos] = where(xtrans, r, c);
                    samples[(std::size_t{k} * 6 + r) * width + x0 + c] =
                        static_cast<std::uint16_t>(enc.line(colour, index)[pos + 1]);
                }
            for (int c = 0; c < 3; ++c) {
                const int count = c == 1 ? 8 : 5;
                std::copy(enc.line(c, count - 2), enc.line(c, count - 2) + 2 * (enc.len + 2), enc.line(c, 0));
            }
        }
        stripes.push_back(std::move(enc.bw.out));
    }
    std::vector<std::uint8_t> out{0x49, 0x53, static_cast<std::uint8_t>(lossless ? 1 : 0),
                                  static_cast<std::uint8_t>(xtrans ? 16 : 0),
                                  static_cast<std::uint8_t>(bits)};
    be16(out, height);
    be16(out, n * 768);
    be16(out, width);
    be16(out, 768);
    out.push_back(static_cast<std::uint8_t>(n));
    be16(out, blocks);
    for (const auto& s : stripes) be32(out, static_cast<std::uint32_t>(s.size()));
    while (out.size() % 16) out.push_back(0);
    if (!lossless) {
        const std::size_t q = (blocks + 15) / 16 * 16;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::vector<std::uint8_t> t(quantizers.begin(), quantizers.begin() + blocks);
            t.resize(q, 0);
            out.insert(out.end(), t.begin(), t.end());
        }
    }
    for (const auto& s : stripes) out.insert(out.end(), s.begin(), s.end());
    return out;
}

std::vector<std::uint8_t> encode_raf(RafSpec& s) {
    std::vector<std::uint8_t> strip;
    if (s.mode != 0) {
        strip = encode_rafc(s.width, s.height, s.bits, s.xtrans, s.quantizers, s.mode == 2, s.samples);
    } else {
        const std::size_t row = (std::size_t{s.width} * s.packing + 7) / 8;
        const std::size_t stride = std::max<std::size_t>(row, std::size_t{4} * s.stride_words);
        strip.assign(stride * (s.height - 1) + row, 0);
        for (std::uint32_t y = 0; y < s.height; ++y) {
            std::uint8_t* out = strip.data() + y * stride;
            const std::uint16_t* in = s.samples.data() + std::size_t{y} * s.width;
            if (s.packing == 16) {
                for (std::uint32_t x = 0; x < s.width; ++x) {
                    out[2 * x] = static_cast<std::uint8_t>(in[x]);
                    out[2 * x + 1] = static_cast<std::uint8_t>(in[x] >> 8);
                }
            } else if (s.packing == 12 && !s.words) {
                for (std::uint32_t x = 0; x < s.width; ++x) {
                    const std::size_t bit = std::size_t{x} * 12;
                    for (int b = 0; b < 12; ++b)
                        if ((in[x] >> b) & 1)
                            out[(bit + b) / 8] |= static_cast<std::uint8_t>(1 << ((bit + b) % 8));
                }
            } else {
                RafBitWriter bw;
                for (std::uint32_t x = 0; x < s.width; ++x) bw.put(s.packing, in[x]);
                bw.out.resize((bw.out.size() + 3) / 4 * 4, 0);
                for (std::size_t w = 0; w < bw.out.size(); w += 4)
                    for (int b = 0; b < 4; ++b)
                        if (w + b < row) out[w + b] = bw.out[w + 3 - b];
            }
        }
    }

    // Raw data section: TIFF header, IFD0 with 0xF000, the Fujifilm IFD, its arrays, the strip.
    struct Entry {
        std::uint16_t tag, type;
        std::vector<std::uint8_t> value;  // little-endian
        std::uint32_t count;
    };
    std::vector<Entry> fuji;
    const auto u32 = [&](std::uint16_t tag, std::uint32_t v) {
        std::vector<std::uint8_t> b;
        le32(b, v);
        fuji.push_back({tag, 4, b, 1});
    };
    u32(0xF001, s.width);
    u32(0xF002, s.height);
    u32(0xF003, s.bits);
    if (s.stride_words) u32(0xF005, s.stride_words);
    if (s.words) u32(0xF006, 1);
    u32(0xF007, 0);  // patched
    u32(0xF008, static_cast<std::uint32_t>(strip.size()));
    if (!s.black.empty()) {
        std::vector<std::uint8_t> b;
        for (double v : s.black) le32(b, static_cast<std::uint32_t>(v));
        fuji.push_back({0xF00A, 4, b, static_cast<std::uint32_t>(s.black.size())});
    }
    if (!s.white_balance.empty()) {
        std::vector<std::uint8_t> b;
        for (double v : s.white_balance) le32(b, static_cast<std::uint32_t>(v));
        fuji.push_back({0xF00E, 4, b, static_cast<std::uint32_t>(s.white_balance.size())});
    }
    std::vector<std::uint8_t> raw{'I', 'I', 42, 0};
    le32(raw, 8);
    le16(raw, 1);
    le16(raw, 0xF000);
    le16(raw, 4);
    le32(raw, 1);
    le32(raw, 26);  // the Fujifilm IFD follows IFD0
    le32(raw, 0);
    const std::size_t ifd_end = 26 + 2 + 12 * fuji.size() + 4;
    std::vector<std::uint8_t> values;
    std::size_t strip_field = 0;
    le16(raw, static_cast<std::uint32_t>(fuji.size()));
    for (const Entry& e : fuji) {
        le16(raw, e.tag);
        le16(raw, e.type);
        le32(raw, e.count);
        if (e.tag == 0xF007) strip_field = raw.size();
        if (e.value.size() <= 4) {
            raw.insert(raw.end(), e.value.begin(), e.value.end());
        } else {
            le32(raw, static_cast<std::uint32_t>(ifd_end + values.size()));
            values.insert(values.end(), e.value.begin(), e.value.end());
        }
    }
    le32(raw, 0);
    raw.insert(raw.end(), values.begin(), values.end());
    const auto strip_at = static_cast<std::uint32_t>(raw.size());
    for (int i = 0; i < 4; ++i) raw[strip_field + i] = static_cast<std::uint8_t>(strip_at >> (8 * i));
    raw.insert(raw.end(), strip.begin(), strip.end());

    std::vector<std::uint8_t> records;
    be32(records, static_cast<std::uint32_t>(s.records.size()));
    for (const auto& [tag, bytes] : s.records) {
        be16(records, tag);
        be16(records, static_cast<std::uint32_t>(bytes.size()));
        records.insert(records.end(), bytes.begin(), bytes.end());
    }

    // A minimal JPEG preview: SOI, an EXIF APP1 with Make and Model, EOI.
    std::vector<std::uint8_t> jpeg;
    if (!s.make.empty()) {
        std::vector<std::uint8_t> tiff{'I', 'I', 42, 0};
        le32(tiff, 8);
        le16(tiff, 2);
        const std::uint32_t data_at = 8 + 2 + 24 + 4;
        le16(tiff, 271);
        le16(tiff, 2);
        le32(tiff, static_cast<std::uint32_t>(s.make.size() + 1));
        le32(tiff, data_at);
        le16(tiff, 272);
        le16(tiff, 2);
        le32(tiff, static_cast<std::uint32_t>(s.model.size() + 1));
        le32(tiff, static_cast<std::uint32_t>(data_at + s.make.size() + 1));
        le32(tiff, 0);
        tiff.insert(tiff.end(), s.make.begin(), s.make.end());
        tiff.push_back(0);
        tiff.insert(tiff.end(), s.model.begin(), s.model.end());
        tiff.push_back(0);
        jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
        be16(jpeg, static_cast<std::uint32_t>(2 + 6 + tiff.size()));
        for (char c : std::string("Exif\0\0", 6)) jpeg.push_back(static_cast<std::uint8_t>(c));
        jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
        jpeg.push_back(0xFF);
        jpeg.push_back(0xD9);
    }

    std::vector<std::uint8_t> out(112, 0);
    std::memcpy(out.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
    if (!s.model.empty())
        std::memcpy(out.data() + 28, s.model.data(), std::min<std::size_t>(s.model.size(), 32));
    if (!jpeg.empty()) {
        out.resize(128, 0);
        set_be32(out, 84, static_cast<std::uint32_t>(out.size()));
        set_be32(out, 88, static_cast<std::uint32_t>(jpeg.size()));
        out.insert(out.end(), jpeg.begin(), jpeg.end());
        while (out.size() % 16) out.push_back(0);
    }
    set_be32(out, 92, static_cast<std::uint32_t>(out.size()));
    set_be32(out, 96, static_cast<std::uint32_t>(records.size()));
    out.insert(out.end(), records.begin(), records.end());
    while (out.size() % 16) out.push_back(0);
    set_be32(out, 100, static_cast<std::uint32_t>(out.size()));
    set_be32(out, 104, static_cast<std::uint32_t>(raw.size()));
    set_be32(out, 108, s.mode);
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

}  // namespace vm::raw::test
