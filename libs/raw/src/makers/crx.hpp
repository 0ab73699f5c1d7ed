// Canon's CRX codec of CR3 raw samples: the header area (tiles, planes, bands), the adaptive
// Golomb-Rice entropy coders, the QP maps, the inverse 5/3 wavelet and the assembly of the four colour
// planes of every tile into one Bayer mosaic.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <meta/cr3.hpp>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/error.hpp>
#include <span>
#include <vector>

namespace vm::raw::vendor::crx_wavelet {

struct Band {
    std::size_t start = 0, end = 0, padding = 0;
    std::uint8_t q = 0;                      // version 0x100
    std::uint32_t base = 0, multiplier = 0;  // version 0x200
    bool partial = false;
};

// n values of unspecified content, for arrays written in full; a failed allocation is a limit error.
Result<raster::PixelBuffer<std::int32_t>> uninitialized(std::size_t n);
// "invalid CRX wavelet subband geometry".
RawError corrupt_error();

// One inverse 5/3 lifting step: `out` (length N) from `low` and `high`, with the tile's neighbour
// flags (the neighbours' overlap samples sit at the ends of `high` and `low`).
Result<void> inverse_line(std::span<const std::int32_t> low, std::span<const std::int32_t> high,
                          std::span<std::int32_t> out, bool left, bool right);

}  // namespace vm::raw::vendor::crx_wavelet

namespace vm::raw::vendor::crx {

using Bytes = std::span<const std::uint8_t>;
using Compression = meta::Cr3Compression;

struct Plane {
    std::vector<crx_wavelet::Band> bands;
    bool flag = false;
    std::uint8_t rounding = 0;
};

struct Tile {
    bool has_qp = false;
    std::size_t start = 0, qp_end = 0;
    std::vector<Plane> planes;
    std::size_t x = 0, y = 0, width = 0, height = 0;
};

struct QpMap {
    std::vector<std::int32_t> values;
    std::size_t width = 0, height = 0;
};

// A most-significant-first bit cursor over one slice of the sample. The readers are inline: they run
// once or twice for every decoded value.
class Bits {
  public:
    explicit Bits(Bytes data) : data_(data), total_(std::uint64_t{data.size()} * 8) {}

    [[gnu::always_inline]] Result<std::uint32_t> take(unsigned n) {
        if (n > 24) return fail(error(Failure::Parameter));
        if (n == 0) return 0u;
        if (pos_ + n > total_) return fail(error(Failure::Truncated));
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        if (byte + 8 <= data_.size()) {
            const std::uint64_t w = window(byte);
            pos_ += n;
            return static_cast<std::uint32_t>(w >> (64 - n));
        }
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) v = (v << 1) | bit_at(pos_);
        return v;
    }

    // Zero bits up to a one bit (consumed), or `limit` zeros (at most 56), whichever comes first.
    [[gnu::always_inline]] Result<unsigned> zeros(unsigned limit) {
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        if (byte + 8 <= data_.size()) {
            const std::uint64_t w = window(byte);
            const unsigned lead = w == 0 ? 64u : static_cast<unsigned>(std::countl_zero(w));
            if (lead >= limit) {
                pos_ += limit;
                return limit;
            }
            pos_ += lead + 1;
            return lead;
        }
        for (unsigned z = 0;; ++z) {
            if (z == limit) return limit;
            if (pos_ >= total_) return fail(error(Failure::Truncated));
            if (bit_at(pos_++)) return z;
        }
    }

    [[gnu::always_inline]] Result<std::uint32_t> rice(unsigned k) {
        auto z = zeros(kEscapeZeros + 1);
        if (!z) return fail(z.error());
        if (*z > kEscapeZeros) return fail(error(Failure::Escape));
        if (*z == kEscapeZeros) return take(kEscapeBits);
        if (k > kMaxRice) return fail(error(Failure::Precision));
        auto low = take(k);
        if (!low) return fail(low.error());
        return (*z << k) | *low;
    }

    // One Rice code read from a single 64-bit window when it lies wholly inside it and needs no escape;
    // false (nothing consumed) otherwise, and the caller falls back to rice().
    [[gnu::always_inline]] bool quick_rice(unsigned k, std::uint32_t& out) {
        unsigned length;
        if (!peek_rice(k, out, length)) return false;
        skip(length);
        return true;
    }
    // The same code and its length in bits, not consumed.
    [[gnu::always_inline]] bool peek_rice(unsigned k, std::uint32_t& out, unsigned& length) const {
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        if (byte + 8 > data_.size() || k > kMaxRice) return false;
        const std::uint64_t w = window(byte);
        const unsigned lead = w == 0 ? 64u : static_cast<unsigned>(std::countl_zero(w));
        if (lead >= kEscapeZeros || lead + 1 + k > 57) return false;
        const std::uint64_t rest = w << (lead + 1);
        out = (lead << k) | (k == 0 ? 0u : static_cast<std::uint32_t>(rest >> (64 - k)));
        length = lead + 1 + k;
        return true;
    }
    // Consumes n bits that peek_rice has seen.
    void skip(unsigned n) { pos_ += n; }

    std::uint64_t position() const { return pos_; }
    void seek(std::uint64_t pos) { pos_ = pos; }
    Bytes data() const { return data_; }

    // The slice ends here: fewer than eight bits left, all zero.
    Result<void> finish() const { return finish_at(data_, pos_); }

    static constexpr unsigned kMaxRice = 20;
    static constexpr unsigned kEscapeZeros = 41;
    static constexpr unsigned kEscapeBits = 21;

  private:
    enum class Failure : std::uint8_t { Parameter, Truncated, Escape, Precision, Run };
    static RawError error(Failure f);
    static Result<void> finish_at(Bytes data, std::uint64_t pos);
    friend Result<std::size_t> run(Bits& bits, unsigned& run_index, std::size_t limit);
    // 64 bits from the current position; at least 57 of them belong to the slice.
    std::uint64_t window(std::size_t byte) const {
        std::uint64_t w;
        std::memcpy(&w, data_.subspan(byte, 8).data(), 8);
        return __builtin_bswap64(w) << (pos_ & 7);
    }
    std::uint32_t bit_at(std::uint64_t p) const {
        return (data_[static_cast<std::size_t>(p >> 3)] >> (7 - (p & 7))) & 1u;
    }
    Bytes data_;
    std::uint64_t total_;
    std::uint64_t pos_ = 0;
};

// A reader's position as a 64-bit window, for decoding loops that keep it in registers: `bits` holds the
// next `count` bits from the top (then zeros), `next` is the first byte not in it. A refill reads the
// eight bytes at `next` and moves it on at most seven, so `refills` of them stay inside the slice; Bits
// takes the position back for anything else.
struct Window {
    const std::uint8_t* first = nullptr;
    const std::uint8_t* next = nullptr;
    std::uint64_t bits = 0;
    unsigned count = 0;
    std::size_t refills = 0;

    static std::uint64_t load(const std::uint8_t* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return __builtin_bswap64(w);
    }
    // At b's position; false (and nothing to read) when fewer than eight bytes remain from it.
    bool open(const Bits& b) {
        const Bytes d = b.data();
        const std::uint64_t pos = b.position();
        const std::size_t byte = static_cast<std::size_t>(pos >> 3);
        if (d.size() < 8 || byte > d.size() - 8) return false;
        first = d.data();
        bits = load(first + byte) << (pos & 7);
        count = 56 - static_cast<unsigned>(pos & 7);
        next = first + byte + 7;
        const std::size_t last = d.size() - 8;  // the last eight-byte load starts here
        refills = byte + 7 > last ? 0 : (last - byte - 7) / 7 + 1;
        return true;
    }
    // 56 to 63 bits at hand.
    [[gnu::always_inline]] void refill() {
        bits |= load(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    void skip(unsigned n) {
        bits <<= n;
        count -= n;
    }
    // The bit position, for Bits::seek.
    std::uint64_t position() const { return 8 * static_cast<std::uint64_t>(next - first) - count; }
};

// The Rice parameter after a code with estimate e: down one when e is below half of 2^k, up one or
// two when e reaches 3 · 2^k or 3 · 2^(k+1); at most 20.
// Counted from comparisons, without branches (the second step up implies the first; a step down
// excludes both).
inline unsigned adapt(unsigned k, std::uint32_t e) {
    const std::uint64_t ee = e, p = std::uint64_t{1} << k;
    const unsigned up = (ee >= 3 * p) + (ee >= 6 * p);
    const unsigned down = (k != 0) & (2 * ee < p);  // e below 2^(k-1)
    const unsigned r = k + up - down;
    return r < Bits::kMaxRice ? r : Bits::kMaxRice;
}

// adapt() from s = code + 2 · |above − above_right|, twice its estimate give or take the low bit (k at
// most 20). In units of 2^k, the estimate reaches 3 (or 6) exactly when s reaches 6 (or 12), and twice
// it stays below 1 exactly when s does; the thresholds of each k have the ends of the range built in.
// They do not depend on the code, so that the step after a code is a few comparisons. Each threshold
// has an array of its own, so that a loop reads the three at k's own index.
struct RiceSteps {
    std::array<std::uint32_t, Bits::kMaxRice + 1> down, up, up2;
};
inline constexpr RiceSteps kRiceSteps = [] {
    RiceSteps t{};
    constexpr std::uint32_t never = 0xFFFFFFFFu;
    for (unsigned k = 0; k <= Bits::kMaxRice; ++k) {
        t.down[k] = k == 0 ? 0u : 1u << k;
        t.up[k] = k + 1 <= Bits::kMaxRice ? 6u << k : never;
        t.up2[k] = k + 2 <= Bits::kMaxRice ? 12u << k : never;
    }
    return t;
}();
// On x86-64 the three comparisons feed one chain of subtractions with borrow (s below a threshold sets
// the borrow; k + 1 - borrow or k - borrow follows at once): the step lies on the path from one code to
// the next, and the compiler's own form of it (a flag to a byte, then sums) makes that path longer.
[[gnu::always_inline]] inline unsigned adapt_sum(unsigned k, std::uint32_t s) {
#if defined(__x86_64__)
    __asm__(
        "cmpl %[up], %[s]\n\t"
        "sbbl $-1, %[k]\n\t"
        "cmpl %[up2], %[s]\n\t"
        "sbbl $-1, %[k]\n\t"
        "cmpl %[down], %[s]\n\t"
        "sbbl $0, %[k]"
        : [k] "+r"(k)
        : [s] "r"(s), [up] "m"(kRiceSteps.up[k]), [up2] "m"(kRiceSteps.up2[k]), [down] "m"(kRiceSteps.down[k])
        : "cc");
    return k;
#else
    return k + (s >= kRiceSteps.up[k] ? 1 : 0) + (s >= kRiceSteps.up2[k] ? 1 : 0) -
           (s < kRiceSteps.down[k] ? 1 : 0);
#endif
}

// Length of a run (1 to limit) after its opening one bit; run_index (0-31) is updated. Inline, like
// the readers: a reader whose address reaches no other function stays in registers.
inline Result<std::size_t> run(Bits& bits, unsigned& run_index, std::size_t limit) {
    static constexpr std::array<std::uint8_t, 32> kRunOrder{
        0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::size_t count = 1;
    if (limit < 2) return std::min(count, limit);
    while (count < limit) {
        const unsigned m = kRunOrder[run_index];
        auto bit = bits.take(1);
        if (!bit) return fail(bit.error());
        if (*bit) {
            count += std::size_t{1} << m;
            if (count <= limit) run_index = std::min(run_index + 1, 31u);
        } else {
            auto extra = bits.take(m);
            if (!extra) return fail(extra.error());
            count += *extra;
            run_index = run_index > 0 ? run_index - 1 : 0;
            if (count > limit) return fail(Bits::error(Bits::Failure::Run));
            break;
        }
    }
    return std::min(count, limit);
}

Result<void> supports(const Compression& c);
Result<std::vector<Tile>> layout(Bytes sample, const Compression& c);
Result<void> validate_planes(const std::vector<Tile>& tiles, unsigned levels);

// A lossless plane decoded one row at a time, for callers that keep only the rows they need.
class LosslessRows {
  public:
    // What decoding needs of a column of the row above besides its value: its difference from its left
    // neighbour and twice its distance from its right neighbour.
    struct Above {
        std::int32_t slope, spread;
    };

    // The plane is `width` values wide (check_plane_size first).
    LosslessRows(Bytes data, std::size_t width) : bits_(data), width_(width), above_(width) {}
    // The next row into `cur` from the row above it (`prev`, zeros above the first); `cur` and `prev`
    // hold width values each and do not overlap. On failure the content of `cur` is unspecified.
    Result<void> next(const std::int32_t* prev, std::int32_t* cur);
    // After the last row: the slice ends there.
    Result<void> finish() const { return bits_.finish(); }

  private:
    Bits bits_;
    std::size_t width_;
    std::vector<Above> above_;
    std::size_t row_ = 0;
    unsigned k_ = 0, run_index_ = 0;
};

// What became of one lossless plane decoded into the mosaic: its decode error, if any, whether every
// sample plus the mid level fits the bit depth, and those samples OR-ed together (0 when none was
// written), whose highest set bit is the largest sample's.
struct PlaneOutcome {
    Result<void> decoded;
    bool in_range = true;
    std::uint32_t top_bits = 0;
};

// Two lossless planes of width × height values that fill the same mosaic rows (a tile's planes 0 and 1,
// or 2 and 3), decoded together row by row with two rows of each in memory: row r of the first goes to
// the even columns of dst + r · stride, row r of the second to the odd ones, each sample plus `mid`, in
// range when it lies in [0, maximum] (maximum is 2^k - 1, a bit depth's largest sample). A plane given
// no data is not decoded; once the first plane fails, the second is left where it is (its outcome no
// longer matters). The rows written are unspecified when either outcome is not a success.
std::array<PlaneOutcome, 2> lossless_pair_into(std::array<std::optional<Bytes>, 2> planes, std::size_t width,
                                               std::size_t height, std::uint16_t* dst, std::size_t stride,
                                               std::int32_t mid, std::int32_t maximum);

Result<std::vector<std::int32_t>> lossless_plane(Bytes data, std::size_t width, std::size_t height);
// The limits lossless_plane checks before it allocates.
Result<void> check_plane_size(std::size_t width, std::size_t height);
// The same samples written to `out` (width × height values; its content on failure is unspecified).
Result<void> lossless_plane_into(Bytes data, std::size_t width, std::size_t height, std::int32_t* out);
Result<std::optional<QpMap>> tile_qp(Bytes sample, const Tile& tile);
// One attempt at a high-pass wavelet band of W × H values, each multiplied by `factor` (1 to 2^10, so that
// no product leaves 32 bits), into rows `stride` apart from `out`: every value of them is written (and
// unspecified on failure).
Result<void> coefficients(Bytes data, std::size_t W, std::size_t H, std::int32_t factor, std::int32_t* out,
                          std::size_t stride);

Result<void> validate(Bytes sample, const Compression& c);
// How decode() runs the planes of lossless tiles: two planes to a task, decoded row by row straight into
// the mosaic rows they share, or one plane to a task, each into a buffer of its own before the mosaic is
// assembled. Automatic takes pairs when there are enough of them to keep every hardware thread busy. The
// samples and errors are the same either way.
enum class LosslessSchedule : std::uint8_t { Automatic, Pairs, Planes };

// The Bayer mosaic, row by row.
Result<raster::PixelBuffer<std::uint16_t>> decode(Bytes sample, const Compression& c,
                                                  LosslessSchedule schedule = LosslessSchedule::Automatic);

// The mosaic, and a value whose highest set bit is that of its largest sample (0 when every sample is 0),
// found while the samples are written.
struct Mosaic {
    raster::PixelBuffer<std::uint16_t> samples;
    std::uint16_t top_bits = 0;
};
Result<Mosaic> decode_mosaic(Bytes sample, const Compression& c,
                             LosslessSchedule schedule = LosslessSchedule::Automatic);

}  // namespace vm::raw::vendor::crx
