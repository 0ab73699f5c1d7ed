#pragma once
// Which local user owns the other end of a loopback TCP connection.

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace vm::app {

// The user id owning the socket whose local address is `peer` and whose remote address is `local`,
// that is, the client's end of a connection accepted on `local`. None when no such socket is listed.
std::optional<uid_t> loopback_peer_uid(const sockaddr_storage& peer, const sockaddr_storage& local);

// The same lookup over the text of /proc/net/tcp or /proc/net/tcp6 (exposed for tests).
std::optional<uid_t> find_socket_uid(std::string_view table, std::string_view local_hex,
                                     std::string_view remote_hex);

}  // namespace vm::app
