/*
 * Turns an error into its message; for missing files the detail is the place searched, for the
 * other kinds it is the message's own text.
 */
#include <fmt/format.h>

#include <segment/error.hpp>

namespace vm::segment {

std::string Error::text() const {
    switch (kind) {
        case ErrorKind::Tensor:
            return detail;
        case ErrorKind::Model:
            return fmt::format("SAM 3 model: {}", detail);
        case ErrorKind::NotFound:
            break;
    }
    return fmt::format(
        "SAM 3 model files not found in {} (expected model.safetensors, vocab.json, merges.txt)", detail);
}

}  // namespace vm::segment
