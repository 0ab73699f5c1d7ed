#pragma once
// A loopback HTTP server for the tests, plain or TLS, that answers each request as the test's script
// says and records every request it read.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_pki.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace vm::fetch::test {

struct RecordedRequest {
    std::string line;  // "GET /path HTTP/1.1"
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string raw;  // the whole head as received
    // The server name the TLS client sent (SNI), if any.
    std::optional<std::string> server_name;

    // The first header of that name (ASCII case ignored), or nothing.
    std::optional<std::string> header(std::string_view name) const;
};

// One connection's answer. Writes go out at once; a failed write (the client gone) is ignored.
class Exchange {
  public:
    Exchange(int fd, ssl_st* ssl, RecordedRequest request, std::size_t index)
        : fd_(fd), ssl_(ssl), request_(std::move(request)), index_(index) {}

    const RecordedRequest& request() const { return request_; }
    // 0 for the first request the server read.
    std::size_t index() const { return index_; }

    void send(std::string_view bytes);
    void pause(std::chrono::milliseconds time);
    // Ends a TLS connection without its closing alert (a plain one just closes).
    void close_abruptly() { abrupt_ = true; }
    bool abrupt() const { return abrupt_; }

  private:
    int fd_;
    ssl_st* ssl_;
    RecordedRequest request_;
    std::size_t index_;
    bool abrupt_ = false;
};

using Handler = std::function<void(Exchange&)>;

class ScriptedServer {
  public:
    // Plain HTTP when `identity` is null, else TLS with that certificate and key. With `read_request`
    // false the handler answers as soon as the connection is made, without reading a request.
    explicit ScriptedServer(Handler handler, const Issued* identity = nullptr, bool read_request = true);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "{scheme}://127.0.0.1:{port}{path}"
    std::string url(std::string_view path) const;
    std::vector<RecordedRequest> requests() const;
    // Connections whose TLS handshake failed.
    std::size_t failed_handshakes() const { return failed_handshakes_.load(); }

  private:
    void run();
    void serve(int fd);

    Handler handler_;
    bool read_request_ = true;
    ssl_ctx_st* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> failed_handshakes_{0};
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

// A listening socket on 127.0.0.1 that accepts connections and never answers: handshakes and reads stall.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    std::uint16_t port() const { return port_; }

  private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port();

// Answers a GET with `body`: 200 with Content-Length, or 206 with Content-Range for "Range: bytes=N-".
void serve_body(Exchange& exchange, std::string_view body);

// "HTTP/1.1 {status} X\r\n" with the headers, a Content-Length when `body` is given, and the body.
std::string response_text(int status, std::vector<std::pair<std::string, std::string>> headers,
                          std::optional<std::string_view> body);

}  // namespace vm::fetch::test
