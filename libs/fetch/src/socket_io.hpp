#pragma once
// Socket reads and writes under the waiting rule (internal to the library).

#include <chrono>
#include <cstddef>
#include <fetch/http_error.hpp>
#include <span>
#include <string>
#include <string_view>

namespace vm::fetch::detail {

using Clock = std::chrono::steady_clock;

// The text of a system error number.
std::string errno_text(int err);

// One read of the socket: retries time-outs, would-block and interruptions until the stall limit
// has passed since `start`, testing the cancel flag at each retry. 0 means the peer ended the stream.
HttpResult<std::size_t> socket_read(int fd, std::span<char> dest, const Limits& limits,
                                    Clock::time_point start);

// Writes all of `data`; each write is a step of its own. A write that accepts nothing fails with
// "connection closed while sending the request".
HttpResult<void> socket_write_all(int fd, std::string_view data, const Limits& limits);

}  // namespace vm::fetch::detail
