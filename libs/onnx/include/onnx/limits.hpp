#pragma once
// The bounds of one read of an ONNX model file, the same for every reader of models in the tree. Each is
// checked before the thing it bounds is read or kept.

#include <cstdint>

namespace vm::onnx {

struct Limits {
    // The whole model, in bytes (512 MiB).
    std::uint64_t max_model_bytes = 536'870'912;
    // Fields read through one walker: every field of the file, nested ones included.
    std::uint64_t max_fields = 5'000'000;
    // The largest field number (2^29 - 1).
    std::uint64_t max_field_number = (std::uint64_t{1} << 29) - 1;
    // One text, in bytes; texts are also valid UTF-8.
    std::uint64_t max_text_bytes = 4096;
};

}  // namespace vm::onnx
