#include <algorithm>
#include <bit>
#include <cassert>
#include <codecs/jpeg_par.hpp>
#include <cstring>
#include <raster/par_for.hpp>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// Coefficient order of a transformed block: natural (row by row) or zig-zag.
enum class Order : std::uint8_t { natural, zigzag };

// out[k] = q[natural index of zig-zag position k], with every index a constant.
template <std::size_t... K>
inline void zigzag_copy(std::int16_t* out, const std::int16_t* q, std::index_sequence<K...>) {
    ((out[K] = q[kZigzag[K]]), ...);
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
// The colour conversion delivers 8-bit component samples, as JFIF defines them (and as the DCT of the
// JPEG standard takes its input): the value rounded to the nearest integer, level-shifted by 128.
// `v` is a sample value in 0…255; the truncating conversion rounds it because v + 0.5 is positive.
inline float sample8(float v) {
    return static_cast<float>(static_cast<int>(v + 0.5f)) - 128.0f;
}

constexpr std::array<float, 8> kAan = {1.0f, 1.3870399f,  1.306563f,  1.1758755f,
                                       1.0f, 0.78569496f, 0.5411961f, 0.27589938f};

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

// Code and length per symbol; length 0 marks a symbol without a code.
struct CodeTable {
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};

CodeTable build_codes(const HuffSpec& spec) {
    CodeTable t;
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < spec.bits[len - 1]; ++i, ++k, ++code) {
            t.code[spec.values[k]] = static_cast<std::uint16_t>(code);
            t.length[spec.values[k]] = static_cast<std::uint8_t>(len);
        }
        code <<= 1;
    }
    return t;
}

// Bits most significant first; every emitted 0xFF byte is followed by 0x00. Bits gather in a 64-bit
// accumulator and leave it 32 at a time; the output vector is kept ahead of the write position.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {
        out_.resize(std::max<std::size_t>(out_.capacity(), 4096));
    }

    // Room for one more block (at most 64 codes of 32 bits, every byte stuffed).
    void reserve_block() {
        if (out_.size() - pos_ < 1024) out_.resize(out_.size() * 2);
    }
    // Appends the low `n` bits of `bits` (n ≤ 32).
    [[gnu::always_inline]] void put(std::uint32_t bits, unsigned n) {
        acc_ = (acc_ << n) | (bits & static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1));
        pending_ += n;
        if (pending_ >= 32) {
            pending_ -= 32;
            emit4(static_cast<std::uint32_t>(acc_ >> pending_));
        }
    }
    // Pads pending bits with 1-bits to a byte boundary, emits them and trims the vector.
    void finish() {
        if (pending_ % 8 != 0) put(0xFF, 8 - pending_ % 8);
        while (pending_ >= 8) {
            pending_ -= 8;
            emit1(static_cast<std::uint8_t>(acc_ >> pending_));
        }
        out_.resize(pos_);
    }

  private:
    void emit1(std::uint8_t b) {
        out_[pos_++] = b;
        if (b == 0xFF) out_[pos_++] = 0x00;
    }
    void emit4(std::uint32_t w) {
        // No byte of w is 0xFF exactly when ~w has no zero byte.
        const std::uint32_t inv = ~w;
        if (((inv - 0x01010101u) & w & 0x80808080u) == 0) {
            out_[pos_] = static_cast<std::uint8_t>(w >> 24);
            out_[pos_ + 1] = static_cast<std::uint8_t>(w >> 16);
            out_[pos_ + 2] = static_cast<std::uint8_t>(w >> 8);
            out_[pos_ + 3] = static_cast<std::uint8_t>(w);
            pos_ += 4;
            return;
        }
        emit1(static_cast<std::uint8_t>(w >> 24));
        emit1(static_cast<std::uint8_t>(w >> 16));
        emit1(static_cast<std::uint8_t>(w >> 8));
        emit1(static_cast<std::uint8_t>(w));
    }

    std::vector<std::uint8_t>& out_;
    std::size_t pos_ = 0;
    std::uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

unsigned category(std::int32_t v) {
    return static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(v < 0 ? -v : v)));
}

// The value bits of a coefficient of the given category: negative values as v − 1.
std::uint32_t value_bits(std::int32_t v, unsigned cat) {
    const std::uint32_t u = static_cast<std::uint32_t>(v < 0 ? v - 1 : v);
    return u & ((std::uint32_t{1} << cat) - 1);
}

// Bit k set for every non-zero z[k].
std::uint64_t nonzero_mask(const std::int16_t z[64]) {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + 16 * i + 8));
        const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(~_mm_movemask_epi8(eq))) << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(z[k] != 0) << k;
    return mask;
#endif
}

// One block's entropy-coded bits from its coefficients in zig-zag order.
[[gnu::always_inline]] inline void encode_block(BitWriter& w, const std::int16_t z[64],
                                                std::int32_t& predictor, const CodeTable& dc,
                                                const CodeTable& ac) {
    w.reserve_block();
    const std::int32_t diff = z[0] - predictor;
    predictor = z[0];
    const unsigned c = category(diff);
    w.put((static_cast<std::uint32_t>(dc.code[c]) << c) | value_bits(diff, c), dc.length[c] + c);

    // Zero runs are skipped through the mask of non-zero AC coefficients.
    std::uint64_t nonzero = nonzero_mask(z) & ~std::uint64_t{1};
    int last = 0;
    while (nonzero != 0) {
        const int k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        unsigned run = static_cast<unsigned>(k - last - 1);
        last = k;
        while (run >= 16) {
            w.put(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        const std::int32_t v = z[k];
        const unsigned cat = category(v);
        const unsigned sym = run * 16 + cat;
        // One write for the code and the value bits (at most 16 + 15 bits).
        w.put((static_cast<std::uint32_t>(ac.code[sym]) << cat) | value_bits(v, cat), ac.length[sym] + cat);
    }
    if (last != 63) w.put(ac.code[0x00], ac.length[0x00]);
}

// Rounds halves away from zero and clamps to the signed 16-bit range.
[[maybe_unused]] std::int16_t round_clamp(float v) {
    v = std::clamp(v, -32768.0f, 32767.0f);
    int i = static_cast<int>(v);  // truncates toward zero
    const float frac = v - static_cast<float>(i);
    if (frac >= 0.5f)
        ++i;
    else if (frac <= -0.5f)
        --i;
    return static_cast<std::int16_t>(std::clamp(i, -32768, 32767));
}

// One pass of the AAN transform over 8 values spaced `stride` apart, in place.
[[maybe_unused]] void fdct8(float* d, std::size_t stride) {
    constexpr float kC4 = 0.70710677f;    // cos(4π/16)
    constexpr float kC6 = 0.38268343f;    // cos(6π/16)
    constexpr float kC2mC6 = 0.5411961f;  // cos(2π/16) − cos(6π/16)
    constexpr float kC2pC6 = 1.306563f;   // cos(2π/16) + cos(6π/16)
    float* const p0 = d;
    float* const p1 = d + stride;
    float* const p2 = d + 2 * stride;
    float* const p3 = d + 3 * stride;
    float* const p4 = d + 4 * stride;
    float* const p5 = d + 5 * stride;
    float* const p6 = d + 6 * stride;
    float* const p7 = d + 7 * stride;
    const float t0 = *p0 + *p7, t7 = *p0 - *p7;
    const float t1 = *p1 + *p6, t6 = *p1 - *p6;
    const float t2 = *p2 + *p5, t5 = *p2 - *p5;
    const float t3 = *p3 + *p4, t4 = *p3 - *p4;

    const float e10 = t0 + t3, e13 = t0 - t3;
    const float e11 = t1 + t2, e12 = t1 - t2;
    *p0 = e10 + e11;
    *p4 = e10 - e11;
    const float z1 = (e12 + e13) * kC4;
    *p2 = e13 + z1;
    *p6 = e13 - z1;

    const float o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
    const float z5 = (o10 - o12) * kC6;
    const float z2 = kC2mC6 * o10 + z5;
    const float z4 = kC2pC6 * o12 + z5;
    const float z3 = o11 * kC4;
    const float z11 = t7 + z3, z13 = t7 - z3;
    *p5 = z13 + z2;
    *p3 = z13 - z2;
    *p1 = z11 + z4;
    *p7 = z11 - z4;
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

// One row of `nc`-channel pixels to level-shifted Y, and Cb and Cr unless their rows are null. The
// channel count is a constant, so that the compiler vectorises the loops.
template <std::size_t nc>
void convert_row(const std::uint8_t* src, std::size_t w, float* yrow, float* cbrow, float* crrow) {
    if (cbrow == nullptr) {
        for (std::size_t x = 0; x < w; ++x) {
            const float r = src[nc * x], g = src[nc * x + 1], b = src[nc * x + 2];
            yrow[x] = sample8(0.299f * r + 0.587f * g + 0.114f * b);
        }
        return;
    }
    for (std::size_t x = 0; x < w; ++x) {
        const float r = src[nc * x], g = src[nc * x + 1], b = src[nc * x + 2];
        yrow[x] = sample8(0.299f * r + 0.587f * g + 0.114f * b);
        cbrow[x] = sample8(-0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f);
        crrow[x] = sample8(0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f);
    }
}

// Cb and Cr of `pairs` 2×2 squares of `nc`-channel pixels from rows r0 and r1, each from the average of
// its four pixels; returns the number of samples written.
template <std::size_t nc>
std::size_t chroma_pairs(const std::uint8_t* r0, const std::uint8_t* r1, std::size_t pairs, float* cbrow,
                         float* crrow) {
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t x0 = 2 * nc * i, x1 = x0 + nc;
        float avg[3];
        for (std::size_t c = 0; c < 3; ++c)
            avg[c] = (static_cast<float>(r0[x0 + c]) + static_cast<float>(r0[x1 + c]) +
                      static_cast<float>(r1[x0 + c]) + static_cast<float>(r1[x1 + c])) *
                     0.25f;
        cbrow[i] = sample8(-0.168736f * avg[0] - 0.331264f * avg[1] + 0.5f * avg[2] + 128.0f);
        crrow[i] = sample8(0.5f * avg[0] - 0.418688f * avg[1] - 0.081312f * avg[2] + 128.0f);
    }
    return pairs;
}

struct Tables {
    std::array<float, 64> luma_div;
    std::array<float, 64> chroma_div;
    CodeTable dc_luma, ac_luma, dc_chroma, ac_chroma;
};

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

#if defined(__SSE2__)

namespace {

using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// The AAN butterflies over eight vectors: four independent 8-point transforms, one per lane.
inline void fdct8_lanes(V4* d) {
    const V4 t0 = d[0] + d[7], t7 = d[0] - d[7];
    const V4 t1 = d[1] + d[6], t6 = d[1] - d[6];
    const V4 t2 = d[2] + d[5], t5 = d[2] - d[5];
    const V4 t3 = d[3] + d[4], t4 = d[3] - d[4];
    const V4 e10 = t0 + t3, e13 = t0 - t3;
    const V4 e11 = t1 + t2, e12 = t1 - t2;
    d[0] = e10 + e11;
    d[4] = e10 - e11;
    const V4 z1 = (e12 + e13) * 0.70710677f;
    d[2] = e13 + z1;
    d[6] = e13 - z1;
    const V4 o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
    const V4 z5 = (o10 - o12) * 0.38268343f;
    const V4 z2 = 0.5411961f * o10 + z5;
    const V4 z4 = 1.306563f * o12 + z5;
    const V4 z3 = o11 * 0.70710677f;
    const V4 z11 = t7 + z3, z13 = t7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

inline void transpose4(V4& a, V4& b, V4& c, V4& d) {
    __m128 r0 = a, r1 = b, r2 = c, r3 = d;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    a = r0;
    b = r1;
    c = r2;
    d = r3;
}

// An 8×8 block held as lo[r] = columns 0..3 and hi[r] = columns 4..7 of row r, transposed in place.
inline void transpose8(V4* lo, V4* hi) {
    transpose4(lo[0], lo[1], lo[2], lo[3]);
    transpose4(hi[4], hi[5], hi[6], hi[7]);
    transpose4(hi[0], hi[1], hi[2], hi[3]);
    transpose4(lo[4], lo[5], lo[6], lo[7]);
    for (int i = 0; i < 4; ++i) std::swap(hi[i], lo[4 + i]);
}

}  // namespace

namespace {

// The transform and quantisation, the coefficients stored in the order asked for. Row r of the block
// starts at in + r × stride.
template <Order order>
void fdct_quant_to(const float* in, std::size_t stride, const std::array<float, 64>& div,
                   std::int16_t out[64]) {
    V4 lo[8], hi[8];
    for (int r = 0; r < 8; ++r) {
        std::memcpy(&lo[r], in + r * stride, 16);
        std::memcpy(&hi[r], in + r * stride + 4, 16);
    }
    // Columns first (each lane one column), then rows after a transpose; transposed back to natural order.
    fdct8_lanes(lo);
    fdct8_lanes(hi);
    transpose8(lo, hi);
    fdct8_lanes(lo);
    fdct8_lanes(hi);
    transpose8(lo, hi);
    const V4 vmin = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
    const V4 vmax = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const V4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    alignas(16) std::int16_t q[64];  // natural order
    for (int r = 0; r < 8; ++r) {
        I4 iv[2];
        for (int h = 0; h < 2; ++h) {
            V4 d;
            std::memcpy(&d, div.data() + r * 8 + h * 4, 16);
            V4 x = (h == 0 ? lo[r] : hi[r]) * d;
            x = x < vmin ? vmin : x;
            x = x > vmax ? vmax : x;
            // Halves away from zero, exactly: truncate, then step by the sign of a fraction of a half or
            // more.
            I4 i = __builtin_convertvector(x, I4);
            const V4 frac = x - __builtin_convertvector(i, V4);
            i -= (frac >= half);  // a true comparison lane is −1
            i += (frac <= -half);
            iv[h] = i;
        }
        // The values are within 16 bits already, so the saturating pack is exact.
        _mm_store_si128(reinterpret_cast<__m128i*>(q + r * 8),
                        _mm_packs_epi32(__m128i(iv[0]), __m128i(iv[1])));
    }
    if constexpr (order == Order::zigzag)
        zigzag_copy(out, q, std::make_index_sequence<64>{});
    else
        std::memcpy(out, q, sizeof q);
}

}  // namespace

#else

namespace {

template <Order order>
void fdct_quant_to(const float* in, std::size_t stride, const std::array<float, 64>& div,
                   std::int16_t out[64]) {
    float b[64];
    for (int r = 0; r < 8; ++r) std::memcpy(b + r * 8, in + r * stride, 8 * sizeof(float));
    for (int r = 0; r < 8; ++r) fdct8(b + r * 8, 1);
    for (int c = 0; c < 8; ++c) fdct8(b + c, 8);
    std::int16_t q[64];
    for (int i = 0; i < 64; ++i) q[i] = round_clamp(b[i] * div[i]);
    if constexpr (order == Order::zigzag)
        zigzag_copy(out, q, std::make_index_sequence<64>{});
    else
        std::memcpy(out, q, sizeof q);
}

}  // namespace

#endif

void fdct_quant(const float in[64], const std::array<float, 64>& div, std::int16_t out[64]) {
    fdct_quant_to<Order::natural>(in, 8, div, out);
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
    const std::size_t w = width, h = height, nc = channels;

    // Tables.
    const auto q_luma = quant_table(false, quality);
    const auto q_chroma = quant_table(true, quality);
    const Tables t{divisors(q_luma),
                   divisors(q_chroma),
                   build_codes(dc_luma_spec()),
                   build_codes(ac_luma_spec()),
                   build_codes(dc_chroma_spec()),
                   build_codes(ac_chroma_spec())};

    // Strip plan.
    const std::size_t mcu = 8 * s;
    const std::size_t mx = (w + mcu - 1) / mcu, my = (h + mcu - 1) / mcu;
    // Plain variables, not a structured binding: the strip tasks capture them.
    const StripPlan strip_plan = plan_strips(mx, my);
    const std::size_t rows_per_strip = strip_plan.rows_per_strip, n_strips = strip_plan.strips;
    const std::size_t cw = sub ? w - w / 2 : w, ch = sub ? h - h / 2 : h;  // chroma plane size

    // One task per strip. For each of its MCU rows the task converts the pixel rows the row covers into
    // small planes of its own (which stay in cache), then codes the row's blocks. The planes hold
    // exactly the image rows of the MCU row (the last one ends at the image's last row), so a block's
    // clamping at the plane edge is the same as at the image edge.
    std::vector<std::vector<std::uint8_t>> strips(n_strips);
    raster::par_for(strips.size(), [&](std::size_t k) {
        const std::size_t row0 = k * rows_per_strip, row_end = std::min((k + 1) * rows_per_strip, my);
        const std::size_t chroma_rows = sub ? 8 : mcu;
        Plane yp{std::vector<float>(w * mcu), w, mcu};
        Plane cb, cr;
        if (colour) {
            cb = Plane{std::vector<float>(cw * chroma_rows), cw, chroma_rows};
            cr = Plane{std::vector<float>(cw * chroma_rows), cw, chroma_rows};
        }
        auto convert = [&](std::size_t row) {
            const std::size_t y0 = row * mcu, y1 = std::min(y0 + mcu, h);
            yp.height = y1 - y0;
            for (std::size_t y = y0; y < y1; ++y) {
                const std::uint8_t* src = samples.data() + y * w * nc;
                float* yrow = yp.data.data() + (y - y0) * w;
                if (!colour) {
                    for (std::size_t x = 0; x < w; ++x) yrow[x] = static_cast<float>(src[x]) - 128.0f;
                } else if (nc == 3) {
                    convert_row<3>(src, w, yrow, sub ? nullptr : cb.data.data() + (y - y0) * w,
                                   sub ? nullptr : cr.data.data() + (y - y0) * w);
                } else if (nc == 4) {
                    convert_row<4>(src, w, yrow, sub ? nullptr : cb.data.data() + (y - y0) * w,
                                   sub ? nullptr : cr.data.data() + (y - y0) * w);
                } else if (sub) {
                    for (std::size_t x = 0; x < w; ++x, src += nc)
                        yrow[x] = sample8(0.299f * src[0] + 0.587f * src[1] + 0.114f * src[2]);
                } else {
                    float* cbrow = cb.data.data() + (y - y0) * w;
                    float* crrow = cr.data.data() + (y - y0) * w;
                    for (std::size_t x = 0; x < w; ++x, src += nc) {
                        const float r = src[0], g = src[1], b = src[2];
                        yrow[x] = sample8(0.299f * r + 0.587f * g + 0.114f * b);
                        cbrow[x] = sample8(-0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f);
                        crrow[x] = sample8(0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f);
                    }
                }
            }
            if (colour && !sub) cb.height = cr.height = y1 - y0;
            if (!sub) return;
            // 4:2:0 chroma: each sample from the average of a 2×2 pixel square (edges repeated).
            const std::size_t c0 = row * 8, c1 = std::min(c0 + 8, ch);
            cb.height = cr.height = c1 - c0;
            for (std::size_t j = c0; j < c1; ++j) {
                float* cbrow = cb.data.data() + (j - c0) * cw;
                float* crrow = cr.data.data() + (j - c0) * cw;
                const std::uint8_t* r0 = samples.data() + 2 * j * w * nc;
                const std::uint8_t* r1 = samples.data() + std::min(2 * j + 1, h - 1) * w * nc;
                // Whole pixel pairs through loops with a constant channel count (vectorised); the last
                // sample of an odd width repeats the edge pixel.
                std::size_t i = 0;
                if (nc == 3)
                    i = chroma_pairs<3>(r0, r1, w / 2, cbrow, crrow);
                else if (nc == 4)
                    i = chroma_pairs<4>(r0, r1, w / 2, cbrow, crrow);
                for (; i < cw; ++i) {
                    const std::size_t x0 = 2 * i * nc, x1 = std::min(2 * i + 1, w - 1) * nc;
                    float avg[3];
                    for (int c = 0; c < 3; ++c)
                        avg[c] = (static_cast<float>(r0[x0 + c]) + static_cast<float>(r0[x1 + c]) +
                                  static_cast<float>(r1[x0 + c]) + static_cast<float>(r1[x1 + c])) *
                                 0.25f;
                    cbrow[i] = sample8(-0.168736f * avg[0] - 0.331264f * avg[1] + 0.5f * avg[2] + 128.0f);
                    crrow[i] = sample8(0.5f * avg[0] - 0.418688f * avg[1] - 0.081312f * avg[2] + 128.0f);
                }
            }
        };

        std::vector<std::uint8_t>& out = strips[k];
        out.reserve((row_end - row0) * mcu * w / 2 + 4096);
        BitWriter bw(out);
        std::int32_t pred_y = 0, pred_cb = 0, pred_cr = 0;
        alignas(16) float block[64];
        alignas(16) std::int16_t coef[64];  // zig-zag order
        // Blocks inside the plane are read in place; edge blocks go through the clamped copy.
        auto transform = [&](const Plane& p, std::size_t bx, std::size_t by,
                             const std::array<float, 64>& div) {
            if ((bx + 1) * 8 <= p.width && (by + 1) * 8 <= p.height) {
                fdct_quant_to<Order::zigzag>(p.data.data() + by * 8 * p.width + bx * 8, p.width, div, coef);
            } else {
                p.block(bx, by, block);
                fdct_quant_to<Order::zigzag>(block, 8, div, coef);
            }
        };
        for (std::size_t row = row0; row < row_end; ++row) {
            convert(row);
            for (std::size_t m = 0; m < mx; ++m) {
                for (std::size_t v = 0; v < s; ++v)
                    for (std::size_t u = 0; u < s; ++u) {
                        transform(yp, m * s + u, v, t.luma_div);
                        encode_block(bw, coef, pred_y, t.dc_luma, t.ac_luma);
                    }
                if (colour) {
                    transform(cb, m, 0, t.chroma_div);
                    encode_block(bw, coef, pred_cb, t.dc_chroma, t.ac_chroma);
                    transform(cr, m, 0, t.chroma_div);
                    encode_block(bw, coef, pred_cr, t.dc_chroma, t.ac_chroma);
                }
            }
        }
        bw.finish();
    });

    // File assembly.
    std::size_t total = 4096;
    for (const auto& st : strips) total += st.size() + 2;
    for (const auto& sg : segments) total += sg.payload.size() + 4;
    std::vector<std::uint8_t> out;
    out.reserve(total);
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
    for (std::size_t k = 0; k < n_strips; ++k) {
        out.insert(out.end(), strips[k].begin(), strips[k].end());
        std::vector<std::uint8_t>().swap(strips[k]);
        if (k + 1 < n_strips) marker(out, static_cast<std::uint8_t>(kRst0 + k % 8));
    }
    marker(out, kEoi);
    return out;
}

}  // namespace vm::codecs::jpeg_par
