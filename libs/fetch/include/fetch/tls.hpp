#pragma once
// The TLS client configuration: TLS 1.3 and 1.2, the peer's chain verified against the built-in trust
// anchors (the operating system's store is never read), no client authentication, no ALPN.

#include <fetch/http_error.hpp>
#include <memory>
#include <span>
#include <string_view>

namespace vm::fetch {

// Opaque; holds the library's client context.
struct TlsConfig;

// A fresh configuration with a root store built from the anchors, made for one request.
HttpResult<std::shared_ptr<TlsConfig>> tls_config();

// The built-in trust anchors as PEM texts, one root certificate each.
std::span<const std::string_view> builtin_trust_anchors();

}  // namespace vm::fetch
