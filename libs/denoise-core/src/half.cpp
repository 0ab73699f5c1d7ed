#include <bit>
#include <cmath>
#include <denoise_core/half.hpp>

namespace vm::denoise_core::product {

namespace {

constexpr std::uint32_t kSignBit = 0x8000'0000u;
constexpr std::uint32_t kFloatInfinity = 0x7f80'0000u;
// 65520: from here on a half would round to infinity.
constexpr std::uint32_t kFirstTooLarge = 0x477f'f000u;
// 2^-14, the smallest normal half.
constexpr std::uint32_t kSmallestNormal = 0x3880'0000u;
// 2^-25: below it everything rounds to zero.
constexpr std::uint32_t kHalfOfSmallest = 0x3300'0000u;
// The exponent bias difference (127 − 15) in place.
constexpr std::uint32_t kRebias = 0x3800'0000u;
constexpr std::uint16_t kLargestHalf = 0x7bff;
constexpr float kLargestHalfValue = 65504.0f;
constexpr int kDroppedBits = 13;

}  // namespace

std::uint16_t to_f16(float value) {
    const auto x = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((x & kSignBit) >> 16);
    const std::uint32_t ax = x & ~kSignBit;
    if (ax > kFloatInfinity) return 0;
    if (ax >= kFirstTooLarge) return sign | kLargestHalf;
    if (ax >= kSmallestNormal) {
        std::uint32_t r = ax - kRebias;
        r += ((1u << (kDroppedBits - 1)) - 1) + ((r >> kDroppedBits) & 1u);
        return static_cast<std::uint16_t>(sign | (r >> kDroppedBits));
    }
    if (ax < kHalfOfSmallest) return sign;
    // A subnormal half counts units of 2^-24: the significand shifted right by 126 − exponent.
    const std::uint32_t exponent = ax >> 23;
    const std::uint32_t significand = (ax & 0x7f'ffffu) | 0x80'0000u;
    const std::uint32_t shift = 126 - exponent;
    std::uint32_t q = significand >> shift;
    const std::uint32_t rest = significand & ((1u << shift) - 1);
    const std::uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (q & 1u) != 0)) ++q;
    return static_cast<std::uint16_t>(sign | q);
}

float from_f16(std::uint16_t bits) {
    const float sign = (bits & 0x8000u) != 0 ? -1.0f : 1.0f;
    const unsigned e = (bits >> 10) & 0x1fu;
    const unsigned f = bits & 0x3ffu;
    if (e == 0) return sign * static_cast<float>(f) * 0x1p-24f;
    if (e == 31) return sign * kLargestHalfValue;
    return sign * std::ldexp(1.0f + static_cast<float>(f) / 1024.0f, static_cast<int>(e) - 15);
}

const std::array<float, 65536>& f16_table() {
    // Made under the once-only guard of a local static.
    static const auto table = [] {
        std::array<float, 65536> t{};
        for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = from_f16(static_cast<std::uint16_t>(i));
        return t;
    }();
    return table;
}

}  // namespace vm::denoise_core::product
