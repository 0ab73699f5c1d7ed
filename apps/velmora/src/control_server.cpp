#include "control_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <raster/par_for.hpp>
#include <system_error>
#include <thread>

#include "control_line.hpp"
#include "peer_user.hpp"
#include "posix_io.hpp"

namespace vm::app::control_server {
namespace {

// A long list in a reply is written on the data-parallel pool.
void side_by_side(std::size_t n, const std::function<void(std::size_t)>& f) {
    raster::par_for(n, [&f](std::size_t i) { f(i); });
}

using base::log::Level;
constexpr std::string_view kTarget = "velmora::control_server";
constexpr std::string_view kTooMany = "too many control connections";
constexpr std::string_view kListenThread = "vm-control";
constexpr std::string_view kConnectionThread = "vm-control-conn";
// The pause of the accept loop after a fault, before it accepts again.
constexpr auto kAfterFault = std::chrono::milliseconds(50);
constexpr std::string_view kOtherUser =
    "control connections are accepted only from the user running the program";

void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes a refusal or protocol-error line, ignoring write errors.
void send_quietly(int fd, std::string_view s) {
    try {
        send_all(fd, s);
    } catch (const std::system_error&) {
    }
}

std::string idle_text(std::chrono::milliseconds idle) {
    const auto seconds = std::chrono::duration<double>(idle).count();
    return fmt::format("no request for {} seconds; closing the connection", seconds);
}

// How long a connection closed for a protocol error goes on reading what its peer still sends.
constexpr std::chrono::milliseconds kCloseDrain{1000};

// The last line of a connection closed for a protocol error: the line, then the end of our side, then
// whatever the peer still sends is read and dropped until it ends its side too (or kCloseDrain passes).
// Closing a socket with unread bytes resets the connection, and the peer could lose the line or see a
// reset instead of the end of the stream.
void send_and_end(int fd, std::string_view s) {
    send_quietly(fd, s);
    if (::shutdown(fd, SHUT_WR) != 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kCloseDrain;
    std::array<char, 65536> sink;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

struct Shared {
    Shared(base::Sender<ui::shell::ControlRequest> tx, std::function<void()> r, Options o)
        : requests(std::move(tx)), repaint(std::move(r)), options(o) {}
    base::Sender<ui::shell::ControlRequest> requests;
    std::function<void()> repaint;
    Options options;
    std::atomic<std::size_t> active{0};
    // Requests sent to the UI side whose reply is not written yet.
    std::mutex flight_mutex;
    std::condition_variable flight_done;
    std::size_t in_flight = 0;

    void flight(int delta) {
        {
            std::lock_guard lock(flight_mutex);
            in_flight = static_cast<std::size_t>(static_cast<long long>(in_flight) + delta);
        }
        if (delta < 0) flight_done.notify_all();
    }

    // The threads of the server, each joined once it has ended, so that none outlives the program: a
    // connection's socket is closed (and its entry marked ended) under the mutex, so closing the server
    // never shuts down a descriptor number that another file has taken since.
    struct Connection {
        int fd = -1;
        std::thread thread;
        bool ended = false;
    };
    std::mutex threads_mutex;
    std::condition_variable thread_ended;
    std::list<Connection> connections;
    int listener = -1;
    std::thread accepting;
    bool accept_ended = false;
    bool closing = false;

    // Marks the connection ended and closes its socket.
    void end(std::list<Connection>::iterator c) {
        {
            std::lock_guard lock(threads_mutex);
            ::close(c->fd);
            c->fd = -1;
            c->ended = true;
            active.fetch_sub(1);
        }
        thread_ended.notify_all();
    }
    // Joins the threads of the connections that have ended (each is past its last step) and forgets them.
    // Called with `threads_mutex` held.
    void join_ended() {
        for (auto c = connections.begin(); c != connections.end();) {
            if (!c->ended) {
                ++c;
                continue;
            }
            c->thread.join();
            c = connections.erase(c);
        }
    }
};

// Counts one request from its send to the UI side until its reply was written or given up.
class InFlight {
  public:
    explicit InFlight(Shared& shared) : shared_(shared) { shared_.flight(+1); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { shared_.flight(-1); }

  private:
    Shared& shared_;
};

void serve(int fd, Shared& shared) {
    // A connection that sends nothing for the idle time is closed, so that idle clients cannot hold
    // every connection slot.
    bool idle = false;
    const int idle_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        shared.options.idle_timeout.count(), std::numeric_limits<int>::max()));
    control_line::LineReader reader([fd, idle_ms, &idle](char* buf, std::size_t n) -> ssize_t {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, idle_ms);
        if (ready < 0) return -1;
        if (ready == 0) {
            idle = true;
            errno = ETIMEDOUT;
            return -1;
        }
        return ::recv(fd, buf, n, 0);
    });
    std::string line;
    while (true) {
        switch (reader.read_line(line)) {
            case control_line::LineReader::Status::end:
                return;
            case control_line::LineReader::Status::error:
                send_and_end(fd,
                             control_line::protocol_error_line(idle ? idle_text(shared.options.idle_timeout)
                                                                    : system_text(reader.error_number)));
                return;
            case control_line::LineReader::Status::too_long:
                send_and_end(fd, control_line::protocol_error_line(
                                     fmt::format("request line longer than {} bytes; closing the connection",
                                                 control_line::kMaxLine)));
                return;
            case control_line::LineReader::Status::line:
                break;
        }
        auto checked = control_line::check_line(line);
        if (std::holds_alternative<control_line::Skip>(checked)) continue;
        if (auto* e = std::get_if<control_line::ProtocolError>(&checked)) {
            send_and_end(fd, control_line::protocol_error_line(e->message));
            return;
        }
        auto& req = std::get<control_line::Request>(checked);
        auto [request, reply] = ui::shell::ControlRequest::make(std::move(req.method), std::move(req.params));
        InFlight counted(shared);
        if (!shared.requests.send(std::move(request))) {
            // The program is quitting and takes no more requests: the request is answered as one
            // dropped at quit, and the connection ends.
            send_and_end(fd, control_line::reply_line(ui::shell::control::err("timeout"), req.id));
            return;
        }
        shared.repaint();
        auto answer = reply.recv_timeout(shared.options.reply_timeout);
        // The reply is sent as it is written, and let go of once its last byte has gone.
        ui::shell::ControlReply sent =
            answer ? std::move(*answer) : ui::shell::ControlReply(ui::shell::control::err("timeout"));
        const auto to_peer = [fd](std::string_view bytes) -> json::Status {
            try {
                send_all(fd, bytes);
            } catch (const std::system_error& e) {
                return json::fail(e.what());
            }
            return {};
        };
        const std::vector<std::string>* text = sent.result_text ? &*sent.result_text : nullptr;
        if (!control_line::write_reply_line(sent.value, req.id, to_peer, side_by_side, text)) return;
    }
}

bool is_closing(Shared& shared) {
    std::lock_guard lock(shared.threads_mutex);
    return shared.closing;
}

// Accepts connections until the server is closed. A connection over the cap is refused before anything
// else, so that a flood of them costs no lookup of their owners and is refused at the accept rate.
void accept_connections(int listener, const std::shared_ptr<Shared>& shared) {
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (is_closing(*shared)) return;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const std::size_t before = shared->active.fetch_add(1);
        if (before >= kMaxConnections) {
            shared->active.fetch_sub(1);
            send_quietly(fd, control_line::protocol_error_line(kTooMany));
            ::close(fd);
            continue;
        }
        if (shared->options.same_user_only) {
            const Peer peer = check_peer(fd);
            if (peer != Peer::same_user) {
                shared->active.fetch_sub(1);
                if (peer == Peer::gone) {
                    base::log::record(Level::Info, kTarget,
                                      "a control connection closed before it was served");
                } else {
                    base::log::record(Level::Warn, kTarget, "refused a control connection from another user");
                    send_quietly(fd, control_line::protocol_error_line(kOtherUser));
                }
                ::close(fd);
                continue;
            }
        }
        std::lock_guard lock(shared->threads_mutex);
        shared->join_ended();
        if (shared->closing) {
            shared->active.fetch_sub(1);
            ::close(fd);
            return;
        }
        const auto c = shared->connections.emplace(shared->connections.end());
        c->fd = fd;
        try {
            // The connection ends however its thread does.
            c->thread = base::spawn_guarded(
                kConnectionThread,
                [fd, shared, c] {
                    serve(fd, *shared);
                    shared->end(c);
                },
                [shared, c](std::string) { shared->end(c); });
        } catch (const std::system_error& e) {
            base::log::record(Level::Warn, kTarget, "no thread for a control connection: {}", e.what());
            shared->connections.erase(c);
            shared->active.fetch_sub(1);
            ::close(fd);
        }
    }
}

void accept_loop(int listener, const std::shared_ptr<Shared>& shared) {
    while (!is_closing(*shared)) {
        auto ran = base::catch_fault([&] { accept_connections(listener, shared); });
        if (ran) continue;
        base::log::record(Level::Error, kTarget, "control server fault: {}", ran.error());
        std::this_thread::sleep_for(kAfterFault);  // a fault that repeats cannot spin the thread
    }
    {
        std::lock_guard lock(shared->threads_mutex);
        shared->accept_ended = true;
    }
    shared->thread_ended.notify_all();
}

// Ends the server at quit (see Started::close).
void close_server(Shared& shared, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::unique_lock lock(shared.flight_mutex);
        shared.flight_done.wait_until(lock, deadline, [&] { return shared.in_flight == 0; });
    }
    std::unique_lock lock(shared.threads_mutex);
    if (shared.closing) return;
    shared.closing = true;
    // A listening socket shut down ends the wait in accept. A connection's reading side shut down ends
    // its wait for a request: a line it has half read is its last request, answered as one dropped at quit.
    ::shutdown(shared.listener, SHUT_RDWR);
    for (const Shared::Connection& c : shared.connections)
        if (!c.ended) ::shutdown(c.fd, SHUT_RD);
    const auto all_ended = [&] {
        return shared.accept_ended &&
               std::ranges::all_of(shared.connections, [](const Shared::Connection& c) { return c.ended; });
    };
    shared.thread_ended.wait_until(lock, deadline, all_ended);
    shared.join_ended();
    // A thread still busy past the limit is left to the process's end.
    for (Shared::Connection& c : shared.connections) c.thread.detach();
    if (shared.accept_ended) {
        shared.accepting.join();
        ::close(shared.listener);
    } else {
        shared.accepting.detach();
    }
    if (!shared.connections.empty() || !shared.accept_ended)
        base::log::record(Level::Warn, kTarget, "{} control connection(s) still busy at quit",
                          shared.connections.size());
}

}  // namespace

Started start(std::uint16_t port, std::function<void()> repaint, Options options) {
    auto [tx, rx] = base::channel<ui::shell::ControlRequest>();
    Started started{std::move(rx), std::nullopt};
    const auto failed = [&](int err) {
        base::log::record(Level::Error, kTarget, "control server failed to bind 127.0.0.1:{}: {}", port,
                          system_text(err));
    };
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        failed(errno);
        return started;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, kListenBacklog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        failed(errno);
        ::close(listener);
        return started;
    }
    const std::uint16_t bound = ntohs(addr.sin_port);
    auto shared = std::make_shared<Shared>(std::move(tx), std::move(repaint), options);
    shared->listener = listener;
    try {
        // Set before the loop can accept: a connection's thread is added under the same mutex.
        std::lock_guard lock(shared->threads_mutex);
        shared->accepting =
            base::spawn_guarded(kListenThread, [listener, shared] { accept_loop(listener, shared); });
    } catch (const std::system_error& e) {
        base::log::record(Level::Error, kTarget, "control server has no thread: {}", e.what());
        ::close(listener);
        return started;  // `shared` and its sender die here: the channel never delivers
    }
    base::log::record(Level::Info, kTarget, "control server listening on 127.0.0.1:{}", bound);
    started.port = bound;
    started.close = [shared](std::chrono::milliseconds limit) { close_server(*shared, limit); };
    return started;
}

}  // namespace vm::app::control_server
