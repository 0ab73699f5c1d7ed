#include "fetch/conn.hpp"

#include <algorithm>
#include <base/utf8.hpp>
#include <cstring>

namespace vm::fetch {

HttpResult<std::string> Conn::line(std::size_t limit, const Limits& limits) {
    for (;;) {
        const auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
        const auto feed = std::find(begin, buf_.end(), '\n');
        if (feed != buf_.end()) {
            auto end = feed;
            if (end != begin && *(end - 1) == '\r') --end;
            std::string text =
                base::utf8_lossy(std::string_view(&*begin, static_cast<std::size_t>(end - begin)));
            pos_ = static_cast<std::size_t>(feed - buf_.begin()) + 1;
            return text;
        }
        if (buf_.size() - pos_ > limit) return http_error(HttpError::Kind::Protocol, "header line too long");
        if (pos_ != 0) {
            buf_.erase(buf_.begin(), begin);
            pos_ = 0;
        }
        const std::size_t kept = buf_.size();
        buf_.resize(kept + kLineRefillBytes);
        auto got = stream_.read(std::span(buf_).subspan(kept), limits);
        buf_.resize(kept + (got ? *got : 0));
        if (!got) return base::unexpected(std::move(got.error()));
        if (*got == 0) {
            return http_error(HttpError::Kind::Protocol, "connection closed in the middle of the response");
        }
    }
}

HttpResult<std::size_t> Conn::read(std::span<char> dest, const Limits& limits) {
    if (pos_ == buf_.size()) {
        buf_.resize(kBodyRefillBytes);
        pos_ = 0;
        auto got = stream_.read(buf_, limits);
        buf_.resize(got ? *got : 0);
        if (!got) return base::unexpected(std::move(got.error()));
        if (*got == 0) return 0;
    }
    const std::size_t count = std::min(dest.size(), buf_.size() - pos_);
    std::memcpy(dest.data(), buf_.data() + pos_, count);
    pos_ += count;
    return count;
}

}  // namespace vm::fetch
