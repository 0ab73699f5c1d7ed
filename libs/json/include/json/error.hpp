#pragma once
// Errors of the JSON layer: one message text, plus the line and column when the error was
// found while reading JSON text. Failures are values: Result<T> is std::expected<T, Error>.
//
// Message forms used by the readers (the builders below produce them):
//   invalid type: {found}, expected {expected}
//   invalid value: {found}, expected {expected}
//   invalid length {n}, expected {expected}
//   missing field `{key}`
//   duplicate field `{key}`
//   unknown variant `{name}`, expected {list}
// and the syntax messages of the lexer (lexer.hpp).

#include <base/expected.hpp>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vm::json {

struct Error {
    std::string message;
    // 1-based line and byte column; line == 0 means the error carries no position (errors found
    // in buffered content and in value trees).
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, std::uint64_t l, std::uint64_t c) : message(std::move(msg)), line(l), column(c) {}

    bool has_position() const noexcept { return line != 0; }
    // "{message}" or "{message} at line {line} column {column}".
    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace vm::json

namespace vm::json {
template <class T>
using Result = vm::base::expected<T, Error>;
using Unexpected = vm::base::unexpected<Error>;
}  // namespace vm::json

namespace vm::json {

using Status = Result<void>;

// The failure value of a Result: `return fail(Error{"..."});` works with std::expected and with the
// stand-in alike.
inline Unexpected fail(Error e) {
    return Unexpected(std::move(e));
}
inline Unexpected fail(std::string message) {
    return Unexpected(Error(std::move(message)));
}

// Message builders.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::uint64_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `{name}`, expected {variant_list(names)}".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" for none.
std::string variant_list(std::span<const std::string_view> names);

// Found-value descriptions used in "invalid type" and "invalid value".
std::string found_integer(std::uint64_t v);    // integer `5`
std::string found_integer(std::int64_t v);     // integer `-1`
std::string found_float(double v);             // floating point `1.0` (the writer's f64 form)
std::string found_bool(bool v);                // boolean `true`
std::string found_string(std::string_view s);  // string "a\"b"
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

// "struct {name} with {n} elements" ("1 element" for one) and "{n} elements in sequence".
std::string struct_with_elements(std::string_view struct_desc, std::size_t n);
std::string elements_in_sequence(std::size_t n);

}  // namespace vm::json
