#pragma once
// One response: status, headers in the order received, and its body read by its framing.

#include <cstdint>
#include <fetch/conn.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::fetch {

enum class BodyKind { Sized, Chunked, UntilClose, Done };

// Limits of the chunked framing: a chunk-size line, a trailer line, trailer lines per body, and the
// line that closes a chunk.
inline constexpr std::size_t kChunkSizeLineLimit = 1024;
inline constexpr std::size_t kTrailerLineLimit = 64 * 1024;
inline constexpr std::size_t kMaxTrailers = 100;
inline constexpr std::size_t kChunkEndLineLimit = 16;

struct Response {
    std::vector<std::pair<std::string, std::string>> headers;
    Conn conn;
    BodyKind kind = BodyKind::Done;
    bool finished = false;
    // Bytes still to come in a sized body, or in the current chunk of a chunked one.
    std::uint64_t remaining = 0;
    std::uint16_t status = 0;

    // The value of the first header named `name`, ASCII case ignored.
    std::optional<std::string_view> header(std::string_view name) const;

    // Body bytes placed in `dest` (which must not be empty); 0 once the body is complete.
    HttpResult<std::size_t> read(std::span<char> dest, const Limits& limits);

  private:
    HttpResult<std::size_t> read_chunked(std::span<char> dest, const Limits& limits);
};

// A chunk-size text (already cut before any ";" and trimmed): hexadecimal digits with an optional
// leading "+", fitting 64 bits.
std::optional<std::uint64_t> parse_chunk_size(std::string_view text);

}  // namespace vm::fetch
