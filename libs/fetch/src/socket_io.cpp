/*
 * Moves bytes over a socket while honouring a stall limit and a cancel flag. Both directions loop
 * on the system call, pass a retryable failure to one shared verdict, and either try again or
 * return the error it names. Reading takes its start time from the caller, so several reads can
 * share one limit; writing starts a new limit after each accepted piece.
 */
#include "socket_io.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace vm::fetch::detail {
namespace {

bool retryable(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ETIMEDOUT;
}

// After a retryable failure: Stalled once the step has lasted the stall limit, Cancelled when the flag
// is set, nothing when the operation is to be tried again.
std::optional<HttpError> wait_verdict(const Limits& limits, Clock::time_point start) {
    // Tested before the flag, so an operation that is both stalled and cancelled reports Stalled.
    if (Clock::now() - start >= limits.stall_timeout) return HttpError{HttpError::Kind::Stalled, {}};
    if (limits.cancelled()) return HttpError{HttpError::Kind::Cancelled, {}};
    return std::nullopt;
}

}  // namespace

std::string errno_text(int err) {
    return std::strerror(err);
}

HttpResult<std::size_t> socket_read(int fd, std::span<char> dest, const Limits& limits,
                                    Clock::time_point start) {
    if (limits.cancelled()) return http_error(HttpError::Kind::Cancelled);
    for (;;) {
        const ssize_t got = ::recv(fd, dest.data(), dest.size(), 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        if (!retryable(err)) return http_error(HttpError::Kind::Io, errno_text(err));
        if (auto verdict = wait_verdict(limits, start)) return base::unexpected(std::move(*verdict));
    }
}

HttpResult<void> socket_write_all(int fd, std::string_view data, const Limits& limits) {
    while (!data.empty()) {
        // Restarted for each piece: a slow transfer of any length goes on as long as some bytes
        // are accepted within each limit.
        const Clock::time_point start = Clock::now();
        if (limits.cancelled()) return http_error(HttpError::Kind::Cancelled);
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE would by default end the process.
            const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
                break;
            }
            if (sent == 0)
                return http_error(HttpError::Kind::Io, "connection closed while sending the request");
            const int err = errno;
            if (!retryable(err)) return http_error(HttpError::Kind::Io, errno_text(err));
            if (auto verdict = wait_verdict(limits, start)) return base::unexpected(std::move(*verdict));
        }
    }
    return {};
}

}  // namespace vm::fetch::detail
