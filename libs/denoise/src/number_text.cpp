#include <fmt/format.h>

#include <cmath>
#include <denoise/number_text.hpp>

namespace vm::denoise {

std::string exp3(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // fmt writes "1.150e+00"; the exponent is rewritten without its sign and leading zeros.
    const std::string text = fmt::format("{:.3e}", value);
    const std::size_t e = text.find('e');
    const bool negative = text[e + 1] == '-';
    const int exponent = std::stoi(text.substr(e + 2));
    return fmt::format("{}e{}{}", text.substr(0, e), negative && exponent != 0 ? "-" : "", exponent);
}

std::string fixed4(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return fmt::format("{:.4f}", value);
}

}  // namespace vm::denoise
