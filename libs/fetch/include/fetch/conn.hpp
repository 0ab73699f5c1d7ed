#pragma once
// A stream with a receive buffer: lines for the response head, blocks for the body.

#include <cstddef>
#include <fetch/stream.hpp>
#include <string>
#include <vector>

namespace vm::fetch {

// Bytes asked of the stream per refill while a line is read, and while body bytes are read.
inline constexpr std::size_t kLineRefillBytes = 16 * 1024;
inline constexpr std::size_t kBodyRefillBytes = 64 * 1024;

class Conn {
  public:
    explicit Conn(Stream stream) : stream_(std::move(stream)) {}

    // The next line without its line feed and one carriage return before it, invalid UTF-8 replaced
    // by U+FFFD. Fails with "header line too long" when more than `limit` bytes are buffered without a
    // line feed.
    HttpResult<std::string> line(std::size_t limit, const Limits& limits);

    // Buffered bytes first; the stream is read only when none is left, and then straight into `dest`
    // when it holds a whole refill. 0 means end of stream.
    HttpResult<std::size_t> read(std::span<char> dest, const Limits& limits);

    Stream& stream() { return stream_; }

  private:
    Stream stream_;
    // Received bytes are buf_[pos_, end_); the vector's size is its capacity, never shrunk, so that
    // refills do not clear memory they are about to overwrite.
    std::vector<char> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vm::fetch
