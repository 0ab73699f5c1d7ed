/*
 * Turns a refusal by the codecs' memory gate into the raw decoders' limit error.
 */
#include "memory_gate.hpp"

#include <codecs/memory_gate.hpp>

namespace vm::raw::memory_gate {

Result<void> admit(std::uint64_t width, std::uint64_t height) {
    if (!codecs::gate_allows(width, height)) return fail(RawError::limit(kTooLarge));
    return {};
}

}  // namespace vm::raw::memory_gate
