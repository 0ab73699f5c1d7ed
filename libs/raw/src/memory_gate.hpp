// The memory check of the raw decoders and development steps: the codecs' memory gate (which the photo
// sources hold to the memory budget) is asked before a picture's buffers are allocated, and an
// allocation that fails all the same becomes the limit error instead of ending the program.
#pragma once

#include <cstdint>
#include <new>
#include <raw/error.hpp>

namespace vm::raw::memory_gate {

// The limit phrase of a picture the memory does not allow.
inline constexpr const char* kTooLarge = "image too large";

// Whether a picture of width × height pixels may be decoded or developed now.
Result<void> admit(std::uint64_t width, std::uint64_t height);

// Runs `step` (which returns a Result); a failed allocation inside it gives the limit error.
template <class Step>
auto guarded(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return fail(RawError::limit(kTooLarge));
    }
}

}  // namespace vm::raw::memory_gate
