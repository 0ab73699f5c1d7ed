/*
 * Keeps one receive buffer that serves both line reads and block reads, so body bytes which arrive
 * together with the response head are not lost. Both methods consume from pos_ and refill at end_,
 * and either may follow the other. A failed or ended stream read leaves the two positions
 * describing exactly the unread bytes.
 */
#include "fetch/conn.hpp"

#include <algorithm>
#include <base/utf8.hpp>
#include <cstring>

namespace vm::fetch {

HttpResult<std::string> Conn::line(std::size_t limit, const Limits& limits) {
    for (;;) {
        const char* begin = buf_.data() + pos_;
        const char* end = buf_.data() + end_;
        const char* feed = std::find(begin, end, '\n');
        if (feed != end) {
            const char* line_end = feed;
            if (line_end != begin && *(line_end - 1) == '\r') --line_end;
            std::string text =
                base::utf8_lossy(std::string_view(begin, static_cast<std::size_t>(line_end - begin)));
            pos_ = static_cast<std::size_t>(feed - buf_.data()) + 1;
            return text;
        }
        // Tested only when no line feed is buffered: with a limit of 1024, a 5000-byte line that
        // arrives whole in one refill is still returned.
        if (end_ - pos_ > limit) return http_error(HttpError::Kind::Protocol, "header line too long");
        // Moving the unread bytes to the front keeps end_ within `limit`, so a line refill needs
        // at most `limit` + kLineRefillBytes of buffer.
        if (pos_ != 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (buf_.size() < end_ + kLineRefillBytes) buf_.resize(end_ + kLineRefillBytes);
        auto got = stream_.read(std::span(buf_).subspan(end_, kLineRefillBytes), limits);
        if (!got) return base::unexpected(std::move(got.error()));
        if (*got == 0) {
            return http_error(HttpError::Kind::Protocol, "connection closed in the middle of the response");
        }
        end_ += *got;
    }
}

HttpResult<std::size_t> Conn::read(std::span<char> dest, const Limits& limits) {
    if (pos_ == end_) {
        // Both positions return to 0 because the refill below writes at the buffer's start and
        // sets end_ alone.
        pos_ = end_ = 0;
        // A destination that takes a whole refill is filled directly, without the copy through buf_.
        if (dest.size() >= kBodyRefillBytes) return stream_.read(dest.first(kBodyRefillBytes), limits);
        if (buf_.size() < kBodyRefillBytes) buf_.resize(kBodyRefillBytes);
        auto got = stream_.read(std::span(buf_).first(kBodyRefillBytes), limits);
        if (!got) return base::unexpected(std::move(got.error()));
        if (*got == 0) return 0;
        end_ = *got;
    }
    // A short destination leaves the rest buffered: 100 bytes taken from 65536 leave 65436 for the
    // next call.
    const std::size_t count = std::min(dest.size(), end_ - pos_);
    std::memcpy(dest.data(), buf_.data() + pos_, count);
    pos_ += count;
    return count;
}

}  // namespace vm::fetch
