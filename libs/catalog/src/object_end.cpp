#include "object_end.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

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
// Setting this bit turns '[' into '{' and ']' into '}', and no other byte into either.
constexpr char kBracketToBrace = 0x20;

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
#endif

}  // namespace

std::optional<std::size_t> object_end(std::string_view text, std::size_t begin, int depth_limit) {
    Scan scan;
    std::size_t i = begin;
#if defined(__SSE2__)
    for (; i + kBlock <= text.size(); i += kBlock) {
        for (unsigned bits = structural_bits(text.data() + i); bits != 0; bits &= bits - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
            switch (scan.take(text[at], at, depth_limit)) {
                case Step::Closed:
                    return at + 1;
                case Step::Deep:
                    return std::nullopt;
                case Step::More:
                    break;
            }
        }
    }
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
