#pragma once
// A connected TCP socket, read directly (`Plain`) or through a TLS client connection (`Secure`), under
// the waiting rule: every blocking step notes its start, retries the socket's 250 ms time-outs until
// the stall limit has passed since that start, and tests the cancel flag at every retry.

#include <cstddef>
#include <fetch/http_error.hpp>
#include <memory>
#include <span>
#include <string_view>

namespace vm::fetch {

class TlsSession;

// Read and write time-out of every socket: the period at which stalls and cancellation are noticed.
inline constexpr std::chrono::milliseconds kSocketTimeout{250};

class Stream {
  public:
    // Takes ownership of the connected socket `fd`.
    static Stream plain(int fd);
    // Takes ownership of the socket and of the client connection made for it.
    static Stream secure(int fd, std::unique_ptr<TlsSession> tls);

    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    ~Stream();

    bool is_secure() const { return tls_ != nullptr; }

    // Reads at most dest.size() bytes; 0 means the peer ended the stream.
    HttpResult<std::size_t> read(std::span<char> dest, const Limits& limits);

    // Runs the TLS handshake to its end; returns at once on a plain stream.
    HttpResult<void> handshake(const Limits& limits);

    // Sends all of `data` (as plaintext through the TLS connection on a secure stream).
    HttpResult<void> write_all(std::string_view data, const Limits& limits);

  private:
    Stream(int fd, std::unique_ptr<TlsSession> tls);

    int fd_ = -1;
    std::unique_ptr<TlsSession> tls_;
};

}  // namespace vm::fetch
