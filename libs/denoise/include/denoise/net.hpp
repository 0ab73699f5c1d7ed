#pragma once
// The checked in-memory form of a denoise network: operations that read earlier values by number, the
// weights they need and the shape of every value. Value 0 is the network input, value k the output of
// the k-th operation counted from 1.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise/net_error.hpp>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vm::denoise::net {

inline constexpr std::size_t kMaxChannels = 4096;
inline constexpr std::size_t kMaxOps = 512;
inline constexpr std::uint64_t kMaxWeights = 134'217'728;

struct Shape {
    std::size_t channels = 0;
    // 2× down-samplings relative to the network input: the value's side is the input's over 2^level.
    std::int32_t level = 0;

    friend bool operator==(const Shape&, const Shape&) = default;
};

// Convolution with a 1 × 1 or 3 × 3 kernel, stride 1, zero padding of kernel / 2 (the side is kept).
struct Conv {
    std::size_t input = 0;
    std::optional<std::size_t> joined;  // concatenated after the main input's channels
    std::vector<float> weights;         // [out][in][kernel][kernel]
    std::vector<float> bias;            // out values
    std::optional<float> slope;         // negative slope of a leaky activation
    std::size_t in_channels = 0;
    std::size_t out_channels = 0;
    std::size_t kernel = 1;
};

// Transposed convolution with a 2 × 2 kernel and stride 2 (the side doubles).
struct ConvTranspose {
    std::size_t input = 0;
    std::vector<float> weights;  // [in][out][2][2]
    std::vector<float> bias;
    std::optional<float> slope;
    std::size_t in_channels = 0;
    std::size_t out_channels = 0;
};

// 2 × 2 window, stride 2 (the side halves).
struct MaxPool {
    std::size_t input = 0;
};

// Block size 2 in CRD order: channels divided by 4, side doubled.
struct DepthToSpace {
    std::size_t input = 0;
};

using Op = std::variant<Conv, ConvTranspose, MaxPool, DepthToSpace>;

class Net {
  public:
    // Checks the network as a whole; the first failure ends construction.
    static vm::expected<Net, NetError> create(std::size_t in_channels, std::vector<Op> ops);

    // Whether a square tile of side `tile` can run through the network.
    bool fits_tile(std::uint64_t tile) const;
    // The largest level among the shapes, 0 when none is positive.
    std::int32_t depth() const;

    const std::vector<Op>& ops() const { return ops_; }
    const std::vector<Shape>& shapes() const { return shapes_; }
    std::size_t in_channels() const { return in_channels_; }

  private:
    Net() = default;

    std::vector<Op> ops_;
    std::vector<Shape> shapes_;
    std::size_t in_channels_ = 0;
};

// The weight checks of one (transposed) convolution: size, the running total (saturating) and
// finiteness of weights, bias and slope.
vm::expected<void, NetError> check_weights(std::size_t layer, std::span<const float> weights,
                                           std::uint64_t expected, bool overflowed,
                                           std::span<const float> bias, std::size_t out_channels,
                                           std::optional<float> slope, std::uint64_t& total);

// The main input value of an operation.
std::size_t input_of(const Op& op);

}  // namespace vm::denoise::net
