// The Fujifilm compressed strip: header and stripe table checks, then the stripes decoded in
// parallel, each with its own bit reader, colour lines and context statistics.
#include "rafc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/byte_reader.hpp>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <meta/makers.hpp>
#include <raster/par_for.hpp>
#include <raw/raw_image.hpp>
#include <utility>
#include <vector>

namespace vm::raw::vendor::rafc {
namespace {

constexpr std::uint64_t kStripeColumns = 768;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kBayerLine = 384;
constexpr std::size_t kXtransLine = 512;
constexpr std::uint64_t kMinBlockBytes = 576;

RawError corrupt(std::string_view what) {
    return RawError::corrupt(fmt::format("{} compressed RAF: {}", meta::makers::kFujifilm.name, what));
}

struct Stat {
    std::int32_t a = 0, n = 0;
};

// Numbers that follow from a quantization value Q at a depth of b bits.
struct Quant {
    using Thresholds = std::array<std::int32_t, 4>;
    // The gradient magnitudes where the main contexts' levels 1 to 4 begin (level 1: above Q).
    static constexpr Thresholds thresholds_of(std::int32_t q) {
        return {q, 3 * q + 18, 5 * q + 67, 7 * q + 276};
    }
    std::int32_t q = 0, step = 1, count = 0, raw_bits = 0, escape = 0, max = 0;
    Thresholds thresholds{};
    Quant(std::int32_t qv, unsigned b) : q(qv), max((1 << b) - 1) {
        const std::int32_t m = max;
        step = 2 * q + 1;
        count = (m + 2 * q) / step + 1;
        raw_bits =
            count == 1 ? 0 : static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(count - 1)));
        escape = 4 * static_cast<std::int32_t>(b) - raw_bits - 1;
        thresholds = thresholds_of(q);
    }
    Stat initial() const { return Stat{std::max(2, (count + 32) >> 6), 1}; }
};

// The signed main-context level of a gradient d at Q = 0 (lossless lines), by d + kMaxGradient: line
// samples lie in [0, 65535], so every gradient has an entry and none needs clamping.
constexpr std::int32_t kMaxGradient = 65535;
using LosslessLevels = std::array<std::int8_t, 2 * kMaxGradient + 1>;
// Not constexpr, so the table is filled when the program starts: as a constant initializer the compiler
// evaluated its loop in every build of this file (a quarter of its compile time).
LosslessLevels lossless_levels() {
    constexpr Quant::Thresholds t = Quant::thresholds_of(0);
    LosslessLevels levels{};
    for (std::int32_t d = -kMaxGradient; d <= kMaxGradient; ++d) {
        const std::int32_t a = d < 0 ? -d : d;
        const std::int32_t m = (a > t[0]) + (a >= t[1]) + (a >= t[2]) + (a >= t[3]);
        levels[static_cast<std::size_t>(d + kMaxGradient)] = static_cast<std::int8_t>(d < 0 ? -m : m);
    }
    return levels;
}
const LosslessLevels kLosslessLevels = lossless_levels();

// A most-significant-first bit reader that feeds zero bits past the end of its bytes, kept as the
// number of bits consumed. The line decoder works on a copy of that position in a local variable,
// reading eight bytes at its byte directly while those lie inside the stream (`fast_limit`).
class StripeBits {
  public:
    explicit StripeBits(std::span<const std::uint8_t> data) noexcept
        : data_(data), fast_limit_(data.size() >= 8 ? 8 * std::uint64_t{data.size() - 7} : 0) {}

    // The next n bits (0 to 32) without consuming them.
    std::uint32_t peek(unsigned n) const noexcept {
        if (n == 0) return 0;
        return static_cast<std::uint32_t>(ahead(bit_) >> (64 - n));
    }
    void consume(unsigned n) noexcept { bit_ += n; }
    std::uint32_t get(unsigned n) noexcept {
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    // True once a bit fed past the end has been consumed.
    bool overrun() const noexcept { return bit_ > 8 * std::uint64_t{data_.size()}; }
    // Bits consumed so far.
    std::uint64_t consumed() const noexcept { return bit_; }
    void set_consumed(std::uint64_t bit) noexcept { bit_ = bit; }

    // Below this position, the eight bytes at bit / 8 lie inside the stream.
    std::uint64_t fast_limit() const noexcept { return fast_limit_; }
    // At least 57 bits from position `bit` on, at the top (bit < fast_limit()).
    static std::uint64_t ahead_fast(const std::uint8_t* data, std::uint64_t bit) noexcept {
        std::uint64_t w;
        std::memcpy(&w, data + (bit >> 3), 8);
        return __builtin_bswap64(w) << (bit & 7);
    }
    const std::uint8_t* bytes() const noexcept { return data_.data(); }

  private:
    // 57 or more bits from position `bit` on, at the top; zeros past the end.
    std::uint64_t ahead(std::uint64_t bit) const noexcept {
        if (bit < fast_limit_) return ahead_fast(data_.data(), bit);
        std::uint64_t w = 0;
        for (std::uint64_t i = 0, at = bit >> 3; i < 8; ++i, ++at)
            w = (w << 8) | (at < data_.size() ? data_[static_cast<std::size_t>(at)] : 0u);
        return w << (bit & 7);
    }
    std::span<const std::uint8_t> data_;
    std::uint64_t fast_limit_;
    std::uint64_t bit_ = 0;
};

enum Colour { kRed = 0, kGreen = 1, kBlue = 2 };

struct PassLine {
    Colour colour;
    int line;
    unsigned mask;
};
struct Pass {
    PassLine first, second;
    int group;
};
constexpr Pass kPasses[6] = {
    {{kRed, 2, 10}, {kGreen, 2, 15}, 0}, {{kGreen, 3, 15}, {kBlue, 2, 10}, 1},
    {{kRed, 3, 14}, {kGreen, 4, 10}, 2}, {{kGreen, 5, 15}, {kBlue, 3, 11}, 0},
    {{kRed, 4, 11}, {kGreen, 6, 15}, 1}, {{kGreen, 7, 10}, {kBlue, 4, 14}, 2},
};

constexpr char kXtransRows[6][7] = {"GGRGGB", "GGBGGR", "BRGRBG", "GGBGGR", "GGRGGB", "RBGBRG"};

class StripeDecoder {
  public:
    StripeDecoder(const Stripe& s, unsigned bits, bool xtrans)
        : s_(s),
          bits_(bits),
          xtrans_(xtrans),
          len_(xtrans ? kXtransLine : kBayerLine),
          br_(s.data),
          fine_quant_{Quant(0, bits), Quant(1, bits), Quant(2, bits)} {
        for (int c = 0; c < 3; ++c) lines_[c].assign((c == kGreen ? 8 : 5) * (len_ + 2), 0);
        for (int r = 0; r < 6; ++r)
            for (int t = 0; t < 6; ++t) phase_[r][t] = source(r, static_cast<std::uint64_t>(t));
        for (int t = 0; t < 3; ++t) {
            const Stat init = Quant(t, bits).initial();
            for (auto& g : fine_[t])
                for (auto& p : g) p.fill(init);
        }
    }

    // Decodes every block into the stripe's columns of `out` (rows `stride` samples apart); with `out`
    // null the samples are not stored (a run that only looks for the stripe's error).
    Result<void> run(std::uint16_t* out, std::uint64_t stride) {
        std::optional<std::int32_t> last_q;
        for (std::uint64_t k = 0; k < s_.lines; ++k) {
            std::int32_t qv = 0;
            if (s_.quantizers) {
                if (k >= s_.quantizers->size()) return fail(corrupt("truncated quantizer table"));
                qv = (*s_.quantizers)[k];
            }
            if (!quant_ || quant_->q != qv) quant_ = Quant(qv, bits_);
            if (!last_q || *last_q != qv) {
                const Stat init = quant_->initial();
                for (auto& g : main_)
                    for (auto& p : g) p.fill(init);
            }
            last_q = qv;
            const bool ok = xtrans_ ? (qv == 0 ? passes<true, true>() : passes<true, false>())
                                    : (qv == 0 ? passes<false, true>() : passes<false, false>());
            if (!ok) return fail(*error_);
            if (out) write_block(out, stride, k);
            for (int c = 0; c < 3; ++c) {
                const int count = c == kGreen ? 8 : 5;
                std::copy(line(c, count - 2), line(c, count - 2) + 2 * (len_ + 2), line(c, 0));
            }
        }
        return {};
    }

  private:
    std::int32_t* line(int colour, int index) { return lines_[colour].data() + index * (len_ + 2); }

    void start_line(const PassLine& pl) {
        std::int32_t* c = line(pl.colour, pl.line);
        const std::int32_t* prev = line(pl.colour, pl.line - 1);
        c[0] = prev[1];
        c[len_ + 1] = prev[len_];
    }

    // What a lossless line's samples take from the two lines before it, at pos / 2 for position pos.
    // Even positions: the prediction and main context (its magnitude, and -1 where it is negative).
    // Odd positions: whether the sample above is a peak (-1) or not, twice its value, and 9 times the
    // level of its gradient.
    struct LineContexts {
        alignas(16) std::array<std::int32_t, kXtransLine / 2> pred, context, sign;
        alignas(16) std::array<std::int32_t, kXtransLine / 2> peak, twice_b, row_level;
    };
    template <std::size_t Len>
    static void line_contexts(const std::int32_t* cur, LineContexts& out) {
        using V = std::int32_t __attribute__((vector_size(16)));
        constexpr std::ptrdiff_t stride = Len + 2;
        const std::int32_t* prev = cur - stride;
        const std::int32_t* prev2 = cur - 2 * stride;
        const auto load = [](const std::int32_t* p) {
            V v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        // Elements p, p + 2, p + 4, p + 6 and the ones after each.
        const auto evens = [&](const std::int32_t* p) {
            return __builtin_shufflevector(load(p), load(p + 4), 0, 2, 4, 6);
        };
        const auto odds = [&](const std::int32_t* p) {
            return __builtin_shufflevector(load(p), load(p + 4), 1, 3, 5, 7);
        };
        const auto select = [](V m, V a, V b) { return (m & a) | (~m & b); };
        const auto abs = [](V d) {
            const V s = d >> 31;
            return (d ^ s) - s;
        };
        // The signed level of each lane, as kLosslessLevels holds it (a comparison is -1 where it holds).
        const auto level = [](V d) {
            constexpr Quant::Thresholds t = Quant::thresholds_of(0);
            constexpr std::int32_t t0 = t[0], t1 = t[1] - 1, t2 = t[2] - 1, t3 = t[3] - 1;
            const V s = d >> 31, a = (d ^ s) - s;
            const V m = -((a > t0) + (a > t1) + (a > t2) + (a > t3));
            return (m ^ s) - s;
        };
        for (std::size_t p = 0; p < Len; p += 8) {
            const V rc = evens(prev + p), rb = odds(prev + p), rd = evens(prev + p + 2), rf = odds(prev2 + p);
            const V d1 = rb - rf, d2 = rc - rb;
            const V dc = abs(d2), dd = abs(rb - rd), df = abs(d1);
            const V c_far = (dc > dd) & (dc > df), d_far = (dd > dc) & (dd > df);
            V x = select(c_far, rd + rf, rd + rc);
            x = select(d_far, rc + rf, x);
            const V pred = (x + (rb << 1)) >> 2;
            const V l1 = level(d1);
            const V g = (l1 << 3) + l1 + level(d2);
            const V sign = g >> 31, context = (g ^ sign) - sign;
            std::memcpy(out.pred.data() + p / 2, &pred, sizeof pred);
            std::memcpy(out.context.data() + p / 2, &context, sizeof context);
            std::memcpy(out.sign.data() + p / 2, &sign, sizeof sign);

            // Odd positions p + 1, p + 3, p + 5, p + 7.
            const V oc = odds(prev + p), ob = rd, od = odds(prev + p + 2);
            const V peak = ((ob < oc) & (ob < od)) | ((ob > oc) & (ob > od));
            const V twice_b = ob << 1, lo = level(ob - oc);
            const V row_level = (lo << 3) + lo;
            std::memcpy(out.peak.data() + p / 2, &peak, sizeof peak);
            std::memcpy(out.twice_b.data() + p / 2, &twice_b, sizeof twice_b);
            std::memcpy(out.row_level.data() + p / 2, &row_level, sizeof row_level);
        }
    }

    // The six passes of a block, in order; false with error_ set at the first broken one.
    template <bool XTrans, bool Lossless>
    bool passes() {
        return pass<XTrans, Lossless, 0>() && pass<XTrans, Lossless, 1>() && pass<XTrans, Lossless, 2>() &&
               pass<XTrans, Lossless, 3>() && pass<XTrans, Lossless, 4>() && pass<XTrans, Lossless, 5>();
    }

    // One pass: the even samples of both lines, and the odd ones eight columns behind them. Lines, masks
    // and contexts are constants here, so that the loop holds little more than two line pointers and
    // the bit reader in registers. False with error_ set when the stream is broken.
    template <bool XTrans, bool Lossless, int P>
    bool pass() {
        constexpr Pass p = kPasses[P];
        constexpr std::size_t len = XTrans ? kXtransLine : kBayerLine;
        start_line(p.first);
        start_line(p.second);
        std::int32_t* const a = line(p.first.colour, p.first.line);
        std::int32_t* const b = line(p.second.colour, p.second.line);
        const Quant qm = *quant_;
        // Lossless: what the samples take from the lines before comes from them all at once.
        LineContexts ea, eb;
        if constexpr (Lossless) {
            line_contexts<len>(a, ea);
            line_contexts<len>(b, eb);
        }
        std::uint64_t w = br_.consumed();
        const std::uint8_t* const data = br_.bytes();
        const std::uint64_t limit = br_.fast_limit();
        // Four columns per step, so that each sample's column modulo 4 (the X-Trans mask bit) is a
        // constant; len is a multiple of 4.
        constexpr unsigned m1 = p.first.mask, m2 = p.second.mask;
        constexpr int g = p.group;
        bool ok = true;
        std::size_t e = 0;
        for (; ok && e < 8; e += 4)
            ok = sample<XTrans, Lossless, 0, m1, g, 0>(a, ea, qm, e, w, data, limit) &&
                 sample<XTrans, Lossless, 0, m2, g, 0>(b, eb, qm, e, w, data, limit) &&
                 sample<XTrans, Lossless, 0, m1, g, 2>(a, ea, qm, e + 2, w, data, limit) &&
                 sample<XTrans, Lossless, 0, m2, g, 2>(b, eb, qm, e + 2, w, data, limit);
        for (; ok && e < len; e += 4)
            ok = sample<XTrans, Lossless, 0, m1, g, 0>(a, ea, qm, e, w, data, limit) &&
                 sample<XTrans, Lossless, 0, m2, g, 0>(b, eb, qm, e, w, data, limit) &&
                 sample<XTrans, Lossless, 1, m1, g, 1>(a, ea, qm, e - 7, w, data, limit) &&
                 sample<XTrans, Lossless, 1, m2, g, 1>(b, eb, qm, e - 7, w, data, limit) &&
                 sample<XTrans, Lossless, 0, m1, g, 2>(a, ea, qm, e + 2, w, data, limit) &&
                 sample<XTrans, Lossless, 0, m2, g, 2>(b, eb, qm, e + 2, w, data, limit) &&
                 sample<XTrans, Lossless, 1, m1, g, 3>(a, ea, qm, e - 5, w, data, limit) &&
                 sample<XTrans, Lossless, 1, m2, g, 3>(b, eb, qm, e - 5, w, data, limit);
        for (; ok && e < len + 7; e += 4)
            ok = sample<XTrans, Lossless, 1, m1, g, 1>(a, ea, qm, e - 7, w, data, limit) &&
                 sample<XTrans, Lossless, 1, m2, g, 1>(b, eb, qm, e - 7, w, data, limit) &&
                 sample<XTrans, Lossless, 1, m1, g, 3>(a, ea, qm, e - 5, w, data, limit) &&
                 sample<XTrans, Lossless, 1, m2, g, 3>(b, eb, qm, e - 5, w, data, limit);
        br_.set_consumed(w);
        return ok;
    }

    bool broken(std::string_view what) {
        error_ = corrupt(what);
        return false;
    }

    // The prefix of zero bits and the bits after it of one residual, read past the fast path's reach:
    // near the end of the stripe, or a code longer than the bits at hand.
    struct Residual {
        std::int32_t value;  // negative when the stream is broken (error_ set)
        unsigned prefix;
    };
    [[gnu::noinline]] Residual slow_residual(const Quant& qq, unsigned k) {
        constexpr Residual kBroken{-1, 0};
        // The zero bits before the next one bit, 32 at a time.
        std::int32_t z = 0;
        for (;;) {
            const std::uint32_t word = br_.peek(32);
            const std::int32_t lz = word ? std::countl_zero(word) : 32;
            if (z + lz > qq.escape) {
                const auto upto = static_cast<unsigned>(qq.escape + 1 - z);
                br_.consume(upto);
                broken(br_.overrun() ? "truncated entropy stream" : "invalid residual escape");
                return kBroken;
            }
            if (word) {
                br_.consume(static_cast<unsigned>(lz) + 1);
                z += lz;
                if (br_.overrun()) {
                    broken("truncated entropy stream");
                    return kBroken;
                }
                break;
            }
            br_.consume(32);
            z += 32;
        }
        const std::int32_t v =
            z == qq.escape ? static_cast<std::int32_t>(br_.get(static_cast<unsigned>(qq.raw_bits))) + 1
                           : static_cast<std::int32_t>((static_cast<std::uint32_t>(z) << k) | br_.get(k));
        if (br_.overrun()) {
            broken("truncated entropy stream");
            return kBroken;
        }
        return {v, static_cast<unsigned>(z)};
    }

    [[gnu::noinline]] bool out_of_range(std::int32_t v, const Quant& qq, unsigned k, unsigned z) {
        return broken(
            fmt::format("residual {} outside sample range {} (k={}, prefix={}, bits={}, position={})", v,
                        qq.count, k, z, qq.raw_bits, br_.consumed()));
    }

    // A sample of the line at `cur` (the two before it one line length apart) at column `pos` (of parity
    // Parity, pos % 4 = Column), decoded or (X-Trans columns the colour does not code) predicted. The
    // bit reader's position is `w`, its bytes `data` with fast_limit() `limit`.
    template <bool XTrans, bool Lossless, int Parity, unsigned Mask, int Group, std::size_t Column>
    [[gnu::always_inline]] bool sample(std::int32_t* cur, const LineContexts& before, const Quant& qm,
                                       std::size_t pos, std::uint64_t& w, const std::uint8_t* data,
                                       std::uint64_t limit) {
        constexpr std::ptrdiff_t stride = (XTrans ? kXtransLine : kBayerLine) + 2;
        const std::int32_t* prev = cur - stride;
        const std::int32_t* prev2 = cur - 2 * stride;
        std::int32_t pred, d1 = 0, d2 = 0;
        if constexpr (Parity == 0 && Lossless) {
            pred = before.pred[pos / 2];
        } else if constexpr (Parity == 0) {
            const std::int32_t rc = prev[pos], rb = prev[pos + 1], rd = prev[pos + 2], rf = prev2[pos + 1];
            const std::int32_t dc = std::abs(rb - rc), dd = std::abs(rb - rd), df = std::abs(rb - rf);
            // At most one of the two holds.
            const bool c_far = (dc > dd) & (dc > df), d_far = (dd > dc) & (dd > df);
            std::int32_t x = rd + rc;
            x = c_far ? rd + rf : x;
            x = d_far ? rc + rf : x;
            pred = (x + 2 * rb) >> 2;
            d1 = rb - rf;
            d2 = rc - rb;
        } else if constexpr (Lossless) {
            const std::int32_t rc = prev[pos], ra = cur[pos], rg = cur[pos + 2];
            const std::int32_t sum = ra + rg;
            // Selected with the mask: a branch here would follow the image's noise.
            const std::int32_t peak = before.peak[pos / 2];
            pred = (((before.twice_b[pos / 2] + sum) >> 2) & peak) | ((sum >> 1) & ~peak);
            d2 = rc - ra;
        } else {
            const std::int32_t rc = prev[pos], rb = prev[pos + 1], rd = prev[pos + 2];
            const std::int32_t ra = cur[pos], rg = cur[pos + 2];
            const bool peak = ((rb < rc) & (rb < rd)) | ((rb > rc) & (rb > rd));
            pred = peak ? (2 * rb + ra + rg) >> 2 : (ra + rg) >> 1;
            d1 = rb - rc;
            d2 = rc - ra;
        }
        if constexpr (XTrans && !((Mask >> Column) & 1)) {
            cur[pos + 1] = pred;
            return true;
        }
        std::int32_t g = 0;
        std::int32_t sign = 0;  // lossless: -1 where g < 0
        Stat* st;
        const Quant* qq;
        if constexpr (Lossless) {
            // Q = 0: every sample takes the main contexts.
            std::int32_t context;
            if constexpr (Parity == 0) {
                context = before.context[pos / 2];
                sign = before.sign[pos / 2];
            } else {
                const std::int8_t* const level = kLosslessLevels.data() + kMaxGradient;
                g = before.row_level[pos / 2] + level[d2];
                sign = g >> 31;
                context = (g ^ sign) - sign;
            }
            st = &main_[Group][Parity][context];
            qq = &qm;
        } else {
            const std::int32_t q = qm.q;
            const std::int32_t sum = std::abs(d1) + std::abs(d2);
            const std::int32_t level = sum < 6    ? 0
                                       : sum == 6 ? (q != 0 ? 1 : 0)
                                       : sum == 7 ? std::min(q, 2)
                                                  : q;
            if (level < q) {
                const auto sigma = [&](std::int32_t d) {
                    return std::abs(d) > level ? (d > 0) - (d < 0) : 0;
                };
                g = 3 * sigma(d1) + sigma(d2);
                st = &fine_[level][Group][Parity][std::abs(g)];
                qq = &fine_quant_[static_cast<std::size_t>(level)];
            } else {
                const auto lv = [&](std::int32_t d) {
                    const std::int32_t a = std::abs(d);
                    const std::int32_t m =
                        (a > q) + (a >= qm.thresholds[1]) + (a >= qm.thresholds[2]) + (a >= qm.thresholds[3]);
                    return d < 0 ? -m : m;
                };
                g = 9 * lv(d1) + lv(d2);
                st = &main_[Group][Parity][std::abs(g)];
                qq = &qm;
            }
        }
        // The least k with n · 2^k >= a: n shifted to a's bit length, or one more. A context's a never
        // goes below 0 nor its n below 1; a = 0 takes k = 0 like a = 1.
        const auto sa = static_cast<std::uint32_t>(st->a);
        const auto sn = static_cast<std::uint32_t>(st->n);
        const int wd = (31 ^ __builtin_clz(sa | 1u)) - (31 ^ __builtin_clz(sn));
        unsigned k = wd > 0 ? static_cast<unsigned>(wd) : 0u;
        k += (sn << k) < sa;
        std::int32_t v = 0;
        unsigned prefix = 0;
        bool fast = false;
        if (w < limit) [[likely]] {
            const std::uint64_t bits = StripeBits::ahead_fast(data, w);
            // All zero bits count as 63, beyond every escape like the 57 or more they are.
            const auto lz = static_cast<unsigned>(__builtin_clzll(bits | 1));
            const auto escape = static_cast<unsigned>(qq->escape);
            if (lz < escape) [[likely]] {
                // The top `need` bits are 2^k + the low bits, so the value lz · 2^k + low bits is
                // those plus (lz − 1) · 2^k.
                const unsigned need = lz + 1 + k;
                if (need <= 57) [[likely]] {
                    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> (64 - need)) +
                                                  ((lz - 1u) << k));
                    w += need;
                    prefix = lz;
                    fast = true;
                }
            } else if (lz == escape) {
                const auto low = static_cast<unsigned>(qq->raw_bits);
                const unsigned need = lz + 1 + low;
                if (need <= 57) {
                    const auto code = static_cast<std::uint32_t>(bits >> (64 - need)) &
                                      static_cast<std::uint32_t>((std::uint64_t{1} << low) - 1);
                    v = static_cast<std::int32_t>(code) + 1;
                    w += need;
                    prefix = lz;
                    fast = true;
                }
            }
        }
        if (!fast) {
            br_.set_consumed(w);
            const Residual r = slow_residual(*qq, k);
            if (r.value < 0) return false;
            v = r.value;
            prefix = r.prefix;
            w = br_.consumed();
        }
        if (v > qq->count) [[unlikely]] {
            br_.set_consumed(w);
            return out_of_range(v, *qq, k, prefix);
        }
        const auto u = static_cast<std::uint32_t>(v);
        // Selects rather than a branch: the halving comes at no predictable sample.
        const std::int32_t sum = st->a + static_cast<std::int32_t>(u / 2 + u % 2), n = st->n;
        const bool full = n == 64;
        st->a = full ? sum >> 1 : sum;
        st->n = (full ? 32 : n) + 1;
        const std::int32_t e = static_cast<std::int32_t>(u >> 1) ^ -static_cast<std::int32_t>(u & 1);
        if constexpr (Lossless) {
            // Q = 0: the range is 2^b wide (count = max + 1) and pred ± e stays within one range of it
            // (pred in [0, max], |e| <= count / 2 + 1), so the wrap is the low b bits.
            cur[pos + 1] = (pred + ((e ^ sign) - sign)) & qm.max;
            return true;
        }
        std::int32_t y = pred + (g >= 0 ? e : -e) * qq->step;
        if (y < -qq->q)
            y += qq->step * qq->count;
        else if (y > qq->q + qm.max)
            y -= qq->step * qq->count;
        // Selects on values (std::clamp's references can keep them in memory).
        cur[pos + 1] = y < 0 ? 0 : y > qm.max ? qm.max : y;
        return true;
    }

    // The colour line sample that block row r, column c takes.
    const std::int32_t* source(int r, std::uint64_t c) {
        int colour, index;
        std::size_t pos;
        if (!xtrans_) {
            const bool odd = c & 1;
            static constexpr int kBayer[6][2][2] = {{{kRed, 2}, {kGreen, 2}}, {{kGreen, 3}, {kBlue, 2}},
                                                    {{kRed, 3}, {kGreen, 4}}, {{kGreen, 5}, {kBlue, 3}},
                                                    {{kRed, 4}, {kGreen, 6}}, {{kGreen, 7}, {kBlue, 4}}};
            colour = kBayer[r][odd][0];
            index = kBayer[r][odd][1];
            pos = c / 2;
        } else {
            const char ch = kXtransRows[r][c % 6];
            colour = ch == 'R' ? kRed : ch == 'G' ? kGreen : kBlue;
            index = colour == kGreen ? r + 2 : r / 2 + 2;
            pos = c % 3 == 0 ? 2 * (c / 3) : 2 * (c / 3) + 1;
        }
        return line(colour, index) + pos + 1;
    }

    // One block row: column c = P·m + t takes phase[t][Step·m] (Bayer: P = 2, Step = 1; X-Trans: P = 6,
    // Step = 4, see source()).
    template <std::size_t P, std::size_t Step>
    static void write_row(std::uint16_t* row, const std::array<const std::int32_t*, 6>& phase,
                          std::uint64_t w) {
        const std::uint64_t whole = w / P;
        if constexpr (P == 2 && std::endian::native == std::endian::little) {
            // Bayer: four samples of each source at a time; every sample fits the low half of its lane.
            using V = std::int32_t __attribute__((vector_size(16)));
            using H = std::uint16_t __attribute__((vector_size(16)));
            std::uint64_t m = 0;
            for (; m + 4 <= whole; m += 4) {
                V a, b;
                std::memcpy(&a, phase[0] + m, sizeof a);
                std::memcpy(&b, phase[1] + m, sizeof b);
                const V lo = __builtin_shufflevector(a, b, 0, 4, 1, 5),
                        hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
                const H both = __builtin_shufflevector(reinterpret_cast<H>(lo), reinterpret_cast<H>(hi), 0, 2,
                                                       4, 6, 8, 10, 12, 14);
                std::memcpy(row + 2 * m, &both, sizeof both);
            }
            for (; m < whole; ++m) {
                row[2 * m] = static_cast<std::uint16_t>(phase[0][m]);
                row[2 * m + 1] = static_cast<std::uint16_t>(phase[1][m]);
            }
        } else {
            const auto put = [&]<std::size_t... T>(std::index_sequence<T...>) {
                // The sources as separate locals, so that the loop keeps them in registers.
                const std::array<const std::int32_t*, P> src{phase[T]...};
                std::uint16_t* o = row;
                for (std::uint64_t m = 0; m < whole; ++m, o += P)
                    ((o[T] = static_cast<std::uint16_t>(src[T][Step * m])), ...);
            };
            put(std::make_index_sequence<P>());
        }
        for (std::size_t t = 0; P * whole + t < w; ++t)
            row[P * whole + t] = static_cast<std::uint16_t>(phase[t][Step * whole]);
    }

    void write_block(std::uint16_t* out, std::uint64_t stride, std::uint64_t k) {
        for (std::uint64_t r = 0; r < 6; ++r) {
            std::uint16_t* row = out + (k * 6 + r) * stride;
            if (xtrans_)
                write_row<6, 4>(row, phase_[r], s_.width);
            else
                write_row<2, 1>(row, phase_[r], s_.width);
        }
    }

    const Stripe& s_;
    unsigned bits_;
    bool xtrans_;
    std::size_t len_;
    StripeBits br_;
    std::array<std::vector<std::int32_t>, 3> lines_;
    std::array<std::array<const std::int32_t*, 6>, 6> phase_{};  // source() of block row r, column t < 6
    std::array<std::array<std::array<Stat, 41>, 2>, 3> main_{};
    std::array<std::array<std::array<std::array<Stat, 5>, 2>, 3>, 3> fine_{};
    std::optional<Quant> quant_;
    std::array<Quant, 3> fine_quant_;
    std::optional<RawError> error_;
};

}  // namespace

Result<raster::PixelBuffer<std::uint16_t>> decode_stripe(const Stripe& stripe, std::uint64_t height,
                                                         unsigned bits, bool xtrans) {
    raster::PixelBuffer<std::uint16_t> out(stripe.width * height);
    StripeDecoder d(stripe, bits, xtrans);
    if (auto r = d.run(out.data(), stripe.width); !r) return fail(r.error());
    return out;
}

Result<raster::PixelBuffer<std::uint16_t>> decode(std::span<const std::uint8_t> strip, std::uint64_t width,
                                                  std::uint64_t height, unsigned bits, bool xtrans,
                                                  bool header_only) {
    base::ByteReader r(strip, base::Endian::Big);
    if (strip.size() < kHeaderBytes) return fail(corrupt("truncated header"));
    if (strip[0] != 0x49 || strip[1] != 0x53) return fail(corrupt("missing compression signature"));
    const unsigned flag = strip[2];
    if (flag > 1) return fail(corrupt("invalid compression flag"));
    if (strip[3] != (xtrans ? 16 : 0)) return fail(corrupt("compression sensor type disagrees with CFA"));
    if (bits != 12 && bits != 14 && bits != 16)
        return fail(RawError::unsupported(
            fmt::format("{} compressed RAF at {} bits", meta::makers::kFujifilm.name, bits)));
    const std::uint64_t n = strip[13];
    const std::uint64_t stripes = (width + kStripeColumns - 1) / kStripeColumns;
    if (strip[4] != bits || *r.u16_at(5) != (height & 0xFFFF) ||
        *r.u16_at(7) != ((n * kStripeColumns) & 0xFFFF) || *r.u16_at(9) != (width & 0xFFFF) ||
        *r.u16_at(11) != kStripeColumns || n == 0 || n != stripes || height == 0 || height % 6 != 0 ||
        *r.u16_at(14) != ((height / 6) & 0xFFFF))
        return fail(corrupt("inconsistent compression dimensions"));
    if (width > kMaxSamples || height > kMaxSamples || width * height > kMaxSamples)
        return fail(RawError::limit("image too large"));
    const std::uint64_t lines = height / 6;
    const std::uint64_t head = (kHeaderBytes + 4 * n + 15) / 16 * 16;
    const std::uint64_t qsize = (lines + 15) / 16 * 16;
    if (flag == 0 && strip.size() < head + n * qsize) return fail(corrupt("truncated quantizer tables"));
    std::vector<Stripe> list(n);
    std::uint64_t at = flag == 0 ? head + n * qsize : head;
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto size = r.u32_at(kHeaderBytes + 4 * i);
        if (!size) return fail(corrupt("truncated stripe size table"));
        if (at > UINT64_MAX - *size) return fail(corrupt("stripe size overflow"));
        if (*size == 0 || at + *size > strip.size()) return fail(corrupt("stripe outside file"));
        Stripe& s = list[i];
        s.data = strip.subspan(static_cast<std::size_t>(at), *size);
        s.size = *size;
        s.lines = lines;
        s.width = std::min<std::uint64_t>(kStripeColumns, width - kStripeColumns * i);
        if (flag == 0) {
            const auto t = r.span_at(head + i * qsize, lines);
            if (!t) return fail(corrupt("truncated quantizer table"));
            s.quantizers = *t;
        }
        at += *size;
    }
    if (header_only) return raster::PixelBuffer<std::uint16_t>();

    // Every block codes at least 4,608 samples of one bit or more (576 bytes), Bayer and X-Trans
    // alike: a stripe shorter than that must fail, and is run without output to find its error before
    // anything of the image's size is allocated.
    for (const Stripe& s : list)
        if (s.size < kMinBlockBytes * s.lines) {
            StripeDecoder d(s, bits, xtrans);
            if (auto r = d.run(nullptr, 0); !r) return fail(r.error());
        }

    // Every stripe writes its own columns of the image.
    for (std::uint64_t i = 0; i < n; ++i)
        if (kStripeColumns * i + list[i].width > width) return fail(corrupt("invalid stripe placement"));
    raster::PixelBuffer<std::uint16_t> out(width * height);
    std::vector<std::optional<Result<void>>> done(n);
    raster::par_for(done.size(), [&](std::size_t i) {
        StripeDecoder d(list[i], bits, xtrans);
        done[i] = d.run(out.data() + kStripeColumns * i, width);
    });
    for (auto& d : done)
        if (!*d) return fail(d->error());
    return out;
}

}  // namespace vm::raw::vendor::rafc
