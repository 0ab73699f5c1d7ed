/*
 * Produces JSON text: it formats numbers, escapes strings, writes tokens and walks a whole value
 * recursively. The number formatters fill a caller's buffer and return the end of the text without
 * a terminator, so token methods can format straight into reserved output space. Strings are
 * emitted in runs, broken only where a byte must be escaped or replaced. At the far end, a stream
 * sink gathers bytes into blocks for an output callback and holds on to the first error, after
 * which further bytes are dropped.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <json/value.hpp>
#include <json/writer.hpp>

namespace vm::json {

namespace {

// Shortest scientific text from to_chars ("d.ddde+XX"), laid out again: positional for decimal
// exponents lo..hi, otherwise the exponent without leading zeros and with its sign.
template <class F>
char* format_float(F v, int lo, int hi, char* out) noexcept {
    if (!std::isfinite(v)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    // Zero is handled apart because -0.0 == 0 holds; signbit is what tells them apart.
    if (v == 0) {
        if (std::signbit(v)) {
            std::memcpy(out, "-0.0", 4);
            return out + 4;
        }
        std::memcpy(out, "0.0", 3);
        return out + 3;
    }
    // Digit runs are copied 17 bytes at a time (the most a double has) and the end pointer is then
    // set by the real count: both buffers have room (sci 48 bytes, out kNumberBuffer).
    constexpr std::size_t kRun = 17;
    // Zero-filled because the fixed-size copies below read past the digits, and those bytes must
    // be initialised.
    char sci[48] = {};
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    const char first = *p++;
    const char* rest = p;
    // Without a point, as in "5e+00", p stays on the 'e' and nrest becomes 0.
    if (*p == '.') {
        ++rest;
        p = rest;
        while (*p != 'e') ++p;
    }
    const int nrest = static_cast<int>(p - rest);  // digits after the first
    ++p;                                           // 'e'
    // The scientific format includes an exponent sign even when it is '+', so one character is
    // consumed either way.
    const bool eneg = *p++ == '-';
    int k = 0;
    while (p < end) k = k * 10 + (*p++ - '0');
    if (eneg) k = -k;

    if (k >= lo && k <= hi) {
        // 1500 arrives as "1.5e+03": k is 3 and nrest 1, so "15" gets two zeros and then ".0".
        if (k >= nrest) {  // all digits before the point
            *out++ = first;
            std::memcpy(out, rest, kRun);
            out += nrest;
            for (int i = nrest; i < k; ++i) *out++ = '0';
            *out++ = '.';
            *out++ = '0';
        } else if (k >= 0) {
            *out++ = first;
            // 12.5 arrives as "1.25e+01": k is 1, so one digit of "25" stays before the point. The
            // point and second copy overwrite the surplus bytes of this one.
            std::memcpy(out, rest, kRun);
            out += k;
            *out++ = '.';
            std::memcpy(out, rest + k, kRun);
            out += nrest - k;
        } else {
            *out++ = '0';
            *out++ = '.';
            // 0.0025 arrives as "2.5e-03": k is -3, giving two zeros after "0." and then "25".
            for (int i = 0; i < -k - 1; ++i) *out++ = '0';
            *out++ = first;
            std::memcpy(out, rest, kRun);
            out += nrest;
        }
        return out;
    }
    *out++ = first;
    // A lone digit gets no point, so 1e20 is written "1e+20".
    if (nrest > 0) {
        *out++ = '.';
        std::memcpy(out, rest, kRun);
        out += nrest;
    }
    *out++ = 'e';
    *out++ = k < 0 ? '-' : '+';
    const unsigned ak = static_cast<unsigned>(k < 0 ? -k : k);
    // Three digits are enough for a double's exponent. The tens test also holds for 308, so its
    // middle zero is kept.
    if (ak >= 100) *out++ = static_cast<char>('0' + ak / 100);
    if (ak >= 10) *out++ = static_cast<char>('0' + ak / 10 % 10);
    *out++ = static_cast<char>('0' + ak % 10);
    return out;
}

}  // namespace

char* format_f64(double v, char* buf) noexcept {
    // 1e15 is written "1000000000000000.0" and 1e16 "1e+16"; 0.00001 stays positional while
    // 0.000001 becomes "1e-6".
    return format_float(v, -5, 15, buf);
}
char* format_f32(float v, char* buf) noexcept {
    // The float is not widened first, so 0.1f gives "0.1" rather than the longer digits of its
    // double value.
    return format_float(v, -6, 12, buf);
}

char* format_u64(std::uint64_t v, char* buf) noexcept {
    // The error code is not read, so kNumberBuffer must hold at least 20 characters, the longest
    // 64-bit integer text, sign included.
    return std::to_chars(buf, buf + kNumberBuffer, v).ptr;
}
char* format_i64(std::int64_t v, char* buf) noexcept {
    return std::to_chars(buf, buf + kNumberBuffer, v).ptr;
}

std::string f64_text(double v) {
    char buf[kNumberBuffer];
    return std::string(buf, format_f64(v, buf));
}

std::string f32_text(float v) {
    char buf[kNumberBuffer];
    return std::string(buf, format_f32(v, buf));
}

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence that starts at p (a byte of 0x80 or more): 2 to 4, or 0
// when it is ill-formed, with `bad` set to the length of its maximal ill-formed prefix (what one
// U+FFFD replaces).
int utf8_sequence(const unsigned char* p, const unsigned char* end, int& bad) noexcept {
    // Ranges of the second byte after each lead byte (Unicode table 3-7); later bytes 80..BF.
    const unsigned c = p[0];
    int need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Reached by a continuation byte without a lead (80..BF) and by C0, C1 and F5..FF, which
        // start no well-formed sequence.
        bad = 1;
        return 0;
    }
    for (int i = 1; i <= need; ++i) {
        // The end test comes first, so a cut-off sequence is not read past the input. For E2 82 41
        // the third byte fails, bad is 2, and 41 is left to be read as 'A'.
        if (p + i >= end || p[i] < lo || p[i] > hi) {
            bad = i;
            return 0;
        }
        // Only the second byte has a narrowed range; the ones after it use the full one.
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

// Escaped body of a JSON string with its quotes, in runs: calls emit(ptr, len) for each. Bytes
// that are not well-formed UTF-8 are written as U+FFFD, one per maximal ill-formed sequence, so
// whatever is written reads back.
template <class Emit>
void escape_string(std::string_view s, Emit&& emit) {
    static constexpr char kHex[] = "0123456789abcdef";
    emit("\"", 1);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    // Bytes from run up to p are accepted but not yet emitted. Whatever breaks the run must emit
    // them first, or the output would lose its order.
    const auto* run = p;
    while (p != end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            int bad = 0;
            const int n = utf8_sequence(p, end, bad);
            if (n > 0) {
                // A well-formed sequence stays in the run and is copied unchanged.
                p += n;
                continue;
            }
            if (p != run) emit(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            emit(kReplacement, 3);
            // bad is at least 1 after a failure, so the loop moves on.
            p += bad;
            run = p;
            continue;
        }
        if (p != run) emit(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        // The new run starts after the escaped byte, which would otherwise be written a second
        // time unescaped.
        run = ++p;
        switch (c) {
            case '"':
                emit("\\\"", 2);
                break;
            case '\\':
                emit("\\\\", 2);
                break;
            case 0x08:
                emit("\\b", 2);
                break;
            case 0x09:
                emit("\\t", 2);
                break;
            case 0x0A:
                emit("\\n", 2);
                break;
            case 0x0C:
                emit("\\f", 2);
                break;
            case 0x0D:
                emit("\\r", 2);
                break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                emit(u, 6);
            }
        }
    }
    if (p != run) emit(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    emit("\"", 1);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    // Appends, so text already in out stays in front.
    escape_string(s, [&out](const char* p, std::size_t n) { out.append(p, n); });
}

void TokenWriter::string_body(std::string_view s) {
    // The surrounding quotes are written here too, so callers add none.
    escape_string(s, [this](const char* p, std::size_t n) { append(p, n); });
}

void TokenWriter::null() {
    // The value methods share this frame: before_value(), the text, then done().
    before_value();
    append("null", 4);
    done();
}
void TokenWriter::boolean(bool b) {
    before_value();
    if (b)
        append("true", 4);
    else
        append("false", 5);
    done();
}
void TokenWriter::u64(std::uint64_t v) {
    before_value();
    // The whole kNumberBuffer is reserved, not just the length of the text: the float formatter
    // may write beyond the end it returns. commit() receives that end.
    char* p = reserve(kNumberBuffer);
    commit(p, format_u64(v, p));
    done();
}
void TokenWriter::i64(std::int64_t v) {
    before_value();
    char* p = reserve(kNumberBuffer);
    commit(p, format_i64(v, p));
    done();
}
void TokenWriter::f64(double v) {
    before_value();
    char* p = reserve(kNumberBuffer);
    // A NaN or infinity comes out as null, so the token is still valid JSON.
    commit(p, format_f64(v, p));
    done();
}
void TokenWriter::f32(float v) {
    before_value();
    char* p = reserve(kNumberBuffer);
    commit(p, format_f32(v, p));
    done();
}
void TokenWriter::string(std::string_view s) {
    before_value();
    string_body(s);
    done();
}
void TokenWriter::raw(std::string_view json_text) {
    // The text is neither escaped nor checked, so the caller must pass one complete JSON value.
    before_value();
    append(json_text.data(), json_text.size());
    done();
}

void TokenWriter::raw(const std::vector<std::string>& json_text) {
    before_value();
    // The pieces are joined with nothing between them and count as one value, so a token may be
    // split across two of them.
    for (const std::string& piece : json_text) append(piece.data(), piece.size());
    done();
}

void TokenWriter::append_long(const char* p, std::size_t n) {
    // Earlier bytes must leave before these, both for order and because the copy below starts at
    // the front of buf_.
    flush();  // (never reached while hashing: append folds at once)
    if (n >= kBufferSize) {
        sink_->consume(p, n);
        return;
    }
    std::memcpy(buf_, p, n);
    len_ = n;
}

void TokenWriter::newline() {
    put('\n');
    for (int i = 0; i < depth_; ++i) append("  ", 2);
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void write_value(TokenWriter& w, const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            w.null();
            break;
        case Kind::Bool:
            w.boolean(v.as_bool());
            break;
        case Kind::U64:
            w.u64(v.as_u64());
            break;
        case Kind::I64:
            w.i64(v.as_i64());
            break;
        case Kind::F64:
            w.f64(v.as_f64());
            break;
        case Kind::String:
            w.string(v.as_string());
            break;
        case Kind::Array:
            w.begin_array();
            for (const Value& e : v.as_array()) write_value(w, e);
            w.end_array();
            break;
        case Kind::Object:
            w.begin_object();
            for (const auto& [k, e] : v.as_object()) {
                w.key(k);
                write_value(w, e);
            }
            w.end_object();
            break;
    }
}

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
    FnvSink f;
    f.write(bytes.data(), bytes.size());
    return f.hash();
}

// A capacity of 0 is raised to 1, so the buffer has at least one byte.
StreamSink::StreamSink(ByteOutput out, std::size_t capacity)
    : out_(std::move(out)), buf_(new char[capacity ? capacity : 1]), cap_(capacity ? capacity : 1) {}

void StreamSink::write(const char* p, std::size_t n) {
    if (!ok_) return;
    // len_ stays within cap_, so the subtraction cannot wrap, whereas len_ + n could.
    if (n <= cap_ - len_) {
        std::memcpy(buf_.get() + len_, p, n);
        len_ += n;
        return;
    }
    // With a capacity of 8 and 5 bytes held, a write of 4 sends the 5 and buffers the 4; a write
    // of 20 sends the 5 and then passes the 20 on directly.
    if (len_ > 0) {
        auto st = out_(std::string_view(buf_.get(), len_));
        // Cleared before the result is checked, so a failed block is not sent again.
        len_ = 0;
        if (!st) {
            ok_ = false;
            error_ = std::move(st).error();
            return;
        }
    }
    if (n > cap_) {
        auto st = out_(std::string_view(p, n));
        if (!st) {
            ok_ = false;
            error_ = std::move(st).error();
        }
        return;
    }
    std::memcpy(buf_.get(), p, n);
    len_ = n;
}

// write() returns nothing and may leave bytes buffered, so call this after the last write to send
// them and learn of an earlier failure. After an error it sends nothing.
Status StreamSink::flush() {
    if (ok_ && len_ > 0) {
        auto st = out_(std::string_view(buf_.get(), len_));
        len_ = 0;
        if (!st) {
            ok_ = false;
            error_ = std::move(st).error();
        }
    }
    return status();
}

}  // namespace vm::json
