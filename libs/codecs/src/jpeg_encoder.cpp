#include <algorithm>
#include <bit>
#include <cassert>
#include <codecs/jpeg_par.hpp>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <raster/par_for.hpp>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// On x86-64 with GCC the strip coder has a second copy built for processors with AVX2, BMI2 and LZCNT,
// chosen when the processor has them. Products and sums stay apart in both copies (no contraction), so
// both give the same bytes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VM_JPEG_WIDE_COPY 1
#else
#define VM_JPEG_WIDE_COPY 0
#endif
#if VM_JPEG_WIDE_COPY
#include <immintrin.h>
#endif

namespace vm::codecs::jpeg_par {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kSof0 = 0xC0;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kRst0 = 0xD0;

// Natural index of zig-zag position k.
constexpr std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The transform leaves a block's coefficients column by column: coefficient (row r, column c) at
// 8c + r, the transposed position of its natural index 8r + c.
constexpr std::size_t transposed(std::size_t natural) {
    return natural % 8 * 8 + natural / 8;
}

// Transposed position of zig-zag position k.
constexpr std::array<std::uint8_t, 64> kZigzagTransposed = [] {
    std::array<std::uint8_t, 64> t{};
    for (std::size_t k = 0; k < 64; ++k) t[k] = static_cast<std::uint8_t>(transposed(kZigzag[k]));
    return t;
}();

// The non-zero mask of a transposed block turned into zig-zag order four bits at a time: entry
// [j][v] has bit k set for every zig-zag position k whose transposed position 4j + b has bit b set in v.
constexpr std::array<std::array<std::uint64_t, 16>, 16> kNibbleToZigzag = [] {
    std::array<std::uint8_t, 64> position{};  // zig-zag position of each transposed position
    for (std::size_t k = 0; k < 64; ++k) position[kZigzagTransposed[k]] = static_cast<std::uint8_t>(k);
    std::array<std::array<std::uint64_t, 16>, 16> t{};
    for (std::size_t j = 0; j < 16; ++j)
        for (std::size_t v = 0; v < 16; ++v)
            for (std::size_t b = 0; b < 4; ++b)
                if ((v >> b) & 1) t[j][v] |= std::uint64_t{1} << position[4 * j + b];
    return t;
}();

// Eight lanes of floats, 32-bit and 16-bit integers, and bytes: one AVX register, two SSE registers.
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using B16 = std::uint8_t __attribute__((vector_size(16)));
using B32 = std::uint8_t __attribute__((vector_size(32)));

// A vector read from memory of any alignment (a packed record's member, which both GCC and clang load
// unaligned).
template <class V>
struct [[gnu::packed, gnu::may_alias]] Unaligned {
    V v;
};
template <class V>
[[gnu::always_inline]] inline void load(V& v, const float* p) {
    v = reinterpret_cast<const Unaligned<V>*>(p)->v;
}

// T.81 Annex K, tables K.1 (luminance) and K.2 (chrominance), natural order.
constexpr std::array<std::uint8_t, 64> kLumaBase = {
    16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
    69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<std::uint8_t, 64> kChromaBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// AAN scale factors: 1 and cos(kπ/16)·√2 for k = 1..7.
constexpr std::array<float, 8> kAan = {1.0f, 1.3870399f,  1.306563f,  1.1758755f,
                                       1.0f, 0.78569496f, 0.5411961f, 0.27589938f};

// Colour conversion: Y = kYr R + kYg G + kYb B, Cb = −kCbR R − kCbG G + ½ B, Cr = ½ R − kCrG G − kCrB B.
constexpr float kYr = 0.299f, kYg = 0.587f, kYb = 0.114f;
constexpr float kCbR = 0.168736f, kCbG = 0.331264f;
constexpr float kCrG = 0.418688f, kCrB = 0.081312f;
constexpr float kHalf = 0.5f;
constexpr float kCentre = 128.0f;  // the level shift, and the offset of Cb and Cr
constexpr float kQuarter = 0.25f;  // the mean of a 2×2 square

// The colour conversion delivers 8-bit component samples, as JFIF defines them (and as the DCT of the
// JPEG standard takes its input): the value rounded to the nearest integer, level-shifted by 128.
// `v` is a sample value in 0…255; the truncating conversion rounds it because v + 0.5 is positive.
inline float sample8(float v) {
    return static_cast<float>(static_cast<int>(v + kHalf)) - kCentre;
}

// Huffman table specifications: code counts per length 1..16 and the symbols in code order.
struct HuffSpec {
    std::array<std::uint8_t, 16> bits;
    std::vector<std::uint8_t> values;
};

// K.3 (DC luminance), K.4 (DC chrominance), K.5 (AC luminance), K.6 (AC chrominance).
const HuffSpec& dc_luma_spec() {
    static const HuffSpec s{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    return s;
}
const HuffSpec& dc_chroma_spec() {
    static const HuffSpec s{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    return s;
}

// The AC symbol lists end in runs of consecutive symbols (r·16 + first … r·16 + 10).
std::vector<std::uint8_t> ac_values(std::initializer_list<std::uint8_t> head,
                                    std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> runs) {
    std::vector<std::uint8_t> v(head);
    for (auto [first, last] : runs)
        for (int s = first; s <= last; ++s) v.push_back(static_cast<std::uint8_t>(s));
    return v;
}

const HuffSpec& ac_luma_spec() {
    static const HuffSpec s{
        {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
        ac_values({0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
                   0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42,
                   0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a,
                   0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a},
                  {{0x34, 0x3a},
                   {0x43, 0x4a},
                   {0x53, 0x5a},
                   {0x63, 0x6a},
                   {0x73, 0x7a},
                   {0x83, 0x8a},
                   {0x92, 0x9a},
                   {0xa2, 0xaa},
                   {0xb2, 0xba},
                   {0xc2, 0xca},
                   {0xd2, 0xda},
                   {0xe1, 0xea},
                   {0xf1, 0xfa}})};
    return s;
}
const HuffSpec& ac_chroma_spec() {
    static const HuffSpec s{
        {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
        ac_values({0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51,
                   0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1,
                   0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24,
                   0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a},
                  {{0x35, 0x3a},
                   {0x43, 0x4a},
                   {0x53, 0x5a},
                   {0x63, 0x6a},
                   {0x73, 0x7a},
                   {0x82, 0x8a},
                   {0x92, 0x9a},
                   {0xa2, 0xaa},
                   {0xb2, 0xba},
                   {0xc2, 0xca},
                   {0xd2, 0xda},
                   {0xe2, 0xea},
                   {0xf2, 0xfa}})};
    return s;
}

// Every symbol's code made ready for the value bits that follow it: a symbol's low four bits are the
// category, the number of value bits, so `code` holds the code shifted up by them and `length` the code's
// length plus them (0 for a symbol without a code). Coding a value is then one OR with its bits. Codes
// are at most 16 bits and categories at most 11, so the code fits in 32 bits. The two arrays are apart so
// that a coefficient's code and length come from two loads, without unpacking.
constexpr std::uint32_t kCategoryOfSymbol = 0xF;

struct CodeTable {
    std::array<std::uint32_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};

CodeTable build_codes(const HuffSpec& spec) {
    CodeTable t;
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (std::uint32_t len = 1; len <= 16; ++len) {
        for (int i = 0; i < spec.bits[len - 1]; ++i, ++k, ++code) {
            const std::uint32_t cat = spec.values[k] & kCategoryOfSymbol;
            t.code[spec.values[k]] = code << cat;
            t.length[spec.values[k]] = static_cast<std::uint8_t>(len + cat);
        }
        code <<= 1;
    }
    return t;
}

// A strip's entropy-coded bytes, in a buffer that is not cleared before it is written; `capacity` is the
// buffer's length, `size` the bytes written.
struct StripBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

// Bits most significant first; every emitted 0xFF byte is followed by 0x00. Bits gather in a 64-bit
// accumulator and leave it eight bytes at a time; the buffer is kept ahead of the write position, which
// is a plain pointer so that the byte stores leave the writer's state in registers. A buffer that `out`
// already holds is written again when it is at least as long as expected.
class BitWriter {
  public:
    BitWriter(StripBytes& out, std::size_t expected) : out_(out) {
        const std::size_t wanted = std::max(expected, kMinimumSize);
        if (out_.capacity < wanted) {
            out_.data = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            out_.capacity = wanted;
        }
        out_.size = 0;
        at_ = out_.data.get();
    }

    // Room for one more block (at most 64 codes of 32 bits, every byte stuffed, and one flush).
    void reserve_block() {
        const std::size_t used = static_cast<std::size_t>(at_ - out_.data.get());
        if (out_.capacity - used >= kBlockRoom) [[likely]]
            return;
        out_.capacity *= 2;
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(out_.capacity);
        std::memcpy(grown.get(), out_.data.get(), used);
        out_.data = std::move(grown);
        at_ = out_.data.get() + used;
    }
    // Appends the `n` bits of `bits` (n ≤ 32, bits < 2^n).
    [[gnu::always_inline]] void put(std::uint32_t bits, unsigned n) {
        if (n < free_) {
            acc_ = acc_ << n | bits;
            free_ -= n;
            return;
        }
        // Fill the accumulator, emit it, keep the rest; bits above the pending ones are shifted out
        // before they are emitted.
        const unsigned rest = n - free_;
        emit8(acc_ << free_ | bits >> rest);
        acc_ = bits;
        free_ = kAccBits - rest;
    }
    // Pads pending bits with 1-bits to a byte boundary, emits them and trims the vector.
    void finish() {
        unsigned pending = kAccBits - free_;
        if (pending % 8 != 0) {
            const unsigned pad = 8 - pending % 8;
            put((1u << pad) - 1, pad);
            pending = kAccBits - free_;
        }
        const std::uint64_t left = pending == 0 ? 0 : acc_ << free_;
        for (unsigned i = 0; i < pending / 8; ++i) emit1(static_cast<std::uint8_t>(left >> (56 - 8 * i)));
        free_ = kAccBits;
        out_.size = static_cast<std::size_t>(at_ - out_.data.get());
    }

  private:
    static constexpr unsigned kAccBits = 64;
    static constexpr std::size_t kMinimumSize = 4096;
    static constexpr std::size_t kBlockRoom = 1024;

    void emit1(std::uint8_t b) {
        *at_++ = b;
        if (b == 0xFF) *at_++ = 0x00;
    }
    [[gnu::always_inline]] void emit8(std::uint64_t w) {
        // No byte of w is 0xFF exactly when ~w has no zero byte.
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        if (((~w - kOnes) & w & kHighs) == 0) [[likely]] {
            const std::uint64_t be = std::byteswap(w);
            std::memcpy(at_, &be, sizeof be);
            at_ += sizeof be;
            return;
        }
        for (int i = 56; i >= 0; i -= 8) emit1(static_cast<std::uint8_t>(w >> i));
    }

    StripBytes& out_;
    std::uint8_t* at_ = nullptr;
    std::uint64_t acc_ = 0;
    unsigned free_ = kAccBits;
};

[[gnu::always_inline]] inline unsigned category(std::int32_t v) {
    return static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(v < 0 ? -v : v)));
}

// The value bits of a coefficient of the given category: negative values as v − 1.
[[gnu::always_inline]] inline std::uint32_t value_bits(std::int32_t v, unsigned cat) {
    const std::uint32_t u = static_cast<std::uint32_t>(v < 0 ? v - 1 : v);
    return u & ((std::uint32_t{1} << cat) - 1);
}

// Bit k set for every non-zero c[k].
[[gnu::always_inline]] inline std::uint64_t nonzero_mask(const std::int16_t c[64]) {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * i + 8));
        const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(~_mm_movemask_epi8(eq))) << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(c[k] != 0) << k;
    return mask;
#endif
}

// The mask of a transposed block in zig-zag order.
[[gnu::always_inline]] inline std::uint64_t zigzag_mask(std::uint64_t transposed_mask) {
    std::uint64_t z = 0;
    for (std::size_t j = 0; j < 16; ++j) z |= kNibbleToZigzag[j][(transposed_mask >> (4 * j)) & 0xF];
    return z;
}

// Bit k set for every non-zero coefficient at zig-zag position k of a transposed block.
[[gnu::always_inline]] inline std::uint64_t zigzag_nonzero(const std::int16_t c[64]) {
    return zigzag_mask(nonzero_mask(c));
}

// A quantised block: every coefficient's value bits in transposed order, in an array of its own so that
// the coder reads them with one load. The baseline copy keeps the coefficients and their categories in
// transposed order too; the wide copy keeps the categories in zig-zag order as bytes (0 or −1 for a zero),
// the zig-zag mask of the non-zero coefficients and the DC coefficient, all made in registers.
struct Block {
    alignas(32) std::int16_t coef[64];
    alignas(32) std::uint32_t category[64];
    alignas(32) std::uint32_t bits[64];
    alignas(32) std::int8_t zigzag_category[64];
    std::uint64_t nonzero;  // bit k: the coefficient at zig-zag position k is not zero
    std::int32_t dc;
};

// One block's entropy-coded bits.
template <bool kWide>
[[gnu::always_inline]] inline void encode_block(BitWriter& w, const Block& b, std::int32_t& predictor,
                                                const CodeTable& dc, const CodeTable& ac) {
    w.reserve_block();
    const std::int32_t dc_value = kWide ? b.dc : b.coef[0];
    const std::int32_t diff = dc_value - predictor;
    predictor = dc_value;
    const unsigned dcat = category(diff);
    w.put(dc.code[dcat] | value_bits(diff, dcat), dc.length[dcat]);

    // Zero runs are skipped through the mask of non-zero AC coefficients in zig-zag order. The block
    // ends with an end-of-block code unless its last coefficient is coded.
    std::uint64_t nonzero = (kWide ? b.nonzero : zigzag_nonzero(b.coef)) & ~std::uint64_t{1};
    const bool ends_coded = (nonzero >> 63) != 0;
    std::size_t next = 1;  // the zig-zag position after the last one coded
    while (nonzero != 0) {
        const std::size_t k = static_cast<std::size_t>(std::countr_zero(nonzero));
        nonzero &= nonzero - 1;
        std::size_t run = k - next;
        next = k + 1;
        while (run >= 16) [[unlikely]] {
                w.put(ac.code[0xF0], ac.length[0xF0]);
                run -= 16;
            }
        const std::size_t at = kZigzagTransposed[k];
        const std::size_t symbol =
            run * 16 + (kWide ? static_cast<std::uint8_t>(b.zigzag_category[k]) : b.category[at]);
        // One write for the code and the value bits (at most 16 + 15 bits).
        w.put(ac.code[symbol] | b.bits[at], ac.length[symbol]);
    }
    if (!ends_coded) w.put(ac.code[0x00], ac.length[0x00]);
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void marker(std::vector<std::uint8_t>& out, std::uint8_t m) {
    out.push_back(0xFF);
    out.push_back(m);
}

void dqt(std::vector<std::uint8_t>& out, std::uint8_t id, const std::array<std::uint8_t, 64>& q) {
    marker(out, kDqt);
    put_u16(out, 67);
    out.push_back(id);
    for (int k = 0; k < 64; ++k) out.push_back(q[kZigzag[k]]);
}

void dht(std::vector<std::uint8_t>& out, std::uint8_t class_id, const HuffSpec& spec) {
    marker(out, kDht);
    put_u16(out, 19 + spec.values.size());
    out.push_back(class_id);
    out.insert(out.end(), spec.bits.begin(), spec.bits.end());
    out.insert(out.end(), spec.values.begin(), spec.values.end());
}

// A strip task's planes, kept from one strip to the next.
struct StripPlanes {
    Plane y, cb, cr;
};

// The strips' bytes joined into the file in strip order while strips are still being coded, each but the
// last followed by its restart marker. The task that finishes the strip the file waits for appends it and
// every finished strip after it; other tasks leave their bytes. Planes and byte buffers are handed on to
// later strips, so the strips in flight, not all strips, hold memory, and a buffer is written again while
// it is still in cache (on one thread the strips run in order and share one set).
class StripJoin {
  public:
    StripJoin(std::vector<std::uint8_t>& out, std::size_t strips) : out_(out), finished_(strips) {}

    // Planes and a byte buffer left by an earlier strip, or empty ones.
    void take(StripPlanes& planes, StripBytes& bytes) {
        const std::lock_guard lock(mutex_);
        if (!spare_planes_.empty()) {
            planes = std::move(spare_planes_.back());
            spare_planes_.pop_back();
        }
        if (!spare_bytes_.empty()) {
            bytes = std::move(spare_bytes_.back());
            spare_bytes_.pop_back();
        }
    }

    // Strip k is coded: its planes are free, and its bytes join the file now or when the strips before it
    // have.
    void finish(std::size_t k, StripPlanes&& planes, StripBytes&& bytes) {
        std::unique_lock lock(mutex_);
        spare_planes_.push_back(std::move(planes));
        finished_[k] = std::move(bytes);
        if (appending_ || k != next_) return;
        appending_ = true;
        while (next_ < finished_.size() && finished_[next_].data != nullptr) {
            StripBytes s = std::move(finished_[next_]);
            const std::size_t at = next_;
            lock.unlock();  // only the appending task touches the file
            out_.insert(out_.end(), s.data.get(), s.data.get() + s.size);
            if (at + 1 < finished_.size()) marker(out_, static_cast<std::uint8_t>(kRst0 + at % 8));
            lock.lock();
            ++next_;
            spare_bytes_.push_back(std::move(s));
        }
        appending_ = false;
    }

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t>& out_;
    std::vector<StripBytes>
        finished_;  // a finished strip's bytes until appended (a coded strip has a buffer)
    std::vector<StripPlanes> spare_planes_;
    std::vector<StripBytes> spare_bytes_;
    std::size_t next_ = 0;  // the strip the file waits for: every strip before it is appended
    bool appending_ = false;
};

// The bytes load_pixels reads for eight pixels of `nc` channels.
template <std::size_t nc>
constexpr std::size_t kLoadBytes = nc == 3 ? 28 : 32;

// Eight `nc`-channel pixels at p, one per lane: R in the lowest byte, then G and B (reads kLoadBytes).
template <std::size_t nc>
[[gnu::always_inline]] inline void load_pixels(const std::uint8_t* p, I8& px) {
    static_assert(nc == 3 || nc == 4);
    if constexpr (nc == 4) {
        std::memcpy(&px, p, sizeof px);
    } else {
        // Pixels 0-3 from the first 12 bytes, 4-7 from the next 12; the fourth byte of a lane is unused.
        B16 a, c;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&c, p + 4 * nc, sizeof c);
        const B16 lo = __builtin_shufflevector(a, a, 0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11);
        const B16 hi = __builtin_shufflevector(c, c, 0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11);
        I4 l, h;
        std::memcpy(&l, &lo, sizeof l);
        std::memcpy(&h, &hi, sizeof h);
        px = __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

constexpr std::int32_t kByte = 0xFF;
constexpr int kGreenShift = 8, kBlueShift = 16;

// The colour samples of eight pixels.
[[gnu::always_inline]] inline void channels(const I8& px, I8& r, I8& g, I8& b) {
    r = px & kByte;
    g = (px >> kGreenShift) & kByte;
    b = (px >> kBlueShift) & kByte;
}

[[gnu::always_inline]] inline void store(float* p, const F8& v) {
    std::memcpy(p, &v, sizeof v);
}

// sample8 of eight values.
[[gnu::always_inline]] inline void store_sample8(float* p, const F8& v) {
    const I8 i = __builtin_convertvector(v + kHalf, I8);  // truncates, as the scalar conversion does
    store(p, __builtin_convertvector(i, F8) - kCentre);
}

[[gnu::always_inline]] inline void store_luma(float* p, const F8& r, const F8& g, const F8& b) {
    store_sample8(p, kYr * r + kYg * g + kYb * b);
}

[[gnu::always_inline]] inline void store_chroma(float* cb, float* cr, const F8& r, const F8& g, const F8& b) {
    store_sample8(cb, -kCbR * r - kCbG * g + kHalf * b + kCentre);
    store_sample8(cr, kHalf * r - kCrG * g - kCrB * b + kCentre);
}

// One row of `nc`-channel pixels to level-shifted Y, and Cb and Cr unless their rows are null; the wide
// form takes eight pixels at a time.
template <std::size_t nc, bool kWide>
[[gnu::always_inline]] inline void convert_row(const std::uint8_t* src, std::size_t w, float* yrow,
                                               float* cbrow, float* crrow) {
    std::size_t x = 0;
    // Eight pixels at a time while the loads stay inside the row.
    for (; kWide && nc * x + kLoadBytes<nc> <= nc * w; x += 8) {
        I8 px, ri, gi, bi;
        load_pixels<nc>(src + nc * x, px);
        channels(px, ri, gi, bi);
        const F8 r = __builtin_convertvector(ri, F8), g = __builtin_convertvector(gi, F8),
                 b = __builtin_convertvector(bi, F8);
        store_luma(yrow + x, r, g, b);
        if (cbrow != nullptr) store_chroma(cbrow + x, crrow + x, r, g, b);
    }
    for (; x < w; ++x) {
        const float r = src[nc * x], g = src[nc * x + 1], b = src[nc * x + 2];
        yrow[x] = sample8(kYr * r + kYg * g + kYb * b);
        if (cbrow == nullptr) continue;
        cbrow[x] = sample8(-kCbR * r - kCbG * g + kHalf * b + kCentre);
        crrow[x] = sample8(kHalf * r - kCrG * g - kCrB * b + kCentre);
    }
}

// The sums of the pixel pairs of 16 pixels (eight in lo, then eight in hi), in the lane order pairs 0, 4,
// 1, 5, 2, 6, 3, 7: each 64-bit half of lo adds its upper lane into its lower one, each of hi its lower
// lane into its upper one, and a blend takes the sums. Whatever is summed is computed lane by lane, so
// the order is put right once, by store_in_pair_order, on what is stored.
[[gnu::always_inline]] inline void pair_sums(const I8& lo, const I8& hi, I8& sums) {
    using U64x4 = std::uint64_t __attribute__((vector_size(32)));
    constexpr int kLaneBits = 32;
    const I8 l = lo + __builtin_bit_cast(I8, __builtin_bit_cast(U64x4, lo) >> kLaneBits);
    const I8 h = hi + __builtin_bit_cast(I8, __builtin_bit_cast(U64x4, hi) << kLaneBits);
    sums = __builtin_shufflevector(l, h, 0, 9, 2, 11, 4, 13, 6, 15);
}

// sample8 of eight values in the lane order of pair_sums, stored in pair order.
[[gnu::always_inline]] inline void store_in_pair_order(float* p, const F8& v) {
    store_sample8(p, __builtin_shufflevector(v, v, 0, 2, 4, 6, 1, 3, 5, 7));
}

// The colour samples of 16 `nc`-channel pixels at p (eight in the lo vectors, then eight in the hi ones)
// added to the sums of another row's.
template <std::size_t nc>
[[gnu::always_inline]] inline void add_row(const std::uint8_t* p, I8 (&lo)[3], I8 (&hi)[3]) {
    I8 l, h, r, g, b;
    load_pixels<nc>(p, l);
    channels(l, r, g, b);
    lo[0] += r;
    lo[1] += g;
    lo[2] += b;
    load_pixels<nc>(p + 8 * nc, h);
    channels(h, r, g, b);
    hi[0] += r;
    hi[1] += g;
    hi[2] += b;
}

// Cb and Cr of eight 2×2 squares from the column sums of their two rows (lo: the first eight pixels,
// hi: the next eight), in pair order.
[[gnu::always_inline]] inline void store_chroma_squares(float* cb, float* cr, const I8 (&lo)[3],
                                                        const I8 (&hi)[3]) {
    F8 avg[3];
    for (int c = 0; c < 3; ++c) {
        I8 sums;
        pair_sums(lo[c], hi[c], sums);
        avg[c] = __builtin_convertvector(sums, F8) * kQuarter;
    }
    store_in_pair_order(cb, -kCbR * avg[0] - kCbG * avg[1] + kHalf * avg[2] + kCentre);
    store_in_pair_order(cr, kHalf * avg[0] - kCrG * avg[1] - kCrB * avg[2] + kCentre);
}

// Cb and Cr of the 2×2 squares of `nc`-channel pixels from rows r0 and r1 that lie whole in the first
// 2 × pairs pixels, each from the average of its four pixels; returns the number of samples written.
template <std::size_t nc, bool kWide>
[[gnu::always_inline]] inline std::size_t chroma_pairs(const std::uint8_t* r0, const std::uint8_t* r1,
                                                       std::size_t pairs, float* cbrow, float* crrow) {
    std::size_t i = 0;
    // Eight squares at a time while the loads stay inside the rows. The sums are whole numbers, exact as
    // integers and as floats in any order.
    for (; kWide && 2 * nc * i + 8 * nc + kLoadBytes<nc> <= 2 * nc * pairs; i += 8) {
        I8 lo[3]{}, hi[3]{};
        add_row<nc>(r0 + 2 * nc * i, lo, hi);
        add_row<nc>(r1 + 2 * nc * i, lo, hi);
        store_chroma_squares(cbrow + i, crrow + i, lo, hi);
    }
    for (; i < pairs; ++i) {
        const std::size_t x0 = 2 * nc * i, x1 = x0 + nc;
        float avg[3];
        for (std::size_t c = 0; c < 3; ++c)
            avg[c] = (static_cast<float>(r0[x0 + c]) + static_cast<float>(r0[x1 + c]) +
                      static_cast<float>(r1[x0 + c]) + static_cast<float>(r1[x1 + c])) *
                     kQuarter;
        cbrow[i] = sample8(-kCbR * avg[0] - kCbG * avg[1] + kHalf * avg[2] + kCentre);
        crrow[i] = sample8(kHalf * avg[0] - kCrG * avg[1] - kCrB * avg[2] + kCentre);
    }
    return pairs;
}

// The AAN butterflies over eight vectors: independent 8-point transforms, one per lane.
template <class V>
[[gnu::always_inline]] inline void fdct8_lanes(V* d) {
    constexpr float kC4 = 0.70710677f;    // cos(4π/16)
    constexpr float kC6 = 0.38268343f;    // cos(6π/16)
    constexpr float kC2mC6 = 0.5411961f;  // cos(2π/16) − cos(6π/16)
    constexpr float kC2pC6 = 1.306563f;   // cos(2π/16) + cos(6π/16)
    const V t0 = d[0] + d[7], t7 = d[0] - d[7];
    const V t1 = d[1] + d[6], t6 = d[1] - d[6];
    const V t2 = d[2] + d[5], t5 = d[2] - d[5];
    const V t3 = d[3] + d[4], t4 = d[3] - d[4];
    const V e10 = t0 + t3, e13 = t0 - t3;
    const V e11 = t1 + t2, e12 = t1 - t2;
    d[0] = e10 + e11;
    d[4] = e10 - e11;
    const V z1 = (e12 + e13) * kC4;
    d[2] = e13 + z1;
    d[6] = e13 - z1;
    const V o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
    const V z5 = (o10 - o12) * kC6;
    const V z2 = kC2mC6 * o10 + z5;
    const V z4 = kC2pC6 * o12 + z5;
    const V z3 = o11 * kC4;
    const V z11 = t7 + z3, z13 = t7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

// An 8×8 block of rows transposed in place; every step keeps the halves of a vector apart but the last,
// which only chooses halves.
[[gnu::always_inline, maybe_unused]] inline void transpose8(F8* r) {
    F8 t[8], s[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j) {
            s[i + 2 * j] = __builtin_shufflevector(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            s[i + 2 * j + 1] = __builtin_shufflevector(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int i = 0; i < 4; ++i) {
        r[i] = __builtin_shufflevector(s[i], s[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector(s[i], s[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Four-lane forms for the baseline copy on x86-64, where eight-lane shuffles and shifts would be split
// into single elements.
using F4 = float __attribute__((vector_size(16)));

// A 4×4 block of rows transposed in place.
[[gnu::always_inline]] inline void transpose4(F4& a, F4& b, F4& c, F4& d) {
    const F4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const F4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5), t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// An 8×8 block held as lo[r] = columns 0..3 and hi[r] = columns 4..7 of row r, transposed in place.
[[gnu::always_inline]] inline void transpose8(F4* lo, F4* hi) {
    transpose4(lo[0], lo[1], lo[2], lo[3]);
    transpose4(hi[4], hi[5], hi[6], hi[7]);
    transpose4(hi[0], hi[1], hi[2], hi[3]);
    transpose4(lo[4], lo[5], lo[6], lo[7]);
    for (int i = 0; i < 4; ++i) std::swap(hi[i], lo[4 + i]);
}

// Quantisation of one vector of scaled coefficients x × d: `q` rounded halves away from zero (with
// kClamp, clamped to 16 bits first), `cat` its category and `bits` its value bits. A zero's category
// comes out as 0 or −1: the coder reads the categories of non-zero coefficients only.
template <bool kClamp, class V, class IV>
[[gnu::always_inline]] inline void quantise(const V& x_in, const V& d, IV& q, IV& cat, IV& bits) {
    constexpr float kMin = -32768.0f, kMax = 32767.0f;
    constexpr int kMantissaBits = 23, kExponentBias = 126, kSignShift = 31;
    constexpr std::int32_t kSignBit = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMagnitudeBits = std::numeric_limits<std::int32_t>::max();
    // The float just below one half: x + (this, with the sign of x) truncates to x rounded halves away
    // from zero, exactly, for every float x of magnitude below 2^17 (checked for all of them); scaled
    // coefficients of 8-bit samples stay below 2^11, clamped ones below 2^15.
    constexpr float kBelowHalf = 0.49999997f;
    V x = x_in * d;
    if constexpr (kClamp) {
        x = x > kMin ? x : kMin;
        x = x < kMax ? x : kMax;
    }
    const IV xb = __builtin_bit_cast(IV, x);
    const V t = x + __builtin_bit_cast(V, (xb & kSignBit) | __builtin_bit_cast(std::int32_t, kBelowHalf));
    const IV i = __builtin_convertvector(t, IV);
    q = i;
    // Category: the bit length of |i|, which is the binade of |t| when |i| is at least 1 (the integers
    // from 2^k to 2^(k+1) − 1 and the floats they truncate from share an exponent). Value bits: the low
    // `category` bits of i, or of i − 1 when negative, masked with 2^category − 1 (made as a float where
    // four lanes have no shift by lanes). A zero has |t| below 1 but at least kBelowHalf, so category 0 or
    // −1: its mask is made from 0 or −1 and its bits are 0 either way.
    cat = ((__builtin_bit_cast(IV, t) & kMagnitudeBits) >> kMantissaBits) - kExponentBias;
    IV mask;
    if constexpr (sizeof(V) == sizeof(F8))
        mask = ((IV{} + 1) << (cat > 0 ? cat : 0)) - 1;  // the wide copy has a shift by lanes
    else
        mask =
            __builtin_convertvector(__builtin_bit_cast(V, (cat + kExponentBias + 1) << kMantissaBits), IV) -
            1;
    bits = (i + (i >> kSignShift)) & mask;
}

// 16-bit values of two vectors of four (already within range, so the saturating pack is exact).
[[gnu::always_inline]] inline void store_narrow(std::int16_t* out, const I4& lo, const I4& hi) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(__m128i(lo), __m128i(hi)));
#else
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<std::int16_t>(lo[k]);
        out[4 + k] = static_cast<std::int16_t>(hi[k]);
    }
#endif
}

#if VM_JPEG_WIDE_COPY
// Where the byte of transposed position n lands when the eight columns of 32-bit categories are packed
// to bytes by AVX2 packs, which work within 128-bit halves: columns 0-3 give the first 32 bytes, 4-7 the
// next 32, and within each, rows 0-3 of the four columns come before rows 4-7.
constexpr std::size_t packed_position(std::size_t n) {
    const std::size_t column = n / 8, row = n % 8;
    return column / 4 * 32 + row / 4 * 16 + column % 4 * 4 + row % 4;
}

// The packed byte of zig-zag position k.
constexpr std::array<std::uint8_t, 64> kZigzagPacked = [] {
    std::array<std::uint8_t, 64> t{};
    for (std::size_t k = 0; k < 64; ++k)
        t[k] = static_cast<std::uint8_t>(packed_position(kZigzagTransposed[k]));
    return t;
}();

// The categories of a block's eight columns as bytes in zig-zag order, and the zig-zag mask of the
// non-zero coefficients (those of positive category: a zero's is 0 or −1). Built for AVX2 and not forced
// inline: the compiler inlines it into the wide copy, whose callers in between carry no target.
[[gnu::target("arch=x86-64-v3")]] inline void zigzag_categories(const I8 (&cat)[8], Block& out) {
    const __m256i p01 = _mm256_packs_epi32(__m256i(cat[0]), __m256i(cat[1]));
    const __m256i p23 = _mm256_packs_epi32(__m256i(cat[2]), __m256i(cat[3]));
    const __m256i p45 = _mm256_packs_epi32(__m256i(cat[4]), __m256i(cat[5]));
    const __m256i p67 = _mm256_packs_epi32(__m256i(cat[6]), __m256i(cat[7]));
    const B32 lo = B32(_mm256_packs_epi16(p01, p23)), hi = B32(_mm256_packs_epi16(p45, p67));
    constexpr auto& z = kZigzagPacked;
    const B32 z0 =
        __builtin_shufflevector(lo, hi, z[0], z[1], z[2], z[3], z[4], z[5], z[6], z[7], z[8], z[9], z[10],
                                z[11], z[12], z[13], z[14], z[15], z[16], z[17], z[18], z[19], z[20], z[21],
                                z[22], z[23], z[24], z[25], z[26], z[27], z[28], z[29], z[30], z[31]);
    const B32 z1 =
        __builtin_shufflevector(lo, hi, z[32], z[33], z[34], z[35], z[36], z[37], z[38], z[39], z[40], z[41],
                                z[42], z[43], z[44], z[45], z[46], z[47], z[48], z[49], z[50], z[51], z[52],
                                z[53], z[54], z[55], z[56], z[57], z[58], z[59], z[60], z[61], z[62], z[63]);
    std::memcpy(out.zigzag_category, &z0, sizeof z0);
    std::memcpy(out.zigzag_category + 32, &z1, sizeof z1);
    const __m256i zero = _mm256_setzero_si256();
    const auto nonzero0 =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(__m256i(z0), zero)));
    const auto nonzero1 =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(__m256i(z1), zero)));
    out.nonzero = std::uint64_t{nonzero1} << 32 | nonzero0;
}
#endif

// The transform and quantisation of the block whose row r starts at in + r × stride, with divisors and
// the block in transposed order. Columns are transformed first (each lane one column), then rows after
// a transpose; the result stays transposed. The wide form holds a row in one vector, the other in two.
// Blocks of level-shifted 8-bit samples give coefficients far inside 16 bits: only other input needs the
// clamp.
template <bool kWide, bool kClamp = false>
[[gnu::always_inline]] inline void fdct_quant_transposed(const float* in, std::size_t stride,
                                                         const float* div, Block& out) {
    if constexpr (kWide) {
        F8 v[8];
        for (int r = 0; r < 8; ++r) load(v[r], in + r * stride);
        fdct8_lanes(v);
        transpose8(v);
        fdct8_lanes(v);
        I8 cat[8];
        for (int c = 0; c < 8; ++c) {
            I8 q, bits;
            F8 d;
            load(d, div + 8 * c);
            quantise<kClamp>(v[c], d, q, cat[c], bits);
            if (c == 0) out.dc = q[0];
            std::memcpy(out.bits + 8 * c, &bits, sizeof bits);
        }
#if VM_JPEG_WIDE_COPY
        zigzag_categories(cat, out);
#endif
    } else {
        F4 lo[8], hi[8];
        for (int r = 0; r < 8; ++r) {
            load(lo[r], in + r * stride);
            load(hi[r], in + r * stride + 4);
        }
        fdct8_lanes(lo);
        fdct8_lanes(hi);
        transpose8(lo, hi);
        fdct8_lanes(lo);
        fdct8_lanes(hi);
        for (int c = 0; c < 8; ++c) {
            I4 qlo, qhi, clo, chi, blo, bhi;
            F4 dlo, dhi;
            load(dlo, div + 8 * c);
            load(dhi, div + 8 * c + 4);
            quantise<kClamp>(lo[c], dlo, qlo, clo, blo);
            quantise<kClamp>(hi[c], dhi, qhi, chi, bhi);
            store_narrow(out.coef + 8 * c, qlo, qhi);
            std::memcpy(out.category + 8 * c, &clo, sizeof clo);
            std::memcpy(out.category + 8 * c + 4, &chi, sizeof chi);
            std::memcpy(out.bits + 8 * c, &blo, sizeof blo);
            std::memcpy(out.bits + 8 * c + 4, &bhi, sizeof bhi);
        }
    }
}

// 4:2:0 conversion of image rows r0 and r1 (r1 may be r0 again) 16 pixels at a time while the loads stay
// inside the rows: Y of both rows (of r0 only when y1row is null) and Cb, Cr of each 2×2 square, with
// the operations of convert_row and chroma_pairs; returns the chroma samples written (the pixels written
// are twice as many).
template <std::size_t nc>
[[gnu::always_inline]] inline std::size_t convert_pairs_420(const std::uint8_t* r0, const std::uint8_t* r1,
                                                            std::size_t w, float* y0row, float* y1row,
                                                            float* cbrow, float* crrow) {
    const std::size_t pairs = w / 2;
    std::size_t i = 0;
    for (; 2 * nc * i + 8 * nc + kLoadBytes<nc> <= 2 * nc * pairs; i += 8) {
        I8 sum_lo[3]{}, sum_hi[3]{};  // the column sums of the two rows
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t* p = (k == 0 ? r0 : r1) + 2 * nc * i;
            float* yrow = k == 0 ? y0row : y1row;
            I8 lo, hi, rl, gl, bl, rh, gh, bh;
            load_pixels<nc>(p, lo);
            load_pixels<nc>(p + 8 * nc, hi);
            channels(lo, rl, gl, bl);
            channels(hi, rh, gh, bh);
            if (yrow != nullptr) {
                store_luma(yrow + 2 * i, __builtin_convertvector(rl, F8), __builtin_convertvector(gl, F8),
                           __builtin_convertvector(bl, F8));
                store_luma(yrow + 2 * i + 8, __builtin_convertvector(rh, F8), __builtin_convertvector(gh, F8),
                           __builtin_convertvector(bh, F8));
            }
            sum_lo[0] += rl;
            sum_lo[1] += gl;
            sum_lo[2] += bl;
            sum_hi[0] += rh;
            sum_hi[1] += gh;
            sum_hi[2] += bh;
        }
        store_chroma_squares(cbrow + i, crrow + i, sum_lo, sum_hi);
    }
    return i;
}

struct Tables {
    std::array<float, 64> luma_div;  // transposed order
    std::array<float, 64> chroma_div;
    CodeTable dc_luma, ac_luma, dc_chroma, ac_chroma;
};

std::array<float, 64> transposed_divisors(const std::array<float, 64>& natural) {
    std::array<float, 64> t{};
    for (std::size_t n = 0; n < 64; ++n) t[transposed(n)] = natural[n];
    return t;
}

// What every strip task reads: the samples, the image and MCU geometry, the strip plan and the tables.
struct StripJob {
    const std::uint8_t* samples;
    std::size_t w, h, nc;
    bool colour, sub;
    std::size_t s, mcu, mx, my, rows_per_strip, cw, ch;
    const Tables* tables;
};

// The pixel rows of MCU row `row` to the strip's small planes (which stay in cache). The planes hold
// exactly the image rows of the MCU row (the last one ends at the image's last row), so a block's
// clamping at the plane edge is the same as at the image edge.
template <bool kWide>
[[gnu::always_inline]] inline void convert_mcu_row(const StripJob& j, std::size_t row, Plane& yp, Plane& cb,
                                                   Plane& cr) {
    const std::size_t w = j.w, nc = j.nc;
    const bool sub = j.sub;
    const std::size_t y0 = row * j.mcu, y1 = std::min(y0 + j.mcu, j.h);
    yp.height = y1 - y0;
    // The wide copy converts RGB and RGBA rows for 4:2:0 in pairs, with the chroma below.
    const bool pairs_420 = kWide && sub && (nc == 3 || nc == 4);
    for (std::size_t y = y0; y < y1 && !pairs_420; ++y) {
        const std::uint8_t* src = j.samples + y * w * nc;
        float* yrow = yp.data.data() + (y - y0) * w;
        float* cbrow = sub || !j.colour ? nullptr : cb.data.data() + (y - y0) * w;
        float* crrow = sub || !j.colour ? nullptr : cr.data.data() + (y - y0) * w;
        if (!j.colour) {
            for (std::size_t x = 0; x < w; ++x) yrow[x] = static_cast<float>(src[x]) - kCentre;
        } else if (nc == 3) {
            convert_row<3, kWide>(src, w, yrow, cbrow, crrow);
        } else if (nc == 4) {
            convert_row<4, kWide>(src, w, yrow, cbrow, crrow);
        } else {
            for (std::size_t x = 0; x < w; ++x, src += nc) {
                const float r = src[0], g = src[1], b = src[2];
                yrow[x] = sample8(kYr * r + kYg * g + kYb * b);
                if (cbrow == nullptr) continue;
                cbrow[x] = sample8(-kCbR * r - kCbG * g + kHalf * b + kCentre);
                crrow[x] = sample8(kHalf * r - kCrG * g - kCrB * b + kCentre);
            }
        }
    }
    if (j.colour && !sub) cb.height = cr.height = y1 - y0;
    if (!sub) return;
    // 4:2:0 chroma: each sample from the average of a 2×2 pixel square (edges repeated).
    const std::size_t c0 = row * 8, c1 = std::min(c0 + 8, j.ch);
    cb.height = cr.height = c1 - c0;
    for (std::size_t c = c0; c < c1; ++c) {
        float* cbrow = cb.data.data() + (c - c0) * j.cw;
        float* crrow = cr.data.data() + (c - c0) * j.cw;
        const std::uint8_t* r0 = j.samples + 2 * c * w * nc;
        const std::uint8_t* r1 = j.samples + std::min(2 * c + 1, j.h - 1) * w * nc;
        // Whole pixel pairs through loops with a constant channel count; the last sample of an odd width
        // repeats the edge pixel.
        std::size_t i = 0;
        if (pairs_420) {
            float* y0row = yp.data.data() + (2 * c - y0) * w;
            float* y1row = 2 * c + 1 < j.h ? y0row + w : nullptr;
            i = nc == 3 ? convert_pairs_420<3>(r0, r1, w, y0row, y1row, cbrow, crrow)
                        : convert_pairs_420<4>(r0, r1, w, y0row, y1row, cbrow, crrow);
            // The rest of both rows' Y, and of the whole squares, one at a time.
            const std::size_t done = 2 * i;
            for (float* yrow : {y0row, y1row}) {
                if (yrow == nullptr) continue;
                const std::uint8_t* src = yrow == y0row ? r0 : r1;
                if (nc == 3)
                    convert_row<3, false>(src + nc * done, w - done, yrow + done, nullptr, nullptr);
                else
                    convert_row<4, false>(src + nc * done, w - done, yrow + done, nullptr, nullptr);
            }
            i +=
                nc == 3
                    ? chroma_pairs<3, false>(r0 + nc * done, r1 + nc * done, w / 2 - i, cbrow + i, crrow + i)
                    : chroma_pairs<4, false>(r0 + nc * done, r1 + nc * done, w / 2 - i, cbrow + i, crrow + i);
        } else if (nc == 3) {
            i = chroma_pairs<3, kWide>(r0, r1, w / 2, cbrow, crrow);
        } else if (nc == 4) {
            i = chroma_pairs<4, kWide>(r0, r1, w / 2, cbrow, crrow);
        }
        for (; i < j.cw; ++i) {
            const std::size_t x0 = 2 * i * nc, x1 = std::min(2 * i + 1, w - 1) * nc;
            float avg[3];
            for (std::size_t k = 0; k < 3; ++k)
                avg[k] = (static_cast<float>(r0[x0 + k]) + static_cast<float>(r0[x1 + k]) +
                          static_cast<float>(r1[x0 + k]) + static_cast<float>(r1[x1 + k])) *
                         kQuarter;
            cbrow[i] = sample8(-kCbR * avg[0] - kCbG * avg[1] + kHalf * avg[2] + kCentre);
            crrow[i] = sample8(kHalf * avg[0] - kCrG * avg[1] - kCrB * avg[2] + kCentre);
        }
    }
}

// The block at (bx, by) of a plane transformed and quantised: blocks inside the plane are read in
// place, edge blocks through the clamped copy.
template <bool kWide>
[[gnu::always_inline]] inline void transform(const Plane& p, std::size_t bx, std::size_t by, const float* div,
                                             Block& coef) {
    if ((bx + 1) * 8 <= p.width && (by + 1) * 8 <= p.height) {
        fdct_quant_transposed<kWide>(p.data.data() + by * 8 * p.width + bx * 8, p.width, div, coef);
    } else {
        alignas(32) float block[64];
        p.block(bx, by, block);
        fdct_quant_transposed<kWide>(block, 8, div, coef);
    }
}

// Strip k: for each of its MCU rows, the rows converted and the blocks coded.
template <bool kWide>
[[gnu::always_inline]] inline void encode_strip_with(const StripJob& j, std::size_t k, StripPlanes& planes,
                                                     StripBytes& out) {
    const std::size_t row0 = k * j.rows_per_strip, row_end = std::min((k + 1) * j.rows_per_strip, j.my);
    const std::size_t chroma_rows = j.sub ? 8 : j.mcu;
    // Planes handed on from an earlier strip of the same image have the same sizes.
    Plane &yp = planes.y, &cb = planes.cb, &cr = planes.cr;
    if (yp.data.empty()) {
        yp = Plane{decltype(Plane::data)(j.w * j.mcu), j.w, j.mcu};
        if (j.colour) {
            cb = Plane{decltype(Plane::data)(j.cw * chroma_rows), j.cw, chroma_rows};
            cr = Plane{decltype(Plane::data)(j.cw * chroma_rows), j.cw, chroma_rows};
        }
    }
    const Tables& t = *j.tables;
    // Half a byte per pixel to start with.
    BitWriter bw(out, (row_end - row0) * j.mcu * j.w / 2);
    std::int32_t pred_y = 0, pred_cb = 0, pred_cr = 0;
    Block coef;
    for (std::size_t row = row0; row < row_end; ++row) {
        convert_mcu_row<kWide>(j, row, yp, cb, cr);
        for (std::size_t m = 0; m < j.mx; ++m) {
            for (std::size_t v = 0; v < j.s; ++v)
                for (std::size_t u = 0; u < j.s; ++u) {
                    transform<kWide>(yp, m * j.s + u, v, t.luma_div.data(), coef);
                    encode_block<kWide>(bw, coef, pred_y, t.dc_luma, t.ac_luma);
                }
            if (j.colour) {
                transform<kWide>(cb, m, 0, t.chroma_div.data(), coef);
                encode_block<kWide>(bw, coef, pred_cb, t.dc_chroma, t.ac_chroma);
                transform<kWide>(cr, m, 0, t.chroma_div.data(), coef);
                encode_block<kWide>(bw, coef, pred_cr, t.dc_chroma, t.ac_chroma);
            }
        }
    }
    bw.finish();
}

#if VM_JPEG_WIDE_COPY
[[gnu::target("arch=x86-64-v3")]] void encode_strip_wide(const StripJob& j, std::size_t k,
                                                         StripPlanes& planes, StripBytes& out) {
    encode_strip_with<true>(j, k, planes, out);
}
#endif

void encode_strip_baseline(const StripJob& j, std::size_t k, StripPlanes& planes, StripBytes& out) {
    encode_strip_with<false>(j, k, planes, out);
}

void encode_strip(const StripJob& j, std::size_t k, StripPlanes& planes, StripBytes& out) {
#if VM_JPEG_WIDE_COPY
    static const bool wide = __builtin_cpu_supports("x86-64-v3");
    if (wide) return encode_strip_wide(j, k, planes, out);
#endif
    encode_strip_baseline(j, k, planes, out);
}

}  // namespace

void Plane::block(std::size_t bx, std::size_t by, float out[64]) const {
    const std::size_t x0 = bx * 8, y0 = by * 8;
    if (x0 + 8 <= width && y0 + 8 <= height) {
        for (std::size_t y = 0; y < 8; ++y)
            std::memcpy(out + y * 8, data.data() + (y0 + y) * width + x0, 8 * sizeof(float));
        return;
    }
    for (std::size_t y = 0; y < 8; ++y) {
        const std::size_t sy = std::min(y0 + y, height - 1);
        for (std::size_t x = 0; x < 8; ++x) out[y * 8 + x] = data[sy * width + std::min(x0 + x, width - 1)];
    }
}

StripPlan plan_strips(std::size_t mx, std::size_t my) {
    const std::size_t r = my < 64 ? 1 : std::min(my / 64, std::max<std::size_t>(1, 65535 / mx));
    return {r, (my + r - 1) / r};
}

std::array<std::uint8_t, 64> quant_table(bool chroma, std::uint8_t quality) {
    const int q = std::clamp<int>(quality, 1, 100);
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    const auto& base = chroma ? kChromaBase : kLumaBase;
    std::array<std::uint8_t, 64> t{};
    for (int i = 0; i < 64; ++i)
        t[i] = static_cast<std::uint8_t>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
    return t;
}

std::array<float, 64> divisors(const std::array<std::uint8_t, 64>& q) {
    std::array<float, 64> d{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            d[r * 8 + c] = 1.0f / (static_cast<float>(q[r * 8 + c]) * kAan[r] * kAan[c] * 8.0f);
    return d;
}

void fdct_quant(const float in[64], const std::array<float, 64>& div, std::int16_t out[64]) {
    const auto div_t = transposed_divisors(div);
    Block t;
    fdct_quant_transposed<false, true>(in, 8, div_t.data(), t);
    for (std::size_t n = 0; n < 64; ++n) out[n] = t.coef[transposed(n)];
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> samples, std::uint32_t width,
                                 std::uint32_t height, std::uint8_t channels, std::uint8_t quality,
                                 bool subsample_420, std::span<const Segment> segments) {
    // The caller checks the input; a violation here is a programming error, not bad data.
    assert(width >= 1 && height >= 1 && width <= 65535 && height <= 65535);
    assert(channels == 1 || channels >= 3);
    assert(samples.size() / channels / width >= height);
    const bool colour = channels != 1;
    const bool sub = colour && subsample_420;
    const std::size_t s = sub ? 2 : 1;
    const std::size_t w = width, h = height;

    // Tables.
    const auto q_luma = quant_table(false, quality);
    const auto q_chroma = quant_table(true, quality);
    const Tables t{transposed_divisors(divisors(q_luma)), transposed_divisors(divisors(q_chroma)),
                   build_codes(dc_luma_spec()),           build_codes(ac_luma_spec()),
                   build_codes(dc_chroma_spec()),         build_codes(ac_chroma_spec())};

    // Strip plan.
    const std::size_t mcu = 8 * s;
    const std::size_t mx = (w + mcu - 1) / mcu, my = (h + mcu - 1) / mcu;
    const StripPlan plan = plan_strips(mx, my);
    const StripJob job{samples.data(),
                       w,
                       h,
                       channels,
                       colour,
                       sub,
                       s,
                       mcu,
                       mx,
                       my,
                       plan.rows_per_strip,
                       sub ? w - w / 2 : w,
                       sub ? h - h / 2 : h,
                       &t};
    const std::size_t n_strips = plan.strips, rows_per_strip = plan.rows_per_strip;

    // The headers first; the strips' bytes follow as they are coded. Half a byte per pixel for the
    // strips to start with, as each strip's buffer.
    std::size_t expected = 4096 + w * h / 2;
    for (const auto& sg : segments) expected += sg.payload.size() + 4;
    std::vector<std::uint8_t> out;
    out.reserve(expected);
    marker(out, kSoi);
    const bool has_app0 =
        std::any_of(segments.begin(), segments.end(), [](const Segment& sg) { return sg.marker == kApp0; });
    if (!has_app0) {
        marker(out, kApp0);
        put_u16(out, 16);
        const std::uint8_t jfif[] = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
        out.insert(out.end(), std::begin(jfif), std::end(jfif));
    }
    for (const auto& sg : segments) {
        marker(out, sg.marker);
        put_u16(out, sg.payload.size() + 2);
        out.insert(out.end(), sg.payload.begin(), sg.payload.end());
    }
    dqt(out, 0, q_luma);
    if (colour) dqt(out, 1, q_chroma);

    const std::size_t ncomp = colour ? 3 : 1;
    marker(out, kSof0);
    put_u16(out, 8 + 3 * ncomp);
    out.push_back(8);
    put_u16(out, h);
    put_u16(out, w);
    out.push_back(static_cast<std::uint8_t>(ncomp));
    if (colour) {
        const std::uint8_t comps[] = {1, static_cast<std::uint8_t>(sub ? 0x22 : 0x11), 0, 2, 0x11, 1, 3, 0x11,
                                      1};
        out.insert(out.end(), std::begin(comps), std::end(comps));
    } else {
        const std::uint8_t comps[] = {1, 0x11, 0};
        out.insert(out.end(), std::begin(comps), std::end(comps));
    }

    dht(out, 0x00, dc_luma_spec());
    dht(out, 0x10, ac_luma_spec());
    if (colour) {
        dht(out, 0x01, dc_chroma_spec());
        dht(out, 0x11, ac_chroma_spec());
    }
    if (n_strips > 1) {
        marker(out, kDri);
        put_u16(out, 4);
        put_u16(out, mx * rows_per_strip);
    }
    marker(out, kSos);
    if (colour) {
        put_u16(out, 12);
        const std::uint8_t sos[] = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
        out.insert(out.end(), std::begin(sos), std::end(sos));
    } else {
        put_u16(out, 8);
        const std::uint8_t sos[] = {1, 1, 0x00, 0, 63, 0};
        out.insert(out.end(), std::begin(sos), std::end(sos));
    }

    // One task per strip; each converts the pixel rows of its MCU rows itself.
    StripJoin join(out, n_strips);
    raster::par_for(n_strips, [&](std::size_t k) {
        StripPlanes planes;
        StripBytes bytes;
        join.take(planes, bytes);
        encode_strip(job, k, planes, bytes);
        join.finish(k, std::move(planes), std::move(bytes));
    });
    marker(out, kEoi);
    return out;
}

}  // namespace vm::codecs::jpeg_par
