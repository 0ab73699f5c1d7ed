#pragma once
// A connection whose peer has sent these bytes and closed: a socket pair, written before reading.

#include <sys/socket.h>
#include <unistd.h>

#include <fetch/conn.hpp>
#include <optional>
#include <string_view>

namespace fz {

// Inputs longer than this are skipped: the whole input must fit the socket's buffer.
inline constexpr std::size_t kMaxPeerBytes = 96 * 1024;

inline std::optional<vm::fetch::Conn> conn_over(std::string_view bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    const int buffer = 4 * kMaxPeerBytes;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t sent = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::close(fds[1]);
    if (!rest.empty()) {
        ::close(fds[0]);
        return std::nullopt;
    }
    return vm::fetch::Conn(vm::fetch::Stream::plain(fds[0]));
}

}  // namespace fz
