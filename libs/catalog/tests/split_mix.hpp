// The catalog tests' seeded random stream for generated records and operation sequences: SplitMix64,
// the same numbers from the same seed on every run and machine.
#pragma once

#include <cstdint>

namespace vm::catalog::testing {

class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Below n, which must not be 0.
    std::uint64_t below(std::uint64_t n) { return next() % n; }

  private:
    std::uint64_t s_;
};

}  // namespace vm::catalog::testing
