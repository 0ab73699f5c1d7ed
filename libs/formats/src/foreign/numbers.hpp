// Number reading and writing shared by the readers of other applications' settings: decimal texts
// as those applications write them, and the shortest plain decimal text of a double.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vm::formats::foreign {

// A decimal floating-point text: an optional sign ("+" or "-"), digits with an optional fraction
// and exponent, or the words inf, infinity and nan in any case. The whole text must be used. The
// result may be infinite or not a number; callers that keep only finite values check.
std::optional<double> parse_f64(std::string_view text);

// parse_f64 that also refuses results that are not finite.
std::optional<double> parse_finite(std::string_view text);

// The shortest plain decimal text that reads back as the same double, never in exponent form
// (25, -0.35, 0.0001); nothing for a value that is not finite.
std::optional<std::string> number_text(double v);

// ASCII blanks as C's isspace (space, tab, line feed, vertical tab, form feed, carriage return).
constexpr bool is_blank(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace vm::formats::foreign
