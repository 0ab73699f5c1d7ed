#pragma once
// The client of a segmentation worker reached through a tunnel on the loopback interface: one request at a
// time, a JSON header frame and a frame of RGB bytes, answered by one JSON frame with a grid of mask logits.

#include <array>
#include <base/expected.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::segment::remote {

inline constexpr std::uint32_t kMaxSide = 1008;
inline constexpr std::size_t kMaxClicks = 64;
inline constexpr std::size_t kMaxTextBytes = 4096;
inline constexpr std::uint32_t kMaxFrameBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kMaskValues = 288 * 288;

struct Prepare {
    bool operator==(const Prepare&) const = default;
};
// One click: x and y in [0, 1] of the picture, label 1 on the object and 0 outside it.
using Click = std::array<float, 3>;
struct Clicks {
    std::vector<Click> clicks;
    bool operator==(const Clicks&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
using Operation = std::variant<Prepare, Clicks, Text>;

struct Request {
    Operation operation;
    // Both 0 when the request carries no picture.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A detail pass: the picture serves this request only.
    bool temporary = false;

    // Nothing, or why the request may not be sent.
    std::optional<std::string> validate() const;
    // The header frame's compact JSON text.
    std::string header() const;
};

struct Timeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(5)};
    std::chrono::milliseconds read{std::chrono::seconds(540)};
    std::chrono::milliseconds write{std::chrono::seconds(30)};
};

// One frame from the stream: its bytes, or the error text ("SAM frame exceeds limit" before reading a body
// over the limit).
base::expected<std::string, std::string> read_frame(int fd, std::uint32_t limit);

// The endpoint as a loopback socket address, or why it is not one.
std::optional<std::string> check_endpoint(std::string_view endpoint);

class Client {
  public:
    Client(Client&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Client& operator=(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // Connects to a numeric loopback address with its port; nothing is sent to any other address.
    static base::expected<Client, std::string> connect(std::string_view endpoint,
                                                       const Timeouts& timeouts = {});

    // Sends the request with its picture bytes and reads the reply: the mask logits, or nothing (the worker
    // answered without a mask), or the error text. After an error the caller drops the client.
    base::expected<std::optional<std::vector<float>>, std::string> request(
        const Request& request, std::span<const std::uint8_t> payload);

  private:
    explicit Client(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace vm::segment::remote
