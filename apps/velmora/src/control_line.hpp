#pragma once
// The control channel's wire format: one JSON object per line, both ways.
//
// A request line (its line feed and one carriage return before it removed) is checked in this order:
// valid UTF-8, trimmed of white space (a blank line is skipped), one JSON value, an object, a string
// `method`. The first failed check gives the protocol-error text that ends the connection.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::app::control_line {

// The longest request line, without its line feed.
inline constexpr std::size_t kMaxLine = 4194304;
// Bytes read through the connection's reader at a time.
inline constexpr std::size_t kReadBuffer = 8192;

struct Request {
    std::string method;
    json::Value params;  // an empty object when missing; any other value as given, null included
    json::Value id;      // null when missing
};
struct Skip {};
struct ProtocolError {
    std::string message;
};
using Checked = std::variant<Skip, Request, ProtocolError>;

Checked check_line(std::string_view line);

// {"error":"...","ok":false} and a line feed.
std::string protocol_error_line(std::string_view message);
// The reply with its "id" set (an object), or the value as it is, compact, and a line feed.
std::string reply_line(json::Value reply, const json::Value& id);
// The bytes a reply is handed on in by write_reply_line.
inline constexpr std::size_t kReplyPiece = std::size_t{256} << 10;
// Runs `f(i)` once for every i in 0 … n − 1, side by side where it can, and returns when all have run.
using SideBySide = std::function<void(std::size_t n, const std::function<void(std::size_t)>& f)>;
// A list in a reply of at least this many items is written by `side_by_side`, a run of items a task.
inline constexpr std::size_t kSideBySideFrom = 1024;
inline constexpr std::size_t kItemsPerTask = 64;
// The items written side by side before their text goes on, at most.
inline constexpr std::size_t kItemsPerWave = 4096;
// The same line handed to `out` a piece at a time as it is written, so that a large reply is never held
// whole as text; its "id" is set on `reply`. A long list among the reply's members is written with
// `side_by_side`, when given, a wave of items at a time. A `result_text` given (pieces that follow one
// another) is written as the reply's "result", as it stands, in place of the member the reply holds. The
// first failure of `out` is returned, nothing after it sent.
json::Status write_reply_line(json::Value& reply, const json::Value& id, const json::ByteOutput& out,
                              const SideBySide& side_by_side = {},
                              const std::vector<std::string>* result_text = nullptr);

// Reads lines through a fixed buffer from a byte source (read(2)-like: bytes read, 0 at the end,
// -1 with errno on an error).
class LineReader {
  public:
    using Source = std::function<ssize_t(char*, std::size_t)>;
    explicit LineReader(Source source) : source_(std::move(source)) {}

    enum class Status { line, end, error, too_long };
    // Reads up to and including the next line feed, at most kMaxLine + 1 bytes. `line` holds the
    // line without its line feed (and one carriage return before it); `too_long` when kMaxLine + 1
    // bytes came without a line feed; `end` when the source ended before any byte; an unterminated
    // last line is a `line`. On `error`, `error_number` holds errno.
    Status read_line(std::string& line);
    int error_number = 0;

  private:
    Source source_;
    char buffer_[kReadBuffer];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vm::app::control_line
