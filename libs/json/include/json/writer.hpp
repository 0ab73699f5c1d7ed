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
// The writer is one compiled class over every sink: it fills a small buffer of its own and hands
// full buffers to the sink's consume(). Whenever a top-level value is complete (and when the
// writer is flushed or destroyed) every byte has reached the sink, so a sink's contents can be
// used between top-level values. Sinks: BufferSink (a growing std::string), StreamSink (1 MiB
// buffer over a byte output; its error is sticky: once a write failed nothing further reaches the
// output, and status() reports it) and FnvSink (FNV-1a 64 of the bytes, nothing kept).
// `Writer<S>` is the writer typed by its sink (it adds sink() returning S&).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <json/error.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Appends the JSON string (quotes included) of s to out; ill-formed UTF-8 becomes U+FFFD.
void append_quoted(std::string& out, std::string_view s);

// ---- sinks ------------------------------------------------------------------------------------

// Where the writer's bytes go.
class Sink {
  public:
    virtual ~Sink() = default;
    // Takes the next n bytes of the text.
    virtual void consume(const char* p, std::size_t n) = 0;
    // The first failure of the sink, sticky (only StreamSink can fail).
    virtual Status status() const { return {}; }
    // A sink that only hashes its bytes with FNV-1a 64 gives its state here: the writer then folds
    // each token into it as it is written (no buffer; the multiply chain overlaps with the
    // writing) and stores the state back when it flushes.
    std::uint64_t* fnv_state() noexcept { return fnv_; }

  protected:
    std::uint64_t* fnv_ = nullptr;
};

// Appends to a std::string that grows as needed. Never fails.
class BufferSink final : public Sink {
  public:
    explicit BufferSink(std::string& out) noexcept : out_(&out) {}
    void put(char c) { out_->push_back(c); }
    void write(const char* p, std::size_t n) { out_->append(p, n); }
    void consume(const char* p, std::size_t n) override { out_->append(p, n); }
    std::string& buffer() noexcept { return *out_; }

  private:
    std::string* out_;
};

// Folds every byte into one 64-bit FNV-1a state (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3). Never fails.
class FnvSink final : public Sink {
  public:
    static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    FnvSink() noexcept { fnv_ = &h_; }
    FnvSink(const FnvSink&) = delete;
    FnvSink& operator=(const FnvSink&) = delete;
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
    void consume(const char* p, std::size_t n) override { write(p, n); }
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
class StreamSink final : public Sink {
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
    void consume(const char* p, std::size_t n) override { write(p, n); }
    // Writes the buffered bytes out; returns the sticky status.
    Status flush();
    Status status() const override { return ok_ ? Status{} : Status(fail(error_)); }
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

class TokenWriter {
  public:
    static constexpr std::size_t kBufferSize = 512;

    explicit TokenWriter(Sink& sink, Style style = Style::Compact) noexcept
        : sink_(&sink), fnv_(sink.fnv_state()), h_(fnv_ ? *fnv_ : 0), style_(style) {}
    TokenWriter(const TokenWriter&) = delete;
    TokenWriter& operator=(const TokenWriter&) = delete;
    ~TokenWriter() { flush(); }

    Style style() const noexcept { return style_; }
    // Hands the buffered bytes to the sink.
    void flush() {
        if (fnv_) {
            *fnv_ = h_;
            return;
        }
        if (len_ > 0) {
            sink_->consume(buf_, len_);
            len_ = 0;
        }
    }
    // The sink's status once everything written has reached it.
    Status status() {
        flush();
        return sink_->status();
    }
    Sink& sink() {
        flush();
        return *sink_;
    }

    void begin_object() {
        before_value();
        put('{');
        ++depth_;
        first_ = true;
    }
    void end_object() { close('}'); }
    void begin_array() {
        before_value();
        put('[');
        ++depth_;
        first_ = true;
    }
    void end_array() { close(']'); }

    // A member key; the next call writes its value.
    void key(std::string_view k) {
        separator();
        string_body(k);
        if (style_ == Style::Indented)
            append(": ", 2);
        else
            put(':');
        after_key_ = true;
    }

    // A member key whose bytes need no escaping (printable ASCII without quote or backslash), such
    // as a record's declared keys.
    void plain_key(std::string_view k) {
        separator();
        put('"');
        append(k.data(), k.size());
        if (style_ == Style::Indented)
            append("\": ", 3);
        else
            append("\":", 2);
        after_key_ = true;
    }

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);
    void f32(float v);
    void string(std::string_view s);
    // A value already in JSON text form, written as it is.
    void raw(std::string_view json_text);
    // The same for one value's text in pieces that follow one another.
    void raw(const std::vector<std::string>& json_text);

  private:
    void put(char c) {
        if (fnv_) {
            h_ = (h_ ^ static_cast<unsigned char>(c)) * FnvSink::kPrime;
            return;
        }
        if (len_ == kBufferSize) flush();
        buf_[len_++] = c;
    }
    void append(const char* p, std::size_t n) {
        if (fnv_) {
            fold(p, n);
            return;
        }
        if (n <= kBufferSize - len_) {
            std::memcpy(buf_ + len_, p, n);
            len_ += n;
        } else {
            append_long(p, n);
        }
    }
    void append_long(const char* p, std::size_t n);
    void fold(const char* p, std::size_t n) {
        std::uint64_t h = h_;
        for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * FnvSink::kPrime;
        h_ = h;
    }
    // Room for n (at most kBufferSize) bytes at the end of the buffer; commit() keeps what was
    // written there.
    char* reserve(std::size_t n) {
        if (n > kBufferSize - len_) flush();
        return buf_ + len_;
    }
    void commit(const char* p, const char* end) {
        if (fnv_)
            fold(p, static_cast<std::size_t>(end - p));
        else
            len_ += static_cast<std::size_t>(end - p);
    }
    // A complete top-level value reaches the sink at once.
    void done() {
        if (depth_ == 0) flush();
    }
    void separator() {
        if (!first_) put(',');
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
        put(c);
        first_ = false;
        done();
    }
    void newline();
    void string_body(std::string_view s);

    Sink* sink_;
    std::uint64_t* fnv_;  // the FnvSink's state, or null
    std::uint64_t h_;     // the running hash while fnv_ is set
    Style style_;
    int depth_ = 0;
    bool first_ = true;
    bool after_key_ = false;
    std::size_t len_ = 0;
    char buf_[kBufferSize];
};

// The writer typed by its sink: Writer<BufferSink> w(sink); w.sink() is the BufferSink.
template <class S>
class Writer : public TokenWriter {
  public:
    explicit Writer(S& sink, Style style = Style::Compact) noexcept
        : TokenWriter(sink, style), typed_(&sink) {}
    S& sink() {
        flush();
        return *typed_;
    }

  private:
    S* typed_;
};

class Value;
// Writes a value: keys in the object's stored order (byte order for a tree).
void write_value(TokenWriter& w, const Value& v);

}  // namespace vm::json
