// Gain table maps: reading and writing their byte form.
#include <base/byte_reader.hpp>
#include <bit>
#include <cmath>
#include <raw/gaintable.hpp>

namespace vm::raw::gaintable {

namespace {

// Expands a half-precision value exactly, since ldexp only moves the exponent. 0x3C00 has exp 15
// and frac 0, giving 1024 × 2^-10 = 1; 0x0001 has exp 0 and gives 2^-24.
float half(std::uint16_t h) {
    const std::uint32_t sign = h >> 15, exp = (h >> 10) & 0x1F, frac = h & 0x3FF;
    float v;
    if (exp == 0)
        v = std::ldexp(static_cast<float>(frac), -24);
    else if (exp == 31)
        v = frac == 0 ? INFINITY : NAN;
    else
        v = std::ldexp(static_cast<float>(frac | 0x400), static_cast<int>(exp) - 25);
    return sign ? -v : v;
}

void put(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n, bool big) {
    for (unsigned i = 0; i < n; ++i) {
        // Big-endian output starts with the top byte: for n = 2 and v = 0x0102 the shifts are 8
        // then 0, writing 01 02, while little-endian writes 02 01.
        const unsigned shift = big ? 8 * (n - 1 - i) : 8 * i;
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

}  // namespace

std::optional<GainTableMap> parse_in(std::span<const std::uint8_t> bytes, bool big_endian, bool extended) {
    base::ByteReader r(bytes, big_endian ? base::Endian::Big : base::Endian::Little);
    if (bytes.size() < 64) return std::nullopt;
    GainTableMap m;
    m.points_v = r.u32();
    m.points_h = r.u32();
    m.spacing_v = std::bit_cast<double>(r.u64());
    m.spacing_h = std::bit_cast<double>(r.u64());
    m.origin_v = std::bit_cast<double>(r.u64());
    m.origin_h = std::bit_cast<double>(r.u64());
    m.points_n = r.u32();
    for (float& w : m.weights) w = std::bit_cast<float>(r.u32());
    // Widened before multiplying, because 65536 × 65536 would wrap to 0 in 32 bits. With grid
    // capped at 4096, the product with points_n cannot overflow 64 bits either.
    const std::uint64_t grid = std::uint64_t{m.points_v} * m.points_h;
    if (grid < 1 || grid > 4096) return std::nullopt;
    const std::uint64_t count = grid * m.points_n;
    if (count < 1 || count > 4194304) return std::nullopt;
    // An axis with a single point has no step to take, so its spacing only has to be finite.
    if (!std::isfinite(m.spacing_v) || (m.points_v != 1 && !(m.spacing_v > 0))) return std::nullopt;
    if (!std::isfinite(m.spacing_h) || (m.points_h != 1 && !(m.spacing_h > 0))) return std::nullopt;
    if (!std::isfinite(m.origin_v) || !std::isfinite(m.origin_h)) return std::nullopt;
    for (float w : m.weights)
        if (!std::isfinite(w)) return std::nullopt;
    std::uint32_t type = 3;
    float lo = 0.0f, hi = 1.0f;
    std::uint64_t header = 64;
    if (extended) {
        if (bytes.size() < 80) return std::nullopt;
        type = r.u32();
        m.gamma = std::bit_cast<float>(r.u32());
        lo = std::bit_cast<float>(r.u32());
        hi = std::bit_cast<float>(r.u32());
        // Written as a negated range so that a NaN gamma, for which both comparisons are false, is
        // rejected too.
        if (!(m.gamma >= 0.25f && m.gamma <= 4.0f)) return std::nullopt;
        if (type > 3) return std::nullopt;
        header = 80;
    }
    const std::uint64_t size = type == 0 ? 1 : type == 3 ? 4 : 2;
    // The size must match exactly, which also keeps the reads in the loop inside the span. An
    // extended map of 12 gains of type 1 takes 80 + 2 × 12 = 104 bytes.
    if (bytes.size() != header + size * count) return std::nullopt;
    m.gains.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        float g;
        switch (type) {
            case 0:
                g = static_cast<float>(r.u8()) / 255.0f * (hi - lo) + lo;
                break;
            case 1:
                g = (hi - lo) * (static_cast<float>(r.u16()) / 65535.0f) + lo;
                break;
            case 2:
                g = half(r.u16());
                break;
            default:
                g = std::bit_cast<float>(r.u32());
                break;
        }
        // Rejects negative, NaN and infinite gains. lo and hi are not checked on their own, so a
        // range that yields such a gain is caught here.
        if (!(g == 0.0f || (g > 0.0f && std::isfinite(g)))) return std::nullopt;
        m.gains.push_back(g);
    }
    return m;
}

// Retries as big-endian only when little-endian was asked for. The limits expose a wrong order:
// points_v = 1 stored big-endian reads as 16777216, far above the grid cap.
std::optional<GainTableMap> parse(std::span<const std::uint8_t> bytes, bool big_endian, bool extended) {
    if (auto m = parse_in(bytes, big_endian, extended)) return m;
    if (!big_endian) return parse_in(bytes, true, extended);
    return std::nullopt;
}

// The returned flag says whether the 16 extra header bytes were written; parse needs the same
// value as extended to read the bytes back.
std::pair<std::vector<std::uint8_t>, bool> to_bytes(const GainTableMap& m, bool big) {
    std::vector<std::uint8_t> out;
    put(out, m.points_v, 4, big);
    put(out, m.points_h, 4, big);
    for (double d : {m.spacing_v, m.spacing_h, m.origin_v, m.origin_h})
        put(out, std::bit_cast<std::uint64_t>(d), 8, big);
    put(out, m.points_n, 4, big);
    for (float w : m.weights) put(out, std::bit_cast<std::uint32_t>(w), 4, big);
    const bool extended = m.gamma != 1.0f;
    if (extended) {
        // Type 3 stores gains as raw floats, so the range 0 to 1 written below is not applied when
        // reading.
        put(out, 3, 4, big);
        put(out, std::bit_cast<std::uint32_t>(m.gamma), 4, big);
        put(out, std::bit_cast<std::uint32_t>(0.0f), 4, big);
        put(out, std::bit_cast<std::uint32_t>(1.0f), 4, big);
    }
    for (float g : m.gains) put(out, std::bit_cast<std::uint32_t>(g), 4, big);
    return {std::move(out), extended};
}

}  // namespace vm::raw::gaintable
