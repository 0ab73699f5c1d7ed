// The CRX header area and the entropy coders: bit reader, runs, lossless planes (alone, or two at a time
// straight into the mosaic rows they share) and QP maps.
#include "crx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <meta/makers.hpp>
#include <new>

namespace vm::raw::vendor::crx {
namespace {

constexpr std::uint16_t kVersion1 = 0x100;
constexpr std::uint16_t kVersion2 = 0x200;
constexpr std::uint64_t kMaxHeaderSize = 0x100000;
constexpr std::uint64_t kMaxTiles = 1024;
constexpr std::uint64_t kMaxPlaneValues = 50'000'000;
constexpr std::uint64_t kMaxQpValues = 6'250'000;
constexpr std::int64_t kMinValue = -(std::int64_t{1} << 20);
constexpr std::int64_t kMaxValue = (std::int64_t{1} << 20) - 1;
constexpr std::int32_t kMinQp = 131, kMaxQp = 167;

RawError bad(std::string_view what) {
    return RawError::corrupt(fmt::format("{} CRX: {}", meta::makers::kCanon.name, what));
}

// A forward-only cursor over the header area; every field is big-endian.
class Header {
  public:
    Header(Bytes data, std::size_t length) : data_(data), length_(length) {}
    Result<Bytes> marker(std::uint16_t expected, std::uint16_t body_length) {
        if (length_ - pos_ < 2) return fail(bad("truncated header field"));
        const std::uint16_t m = be16(pos_);
        if (m != expected) {
            if (m == expected + 0x10)
                return fail(RawError::unsupported(
                    fmt::format("{} CRX ff11/ff12/ff13 marker family", meta::makers::kCanon.name)));
            return fail(bad("unexpected tile/plane/band marker"));
        }
        if (length_ - pos_ < 4) return fail(bad("truncated header field"));
        const std::uint16_t len = be16(pos_ + 2);
        if (len != body_length)
            return fail(RawError::unsupported(
                fmt::format("{} CRX marker {:#x} header length {}", meta::makers::kCanon.name, m, len)));
        if (length_ - pos_ - 4 < len) return fail(bad("truncated marker header"));
        const Bytes body = data_.subspan(pos_ + 4, len);
        pos_ += 4 + len;
        return body;
    }
    std::size_t pos() const { return pos_; }

  private:
    std::uint16_t be16(std::size_t at) const {
        return static_cast<std::uint16_t>((data_[at] << 8) | data_[at + 1]);
    }
    Bytes data_;
    std::size_t length_;
    std::size_t pos_ = 0;
};

std::uint32_t u32(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
std::uint16_t u16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::int32_t unmap(std::uint32_t c) {
    return static_cast<std::int32_t>(c >> 1) ^ -static_cast<std::int32_t>(c & 1);
}

// The median of a, b and a + b - c: a + b - c held between a and b (selects, not branches).
std::int64_t median(std::int64_t a, std::int64_t b, std::int64_t c) {
    const std::int64_t lo = a < b ? a : b, hi = a < b ? b : a, t = a + b - c;
    const std::int64_t upper = t > hi ? hi : t;
    return upper < lo ? lo : upper;
}

std::uint64_t abs_diff(std::int32_t a, std::int32_t b) {
    return a > b ? std::uint64_t(std::int64_t{a} - b) : std::uint64_t(std::int64_t{b} - a);
}

}  // namespace

// -- Bits -------------------------------------------------------------------------------------------

RawError Bits::error(Failure f) {
    switch (f) {
        case Failure::Parameter:
            return bad("invalid Rice parameter");
        case Failure::Truncated:
            return bad("truncated entropy stream");
        case Failure::Escape:
            return bad("Rice escape prefix exceeds 41 bits");
        case Failure::Precision:
            return bad("Rice parameter exceeds sample precision");
        case Failure::Run:
            return bad("run exceeds row");
    }
    return bad("truncated entropy stream");
}

Result<void> Bits::finish_at(Bytes data, std::uint64_t pos) {
    if (data.size() > std::numeric_limits<std::uint64_t>::max() / 8)
        return fail(RawError::limit("CRX entropy length"));
    const std::uint64_t total = std::uint64_t{data.size()} * 8;
    const std::uint64_t unread = total > pos ? total - pos : 0;
    if (unread >= 8) return fail(bad("unconsumed entropy data"));
    if (unread > 0 && (data.back() & ((1u << unread) - 1)) != 0)
        return fail(bad("nonzero entropy alignment bits"));
    return {};
}

// The QP code: up to 16 zeros; a one bit then k bits, or 16 zeros then 16 raw bits.
Result<std::int32_t> qp_code(Bits& b, unsigned k) {
    auto z = b.zeros(16);
    if (!z) return fail(z.error());
    if (*z == 16) {
        auto raw = b.take(16);
        if (!raw) return fail(raw.error());
        return static_cast<std::int32_t>(*raw);
    }
    auto low = b.take(k);
    if (!low) return fail(low.error());
    return static_cast<std::int32_t>((*z << k) | *low);
}

// -- Header area ------------------------------------------------------------------------------------

Result<void> supports(const Compression& c) {
    if ((c.version != kVersion1 && c.version != kVersion2) || c.encoding != 0 || c.planes != 4 ||
        c.cfa_layout >= 4 || (c.levels != 0 && c.levels != 3))
        return fail(RawError::unsupported(
            fmt::format("{} CRX version {:#x}, encoding {}, {} planes, {} wavelet levels",
                        meta::makers::kCanon.name, c.version, c.encoding, c.planes, c.levels)));
    if (c.bits < 8 || c.bits > 16)
        return fail(
            RawError::unsupported(fmt::format("{} CRX {}-bit samples", meta::makers::kCanon.name, c.bits)));
    if (c.levels == 3 && c.tile_height != c.height)
        return fail(RawError::unsupported(
            fmt::format("{} CRX C-RAW with vertical tiles", meta::makers::kCanon.name)));
    if (c.version == kVersion2 && (c.bits != 14 || c.levels != 3 || c.tile_width != c.width))
        return fail(RawError::unsupported(
            fmt::format("{} CRX version 0x200 requires a single-tile 14-bit Bayer C-RAW image",
                        meta::makers::kCanon.name)));
    if (c.median_bits && *c.median_bits != 0)
        return fail(RawError::unsupported(
            fmt::format("{} CRX extended median-bit-depth header", meta::makers::kCanon.name)));
    return {};
}

Result<std::vector<Tile>> layout(Bytes sample, const Compression& c) {
    if (!c.width || !c.height || !c.tile_width || !c.tile_height || c.width < c.tile_width ||
        c.height < c.tile_height || (c.width | c.height | c.tile_width | c.tile_height) & 1)
        return fail(bad("invalid Bayer tile dimensions"));
    const std::uint64_t across = (std::uint64_t{c.width} + c.tile_width - 1) / c.tile_width;
    const std::uint64_t down = (std::uint64_t{c.height} + c.tile_height - 1) / c.tile_height;
    if (across * down > kMaxTiles) return fail(RawError::limit("CRX tile count"));
    if (c.header_size > kMaxHeaderSize) return fail(RawError::limit("CRX header size"));
    if (sample.size() < c.header_size) return fail(bad("truncated tile headers"));
    const bool v2 = c.version == kVersion2;
    const std::uint16_t tile_marker = v2 ? 0xFF11 : 0xFF01, plane_marker = v2 ? 0xFF12 : 0xFF02,
                        band_marker = v2 ? 0xFF13 : 0xFF03;
    const std::uint16_t tile_len = v2 ? 16 : 8, band_len = v2 ? 16 : 8;
    const std::size_t bands = 3 * std::size_t{c.levels} + 1;
    Header h(sample, c.header_size);
    std::vector<Tile> tiles;
    tiles.reserve(static_cast<std::size_t>(across * down));
    std::uint64_t offset = c.header_size;
    for (std::uint64_t t = 0; t < across * down; ++t) {
        auto body = h.marker(tile_marker, tile_len);
        if (!body) return fail(body.error());
        const Bytes tb = *body;
        if (u16(tb, 4) != t) return fail(bad("tile index out of sequence"));
        const std::uint64_t tile_end = offset + u32(tb, 0);
        if (tile_end > sample.size()) return fail(bad("tile data outside sample"));
        Tile tile;
        tile.start = offset;
        tile.x = static_cast<std::size_t>((t % across) * c.tile_width);
        tile.y = static_cast<std::size_t>((t / across) * c.tile_height);
        tile.width = std::min<std::size_t>(c.width - tile.x, c.tile_width);
        tile.height = std::min<std::size_t>(c.height - tile.y, c.tile_height);
        std::uint64_t cur = offset;
        if (v2) {
            const std::uint32_t qp = u32(tb, 8);
            const std::uint16_t qp_pad = u16(tb, 12);
            if (tb[6] != 0x40 || tb[7] != 0 || u16(tb, 14) != 0 || qp == 0 || qp_pad >= 8)
                return fail(RawError::unsupported(
                    fmt::format("{} CRX adaptive quantization tile header", meta::makers::kCanon.name)));
            const std::uint64_t qp_end = offset + qp;
            if (qp_end > tile_end) return fail(bad("QP data outside tile"));
            if (qp_end + qp_pad > tile_end) return fail(bad("QP padding outside tile"));
            tile.has_qp = true;
            tile.qp_end = static_cast<std::size_t>(qp_end);
            cur = qp_end + qp_pad;
        }
        for (unsigned p = 0; p < c.planes; ++p) {
            auto pb = h.marker(plane_marker, 8);
            if (!pb) return fail(pb.error());
            const std::uint32_t word = u32(*pb, 4);
            if ((word >> 28) != p) return fail(bad("plane index out of sequence"));
            const std::uint64_t plane_end = cur + u32(*pb, 0);
            if (plane_end > tile_end) return fail(bad("plane size exceeds tile"));
            Plane plane;
            plane.flag = (word >> 27) & 1;
            plane.rounding = static_cast<std::uint8_t>((word >> 25) & 3);
            for (std::size_t b = 0; b < bands; ++b) {
                auto bb = h.marker(band_marker, band_len);
                if (!bb) return fail(bb.error());
                const std::uint32_t size = u32(*bb, 0), bw = u32(*bb, 4);
                if ((bw >> 28) != b) return fail(bad("band index out of sequence"));
                const std::uint64_t band_end = cur + size;
                if (band_end > plane_end) return fail(bad("band size exceeds plane"));
                crx_wavelet::Band band;
                band.partial = (bw >> 27) & 1;
                if (v2) {
                    band.multiplier = bw & 0x7FFFFFF;
                    band.base = u32(*bb, 8);
                    band.padding = u16(*bb, 12);
                    if (band.padding > 7 || band.padding > size) return fail(bad("invalid band padding"));
                    if (u16(*bb, 14) != 0)
                        return fail(RawError::unsupported(fmt::format(
                            "{} CRX adaptive subband reserved field", meta::makers::kCanon.name)));
                } else {
                    band.q = static_cast<std::uint8_t>((bw >> 19) & 0xFF);
                    band.padding = bw & 0x7FFFF;
                    if (band.padding > size) return fail(bad("invalid band padding"));
                }
                band.start = static_cast<std::size_t>(cur);
                band.end = static_cast<std::size_t>(band_end);
                cur = band_end;
                plane.bands.push_back(band);
            }
            if (cur != plane_end) return fail(bad("band sizes do not sum to plane size"));
            tile.planes.push_back(std::move(plane));
        }
        if (cur != tile_end) return fail(bad("plane sizes do not sum to tile size"));
        offset = tile_end;
        tiles.push_back(std::move(tile));
    }
    for (std::size_t i = h.pos(); i < c.header_size; ++i)
        if (sample[i] != 0) return fail(bad("unexpected bytes after tile headers"));
    if (offset != sample.size()) return fail(bad("tile sizes do not cover the sample"));
    return tiles;
}

Result<void> validate_planes(const std::vector<Tile>& tiles, unsigned levels) {
    for (const Tile& t : tiles)
        for (const Plane& p : t.planes) {
            if (!p.flag || p.rounding != 0 || p.bands.size() != (levels == 0 ? 1u : 10u))
                return fail(RawError::unsupported(
                    fmt::format("{} CRX plane coding flags", meta::makers::kCanon.name)));
            for (std::size_t b = 0; b < p.bands.size(); ++b) {
                const auto& band = p.bands[b];
                if (band.partial)
                    return fail(RawError::unsupported(
                        fmt::format("{} CRX partial subband coding", meta::makers::kCanon.name)));
                if (levels != 3) continue;
                if (t.has_qp) {
                    if (b <= 3 && band.multiplier != 0)
                        return fail(RawError::unsupported(fmt::format(
                            "{} CRX adaptive quantization subband parameters", meta::makers::kCanon.name)));
                } else if (band.q < 4 || band.q > 43) {
                    return fail(RawError::unsupported(
                        fmt::format("{} CRX quantization value {}", meta::makers::kCanon.name, band.q)));
                }
            }
        }
    return {};
}

// -- Line decoders ----------------------------------------------------------------------------------

Result<void> check_plane_size(std::size_t width, std::size_t height) {
    if (width == 0 || height == 0 || width > kMaxPlaneValues / height)
        return fail(RawError::limit("CRX plane size"));
    return {};
}

Result<std::vector<std::int32_t>> lossless_plane(Bytes data, std::size_t width, std::size_t height) {
    if (auto r = check_plane_size(width, height); !r) return fail(r.error());
    std::vector<std::int32_t> out(width * height);
    if (auto r = lossless_plane_into(data, width, height, out.data()); !r) return fail(r.error());
    return out;
}

namespace {

using Lanes = std::int32_t __attribute__((vector_size(16)));
using ULanes = std::uint32_t __attribute__((vector_size(16)));
using U16x8 = std::uint16_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

using Above = LosslessRows::Above;

// The Above of every interior column x of a row (0 < x < width - 1), values within 2^20 of zero.
void row_steps(const std::int32_t* row, std::size_t width, Above* out) {
    auto load = [](const std::int32_t* p) {
        Lanes v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    std::size_t x = 1;
    for (; x + kLanes + 1 <= width; x += kLanes) {
        const Lanes c = load(row + x), d = c - load(row + x + 1), sign = d >> 31;
        const Lanes slope = c - load(row + x - 1), spread = ((d ^ sign) - sign) * 2;
        const std::array<Lanes, 2> pairs{__builtin_shufflevector(slope, spread, 0, 4, 1, 5),
                                         __builtin_shufflevector(slope, spread, 2, 6, 3, 7)};
        std::memcpy(out + x, pairs.data(), sizeof pairs);
    }
    for (; x + 1 < width; ++x) {
        const std::int32_t d = row[x] - row[x + 1];
        out[x] = {row[x] - row[x - 1], 2 * (d < 0 ? -d : d)};
    }
}

// The longest code the interior loop decodes (its zeros, the one bit and k low bits): no longer than the
// 56 bits that a window holds after a refill, and with fewer zeros than an escape.
constexpr int kLongestInterior = Bits::kEscapeZeros;
// Two codes of at most this length fit in the bits of one refill.
constexpr int kLongestPaired = 28;

// Interior samples of a row below the first, from column x (at least 1) while x + 1 < width, that need
// neither a run, a code longer than kLongestInterior bits nor a value outside the precision: decoded
// with the bit window and the neighbours in registers, 32-bit arithmetic throughout (values within 2^20,
// codes below 2^26), two samples to a refill when the first code is no longer than kLongestPaired bits;
// `steps` describes the row above as row_steps() writes it. Stops at the first sample that needs any of
// those, or that comes second to a refill with a code longer than kLongestPaired bits, and leaves it to
// the general steps; returns the column it stopped at. k is at most 20. Not inlined: the loop gets the
// registers to itself.
[[gnu::noinline]] std::size_t interior(Bits& bits, const std::int32_t* prev, const Above* steps,
                                       std::int32_t* cur, std::size_t x, std::size_t width,
                                       std::int32_t& left_io, unsigned& k_io) {
    Window w;
    if (!w.open(bits)) return x;
    // At most one refill per sample.
    const std::size_t stop = std::min(width - 1, x + w.refills);
    std::int32_t left = left_io;
    unsigned k = k_io;
    // One sample whose code is at most `longest` bits long, from the window, the length of its code in
    // `length`; false (nothing consumed) when the sample is left to the general steps.
    unsigned length = 0;
    auto sample = [&](int longest) __attribute__((always_inline)) {
        const std::int32_t above = prev[x], spread = steps[x].spread;
        if (((left ^ above) | spread) == 0) return false;  // a run may start here
        // The bit index of the code's one bit; the code is the top 64 - shift bits: the zeros, the one
        // bit (2^k) and k low bits.
        const int one = 63 ^ __builtin_clzll(w.bits | 1);
        const int shift = one - static_cast<int>(k);
        if (shift < 64 - longest) return false;
        // The value of those bits (2^k and the low bits) plus the zero count less one times 2^k (which
        // takes the one bit off again when there are no zeros), and the sum that steps k, added up so
        // that it does not wait for the code.
        const std::uint32_t top = static_cast<std::uint32_t>(w.bits >> shift),
                            zeros = static_cast<std::uint32_t>(62 - one) << k, code = top + zeros,
                            sum = top + (zeros + static_cast<std::uint32_t>(spread));
        // The median of left, above and left + above - above_left.
        const std::int32_t lo = left < above ? left : above, hi = left < above ? above : left;
        std::int32_t pred = left + steps[x].slope;
        pred = pred > hi ? hi : pred;
        pred = pred < lo ? lo : pred;
        const std::int32_t value = pred + unmap(code);
        if (static_cast<std::uint32_t>(value) + (1u << 20) >= (1u << 21)) [[unlikely]]
            return false;
        length = static_cast<unsigned>(64 - shift);
        w.skip(length);
        cur[x] = value;
        left = value;
        k = adapt_sum(k, sum);
        return true;
    };
    while (x < stop) {
        w.refill();
        if (!sample(kLongestInterior) || ++x == stop) break;
        if (length > kLongestPaired) continue;
        if (!sample(kLongestPaired)) break;
        ++x;
    }
    bits.seek(w.position());
    left_io = left;
    k_io = k;
    return x;
}

}  // namespace

Result<void> LosslessRows::next(const std::int32_t* prev, std::int32_t* cur) {
    // The reader and the parameters in locals, so that they stay in registers.
    Bits bits = bits_;
    unsigned k = k_, run_index = run_index_;
    const std::size_t width = width_, r = row_;
    std::int32_t left = prev[0];
    bool after_run = false;
    Above* const steps = above_.data();
    if (r > 0) row_steps(prev, width, steps);
    for (std::size_t x = 0; x < width;) {
        if (r > 0 && x > 0 && !after_run) {
            x = interior(bits, prev, steps, cur, x, width, left, k);
            if (x == width) break;
        }
        const bool inner = x + 1 < width;
        const std::int32_t above = prev[x];
        const std::int32_t above_right = inner ? prev[x + 1] : above;
        if (!after_run && inner && left == above && above == above_right) {
            auto bit = bits.take(1);
            if (!bit) return fail(bit.error());
            if (*bit) {
                auto n = run(bits, run_index, width - x);
                if (!n) return fail(n.error());
                if (*n > width - x) return fail(bad("run outside row"));
                std::fill_n(cur + x, *n, left);
                x += *n;
                if (x == width) break;
                after_run = true;
                continue;
            }
        }
        std::uint32_t code;
        if (!bits.quick_rice(k, code)) {
            auto slow = bits.rice(k);
            if (!slow) return fail(slow.error());
            code = *slow;
        }
        const std::int64_t pred =
            after_run ? std::int64_t{above} : median(left, above, x > 0 ? prev[x - 1] : above);
        const std::int64_t value = pred + unmap(code);
        if (value < kMinValue || value > kMaxValue) [[unlikely]]
            return fail(RawError::corrupt(
                fmt::format("{} CRX prediction outside precision at row {}, column {}, k {}, symbol {}",
                            meta::makers::kCanon.name, r, x, k, code)));
        cur[x] = static_cast<std::int32_t>(value);
        left = cur[x];
        std::uint64_t e = code;
        if (r > 0 && inner) {
            const std::uint64_t sum = std::uint64_t{code} + 2 * abs_diff(above, above_right);
            if (sum > 0xFFFFFFFFu) [[unlikely]]
                return fail(bad("Rice estimate overflow"));
            e = sum / 2;
        }
        k = adapt(k, static_cast<std::uint32_t>(e));
        after_run = false;
        ++x;
    }
    bits_ = bits;
    k_ = k;
    run_index_ = run_index;
    ++row_;
    return {};
}

Result<void> lossless_plane_into(Bytes data, std::size_t width, std::size_t height, std::int32_t* out) {
    if (auto r = check_plane_size(width, height); !r) return fail(r.error());
    // Rows are decoded in place; the row above the first is zeros.
    std::vector<std::int32_t> zeros(width, 0);
    LosslessRows rows(data, width);
    for (std::size_t r = 0; r < height; ++r)
        if (auto row = rows.next(r == 0 ? zeros.data() : out + (r - 1) * width, out + r * width); !row)
            return fail(row.error());
    return rows.finish();
}

namespace {

ULanes shifted(const std::int32_t* p, std::uint32_t mid) {
    ULanes v;
    std::memcpy(&v, p, sizeof v);
    return v + mid;
}

// One mosaic row from two decoded rows (values within 2^20 of zero): `a` in the even columns, `b` in the
// odd ones, each plus mid. The sums of each row (as unsigned values) are OR-ed into `top_a` and `top_b`.
void interleave(const std::int32_t* a, const std::int32_t* b, std::uint16_t* dst, std::size_t n,
                std::int32_t mid, std::uint32_t& top_a, std::uint32_t& top_b) {
    const auto umid = static_cast<std::uint32_t>(mid);
    ULanes bits_a{}, bits_b{};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const ULanes va = shifted(a + i, umid), vb = shifted(b + i, umid);
        bits_a |= va;
        bits_b |= vb;
        const U16x8 out =
            __builtin_convertvector(__builtin_shufflevector(va, vb, 0, 4, 1, 5, 2, 6, 3, 7), U16x8);
        std::memcpy(dst + 2 * i, &out, sizeof out);
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
        top_a |= bits_a[k];
        top_b |= bits_b[k];
    }
    for (; i < n; ++i) {
        const std::uint32_t va = static_cast<std::uint32_t>(a[i]) + umid,
                            vb = static_cast<std::uint32_t>(b[i]) + umid;
        top_a |= va;
        top_b |= vb;
        dst[2 * i] = static_cast<std::uint16_t>(va);
        dst[2 * i + 1] = static_cast<std::uint16_t>(vb);
    }
}

// The values of a decoded row plus mid (as unsigned values) OR-ed into `top`.
void add_bits(const std::int32_t* a, std::size_t n, std::int32_t mid, std::uint32_t& top) {
    const auto umid = static_cast<std::uint32_t>(mid);
    for (std::size_t i = 0; i < n; ++i) top |= static_cast<std::uint32_t>(a[i]) + umid;
}

}  // namespace

std::array<PlaneOutcome, 2> lossless_pair_into(std::array<std::optional<Bytes>, 2> planes, std::size_t width,
                                               std::size_t height, std::uint16_t* dst, std::size_t stride,
                                               std::int32_t mid, std::int32_t maximum) {
    std::array<PlaneOutcome, 2> out;
    if (!planes[0]) return out;
    if (auto r = check_plane_size(width, height); !r) {
        out[0].decoded = fail(r.error());
        return out;
    }
    // Two rows of each plane and the zeros above the first row.
    std::vector<std::int32_t> rows;
    std::array<std::optional<LosslessRows>, 2> decoders;
    try {
        rows.assign(5 * width, 0);
        for (std::size_t i = 0; i < 2; ++i)
            if (planes[i]) decoders[i].emplace(*planes[i], width);
    } catch (const std::bad_alloc&) {
        out[0].decoded = fail(RawError::limit("CRX plane allocation"));
        return out;
    }
    const std::int32_t* const zeros = rows.data() + 4 * width;
    for (std::size_t r = 0; r < height; ++r) {
        std::array<std::int32_t*, 2> cur{};
        for (std::size_t i = 0; i < 2; ++i) {
            if (!decoders[i]) continue;
            cur[i] = rows.data() + (2 * i + r % 2) * width;
            const std::int32_t* prev = r == 0 ? zeros : rows.data() + (2 * i + (r + 1) % 2) * width;
            if (auto row = decoders[i]->next(prev, cur[i]); !row) {
                out[i].decoded = fail(row.error());
                decoders[i].reset();
            }
        }
        if (!decoders[0]) return out;
        if (decoders[1]) {
            interleave(cur[0], cur[1], dst + r * stride, width, mid, out[0].top_bits, out[1].top_bits);
        } else {
            add_bits(cur[0], width, mid, out[0].top_bits);
        }
    }
    // A sum lies in [0, maximum] exactly when it sets no bit outside maximum (2^k - 1; a sum below zero
    // sets the highest bits).
    for (std::size_t i = 0; i < 2; ++i) {
        out[i].in_range = (out[i].top_bits & ~static_cast<std::uint32_t>(maximum)) == 0;
        if (decoders[i])
            if (auto f = decoders[i]->finish(); !f) out[i].decoded = fail(f.error());
    }
    return out;
}

Result<std::optional<QpMap>> tile_qp(Bytes sample, const Tile& tile) {
    if (!tile.has_qp) return std::optional<QpMap>{};
    if (tile.qp_end < tile.start || tile.qp_end > sample.size()) return fail(bad("QP map outside sample"));
    const std::size_t w = (tile.width + 15) / 16, h = (tile.height + 3) / 4;
    if (tile.width == 0 || w == 0 || h == 0 || w > kMaxQpValues / h)
        return fail(RawError::limit("CRX QP map size"));
    QpMap map;
    map.width = w;
    map.height = h;
    map.values.reserve(w * h);
    std::vector<std::int32_t> prev(w, 0), cur(w, 0);
    Bits bits(sample.subspan(tile.start, tile.qp_end - tile.start));
    unsigned k = 0;
    for (std::size_t r = 0; r < h; ++r) {
        std::int32_t left = prev[0];
        for (std::size_t x = 0; x < w; ++x) {
            const std::int32_t above = prev[x];
            const std::int32_t above_right = x + 1 < w ? prev[x + 1] : above;
            const std::int32_t above_left = x > 0 ? prev[x - 1] : above;
            auto code = qp_code(bits, k);
            if (!code) return fail(code.error());
            const std::int64_t value =
                median(left, above, above_left) + unmap(static_cast<std::uint32_t>(*code));
            if (value < kMinQp || value > kMaxQp)
                return fail(RawError::unsupported(
                    fmt::format("{} CRX adaptive QP value {}", meta::makers::kCanon.name, value)));
            cur[x] = static_cast<std::int32_t>(value);
            left = cur[x];
            std::uint64_t e = static_cast<std::uint32_t>(*code);
            if (r > 0 && x + 1 < w) {
                const std::uint64_t s = e + 2 * abs_diff(prev[x], above_right);
                if (s > 0xFFFFFFFFu) return fail(bad("QP Rice estimate overflow"));
                e = s / 2;
            }
            k = adapt(k, static_cast<std::uint32_t>(e));
        }
        map.values.insert(map.values.end(), cur.begin(), cur.end());
        std::swap(prev, cur);
    }
    if (auto f = bits.finish(); !f) return fail(f.error());
    return std::optional<QpMap>(std::move(map));
}

}  // namespace vm::raw::vendor::crx
