/*
 * Checks request lines, writes replies and splits a byte stream into lines for the control
 * channel. A line from LineReader goes to check_line, which yields a request, a skip or the error
 * text that protocol_error_line wraps. Replies leave either as one string from reply_line or in
 * pieces through write_reply_line, which can spread long lists over parallel tasks. Apart from the
 * buffer and positions inside a LineReader, no state is kept between calls.
 */
#include "control_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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
    // The bytes e2 80 80 to e2 80 8a are U+2000 to U+200A; a8, a9 and af give U+2028, U+2029 and
    // U+202F. The open lower bound relies on check_line having validated the UTF-8 first.
    if (c == 0xe2 && d == 0x80 && (e <= 0x8a || e == 0xa8 || e == 0xa9 || e == 0xaf)) return 3;
    if (c == 0xe2 && d == 0x81 && e == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && d == 0x80 && e == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends `s`, 0 when there is none.
std::size_t white_before_end(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        const std::string_view tail = s.substr(s.size() - n);
        // The character must fill the whole tail, or a space followed by other text would count as
        // an ending. For U+3000 the tails 80 and 80 80 give 0, then e3 80 80 gives 3.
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
    // The method, params and id are moved out of the parsed value, which is local and not read
    // again.
    r.method = std::move(method->as_string());
    if (json::Value* p = v.find("params")) {
        r.params = std::move(*p);
    } else {
        r.params = json::Value::object();
    }
    // An id of any JSON type is accepted and handed back unchanged in the reply.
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

namespace {

constexpr std::string_view kResultKey = "result";

// A member's value; a long list is written a wave of items at a time, each wave's runs of items side by
// side into texts of their own that then follow one another.
void write_member(json::TokenWriter& w, const json::Value& v, const SideBySide& side_by_side) {
    if (!side_by_side || !v.is_array() || v.as_array().size() < kSideBySideFrom) {
        json::write_value(w, v);
        return;
    }
    const json::Array& items = v.as_array();
    std::vector<std::string> texts;
    w.begin_array();
    for (std::size_t wave = 0; wave < items.size(); wave += kItemsPerWave) {
        const std::size_t wave_end = std::min(items.size(), wave + kItemsPerWave);
        // Rounded up so that a short last run gets its own task and no run is empty. With 5000
        // items the second wave has 904: (904 + 63) / 64 = 15 tasks, the last with 8 items. The
        // texts are all in place before the tasks start, and each task writes only its own, so no
        // lock is needed.
        texts.assign((wave_end - wave + kItemsPerTask - 1) / kItemsPerTask, std::string());
        side_by_side(texts.size(), [&](std::size_t task) {
            json::BufferSink sink(texts[task]);
            json::Writer<json::BufferSink> run(sink);
            run.begin_array();
            const std::size_t first = wave + task * kItemsPerTask;
            for (std::size_t i = first; i < std::min(wave_end, first + kItemsPerTask); ++i)
                json::write_value(run, items[i]);
            run.end_array();
        });
        // Each run's items without its brackets, the writer putting the commas between the runs.
        for (const std::string& text : texts) w.raw(std::string_view(text).substr(1, text.size() - 2));
    }
    w.end_array();
}

}  // namespace

json::Status write_reply_line(json::Value& reply, const json::Value& id, const json::ByteOutput& out,
                              const SideBySide& side_by_side, const std::vector<std::string>* result_text) {
    if (reply.is_object()) reply.set("id", id);
    json::StreamSink sink(out, kReplyPiece);
    {
        json::Writer<json::StreamSink> w(sink);
        if (reply.is_object()) {
            w.begin_object();
            for (const auto& [key, value] : reply.as_object()) {
                w.key(key);
                // The ready text is used only when the reply has a "result" member to stand in
                // for; without that key it is not written.
                if (result_text != nullptr && key == kResultKey)
                    w.raw(*result_text);
                else
                    write_member(w, value, side_by_side);
            }
            w.end_object();
        } else {
            json::write_value(w, reply);
        }
    }
    sink.put('\n');
    // Sends what is still held in the sink. This is the only place where the function reports a
    // failure of `out`.
    return sink.flush();
}

LineReader::Status LineReader::read_line(std::string& line) {
    line.clear();
    bool any = false;
    while (true) {
        // The source is read only when the buffer is used up. Bytes after a line feed stay for the
        // next call, so two requests that arrive together need one read.
        if (start_ == end_) {
            ssize_t n = 0;
            do {
                n = source_(buffer_, sizeof buffer_);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                error_number = errno;
                return Status::error;
            }
            // With "abc" and no line feed before the end, this call returns the line "abc" and the
            // next one, finding no byte, returns `end`.
            if (n == 0) return any ? Status::line : Status::end;
            start_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        any = true;
        const char* from = buffer_ + start_;
        const std::size_t avail = end_ - start_;
        // Never zero, since a line of kMaxLine + 1 bytes has already returned. With 4194304 bytes
        // held, room is 1: a line feed there still completes the line, and any other byte makes it
        // too long.
        const std::size_t room = kMaxLine + 1 - line.size();
        const std::size_t look = std::min(avail, room);
        const void* lf = std::memchr(from, '\n', look);
        if (lf != nullptr) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - from);
            line.append(from, n);
            // Steps over the line feed too, which is not part of the line.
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
