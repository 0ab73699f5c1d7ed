#pragma once
// Token writer over a byte sink, compact or two-space indented.
//
// Compact text: no whitespace; members and elements separated by ","; strings escape only the
// quotation mark, the backslash and the bytes below 0x20 (\b \t \n \f \r, else \u00xx in lower
// case) and write each ill-formed UTF-8 sequence as U+FFFD, so that every text written reads back;
// 64-bit floats in the shortest round-trip digits, positional for decimal exponents -5..15
// with ".0" on whole values (6500.0, 0.00001, -0.0), otherwise 1e+16 / 1.5e-7 form; 32-bit floats
// with their own shortest digits and the window -6..12; NaN and infinities as null.
//
//   std::string out;
//   json::BufferSink sink(out);
//   json::Writer w(sink);
//   w.begin_object(); w.key("hue"); w.f64(10); w.end_object();   // {"hue":10.0}
//
// Sinks provide put(char), write(const char*, size_t) and status(). Only StreamSink can fail; its
// error is sticky: once a write failed nothing further reaches the stream, and status() reports it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <json/error.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace vm::json {

// ---- number and string forms ---------------------------------------------------------------

// Buffer size that every number formatter below fits in.
inline constexpr std::size_t kNumberBuffer = 40;

// Writes the f64 form of v into buf (at least kNumberBuffer bytes); returns the end. "null" for a
// non-finite v.
char* format_f64(double v, char* buf) noexcept;
// The f32 form (shortest digits of the 32-bit value, positional for exponents -6..12).
char* format_f32(float v, char* buf) noexcept;
char* format_u64(std::uint64_t v, char* buf) noexcept;
char* format_i64(std::int64_t v, char* buf) noexcept;

std::string f64_text(double v);
std::string f32_text(float v);

// Appends the JSON string (quotes included) of s to out.
void append_quoted(std::string& out, std::string_view s);

// ---- sinks ------------------------------------------------------------------------------------

// Appends to a std::string that grows as needed. Never fails.
class BufferSink {
  public:
    explicit BufferSink(std::string& out) noexcept : out_(&out) {}
    void put(char c) { out_->push_back(c); }
    void write(const char* p, std::size_t n) { out_->append(p, n); }
    Status status() const noexcept { return {}; }
    std::string& buffer() noexcept { return *out_; }

  private:
    std::string* out_;
};

// Folds every byte into one 64-bit FNV-1a state (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3). Never fails.
class FnvSink {
  public:
    static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    void put(char c) noexcept {
        h_ ^= static_cast<unsigned char>(c);
        h_ *= kPrime;
    }
    void write(const char* p, std::size_t n) noexcept {
        std::uint64_t h = h_;
        for (std::size_t i = 0; i < n; ++i) {
            h ^= static_cast<unsigned char>(p[i]);
            h *= kPrime;
        }
        h_ = h;
    }
    Status status() const noexcept { return {}; }
    std::uint64_t hash() const noexcept { return h_; }

  private:
    std::uint64_t h_ = kOffsetBasis;
};

// FNV-1a 64 of a byte string.
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

// A byte stream the StreamSink flushes into: writes all bytes or returns an error.
using ByteOutput = std::function<Status(std::string_view)>;

// Buffered writer over a ByteOutput. Pieces go through a buffer of `capacity` bytes (1 MiB by
// default); when a piece does not fit, the buffer is written out first, and a piece larger than
// the whole buffer goes to the output directly. The first output error is kept (sticky): later
// writes do nothing and status() returns it. Call flush() at the end.
class StreamSink {
  public:
    static constexpr std::size_t kDefaultCapacity = 1u << 20;  // 1 MiB
    explicit StreamSink(ByteOutput out, std::size_t capacity = kDefaultCapacity);
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    void put(char c) {
        if (len_ < cap_)
            buf_[len_++] = c;
        else
            write(&c, 1);
    }
    void write(const char* p, std::size_t n);
    // Writes the buffered bytes out; returns the sticky status.
    Status flush();
    Status status() const { return ok_ ? Status{} : Status(fail(error_)); }
    std::size_t buffered() const noexcept { return len_; }

  private:
    ByteOutput out_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool ok_ = true;
    Error error_;
};

// ---- the writer -------------------------------------------------------------------------------

enum class Style : std::uint8_t { Compact, Indented };

template <class Sink>
class Writer {
  public:
    explicit Writer(Sink& sink, Style style = Style::Compact) noexcept : sink_(&sink), style_(style) {}

    Sink& sink() noexcept { return *sink_; }
    Style style() const noexcept { return style_; }
    Status status() const { return sink_->status(); }

    void begin_object() {
        before_value();
        sink_->put('{');
        ++depth_;
        first_ = true;
    }
    void end_object() { close('}'); }
    void begin_array() {
        before_value();
        sink_->put('[');
        ++depth_;
        first_ = true;
    }
    void end_array() { close(']'); }

    // A member key; the next call writes its value.
    void key(std::string_view k) {
        separator();
        string_body(k);
        if (style_ == Style::Indented)
            sink_->write(": ", 2);
        else
            sink_->put(':');
        after_key_ = true;
    }

    void null() {
        before_value();
        sink_->write("null", 4);
    }
    void boolean(bool b) {
        before_value();
        if (b)
            sink_->write("true", 4);
        else
            sink_->write("false", 5);
    }
    void u64(std::uint64_t v) {
        before_value();
        char buf[kNumberBuffer];
        sink_->write(buf, static_cast<std::size_t>(format_u64(v, buf) - buf));
    }
    void i64(std::int64_t v) {
        before_value();
        char buf[kNumberBuffer];
        sink_->write(buf, static_cast<std::size_t>(format_i64(v, buf) - buf));
    }
    void f64(double v) {
        before_value();
        char buf[kNumberBuffer];
        sink_->write(buf, static_cast<std::size_t>(format_f64(v, buf) - buf));
    }
    void f32(float v) {
        before_value();
        char buf[kNumberBuffer];
        sink_->write(buf, static_cast<std::size_t>(format_f32(v, buf) - buf));
    }
    void string(std::string_view s) {
        before_value();
        string_body(s);
    }
    // A value already in JSON text form, written as it is.
    void raw(std::string_view json_text) {
        before_value();
        sink_->write(json_text.data(), json_text.size());
    }

  private:
    void separator() {
        if (!first_) sink_->put(',');
        first_ = false;
        if (style_ == Style::Indented && depth_ > 0) newline();
    }
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (depth_ > 0) separator();
    }
    void close(char c) {
        --depth_;
        if (style_ == Style::Indented && !first_) newline();
        sink_->put(c);
        first_ = false;
    }
    void newline() {
        sink_->put('\n');
        for (int i = 0; i < depth_; ++i) sink_->write("  ", 2);
    }
    void string_body(std::string_view s);

    Sink* sink_;
    Style style_;
    int depth_ = 0;
    bool first_ = true;
    bool after_key_ = false;
};

namespace detail {
inline constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence that starts at p (a byte of 0x80 or more): 2 to 4, or 0
// when it is ill-formed, with `bad` set to the length of its maximal ill-formed prefix (what one
// U+FFFD replaces).
int utf8_sequence(const unsigned char* p, const unsigned char* end, int& bad) noexcept;

// Escaped body of a JSON string with its quotes, in chunks: calls emit(ptr, len) for each run.
// Bytes that are not well-formed UTF-8 are written as U+FFFD, one per maximal ill-formed
// sequence, so whatever is written reads back.
template <class Emit>
void escape_string(std::string_view s, Emit&& emit) {
    static constexpr char kHex[] = "0123456789abcdef";
    emit("\"", 1);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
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
                p += n;
                continue;
            }
            if (p != run) emit(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            emit(kReplacement, 3);
            p += bad;
            run = p;
            continue;
        }
        if (p != run) emit(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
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
}  // namespace detail

template <class Sink>
void Writer<Sink>::string_body(std::string_view s) {
    detail::escape_string(s, [this](const char* p, std::size_t n) { sink_->write(p, n); });
}

class Value;
// Writes a value: keys in the object's stored order (byte order for a tree).
template <class Sink>
void write_value(Writer<Sink>& w, const Value& v);

}  // namespace vm::json

#include <json/value.hpp>

namespace vm::json {
template <class Sink>
void write_value(Writer<Sink>& w, const Value& v) {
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
}  // namespace vm::json
