#pragma once
// One HTTP/1.1 GET over a new connection (TCP, or TLS for https): the response head is read and the
// connection stands at the first body byte. Redirects are never followed here.

#include <fetch/response.hpp>
#include <fetch/url.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vm::fetch {

inline constexpr std::string_view kUserAgent = "Kestrane Ruzidav/0.1.0";
// Bounds of the response head: one line, the status and header lines together (line ends not
// counted), and the headers stored.
inline constexpr std::size_t kHeadLineLimit = 64 * 1024;
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxHeaders = 201;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// `headers` follow the fixed ones; a name or value with a line break (or a name with ":") fails with
// `BadUrl` "header with a line break" before anything is resolved.
HttpResult<Response> get(const Url& url, const HeaderList& headers, const Limits& limits);

// Reads the status line and the headers from `conn` and chooses the body's framing.
HttpResult<Response> read_response_head(Conn conn, const Limits& limits);

}  // namespace vm::fetch
