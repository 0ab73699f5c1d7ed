#pragma once
// Absolute "http://" and "https://" addresses: parsing, redirect resolution, the Host header and the
// form shown in messages. No percent-escape is decoded and the path is never normalised.

#include <cstdint>
#include <fetch/http_error.hpp>
#include <string>
#include <string_view>

namespace vm::fetch {

// Longest address text accepted, counted before trimming.
inline constexpr std::size_t kMaxUrlBytes = 16 * 1024;

struct Url {
    bool https = false;
    // Host name or IP literal, ASCII lower case, without brackets; never empty.
    std::string host;
    // 1 to 65535; the scheme's default when the address names none.
    std::uint16_t port = 0;
    // The request target: begins with "/", keeps the query, never holds a fragment.
    std::string path;

    // Every failure is `BadUrl` with one fixed message.
    static HttpResult<Url> parse(std::string_view text);

    // Resolves a redirect's Location against this address.
    HttpResult<Url> join(std::string_view location) const;

    // The host, bracketed when it holds ":", then ":port" unless the port is the scheme's default.
    std::string host_header() const;

    // Scheme, "://", the host header text and the path without its query.
    std::string display() const;

    std::uint16_t default_port() const { return https ? 443 : 80; }

    friend bool operator==(const Url&, const Url&) = default;
};

}  // namespace vm::fetch
