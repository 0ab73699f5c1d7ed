/*
 * Sends one GET request over a fresh connection and reads the answer up to the start of the body.
 * get builds the request, resolves the host, tries its addresses in turn, sets the socket options,
 * adds TLS for HTTPS and writes the request; read_response_head then parses the status line and
 * headers and settles how the body's end will be found. The Response that comes back owns the
 * connection, and the body is still to be read from it. Redirects and error statuses are ordinary
 * results here, left to the caller to judge.
 */
#include "fetch/get.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <base/utf8.hpp>
#include <charconv>
#include <cstring>
#include <optional>

#include "socket_io.hpp"
#include "test_seams.hpp"
#include "tls_session.hpp"

namespace vm::fetch {
namespace {

using detail::Clock;
using detail::SocketAddress;

// Leaves the minor version open, so HTTP/1.0 and HTTP/1.1 both match.
constexpr std::string_view kStatusPrefix = "HTTP/1.";
constexpr std::size_t kMinVersionWord = 7;
constexpr std::size_t kQuotedStatusChars = 60;
constexpr std::uint16_t kFirstInformational = 100;
constexpr std::uint16_t kLastInformational = 199;
constexpr std::uint16_t kNoContent = 204;
constexpr std::uint16_t kNotModified = 304;

// Owns a descriptor until a Stream takes it over. A move leaves -1 behind, so that one object
// alone closes it.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // After this the caller has to close the descriptor; the destructor finds -1 and does nothing.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Success means at least one address. A resolver set in the test seams takes the place of the
// system's.
HttpResult<std::vector<SocketAddress>> resolve(const Url& url) {
    std::vector<SocketAddress> addresses;
    if (const detail::TestSeams* seams = detail::test_seams(); seams && seams->resolve) {
        std::string failure;
        if (!seams->resolve(url.host, url.port, addresses, failure)) {
            return http_error(HttpError::Kind::Connect, fmt::format("{}: {}", url.host, failure));
        }
    } else {
        addrinfo hints{};
        // Asks for IPv4 and IPv6 alike. The stream type keeps the same address from coming back
        // once per socket type, and the port is already a number, so no service name is looked up.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(url.port);
        // Blocks until the resolver answers; the cancel flag is next looked at in get, before the
        // first connect.
        const int rc = ::getaddrinfo(url.host.c_str(), service.c_str(), &hints, &found);
        if (rc != 0) {
            // EAI_SYSTEM means that the real cause is in errno; the other codes have texts of
            // their own.
            return http_error(HttpError::Kind::Connect,
                              fmt::format("{}: {}", url.host,
                                          rc == EAI_SYSTEM ? detail::errno_text(errno) : ::gai_strerror(rc)));
        }
        for (const addrinfo* a = found; a; a = a->ai_next) {
            SocketAddress address;
            // The list is freed below, so each address is copied out, along with its length, which
            // differs between IPv4 and IPv6.
            std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            addresses.push_back(address);
        }
        ::freeaddrinfo(found);
    }
    if (addresses.empty())
        return http_error(HttpError::Kind::Connect, fmt::format("{}: no address", url.host));
    return addresses;
}

// A TCP connection bounded by the connect time-out: a non-blocking connect waited for with poll, in
// slices of the socket time-out so that a set cancel flag is noticed. The socket is blocking again on
// success. Gives the failure text.
base::expected<Socket, std::string> connect_one(const SocketAddress& address, const Limits& limits,
                                                bool& cancelled) {
    Socket sock(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.get() < 0) return base::unexpected(detail::errno_text(errno));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS) return base::unexpected(detail::errno_text(errno));
        // One deadline for all slices, so that interrupted or repeated polls don't lengthen the
        // wait.
        const Clock::time_point deadline = Clock::now() + limits.connect_timeout;
        for (;;) {
            // Rounded up: with 0.4 ms left, rounding down would give 0 and report a time-out too
            // early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return base::unexpected(detail::errno_text(ETIMEDOUT));
            pollfd pfd{sock.get(), POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(left, kSocketTimeout).count()));
            if (ready < 0 && errno != EINTR) return base::unexpected(detail::errno_text(errno));
            // A slice that ran out and a poll broken off by a signal both go on to the cancel test
            // and then another round.
            if (ready > 0) break;
            if (limits.cancelled()) {
                // Tells get to give up altogether, where an ordinary failure makes it try the next
                // address.
                cancelled = true;
                return base::unexpected(std::string("cancelled"));
            }
        }
        // poll reports the socket as writable when the attempt has ended, whether well or badly.
        // SO_ERROR tells which, for example ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) return base::unexpected(detail::errno_text(err));
    }
    // Blocking mode has to come back because the socket time-outs set later act on blocking calls;
    // a non-blocking read would return at once instead of waiting.
    const int flags = ::fcntl(sock.get(), F_GETFL);
    if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return base::unexpected(detail::errno_text(errno));
    }
    return sock;
}

// Makes a blocked read or write return after kSocketTimeout instead of waiting without end. Only
// tv_usec is filled, so kSocketTimeout has to stay below one second.
HttpResult<void> set_socket_options(int fd) {
    timeval timeout{};
    timeout.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kSocketTimeout).count();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        return http_error(HttpError::Kind::Io, detail::errno_text(errno));
    }
    const int on = 1;
    // Without no-delay the request still goes out, a little later.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {};
}

// Decimal digits with an optional leading "+", fitting T.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    // "+200" gives 200. "200x" gives nothing, and neither does "70000" when T is std::uint16_t,
    // since from_chars reports it as out of range.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The words of a line split at ASCII white space.
std::vector<std::string_view> words(std::string_view line) {
    // Runs of white space count as one break, so "HTTP/1.1  200 OK" gives three words. The views
    // point into the caller's text, which has to outlive them.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && base::is_ascii_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !base::is_ascii_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

// Takes over the connection: on success it moves into the Response, on an error it is destroyed
// with the local objects.
HttpResult<Response> read_response_head(Conn conn, const Limits& limits) {
    auto status_line = conn.line(kHeadLineLimit, limits);
    if (!status_line) return base::unexpected(std::move(status_line.error()));
    const std::vector<std::string_view> parts = words(*status_line);
    if (parts.empty() || parts[0].size() < kMinVersionWord || !parts[0].starts_with(kStatusPrefix)) {
        const std::string_view line = *status_line;
        // Quotes at most kQuotedStatusChars characters rather than bytes. The inner loop moves the
        // cut on to the next character boundary, so that no UTF-8 sequence is split in the
        // message.
        std::size_t cut = 0;
        for (std::size_t chars = 0; cut < line.size() && chars < kQuotedStatusChars; ++chars) {
            ++cut;
            while (cut < line.size() && !base::is_char_boundary(line, cut)) ++cut;
        }
        return http_error(HttpError::Kind::Protocol,
                          fmt::format("not an HTTP/1.x response: {}", line.substr(0, cut)));
    }
    // Only the second word counts; the reason phrase after it may be missing or say anything.
    const auto status = parts.size() > 1 ? parse_decimal<std::uint16_t>(parts[1]) : std::nullopt;
    if (!status) return http_error(HttpError::Kind::Protocol, "bad status line");

    // conn is moved from here on, so later lines have to be read through response.conn.
    Response response{.headers = {}, .conn = std::move(conn), .status = *status};
    std::size_t total = status_line->size();
    for (;;) {
        auto line = response.conn.line(kHeadLineLimit, limits);
        if (!line) return base::unexpected(std::move(line.error()));
        if (line->empty()) break;
        total += line->size();
        // Both limits are tested before a header is stored, so at most kMaxHeaders are kept. total
        // starts with the status line and includes lines that are skipped below.
        if (total > kMaxHeadBytes || response.headers.size() >= kMaxHeaders) {
            return http_error(HttpError::Kind::Protocol, "response headers too large");
        }
        const auto colon = line->find(':');
        // A line without a colon is passed over, not treated as an error.
        if (colon == std::string::npos) continue;
        const std::string_view text = *line;
        // Split at the first colon, so later ones stay in the value: "X: a:80" gives "X" and
        // "a:80".
        response.headers.emplace_back(base::trim(text.substr(0, colon)), base::trim(text.substr(colon + 1)));
    }

    const std::uint16_t code = response.status;
    // The order of these tests matters. Such statuses have no body whatever their headers say, and
    // chunked coding goes before Content-Length, because a plain byte count would take the chunk
    // size lines for content.
    if ((code >= kFirstInformational && code <= kLastInformational) || code == kNoContent ||
        code == kNotModified) {
        response.kind = BodyKind::Done;
    } else if (const auto coding = response.header("transfer-encoding");
               coding && base::to_ascii_lower(*coding).find("chunked") != std::string::npos) {
        response.kind = BodyKind::Chunked;
    } else if (const auto length = response.header("content-length")) {
        const std::string_view trimmed = base::trim(*length);
        const auto value = parse_decimal<std::uint64_t>(trimmed);
        // A malformed length is an error; treating it as absent would let a body that was cut
        // short pass as complete.
        if (!value)
            return http_error(HttpError::Kind::Protocol, fmt::format("bad Content-Length `{}`", *length));
        response.kind = BodyKind::Sized;
        response.remaining = *value;
    } else {
        // With neither header the body runs until the server closes the connection, which the
        // request asks it to do.
        response.kind = BodyKind::UntilClose;
    }
    return response;
}

HttpResult<Response> get(const Url& url, const HeaderList& headers, const Limits& limits) {
    // The identity coding is asked for because the body is passed on as it arrives, without
    // decompression, and sizes and digests are compared with those bytes.
    std::string head = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
        "Connection: close\r\n",
        url.path, url.host_header(), kUserAgent);
    for (const auto& [name, value] : headers) {
        // A line break inside a name or value would end the header early and turn the rest into
        // further header lines. A colon in a name would move the point where the name ends.
        if (has_line_break(value) || has_line_break(name) || name.find(':') != std::string::npos) {
            return http_error(HttpError::Kind::BadUrl, "header with a line break");
        }
        head += fmt::format("{}: {}\r\n", name, value);
    }
    // The empty line ends the head; without it the server would go on waiting for headers.
    head += "\r\n";

    auto addresses = resolve(url);
    if (!addresses) return base::unexpected(std::move(addresses.error()));
    std::optional<Socket> connected;
    std::string failure;
    // Tried in the resolver's order, each with the full connect time-out: three silent addresses
    // at 10 seconds each take 30. If none connects, the last failure is the one reported.
    for (const SocketAddress& address : *addresses) {
        if (limits.cancelled()) return http_error(HttpError::Kind::Cancelled);
        bool cancelled = false;
        auto sock = connect_one(address, limits, cancelled);
        if (cancelled) return http_error(HttpError::Kind::Cancelled);
        if (sock) {
            connected.emplace(std::move(*sock));
            break;
        }
        failure = fmt::format("{}: {}", url.host, sock.error());
    }
    if (!connected) return http_error(HttpError::Kind::Connect, failure);
    if (auto set = set_socket_options(connected->get()); !set)
        return base::unexpected(std::move(set.error()));

    std::optional<Stream> stream;
    if (url.https) {
        auto config = tls_config();
        if (!config) return base::unexpected(std::move(config.error()));
        auto session = TlsSession::create(std::move(*config), url.host);
        if (!session) return base::unexpected(std::move(session.error()));
        // release hands the descriptor to the stream; otherwise the destructor of connected would
        // close it as well.
        stream.emplace(Stream::secure(connected->release(), std::move(*session)));
        // A failed handshake returns before the request, with any token in its headers, has been
        // written.
        if (auto shaken = stream->handshake(limits); !shaken)
            return base::unexpected(std::move(shaken.error()));
    } else {
        stream.emplace(Stream::plain(connected->release()));
    }
    if (auto sent = stream->write_all(head, limits); !sent) return base::unexpected(std::move(sent.error()));
    return read_response_head(Conn(std::move(*stream)), limits);
}

}  // namespace vm::fetch
