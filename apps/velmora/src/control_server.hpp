#pragma once
// The control server: JSON lines over TCP on 127.0.0.1 (see docs/control-protocol.md).
//
// One accept thread and one thread per connection, at most 16 connections at a time. A connection
// thread reads one request line, checks it, sends a ui::ControlRequest to the UI thread, asks for a
// repaint so an idle frame loop picks it up, waits at most 60 s for the reply and writes it as one
// line; the next line is read only after that. A request dropped at quit, or sent once the UI side
// takes no more, is answered "timeout" (the connection then ends in the second case). A protocol error (a
// line over 4 MiB, invalid UTF-8, bad JSON, a non-object, no string `method`) gets one error line and closes
// only that connection, and so does a connection that sends nothing for the idle time (60 s), so that idle
// clients cannot keep others out. Connections from another local user are refused; one whose client closed
// before its user was checked is closed unserved. At quit every connection is ended and every thread of
// the server joined (Started::close).

#include <base/channel.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ui/shell/control.hpp>

namespace vm::app::control_server {

inline constexpr std::size_t kMaxConnections = 16;
// Connections the kernel holds for the accept loop before it drops new ones.
inline constexpr int kListenBacklog = 128;

struct Options {
    std::chrono::milliseconds reply_timeout{60000};
    // A connection waiting this long for the bytes of a request is closed.
    std::chrono::milliseconds idle_timeout{60000};
    // Refuse connections whose socket belongs to another user (always on in the program).
    bool same_user_only = true;
};

struct Started {
    // The receiving end of the request channel; it never delivers anything when binding failed.
    base::Receiver<ui::shell::ControlRequest> requests;
    // The port actually bound (the system's choice for port 0), none when binding failed.
    std::optional<std::uint16_t> port;
    // Ends the server at quit, after the receiver was dropped, within `limit` in all: waits until every
    // request handed to the UI side has had its reply written (or its connection closed), so that a reply
    // such as the one to "app.quit" reaches its client before the process ends; then stops accepting,
    // ends every connection (its client sees the end of the stream) and joins the server's threads, so
    // that none runs on while the process ends. A thread still busy at the limit is left running, and
    // logged.
    std::function<void(std::chrono::milliseconds limit)> close = [](std::chrono::milliseconds) {};
};

// Binds 127.0.0.1:port and starts the accept thread. Logs "control server listening on
// 127.0.0.1:{bound port}", or "control server failed to bind 127.0.0.1:{port}: {text}" and then runs
// without a server. `repaint` may be called from any thread.
Started start(std::uint16_t port, std::function<void()> repaint, Options options = {});

}  // namespace vm::app::control_server
