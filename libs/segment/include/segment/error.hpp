#pragma once
// The one error of the segmentation model: a tensor-layer failure carrying its own text, a model message
// shown after "SAM 3 model: ", or a model folder without its files.

#include <base/expected.hpp>
#include <cstdint>
#include <string>

namespace vm::segment {

enum class ErrorKind : std::uint8_t { Tensor, Model, NotFound };

struct Error {
    ErrorKind kind = ErrorKind::Model;
    // The tensor layer's text, the model message, or the folder's path.
    std::string detail;

    static Error tensor(std::string text) { return {ErrorKind::Tensor, std::move(text)}; }
    static Error model(std::string message) { return {ErrorKind::Model, std::move(message)}; }
    static Error not_found(std::string folder) { return {ErrorKind::NotFound, std::move(folder)}; }

    // The text the user reads.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = base::expected<T, Error>;

inline base::unexpected<Error> fail(Error e) {
    return base::unexpected<Error>(std::move(e));
}

}  // namespace vm::segment
