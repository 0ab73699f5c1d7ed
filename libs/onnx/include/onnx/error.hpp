#pragma once
// Why a read of an ONNX model failed: the bytes are not a model the reader accepts, or the operating
// system failed a read, an open or a seek.

#include <base/expected.hpp>
#include <cstdint>
#include <string>

namespace vm::onnx {

struct ReadError {
    enum class Kind : std::uint8_t {
        NotOnnx,  // `text` is a fixed sentence
        Io,       // `text` is the operating system's description
    };
    Kind kind = Kind::NotOnnx;
    std::string text;

    // "not an ONNX model: {}" or "could not read the model: {}".
    std::string message() const;
    bool operator==(const ReadError&) const = default;
};

template <class T>
using Result = vm::expected<T, ReadError>;

vm::unexpected<ReadError> not_onnx(std::string sentence);
vm::unexpected<ReadError> io_error(std::string description);

}  // namespace vm::onnx
