#pragma once
// The error of every operation of the HTTP layer, and the limits every blocking step runs under.

#include <atomic>
#include <base/expected.hpp>
#include <chrono>
#include <string>

namespace vm::fetch {

struct HttpError {
    // In display order; the variants that carry a text show it in their display.
    enum class Kind { BadUrl, Connect, Stalled, Cancelled, Tls, Protocol, Io };

    Kind kind = Kind::Io;
    std::string text;

    // "unusable URL: {}", "could not connect: {}", "the server stopped sending data", "cancelled",
    // "secure connection failed: {}", "unexpected response: {}", or the text alone.
    std::string display() const;

    friend bool operator==(const HttpError&, const HttpError&) = default;
};

template <class T>
using HttpResult = base::expected<T, HttpError>;

inline base::unexpected<HttpError> http_error(HttpError::Kind kind, std::string text = {}) {
    return base::unexpected(HttpError{kind, std::move(text)});
}

// Bounds of one request. Another thread may set `cancel` at any time; it is read without ordering.
struct Limits {
    const std::atomic<bool>& cancel;
    // Each TCP connection attempt.
    std::chrono::milliseconds connect_timeout;
    // The longest wait without progress in one blocking step (a handshake step, a write step, a read).
    std::chrono::milliseconds stall_timeout;

    bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
};

}  // namespace vm::fetch
