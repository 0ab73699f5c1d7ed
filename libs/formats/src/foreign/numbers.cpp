#include "numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vm::formats::foreign {

std::optional<double> parse_f64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v, std::chars_format::general);
    // from_chars reports out-of-range texts without a value; strtod gives the infinity or the zero
    // the text rounds to.
    if (r.ec == std::errc::result_out_of_range && r.ptr == end)
        return std::strtod(std::string(text).c_str(), nullptr);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return v;
}

std::optional<double> parse_finite(std::string_view text) {
    const auto v = parse_f64(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<std::string> number_text(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    // Fixed notation without a precision gives the fewest digits that read back the same value;
    // the largest double needs 309 digits before the point.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace vm::formats::foreign
