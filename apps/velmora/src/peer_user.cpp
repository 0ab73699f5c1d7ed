// Linux gives no peer credentials for TCP sockets (SO_PEERCRED works for Unix sockets only), but the
// kernel lists every TCP socket of the machine in /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6,
// where a client may reach 127.0.0.1 through the mapped address ::ffff:127.0.0.1) with its local and
// remote address and the user id that owns it. The client's end of an accepted connection is the
// socket whose local address is the connection's remote address and whose remote address is our
// listening address, so its row names the user who opened the connection. The client's socket is
// alive while its connection is being accepted; when no row is found (the client is already gone)
// the caller refuses the connection. The kernel's socket diagnostics (NETLINK_SOCK_DIAG) answer for
// that one socket by its addresses, so a connection costs one small request whatever the number of
// sockets; the tables are read only where the diagnostics are missing.
#include "peer_user.hpp"

#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vm::app {
namespace {

// Address and port in the table's form: each 32-bit word of the address as the machine stores it,
// in upper-case hex, then ":" and the port in host order.
std::string hex_of(const sockaddr_storage& a, bool v6_table) {
    std::uint8_t bytes[16] = {};
    std::size_t n = 0;
    std::uint16_t port = 0;
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        port = ntohs(in.sin_port);
        if (v6_table) {  // the mapped form ::ffff:a.b.c.d
            bytes[10] = 0xff;
            bytes[11] = 0xff;
            std::memcpy(bytes + 12, &in.sin_addr, 4);
            n = 16;
        } else {
            std::memcpy(bytes, &in.sin_addr, 4);
            n = 4;
        }
    } else if (a.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
        port = ntohs(in6.sin6_port);
        std::memcpy(bytes, &in6.sin6_addr, 16);
        n = 16;
    }
    std::string s;
    for (std::size_t w = 0; w < n; w += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + w, 4);
        s += fmt::format("{:08X}", word);
    }
    s += fmt::format(":{:04X}", port);
    return s;
}

std::string read_all(const char* path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::optional<SocketRow> find_socket_row(std::string_view table, std::string_view local_hex,
                                         std::string_view remote_hex) {
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode))
            continue;
        if (local != local_hex || remote != remote_hex) continue;
        try {
            return SocketRow{.uid = static_cast<uid_t>(std::stoul(uid)), .held = inode != "0"};
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

constexpr std::size_t kDiagAnswerBytes = 8192;
constexpr timeval kDiagWait{.tv_sec = 1, .tv_usec = 0};

// The address words and port of `a` as the socket diagnostics take them (network order), in the family
// `family`: an IPv4 address is given in its mapped form ::ffff:a.b.c.d to the IPv6 lookup.
void diag_address(const sockaddr_storage& a, int family, __be32 (&words)[4], __be16& port) {
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a);
        port = in.sin_port;
        if (family == AF_INET6) {
            words[2] = htonl(0xffff);
            words[3] = in.sin_addr.s_addr;
        } else {
            words[0] = in.sin_addr.s_addr;
        }
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
        port = in6.sin6_port;
        std::memcpy(words, &in6.sin6_addr, sizeof words);
    }
}

// The kernel's answer for one socket.
struct DiagAnswer {
    enum class Kind : std::uint8_t {
        unavailable,  // the kernel could not be asked (no socket diagnostics)
        none,         // no such socket
        found,
    };
    Kind kind = Kind::unavailable;
    SocketRow row;
};

// One socket asked of the kernel's socket diagnostics by its addresses: the socket whose local address
// is `peer` and whose remote address is `local`.
DiagAnswer diag_row(const sockaddr_storage& peer, const sockaddr_storage& local, int family) {
    using Kind = DiagAnswer::Kind;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kDiagWait, sizeof kDiagWait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = static_cast<std::uint8_t>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    diag_address(peer, family, ask.request.id.idiag_src, ask.request.id.idiag_sport);
    diag_address(local, family, ask.request.id.idiag_dst, ask.request.id.idiag_dport);
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return {};
    alignas(nlmsghdr) char answer[kDiagAnswerBytes];
    ssize_t got = -1;
    do {
        got = ::recv(fd, answer, sizeof answer, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {};
    auto left = static_cast<unsigned>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            if (e->error == -ENOENT) return {Kind::none, {}};
            return {};
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            return {Kind::found, SocketRow{.uid = m->idiag_uid, .held = m->idiag_inode != 0}};
        }
    }
    return {};
}

}  // namespace

std::optional<SocketRow> loopback_peer_row(const sockaddr_storage& peer, const sockaddr_storage& local) {
    // The kernel is asked for the one socket; a client on an IPv6 socket reaching 127.0.0.1 through the
    // mapped address is found by the IPv6 lookup. The whole tables are read only when the kernel has no
    // socket diagnostics.
    if (peer.ss_family == local.ss_family) {
        using Kind = DiagAnswer::Kind;
        DiagAnswer asked = diag_row(peer, local, peer.ss_family);
        if (asked.kind == Kind::none && peer.ss_family == AF_INET) asked = diag_row(peer, local, AF_INET6);
        if (asked.kind == Kind::found) return asked.row;
        if (asked.kind == Kind::none) return std::nullopt;
    }
    if (auto row = find_socket_row(read_all("/proc/net/tcp"), hex_of(peer, false), hex_of(local, false)))
        return row;
    return find_socket_row(read_all("/proc/net/tcp6"), hex_of(peer, true), hex_of(local, true));
}

Peer check_peer(int fd) {
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t pl = sizeof peer;
    socklen_t ll = sizeof local;
    // A connection the client reset has no peer address any more.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) return Peer::gone;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) return Peer::gone;
    const auto row = loopback_peer_row(peer, local);
    if (!row || !row->held) return Peer::gone;
    return row->uid == ::geteuid() ? Peer::same_user : Peer::other_user;
}

}  // namespace vm::app
