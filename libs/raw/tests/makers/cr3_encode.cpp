#include "cr3_encode.hpp"

#include <algorithm>
#include <stdexcept>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

namespace vm::raw::test {
namespace {

constexpr std::array<std::uint8_t, 32> kRunOrder{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                                                 4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

unsigned adapt(unsigned k, std::uint32_t e) {
    const std::uint64_t ee = e;
    unsigned r;
    if (ee < (std::uint64_t{3} << k))
        r = (k > 0 && (ee >> (k - 1)) == 0) ? k - 1 : k;
    else
        r = ee >= (std::uint64_t{3} << (k + 1)) ? k + 2 : k + 1;
    return std::min(r, 20u);
}
std::uint32_t map(std::int32_t d) {
    return d >= 0 ? 2u * static_cast<std::uint32_t>(d) : 2u * static_cast<std::uint32_t>(-d) - 1;
}
std::int64_t median(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c >= std::max(a, b)) return std::min(a, b);
    if (c <= std::min(a, b)) return std::max(a, b);
    return a + b - c;
}
std::int64_t floor_div(std::int64_t a, std::int64_t d) {
    const std::int64_t q = a / d;
    return (a % d != 0 && a < 0) ? q - 1 : q;
}

// Forward 5/3 step of a line without neighbours: (low, high).
void forward_line(const std::vector<std::int32_t>& x, std::vector<std::int32_t>& low,
                  std::vector<std::int32_t>& high) {
    const std::size_t N = x.size();
    high.assign(N / 2, 0);
    low.assign((N + 1) / 2, 0);
    for (std::size_t i = 1; i <= N / 2; ++i) {
        const std::int64_t p = x[2 * i - 2], q = 2 * i < N ? x[2 * i] : p;
        high[i - 1] = static_cast<std::int32_t>(x[2 * i - 1] - floor_div(p + q, 2));
    }
    for (std::size_t i = 0; i < low.size(); ++i) {
        if (high.empty()) {
            low[i] = x[2 * i];
            continue;
        }
        const std::size_t last = high.size() - 1;
        const std::int64_t a = high[std::min(i == 0 ? 0 : i - 1, last)], b = high[std::min(i, last)];
        low[i] = static_cast<std::int32_t>(x[2 * i] + floor_div(a + b + 2, 4));
    }
}

struct Band {
    std::vector<std::int32_t> v;
    std::size_t w = 0, h = 0;
};

// Three-level decomposition of one plane: bands in stream order (LL, then A, B, C from coarse to fine).
std::vector<Band> decompose(std::vector<std::int32_t> img, std::size_t W, std::size_t H) {
    std::array<std::array<Band, 3>, 3> abc;
    for (int level = 0; level < 3; ++level) {
        const std::size_t h2 = (H + 1) / 2, w2 = (W + 1) / 2;
        std::vector<std::int32_t> buf(W * H);
        std::vector<std::int32_t> col(H), lo, hi;
        for (std::size_t x = 0; x < W; ++x) {
            for (std::size_t y = 0; y < H; ++y) col[y] = img[y * W + x];
            forward_line(col, lo, hi);
            for (std::size_t y = 0; y < h2; ++y) buf[y * W + x] = lo[y];
            for (std::size_t y = 0; y < H / 2; ++y) buf[(h2 + y) * W + x] = hi[y];
        }
        Band L{{}, w2, h2}, A{{}, W / 2, h2}, B{{}, w2, H / 2}, C{{}, W / 2, H / 2};
        std::vector<std::int32_t> row(W);
        for (std::size_t y = 0; y < H; ++y) {
            std::copy_n(buf.begin() + static_cast<std::ptrdiff_t>(y * W), W, row.begin());
            forward_line(row, lo, hi);
            Band& l = y < h2 ? L : B;
            Band& h = y < h2 ? A : C;
            l.v.insert(l.v.end(), lo.begin(), lo.end());
            h.v.insert(h.v.end(), hi.begin(), hi.end());
        }
        abc[level] = {A, B, C};
        img = std::move(L.v);
        W = w2;
        H = h2;
    }
    std::vector<Band> out{Band{img, W, H}};
    for (int level = 2; level >= 0; --level)
        for (auto& b : abc[level]) out.push_back(b);
    return out;
}

void put_be16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v >> 8));
    o.push_back(static_cast<std::uint8_t>(v));
}
void be32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    put_be16(o, v >> 16);
    put_be16(o, v & 0xFFFF);
}
void be64(std::vector<std::uint8_t>& o, std::uint64_t v) {
    be32(o, static_cast<std::uint32_t>(v >> 32));
    be32(o, static_cast<std::uint32_t>(v));
}
std::vector<std::uint8_t> box(const char* kind, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> o;
    be32(o, static_cast<std::uint32_t>(payload.size() + 8));
    o.insert(o.end(), kind, kind + 4);
    o.insert(o.end(), payload.begin(), payload.end());
    return o;
}
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> o;
    for (const auto& p : parts) o.insert(o.end(), p.begin(), p.end());
    return o;
}

void le16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    le16(o, v & 0xFFFF);
    le16(o, v >> 16);
}

// A little-endian TIFF stream with its one IFD at offset 8, as the Canon metadata blocks hold it.
// Entries are ASCII texts or SHORT arrays, in ascending tag order.
struct TiffEntry {
    std::uint16_t tag;
    std::string text;  // ASCII when `shorts` is empty
    std::vector<std::uint16_t> shorts;
};
std::vector<std::uint8_t> small_tiff(const std::vector<TiffEntry>& entries) {
    std::vector<std::uint8_t> head{'I', 'I', 42, 0, 8, 0, 0, 0}, data;
    le16(head, static_cast<std::uint32_t>(entries.size()));
    const std::uint32_t data_at = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
    for (const auto& e : entries) {
        std::vector<std::uint8_t> value;
        std::uint32_t count;
        le16(head, e.tag);
        if (e.shorts.empty()) {
            le16(head, 2);
            value.assign(e.text.begin(), e.text.end());
            value.push_back(0);
            count = static_cast<std::uint32_t>(value.size());
        } else {
            le16(head, 3);
            for (std::uint16_t v : e.shorts) le16(value, v);
            count = static_cast<std::uint32_t>(e.shorts.size());
        }
        le32(head, count);
        if (value.size() <= 4) {
            value.resize(4, 0);
            head.insert(head.end(), value.begin(), value.end());
        } else {
            le32(head, data_at + static_cast<std::uint32_t>(data.size()));
            data.insert(data.end(), value.begin(), value.end());
            if (data.size() & 1) data.push_back(0);
        }
    }
    le32(head, 0);
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

}  // namespace

void BitWriter::put(std::uint64_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
        if (used == 0) bytes.push_back(0);
        if ((v >> i) & 1) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80 >> used));
        used = (used + 1) & 7;
    }
}

void BitWriter::rice(std::uint32_t code, unsigned k) {
    if ((code >> k) < 41) {
        put(0, code >> k);
        put(1, 1);
        put(code & ((1u << k) - 1), k);
    } else {
        if (code >= (1u << 21)) throw std::invalid_argument("code too large for the escape");
        put(0, 41);
        put(1, 1);
        put(code, 21);
    }
}

void BitWriter::run(std::size_t n, std::size_t limit, unsigned& idx) {
    std::size_t count = 1;
    if (limit < 2) return;
    if (n == limit) {
        while (count < limit) {
            const unsigned m = kRunOrder[idx];
            put(1, 1);
            count += std::size_t{1} << m;
            if (count <= limit) idx = std::min(idx + 1, 31u);
        }
        return;
    }
    while (true) {
        const unsigned m = kRunOrder[idx];
        if (count + (std::size_t{1} << m) <= n) {
            put(1, 1);
            count += std::size_t{1} << m;
            idx = std::min(idx + 1, 31u);
        } else {
            put(0, 1);
            put(n - count, m);
            idx = idx > 0 ? idx - 1 : 0;
            return;
        }
    }
}

std::vector<std::uint8_t> encode_lossless_plane(const std::vector<std::int32_t>& v, std::size_t W,
                                                std::size_t H) {
    BitWriter bw;
    std::vector<std::int32_t> prev(W, 0);
    unsigned k = 0, idx = 0;
    for (std::size_t r = 0; r < H; ++r) {
        const std::int32_t* cur = &v[r * W];
        std::int32_t left = prev[0];
        bool after_run = false;
        for (std::size_t x = 0; x < W;) {
            const std::int32_t above = prev[x], ar = x + 1 < W ? prev[x + 1] : above,
                               al = x > 0 ? prev[x - 1] : above;
            if (!after_run && x + 1 < W && left == above && above == ar) {
                std::size_t n = 0;
                while (x + n < W && cur[x + n] == left) ++n;
                if (n > 0) {
                    bw.put(1, 1);
                    bw.run(n, W - x, idx);
                    x += n;
                    if (x == W) break;
                    after_run = true;
                    continue;
                }
                bw.put(0, 1);
            }
            const std::int64_t pred = after_run ? prev[x] : median(left, above, al);
            const std::uint32_t code = map(static_cast<std::int32_t>(cur[x] - pred));
            bw.rice(code, k);
            std::uint64_t e = code;
            if (r > 0 && x + 1 < W)
                e = (e + 2 * static_cast<std::uint64_t>(std::abs(std::int64_t{above} - ar))) / 2;
            k = adapt(k, static_cast<std::uint32_t>(e));
            left = cur[x];
            after_run = false;
            ++x;
        }
        prev.assign(cur, cur + W);
    }
    return bw.bytes;
}

std::vector<std::uint8_t> encode_qp(const std::vector<std::int32_t>& v, std::size_t W, std::size_t H) {
    BitWriter bw;
    std::vector<std::int32_t> prev(W, 0);
    unsigned k = 0;
    for (std::size_t r = 0; r < H; ++r) {
        const std::int32_t* cur = &v[r * W];
        std::int32_t left = prev[0];
        for (std::size_t x = 0; x < W; ++x) {
            const std::int32_t above = prev[x], ar = x + 1 < W ? prev[x + 1] : above,
                               al = x > 0 ? prev[x - 1] : above;
            const std::uint32_t code = map(static_cast<std::int32_t>(cur[x] - median(left, above, al)));
            if ((code >> k) < 16) {
                bw.put(0, code >> k);
                bw.put(1, 1);
                bw.put(code & ((1u << k) - 1), k);
            } else {
                bw.put(0, 16);
                bw.put(code, 16);
            }
            std::uint64_t e = code;
            if (r > 0 && x + 1 < W)
                e = (e + 2 * static_cast<std::uint64_t>(std::abs(std::int64_t{above} - ar))) / 2;
            k = adapt(k, static_cast<std::uint32_t>(e));
            left = cur[x];
        }
        prev.assign(cur, cur + W);
    }
    return bw.bytes;
}

std::vector<std::uint8_t> encode_coefficients(const std::vector<std::int32_t>& v, std::size_t W,
                                              std::size_t H) {
    BitWriter bw;
    std::vector<std::int32_t> prev(W, 0);
    std::vector<unsigned> cprev(W, 0), ccur(W, 0);
    unsigned k = 0, idx = 0;
    for (std::size_t r = 0; r < H; ++r) {
        const std::int32_t* cur = &v[r * W];
        std::int32_t left = 0;
        bool after_run = false;
        for (std::size_t x = 0; x < W;) {
            const std::int32_t above = prev[x], ar = x + 1 < W ? prev[x + 1] : above;
            unsigned offset = after_run ? 1 : 0;
            if (!after_run && x + 1 < W && left == 0 && above == 0 && ar == 0) {
                std::size_t n = 0;
                while (x + n < W && cur[x + n] == 0) ++n;
                if (n > 0) {
                    bw.put(1, 1);
                    bw.run(n, W - x, idx);
                    std::fill_n(ccur.begin() + static_cast<std::ptrdiff_t>(x), n, 0u);
                    x += n;
                    left = 0;
                    if (x == W) break;
                    after_run = true;
                    continue;
                }
                bw.put(0, 1);
                offset = 1;
            }
            const std::uint32_t code = map(cur[x]) - offset;
            bw.rice(code, k);
            k = adapt(k, code);
            if (r > 0 && x + 1 < W && k + 1 < cprev[x + 1]) ++k;
            ccur[x] = k;
            left = cur[x];
            after_run = false;
            ++x;
        }
        prev.assign(cur, cur + W);
        std::swap(cprev, ccur);
    }
    return bw.bytes;
}

std::vector<std::uint8_t> encode_crx(const Cr3Spec& s) {
    const std::int32_t mid = 1 << (s.bits - 1);
    const bool v2 = s.version == 0x200;
    constexpr std::size_t kQpPadding = 3;
    std::vector<std::uint8_t> headers, data;
    const std::uint32_t across = (s.width + s.tile_width - 1) / s.tile_width;
    const std::uint32_t down = (s.height + s.tile_height - 1) / s.tile_height;
    for (std::uint32_t t = 0; t < across * down; ++t) {
        const std::size_t tx = (t % across) * s.tile_width, ty = (t / across) * s.tile_height;
        const std::size_t tw = std::min<std::size_t>(s.width - tx, s.tile_width),
                          th = std::min<std::size_t>(s.height - ty, s.tile_height);
        std::vector<std::uint8_t> tile_headers, tile_data;
        for (unsigned p = 0; p < 4; ++p) {
            const std::size_t pw = tw / 2, ph = th / 2;
            std::vector<std::int32_t> plane(pw * ph);
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] = s.samples[(ty + p / 2 + 2 * (i / pw)) * s.width + tx + p % 2 + 2 * (i % pw)] - mid;
            std::vector<std::vector<std::uint8_t>> bands;
            if (s.levels == 0) {
                bands.push_back(encode_lossless_plane(plane, pw, ph));
            } else {
                auto parts = decompose(plane, pw, ph);
                bands.push_back(encode_lossless_plane(parts[0].v, parts[0].w, parts[0].h));
                const std::int32_t step = static_cast<std::int32_t>(
                    ((std::array<std::int64_t, 6>{40, 45, 51, 57, 64, 72}[s.q % 6]) << (s.q / 6)) >> 6);
                for (std::size_t b = 1; b < parts.size(); ++b) {
                    const std::int32_t div =
                        s.version == 0x200 ? (b >= 4 && s.multiplier ? std::int32_t(s.base) + 1 : 1) : step;
                    for (auto& c : parts[b].v) c /= div;
                    bands.push_back(encode_coefficients(parts[b].v, parts[b].w, parts[b].h));
                }
            }
            std::size_t plane_size = 0;
            for (const auto& b : bands) plane_size += b.size();
            put_be16(tile_headers, v2 ? 0xFF12 : 0xFF02);
            put_be16(tile_headers, 8);
            be32(tile_headers, static_cast<std::uint32_t>(plane_size));
            be32(tile_headers, (p << 28) | (1u << 27));
            for (std::uint32_t b = 0; b < bands.size(); ++b) {
                put_be16(tile_headers, v2 ? 0xFF13 : 0xFF03);
                put_be16(tile_headers, v2 ? 16 : 8);
                be32(tile_headers, static_cast<std::uint32_t>(bands[b].size()));
                if (v2) {
                    be32(tile_headers, (b << 28) | (b >= 4 ? s.multiplier : 0));
                    be32(tile_headers, b >= 4 ? s.base : 1);
                    be32(tile_headers, 0);
                } else {
                    be32(tile_headers, (b << 28) | ((b == 0 ? 4u : s.q) << 19));
                }
                tile_data.insert(tile_data.end(), bands[b].begin(), bands[b].end());
            }
        }
        std::vector<std::uint8_t> qp;
        if (v2) {
            qp = encode_qp(s.qp, (tw + 15) / 16, (th + 3) / 4);
            qp.resize(qp.size() + kQpPadding, 0);
        }
        put_be16(headers, v2 ? 0xFF11 : 0xFF01);
        put_be16(headers, v2 ? 16 : 8);
        be32(headers, static_cast<std::uint32_t>(qp.size() + tile_data.size()));
        put_be16(headers, t);
        if (v2) {
            headers.push_back(0x40);
            headers.push_back(0);
            be32(headers, static_cast<std::uint32_t>(qp.size() - kQpPadding));
            put_be16(headers, kQpPadding);
            put_be16(headers, 0);
        } else {
            put_be16(headers, 0);
        }
        data.insert(data.end(), qp.begin(), qp.end());
        headers.insert(headers.end(), tile_headers.begin(), tile_headers.end());
        data.insert(data.end(), tile_data.begin(), tile_data.end());
    }
    headers.resize(headers.size() + s.header_filler, 0);
    return cat({headers, data});
}

std::vector<std::uint8_t> write_cr3(const Cr3Spec& s, const std::vector<std::uint8_t>* given) {
    const auto sample = given ? *given : encode_crx(s);
    const std::size_t tiles = std::size_t{(s.width + s.tile_width - 1) / s.tile_width} *
                              ((s.height + s.tile_height - 1) / s.tile_height);
    const std::size_t tile_header = s.version == 0x200 ? 20 : 12, band_header = s.version == 0x200 ? 20 : 12;
    const std::size_t header_size =
        tiles * (tile_header + 4 * (12 + (3 * s.levels + 1) * band_header)) + s.header_filler;
    // CMP1 payload.
    std::vector<std::uint8_t> cmp1;
    put_be16(cmp1, 1);
    put_be16(cmp1, 60);
    put_be16(cmp1, s.version);
    put_be16(cmp1, 0);
    be32(cmp1, s.width);
    be32(cmp1, s.height);
    be32(cmp1, s.tile_width);
    be32(cmp1, s.tile_height);
    cmp1.push_back(static_cast<std::uint8_t>(s.bits));
    cmp1.push_back(static_cast<std::uint8_t>(0x40 | s.cfa));
    cmp1.push_back(static_cast<std::uint8_t>(s.levels));
    const bool cols = s.tile_width < s.width, rows = s.tile_height < s.height;
    cmp1.push_back(static_cast<std::uint8_t>((cols ? 0x80 : 0) | (rows ? 0x40 : 0)));
    be32(cmp1, static_cast<std::uint32_t>(header_size));
    cmp1.resize(64, 0);
    std::vector<std::uint8_t> craw(82, 0);
    craw[24] = static_cast<std::uint8_t>(s.width >> 8);
    craw[25] = static_cast<std::uint8_t>(s.width);
    craw[26] = static_cast<std::uint8_t>(s.height >> 8);
    craw[27] = static_cast<std::uint8_t>(s.height);
    auto craw_box = cat({craw, box("CMP1", cmp1)});
    if (s.crop || s.active) {
        std::vector<std::uint8_t> iad(48, 0);
        auto put_rect = [&](std::size_t at, const std::array<std::uint16_t, 4>& r) {
            for (int i = 0; i < 4; ++i) {
                iad[at + 2 * i] = static_cast<std::uint8_t>(r[i] >> 8);
                iad[at + 2 * i + 1] = static_cast<std::uint8_t>(r[i]);
            }
        };
        iad[4] = static_cast<std::uint8_t>(s.width >> 8);
        iad[5] = static_cast<std::uint8_t>(s.width);
        iad[6] = static_cast<std::uint8_t>(s.height >> 8);
        iad[7] = static_cast<std::uint8_t>(s.height);
        iad[11] = 2;
        const std::array<std::uint16_t, 4> whole{0, 0, static_cast<std::uint16_t>(s.width - 1),
                                                 static_cast<std::uint16_t>(s.height - 1)};
        put_rect(16, s.crop.value_or(whole));
        put_rect(24, whole);
        put_rect(32, whole);
        put_rect(40, s.active.value_or(whole));
        craw_box = cat({craw_box, box("CDI1", cat({std::vector<std::uint8_t>(4, 0), box("IAD1", iad)}))});
    }
    std::vector<std::uint8_t> stsd_payload(8, 0);
    stsd_payload[7] = 1;
    const auto stsd = box("stsd", cat({stsd_payload, box("CRAW", craw_box)}));
    std::vector<std::uint8_t> stsz;
    be32(stsz, 0);
    be32(stsz, static_cast<std::uint32_t>(sample.size()));
    be32(stsz, 1);

    // Canon metadata blocks: CMT1 (IFD0) and CMT3 (maker notes) as little-endian TIFF streams.
    const auto cmt1 = small_tiff({{tiff::tag::kMake, s.make, {}}, {tiff::tag::kModel, s.model, {}}});
    std::vector<TiffEntry> notes;
    notes.push_back({0x0095, "  ", {}});
    if (s.sensor) {
        std::vector<std::uint16_t> v(17, 0);
        for (int i = 0; i < 4; ++i) v[5 + i] = (*s.sensor)[i];
        notes.insert(notes.begin(), TiffEntry{0x00E0, {}, v});
    }
    if (!s.color_data.empty()) notes.push_back({0x4001, {}, s.color_data});
    const auto cmt3 = small_tiff(notes);
    std::vector<std::uint8_t> canon(kCanonUuid, kCanonUuid + 16);
    canon = cat({canon, box("CMT1", cmt1), box("CMT3", cmt3)});

    std::vector<std::uint8_t> ftyp{'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
    auto build = [&](std::uint64_t offset) {
        std::vector<std::uint8_t> co64;
        be32(co64, 0);
        be32(co64, 1);
        be64(co64, offset);
        const auto stbl = box("stbl", cat({stsd, box("stsz", stsz), box("co64", co64)}));
        std::vector<std::uint8_t> hdlr(24, 0);
        std::copy_n("vide", 4, hdlr.begin() + 8);
        const auto trak = box("trak", box("mdia", cat({box("hdlr", hdlr), box("minf", stbl)})));
        const auto moov = box("moov", cat({box("uuid", canon), trak}));
        return cat({box("ftyp", ftyp), moov});
    };
    const auto head = build(0);
    const auto file_head = build(head.size() + 8);
    return cat({file_head, box("mdat", sample)});
}

}  // namespace vm::raw::test
