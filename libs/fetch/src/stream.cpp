/*
 * Gives plain and TLS connections one interface: each operation goes to the TLS session when there
 * is one and straight to the socket otherwise. The stream owns the descriptor and lends it to the
 * session on each call. On a secure stream the handshake must come before the first write.
 */
#include "fetch/stream.hpp"

#include <unistd.h>

#include "socket_io.hpp"
#include "tls_session.hpp"

namespace vm::fetch {

Stream::Stream(int fd, std::unique_ptr<TlsSession> tls) : fd_(fd), tls_(std::move(tls)) {}

Stream Stream::plain(int fd) {
    return Stream(fd, nullptr);
}

Stream Stream::secure(int fd, std::unique_ptr<TlsSession> tls) {
    return Stream(fd, std::move(tls));
}

// The source is left with -1, so its destructor does not close the descriptor a second time.
Stream::Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)), tls_(std::move(other.tls_)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        tls_ = std::move(other.tls_);
    }
    return *this;
}

Stream::~Stream() {
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
}

HttpResult<std::size_t> Stream::read(std::span<char> dest, const Limits& limits) {
    if (tls_) return tls_->read(fd_, dest, limits);
    // The stall limit is counted from this call, so it bounds one read and not the whole transfer.
    return detail::socket_read(fd_, dest, limits, detail::Clock::now());
}

HttpResult<void> Stream::handshake(const Limits& limits) {
    if (!tls_) return {};
    return tls_->handshake(fd_, limits);
}

HttpResult<void> Stream::write_all(std::string_view data, const Limits& limits) {
    if (tls_) return tls_->write_all(fd_, data, limits);
    return detail::socket_write_all(fd_, data, limits);
}

}  // namespace vm::fetch
