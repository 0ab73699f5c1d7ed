// What the preview fuzz targets share: memory limits under the fuzzer's own, and the check that every
// sample of a decoded picture is finite.
#pragma once

#include <cmath>
#include <codecs/memory_gate.hpp>
#include <cstdint>
#include <cstdlib>
#include <preview/memory.hpp>

namespace vm::preview::fuzz {

// The fuzzer's memory limit is 2 GiB: a budget of 256 MiB keeps every working picture well below it
// (the default budget, physical memory, lets a 146-byte TIFF ask for 6 GiB legitimately). The codecs'
// own gate (half of physical memory by default) is lowered the same way. Set once per process.
inline void set_limits_once() {
    static const bool budgeted =
        (memory::set_budget(std::uint64_t{256} << 20),
         vm::codecs::set_memory_gate([](std::uint64_t bytes) { return bytes <= (std::uint64_t{512} << 20); }),
         true);
    (void)budgeted;
}

// Aborts at the first sample that is not finite.
template <class Pixels>
void abort_unless_finite(const Pixels& pixels) {
    for (const auto& p : pixels)
        if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b)) std::abort();
}

}  // namespace vm::preview::fuzz
