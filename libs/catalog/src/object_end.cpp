#include "object_end.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>

namespace vm::catalog::detail {
namespace {

enum class Step { More, Closed, Deep };

struct Scan {
    int depth = 0;
    bool in_string = false;
    std::size_t escaped = std::string_view::npos;  // the byte after a backslash inside a string

    // Takes the byte `c` at index `i`; every quote, backslash, brace and bracket must be taken, in
    // order; any other byte may be.
    Step take(char c, std::size_t i, int limit) noexcept {
        if (i == escaped) return Step::More;
        if (in_string) {
            if (c == '\\')
                escaped = i + 1;
            else if (c == '"')
                in_string = false;
            return Step::More;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '{':
            case '[':
                if (++depth > limit) return Step::Deep;
                break;
            case '}':
            case ']':
                if (--depth == 0) return Step::Closed;
                break;
            default:
                break;
        }
        return Step::More;
    }
};

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
// A wide block is four blocks read at once as 64-bit masks.
constexpr std::size_t kWide = 64;
// Setting this bit turns '[' into '{' and ']' into '}', and no other byte into either.
constexpr char kBracketToBrace = 0x20;

std::uint64_t byte_mask(__m128i eq) noexcept {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq)));
}

// One bit per byte of the block at `p` that is a quote, a backslash, a brace or a bracket.
unsigned structural_bits(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(kBracketToBrace));
    const __m128i quotes =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const __m128i braces =
        _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quotes, braces)));
}

// The quotes, backslashes, openings ('{', '[') and closings ('}', ']') of the 64 bytes at `p`, a bit
// per byte.
struct WideBits {
    std::uint64_t quotes = 0, backslashes = 0, opens = 0, closes = 0;
};

WideBits wide_bits(const char* p) noexcept {
    WideBits b;
    for (std::size_t k = 0; k < kWide / kBlock; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * kBlock));
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(kBracketToBrace));
        const auto shift = static_cast<int>(k * kBlock);
        b.quotes |= byte_mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << shift;
        b.backslashes |= byte_mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))) << shift;
        b.opens |= byte_mask(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{'))) << shift;
        b.closes |= byte_mask(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))) << shift;
    }
    return b;
}

// Bit i is set when an odd number of the bits 0..i of `x` are: with the quotes of a block, the bytes
// from an opening quote up to (not with) its closing one.
std::uint64_t prefix_xor(std::uint64_t x) noexcept {
    for (int step = 1; step < 64; step *= 2) x ^= x << step;
    return x;
}
#endif

}  // namespace

// The wide blocks count their openings and closings: where the processor has a population-count
// instruction (nearly all do) a copy made for it runs instead of the bit-twiddling count.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
std::optional<std::size_t>
object_end(std::string_view text, std::size_t begin, int depth_limit) {
    Scan scan;
    std::size_t i = begin;
#if defined(__SSE2__)
    // Takes the structural bytes of the 16-byte block at `i`; a result when the object closed or nested
    // too deep there.
    const auto narrow = [&](std::size_t at) -> std::optional<std::optional<std::size_t>> {
        for (unsigned bits = structural_bits(text.data() + at); bits != 0; bits &= bits - 1) {
            const std::size_t b = at + static_cast<std::size_t>(std::countr_zero(bits));
            switch (scan.take(text[b], b, depth_limit)) {
                case Step::Closed:
                    return std::optional<std::size_t>(b + 1);
                case Step::Deep:
                    return std::optional<std::size_t>();
                case Step::More:
                    break;
            }
        }
        return std::nullopt;
    };
    // Blocks of 64 bytes without a backslash (nearly all of a catalog's text) are read as masks: the
    // bytes inside strings are those an odd number of quotes precede, and the openings and closings
    // outside them change the depth all at once unless the object may close or nest too deep there,
    // when they are taken one by one. Other blocks are taken byte by structural byte.
    for (; i + kWide <= text.size(); i += kWide) {
        const WideBits b = wide_bits(text.data() + i);
        if (b.backslashes != 0 || scan.escaped == i) {
            for (std::size_t k = 0; k < kWide; k += kBlock)
                if (auto done = narrow(i + k)) return *done;
            continue;
        }
        const std::uint64_t inside = prefix_xor(b.quotes) ^ (scan.in_string ? ~std::uint64_t{0} : 0);
        const std::uint64_t opens = b.opens & ~inside;
        const std::uint64_t closes = b.closes & ~inside;
        const int opened = std::popcount(opens);
        const int closed = std::popcount(closes);
        if (scan.depth > closed && scan.depth + opened <= depth_limit) {
            scan.depth += opened - closed;
        } else {
            for (std::uint64_t bits = opens | closes; bits != 0; bits &= bits - 1) {
                const int at = std::countr_zero(bits);
                if ((opens >> at) & 1) {
                    if (++scan.depth > depth_limit) return std::nullopt;
                } else if (--scan.depth == 0) {
                    return i + static_cast<std::size_t>(at) + 1;
                }
            }
        }
        scan.in_string = (inside >> (kWide - 1)) != 0;
    }
    for (; i + kBlock <= text.size(); i += kBlock)
        if (auto done = narrow(i)) return *done;
#endif
    for (; i < text.size(); ++i) {
        switch (scan.take(text[i], i, depth_limit)) {
            case Step::Closed:
                return i + 1;
            case Step::Deep:
                return std::nullopt;
            case Step::More:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace vm::catalog::detail
