#pragma once
// One TLS client connection over a socket (internal to the library). The TLS library reads and writes
// memory buffers only; records move between those buffers and the socket here, under the waiting rule.

#include <fetch/http_error.hpp>
#include <fetch/tls.hpp>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "socket_io.hpp"

struct ssl_st;
struct bio_st;

namespace vm::fetch {

class TlsSession {
  public:
    // The client connection for `host`: a DNS name gets SNI and a name check, an IP literal an address
    // check. A host the TLS library refuses gives `Tls` "{host}: {text}".
    static HttpResult<std::unique_ptr<TlsSession>> create(std::shared_ptr<TlsConfig> config,
                                                          const std::string& host);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    HttpResult<void> handshake(int fd, const Limits& limits);
    HttpResult<std::size_t> read(int fd, std::span<char> dest, const Limits& limits);
    HttpResult<void> write_all(int fd, std::string_view data, const Limits& limits);

  private:
    explicit TlsSession(std::shared_ptr<TlsConfig> config) : config_(std::move(config)) {}

    // Sends every TLS record waiting in the output buffer.
    HttpResult<void> flush(int fd, const Limits& limits);
    // Reads records from the socket into the input buffer; false when the socket has ended.
    HttpResult<bool> fill(int fd, const Limits& limits, detail::Clock::time_point start);
    std::string failure_text() const;

    std::shared_ptr<TlsConfig> config_;
    ssl_st* ssl_ = nullptr;
    bio_st* in_ = nullptr;   // records received, owned by ssl_
    bio_st* out_ = nullptr;  // records to send, owned by ssl_
    bool eof_seen_ = false;
    std::vector<char> staging_;
};

}  // namespace vm::fetch
