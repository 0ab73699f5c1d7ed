// Allocation within a budget, for C libraries that allocate through a pair of callbacks with an opaque
// pointer (libjxl's memory manager): an allocation that would take the bytes in use beyond the limit
// fails. The limit may change while the allocations go on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vm::base {

struct AllocBudget {
    explicit AllocBudget(std::uint64_t bytes) : limit(bytes) {}

    std::atomic<std::uint64_t> used{0};
    std::atomic<std::uint64_t> limit;
};

// `opaque` is the AllocBudget, which outlives every block. Blocks keep malloc's 16-byte alignment; a
// refused or failed allocation gives null.
void* budget_alloc(void* opaque, std::size_t size);
void budget_free(void* opaque, void* address);

}  // namespace vm::base
