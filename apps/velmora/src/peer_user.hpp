#pragma once
// Which local user owns the other end of a loopback TCP connection.

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace vm::app {

// A row of the kernel's socket table: the owner, and whether a process still holds the socket (a
// socket its owner closed stays listed, without an inode, until the connection is torn down).
struct SocketRow {
    uid_t uid = 0;
    bool held = false;
};

// The row of the socket whose local address is `peer` and whose remote address is `local`, that is,
// the client's end of a connection accepted on `local`. None when no such socket is listed.
std::optional<SocketRow> loopback_peer_row(const sockaddr_storage& peer, const sockaddr_storage& local);

// The same lookup over the text of /proc/net/tcp or /proc/net/tcp6 (exposed for tests).
std::optional<SocketRow> find_socket_row(std::string_view table, std::string_view local_hex,
                                         std::string_view remote_hex);

// Who opened an accepted loopback connection.
enum class Peer {
    same_user,   // the user running the program
    other_user,  // another local user
    gone,        // the client closed its end before it could be checked
};

// Checks the client of the accepted connection `fd` against the effective user id.
Peer check_peer(int fd);

}  // namespace vm::app
