#pragma once
// The bounds of one read of an ONNX model file, given by the reader to its walker: each reader of models
// in the tree passes its own. Each is checked before the thing it bounds is read or kept.

#include <cstdint>
#include <optional>

namespace vm::onnx {

struct Limits {
    // The whole model, in bytes; a walker refuses every model until this is set.
    std::uint64_t max_model_bytes = 0;
    // Fields read through one walker: every field of the file, nested ones included. None: no such bound.
    std::optional<std::uint64_t> max_model_fields = std::nullopt;
    // Fields of one message, each nested message counted apart from the one around it, for a reader that
    // walks with a count per message (Walker::next with a MessageCount). None: no such bound.
    std::optional<std::uint64_t> max_message_fields = std::nullopt;
    // The largest field number (2^29 - 1).
    std::uint64_t max_field_number = (std::uint64_t{1} << 29) - 1;
    // One text, in bytes; texts are also valid UTF-8.
    std::uint64_t max_text_bytes = 4096;
};

}  // namespace vm::onnx
