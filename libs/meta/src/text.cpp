#include "text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vm::meta::detail {

namespace {

// At most this many digits make an integer below 2^53, which a double holds exactly, as it holds
// the powers of ten up to the same count.
constexpr std::size_t kExactDigits = 15;
constexpr double kPowersOfTen[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::size_t mant_start = i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i == s.size() && digits <= kExactDigits) {
        // Digits without an exponent: an exact integer divided by an exact power of ten is the
        // correctly rounded value, the same that from_chars gives.
        std::uint64_t m = 0;
        std::size_t fraction = 0;
        bool after_point = false;
        for (std::size_t k = mant_start; k < s.size(); ++k) {
            if (s[k] == '.') {
                after_point = true;
                continue;
            }
            m = m * 10 + static_cast<std::uint64_t>(s[k] - '0');
            if (after_point) ++fraction;
        }
        const double v = static_cast<double>(m) / kPowersOfTen[fraction];
        return neg ? -v : v;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double v = 0;
    auto body = s.substr(mant_start);
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large a magnitude reads as infinity, too small as zero, like any correctly rounded reader.
        bool tiny = false;
        auto epos = body.find_first_of("eE");
        if (epos != std::string_view::npos && epos + 1 < body.size() && body[epos + 1] == '-') tiny = true;
        v = tiny ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

}  // namespace vm::meta::detail
