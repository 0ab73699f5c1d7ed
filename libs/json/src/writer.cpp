#include <json/writer.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

namespace vm::json {

namespace {

// Lays out sign, the shortest digits d[0..n) and the decimal exponent k of the first digit.
char* layout(bool neg, const char* d, int n, int k, int lo, int hi, char* out) noexcept {
    if (neg) *out++ = '-';
    if (k >= lo && k <= hi) {
        if (k >= n - 1) {
            std::memcpy(out, d, static_cast<std::size_t>(n));
            out += n;
            for (int i = 0; i < k - n + 1; ++i) *out++ = '0';
            *out++ = '.';
            *out++ = '0';
        } else if (k >= 0) {
            std::memcpy(out, d, static_cast<std::size_t>(k + 1));
            out += k + 1;
            *out++ = '.';
            std::memcpy(out, d + k + 1, static_cast<std::size_t>(n - k - 1));
            out += n - k - 1;
        } else {
            *out++ = '0';
            *out++ = '.';
            for (int i = 0; i < -k - 1; ++i) *out++ = '0';
            std::memcpy(out, d, static_cast<std::size_t>(n));
            out += n;
        }
        return out;
    }
    *out++ = d[0];
    if (n > 1) {
        *out++ = '.';
        std::memcpy(out, d + 1, static_cast<std::size_t>(n - 1));
        out += n - 1;
    }
    *out++ = 'e';
    *out++ = k < 0 ? '-' : '+';
    unsigned ak = static_cast<unsigned>(k < 0 ? -k : k);
    char e[8];
    int m = 0;
    do {
        e[m++] = static_cast<char>('0' + ak % 10);
        ak /= 10;
    } while (ak);
    while (m) *out++ = e[--m];
    return out;
}

// Shortest scientific text from to_chars, taken apart into digits and exponent.
template <class F>
char* format_float(F v, int lo, int hi, char* buf) noexcept {
    if (!std::isfinite(v)) {
        std::memcpy(buf, "null", 4);
        return buf + 4;
    }
    if (v == 0) {
        if (std::signbit(v)) {
            std::memcpy(buf, "-0.0", 4);
            return buf + 4;
        }
        std::memcpy(buf, "0.0", 3);
        return buf + 3;
    }
    char sci[48];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    const bool neg = *p == '-';
    if (neg) ++p;
    char digits[24];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[n++] = *p++;
    }
    ++p;  // 'e'
    const bool eneg = *p == '-';
    ++p;  // sign
    int k = 0;
    while (p < r.ptr) k = k * 10 + (*p++ - '0');
    if (eneg) k = -k;
    return layout(neg, digits, n, k, lo, hi, buf);
}

}  // namespace

char* format_f64(double v, char* buf) noexcept { return format_float(v, -5, 15, buf); }
char* format_f32(float v, char* buf) noexcept { return format_float(v, -6, 12, buf); }

char* format_u64(std::uint64_t v, char* buf) noexcept { return std::to_chars(buf, buf + kNumberBuffer, v).ptr; }
char* format_i64(std::int64_t v, char* buf) noexcept { return std::to_chars(buf, buf + kNumberBuffer, v).ptr; }

std::string f64_text(double v) {
    char buf[kNumberBuffer];
    return std::string(buf, format_f64(v, buf));
}

std::string f32_text(float v) {
    char buf[kNumberBuffer];
    return std::string(buf, format_f32(v, buf));
}

void append_quoted(std::string& out, std::string_view s) {
    detail::escape_string(s, [&out](const char* p, std::size_t n) { out.append(p, n); });
}

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
    FnvSink f;
    f.write(bytes.data(), bytes.size());
    return f.hash();
}

StreamSink::StreamSink(ByteOutput out, std::size_t capacity)
    : out_(std::move(out)), buf_(new char[capacity ? capacity : 1]), cap_(capacity ? capacity : 1) {}

void StreamSink::write(const char* p, std::size_t n) {
    if (!ok_) return;
    if (n <= cap_ - len_) {
        std::memcpy(buf_.get() + len_, p, n);
        len_ += n;
        return;
    }
    if (len_ > 0) {
        auto st = out_(std::string_view(buf_.get(), len_));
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
