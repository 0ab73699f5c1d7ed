/*
 * Builds the message texts for reading errors; each function works from its inputs alone and
 * returns a new string. The texts compose: a phrase for the integer, float, boolean or string that
 * was found serves as the found argument of the type and value messages, and the list of names
 * ends the unknown variant message. Position stays out of these texts and is added only when an
 * Error that has one is turned into a string.
 */
#include <fmt/format.h>

#include <json/error.hpp>
#include <json/writer.hpp>

namespace vm::json {

std::string Error::to_string() const {
    if (!has_position()) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::uint64_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

// The wording follows the count: two names are joined by "or", three or more are listed after "one
// of" with commas.
std::string variant_list(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0:
            return "there are no variants";
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) out += ", ";
                out += '`';
                out += names[i];
                out += '`';
            }
            return out;
        }
    }
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    return fmt::format("unknown variant `{}`, expected {}", name, variant_list(names));
}

std::string found_integer(std::uint64_t v) {
    return fmt::format("integer `{}`", v);
}
std::string found_integer(std::int64_t v) {
    return fmt::format("integer `{}`", v);
}
std::string found_float(double v) {
    // f64_text keeps ".0" on whole values, so 2.0 can't be taken for the integer 2 in the message.
    return fmt::format("floating point `{}`", f64_text(v));
}
std::string found_bool(bool v) {
    return v ? "boolean `true`" : "boolean `false`";
}

std::string found_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "string \"";
    out.reserve(s.size() + 10);
    for (const char ch : s) {
        // Unsigned, because where char is signed a UTF-8 byte of 0x80 or above would be negative
        // and pass the c < 0x20 test below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 15];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string struct_with_elements(std::string_view struct_desc, std::size_t n) {
    return fmt::format("{} with {} {}", struct_desc, n, n == 1 ? "element" : "elements");
}

std::string elements_in_sequence(std::size_t n) {
    return fmt::format("{} {} in sequence", n, n == 1 ? "element" : "elements");
}

}  // namespace vm::json
