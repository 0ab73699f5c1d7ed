/*
 * Builds operations from shapes and a seed, so that a test states sizes instead of weights.
 * Operations refer to their inputs by value number: 0 is the network's input and n the output of
 * operation n − 1. make turns the finished list into a network and throws if it is refused.
 */
#pragma once
// Small denoise networks for the tests: operations with seeded weights.

#include <cstdint>
#include <denoise/net.hpp>
#include <optional>
#include <vector>

namespace denoise_test {

namespace net = vm::denoise::net;

// Values in [-0.5, 0.5) from a fixed linear congruential sequence.
inline std::vector<float> seeded(std::size_t n, std::uint32_t seed) {
    std::vector<float> v(n);
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 gives [0, 1).
        x = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

inline net::Op conv(std::size_t input, std::size_t in, std::size_t out, std::size_t k, std::uint32_t seed,
                    std::optional<float> slope = std::nullopt,
                    std::optional<std::size_t> joined = std::nullopt) {
    // The offset of 1000 gives the bias another sequence than the weights.
    return net::Conv{input, joined, seeded(out * in * k * k, seed), seeded(out, seed + 1000), slope, in,
                     out,   k};
}

inline net::Op up(std::size_t input, std::size_t in, std::size_t out, std::uint32_t seed,
                  std::optional<float> slope = std::nullopt) {
    // Four taps, 2 × 2, per channel pair.
    return net::ConvTranspose{input, seeded(in * out * 4, seed), seeded(out, seed + 1000), slope, in, out};
}

inline net::Op pool(std::size_t input) {
    return net::MaxPool{input};
}

inline net::Op d2s(std::size_t input) {
    return net::DepthToSpace{input};
}

inline net::Net make(std::vector<net::Op> ops, std::size_t in_channels = 4) {
    auto n = net::Net::create(in_channels, std::move(ops));
    if (!n) throw std::runtime_error(n.error().text());
    return std::move(*n);
}

}  // namespace denoise_test
