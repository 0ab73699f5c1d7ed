/*
 * Reads JSON text in one forward pass, with pos_ as the cursor that the calls share and advance. A
 * caller peeks at the kind of the next value, then reads a scalar, enters a container and asks for
 * its members or elements until the answer is false, or takes or skips a whole value. Entering a
 * container takes one level from depth_ and its closing bracket gives it back, while first_ tells
 * whether the next item needs a comma before it. Line and column are computed only when an error
 * is made, from a byte index.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <limits>
#include <system_error>

namespace vm::json {

namespace {

using namespace syntax;

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal exponent of the first significant digit of a number token (saturated), to tell an
// overflow from an underflow.
long long magnitude(std::string_view t) noexcept {
    // Positions count digits across the dot, and the result is int_digits - 1 - first + e. 0.001
    // has int_digits 1 and its first nonzero digit at position 3, giving -3; 123e5 gives 3 - 1 - 0
    // + 5 = 7. The minimum of long long stands for "no nonzero digit met".
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    long long int_digits = 0;
    long long first = std::numeric_limits<long long>::min();  // position of the first nonzero digit
    long long pos = 0;
    while (i < t.size() && is_digit(t[i])) {
        if (t[i] != '0' && first == std::numeric_limits<long long>::min()) first = pos;
        ++pos;
        ++int_digits;
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) {
            if (t[i] != '0' && first == std::numeric_limits<long long>::min()) first = pos;
            ++pos;
            ++i;
        }
    }
    long long e = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
        while (i < t.size() && is_digit(t[i])) {
            // Stops growing once e reaches 1000000000, so a very long exponent can't overflow long
            // long; the remaining digits are still stepped over.
            if (e < 1000000000) e = e * 10 + (t[i] - '0');
            ++i;
        }
        if (neg) e = -e;
    }
    if (first == std::numeric_limits<long long>::min()) return std::numeric_limits<long long>::min();
    return int_digits - 1 - first + e;
}

template <class F>
Result<F> number_to(std::string_view text) {
    F v{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc()) return v;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same code, so the magnitude decides.
        // 1e400 has magnitude 400 and fails, while 1e-400 has -400 and becomes zero; -1e-400 keeps
        // its sign as -0.0.
        if (magnitude(text) > 0) return fail(std::string(kNumberOutOfRange));
        return text.starts_with('-') ? -F(0) : F(0);
    }
    return fail(std::string(kInvalidNumber));
}

}  // namespace

Result<double> number_to_f64(std::string_view text) {
    return number_to<double>(text);
}
Result<float> number_to_f32(std::string_view text) {
    return number_to<float>(text);
}

// ---- positions ----------------------------------------------------------------------------------

Error Lexer::error_at(std::size_t index, std::string_view message) const {
    index = std::min(index, s_.size());
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    const char* base = s_.data();
    const char* p = base;
    const char* end = base + index;
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!nl) break;
        ++line;
        p = static_cast<const char*>(nl) + 1;
        line_start = static_cast<std::size_t>(p - base);
    }
    return Error(std::string(message), line, index - line_start);
}

Error Lexer::error_peek(std::string_view message) const {
    // The byte at pos_ is the one to blame but isn't consumed yet, hence the + 1; at the end of
    // the text the index stays at the end.
    return error_at(std::min(pos_ + 1, s_.size()), message);
}
Error Lexer::error_here(std::string_view message) const {
    // For a byte already consumed: callers step over the bad byte first, so its column comes out
    // the same as error_peek gives before the step.
    return error_at(pos_, message);
}
Error Lexer::error_after_key(std::string_view message) const {
    return error_at(key_end_, message);
}
Error Lexer::error_in_key(std::string_view message) const {
    // key_end_ lies past the closing quote, so one less points to the byte before that quote. For
    // {"a":1} key_end_ is 4: error_after_key gives column 4 and this gives 3. While key_end_ is 0
    // the subtraction would wrap round, hence the test.
    return error_at(key_end_ > 0 ? key_end_ - 1 : 0, message);
}
Error Lexer::error_before_close(std::string_view message) const {
    return error_at(pos_, message);
}

Error Lexer::with_position(Error e) const {
    // A position set deeper in the reading is kept, since the cursor may have moved on by now.
    if (e.has_position()) return e;
    Error p = error_here(e.message);
    return p;
}

// ---- scalars ------------------------------------------------------------------------------------

Peek Lexer::peek() noexcept {
    // Only whitespace is consumed. The first byte alone decides the kind, so nope counts as Null
    // here and fails later in parse_ident.
    skip_ws();
    if (pos_ >= s_.size()) return Peek::Eof;
    switch (s_[pos_]) {
        case 'n':
            return Peek::Null;
        case 't':
            return Peek::True;
        case 'f':
            return Peek::False;
        case '"':
            return Peek::String;
        case '[':
            return Peek::Array;
        case '{':
            return Peek::Object;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return Peek::Number;
        default:
            return Peek::Other;
    }
}

int Lexer::peek_byte() noexcept {
    skip_ws();
    // The unsigned cast keeps byte 0xff at 255, apart from the -1 that means end of text.
    return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1;
}

Status Lexer::parse_ident(std::string_view rest) {
    // The caller has consumed the first letter. What follows the word isn't examined: in nullx the
    // x stays at the cursor for whatever reads next.
    for (const char c : rest) {
        if (pos_ >= s_.size()) return fail(error_here(kEofValue));
        if (s_[pos_] != c) {
            ++pos_;
            return fail(error_here(kExpectedIdent));
        }
        ++pos_;
    }
    return {};
}

Status Lexer::read_null() {
    const Peek p = peek();
    if (p == Peek::Eof) return fail(error_peek(kEofValue));
    if (p != Peek::Null) return fail(error_peek(kExpectedValue));
    ++pos_;
    return parse_ident("ull");
}

Result<bool> Lexer::read_bool() {
    const Peek p = peek();
    if (p == Peek::Eof) return fail(error_peek(kEofValue));
    if (p == Peek::True) {
        ++pos_;
        if (auto st = parse_ident("rue"); !st) return fail(std::move(st).error());
        return true;
    }
    if (p == Peek::False) {
        ++pos_;
        if (auto st = parse_ident("alse"); !st) return fail(std::move(st).error());
        return false;
    }
    return fail(error_peek(kExpectedValue));
}

// Precondition: pos_ is at a '-' or a digit, since s_[pos_] is read before any bound check. Walks
// the token once, building the integer value on the way, and picks the class at the end. For F64
// only the text is filled in, and number_to_f64 or number_to_f32 converts it afterwards.
Status Lexer::scan_number(Number& out) {
    const std::size_t start = pos_;
    const std::size_t n = s_.size();
    bool neg = false;
    if (s_[pos_] == '-') {
        neg = true;
        ++pos_;
    }
    if (pos_ >= n) return fail(error_here(kEofValue));
    std::uint64_t u = 0;
    bool overflow = false;
    const char c0 = s_[pos_];
    if (c0 == '0') {
        ++pos_;
        if (pos_ < n && is_digit(s_[pos_])) return fail(error_peek(kInvalidNumber));
    } else if (c0 >= '1' && c0 <= '9') {
        while (pos_ < n && is_digit(s_[pos_])) {
            const unsigned d = static_cast<unsigned>(s_[pos_] - '0');
            // Tests whether u * 10 + d would pass the maximum without computing it. With u at
            // 1844674407370955161 a digit 5 still fits, giving exactly 2^64 - 1, while a 6 sets
            // overflow. From then on u has no meaning, but the F64 class doesn't use it.
            if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                overflow = true;
            else
                u = u * 10 + d;
            ++pos_;
        }
    } else {
        ++pos_;
        return fail(error_here(kInvalidNumber));
    }
    bool is_float = false;
    if (pos_ < n && s_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= n) return fail(error_peek(kEofValue));
        if (!is_digit(s_[pos_])) return fail(error_peek(kInvalidNumber));
        while (pos_ < n && is_digit(s_[pos_])) ++pos_;
    }
    if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        if (pos_ >= n) return fail(error_here(kEofValue));
        if (!is_digit(s_[pos_])) {
            ++pos_;
            return fail(error_here(kInvalidNumber));
        }
        while (pos_ < n && is_digit(s_[pos_])) ++pos_;
    }
    out.text = s_.substr(start, pos_ - start);
    out.u = 0;
    out.i = 0;
    // An integer too large for 64 bits, such as 18446744073709551616, is classed as a float
    // instead of failing, so its conversion may round it.
    if (is_float || overflow) {
        out.cls = Number::Class::F64;
    } else if (!neg) {
        out.cls = Number::Class::U64;
        out.u = u;
    } else if (u == 0 || u > (std::uint64_t{1} << 63)) {
        out.cls = Number::Class::F64;  // "-0" and integers below the signed range
    } else {
        out.cls = Number::Class::I64;
        // 2^63 has no positive int64_t counterpart to negate, so the lowest value is named
        // directly.
        out.i = u == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(u);
    }
    return {};
}

Result<Number> Lexer::read_number() {
    const Peek p = peek();
    if (p == Peek::Eof) return fail(error_peek(kEofValue));
    if (p != Peek::Number) return fail(error_peek(kExpectedValue));
    Number num;
    if (auto st = scan_number(num); !st) return fail(std::move(st).error());
    return num;
}

// pos_ at the opening quote. On success pos_ is after the closing quote and out is the text
// (decoded into scratch_ when decode is set and escapes occur; the raw view otherwise).
Status Lexer::scan_string(std::string_view& out, bool decode) {
    const std::size_t n = s_.size();
    const unsigned char* base = reinterpret_cast<const unsigned char*>(s_.data());
    ++pos_;
    const std::size_t start = pos_;
    std::size_t run = pos_;
    bool escaped = false;
    bool non_ascii = false;
    // Without decode scratch_ is left alone, so a decoded key or string handed out earlier stays
    // valid while skip_value runs.
    if (decode) scratch_.clear();
    // Checks one run, the raw bytes since the last escape. A backslash is ASCII and can't split a
    // well-formed UTF-8 sequence, so checking run by run gives the same verdict as checking all
    // the raw text at once. non_ascii spares pure ASCII runs the check.
    auto check_utf8 = [&](std::size_t from, std::size_t to) -> bool {
        return vm::base::is_utf8(std::string_view(reinterpret_cast<const char*>(base + from), to - from));
    };
    for (;;) {
        // Fast scan to the next quote, backslash or control byte.
        while (pos_ < n) {
            const unsigned char c = base[pos_];
            if (c == '"' || c == '\\' || c < 0x20) break;
            non_ascii |= c >= 0x80;
            ++pos_;
        }
        if (pos_ >= n) return fail(error_here(kEofString));
        const unsigned char c = base[pos_];
        if (c == '"') {
            if (non_ascii && !check_utf8(run, pos_)) {
                ++pos_;
                return fail(error_here(kInvalidUnicode));
            }
            if (!escaped) {
                // No escape means run still equals start and the text needs no copy: out points
                // into the input.
                out = s_.substr(run, pos_ - run);
            } else if (decode) {
                scratch_.append(s_.data() + run, pos_ - run);
                // out now points into scratch_, which the next decoding scan clears; a caller that
                // needs the text longer must copy it.
                out = scratch_;
            } else {
                out = s_.substr(start, pos_ - start);  // the raw text, escapes undecoded
            }
            ++pos_;
            return {};
        }
        if (c < 0x20) {
            ++pos_;
            return fail(error_here(kControlCharacter));
        }
        // Backslash escape.
        if (non_ascii && !check_utf8(run, pos_)) {
            return fail(error_at(pos_, kInvalidUnicode));
        }
        non_ascii = false;
        if (decode) scratch_.append(s_.data() + run, pos_ - run);
        escaped = true;
        ++pos_;
        if (pos_ >= n) return fail(error_here(kEofString));
        const char e = s_[pos_++];
        char simple = 0;
        switch (e) {
            case '"':
                simple = '"';
                break;
            case '\\':
                simple = '\\';
                break;
            case '/':
                simple = '/';
                break;
            case 'b':
                simple = '\b';
                break;
            case 'f':
                simple = '\f';
                break;
            case 'n':
                simple = '\n';
                break;
            case 'r':
                simple = '\r';
                break;
            case 't':
                simple = '\t';
                break;
            case 'u':
                break;
            default:
                return fail(error_here(kInvalidEscape));
        }
        if (e != 'u') {
            if (decode) scratch_ += simple;
            run = pos_;
            continue;
        }
        auto hex4 = [&](std::uint32_t& v) -> Status {
            if (pos_ + 4 > n) {
                pos_ = n;
                return fail(error_here(kEofString));
            }
            v = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = hex_value(s_[pos_++]);
                if (h < 0) return fail(error_here(kInvalidEscape));
                v = v * 16 + static_cast<std::uint32_t>(h);
            }
            return {};
        };
        std::uint32_t cp = 0;
        if (auto st = hex4(cp); !st) return st;
        // A low surrogate is valid only as the second half of a pair, and that half is consumed
        // below, so one met here has no partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here(kLoneSurrogate));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ >= n) return fail(error_here(kEofString));
            if (s_[pos_] != '\\') {
                ++pos_;
                return fail(error_here(kUnexpectedEndOfHex));
            }
            ++pos_;
            if (pos_ >= n) return fail(error_here(kEofString));
            if (s_[pos_] != 'u') {
                ++pos_;
                return fail(error_here(kUnexpectedEndOfHex));
            }
            ++pos_;
            std::uint32_t lo = 0;
            if (auto st = hex4(lo); !st) return st;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail(error_here(kLoneSurrogate));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (decode) base::append_utf8(scratch_, static_cast<char32_t>(cp));
        run = pos_;
    }
}

Result<std::string_view> Lexer::read_string() {
    const Peek p = peek();
    if (p == Peek::Eof) return fail(error_peek(kEofValue));
    if (p != Peek::String) return fail(error_peek(kExpectedValue));
    std::string_view out;
    if (auto st = scan_string(out, true); !st) return fail(std::move(st).error());
    return out;
}

// ---- containers ---------------------------------------------------------------------------------

Status Lexer::enter(char) {
    // depth_ holds the levels left, and an opening is refused when only one remains, which bounds
    // the recursion of read_value_rec. The bracket itself has been checked by the caller.
    if (depth_ <= 1) return fail(error_peek(kRecursionLimit));
    --depth_;
    ++pos_;
    first_ = true;
    return {};
}

Status Lexer::enter_object() {
    const Peek p = peek();
    if (p == Peek::Eof) return fail(error_peek(kEofValue));
    if (p != Peek::Object) return fail(error_peek(kExpectedValue));
    return enter('{');
}

Status Lexer::enter_array() {
    const Peek p = peek();
    if (p == Peek::Eof) return fail(error_peek(kEofValue));
    if (p != Peek::Array) return fail(error_peek(kExpectedValue));
    return enter('[');
}

// Reads up to the start of the next key: true when a key follows (pos_ at its quote), false when
// the object closed (brace consumed, level given back).
Result<bool> Lexer::member_prologue() {
    skip_ws();
    if (pos_ >= s_.size()) return fail(error_peek(kEofObject));
    char c = s_[pos_];
    if (c == '}') {
        ++pos_;
        ++depth_;
        // The closed object was an item of the container around it, so the next item there needs a
        // comma: in [{},1] the next_element call after {} must find the comma before the 1.
        first_ = false;
        return false;
    }
    if (first_) {
        first_ = false;
    } else {
        if (c != ',') return fail(error_peek(kExpectedObjectCommaOrEnd));
        ++pos_;
        skip_ws();
        if (pos_ >= s_.size()) return fail(error_peek(kEofValue));
        c = s_[pos_];
        if (c == '}') return fail(error_peek(kTrailingComma));
    }
    if (c != '"') return fail(error_peek(kKeyMustBeString));
    return true;
}

// After a key: marks where it ended and reads the colon that must follow.
Result<bool> Lexer::key_colon() {
    // Recorded before whitespace is skipped, so the error functions for keys point to the key
    // itself and not to the colon.
    key_end_ = pos_;
    skip_ws();
    if (pos_ >= s_.size()) return fail(error_peek(kEofObject));
    if (s_[pos_] != ':') return fail(error_peek(kExpectedColon));
    ++pos_;
    return true;
}

Result<bool> Lexer::next_member(std::string_view& key) {
    auto more = member_prologue();
    if (!more || !*more) return more;
    if (auto st = scan_string(key, true); !st) return fail(std::move(st).error());
    return key_colon();
}

Result<bool> Lexer::next_member_numeric(Number& key) {
    auto more = member_prologue();
    if (!more || !*more) return more;
    // The number is scanned straight from between the quotes, with no escapes decoded and no
    // spaces allowed. The test for a digit or minus gives scan_number its precondition, and a key
    // such as "12x" fails at the x, where the closing quote is due.
    ++pos_;  // opening quote
    if (pos_ >= s_.size() || !(is_digit(s_[pos_]) || s_[pos_] == '-'))
        return fail(error_peek(kKeyMustBeNumber));
    if (auto st = scan_number(key); !st) return fail(std::move(st).error());
    if (pos_ >= s_.size()) return fail(error_here(kEofValue));
    if (s_[pos_] != '"') {
        ++pos_;
        return fail(error_here(kExpectedDoubleQuote));
    }
    ++pos_;
    return key_colon();
}

Result<bool> Lexer::next_element() {
    skip_ws();
    if (pos_ >= s_.size()) return fail(error_peek(kEofList));
    const char c = s_[pos_];
    if (c == ']') {
        ++pos_;
        ++depth_;
        first_ = false;
        return false;
    }
    // True doesn't promise a value: [,1] passes here, and the value reader then rejects the comma.
    if (first_) {
        first_ = false;
        return true;
    }
    if (c != ',') return fail(error_peek(kExpectedListCommaOrEnd));
    ++pos_;
    skip_ws();
    if (pos_ >= s_.size()) return fail(error_peek(kEofValue));
    if (s_[pos_] == ']') return fail(error_peek(kTrailingComma));
    return true;
}

// For a caller that has read as many elements as it wants: the array must close now. With [1,2,3]
// after two elements the comma is consumed and the error points to the 3; [1,2,] gets the trailing
// comma message instead.
Status Lexer::end_array_exact() {
    skip_ws();
    if (pos_ >= s_.size()) return fail(error_peek(kEofList));
    const char c = s_[pos_];
    if (c == ']') {
        ++pos_;
        ++depth_;
        first_ = false;
        return {};
    }
    if (c == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') return fail(error_peek(kTrailingComma));
    }
    return fail(error_peek(kTrailingCharacters));
}

Status Lexer::finish() {
    skip_ws();
    if (pos_ < s_.size()) return fail(error_peek(kTrailingCharacters));
    return {};
}

// ---- whole values -------------------------------------------------------------------------------

Status Lexer::skip_value() {
    // Open containers as a byte stack: '[' or '{'. No nesting level is taken.
    std::string stack;
    // Each round starts where a value is due; an opened object has its first key and colon
    // consumed before the next round. depth_, first_ and key_end_ aren't touched, so next_member
    // or next_element carries on after a skipped container as after a scalar. Numbers are checked
    // for form but not converted, so 1e999 passes here although read_value refuses it.
    for (;;) {
        // A value is expected here.
        skip_ws();
        if (pos_ >= s_.size()) return fail(error_peek(kEofValue));
        const char c = s_[pos_];
        bool closed_now = false;
        switch (c) {
            case '[':
                ++pos_;
                skip_ws();
                if (pos_ < s_.size() && s_[pos_] == ']') {
                    ++pos_;
                    closed_now = true;
                } else {
                    stack.push_back('[');
                    continue;
                }
                break;
            case '{':
                ++pos_;
                skip_ws();
                if (pos_ >= s_.size()) return fail(error_peek(kEofObject));
                if (s_[pos_] == '}') {
                    ++pos_;
                    closed_now = true;
                    break;
                } else {
                    if (s_[pos_] != '"') return fail(error_peek(kKeyMustBeString));
                    std::string_view k;
                    if (auto st = scan_string(k, false); !st) return st;
                    skip_ws();
                    if (pos_ >= s_.size()) return fail(error_peek(kEofObject));
                    if (s_[pos_] != ':') return fail(error_peek(kExpectedColon));
                    ++pos_;
                    stack.push_back('{');
                    continue;
                }
            case '"': {
                std::string_view sv;
                if (auto st = scan_string(sv, false); !st) return st;
                break;
            }
            case 'n':
                ++pos_;
                if (auto st = parse_ident("ull"); !st) return st;
                break;
            case 't':
                ++pos_;
                if (auto st = parse_ident("rue"); !st) return st;
                break;
            case 'f':
                ++pos_;
                if (auto st = parse_ident("alse"); !st) return st;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    Number num;
                    if (auto st = scan_number(num); !st) return st;
                    break;
                }
                return fail(error_peek(kExpectedValue));
        }
        (void)closed_now;
        // After a value: close containers or move to the next element / member.
        for (;;) {
            if (stack.empty()) return {};
            skip_ws();
            const bool in_array = stack.back() == '[';
            if (pos_ >= s_.size()) return fail(error_peek(in_array ? kEofList : kEofObject));
            const char d = s_[pos_];
            // A closed container is itself a complete value of the one around it, so the loop goes
            // on with the parent: in [[1]] both closing brackets are consumed here before the
            // stack is empty.
            if (d == (in_array ? ']' : '}')) {
                ++pos_;
                stack.pop_back();
                continue;
            }
            if (d != ',')
                return fail(error_peek(in_array ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
            ++pos_;
            skip_ws();
            if (pos_ >= s_.size()) return fail(error_peek(kEofValue));
            if (s_[pos_] == (in_array ? ']' : '}')) return fail(error_peek(kTrailingComma));
            if (!in_array) {
                if (s_[pos_] != '"') return fail(error_peek(kKeyMustBeString));
                std::string_view k;
                if (auto st = scan_string(k, false); !st) return st;
                skip_ws();
                if (pos_ >= s_.size()) return fail(error_peek(kEofObject));
                if (s_[pos_] != ':') return fail(error_peek(kExpectedColon));
                ++pos_;
            }
            break;  // the next value
        }
    }
}

Result<Value> Lexer::read_value(ParseMode mode) {
    // Nested containers change first_, and a failure can leave it set for a container that was
    // given up; the caller gets its own value back.
    const bool saved_first = first_;
    const std::size_t values_mark = values_.size(), members_mark = members_.size();
    auto v = read_value_rec(mode);
    first_ = saved_first;
    if (!v) {
        // A failed read leaves partial runs behind: drop them.
        values_.resize(values_mark);
        members_.resize(members_mark);
    }
    return v;
}

// Containers under construction share two stacks, values_ and members_. Each notes the stack size
// as its mark, pushes its finished children, and at its close moves everything from the mark on
// into the result. In [1,[2,3],4] the inner array has mark 1, takes 2 and 3 off again, and is then
// pushed as a single entry of the outer one. A return on error doesn't unwind the stacks;
// read_value does that.
Result<Value> Lexer::read_value_rec(ParseMode mode) {
    switch (peek()) {
        case Peek::Eof:
            return fail(error_peek(kEofValue));
        case Peek::Other:
            return fail(error_peek(kExpectedValue));
        case Peek::Null:
            ++pos_;
            if (auto st = parse_ident("ull"); !st) return fail(std::move(st).error());
            return Value();
        case Peek::True:
        case Peek::False: {
            auto b = read_bool();
            if (!b) return fail(std::move(b).error());
            return Value(*b);
        }
        case Peek::Number: {
            Number num;
            if (auto st = scan_number(num); !st) return fail(std::move(st).error());
            if (num.cls == Number::Class::U64) return Value(num.u);
            if (num.cls == Number::Class::I64) return Value(num.i);
            auto d = number_to_f64(num.text);
            // number_to_f64 sees only the token, so its message gets its position here, at the
            // last byte of the number.
            if (!d) return fail(error_here(d.error().message));
            return Value(*d);
        }
        case Peek::String: {
            std::string_view sv;
            if (auto st = scan_string(sv, true); !st) return fail(std::move(st).error());
            return Value(std::string(sv));
        }
        case Peek::Array: {
            if (auto st = enter('['); !st) return fail(std::move(st).error());
            const std::size_t mark = values_.size();
            for (;;) {
                auto more = next_element();
                if (!more) return fail(std::move(more).error());
                if (!*more) break;
                auto e = read_value_rec(mode);
                if (!e) return e;
                values_.push_back(std::move(*e));
                first_ = false;
            }
            // Nested arrays have already removed their own runs, so everything from mark to the
            // end belongs to this array.
            Array a(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(mark)),
                    std::make_move_iterator(values_.end()));
            values_.resize(mark);
            return Value(std::move(a));
        }
        case Peek::Object: {
            if (auto st = enter('{'); !st) return fail(std::move(st).error());
            const std::size_t mark = members_.size();
            std::string_view key;
            for (;;) {
                auto more = next_member(key);
                if (!more) return fail(std::move(more).error());
                if (!*more) break;
                // Copied before the value is read, because key may point into scratch_, which the
                // next decoded string overwrites.
                std::string k(key);
                auto e = read_value_rec(mode);
                if (!e) return e;
                first_ = false;
                members_.emplace_back(std::move(k), std::move(*e));
            }
            Object o;
            o.reserve(members_.size() - mark);
            for (std::size_t i = mark; i < members_.size(); ++i)
                o.append(std::move(members_[i].first), std::move(members_[i].second));
            members_.resize(mark);
            // append keeps document order and repeats, and one sort at the end gives the tree
            // form: {"a":1,"a":2} becomes a single member with 2. In Buffered mode both members
            // stay.
            if (mode == ParseMode::Tree) o.sort_unique();
            return Value(std::move(o));
        }
    }
    return fail(error_peek(kExpectedValue));
}

// Turns the value at the cursor into the error for a reader that wanted something else. A scalar
// is consumed, so the position is its last byte; an array or object isn't, and the position is its
// opening bracket. When the scalar itself is malformed, that error is returned in place of the
// type error.
Error Lexer::invalid_type(std::string_view expected) {
    switch (peek()) {
        case Peek::Eof:
            return error_peek(kEofValue);
        case Peek::Other:
            return error_peek(kExpectedValue);
        case Peek::Null:
            ++pos_;
            if (auto st = parse_ident("ull"); !st) return std::move(st).error();
            // The qualifier is needed: inside the class the plain name finds this member, not the
            // free function that builds the text.
            return error_here(json::invalid_type(kFoundNull, expected));
        case Peek::True:
        case Peek::False: {
            auto b = read_bool();
            if (!b) return std::move(b).error();
            return error_here(json::invalid_type(found_bool(*b), expected));
        }
        case Peek::Number: {
            Number num;
            if (auto st = scan_number(num); !st) return std::move(st).error();
            if (num.cls == Number::Class::U64)
                return error_here(json::invalid_type(found_integer(num.u), expected));
            if (num.cls == Number::Class::I64)
                return error_here(json::invalid_type(found_integer(num.i), expected));
            auto d = number_to_f64(num.text);
            if (!d) return error_here(d.error().message);
            return error_here(json::invalid_type(found_float(*d), expected));
        }
        case Peek::String: {
            std::string_view sv;
            if (auto st = scan_string(sv, true); !st) return std::move(st).error();
            return error_here(json::invalid_type(found_string(sv), expected));
        }
        case Peek::Array:
            return error_peek(json::invalid_type(kFoundSequence, expected));
        case Peek::Object:
            return error_peek(json::invalid_type(kFoundMap, expected));
    }
    return error_peek(kExpectedValue);
}

}  // namespace vm::json
