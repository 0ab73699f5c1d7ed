#include "control_line.hpp"

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <cerrno>
#include <cstring>

namespace vm::app::control_line {
namespace {

// Length of the Unicode white-space character at the start of `s`, 0 when there is none.
std::size_t white_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && s.size() >= 2) {
        const auto d = static_cast<unsigned char>(s[1]);
        return d == 0x85 || d == 0xa0 ? 2 : 0;
    }
    if (s.size() < 3) return 0;
    const auto d = static_cast<unsigned char>(s[1]);
    const auto e = static_cast<unsigned char>(s[2]);
    if (c == 0xe1 && d == 0x9a && e == 0x80) return 3;  // U+1680
    if (c == 0xe2 && d == 0x80 && (e <= 0x8a || e == 0xa8 || e == 0xa9 || e == 0xaf)) return 3;
    if (c == 0xe2 && d == 0x81 && e == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && d == 0x80 && e == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends `s`, 0 when there is none.
std::size_t white_before_end(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        const std::string_view tail = s.substr(s.size() - n);
        if (white_at(tail) == n) return n;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (const std::size_t n = white_at(s)) s.remove_prefix(n);
    while (const std::size_t n = white_before_end(s)) s.remove_suffix(n);
    return s;
}

}  // namespace

Checked check_line(std::string_view line) {
    if (!base::is_utf8(line))
        return ProtocolError{"not a control request (invalid UTF-8); closing the connection"};
    line = trim_unicode(line);
    if (line.empty()) return Skip{};
    auto parsed = json::parse(line);
    if (!parsed)
        return ProtocolError{
            fmt::format("bad JSON ({}); expected one JSON request object per line; closing the connection",
                        parsed.error().to_string())};
    json::Value& v = *parsed;
    if (!v.is_object())
        return ProtocolError{"not a control request (expected a JSON object); closing the connection"};
    json::Value* method = v.find("method");
    if (method == nullptr || !method->is_string())
        return ProtocolError{"not a control request (missing string `method`); closing the connection"};
    Request r;
    r.method = std::move(method->as_string());
    if (json::Value* p = v.find("params")) {
        r.params = std::move(*p);
    } else {
        r.params = json::Value::object();
    }
    if (json::Value* id = v.find("id")) r.id = std::move(*id);
    return r;
}

std::string protocol_error_line(std::string_view message) {
    json::Value v = json::Value::object();
    v.set("error", std::string(message));
    v.set("ok", false);
    std::string s = json::to_string(v);
    s.push_back('\n');
    return s;
}

std::string reply_line(json::Value reply, const json::Value& id) {
    if (reply.is_object()) reply.set("id", id);
    std::string s = json::to_string(reply);
    s.push_back('\n');
    return s;
}

json::Status write_reply_line(json::Value& reply, const json::Value& id, const json::ByteOutput& out) {
    if (reply.is_object()) reply.set("id", id);
    json::StreamSink sink(out, kReplyPiece);
    {
        json::Writer<json::StreamSink> w(sink);
        json::write_value(w, reply);
    }
    sink.put('\n');
    return sink.flush();
}

LineReader::Status LineReader::read_line(std::string& line) {
    line.clear();
    bool any = false;
    while (true) {
        if (start_ == end_) {
            ssize_t n = 0;
            do {
                n = source_(buffer_, sizeof buffer_);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                error_number = errno;
                return Status::error;
            }
            if (n == 0) return any ? Status::line : Status::end;
            start_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        any = true;
        const char* from = buffer_ + start_;
        const std::size_t avail = end_ - start_;
        const std::size_t room = kMaxLine + 1 - line.size();
        const std::size_t look = std::min(avail, room);
        const void* lf = std::memchr(from, '\n', look);
        if (lf != nullptr) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - from);
            line.append(from, n);
            start_ += n + 1;
            if (line.ends_with('\r')) line.pop_back();
            return Status::line;
        }
        line.append(from, look);
        start_ += look;
        if (line.size() == kMaxLine + 1) return Status::too_long;
    }
}

}  // namespace vm::app::control_line
