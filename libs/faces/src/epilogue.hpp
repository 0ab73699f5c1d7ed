#pragma once
// The output pass of a convolution: its values checked, then the per-value operators that follow it in
// the graph applied to each stretch of output while the stretch is still in the first-level cache.

#include <array>
#include <cstdint>
#include <faces/kernels.hpp>
#include <span>
#include <string_view>

namespace vm::faces::net::kernels {

// Which stages produced a non-finite value: 0 is the convolution itself, k the k-th step.
struct Failures {
    std::array<bool, kMaxSteps + 1> stage{};

    // The sentence of the first stage that failed, as a run of the unfused operators would give it
    // (every earlier stage was finite everywhere); nothing when all were finite.
    Result<void> verdict(std::span<const Step> steps) const;
};

// Checks values, output values of `channel` starting at flat index `offset`, then applies each step.
void finish(std::span<float> values, std::uint64_t channel, std::uint64_t offset, std::span<const Step> steps,
            Failures& failures);

}  // namespace vm::faces::net::kernels
