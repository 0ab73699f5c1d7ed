// CRX plane decoding: lossless planes, wavelet planes (coefficient bands, dequantisation, inverse 5/3
// wavelet), and the assembly of the planes of every tile into the Bayer mosaic.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <base/thread.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <meta/makers.hpp>
#include <new>
#include <optional>
#include <raster/buffer.hpp>
#include <raster/par_for.hpp>
#include <raster/par_rows.hpp>

#include "crx.hpp"

namespace vm::raw::vendor {
namespace {

// Four columns at a time in 32-bit lanes (GCC and clang vector extensions).
using Lanes = std::int32_t __attribute__((vector_size(16)));
using ULanes = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;
// Inputs of magnitude below 2^29 keep every sum and result of both lifting steps inside 32 bits.
constexpr std::uint32_t kNarrowBias = 1u << 29;

Lanes load(const std::int32_t* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store(std::int32_t* p, Lanes v) {
    std::memcpy(p, &v, sizeof v);
}
// The values plus 2^29 as unsigned lanes: below 2^30 exactly where a value lies in [-2^29, 2^29). Lanes
// of several such values OR-ed together stay below 2^30 exactly while every value does.
ULanes biased(Lanes v) {
    return reinterpret_cast<ULanes>(v) + kNarrowBias;
}
// Sums and differences in the unsigned lanes, which wrap: the lanes are checked for narrow inputs only
// after the row is computed, and wide inputs must not overflow the signed lanes on the way. On narrow
// inputs these are the signed results exactly.
Lanes wrapping_add(Lanes a, Lanes b, std::uint32_t c) {
    return reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(a) + reinterpret_cast<ULanes>(b) + c);
}
Lanes wrapping_sub(Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(a) - reinterpret_cast<ULanes>(b));
}
// True when every value that went into `far` (see biased) lies in [-2^29, 2^29).
bool all_narrow(ULanes far) {
    bool ok = true;
    for (std::size_t k = 0; k < kLanes; ++k) ok &= far[k] < 2 * kNarrowBias;
    return ok;
}

// True when every value lies in [-2^29, 2^29).
bool narrow(std::span<const std::int32_t> v) {
    ULanes far{};
    std::size_t i = 0;
    for (; i + kLanes <= v.size(); i += kLanes) far |= biased(load(v.data() + i));
    bool ok = all_narrow(far);
    for (; i < v.size(); ++i) ok &= static_cast<std::uint32_t>(v[i]) + kNarrowBias < 2 * kNarrowBias;
    return ok;
}

}  // namespace
}  // namespace vm::raw::vendor

namespace vm::raw::vendor::crx_wavelet {

RawError corrupt_error() {
    return RawError::corrupt("invalid CRX wavelet subband geometry");
}

namespace {

bool fits32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

Result<raster::PixelBuffer<std::int32_t>> uninitialized(std::size_t n) {
    try {
        return raster::PixelBuffer<std::int32_t>::uninitialized(n);
    } catch (const std::bad_alloc&) {
        return fail(RawError::limit("CRX wavelet allocation"));
    }
}

Result<void> inverse_line(std::span<const std::int32_t> low, std::span<const std::int32_t> high,
                          std::span<std::int32_t> out, bool left, bool right) {
    const std::size_t N = out.size(), L = left ? 1 : 0, R = right ? 1 : 0;
    if (N < 1 || high.size() != N / 2 + L + R || low.size() != (N + 1) / 2 + ((right && N % 2 == 0) ? 1 : 0))
        return fail(corrupt_error());
    if (high.empty()) {
        out[0] = low[0];
        return {};
    }
    // Arithmetic right shifts are the floor divisions of the lifting steps.
    const std::size_t last = high.size() - 1;
    auto even = [&](std::size_t i) -> std::int64_t {
        const std::size_t j = i + L;
        const std::int64_t a = high[std::min(j == 0 ? 0 : j - 1, last)], b = high[std::min(j, last)];
        return std::int64_t{low[i]} - ((a + b + 2) >> 2);
    };
    bool ok = true;
    const std::size_t evens = (N + 1) / 2;
    // Interior even samples: 1 <= i + L <= last.
    const std::size_t from = L == 0 ? 1 : 0, to = std::min(evens, last + 1 - L);
    if (narrow(low) && narrow(high)) {
        // Inputs below 2^29 in magnitude: every step stays inside 32 bits.
        // Interior samples four pairs at a time: even samples v … v + 3 and the odd ones after them, which
        // need even sample v + 4 as well (worked out twice).
        const std::size_t odd_end = (N - 1) / 2;  // odd samples 2i - 1 between two even ones: i <= odd_end
        std::size_t v = from;
        for (; v + 4 < to && v + 4 <= odd_end; v += 4) {
            const Lanes ha = load(&high[v + L - 1]), hb = load(&high[v + L]), hc = load(&high[v + L + 1]);
            const Lanes e0 = load(&low[v]) - ((ha + hb + 2) >> 2),
                        e1 = load(&low[v + 1]) - ((hb + hc + 2) >> 2);
            const Lanes o = hb + ((e0 + e1) >> 1);
            store(&out[2 * v], __builtin_shufflevector(e0, o, 0, 4, 1, 5));
            store(&out[2 * v + 4], __builtin_shufflevector(e0, o, 2, 6, 3, 7));
        }
        for (std::size_t i = 0; i < std::min(from, evens); ++i)
            out[2 * i] = static_cast<std::int32_t>(even(i));
        for (std::size_t i = v; i < to; ++i) out[2 * i] = low[i] - ((high[i + L - 1] + high[i + L] + 2) >> 2);
        for (std::size_t i = std::max(from, to); i < evens; ++i)
            out[2 * i] = static_cast<std::int32_t>(even(i));
        // Odd samples between two even ones (2i < N) that the loop above left, then the last one of an
        // even-length line.
        for (std::size_t i = 1; i <= std::min(from, odd_end); ++i)
            out[2 * i - 1] = high[L + i - 1] + ((out[2 * i - 2] + out[2 * i]) >> 1);
        for (std::size_t i = v + 1; i <= odd_end; ++i)
            out[2 * i - 1] = high[L + i - 1] + ((out[2 * i - 2] + out[2 * i]) >> 1);
        if (N % 2 == 0) {
            const std::int32_t p = out[N - 2], q = right ? static_cast<std::int32_t>(even(N / 2)) : p;
            out[N - 1] = high[L + N / 2 - 1] + ((p + q) >> 1);
        }
        return {};
    }
    for (std::size_t i = 0; i < std::min(from, evens); ++i) {
        const std::int64_t v = even(i);
        ok &= fits32(v);
        out[2 * i] = static_cast<std::int32_t>(v);
    }
    for (std::size_t i = from; i < to; ++i) {
        const std::int64_t v =
            std::int64_t{low[i]} - ((std::int64_t{high[i + L - 1]} + high[i + L] + 2) >> 2);
        ok &= fits32(v);
        out[2 * i] = static_cast<std::int32_t>(v);
    }
    for (std::size_t i = std::max(from, to); i < evens; ++i) {
        const std::int64_t v = even(i);
        ok &= fits32(v);
        out[2 * i] = static_cast<std::int32_t>(v);
    }
    if (!ok) return fail(RawError::corrupt("CRX wavelet coefficient overflow"));
    for (std::size_t i = 1; i <= N / 2; ++i) {
        const std::int64_t p = out[2 * i - 2];
        std::int64_t q;
        if (2 * i < N)
            q = out[2 * i];
        else
            q = right ? even(i) : p;
        const std::int64_t v = std::int64_t{high[std::min(L + i - 1, last)]} + ((p + q) >> 1);
        ok &= fits32(v) && fits32(q);
        out[2 * i - 1] = static_cast<std::int32_t>(v);
    }
    if (!ok) return fail(RawError::corrupt("CRX wavelet coefficient overflow"));
    return {};
}

}  // namespace vm::raw::vendor::crx_wavelet

namespace vm::raw::vendor::crx {
namespace {

using crx_wavelet::Band;

constexpr std::uint64_t kMaxBandValues = 50'000'000;
constexpr std::uint64_t kMaxWaveletValues = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxImageEdge = 65'536;
constexpr std::uint64_t kMaxImageSize = 200'000'000;
constexpr std::array<std::int64_t, 6> kSteps{40, 45, 51, 57, 64, 72};
constexpr std::int64_t kQpOffset = 124;

RawError bad_plane(std::string_view what) {
    return RawError::corrupt(fmt::format("{} CRX: {}", meta::makers::kCanon.name, what));
}

std::int64_t qstep(unsigned q) {
    return (kSteps[q % 6] << (q / 6)) >> 6;
}

constexpr std::int32_t unmap_wide(std::uint64_t c) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(c >> 1) ^ -static_cast<std::int64_t>(c & 1));
}

// A band's values or a level's image: rows of `width` values `stride` apart, in a buffer of its own or in
// the plane's buffer.
struct Decoded {
    raster::PixelBuffer<std::int32_t> owned;
    std::int32_t* data = nullptr;
    std::size_t width = 0, height = 0, stride = 0;
    std::int32_t* row(std::size_t r) const { return data + r * stride; }
    std::span<const std::int32_t> line(std::size_t r) const { return {row(r), width}; }
};

// A band or image of its own, every value of it to be written.
Result<Decoded> owned(std::size_t width, std::size_t height) {
    auto v = crx_wavelet::uninitialized(width * height);
    if (!v) return fail(v.error());
    Decoded d;
    d.owned = std::move(*v);
    d.data = d.owned.data();
    d.width = d.stride = width;
    d.height = height;
    return d;
}

Result<Bytes> band_slice(Bytes sample, const Band& b) {
    if (b.end < b.padding || b.end - b.padding < b.start)
        return fail(bad_plane("band padding exceeds its size"));
    if (b.end - b.padding > sample.size()) return fail(bad_plane("band data outside sample"));
    return sample.subspan(b.start, b.end - b.padding - b.start);
}

// What the coefficient loop looks up by the first kShortBits bits of a code (and the bits after it):
// the change of the Rice parameter after the code, right for parameters 1 to 18 (up one from three
// zeros, two from six: a code of z zeros and k low bits is z · 2^k + low; down one on the one bit and a
// zero bit: a code below 2^(k-1)), and by parameter, the value of a code of at most kShortBits bits (0
// for longer codes).
constexpr unsigned kShortBits = 10;
struct CodeTables {
    std::array<std::int8_t, 1 << kShortBits> delta;
    std::array<std::int16_t, 21 << kShortBits> values;
};
constexpr CodeTables kCodeTables = [] {
    CodeTables t{};
    for (unsigned top = 0; top < (1u << kShortBits); ++top) {
        const unsigned zeros =
            top == 0 ? kShortBits : static_cast<unsigned>(std::countl_zero(top)) - (32 - kShortBits);
        t.delta[top] =
            static_cast<std::int8_t>((zeros >= 3) + (zeros >= 6) - ((top >> (kShortBits - 2)) == 2));
        for (unsigned k = 0; k <= 20; ++k) {
            const unsigned length = zeros + 1 + k;
            if (length > kShortBits) continue;
            const unsigned low = (top >> (kShortBits - length)) & ((1u << k) - 1);
            t.values[(k << kShortBits) | top] = static_cast<std::int16_t>(unmap_wide((zeros << k) | low));
        }
    }
    return t;
}();

// The columns from x up to `end` (before the last column; `w` has a refill for x and one for every four
// columns after it) for as long as each has a nonzero neighbourhood and a code with fewer than 32 zeros
// that lies in the window, with a value inside the precision: the general step's work without the
// checks that runs, escapes and the last column need. Returns the first column left to the general step,
// with `k`, `left` and the window where it starts.
[[gnu::noinline]] std::size_t quick_codes(Window& w, const std::int32_t* __restrict prev,
                                          std::int32_t* __restrict cur, std::uint8_t* __restrict param,
                                          std::size_t x, std::size_t end, std::int32_t factor, unsigned& k_io,
                                          std::int32_t& left_io) {
    if (x >= end) return x;
    const CodeTables& tables = kCodeTables;
    const std::uint8_t* next = w.next;
    unsigned k = k_io;
    std::int32_t left = left_io;
    // Columns counted from `end` (negative).
    const std::int32_t* const above_row = prev + end;
    std::int32_t* const row = cur + end;
    std::uint8_t* const params = param + end;
    auto i = static_cast<std::ptrdiff_t>(x - end);
    // The window's bits, then a one bit (the mark: the number of bits at hand is 63 less the number of
    // zeros after it), then zeros.
    const auto at_hand = [](std::uint64_t bits) { return 63 - static_cast<unsigned>(__builtin_ctzll(bits)); };
    // Unmarked bits with the lowest t free, filled from `next` to the last whole byte (56 to 63 bits at
    // hand), and marked.
    const auto refill = [&](std::uint64_t bits, unsigned t) __attribute__((always_inline)) {
        bits |= Window::load(next) >> (63 - t);
        next += t >> 3;
        const unsigned below = t & 7;
        return ((bits >> below) | 1) << below;
    };
    std::uint64_t bits = refill(w.bits, 63 - w.count);
    // A refill (which leaves at least 56 bits) on entry and before every column a multiple of four
    // before `end`. Codes of at most kShortBits bits always lie in the window, as a longer code leaves at
    // least kShortBits bits for each column up to the next refill. The parameter after a code is k plus
    // its change, within 0 to 20, plus one when that is below the parameter above right less one.
    while (i != 0) {
        if ((left | above_row[i] | above_row[i + 1]) == 0) break;
        const auto z = static_cast<unsigned>(__builtin_clzll(bits));  // the mark makes bits nonzero
        const unsigned length = z + 1 + k;
        const auto top = static_cast<unsigned>(bits >> (64 - kShortBits));
        // The next code's bits before anything that waits for the tables (a shift by a register count
        // waits for the flags of the instruction before it). A code longer than the window is shifted
        // by its length modulo 64, as the processor does, and its bits are taken back below.
        const std::uint64_t code_bits = bits;
        bits <<= length & 63;
        std::int32_t coef;
        if (length <= kShortBits) [[likely]] {
            coef = tables.values[(k << kShortBits) | top];
        } else {
            bits = code_bits;
            const auto reserve = static_cast<unsigned>(~i & 3) * kShortBits;
            if ((z >= 32) | (length + reserve > at_hand(bits))) break;
            // The one bit and the k low bits, less the one bit, plus the zeros: z · 2^k + low.
            const std::uint32_t code = static_cast<std::uint32_t>(bits >> (64 - length)) + ((z - 1u) << k);
            // Values in [-2^20, 2^20) are the codes below 2^21.
            if (code >= (1u << 21)) [[unlikely]]
                break;
            coef = unmap_wide(code);
            bits <<= length;
        }
        unsigned nk = k + static_cast<unsigned>(tables.delta[top]);
        if (nk > 20) [[unlikely]]
            nk = static_cast<int>(nk) < 0 ? 0 : 20;  // k 0 (no step down) or past 20
        row[i] = coef * factor;
        left = coef;
        nk += static_cast<std::uint8_t>(nk + 1) < params[i + 1] ? 1 : 0;
        params[i] = static_cast<std::uint8_t>(nk);
        k = nk;
        ++i;
        if ((i & 3) == 0) bits = refill(bits & (bits - 1), static_cast<unsigned>(__builtin_ctzll(bits)));
    }
    w.count = at_hand(bits);
    w.bits = bits & (bits - 1);
    w.next = next;
    k_io = k;
    left_io = left;
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(end) + i);
}

}  // namespace

// Values are compared with zero only, so the context is the same with or without the factor.
Result<void> coefficients(Bytes data, std::size_t W, std::size_t H, std::int32_t factor, std::int32_t* out,
                          std::size_t stride) {
    // Rows are decoded in place, every sample of them; the row above the first is zeros.
    std::vector<std::int32_t> zeros(W, 0);
    // The Rice parameter after each column: of this row left of the current one, of the row above from it
    // on (at most 20).
    std::vector<std::uint8_t> params(W, 0);
    Bits bits(data);
    unsigned k = 0, run_index = 0;
    for (std::size_t r = 0; r < H; ++r) {
        const std::int32_t* prev = r == 0 ? zeros.data() : out + (r - 1) * stride;
        std::int32_t* cur = out + r * stride;
        std::int32_t left = 0;
        bool after_run = false;
        for (std::size_t x = 0; x < W;) {
            if (!after_run) {
                // Samples with a right neighbour and a nonzero neighbourhood (see quick_codes); anything
                // else is left to the general step. The row above the first holds zero parameters.
                Window w;
                if (w.open(bits)) {
                    // One refill, then one for every four columns.
                    const std::size_t end =
                        w.refills == 0 ? x : std::min(W - 1, x + 4 * std::min(w.refills - 1, W));
                    x = quick_codes(w, prev, cur, params.data(), x, end, factor, k, left);
                    bits.seek(w.position());
                    if (x == W) break;
                }
            }
            const std::int32_t above = prev[x];
            const std::int32_t above_right = x + 1 < W ? prev[x + 1] : above;
            unsigned offset = after_run ? 1 : 0;
            if (!after_run && x + 1 < W && left == 0 && above == 0 && above_right == 0) {
                auto bit = bits.take(1);
                if (!bit) return fail(bit.error());
                if (*bit) {
                    auto m = run(bits, run_index, W - x);
                    if (!m) return fail(m.error());
                    if (*m > W - x) return fail(bad_plane("coefficient run outside row"));
                    std::fill_n(cur + x, *m, 0);
                    std::fill_n(params.begin() + static_cast<std::ptrdiff_t>(x), *m, std::uint8_t{0});
                    x += *m;
                    left = 0;
                    if (x == W) break;
                    after_run = true;
                    continue;
                }
                offset = 1;
            }
            std::uint32_t code;
            if (!bits.quick_rice(k, code)) {
                auto slow = bits.rice(k);
                if (!slow) return fail(slow.error());
                code = *slow;
            }
            const std::uint64_t symbol = std::uint64_t{code} + offset;
            if (symbol > 0xFFFFFFFFu) return fail(bad_plane("coefficient symbol overflow"));
            const std::int32_t coef = unmap_wide(symbol);
            if (coef < -(1 << 20) || coef > (1 << 20) - 1)
                return fail(bad_plane("high-frequency coefficient outside precision"));
            cur[x] = coef * factor;
            left = coef;
            k = adapt(k, code);
            if (r > 0 && x + 1 < W && k + 1 < params[x + 1]) k = k + 1;
            params[x] = static_cast<std::uint8_t>(k);
            after_run = false;
            ++x;
        }
    }
    if (auto f = bits.finish(); !f) return fail(f.error());
    return {};
}

namespace {

// A band of w × h values: in `place` (rows of that size, unspecified when it fails) when given, else in
// a buffer of its own.
Result<Decoded> high_band(Bytes data, std::size_t w, std::size_t h, std::size_t b, std::int32_t factor,
                          const Decoded* place) {
    Decoded out;
    if (place) out = Decoded{{}, place->data, w, h, place->stride};
    for (std::size_t extra = 0; extra < 3; ++extra) {
        if (w > std::numeric_limits<std::size_t>::max() - extra)
            return fail(RawError::limit("CRX band width"));
        const std::size_t W = w + extra;
        if (W == 0 || h == 0 || W > kMaxBandValues / h) continue;
        if (extra == 0) {
            if (!place) {
                auto own = owned(w, h);
                if (!own) continue;
                out = std::move(*own);
            }
            if (coefficients(data, W, h, factor, out.data, out.stride)) return out;
            continue;
        }
        auto wider = owned(W, h);
        if (!wider || !coefficients(data, W, h, factor, wider->data, wider->stride)) continue;
        if (!out.data && w != 0) {
            auto own = owned(w, h);
            if (!own) return fail(own.error());
            out = std::move(*own);
        }
        out.width = w;
        out.height = h;
        if (out.stride == 0) out.stride = w;
        for (std::size_t r = 0; r < h; ++r) std::copy_n(wider->row(r), w, out.row(r));
        return out;
    }
    return fail(RawError::corrupt(fmt::format("{} CRX band {}: unsupported geometry or corrupt entropy",
                                              meta::makers::kCanon.name, b)));
}

// The step of a high-pass band whose values all take one step of at most 2^10 (which no value within
// 2^20 of zero leaves 32 bits with, so that dequantise cannot fail for it): the band decoder applies it. 0
// when dequantise has to scale the band.
std::int32_t decoder_step(const Band& band, const Tile& tile, const std::optional<QpMap>& qp) {
    std::int64_t step;
    if (!tile.has_qp) {
        if (band.q < 4 || band.q > 43) return 0;
        step = qstep(band.q);
    } else {
        if (!qp || band.multiplier != 0) return 0;
        step = band.base;
    }
    if (step == 0) step = 1;
    return step <= 1024 ? static_cast<std::int32_t>(step) : 0;
}

Result<void> dequantise(Decoded& d, const Band& band, std::size_t b, const Tile& tile,
                        const std::optional<QpMap>& qp) {
    auto apply = [&](std::size_t r, std::size_t c, std::int64_t step) -> Result<void> {
        if (step >= (std::int64_t{1} << 31))
            return fail(bad_plane("adaptive quantization step outside precision"));
        if (step == 0) step = 1;
        const std::int64_t v = std::int64_t{d.row(r)[c]} * step;
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return fail(bad_plane("dequantized coefficient overflow"));
        d.row(r)[c] = static_cast<std::int32_t>(v);
        return {};
    };
    // One step for every value. Values within 2^20 of zero (as the band decoders return them) times a
    // step up to 2^10 stay inside 32 bits: those are checked together first, then scaled in one pass.
    auto uniform = [&](std::int64_t step) -> Result<void> {
        const std::int64_t s = step == 0 ? 1 : step;
        const std::size_t n = d.width, whole = n / kLanes * kLanes;
        if (s <= 1024) {
            ULanes far{};
            bool small = true;
            for (std::size_t r = 0; r < d.height; ++r) {
                const std::int32_t* const v = d.row(r);
                for (std::size_t i = 0; i < whole; i += kLanes)
                    far |= reinterpret_cast<ULanes>(reinterpret_cast<ULanes>(load(v + i)) + (1u << 20) >
                                                    (1u << 21));
                for (std::size_t i = whole; i < n; ++i)
                    small &= static_cast<std::uint32_t>(v[i]) + (1u << 20) <= (1u << 21);
            }
            for (std::size_t k = 0; k < kLanes; ++k) small &= far[k] == 0;
            if (small) {
                const auto factor = static_cast<std::int32_t>(s);
                for (std::size_t r = 0; r < d.height; ++r) {
                    std::int32_t* const v = d.row(r);
                    for (std::size_t i = 0; i < whole; i += kLanes) store(v + i, load(v + i) * factor);
                    for (std::size_t i = whole; i < n; ++i) v[i] *= factor;
                }
                return {};
            }
        }
        for (std::size_t r = 0; r < d.height; ++r)
            for (std::size_t c = 0; c < d.width; ++c)
                if (auto res = apply(r, c, step); !res) return res;
        return {};
    };
    if (!tile.has_qp) {
        if (band.q < 4 || band.q > 43)
            return fail(RawError::unsupported(
                fmt::format("{} CRX quantization value {}", meta::makers::kCanon.name, band.q)));
        return uniform(qstep(band.q));
    }
    if (!qp) return fail(bad_plane("missing QP map"));
    if (band.multiplier == 0) return uniform(band.base);
    if (b <= 3)
        return fail(RawError::unsupported(
            fmt::format("{} CRX adaptive low-frequency quantization", meta::makers::kCanon.name)));
    for (std::size_t r = 0; r < d.height; ++r)
        for (std::size_t c = 0; c < d.width; ++c) {
            std::int64_t value;
            if (b <= 6) {
                const std::size_t row = 2 * r, col = c / 2;
                if (row >= qp->height || col >= qp->width)
                    return fail(bad_plane("QP coordinate outside map"));
                const std::size_t row2 = std::min(row + 1, qp->height - 1);
                const std::size_t i1 = row * qp->width + col, i2 = row2 * qp->width + col;
                if (i1 >= qp->values.size()) return fail(bad_plane("QP coordinate outside map"));
                if (i2 >= qp->values.size()) return fail(bad_plane("QP average outside map"));
                value = (std::int64_t{qp->values[i1]} + qp->values[i2]) / 2;
            } else {
                const std::size_t row = r, col = c / 4;
                if (row >= qp->height || col >= qp->width || row * qp->width + col >= qp->values.size())
                    return fail(bad_plane("QP coordinate outside map"));
                value = qp->values[row * qp->width + col];
            }
            const std::int64_t v = value - kQpOffset;
            if (v > 255) return fail(bad_plane("QP value outside quantization table"));
            if (v < 4 || v > 43)
                return fail(RawError::unsupported(
                    fmt::format("{} CRX quantization value {}", meta::makers::kCanon.name, v)));
            const std::int64_t step =
                std::int64_t{band.base} + (qstep(static_cast<unsigned>(v)) * band.multiplier) / 8;
            if (auto res = apply(r, c, step); !res) return res;
        }
    return {};
}

// The vertical step, one image row from its inputs: an even row from its low-pass row and the high-pass
// rows above and below it, or an odd row from its high-pass row and the even rows above and below it.
// In 32-bit lanes while the inputs allow (Narrow: false when an input lies outside [-2^29, 2^29), the
// row then unspecified), else in 64-bit arithmetic (false when a result leaves 32 bits). Where both
// succeed, they give the same values.
template <bool Narrow>
bool even_row(const std::int32_t* l, const std::int32_t* a, const std::int32_t* b, std::int32_t* o,
              std::size_t W) {
    std::size_t x = 0;
    bool ok = true;
    if constexpr (Narrow) {
        ULanes far{};
        for (; x + kLanes <= W; x += kLanes) {
            const Lanes va = load(a + x), vb = load(b + x), vl = load(l + x);
            far |= biased(va) | biased(vb) | biased(vl);
            store(o + x, wrapping_sub(vl, wrapping_add(va, vb, 2) >> 2));
        }
        ok = all_narrow(far);
    }
    for (; x < W; ++x) {
        const std::int64_t v = std::int64_t{l[x]} - ((std::int64_t{a[x]} + b[x] + 2) >> 2);
        ok &= v >= INT32_MIN && v <= INT32_MAX;
        o[x] = static_cast<std::int32_t>(v);
    }
    return ok;
}

template <bool Narrow>
bool odd_row(const std::int32_t* h, const std::int32_t* p, const std::int32_t* q, std::int32_t* o,
             std::size_t W) {
    std::size_t x = 0;
    bool ok = true;
    if constexpr (Narrow) {
        ULanes far{};
        for (; x + kLanes <= W; x += kLanes) {
            const Lanes vh = load(h + x);
            far |= biased(vh);
            store(o + x, wrapping_add(vh, wrapping_add(load(p + x), load(q + x), 0) >> 1, 0));
        }
        ok = all_narrow(far);
    }
    for (; x < W; ++x) {
        const std::int64_t v = std::int64_t{h[x]} + ((std::int64_t{p[x]} + q[x]) >> 1);
        ok &= v >= INT32_MIN && v <= INT32_MAX;
        o[x] = static_cast<std::int32_t>(v);
    }
    return ok;
}

constexpr std::size_t kStripValues = std::size_t{1} << 16;
constexpr std::size_t kMaxStripRows = 256;
constexpr std::size_t kStripGroups = 64;

// The rows [2 · i0, 2 · i1) of a level's image from the horizontal results of the rows they need:
// low-pass rows i0 … i1 and high-pass rows i0 - 1 … i1 (those that exist). The strip's own rows lie `W`
// apart; the others are rows on its neighbours' edges, each on its own.
struct Strip {
    const std::int32_t* lows;         // rows i0 … i1 - 1
    const std::int32_t* highs;        // rows i0 … min(i1, hh) - 1
    const std::int32_t* high_before;  // row i0 - 1
    const std::int32_t* low_after;    // row i1
    const std::int32_t* high_after;   // row i1
    std::int32_t* even_after;         // even image row 2 · i1
    std::int32_t* out;                // image row 2 · i0, the strip's rows `out_stride` apart
    std::size_t out_stride;
    std::size_t i0, i1, W, H;
    std::int32_t* row(std::size_t y) const { return out + (y - 2 * i0) * out_stride; }
};

template <bool Narrow>
bool vertical(const Strip& s) {
    const std::size_t h2 = (s.H + 1) / 2, hh = s.H / 2, W = s.W, own_high = std::min(s.i1, hh);
    const auto low = [&](std::size_t i) { return i < s.i1 ? s.lows + (i - s.i0) * W : s.low_after; };
    const auto high = [&](std::size_t i) {
        if (i < s.i0) return s.high_before;
        return i < own_high ? s.highs + (i - s.i0) * W : s.high_after;
    };
    const auto even_at = [&](std::size_t i) { return i < s.i1 ? s.row(2 * i) : s.even_after; };
    const auto even = [&](std::size_t i) {
        return even_row<Narrow>(low(i), high(std::min(i == 0 ? 0 : i - 1, hh - 1)), high(std::min(i, hh - 1)),
                                even_at(i), W);
    };
    bool ok = even(s.i0);
    // Each odd row follows the even row below it, while both are still in the cache.
    for (std::size_t i = s.i0; i < s.i1; ++i) {
        if (i + 1 < h2) ok &= even(i + 1);
        if (i < hh) {
            const std::int32_t* p = s.row(2 * i);
            const std::int32_t* q = i + 1 < h2 ? even_at(i + 1) : p;
            ok &= odd_row<Narrow>(high(i), p, q, s.row(2 * i + 1), W);
        }
    }
    return ok;
}

// Where a plane's rows go in the mosaic: row y of the plane to every other sample of dst + y · stride,
// each plus `mid` and clamped to [0, maximum].
struct MosaicRows {
    std::uint16_t* dst;
    std::size_t stride;
    std::int32_t mid, maximum;
};

// What a plane's writer left in the mosaic: whether every sample plus mid stayed inside 32 bits, and the
// largest sample it wrote (0 when none).
struct Written {
    bool in_range = true;
    std::uint16_t largest = 0;
    void add(const Written& w) {
        in_range &= w.in_range;
        largest = std::max(largest, w.largest);
    }
};

// What a writer that saw `top` as its largest image value left in the mosaic (`any`: it wrote a sample).
// The samples are the values plus mid, clamped: the largest of them is the largest value's.
Written written(Lanes top, bool any, const MosaicRows& to) {
    Written w;
    if (!any) return w;
    std::int32_t largest = std::numeric_limits<std::int32_t>::min();
    for (std::size_t k = 0; k < kLanes; ++k) largest = std::max(largest, top[k]);
    w.in_range = largest <= std::numeric_limits<std::int32_t>::max() - to.mid;
    if (w.in_range) w.largest = static_cast<std::uint16_t>(std::clamp(largest + to.mid, 0, to.maximum));
    return w;
}

// Rows [y0, y1) of a plane's image, `width` values each, `stride` apart from `rows` (row y0), into the
// mosaic; not in range when a sample plus mid leaves 32 bits (that sample is then written unspecified).
Written to_mosaic(const std::int32_t* rows, std::size_t stride, std::size_t width, std::size_t y0,
                  std::size_t y1, const MosaicRows& to) {
    const auto umid = static_cast<std::uint32_t>(to.mid);
    const std::int32_t maximum = to.maximum;
    const std::size_t W = width, whole = W / kLanes * kLanes;
    // Four values at a time; the stores stay one sample wide, since the other samples of the row belong
    // to the plane beside this one.
    Lanes top = Lanes{} + std::numeric_limits<std::int32_t>::min();
    for (std::size_t y = y0; y < y1; ++y) {
        const std::int32_t* const src = rows + (y - y0) * stride;
        std::uint16_t* const dst = to.dst + y * to.stride;
        for (std::size_t i = 0; i < whole; i += kLanes) {
            const Lanes v = load(src + i);
            top = v > top ? v : top;
            Lanes s = reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(v) + umid);
            s = s < 0 ? 0 : s;
            s = s > maximum ? maximum : s;
            for (std::size_t k = 0; k < kLanes; ++k) dst[2 * (i + k)] = static_cast<std::uint16_t>(s[k]);
        }
        for (std::size_t i = whole; i < W; ++i) {
            const std::int32_t v = src[i];
            top[0] = v > top[0] ? v : top[0];
            std::int32_t s = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + umid);
            s = s < 0 ? 0 : s;
            s = s > maximum ? maximum : s;
            dst[2 * i] = static_cast<std::uint16_t>(s);
        }
    }
    return written(top, y0 < y1 && W != 0, to);
}

// Rows [y0, y1) of two planes' images that fill the same mosaic rows (`a` the columns `to` names, `b`
// the columns after them), `width` values each, `stride` apart from row y0, into the mosaic two samples
// at a time; what each plane wrote as to_mosaic tells it.
std::array<Written, 2> pair_to_mosaic(const std::int32_t* a, const std::int32_t* b, std::size_t stride,
                                      std::size_t width, std::size_t y0, std::size_t y1,
                                      const MosaicRows& to) {
    using U16x8 = std::uint16_t __attribute__((vector_size(16)));
    const auto umid = static_cast<std::uint32_t>(to.mid);
    const std::int32_t maximum = to.maximum;
    const std::size_t W = width, whole = W / kLanes * kLanes;
    const auto sample = [&](Lanes v) {
        Lanes s = reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(v) + umid);
        s = s < 0 ? 0 : s;
        return s > maximum ? maximum : s;
    };
    Lanes top_a = Lanes{} + std::numeric_limits<std::int32_t>::min(), top_b = top_a;
    for (std::size_t y = y0; y < y1; ++y) {
        const std::int32_t* const ra = a + (y - y0) * stride;
        const std::int32_t* const rb = b + (y - y0) * stride;
        std::uint16_t* const dst = to.dst + y * to.stride;
        for (std::size_t i = 0; i < whole; i += kLanes) {
            const Lanes va = load(ra + i), vb = load(rb + i);
            top_a = va > top_a ? va : top_a;
            top_b = vb > top_b ? vb : top_b;
            const Lanes sa = sample(va), sb = sample(vb);
            const U16x8 out =
                __builtin_convertvector(__builtin_shufflevector(sa, sb, 0, 4, 1, 5, 2, 6, 3, 7), U16x8);
            std::memcpy(dst + 2 * i, &out, sizeof out);
        }
        for (std::size_t i = whole; i < W; ++i) {
            const Lanes va = Lanes{} + ra[i], vb = Lanes{} + rb[i];
            top_a = va > top_a ? va : top_a;
            top_b = vb > top_b ? vb : top_b;
            const Lanes sa = sample(va), sb = sample(vb);
            dst[2 * i] = static_cast<std::uint16_t>(sa[0]);
            dst[2 * i + 1] = static_cast<std::uint16_t>(sb[0]);
        }
    }
    const bool any = y0 < y1 && W != 0;
    return {written(top_a, any, to), written(top_b, any, to)};
}

// One plane's inverse level: the W × H `image` from the low-pass input and the three bands.
struct LevelInputs {
    const Decoded *low, *A, *B, *C, *image;
};

// One inverse level of one plane, or of two planes of equal geometry run together, in strips of rows that
// run in parallel. Each strip runs the horizontal step on its own rows into a buffer of its own, then the
// vertical step into the image; the rows on the strips' edges, which two strips need, are run first. A
// strip reads nothing of the inputs but its own rows, low-pass and high-pass rows i0 … i1 - 1, which sit
// in image rows 2 · i0 … 2 · i1 - 1 when the inputs share the image's buffer.
// Each plane's result is that of the two steps run one after the other over its whole image: the first
// horizontal row that fails, else a vertical overflow.
// Given `to`, each strip writes its rows into the mosaic instead (rows 2 · i0 … 2 · i1 - 1 of the image,
// which its inputs may hold, are then left as they are): the first plane's to the columns `to` names, the
// second plane's to the columns after them, two samples at a time where both planes' strips succeed; what
// they wrote is added to `written` (see to_mosaic). The mosaic rows are unspecified when a level fails.
std::array<Result<void>, 2> inverse_levels(std::span<const LevelInputs> planes, bool left, bool right,
                                           const MosaicRows* to = nullptr, std::span<Written> written = {}) {
    std::array<Result<void>, 2> results;
    const std::size_t n = planes.size();
    const std::size_t W = planes[0].image->width, H = planes[0].image->height, h2 = (H + 1) / 2, hh = H / 2;
    // Row y of plane q's horizontal results: low-pass rows first, then high-pass rows.
    auto horizontal = [&](std::size_t q, std::size_t y, std::int32_t* dst) {
        const LevelInputs& in = planes[q];
        const bool top = y < h2;
        const std::size_t yy = top ? y : y - h2;
        return crx_wavelet::inverse_line(top ? in.low->line(yy) : in.B->line(yy),
                                         top ? in.A->line(yy) : in.C->line(yy), std::span(dst, W), left,
                                         right);
    };
    auto shifted = [&](std::size_t q) {
        MosaicRows m = *to;
        m.dst += q;
        return m;
    };
    if (hh == 0) {
        auto row = crx_wavelet::uninitialized(W);
        for (std::size_t q = 0; q < n; ++q) {
            if (!row) {
                results[q] = fail(row.error());
                continue;
            }
            const Decoded& image = *planes[q].image;
            if (auto r = horizontal(q, 0, row->data()); !r) {
                results[q] = r;
                continue;
            }
            std::copy_n(row->data(), W, image.row(0));
            if (to) written[q].add(to_mosaic(image.row(0), image.stride, W, 0, 1, shifted(q)));
        }
        return results;
    }
    // Strips of rows whose buffers stay in a core's cache (about kStripValues values per row of the
    // strip's buffer); groups of strips, at most kStripGroups of them, share one buffer.
    const std::size_t per_strip = std::clamp<std::size_t>(kStripValues / W, 2, kMaxStripRows);
    const std::size_t strips = (h2 + per_strip - 1) / per_strip;
    const std::size_t per_group = std::max<std::size_t>(1, strips / kStripGroups);
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // The edge rows of plane q before strip s: low-pass row i0 and high-pass rows i0 (when there is one)
    // and i0 - 1.
    auto edges = crx_wavelet::uninitialized(3 * n * strips * W);
    if (!edges) {
        for (std::size_t q = 0; q < n; ++q) results[q] = fail(edges.error());
        return results;
    }
    const auto edge = [&](std::size_t q, std::size_t s, std::size_t k) {
        return edges->data() + (3 * (q * strips + s) + k) * W;
    };
    std::vector<std::size_t> edge_failed(n * strips, kNone);
    raster::par_for(edge_failed.size(), [&](std::size_t qs) {
        const std::size_t q = qs / strips, s = qs % strips;
        if (s == 0) return;
        const std::size_t i0 = s * per_strip;
        std::size_t& failed = edge_failed[qs];
        if (!horizontal(q, i0, edge(q, s, 0))) failed = std::min(failed, i0);
        if (i0 < hh && !horizontal(q, h2 + i0, edge(q, s, 1))) failed = std::min(failed, h2 + i0);
        if (!horizontal(q, h2 + i0 - 1, edge(q, s, 2))) failed = std::min(failed, h2 + i0 - 1);
    });
    std::array<bool, 2> edges_ok{};
    for (std::size_t q = 0; q < n; ++q)
        edges_ok[q] = std::all_of(edge_failed.begin() + static_cast<std::ptrdiff_t>(q * strips),
                                  edge_failed.begin() + static_cast<std::ptrdiff_t>((q + 1) * strips),
                                  [](std::size_t f) { return f == kNone; });
    struct Outcome {
        std::size_t failed_row = kNone;
        bool vertical_ok = true;
        Written written;
    };
    struct StripOutcome {
        std::array<Outcome, 2> planes;
        bool allocated = true;
    };
    std::vector<StripOutcome> outcomes(strips);
    // Per plane: low-pass rows, high-pass rows, the even row after the strip, and given `to` the strip's
    // image rows.
    const std::size_t plane_values = (2 * per_strip + 1 + (to ? 2 * per_strip : 0)) * W;
    raster::par_rows(outcomes, per_group, [&](std::size_t g, std::span<StripOutcome> group) {
        auto buffer = crx_wavelet::uninitialized(n * plane_values);
        for (std::size_t k = 0; k < group.size(); ++k) {
            if (!buffer) {
                group[k].allocated = false;
                continue;
            }
            const std::size_t s = g * per_group + k;
            const std::size_t i0 = s * per_strip, i1 = std::min(h2, i0 + per_strip),
                              own_high = std::min(i1, hh);
            const bool last = s + 1 == strips;
            std::array<const std::int32_t*, 2> rows_of{};
            std::array<bool, 2> good{};
            for (std::size_t q = 0; q < n; ++q) {
                Outcome& o = group[k].planes[q];
                std::int32_t* const lows = buffer->data() + q * plane_values;
                std::int32_t* const highs = lows + per_strip * W;
                std::int32_t* const even_after = highs + per_strip * W;
                std::int32_t* const rows = to ? even_after + W : planes[q].image->row(2 * i0);
                for (std::size_t i = i0; i < i1 && o.failed_row == kNone; ++i)
                    if (!horizontal(q, i, lows + (i - i0) * W)) o.failed_row = i;
                for (std::size_t i = i0; i < own_high && o.failed_row == kNone; ++i)
                    if (!horizontal(q, h2 + i, highs + (i - i0) * W)) o.failed_row = h2 + i;
                if (o.failed_row != kNone || !edges_ok[q]) continue;
                const Strip strip{lows,
                                  highs,
                                  s == 0 ? nullptr : edge(q, s, 2),
                                  last ? nullptr : edge(q, s + 1, 0),
                                  last ? nullptr : edge(q, s + 1, 1),
                                  even_after,
                                  rows,
                                  to ? W : planes[q].image->stride,
                                  i0,
                                  i1,
                                  W,
                                  H};
                o.vertical_ok = vertical<true>(strip) || vertical<false>(strip);
                rows_of[q] = rows;
                good[q] = true;
            }
            if (!to) continue;
            // The strips' rows lie W apart in their buffers.
            const std::size_t y0 = 2 * i0, y1 = std::min(2 * i1, H);
            if (n == 2 && good[0] && good[1]) {
                const auto w = pair_to_mosaic(rows_of[0], rows_of[1], W, W, y0, y1, *to);
                group[k].planes[0].written = w[0];
                group[k].planes[1].written = w[1];
            } else {
                for (std::size_t q = 0; q < n; ++q)
                    if (good[q]) group[k].planes[q].written = to_mosaic(rows_of[q], W, W, y0, y1, shifted(q));
            }
        }
    });
    if (std::any_of(outcomes.begin(), outcomes.end(), [](const StripOutcome& o) { return !o.allocated; })) {
        for (std::size_t q = 0; q < n; ++q) results[q] = fail(RawError::limit("CRX wavelet allocation"));
        return results;
    }
    for (std::size_t q = 0; q < n; ++q) {
        std::size_t failed = kNone;
        for (const StripOutcome& o : outcomes) failed = std::min(failed, o.planes[q].failed_row);
        for (std::size_t s = 0; s < strips; ++s) failed = std::min(failed, edge_failed[q * strips + s]);
        if (failed != kNone) {
            auto row = crx_wavelet::uninitialized(W);
            results[q] = row ? horizontal(q, failed, row->data()) : fail(row.error());
            continue;
        }
        if (std::any_of(outcomes.begin(), outcomes.end(),
                        [&](const StripOutcome& o) { return !o.planes[q].vertical_ok; })) {
            results[q] = fail(RawError::corrupt("CRX wavelet coefficient overflow"));
            continue;
        }
        if (to)
            for (const StripOutcome& o : outcomes) written[q].add(o.planes[q].written);
    }
    return results;
}

// One plane's inverse level (see inverse_levels).
Result<void> inverse_level(const LevelInputs& in, bool left, bool right, const MosaicRows* to = nullptr,
                           Written* written = nullptr) {
    return inverse_levels(std::span(&in, 1), left, right, to,
                          written ? std::span(written, 1) : std::span<Written>{})[0];
}
// A wavelet plane decoded in three steps: its geometry and buffer (prepare), its bands, which are
// independent entropy streams decoded in any order and in parallel (decode_band), then its inverse
// levels (finish). The errors are those of a plane decoded from start to end: the first failure in
// band order, then the geometry of the bands, then the inverse levels.
class WaveletPlane {
  public:
    WaveletPlane(Bytes sample, const Tile& tile, const Plane& plane, const std::optional<QpMap>& qp,
                 std::size_t image_width)
        : sample_(sample),
          tile_(tile),
          plane_(plane),
          qp_(qp),
          pw_(tile.width / 2),
          ph_(tile.height / 2),
          left_(tile.x != 0),
          right_(tile.x + tile.width < image_width),
          n_((left_ ? 1 : 0) + (right_ ? 1 : 0)),
          count_(std::min<std::size_t>(plane.bands.size(), 10)),
          decoded_(count_) {
        // sizes_[l]: the low-pass size after l levels; band sizes per level.
        sizes_[0] = {pw_, ph_};
        for (int l = 0; l < 3; ++l) {
            const auto [w, h] = sizes_[l];
            const std::size_t w2 = right_ ? w / 2 + 1 : (w + 1) / 2, h2 = (h + 1) / 2;
            abc_[l] = {std::pair{w / 2 + n_, h2}, std::pair{w2, h / 2}, std::pair{w / 2 + n_, h / 2}};
            sizes_[l + 1] = {w2, h2};
        }
    }

    // Without neighbours, a level's image is as large as its inputs: row i of its low-pass input and of
    // its bands sits in its rows 2i (low-pass, band A) and 2i + 1 (band B, band C), the rows the inverse
    // level makes from them. So the plane's buffer holds every high-pass band and every level's image,
    // and nothing else is allocated at the plane's size.
    Result<void> prepare() {
        if (n_ == 0 && count_ == 10 && pw_ != 0 && ph_ != 0 &&
            std::uint64_t{pw_} * ph_ <= kMaxWaveletValues) {
            auto img = owned(pw_, ph_);
            if (!img) return fail(img.error());
            image_ = std::move(*img);
            images_[0] = Decoded{{}, image_.data, pw_, ph_, pw_};
            for (std::size_t l = 0; l < 3; ++l) {
                const Decoded& out = *images_[l];
                const std::size_t w2 = sizes_[l + 1].first, h2 = sizes_[l + 1].second;
                const std::size_t hw = out.width / 2, hh = out.height / 2, stride = 2 * out.stride;
                const std::size_t first = 1 + 3 * (2 - l);
                places_[first] = Decoded{{}, out.data + w2, hw, h2, stride};
                places_[first + 1] = Decoded{{}, out.data + out.stride, w2, hh, stride};
                places_[first + 2] = Decoded{{}, out.data + out.stride + w2, hw, hh, stride};
                if (l < 2) images_[l + 1] = Decoded{{}, out.data, w2, h2, stride};
            }
        }
        return {};
    }

    std::size_t bands() const { return count_; }
    // Whether the tile has neighbours to the left and to the right.
    bool left() const { return left_; }
    bool right() const { return right_; }
    // The number of values band b holds, for scheduling the largest first.
    std::size_t band_values(std::size_t b) const {
        if (b == 0) return sizes_[3].first * sizes_[3].second;
        const auto [w, h] = abc_[2 - (b - 1) / 3][(b - 1) % 3];
        return w * h;
    }

    void decode_band(std::size_t b) {
        decoded_[b] = [&]() -> Result<Decoded> {
            auto slice = band_slice(sample_, plane_.bands[b]);
            if (!slice) return fail(slice.error());
            Decoded d;
            if (b == 0) {
                const std::size_t w = sizes_[3].first, h = sizes_[3].second;
                if (auto r = check_plane_size(w, h); !r) return fail(r.error());
                auto v = owned(w, h);
                if (!v) return fail(v.error());
                d = std::move(*v);
                if (auto r = lossless_plane_into(*slice, w, h, d.data); !r) return fail(r.error());
            } else {
                const int level = 2 - static_cast<int>((b - 1) / 3);  // bands 1-3: third level
                const auto [w, h] = abc_[level][(b - 1) % 3];
                const std::int32_t step = decoder_step(plane_.bands[b], tile_, qp_);
                auto v =
                    high_band(*slice, w, h, b, step == 0 ? 1 : step, places_[b] ? &*places_[b] : nullptr);
                if (!v) return fail(v.error());
                d = std::move(*v);
                if (step != 0) return d;
            }
            if (auto r = dequantise(d, plane_.bands[b], b, tile_, qp_); !r) return fail(r.error());
            return d;
        }();
    }

    // The plane's samples once every band is decoded; given `to`, its last level writes them into the
    // mosaic instead (see inverse_levels), and the content of the buffer returned is unspecified.
    Result<raster::PixelBuffer<std::int32_t>> finish(const MosaicRows* to = nullptr,
                                                     Written* written = nullptr) {
        if (auto r = upper_levels(); !r) return fail(r.error());
        auto last = last_level();
        if (!last) return fail(last.error());
        if (auto r = inverse_level(*last, left_, right_, to, written); !r) return fail(r.error());
        return done();
    }

    // The steps of finish() one by one: every level before the last once every band is decoded, the last
    // level's inputs, then (once the caller has run that level) the plane's samples.
    Result<void> upper_levels() {
        bands_.reserve(count_);
        for (auto& d : decoded_) {
            if (!*d) return fail(d->error());
            bands_.push_back(std::move(**d));
        }
        decoded_.clear();
        if (bands_.size() != 10 || pw_ == 0 || ph_ == 0) return fail(crx_wavelet::corrupt_error());
        if (std::uint64_t{pw_} * ph_ > kMaxWaveletValues)
            return fail(RawError::limit("CRX wavelet image size"));
        // The low-pass input of each level: band 0, then the level before's image.
        low_ = std::move(bands_[0]);
        for (int level = 2; level >= 1; --level) {
            auto in = level_inputs(level);
            if (!in) return fail(in.error());
            if (auto r = inverse_level(*in, left_, right_); !r) return fail(r.error());
            low_ = std::move(out_);
        }
        return {};
    }
    Result<LevelInputs> last_level() { return level_inputs(0); }
    Result<raster::PixelBuffer<std::int32_t>> done() {
        low_ = std::move(out_);
        if (low_.width != pw_ || low_.height != ph_) return fail(crx_wavelet::corrupt_error());
        if (image_.data) return std::move(image_.owned);
        return std::move(low_.owned);
    }

  private:
    // The inputs of one level and its image (out_, every row of which the level writes).
    Result<LevelInputs> level_inputs(int level) {
        const std::size_t W = sizes_[level].first, H = sizes_[level].second;
        if (W == 0 || H == 0) return fail(crx_wavelet::corrupt_error());
        if (std::uint64_t{W} * H > kMaxWaveletValues) return fail(RawError::limit("CRX wavelet image size"));
        const std::size_t h2 = (H + 1) / 2, w2 = (right_ && W % 2 == 0) ? (W + 1) / 2 + 1 : (W + 1) / 2;
        const std::size_t first = 1 + 3 * static_cast<std::size_t>(2 - level);
        const Decoded &A = bands_[first], &B = bands_[first + 1], &C = bands_[first + 2];
        const std::size_t hw = W / 2 + n_;
        if (low_.width != w2 || low_.height != h2 || A.width != hw || A.height != h2 || B.width != w2 ||
            B.height != H / 2 || C.width != hw || C.height != H / 2)
            return fail(crx_wavelet::corrupt_error());
        if (images_[level]) {
            out_ = *images_[level];
        } else {
            auto img = owned(W, H);
            if (!img) return fail(img.error());
            out_ = std::move(*img);
        }
        return LevelInputs{&low_, &A, &B, &C, &out_};
    }

    Bytes sample_;
    const Tile& tile_;
    const Plane& plane_;
    const std::optional<QpMap>& qp_;
    std::size_t pw_, ph_;
    bool left_, right_;
    std::size_t n_, count_;
    std::array<std::pair<std::size_t, std::size_t>, 4> sizes_;
    std::array<std::array<std::pair<std::size_t, std::size_t>, 3>, 3> abc_;
    Decoded image_;
    std::array<std::optional<Decoded>, 10> places_;
    std::array<std::optional<Decoded>, 3> images_;  // each level's image
    std::vector<std::optional<Result<Decoded>>> decoded_;
    std::vector<Decoded> bands_;
    Decoded low_, out_;  // a level's low-pass input and image
};

// A whole plane: its bands decoded in parallel, the largest (the last) first.
Result<raster::PixelBuffer<std::int32_t>> wavelet_plane(Bytes sample, const Tile& tile, const Plane& plane,
                                                        const std::optional<QpMap>& qp,
                                                        std::size_t image_width) {
    WaveletPlane w(sample, tile, plane, qp, image_width);
    if (auto r = w.prepare(); !r) return fail(r.error());
    raster::par_for(w.bands(), [&](std::size_t task) { w.decode_band(w.bands() - 1 - task); });
    return w.finish();
}

// A decoded plane, in a buffer that is not cleared before the decoder or the inverse wavelet writes all
// of it.
struct PlaneValues {
    raster::PixelBuffer<std::int32_t> buffer;
    std::span<const std::int32_t> values() const { return {buffer.data(), buffer.size()}; }
};

Result<PlaneValues> plane_job(Bytes sample, const Compression& c, const Tile& tile,
                              const std::optional<QpMap>& qp, std::size_t p) {
    const Plane& plane = tile.planes[p];
    PlaneValues out;
    if (c.levels == 0) {
        if (plane.bands.empty()) return fail(bad_plane("missing lossless band"));
        auto slice = band_slice(sample, plane.bands[0]);
        if (!slice) return fail(slice.error());
        const std::size_t w = tile.width / 2, h = tile.height / 2;
        if (auto r = check_plane_size(w, h); !r) return fail(r.error());
        try {
            out.buffer = raster::PixelBuffer<std::int32_t>::uninitialized(w * h);
        } catch (const std::bad_alloc&) {
            return fail(RawError::limit("CRX plane allocation"));
        }
        if (auto r = lossless_plane_into(*slice, w, h, out.buffer.data()); !r) return fail(r.error());
        return out;
    }
    auto v = wavelet_plane(sample, tile, plane, qp, c.width);
    if (!v) return fail(v.error());
    out.buffer = std::move(*v);
    return out;
}

// One mosaic row from two planes' rows: the first plane's samples in the even columns, the second's in
// the odd ones, each plus `mid`; lossless samples must lie in [0, maximum], wavelet samples are clamped
// to it. False when a sample is out of range (or its sum leaves 32 bits). The largest sample written is
// raised into `largest` (unspecified when out of range).
bool write_pair(const std::int32_t* a, const std::int32_t* b, std::uint16_t* dst, std::size_t n,
                std::int32_t mid, std::int32_t maximum, bool lossless, std::uint16_t& largest) {
    using U16x8 = std::uint16_t __attribute__((vector_size(16)));
    const std::uint32_t umid = static_cast<std::uint32_t>(mid), umax = static_cast<std::uint32_t>(maximum);
    const std::int32_t limit = std::numeric_limits<std::int32_t>::max() - mid;  // larger inputs overflow
    ULanes far{};
    Lanes high{};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const Lanes va = load(a + i), vb = load(b + i);
        const ULanes ua = reinterpret_cast<ULanes>(va) + umid, ub = reinterpret_cast<ULanes>(vb) + umid;
        Lanes sa, sb;
        if (lossless) {
            far |= reinterpret_cast<ULanes>(ua > umax) | reinterpret_cast<ULanes>(ub > umax);
            sa = reinterpret_cast<Lanes>(ua);
            sb = reinterpret_cast<Lanes>(ub);
        } else {
            far |= reinterpret_cast<ULanes>(va > limit) | reinterpret_cast<ULanes>(vb > limit);
            sa = reinterpret_cast<Lanes>(ua);
            sb = reinterpret_cast<Lanes>(ub);
            sa = sa < 0 ? 0 : sa;
            sb = sb < 0 ? 0 : sb;
            sa = sa > maximum ? maximum : sa;
            sb = sb > maximum ? maximum : sb;
        }
        high = sa > high ? sa : high;
        high = sb > high ? sb : high;
        const auto pairs = __builtin_shufflevector(sa, sb, 0, 4, 1, 5, 2, 6, 3, 7);
        const U16x8 out = __builtin_convertvector(pairs, U16x8);
        std::memcpy(dst + 2 * i, &out, sizeof out);
    }
    bool ok = true;
    for (std::size_t k = 0; k < kLanes; ++k) {
        ok &= far[k] == 0;
        largest = std::max(largest, static_cast<std::uint16_t>(high[k]));
    }
    for (; i < n; ++i)
        for (std::size_t h = 0; h < 2; ++h) {
            std::int64_t v = std::int64_t{(h == 0 ? a : b)[i]} + mid;
            ok &= v <= std::numeric_limits<std::int32_t>::max();
            if (lossless)
                ok &= v >= 0 && v <= maximum;
            else
                v = std::clamp<std::int64_t>(v, 0, maximum);
            dst[2 * i + h] = static_cast<std::uint16_t>(v);
            largest = std::max(largest, static_cast<std::uint16_t>(v));
        }
    return ok;
}

Result<void> size_limits(const Compression& c) {
    if (c.width > kMaxImageEdge || c.height > kMaxImageEdge) return fail(RawError::limit("CRX image edge"));
    const std::uint64_t n = std::uint64_t{c.width} * c.height;
    if (n < 1 || n > kMaxImageSize) return fail(RawError::limit("CRX image size"));
    return {};
}

Result<std::vector<Tile>> checked_layout(Bytes sample, const Compression& c) {
    if (auto r = supports(c); !r) return fail(r.error());
    if (auto r = size_limits(c); !r) return fail(r.error());
    auto tiles = layout(sample, c);
    if (!tiles) return fail(tiles.error());
    if (auto r = validate_planes(*tiles, c.levels); !r) return fail(r.error());
    return tiles;
}

}  // namespace

Result<void> validate(Bytes sample, const Compression& c) {
    auto tiles = checked_layout(sample, c);
    if (!tiles) return fail(tiles.error());
    for (const Tile& t : *tiles)
        if (auto q = tile_qp(sample, t); !q) return fail(q.error());
    return {};
}

Result<raster::PixelBuffer<std::uint16_t>> decode(Bytes sample, const Compression& c,
                                                  LosslessSchedule schedule) {
    auto m = decode_mosaic(sample, c, schedule);
    if (!m) return fail(m.error());
    return std::move(m->samples);
}

namespace {

// The mosaic the tiles are written into, and the range of its samples: a plane's value v becomes the
// sample v + mid, which lies in [0, maximum].
struct MosaicTarget {
    std::uint16_t* samples;
    std::int64_t mid, maximum;
};

RawError plane_error(const Tile& tile, std::size_t p, const RawError& e) {
    return RawError::corrupt(fmt::format("{} CRX tile ({}, {}), plane {}: {}", meta::makers::kCanon.name,
                                         tile.x, tile.y, p, e.message()));
}

// Lossless tiles, one task for each pair of planes that fill the same mosaic rows: planes 0 and 1 the even
// rows of a tile, planes 2 and 3 the odd ones. The first failure in tile order, then plane order, is
// reported: a plane's decode error or a sample outside the bit depth. Gives a value whose highest set bit
// is that of the largest sample written.
Result<std::uint32_t> decode_pairs(Bytes sample, const Compression& c, const std::vector<Tile>& tiles,
                                   const MosaicTarget& to) {
    std::vector<std::array<PlaneOutcome, 2>> outcomes(2 * tiles.size());
    raster::par_for(outcomes.size(), [&](std::size_t task) {
        const Tile& tile = tiles[task / 2];
        const std::size_t first = 2 * (task % 2), pw = tile.width / 2, ph = tile.height / 2;
        std::array<std::optional<Bytes>, 2> slices;
        std::array<PlaneOutcome, 2> missing;
        for (std::size_t i = 0; i < 2; ++i) {
            const Plane& plane = tile.planes[first + i];
            if (plane.bands.empty()) {
                missing[i].decoded = fail(bad_plane("missing lossless band"));
                continue;
            }
            auto slice = band_slice(sample, plane.bands[0]);
            if (slice)
                slices[i] = *slice;
            else
                missing[i].decoded = fail(slice.error());
        }
        std::uint16_t* const dst = to.samples + (tile.y + task % 2) * c.width + tile.x;
        auto done =
            lossless_pair_into(slices, pw, ph, dst, 2 * std::size_t{c.width},
                               static_cast<std::int32_t>(to.mid), static_cast<std::int32_t>(to.maximum));
        for (std::size_t i = 0; i < 2; ++i)
            if (!slices[i]) done[i] = std::move(missing[i]);
        outcomes[task] = std::move(done);
    });
    std::uint32_t largest = 0;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        const Tile& tile = tiles[t];
        if (auto qp = tile_qp(sample, tile); !qp) return fail(qp.error());
        for (std::size_t p = 0; p < 4; ++p) {
            const PlaneOutcome& o = outcomes[2 * t + p / 2][p % 2];
            if (!o.decoded) return fail(plane_error(tile, p, o.decoded.error()));
            if (!o.in_range) return fail(bad_plane("decoded sample outside its bit depth"));
            largest = std::max(largest, o.top_bits);
        }
    }
    return largest;
}

// Four wavelet planes whose samples land inside the image: each plane's last inverse level writes them
// into the mosaic, and the plane's buffer is freed by its own task. The first failure in plane order is
// reported: a plane's decode error or a sample leaving 32 bits. `top` takes the largest sample written.
Result<void> decode_direct(Bytes sample, const Compression& c, const Tile& tile,
                           const std::optional<QpMap>& qp, const MosaicTarget& to, std::uint16_t& top) {
    std::vector<std::optional<Result<void>>> decoded(4);
    std::array<Written, 4> written{};
    std::array<std::optional<WaveletPlane>, 4> planes;
    const auto fail_plane = [&](std::size_t p, const RawError& e) {
        decoded[p].emplace(fail(e));
        planes[p].reset();
    };
    // Planes 0 and 1 fill the same mosaic rows, and so do planes 2 and 3: the last inverse levels of a
    // pair run together once both planes are ready for them, writing the two planes' samples side by
    // side; a plane that failed before leaves the other to run its own. The planes' buffers are freed as
    // soon as their pair is done.
    const auto last_levels = [&](std::size_t pair) {
        std::array<LevelInputs, 2> inputs{};
        std::array<std::size_t, 2> which{};
        std::size_t n = 0;
        for (std::size_t p = 2 * pair; p < 2 * pair + 2; ++p) {
            if (!planes[p]) continue;
            auto in = planes[p]->last_level();
            if (!in) {
                fail_plane(p, in.error());
                continue;
            }
            inputs[n] = *in;
            which[n++] = p;
        }
        if (n == 0) return;
        const std::size_t first = which[0];
        const MosaicRows rows{to.samples + (tile.y + first / 2) * c.width + tile.x + first % 2,
                              2 * std::size_t{c.width}, static_cast<std::int32_t>(to.mid),
                              static_cast<std::int32_t>(to.maximum)};
        std::array<Written, 2> w{};
        const auto r = inverse_levels(std::span(inputs.data(), n), planes[first]->left(),
                                      planes[first]->right(), &rows, std::span(w.data(), n));
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t p = which[k];
            if (!r[k]) {
                fail_plane(p, r[k].error());
                continue;
            }
            if (auto v = planes[p]->done(); !v) {
                fail_plane(p, v.error());
                continue;
            }
            decoded[p].emplace();
            written[p] = w[k];
            planes[p].reset();
        }
    };
    // The planes of each pair that have yet to reach their last level.
    std::array<std::atomic<unsigned>, 2> pending{};
    pending[0] = pending[1] = 2;
    const auto ready = [&](std::size_t p) {
        if (--pending[p / 2] == 0) last_levels(p / 2);
    };
    const auto upper = [&](std::size_t p) {
        if (auto r = planes[p]->upper_levels(); !r) fail_plane(p, r.error());
        ready(p);
    };
    // The bands of all four planes in one pool, the largest first; a plane's levels before the last run as
    // soon as its last band is decoded.
    struct Task {
        std::size_t values, plane, band;
    };
    std::vector<Task> tasks;
    std::array<std::atomic<std::size_t>, 4> remaining{};
    for (std::size_t p = 0; p < 4; ++p) {
        planes[p].emplace(sample, tile, tile.planes[p], qp, c.width);
        if (auto r = planes[p]->prepare(); !r) {
            fail_plane(p, r.error());
            ready(p);
            continue;
        }
        remaining[p] = planes[p]->bands();
        if (planes[p]->bands() == 0) {
            upper(p);
            continue;
        }
        for (std::size_t b = planes[p]->bands(); b-- > 0;) tasks.push_back({planes[p]->band_values(b), p, b});
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const Task& a, const Task& b) { return a.values > b.values; });
    std::atomic<std::size_t> next{0};
    raster::par_for(base::usable_cores(), [&](std::size_t) {
        for (std::size_t i = next++; i < tasks.size(); i = next++) {
            const Task& t = tasks[i];
            planes[t.plane]->decode_band(t.band);
            if (--remaining[t.plane] == 0) upper(t.plane);
        }
    });
    for (std::size_t p = 0; p < 4; ++p) {
        if (!*decoded[p]) return fail(plane_error(tile, p, decoded[p]->error()));
        if (!written[p].in_range) return fail(bad_plane("decoded sample outside its bit depth"));
        top = std::max(top, written[p].largest);
    }
    return {};
}

using PlaneResults = std::vector<std::optional<Result<PlaneValues>>>;

// Whether four decoded planes of the same size fit the image, so that they can be written two at a time
// into whole mosaic rows.
bool fits_in_pairs(const PlaneResults& results, const Compression& c, const Tile& tile) {
    const std::size_t pw = tile.width / 2;
    if (pw == 0 || results.size() != 4) return false;
    for (std::size_t p = 0; p < 4; ++p) {
        if (!*results[p] || (*results[p])->values().size() != (*results[0])->values().size()) return false;
        const std::size_t ph = (*results[p])->values().size() / pw;
        if (ph == 0 || tile.x + p % 2 + 2 * (pw - 1) >= c.width || tile.y + p / 2 + 2 * (ph - 1) >= c.height)
            return false;
    }
    return true;
}

// Writes four decoded planes two at a time into whole mosaic rows.
Result<void> write_in_pairs(const PlaneResults& results, const Compression& c, const Tile& tile,
                            const MosaicTarget& to, std::uint16_t& top) {
    const std::size_t pw = tile.width / 2;
    const std::size_t ph = (*results[0])->values().size() / pw;
    std::vector<std::uint8_t> row_ok(2 * ph, 1);
    std::vector<std::uint16_t> row_largest(2 * ph, 0);
    raster::par_for(row_ok.size(), [&](std::size_t y) {
        const std::size_t r = y / 2, first = 2 * (y % 2);
        row_ok[y] = write_pair(
            (*results[first])->values().data() + r * pw, (*results[first + 1])->values().data() + r * pw,
            to.samples + (tile.y + y) * c.width + tile.x, pw, static_cast<std::int32_t>(to.mid),
            static_cast<std::int32_t>(to.maximum), c.levels == 0, row_largest[y]);
    });
    if (std::find(row_ok.begin(), row_ok.end(), 0) != row_ok.end())
        return fail(bad_plane("decoded sample outside its bit depth"));
    top = std::max(top, *std::max_element(row_largest.begin(), row_largest.end()));
    return {};
}

// Writes the decoded plane p into every other sample of every other row of the tile's part of the
// mosaic.
Result<void> write_plane(std::span<const std::int32_t> v, const Compression& c, const Tile& tile,
                         std::size_t p, const MosaicTarget& to, std::uint16_t& top) {
    const std::size_t pw = tile.width / 2;
    const std::size_t ph = pw == 0 ? 0 : v.size() / pw;
    const std::size_t col0 = tile.x + p % 2, row0 = tile.y + p / 2;
    if (pw != 0 && (col0 + 2 * (pw - 1) >= c.width || row0 + 2 * (ph - 1) >= c.height))
        return fail(bad_plane("tile writes outside image"));
    const std::int64_t mid = to.mid, maximum = to.maximum;
    std::vector<std::uint8_t> row_ok(ph, 1);
    std::vector<std::uint16_t> row_largest(ph, 0);
    raster::par_for(row_ok.size(), [&](std::size_t r) {
        const std::int32_t* src = v.data() + r * pw;
        std::uint16_t* dst = to.samples + (row0 + 2 * r) * c.width + col0;
        bool in_range = true;
        std::uint16_t high = 0;
        for (std::size_t i = 0; i < pw; ++i) {
            std::int64_t s = std::int64_t{src[i]} + mid;
            in_range &= s <= std::numeric_limits<std::int32_t>::max();
            if (c.levels == 0)
                in_range &= s >= 0 && s <= maximum;
            else
                s = std::clamp<std::int64_t>(s, 0, maximum);
            dst[2 * i] = static_cast<std::uint16_t>(s);
            high = std::max(high, static_cast<std::uint16_t>(s));
        }
        row_ok[r] = in_range;
        row_largest[r] = high;
    });
    if (std::find(row_ok.begin(), row_ok.end(), 0) != row_ok.end())
        return fail(bad_plane("decoded sample outside its bit depth"));
    if (!row_largest.empty()) top = std::max(top, *std::max_element(row_largest.begin(), row_largest.end()));
    return {};
}

// A tile's planes decoded in parallel, then written into the mosaic by rows. The first failure in plane
// order is reported.
Result<void> decode_planes(Bytes sample, const Compression& c, const Tile& tile,
                           const std::optional<QpMap>& qp, const MosaicTarget& to, std::uint16_t& top) {
    PlaneResults results(tile.planes.size());
    raster::par_for(results.size(), [&](std::size_t p) { results[p] = plane_job(sample, c, tile, qp, p); });
    if (fits_in_pairs(results, c, tile)) return write_in_pairs(results, c, tile, to, top);
    for (std::size_t p = 0; p < results.size(); ++p) {
        auto& res = *results[p];
        if (!res) return fail(plane_error(tile, p, res.error()));
        if (auto w = write_plane(res->values(), c, tile, p, to, top); !w) return w;
    }
    return {};
}

Result<void> decode_tile(Bytes sample, const Compression& c, const Tile& tile, const MosaicTarget& to,
                         std::uint16_t& top) {
    auto qp = tile_qp(sample, tile);
    if (!qp) return fail(qp.error());
    const std::size_t pw = tile.width / 2, ph = tile.height / 2;
    const bool direct = c.levels != 0 && tile.planes.size() == 4 && pw != 0 && ph != 0 &&
                        tile.x + 1 + 2 * (pw - 1) < c.width && tile.y + 1 + 2 * (ph - 1) < c.height;
    if (direct) return decode_direct(sample, c, tile, *qp, to, top);
    return decode_planes(sample, c, tile, *qp, to, top);
}

}  // namespace

Result<Mosaic> decode_mosaic(Bytes sample, const Compression& c, LosslessSchedule schedule) {
    auto tiles = checked_layout(sample, c);
    if (!tiles) return fail(tiles.error());
    const std::int64_t mid = std::int64_t{1} << (c.bits - 1), maximum = (std::int64_t{1} << c.bits) - 1;
    const bool paired =
        c.levels == 0 && (schedule == LosslessSchedule::Pairs || (schedule == LosslessSchedule::Automatic &&
                                                                  2 * tiles->size() >= base::usable_cores()));
    raster::PixelBuffer<std::uint16_t> out;
    try {
        // Paired lossless tiles write every sample of the mosaic.
        const std::size_t n = std::size_t{c.width} * c.height;
        out = paired ? raster::PixelBuffer<std::uint16_t>::uninitialized(n)
                     : raster::PixelBuffer<std::uint16_t>(n);
    } catch (const std::bad_alloc&) {
        return fail(RawError::limit("CRX sample allocation"));
    }
    const MosaicTarget to{out.data(), mid, maximum};
    // A value whose highest set bit is that of the largest sample written (the writers hand back their
    // largest sample or their samples OR-ed together; in range, every sample lies in [0, maximum]).
    std::uint32_t largest = 0;
    if (paired) {
        auto r = decode_pairs(sample, c, *tiles, to);
        if (!r) return fail(r.error());
        return Mosaic{std::move(out), static_cast<std::uint16_t>(*r)};
    }
    // Every tile is decoded on its own; the tiles cover disjoint parts of the mosaic, and the first failure
    // in tile order is reported.
    std::vector<std::optional<Result<void>>> tile_results(tiles->size());
    std::vector<std::uint16_t> tile_largest(tiles->size(), 0);
    raster::par_for(tile_results.size(), [&](std::size_t t) {
        tile_results[t] = decode_tile(sample, c, (*tiles)[t], to, tile_largest[t]);
    });
    for (std::size_t t = 0; t < tiles->size(); ++t) {
        if (!*tile_results[t]) return fail(tile_results[t]->error());
        largest = std::max<std::uint32_t>(largest, tile_largest[t]);
    }
    return Mosaic{std::move(out), static_cast<std::uint16_t>(largest)};
}

}  // namespace vm::raw::vendor::crx
