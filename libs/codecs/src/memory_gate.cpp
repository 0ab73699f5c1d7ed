/*
 * Decides whether a decode may claim an amount of memory, asking the installed gate or, without
 * one, comparing with half the physical memory.
 */
#include <unistd.h>

#include <codecs/memory_gate.hpp>
#include <mutex>

namespace vm::codecs {

namespace {
std::mutex g_mutex;
MemoryGate g_gate;

bool default_gate(std::uint64_t bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    // An unknown memory size lets the decode through.
    if (pages <= 0 || page <= 0) return true;
    return bytes <= static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2;
}
}  // namespace

MemoryGate set_memory_gate(MemoryGate gate) {
    std::lock_guard lock(g_mutex);
    MemoryGate old = std::move(g_gate);
    g_gate = std::move(gate);
    return old;
}

bool gate_allows(std::uint64_t width, std::uint64_t height) {
    std::uint64_t bytes = 0;
    // A product beyond 64 bits is refused instead of wrapping to a small number.
    if (__builtin_mul_overflow(width, height, &bytes) ||
        __builtin_mul_overflow(bytes, kDecodeBytesPerPixel, &bytes))
        return false;
    return gate_allows_bytes(bytes);
}

bool gate_allows_bytes(std::uint64_t bytes) {
    MemoryGate gate;
    {
        std::lock_guard lock(g_mutex);
        // Copied so that the gate runs without the lock and may itself install another.
        gate = g_gate;
    }
    return gate ? gate(bytes) : default_gate(bytes);
}

}  // namespace vm::codecs
