#pragma once
// Starting a named, detached thread with a stack of a given size.

#include <base/expected.hpp>
#include <cstddef>
#include <functional>
#include <string>

namespace vm::engine::denoise {

// Starts `body` on a new detached thread named `name`. When the thread cannot be made the body is
// dropped on the calling thread and the error is the system's text.
base::expected<void, std::string> start_detached(std::string name, std::size_t stack_bytes,
                                                 std::function<void()> body);

}  // namespace vm::engine::denoise
