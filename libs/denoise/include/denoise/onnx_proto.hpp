#pragma once
// The protobuf decoder of denoise model files: one strict pass of the tree's ONNX walker over the whole
// file that keeps only what the denoise network reader needs. The walker's limits (model size, field
// count, field numbers, texts) hold here as for every model reader; every list and tensor is bounded
// besides, and a malformed field fails even where it would be skipped. The `raw_data` of tensors points
// into the decoded buffer, so a Graph must not outlive it.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise/net_error.hpp>
#include <onnx/limits.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::denoise::onnx_proto {

// The largest model decoded, in bytes: the ONNX reader's limit.
inline constexpr std::size_t kMaxModelBytes = vm::onnx::Limits{}.max_model_bytes;
inline constexpr std::size_t kMaxRawBytes = 536'870'912;
inline constexpr std::size_t kMaxNodes = 2048;
inline constexpr std::size_t kMaxInitializers = 2048;
inline constexpr std::size_t kMaxInputs = 2048;
inline constexpr std::size_t kMaxOutputs = 1;
inline constexpr std::size_t kMaxNodeInputs = 4;
inline constexpr std::size_t kMaxNodeOutputs = 2;
inline constexpr std::size_t kMaxAttributes = 16;
inline constexpr std::size_t kMaxInts = 16;
inline constexpr std::size_t kMaxDims = 8;
inline constexpr std::size_t kMaxFloats = 134'217'728;

struct AttributeProto {
    std::string name;
    float f = 0.0f;
    std::int64_t i = 0;
    std::string s;
    std::vector<std::int64_t> ints;
};

struct NodeProto {
    std::vector<std::string> input;
    std::vector<std::string> output;
    std::string op_type;
    std::vector<AttributeProto> attribute;
};

struct TensorProto {
    std::string name;
    std::vector<std::int64_t> dims;
    std::int32_t data_type = 0;
    std::vector<float> float_data;
    std::span<const std::uint8_t> raw_data;
};

struct ValueInfoProto {
    std::string name;
    // Dimension 1 of a float tensor type, when written as a non-zero number.
    std::optional<std::uint64_t> channels;
};

struct Graph {
    std::vector<NodeProto> node;
    std::vector<TensorProto> initializer;
    std::vector<ValueInfoProto> input;
    std::vector<ValueInfoProto> output;
};

vm::expected<Graph, NetError> decode(std::span<const std::uint8_t> buffer);

// The malformed-protobuf error.
NetError bad();

}  // namespace vm::denoise::onnx_proto
