/*
 * Client side of a segmentation service reached over a loopback TCP socket. An exchange sends two
 * frames, a JSON header and the raw RGB bytes, and reads back one JSON frame holding either a mask
 * or an error text. A frame is a four-byte big-endian length followed by that many bytes.
 * Client::connect yields a socket with timeouts set, and Client::request checks its input before
 * the first byte goes out. Replies carry no identifier that is looked at, so they belong to
 * requests purely by order on the connection.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <base/utf8.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <segment/remote.hpp>

namespace vm::segment::remote {

namespace {

constexpr std::size_t kFrameLengthBytes = 4;
constexpr std::uint32_t kMaxPort = 65535;
constexpr unsigned kLoopbackFirstByte = 127;
constexpr std::string_view kInvalidPrompt = "invalid SAM prompt";
constexpr std::string_view kInvalidMask = "invalid SAM mask response";

base::unexpected<std::string> failure(std::string_view text) {
    return base::unexpected<std::string>(std::string(text));
}
base::unexpected<std::string> os_failure(int err) {
    return failure(std::strerror(err));
}

// A socket address of the endpoint text: "a.b.c.d:port" or "[v6]:port"; no names, no blanks.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool loopback = false;
};
std::optional<Address> parse_address(std::string_view e) {
    // The last colon separates the port, so the colons inside a bracketed IPv6 host stay with the
    // host. An IPv6 address without brackets falls to the IPv4 branch and is refused there.
    const auto colon = e.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = e.substr(0, colon);
    const std::string_view port_text = e.substr(colon + 1);
    std::uint32_t port = 0;
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    for (const char c : port_text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > kMaxPort) return std::nullopt;
    Address a;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        const std::string h(host.substr(1, host.size() - 2));
        if (inet_pton(AF_INET6, h.c_str(), &s6->sin6_addr) != 1) return std::nullopt;
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in6);
        // ::1 exactly; an IPv4 address written in IPv6 form is not loopback here.
        a.loopback = IN6_IS_ADDR_LOOPBACK(&s6->sin6_addr);
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&a.storage);
        const std::string h(host);
        if (inet_pton(AF_INET, h.c_str(), &s4->sin_addr) != 1) return std::nullopt;
        s4->sin_family = AF_INET;
        s4->sin_port = htons(static_cast<std::uint16_t>(port));
        a.length = sizeof(sockaddr_in);
        // The address is in network order; after ntohl the top byte is the first number of the
        // dotted form, so all of 127.x.x.x counts as loopback.
        a.loopback = (ntohl(s4->sin_addr.s_addr) >> 24) == kLoopbackFirstByte;
    }
    return a;
}

constexpr std::string_view kNotAnAddress = "SAM endpoint must be an IP:port: invalid socket address syntax";
constexpr std::string_view kNotLoopback =
    "SAM endpoint must be loopback; use an SSH tunnel for remote access";

// Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. For
// these socket options a time of zero means waiting without limit.
bool set_timeout(int fd, int option, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// send may accept only part of the data, so the loop goes on from where it stopped. An interrupted
// call is repeated; other errors, an expired send timeout among them, end the write with part of
// the data possibly sent.
base::expected<void, std::string> write_all(int fd, std::span<const char> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a
        // SIGPIPE, which by default would end the process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

base::expected<void, std::string> read_all(int fd, std::span<char> dest) {
    std::size_t done = 0;
    while (done < dest.size()) {
        const ssize_t n = ::recv(fd, dest.data() + done, dest.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        // Zero bytes mean that the peer has closed its side, so the rest will not come. An empty
        // dest never gets here, which lets frames of length 0 through.
        if (n == 0) return failure("unexpected end of file");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

base::expected<void, std::string> write_frame(int fd, std::span<const char> body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    // Most significant byte first, whatever the host's own order: a body of 258 bytes is announced
    // as 0, 0, 1, 2.
    const char length[kFrameLengthBytes] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                            static_cast<char>(n >> 8), static_cast<char>(n)};
    if (auto r = write_all(fd, length); !r) return r;
    return write_all(fd, body);
}

// The first two numbers must lie in 0 to 1, ends included, and the third must be exactly 0 or 1.
// NaN and infinities fail.
bool valid_click(const Click& c) {
    const auto unit = [](float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; };
    return unit(c[0]) && unit(c[1]) && (c[2] == 0.0f || c[2] == 1.0f);
}

// True if at least one piece between semicolons and commas is more than blanks: \" ; ,cat\"
// passes, \" ;,\" does not. An empty text is looked at once, as one empty piece.
bool has_phrase(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t cut = text.find_first_of(";,", start);
        const std::size_t end = cut == std::string_view::npos ? text.size() : cut;
        if (!base::trim(text.substr(start, end - start)).empty()) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Returns the reason for refusal, or nullopt if the request may be sent. Width and height of 0
// together stand for a request without an image, which a temporary one may not be; a single 0 is
// an error.
std::optional<std::string> Request::validate() const {
    if (width > kMaxSide || height > kMaxSide || ((width == 0) != (height == 0))) {
        return "invalid SAM image dimensions";
    }
    if (temporary && width == 0) return "detail pass requires an image";
    if (const auto* c = std::get_if<Clicks>(&operation)) {
        bool positive = false;
        for (const Click& k : c->clicks) {
            if (!valid_click(k)) return std::string(kInvalidPrompt);
            positive = positive || k[2] == 1.0f;
        }
        // Clicks whose third number is 0 are not enough by themselves; at least one must have 1
        // there.
        if (c->clicks.empty() || c->clicks.size() > kMaxClicks || !positive)
            return std::string(kInvalidPrompt);
    } else if (const auto* t = std::get_if<Text>(&operation)) {
        if (t->text.size() > kMaxTextBytes || !has_phrase(t->text)) return std::string(kInvalidPrompt);
    }
    return std::nullopt;
}

// Writes the JSON by hand in a fixed key order. Prepare is a bare string, while the other
// operations are an object with one key named after the operation. The last branch takes whatever
// is left to be Text, so a further alternative in the variant needs its own branch here.
std::string Request::header() const {
    std::string out = "{\"width\":";
    out += std::to_string(width);
    out += ",\"height\":";
    out += std::to_string(height);
    out += temporary ? ",\"temporary\":true" : ",\"temporary\":false";
    out += ",\"operation\":";
    if (std::holds_alternative<Prepare>(operation)) {
        out += "\"Prepare\"";
    } else if (const auto* c = std::get_if<Clicks>(&operation)) {
        out += "{\"Clicks\":[";
        for (std::size_t i = 0; i < c->clicks.size(); ++i) {
            if (i > 0) out += ',';
            out += '[';
            for (std::size_t k = 0; k < c->clicks[i].size(); ++k) {
                if (k > 0) out += ',';
                out += json::f32_text(c->clicks[i][k]);
            }
            out += ']';
        }
        out += "]}";
    } else {
        out += "{\"Text\":";
        // The text is free input, so it goes through the JSON quoting; the other values are
        // numbers and fixed words.
        json::append_quoted(out, std::get<Text>(operation).text);
        out += '}';
    }
    out += '}';
    return out;
}

base::expected<std::string, std::string> read_frame(int fd, std::uint32_t limit) {
    unsigned char length[kFrameLengthBytes] = {};
    if (auto r = read_all(fd, {reinterpret_cast<char*>(length), kFrameLengthBytes}); !r) {
        return base::unexpected(std::move(r.error()));
    }
    const std::uint32_t n = (std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) |
                            (std::uint32_t{length[2]} << 8) | std::uint32_t{length[3]};
    // The announced length is checked before the body is allocated, so a wrong length cannot ask
    // for more memory than limit.
    if (n > limit) return failure("SAM frame exceeds limit");
    std::string body(n, '\0');
    if (auto r = read_all(fd, body); !r) return base::unexpected(std::move(r.error()));
    return body;
}

// Applies the same two tests as Client::connect without opening a socket; nullopt means that the
// endpoint is acceptable.
std::optional<std::string> check_endpoint(std::string_view endpoint) {
    const auto a = parse_address(endpoint);
    if (!a) return std::string(kNotAnAddress);
    if (!a->loopback) return std::string(kNotLoopback);
    return std::nullopt;
}

Client& Client::operator=(Client&& other) noexcept {
    // Closes the socket held so far and takes over the other one. The source is left with -1 so
    // that its destructor does not close the same descriptor again, and a move onto itself changes
    // nothing.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

base::expected<Client, std::string> Client::connect(std::string_view endpoint, const Timeouts& timeouts) {
    const auto a = parse_address(endpoint);
    if (!a) return failure(kNotAnAddress);
    if (!a->loopback) return failure(kNotLoopback);
    // Non-blocking at first, so that the connect below returns at once and poll can limit the
    // wait.
    const int fd = ::socket(a->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return os_failure(errno);
    // From here on the client owns the descriptor, and each early return below closes it. The
    // error text is built from errno before that close runs.
    Client client(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a->storage), a->length) != 0) {
        if (errno != EINPROGRESS) return os_failure(errno);
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeouts.connect.count()));
        if (ready < 0) return os_failure(errno);
        if (ready == 0) return os_failure(ETIMEDOUT);
        int err = 0;
        socklen_t len = sizeof err;
        // poll also reports a failed attempt as ready, so readiness alone proves nothing; SO_ERROR
        // holds the actual outcome.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return os_failure(errno);
        if (err != 0) return os_failure(err);
    }
    // Back to blocking mode, because the read and write timeouts only have an effect on calls that
    // block.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        !set_timeout(fd, SO_RCVTIMEO, timeouts.read) || !set_timeout(fd, SO_SNDTIMEO, timeouts.write)) {
        return os_failure(errno);
    }
    return client;
}

base::expected<std::optional<std::vector<float>>, std::string> Client::request(
    const Request& request, std::span<const std::uint8_t> payload) {
    if (auto why = request.validate()) return base::unexpected(std::move(*why));
    // The product is worked out in size_t, not in the type of the dimensions. A request without an
    // image must come with an empty payload.
    if (payload.size() != std::size_t{request.width} * request.height * 3) {
        return failure("SAM RGB buffer size does not match dimensions");
    }
    const std::string header = request.header();
    if (auto r = write_frame(fd_, header); !r) return base::unexpected(std::move(r.error()));
    // Sent even when the payload is empty, as a frame of length 0, so the header is followed by a
    // second frame in all cases.
    if (auto r = write_frame(fd_, {reinterpret_cast<const char*>(payload.data()), payload.size()}); !r) {
        return base::unexpected(std::move(r.error()));
    }
    auto frame = read_frame(fd_, kMaxFrameBytes);
    if (!frame) return base::unexpected(std::move(frame.error()));
    auto reply = json::parse(*frame);
    if (!reply) return base::unexpected(reply.error().to_string());
    const auto bad_form = [&] {
        return failure(json::invalid_type(json::describe(*reply), "the reply `Ok` or `Err`"));
    };
    // The reply must be an object with a single key, so Ok and Err can never both be present.
    if (!reply->is_object() || reply->as_object().size() != 1) return bad_form();
    if (const json::Value* err = reply->find("Err")) {
        if (!err->is_string()) return failure(json::invalid_type(json::describe(*err), "a string"));
        return base::unexpected(err->as_string());
    }
    const json::Value* ok = reply->find("Ok");
    if (ok == nullptr) return bad_form();
    // A null is a successful answer without a mask, kept apart from an error by the empty
    // optional.
    if (ok->is_null()) return std::optional<std::vector<float>>();
    if (!ok->is_array()) return failure(json::invalid_type(json::describe(*ok), "a sequence"));
    const json::Array& values = ok->as_array();
    if (values.size() != kMaskValues) return failure(kInvalidMask);
    std::vector<float> mask(kMaskValues);
    for (std::size_t i = 0; i < kMaskValues; ++i) {
        if (!values[i].is_number()) return failure(json::invalid_type(json::describe(values[i]), "f32"));
        mask[i] = static_cast<float>(values[i].number_as_f64());
        // Tested after narrowing to float, so a number such as 1e300, finite as a double, is
        // refused as well.
        if (!std::isfinite(mask[i])) return failure(kInvalidMask);
    }
    return std::optional<std::vector<float>>(std::move(mask));
}

}  // namespace vm::segment::remote
