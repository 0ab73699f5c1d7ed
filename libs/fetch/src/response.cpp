/*
 * Reads a response body block by block and hides how its end is marked: by a byte count, by chunks
 * or by the closing of the connection. Response::read picks the way by kind and gives 0 once the
 * body has ended, so a caller reads until 0. remaining counts what is left of the whole body when
 * it is sized, but only of the current chunk when it is chunked. An early close is an error in
 * both of these cases.
 */
#include "fetch/response.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>

namespace vm::fetch {
namespace {

constexpr unsigned kHexRadix = 16;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Hexadecimal without a prefix: "1aF" gives 256 + 160 + 15 = 431. The overflow test comes before
// the multiplication, so sixteen "f" digits still fit and one more digit after them is refused.
std::optional<std::uint64_t> parse_chunk_size(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = hex_value(c);
        if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
        value = value * kHexRadix + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Gives the first match. The view points into headers, so it lasts only as long as that entry
// does.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (base::eq_ignore_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

// dest must have room for at least one byte, since a count of 0 from the connection is taken as
// its close.
HttpResult<std::size_t> Response::read(std::span<char> dest, const Limits& limits) {
    switch (kind) {
        case BodyKind::Done:
            return 0;
        case BodyKind::UntilClose: {
            auto got = conn.read(dest, limits);
            if (got && *got == 0) kind = BodyKind::Done;
            return got;
        }
        case BodyKind::Sized: {
            if (remaining == 0) {
                kind = BodyKind::Done;
                return 0;
            }
            // Never asks for more than the body still holds: with 100 bytes remaining, a larger
            // buffer is cut to 100.
            auto got = conn.read(dest.first(std::min<std::uint64_t>(dest.size(), remaining)), limits);
            if (!got) return got;
            if (*got == 0) {
                return http_error(HttpError::Kind::Protocol,
                                  "the connection closed before the end of the file");
            }
            remaining -= *got;
            return got;
        }
        case BodyKind::Chunked:
            return read_chunked(dest, limits);
    }
    return 0;
}

HttpResult<std::size_t> Response::read_chunked(std::span<char> dest, const Limits& limits) {
    // remaining is 0 both between chunks and after the last one; without finished, another call
    // would wait for a size line that never comes.
    if (finished) return 0;
    if (remaining == 0) {
        auto size_line = conn.line(kChunkSizeLineLimit, limits);
        if (!size_line) return base::unexpected(std::move(size_line.error()));
        // Extensions are ignored: "1a;x=y" has the size 1a, which is 26.
        const std::string_view before_extensions =
            std::string_view(*size_line).substr(0, size_line->find(';'));
        const std::string_view size_text = base::trim(before_extensions);
        const auto size = parse_chunk_size(size_text);
        if (!size)
            return http_error(HttpError::Kind::Protocol, fmt::format("bad chunk size `{}`", size_text));
        if (*size == 0) {
            // A chunk of size zero ends the body. Trailer lines up to the empty line are read and
            // dropped, and counted so that they can't go on for ever.
            std::size_t trailers = 0;
            for (;;) {
                auto trailer = conn.line(kTrailerLineLimit, limits);
                if (!trailer) return base::unexpected(std::move(trailer.error()));
                if (trailer->empty()) break;
                if (++trailers > kMaxTrailers)
                    return http_error(HttpError::Kind::Protocol, "too many trailers");
            }
            finished = true;
            return 0;
        }
        remaining = *size;
    }
    auto got = conn.read(dest.first(std::min<std::uint64_t>(dest.size(), remaining)), limits);
    if (!got) return got;
    if (*got == 0)
        return http_error(HttpError::Kind::Protocol, "the connection closed in the middle of a chunk");
    remaining -= *got;
    // The line end behind a chunk is consumed along with its last bytes, so that the next call
    // starts right at a size line.
    if (remaining == 0) {
        auto end_line = conn.line(kChunkEndLineLimit, limits);
        if (!end_line) return base::unexpected(std::move(end_line.error()));
        if (!end_line->empty()) return http_error(HttpError::Kind::Protocol, "missing CRLF after a chunk");
    }
    return got;
}

}  // namespace vm::fetch
