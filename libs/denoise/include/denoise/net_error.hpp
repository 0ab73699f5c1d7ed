#pragma once
// The error of the whole denoise network path: decoding, reading, checking and executing a network.

#include <string>

namespace vm::denoise {

class NetError {
  public:
    enum class Kind {
        Unsupported,  // a valid model that the denoise runners cannot run
        Invalid,      // a broken file or network
    };

    static NetError unsupported(std::string message) { return {Kind::Unsupported, std::move(message)}; }
    static NetError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // "not supported by the denoise runners: {}" or "not a valid network: {}".
    std::string text() const;

    friend bool operator==(const NetError&, const NetError&) = default;

  private:
    NetError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vm::denoise
