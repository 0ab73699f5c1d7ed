// The error of every operation of the codec component, with its fixed texts.
#pragma once

#include <base/expected.hpp>
#include <codecs/sniff.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::codecs {

// The formats of the texts below that hold fields, for whoever words them again.
inline constexpr std::string_view kUnrecognisedText = "unrecognised image format";
inline constexpr std::string_view kUnsupportedFormat = "{} decoding is not supported: {}";
inline constexpr std::string_view kMalformedFormat = "malformed {} data: {}";
inline constexpr std::string_view kTooLargeFormat = "image too large: {}\u00d7{}";
inline constexpr std::string_view kEncodeFormat = "encode error: {}";

struct Error {
    enum class Kind : std::uint8_t { Unrecognised, Unsupported, Malformed, TooLarge, Encode };
    Kind kind = Kind::Unrecognised;
    Format format = Format::Jpeg;  // Unsupported and Malformed
    std::string detail;            // reason (Unsupported), detail (Malformed), message (Encode)
    std::uint64_t width = 0;       // TooLarge
    std::uint64_t height = 0;

    static Error unrecognised() { return {}; }
    static Error unsupported(Format f, std::string_view reason) {
        return {Kind::Unsupported, f, std::string(reason), 0, 0};
    }
    static Error malformed(Format f, std::string_view detail) {
        return {Kind::Malformed, f, std::string(detail), 0, 0};
    }
    static Error too_large(std::uint64_t w, std::uint64_t h) {
        return {Kind::TooLarge, Format::Jpeg, {}, w, h};
    }
    static Error encode(std::string_view message) {
        return {Kind::Encode, Format::Jpeg, std::string(message), 0, 0};
    }

    // "unrecognised image format", "{Format} decoding is not supported: {reason}",
    // "malformed {Format} data: {detail}", "image too large: {w}×{h}", "encode error: {message}".
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = base::expected<T, Error>;

}  // namespace vm::codecs
