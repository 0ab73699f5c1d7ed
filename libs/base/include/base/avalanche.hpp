#pragma once
// The final step of MurmurHash3 for 64-bit values: every input bit reaches every output bit.

#include <cstdint>

namespace vm::base {

constexpr std::uint64_t avalanche(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace vm::base
