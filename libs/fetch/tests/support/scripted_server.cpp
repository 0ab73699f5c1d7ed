/*
 * Runs a loopback server on one background thread, which accepts a connection, answers it and
 * closes it before taking the next, so a slow handler holds up later clients. A connection passes
 * through an optional TLS handshake, the reading of the request head, the recording of the request
 * under the mutex, and then the handler, which writes its answer through an Exchange. Destruction
 * raises the stop flag, which the accept loop sees between polls, and joins the thread before the
 * sockets go. The same listen and accept helpers serve the server that never answers.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <base/utf8.hpp>
#include <stdexcept>

namespace vm::fetch::test {
namespace {

// The longest wait before the stop flag is looked at again, so destroying an idle server takes up
// to about this long.
constexpr int kPollMs = 20;
// The size is tested before each read, so the head can pass this limit by just under one 4096-byte
// block.
constexpr std::size_t kMaxHead = 1 << 20;
// A client that stops talking does not hold the server thread for long.
constexpr timeval kServerSocketTimeout{5, 0};

int listen_loopback(std::uint16_t& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // The address starts zeroed and the port stays 0, which asks the kernel for a free one.
    // Servers running side by side therefore don't compete for a fixed port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The order matters: getsockname can report the chosen port only after bind has assigned it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits for a connection until `stop` is set; -1 when stopped.
int accept_until(int listen_fd, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd pfd{listen_fd, POLLIN, 0};
        // A time-out, an interrupted poll or a failed accept goes round the loop again and checks
        // the flag; a blocking accept alone would never notice it.
        if (::poll(&pfd, 1, kPollMs) > 0) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
        }
    }
    return -1;
}

RecordedRequest parse_request(std::string raw) {
    RecordedRequest request;
    request.raw = std::move(raw);
    // The views below point into request.raw, so the text is moved there first and left alone
    // while parsing.
    std::string_view rest = request.raw;
    bool first = true;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        // A last line without CRLF is still parsed; it then leaves nothing for another round.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        if (line.empty()) break;
        if (first) {
            request.line = line;
            const auto a = line.find(' ');
            const auto b = line.find(' ', a + 1);
            // For "GET /m.bin HTTP/1.1", a is 3 and b is 10, so six characters from position 4
            // give "/m.bin". With no space at all the unsigned arithmetic wraps round and the
            // whole line becomes the target.
            request.target = line.substr(a + 1, b - a - 1);
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            request.headers.emplace_back(base::trim(line.substr(0, colon)),
                                         base::trim(line.substr(colon + 1)));
        }
    }
    return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (base::eq_ignore_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

void Exchange::send(std::string_view bytes) {
    // One write may take just part of the bytes, so the loop drops what was written and goes on
    // with the rest.
    while (!bytes.empty()) {
        if (ssl_) {
            std::size_t wrote = 0;
            if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &wrote) != 1) return;
            bytes.remove_prefix(wrote);
        } else {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE
            // would by default end the whole test process.
            const ssize_t wrote = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (wrote <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }
}

void Exchange::pause(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
}

ScriptedServer::ScriptedServer(Handler handler, const Issued* identity, bool read_request)
    : handler_(std::move(handler)), read_request_(read_request) {
    if (identity) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO* cert_bio =
            BIO_new_mem_buf(identity->cert_pem.data(), static_cast<int>(identity->cert_pem.size()));
        BIO* key_bio = BIO_new_mem_buf(identity->key_pem.data(), static_cast<int>(identity->key_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        const bool ok =
            cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 && SSL_CTX_use_PrivateKey(ctx_, key) == 1;
        // The context holds its own references to the certificate and key, so these can be
        // released here. The free functions also accept the null of a failed parse.
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
        if (!ok) throw std::runtime_error("server identity");
    }
    // The socket listens before the constructor returns, so a client may connect at once and wait
    // in the backlog until the thread accepts it.
    listen_fd_ = listen_loopback(port_, SOMAXCONN);
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    stop_.store(true);
    // The join waits for a handler still running. The listening socket and the context are
    // released after it because the thread uses both.
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
}

std::string ScriptedServer::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", ctx_ ? "https" : "http", port_, path);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    // The lock and the returned copy let a test look at the requests while the thread may still be
    // adding more.
    const std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedServer::run() {
    for (;;) {
        const int fd = accept_until(listen_fd_, stop_);
        if (fd < 0) return;
        serve(fd);
        ::close(fd);
    }
}

void ScriptedServer::serve(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kServerSocketTimeout, sizeof kServerSocketTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kServerSocketTimeout, sizeof kServerSocketTimeout);
    SSL* ssl = nullptr;
    if (ctx_) {
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            // OpenSSL's error queue belongs to the thread, which serves later connections too, so
            // entries left here could be taken for theirs. A failed handshake is counted but
            // neither recorded nor passed to the handler.
            ERR_clear_error();
            SSL_free(ssl);
            ++failed_handshakes_;
            return;
        }
    }
    std::string head;
    char block[4096];
    // Without read_request_ the loop is skipped, and an empty request is recorded and handed to
    // the handler.
    while (read_request_ && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
        ssize_t got = 0;
        if (ssl) {
            std::size_t n = 0;
            got = SSL_read_ex(ssl, block, sizeof block, &n) == 1 ? static_cast<ssize_t>(n) : -1;
        } else {
            got = ::recv(fd, block, sizeof block, 0);
        }
        // A close, an error or the five-second socket time-out ends the reading; whatever arrived
        // is still parsed and answered.
        if (got <= 0) break;
        head.append(block, static_cast<std::size_t>(got));
    }
    std::size_t index = 0;
    RecordedRequest request = parse_request(head);
    if (const char* name = ssl ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr) {
        request.server_name = name;
    }
    {
        const std::lock_guard lock(mutex_);
        index = requests_.size();
        // Recording comes before the handler runs, so a client that has received an answer finds
        // its request in requests().
        requests_.push_back(request);
    }
    Exchange exchange(fd, ssl, std::move(request), index);
    handler_(exchange);
    if (ssl) {
        // SSL_shutdown sends the close_notify alert. Without it the client sees the TCP connection
        // end with no TLS-level goodbye.
        if (!exchange.abrupt()) SSL_shutdown(ssl);
        ERR_clear_error();
        SSL_free(ssl);
    }
}

SilentServer::SilentServer() {
    listen_fd_ = listen_loopback(port_, SOMAXCONN);
    thread_ = std::thread([this] {
        for (;;) {
            const int fd = accept_until(listen_fd_, stop_);
            if (fd < 0) return;
            // Keeping the descriptor open is what makes the client stall; closing it would show as
            // an end of stream. The destructor reads this list only after the join, so it needs no
            // lock.
            held_.push_back(fd);
        }
    });
}

SilentServer::~SilentServer() {
    stop_.store(true);
    thread_.join();
    for (const int fd : held_) ::close(fd);
    ::close(listen_fd_);
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    // The kernel picks an unused port and closing the socket gives it up again; nothing reserves
    // it after the return.
    const int fd = listen_loopback(port, 1);
    ::close(fd);
    return port;
}

std::string response_text(int status, std::vector<std::pair<std::string, std::string>> headers,
                          std::optional<std::string_view> body) {
    std::string text = fmt::format("HTTP/1.1 {} X\r\n", status);
    for (const auto& [name, value] : headers) text += fmt::format("{}: {}\r\n", name, value);
    // An empty body that is given still yields "Content-Length: 0", while an absent one leaves the
    // length out, so the caller can supply other framing.
    if (body) text += fmt::format("Content-Length: {}\r\n", body->size());
    text += "\r\n";
    if (body) text += *body;
    return text;
}

void serve_body(Exchange& exchange, std::string_view body) {
    const auto range = exchange.request().header("range");
    std::size_t start = 0;
    constexpr std::string_view kPrefix = "bytes=";
    // stoull stops at the dash, so "bytes=100-" gives 100. For a body of 300 bytes the answer is
    // then a 206 with Content-Length 200 and Content-Range "bytes 100-299/300"; "bytes=0-" gets a
    // plain 200.
    if (range && range->starts_with(kPrefix)) start = std::stoull(range->substr(kPrefix.size()));
    // The clamp keeps substr from throwing when the start lies past the end.
    const std::string_view rest = body.substr(std::min(start, body.size()));
    if (start == 0) {
        exchange.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()));
    } else {
        exchange.send(
            fmt::format("HTTP/1.1 206 Partial\r\nContent-Length: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                        rest.size(), start, body.size() - 1, body.size()));
    }
    exchange.send(rest);
}

}  // namespace vm::fetch::test
