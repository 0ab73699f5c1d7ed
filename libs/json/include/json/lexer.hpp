#pragma once
// Pull lexer over the bytes of one JSON document (UTF-8), with the reader's exact syntax messages.
//
// Positions: an error carries the line (1 + line feeds before the place) and the column (bytes of
// that line up to and including the byte at which the error was found). Errors about the byte
// about to be read count that byte (error_peek; also "invalid type: map/sequence", found at the
// opening bracket); errors about a value already read stand after its last byte (error_here); a
// record found incomplete when it closed counts its closing bracket (error_before_close).
//
// Nesting: a document read starts with kDepthLimit levels; entering an array or object takes one
// and leaving gives it back. Entering with one level left fails with "recursion limit exceeded",
// so at most 127 containers are open at once. skip_value() costs no level and no call depth.
//
// Syntax messages:
//   EOF while parsing a list | an object | a string | a value
//   expected `:` | expected `,` or `]` | expected `,` or `}` | expected ident | expected value
//   invalid escape | invalid number | number out of range | invalid unicode code point
//   control character (\u0000-\u001F) found while parsing a string | key must be a string
//   lone leading surrogate in hex escape | unexpected end of hex escape
//   trailing comma | trailing characters | recursion limit exceeded
// Texts that are not UTF-8 fail with "invalid unicode code point".
//
// Reading an object:
//   if (auto s = lex.enter_object(); !s) return s;
//   std::string_view key;
//   for (;;) {
//     auto more = lex.next_member(key);   // reads `,`? key `:`
//     if (!more) return fail(more.error());
//     if (!*more) break;                    // `}` consumed, level given back
//     ... read the value at the lexer ...
//   }

#include <cstddef>
#include <cstdint>
#include <json/error.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::json {

inline constexpr int kDepthLimit = 128;

// What the next value starts with.
enum class Peek : std::uint8_t { Null, True, False, Number, String, Array, Object, Eof, Other };

// A number token: its text and its class. A number without fraction or exponent is U64 when it is
// 0 or more and fits 64 bits, I64 when it is negative and fits; every other number is F64 ("-0"
// included). Conversion to a float width happens where the number is used.
struct Number {
    enum class Class : std::uint8_t { U64, I64, F64 };
    std::string_view text;
    Class cls = Class::U64;
    std::uint64_t u = 0;  // valid for U64
    std::int64_t i = 0;   // valid for I64
};

// Correctly rounded conversion of a number token's text: overflow is "number out of range",
// underflow gives a signed zero.
Result<double> number_to_f64(std::string_view text);
Result<float> number_to_f32(std::string_view text);

namespace syntax {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedDoubleQuote = "expected `\"`";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kKeyMustBeNumber = "invalid value: expected key to be a number in quotes";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace syntax

class Lexer {
  public:
    explicit Lexer(std::string_view text) noexcept : s_(text) {}

    std::string_view text() const noexcept { return s_; }
    std::size_t offset() const noexcept { return pos_; }
    int remaining_depth() const noexcept { return depth_; }

    // Skips whitespace (space, tab, line feed, carriage return) and tells what comes next.
    Peek peek() noexcept;
    // The next byte after whitespace, or -1 at the end.
    int peek_byte() noexcept;

    // Scalars. Each skips whitespace first and fails with the syntax message when the next value
    // is not of that kind ("expected ident" for a misspelt literal).
    Status read_null();
    Result<bool> read_bool();
    Result<Number> read_number();
    // The decoded text; a view into the input when the string has no escapes, else into a scratch
    // buffer that the next read_string() reuses.
    Result<std::string_view> read_string();

    // Containers. enter_* consume the bracket and take one level.
    Status enter_object();
    // Before each member: reads the separating comma (not before the first), the key and the
    // colon. true: a key was read; false: the closing brace was read and the level given back.
    Result<bool> next_member(std::string_view& key);
    Status enter_array();
    // Before each element: reads the separating comma (not before the first). true: an element
    // follows; false: the closing bracket was read and the level given back.
    Result<bool> next_element();
    // After the last element a fixed-size array may hold: the closing bracket, else "trailing
    // comma" (a comma before it) or "trailing characters".
    Status end_array_exact();

    // Passes over one value of any depth, checking its syntax; costs no nesting level.
    Status skip_value();
    // Reads one value into a Value (with depth accounting).
    Result<Value> read_value(ParseMode mode);
    // Only whitespace may follow the document: "trailing characters" otherwise.
    Status finish();

    // "invalid type: {found}, expected {expected}" for the value that starts here. Scalars are
    // consumed to describe them (a malformed one gives its syntax error instead); an array or
    // object is described as "sequence" / "map" without being consumed, at its opening bracket.
    Error invalid_type(std::string_view expected);

    // Reads a member whose key must be a decimal number directly inside the quotes (maps keyed by
    // identifiers). A key not starting with a digit or '-' inside its quotes fails with
    // "invalid value: expected key to be a number in quotes" (at that first byte); a number not followed
    // directly by the closing quote fails with "expected `\"`". Otherwise as next_member.
    Result<bool> next_member_numeric(Number& key);

    Error error_peek(std::string_view message) const;
    Error error_here(std::string_view message) const;
    // Position just after the last key read by next_member (where a duplicate key is reported).
    Error error_after_key(std::string_view message) const;
    // Position of the last byte inside the quotes of the last key read (a numeric key's value
    // errors, such as a negative identifier).
    Error error_in_key(std::string_view message) const;
    // Position of the closing bracket or brace just read, counting it (a record found incomplete
    // when its object or array closed).
    Error error_before_close(std::string_view message) const;
    // Adds the current (error_here) position to an error that has none.
    Error with_position(Error e) const;

    // Moves past the `n` bytes of an object at the value start that this lexer would read whole and
    // without error: bytes known to equal an object read before with no more nesting levels left
    // than now. Leaves the lexer as reading that object would.
    void skip_object_read_before(std::size_t n) noexcept {
        skip_ws();
        pos_ += n;
        first_ = false;
    }

    // Moves past the `n` bytes that follow the opening bracket of the array just entered, when they
    // are elements this lexer would read without error and end where an element ends: bytes known
    // to equal elements read before with no more nesting levels left than now. The next
    // next_element() reads what follows them.
    void skip_elements_read_before(std::size_t n) noexcept {
        pos_ += n;
        first_ = n == 0;
    }

    // Index of the first byte of the value about to be read (after whitespace).
    std::size_t value_start() noexcept {
        skip_ws();
        return pos_;
    }

  private:
    void skip_ws() noexcept {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                ++pos_;
            else
                break;
        }
    }
    Error error_at(std::size_t index, std::string_view message) const;
    Status parse_ident(std::string_view rest);
    Status scan_number(Number& out);
    Status scan_string(std::string_view& out, bool decode);
    Status enter(char c);
    Result<bool> member_prologue();
    Result<bool> key_colon();
    Result<Value> read_value_rec(ParseMode mode);

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t key_end_ = 0;
    int depth_ = kDepthLimit;
    bool first_ = false;
    std::string scratch_;
    // Elements and members of the containers being read by read_value: each finished array or
    // object takes its run from here in one allocation.
    std::vector<Value> values_;
    std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace vm::json
