#include "buffers.hpp"

#include <algorithm>

namespace vm::faces::net::buffers {

namespace {

// The lists kept per thread: enough for the live tensors and scratch of one run of a face model.
constexpr std::size_t kKept = 8;
// Lists below this many values are left to the allocator, which keeps small blocks itself.
constexpr std::size_t kSmallest = 16384;

thread_local std::vector<std::vector<float>> kept;

}  // namespace

std::vector<float> take(std::size_t n) {
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->capacity() >= n && (best == kept.end() || it->capacity() < best->capacity())) best = it;
    }
    if (n < kSmallest || best == kept.end()) return std::vector<float>(n);
    std::vector<float> v = std::move(*best);
    kept.erase(best);
    v.resize(n);
    return v;
}

void give(std::vector<float>&& values) {
    if (values.capacity() < kSmallest) return;
    if (kept.size() < kKept) {
        kept.push_back(std::move(values));
        return;
    }
    const auto smallest = std::min_element(
        kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() < values.capacity()) *smallest = std::move(values);
}

}  // namespace vm::faces::net::buffers
