#include "buffers.hpp"

#include <algorithm>

namespace vm::faces::net::buffers {

namespace {

// The lists kept per thread and the values they may hold together: 16 Mi values (64 MiB) hold the
// large early tensors of a detector at 640 × 640 (8.8 Mi values each) without keeping a whole run's
// working set on every idle thread.
constexpr std::size_t kKept = 8;
constexpr std::size_t kKeptValues = std::size_t{16} << 20;
// Lists below this many values are left to the allocator, which keeps small blocks itself.
constexpr std::size_t kSmallest = 16384;

thread_local std::vector<std::vector<float>> kept;
thread_local std::size_t kept_values = 0;

}  // namespace

std::vector<float> take(std::size_t n) {
    // The smallest list that already holds n values (shrinking it writes nothing), else the smallest
    // that has room for them (growing it writes zeros up to n).
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->size() >= n && (best == kept.end() || it->capacity() < best->capacity())) best = it;
    }
    for (auto it = kept.begin(); best == kept.end() && it != kept.end(); ++it) {
        if (it->capacity() >= n && (best == kept.end() || it->capacity() < best->capacity())) best = it;
    }
    if (n < kSmallest || best == kept.end()) return std::vector<float>(n);
    std::vector<float> v = std::move(*best);
    kept.erase(best);
    kept_values -= v.capacity();
    v.resize(n);
    return v;
}

void give(std::vector<float>&& values) {
    if (values.capacity() < kSmallest || values.capacity() > kKeptValues) return;
    kept_values += values.capacity();
    kept.push_back(std::move(values));
    // Over the count or the total, the smallest lists go first.
    while (kept.size() > kKept || kept_values > kKeptValues) {
        const auto smallest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.capacity() < b.capacity();
        });
        kept_values -= smallest->capacity();
        kept.erase(smallest);
    }
}

}  // namespace vm::faces::net::buffers
