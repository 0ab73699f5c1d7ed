// Linux gives no peer credentials for TCP sockets (SO_PEERCRED works for Unix sockets only), but the
// kernel lists every TCP socket of the machine in /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6,
// where a client may reach 127.0.0.1 through the mapped address ::ffff:127.0.0.1) with its local and
// remote address and the user id that owns it. The client's end of an accepted connection is the
// socket whose local address is the connection's remote address and whose remote address is our
// listening address, so its row names the user who opened the connection. The client's socket is
// alive while its connection is being accepted; when no row is found (the client is already gone)
// the caller refuses the connection.
#include "peer_user.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::optional<SocketRow> loopback_peer_row(const sockaddr_storage& peer, const sockaddr_storage& local) {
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
