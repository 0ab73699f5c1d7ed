#pragma once
// A small blocking client of the control channel for tests and benchmarks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::app::testing {

class Client {
  public:
    // The program's own reply timeout (60 s) and a margin for the reply to arrive.
    static constexpr std::chrono::milliseconds kReplyWait{65000};

    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        int one = 1;
        if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

    // The next line with its line feed; nullopt when the peer closed (or `limit` passed) first.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The bytes before this hold no line feed: a long line is looked through once, not again after
        // every read.
        std::size_t looked = 0;
        while (true) {
            const auto lf = buffer_.find('\n', looked);
            looked = buffer_.size();
            if (lf != std::string::npos) {
                std::string l = buffer_.substr(0, lf + 1);
                buffer_.erase(0, lf + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                ended_ = true;
                return std::nullopt;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // True once a read found the connection closed or reset by the peer.
    bool ended() const { return ended_; }

    // Sends one request line and gives the reply line. The program answers every request within its
    // reply timeout (a "timeout" reply at worst), so the wait is that long: a long command on a loaded
    // machine is not taken for a missing reply.
    std::optional<std::string> call(std::string_view request) {
        if (!send(std::string(request) + "\n")) return std::nullopt;
        return line(kReplyWait);
    }

    // True when the peer closed the connection with nothing more to read.
    bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        if (!buffer_.empty()) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

  private:
    int fd_ = -1;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace vm::app::testing
