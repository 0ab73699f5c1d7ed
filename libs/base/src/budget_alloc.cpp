/*
 * A malloc pair that charges the requested bytes to a shared counter and stores each block's size
 * in front of it, so that the free gives back exactly what was charged. The header bytes are not
 * charged.
 */
#include "base/budget_alloc.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vm::base {

namespace {

// Each block starts with its size, padded to keep malloc's alignment.
constexpr std::size_t kAllocHeader = 16;

}  // namespace

void* budget_alloc(void* opaque, std::size_t size) {
    auto* b = static_cast<AllocBudget*>(opaque);
    if (size > b->limit.load() || size > SIZE_MAX - kAllocHeader) return nullptr;
    // Reserving before allocating keeps two threads from both taking the last bytes, so each later
    // refusal must subtract again. With limit 100 and 80 used, a request for 30 reaches 110, is
    // undone and yields null.
    const std::uint64_t before = b->used.fetch_add(size);
    if (before + size < before || before + size > b->limit.load()) {
        b->used.fetch_sub(size);
        return nullptr;
    }
    void* p = std::malloc(size + kAllocHeader);
    if (p == nullptr) {
        b->used.fetch_sub(size);
        return nullptr;
    }
    std::memcpy(p, &size, sizeof size);
    return static_cast<std::uint8_t*>(p) + kAllocHeader;
}

// The address must come from budget_alloc with the same `opaque`, as the size is read from just
// before it.
void budget_free(void* opaque, void* address) {
    if (address == nullptr) return;
    void* p = static_cast<std::uint8_t*>(address) - kAllocHeader;
    std::size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    static_cast<AllocBudget*>(opaque)->used.fetch_sub(size);
    std::free(p);
}

}  // namespace vm::base
