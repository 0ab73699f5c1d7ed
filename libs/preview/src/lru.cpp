/*
 * Hands out rising use ticks from one atomic counter that starts at 1.
 */
#include <atomic>
#include <preview/lru.hpp>

namespace vm::preview {

namespace {
std::atomic<std::uint64_t> g_tick{1};
}

std::uint64_t next_tick() {
    return g_tick.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vm::preview
