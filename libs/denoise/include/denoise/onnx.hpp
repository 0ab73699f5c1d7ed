#pragma once
// The reader of denoise networks from ONNX files: exactly the shape of network the denoise runners
// execute (1 × 1 and same-size 3 × 3 convolutions, 2 × 2 stride-2 max-pools and transposed
// convolutions, depth-to-space by 2 in CRD order, a Concat read by one convolution, a LeakyRelu folded
// into the operation before it); everything else is refused with a sentence.

#include <array>
#include <base/expected.hpp>
#include <cstdint>
#include <denoise/net.hpp>
#include <denoise/onnx_proto.hpp>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vm::denoise::onnx {

inline constexpr std::int64_t kMaxWeightSide = 1'048'576;
inline constexpr float kDefaultLeakySlope = 0.01f;

// The model file at `path` → its network.
vm::expected<net::Net, NetError> read(const std::filesystem::path& path);
// A decoded graph → its network (the part of `read` after decoding).
vm::expected<net::Net, NetError> read_graph(const onnx_proto::Graph& graph);

struct Weights {
    std::vector<std::int64_t> dims;
    std::vector<float> values;
    std::optional<std::vector<float>> bias;
};

using Initializers = std::unordered_map<std::string_view, const onnx_proto::TensorProto*>;

// The weight tensor named by the node's input 1 and the bias named by its input 2; adds their
// counts to `total`.
vm::expected<Weights, NetError> weights_of(const onnx_proto::NodeProto& node,
                                           const Initializers& initializers, std::uint64_t& total);
// Exactly four sizes, each from 1 to 1,048,576.
vm::expected<std::array<std::size_t, 4>, NetError> four(std::span<const std::int64_t> dims);
const onnx_proto::AttributeProto* attr(std::span<const onnx_proto::AttributeProto> attrs,
                                       std::string_view name);
std::vector<std::int64_t> ints_or(std::span<const onnx_proto::AttributeProto> attrs, std::string_view name,
                                  std::vector<std::int64_t> fallback);
// Raw little-endian bytes → floats (the length is a multiple of 4).
std::vector<float> floats(std::span<const std::uint8_t> raw);

}  // namespace vm::denoise::onnx
