#include "fingerprint.hpp"

#include <algorithm>
#include <base/avalanche.hpp>
#include <bit>
#include <cstring>
#include <raster/par_rows.hpp>
#include <span>
#include <vector>

namespace vm::pipeline {
namespace {

// Multipliers of a multiply-rotate hash: odd constants with well-mixed bits.
constexpr std::uint64_t kMulA = 0x9e3779b185ebca87ull;
constexpr std::uint64_t kMulB = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t kMulC = 0x165667b19e3779f9ull;
constexpr int kRotate = 31;
// Values hashed per block; the blocks are hashed in parallel and combined in order, so the result does
// not depend on the number of threads.
constexpr std::size_t kBlockWords = std::size_t{1} << 16;
constexpr int kLanes = 4;

std::uint64_t mix(std::uint64_t acc, std::uint64_t v) {
    return std::rotl(acc + v * kMulB, kRotate) * kMulA;
}

// The hash of n 32-bit words from w, read as pairs, in lanes (copied out: the words are floats).
std::uint64_t block_hash(const unsigned char* w, std::size_t n, std::uint64_t seed) {
    constexpr std::size_t kWord = sizeof(std::uint32_t);
    std::uint64_t lane[kLanes] = {seed + kMulA, seed ^ kMulB, seed + kMulC, seed ^ kMulA};
    std::size_t i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes)
        for (int k = 0; k < kLanes; ++k) {
            std::uint64_t v;
            std::memcpy(&v, w + (i + 2 * static_cast<std::size_t>(k)) * kWord, sizeof v);
            lane[k] = mix(lane[k], v);
        }
    for (; i < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, w + i * kWord, sizeof v);
        lane[0] = mix(lane[0], v);
    }
    std::uint64_t h = n;
    for (const std::uint64_t l : lane) h = mix(h, l);
    return base::avalanche(h);
}

}  // namespace

std::uint64_t content_fingerprint(const raster::Image<raster::RgbF>& image) {
    static_assert(sizeof(raster::RgbF) == 3 * sizeof(std::uint32_t));
    const std::size_t words = image.pixels.size() * 3;
    const auto* data = reinterpret_cast<const unsigned char*>(image.pixels.data());
    const std::size_t blocks = (words + kBlockWords - 1) / kBlockWords;
    std::vector<std::uint64_t> hashes(blocks);
    raster::par_rows(std::span<std::uint64_t>(hashes), 1, [&](std::size_t b, std::span<std::uint64_t> out) {
        const std::size_t start = b * kBlockWords;
        out[0] = block_hash(data + start * sizeof(std::uint32_t), std::min(kBlockWords, words - start), b);
    });
    std::uint64_t h = mix(mix(kMulC, image.width), image.height);
    for (const std::uint64_t v : hashes) h = mix(h, v);
    return base::avalanche(h);
}

}  // namespace vm::pipeline
