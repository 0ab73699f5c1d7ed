/*
 * Parses Lua data text into a tree of Lua values without running any of it. parse_lua checks the
 * size, steps over a leading `return` or `name =`, and hands over to LuaParser::value, which picks
 * a reader by the first character and is called again for nested values. The readers share one
 * position, `pos`, which moves forward except where a name has to be read again as a value. Errors
 * come back as text and end the parse, and what follows the first value is not read.
 */
#include <fmt/format.h>

#include <base/depth_cap.hpp>
#include <base/utf8.hpp>
#include <charconv>
#include <cstdint>
#include <formats/lua.hpp>
#include <limits>
#include <optional>
#include <utility>

#include "foreign/numbers.hpp"

namespace vm::formats::preset_import {

Lua Lua::make_bool(bool b) {
    Lua v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}
Lua Lua::make_number(double n) {
    Lua v;
    v.kind = Kind::Number;
    v.number = n;
    return v;
}
Lua Lua::make_string(std::string s) {
    Lua v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return v;
}
Lua Lua::make_table() {
    Lua v;
    v.kind = Kind::Table;
    return v;
}

// Scans in source order, so with a repeated name the first entry is returned: for `{a=1, a=2}`
// that is 1. The pointer refers into this table and lasts only as long as its fields are left
// alone.
const Lua* Lua::field(std::string_view name) const noexcept {
    for (const auto& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

bool operator==(const Lua& a, const Lua& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Lua::Kind::Nil:
            return true;
        case Lua::Kind::Bool:
            return a.boolean == b.boolean;
        case Lua::Kind::Number:
            // NaN is unequal to itself, so the second test makes two NaN values count as the same
            // and a tree holding one still equals its copy.
            return a.number == b.number || (a.number != a.number && b.number != b.number);
        case Lua::Kind::String:
            return a.text == b.text;
        case Lua::Kind::Table:
            // Compares in order, recursing through this operator; the same fields in another order
            // make the tables unequal.
            return a.items == b.items && a.fields == b.fields;
    }
    return false;
}

namespace {

constexpr int kMaxEscapeDigits = 3;
constexpr unsigned kByteMax = 255;
constexpr int kDecimal = 10;
constexpr int kHex = 16;

bool is_lua_blank(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool is_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
// Gives -1 for any other character, which number() uses to find the end of the digits.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + kDecimal;
    if (c >= 'A' && c <= 'F') return c - 'A' + kDecimal;
    return -1;
}

// Collected bytes as text: valid UTF-8 is taken as it is, each invalid sequence becomes U+FFFD.
std::string decoded(std::string bytes) {
    if (base::is_utf8(bytes)) return bytes;
    return base::utf8_lossy(bytes);
}

using Result = base::expected<Lua, std::string>;

class LuaParser {
  public:
    explicit LuaParser(std::string_view text) : s_(text) {}

    std::size_t pos = 0;

    Result fail(std::string_view message) const {
        return base::unexpected(fmt::format("{} at byte {}", message, pos));
    }
    // Leaves out the byte position that fail() adds.
    static Result fail_plain(std::string_view message) { return base::unexpected(std::string(message)); }

    bool at_end() const noexcept { return pos >= s_.size(); }
    char peek() const noexcept { return s_[pos]; }

    // Loops because blanks and comments can alternate. A line comment stops at its newline, which
    // the next round skips as a blank.
    void skip_ws() {
        while (pos < s_.size()) {
            const char c = s_[pos];
            if (is_lua_blank(c)) {
                ++pos;
                continue;
            }
            if (c == '-' && pos + 1 < s_.size() && s_[pos + 1] == '-') {
                pos += 2;
                if (const auto level = long_bracket_level()) {
                    // A long comment without its closing bracket runs to the end of the text.
                    if (!long_string(*level)) pos = s_.size();
                    continue;
                }
                while (pos < s_.size() && s_[pos] != '\n') ++pos;
                continue;
            }
            return;
        }
    }

    // A run that starts with a digit is no name, yet `pos` has already moved past it. Callers that
    // go on after an empty result must restore the position themselves.
    std::optional<std::string_view> ident() {
        const auto start = pos;
        while (pos < s_.size() && is_name_char(s_[pos])) ++pos;
        if (pos == start || is_digit(s_[start])) return std::nullopt;
        return s_.substr(start, pos - start);
    }

    // The number of "=" of a long bracket opening at the position, when one does.
    std::optional<std::size_t> long_bracket_level() const {
        if (pos >= s_.size() || s_[pos] != '[') return std::nullopt;
        std::size_t i = pos + 1;
        while (i < s_.size() && s_[i] == '=') ++i;
        // For `[==[` the second bracket is 3 places on, giving 3 - 1 = 2; `[[` gives 0.
        if (i < s_.size() && s_[i] == '[') return i - pos - 1;
        return std::nullopt;
    }

    // A long-bracket string or comment; the position is at its opening bracket.
    base::expected<std::string, std::string> long_string(std::size_t level) {
        // Skips both brackets and the signs between them. As in Lua, a newline directly after the
        // opening is not part of the string, and backslashes inside have no special meaning.
        pos += level + 2;
        if (pos < s_.size() && s_[pos] == '\n') ++pos;
        std::string close = "]";
        close.append(level, '=');
        close.push_back(']');
        const auto end = s_.find(close, pos);
        if (end == std::string_view::npos) return base::unexpected(std::string("unterminated long string"));
        std::string content(s_.substr(pos, end - pos));
        pos = end + close.size();
        return decoded(std::move(content));
    }

    // All recursion passes through here, so tables, minus signs and call forms all count towards
    // the one depth limit. Calling value_inner directly would bypass it.
    Result value() {
        return depth_.nest([&] { return value_inner(); },
                           [&] { return fail("Lua settings exceed nesting limit"); });
    }

  private:
    std::string_view s_;
    base::DepthCap depth_{kLuaMaxDepth};

    Result value_inner() {
        skip_ws();
        if (at_end()) return fail("unexpected end");
        const char c = peek();
        if (c == '"' || c == '\'') return quoted(c);
        // A double minus cannot arrive here, as skip_ws has already taken it as a comment.
        if (c == '-') return negation();
        if (c == '[') {
            // A bracket that opens no long string falls through to name(), which reports an
            // unexpected character.
            if (const auto level = long_bracket_level()) {
                auto text = long_string(*level);
                if (!text) return base::unexpected(std::move(text.error()));
                return Lua::make_string(std::move(*text));
            }
        }
        if (c == '{') return table();
        if (is_digit(c) || c == '.') return number();
        return name();
    }

    // Copies plain runs whole and handles escapes between them. Decoding waits for the closing
    // quote, when all bytes are known.
    Result quoted(char quote) {
        ++pos;
        std::string bytes;
        while (true) {
            const auto run = pos;
            while (pos < s_.size() && s_[pos] != quote && s_[pos] != '\\') ++pos;
            bytes.append(s_.substr(run, pos - run));
            if (at_end()) return fail("unterminated string");
            if (s_[pos] == quote) {
                ++pos;
                return Lua::make_string(decoded(std::move(bytes)));
            }
            ++pos;  // the backslash
            if (at_end()) return fail_plain("bad escape");
            const char e = s_[pos];
            if (is_digit(e)) {
                unsigned v = 0;
                // Starts at the first digit, as `pos` has not moved past it yet, and takes at most
                // three: `\0651` gives 65 and then a plain 1, so "A1". Values above 255 are
                // clamped to fit a byte.
                for (int n = 0; n < kMaxEscapeDigits && pos < s_.size() && is_digit(s_[pos]); ++n, ++pos) {
                    v = v * kDecimal + static_cast<unsigned>(s_[pos] - '0');
                }
                bytes.push_back(static_cast<char>(std::min(v, kByteMax)));
                continue;
            }
            ++pos;
            if (e == 'n' || e == '\n')
                bytes.push_back('\n');
            else if (e == 'r')
                bytes.push_back('\r');
            else if (e == 't')
                bytes.push_back('\t');
            else
                bytes.push_back(e);
        }
    }

    Result negation() {
        ++pos;
        skip_ws();
        auto v = value();
        if (!v) return v;
        // The operand may be any value, so its kind is known only after it is parsed.
        if (v->kind != Lua::Kind::Number) return fail("bad negation");
        v->number = -v->number;
        return v;
    }

    // Named and bracketed entries go to `fields`, the rest to `items`. Separators are skipped
    // wherever an entry could start, so repeated, trailing and absent ones are all accepted.
    Result table() {
        ++pos;
        Lua t = Lua::make_table();
        while (true) {
            skip_ws();
            if (at_end()) return fail("unterminated table");
            const char c = peek();
            if (c == ',' || c == ';') {
                ++pos;
                continue;
            }
            if (c == '}') {
                ++pos;
                return t;
            }
            // `[[text]]` is a string item and not a key, so a long bracket is left to value().
            if (c == '[' && !long_bracket_level()) {
                ++pos;
                auto key = value();
                if (!key) return key;
                skip_ws();
                if (at_end() || peek() != ']') return fail("expected ]");
                ++pos;
                skip_ws();
                if (at_end() || peek() != '=') return fail("expected =");
                ++pos;
                auto v = value();
                if (!v) return v;
                // A numeric key becomes a text name, so `{[1]=5}` fills `fields` and leaves
                // `items` empty. With a key of another kind, or a number that has no text form,
                // the value is still parsed to move past it and then dropped.
                if (key->kind == Lua::Kind::Number) {
                    if (auto name = foreign::number_text(key->number))
                        t.fields.push_back({std::move(*name), std::move(*v)});
                } else if (key->kind == Lua::Kind::String) {
                    t.fields.push_back({std::move(key->text), std::move(*v)});
                }
                continue;
            }
            const auto start = pos;
            if (const auto name = ident()) {
                skip_ws();
                // One character of lookahead keeps `==` from being taken for an assignment.
                if (!at_end() && peek() == '=' && (pos + 1 >= s_.size() || s_[pos + 1] != '=')) {
                    ++pos;
                    auto v = value();
                    if (!v) return v;
                    t.fields.push_back({std::string(*name), std::move(*v)});
                    continue;
                }
            }
            // The word was not a key, as with `{true}`, or was no name at all, as with `{10}`.
            // Both are read again from their start as a value.
            pos = start;
            auto item = value();
            if (!item) return item;
            t.items.push_back(std::move(*item));
        }
    }

    Result number() {
        if (s_[pos] == '0' && pos + 1 < s_.size() && (s_[pos + 1] == 'x' || s_[pos + 1] == 'X')) {
            pos += 2;
            const auto start = pos;
            std::uint64_t v = 0;
            bool too_large = false;
            constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            while (pos < s_.size() && hex_digit(s_[pos]) >= 0) {
                const auto d = static_cast<std::uint64_t>(hex_digit(s_[pos]));
                // Tests before multiplying that v * 16 + d stays within the signed 64-bit maximum,
                // so v cannot wrap. `0x1F` gives 1 * 16 + 15 = 31, while 0x8000000000000000 fails
                // at its last digit. Once the limit is passed, the remaining digits are only
                // skipped.
                if (v > (kMax - d) / kHex) too_large = true;
                if (!too_large) v = v * kHex + d;
                ++pos;
            }
            if (pos == start) return fail_plain("cannot parse integer from empty string");
            if (too_large) return fail_plain("number too large to fit in target type");
            return Lua::make_number(static_cast<double>(v));
        }
        const auto start = pos;
        while (pos < s_.size()) {
            const char c = s_[pos];
            if (is_digit(c) || c == '.' || c == 'e' || c == 'E') {
                // A sign belongs to the run only straight after an exponent letter: `1e-5` is one
                // run, but `1-5` stops after the 1. Looking back one character is in range, since
                // the first character is a digit or a point.
                ++pos;
            } else if ((c == '+' || c == '-') && (s_[pos - 1] == 'e' || s_[pos - 1] == 'E')) {
                ++pos;
            } else {
                break;
            }
        }
        const auto run = s_.substr(start, pos - start);
        // Digits with an optional fraction and exponent; from_chars alone would also take words
        // such as "inf", which cannot occur in a run that starts with a digit or a point.
        const auto v = foreign::parse_f64(run);
        if (!v) return fail("bad number");
        return Lua::make_number(*v);
    }

    // The fallback of value_inner. A word followed by nothing that looks like an argument gives
    // the same empty value as `nil`.
    Result name() {
        const auto word = ident();
        if (!word) return fail("unexpected character");
        if (*word == "true") return Lua::make_bool(true);
        if (*word == "false") return Lua::make_bool(false);
        if (*word == "nil") return Lua{};
        // A call form: the name is dropped and the argument, if any, is the value.
        skip_ws();
        if (at_end()) return Lua{};
        const char c = peek();
        if (c == '"' || c == '\'' || c == '{') return value();
        if (c == '(') {
            ++pos;
            auto v = value();
            if (!v) return v;
            skip_ws();
            // The closing parenthesis is skipped when it comes next, but its absence is no error.
            if (!at_end() && peek() == ')') ++pos;
            return v;
        }
        return Lua{};
    }
};

}  // namespace

base::expected<Lua, std::string> parse_lua(std::string_view text) {
    if (text.size() > kLuaMaxBytes) return base::unexpected(std::string(kLuaTooLarge));
    LuaParser p(text);
    p.skip_ws();
    const auto start = p.pos;
    if (const auto name = p.ident()) {
        // After `return` the position stays behind the word, so the value is read from there. For
        // `s = {1}` the name and the sign are passed over; for `true` there is no sign, and the
        // word is read again as the value.
        if (*name != "return") {
            p.skip_ws();
            if (!p.at_end() && p.peek() == '=')
                ++p.pos;
            else
                p.pos = start;
        }
    } else {
        p.pos = start;
    }
    return p.value();
}

}  // namespace vm::formats::preset_import
