/*
 * Builds the two kinds of read failure, ready to return where a Result is expected, and words each
 * by putting its kind's prefix before its text.
 */
#include <onnx/error.hpp>
#include <utility>

namespace vm::onnx {

std::string ReadError::message() const {
    return (kind == Kind::NotOnnx ? "not an ONNX model: " : "could not read the model: ") + text;
}

vm::unexpected<ReadError> not_onnx(std::string sentence) {
    return vm::unexpected(ReadError{ReadError::Kind::NotOnnx, std::move(sentence)});
}

vm::unexpected<ReadError> io_error(std::string description) {
    return vm::unexpected(ReadError{ReadError::Kind::Io, std::move(description)});
}

}  // namespace vm::onnx
