#pragma once
// The plan of the denoise network on the card: the kernel steps of one tile, the activation buffers
// they share by liveness and the weights reordered into the matrices the convolution kernel reads.
// Nothing here touches a device.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace vm::denoise::net {
class Net;
}

namespace vm::gpu::nn {

// The largest tile side the kernels' dispatches reach.
inline constexpr std::uint32_t kMaxTile = 1024;
// Outputs of one convolution workgroup (BM × BN) and its threads.
inline constexpr std::uint32_t kBlockOutputs = 4096;
inline constexpr std::uint32_t kConvThreads = 256;
inline constexpr std::uint32_t kPoolThreads = 64;
// Workgroups of the max-pool along x before a second row of them starts.
inline constexpr std::uint32_t kPoolRowGroups = 8192;
// Channels of the last convolution (3 colours × 4 sites) and words of the two parameter blocks.
inline constexpr std::uint32_t kOutputChannels = 12;
inline constexpr std::uint32_t kConvWords = 12;
inline constexpr std::uint32_t kPoolWords = 4;
// No buffer beyond 2^31 bytes, whatever the device allows.
inline constexpr std::uint64_t kBufferCap = std::uint64_t{1} << 31;

// Where a tensor lives during a run.
struct Place {
    enum class Kind : std::uint8_t { Input, Activation, Output };
    Kind kind = Kind::Input;
    std::uint32_t index = 0;  // the activation slot
    friend bool operator==(const Place&, const Place&) = default;
};

// The block shape of one convolution program: BM output rows by BN output columns per workgroup, BK
// input channels per chunk.
struct Block {
    std::uint32_t bm = 0, bn = 0, bk = 0;
    friend auto operator<=>(const Block&, const Block&) = default;
};
// BN 64 when n is a multiple of 64, else 32; BM = 4096 / BN; BK 16, 8 or 4 after the input channels.
Block block_for(std::uint32_t n, std::uint32_t cin);

// One (transposed) convolution's weights: K rows by npad columns, and npad biases.
struct Layer {
    std::uint32_t rows = 0;
    std::uint32_t npad = 0;
    std::vector<float> weights;
    std::vector<float> bias;
};

// One kernel dispatch.
struct Step {
    std::optional<Block> conv;  // the convolution's program; none: the max-pool
    Place src;
    std::optional<Place> src2;  // the joined input of a convolution
    Place dst;
    std::uint32_t layer = 0;            // convolutions only
    std::vector<std::uint32_t> params;  // 12 words (convolution) or 4 (max-pool)
    std::array<std::uint32_t, 3> groups{1, 1, 1};
};

struct Plan {
    std::vector<Step> steps;
    std::vector<Layer> layers;
    std::vector<std::uint64_t> slots;  // activation buffer sizes in bytes
    std::uint64_t input_len = 0;       // floats: tile² × input channels
    std::uint64_t output_len = 0;      // floats: 12 × tile²
    std::uint32_t tile = 0;
    std::uint32_t in_channels = 0;
};

namespace plan {

// The checks of a network and tile before any device work: the network's tile fit, the dispatch
// reach, the input channels and the closing 1 × 1 convolution to 12 channels with depth-to-space.
base::expected<void, std::string> check(const denoise::net::Net& net, std::uint64_t tile);

// A slot of at least `bytes`: a new one when none is free, else the smallest free slot that is large
// enough (the earliest among equals), else the largest free slot (the latest among equals) grown to
// the need. The chosen slot leaves the free list, its place taken by the list's last entry.
std::uint32_t alloc(std::uint64_t bytes, std::vector<std::uint64_t>& slots, std::vector<std::uint32_t>& free);

// The steps, layers and slots of a checked network at one tile size; `cap` is the largest buffer the
// device allows.
base::expected<Plan, std::string> build(const denoise::net::Net& net, std::uint32_t tile, std::uint64_t cap);

}  // namespace plan
}  // namespace vm::gpu::nn
