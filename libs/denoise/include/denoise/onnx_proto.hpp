#pragma once
// The denoise network reader's view of a model file: the tree's one graph decode (onnx/graph.hpp) under
// this reader's rules and limits (model size, fields per message, field numbers, texts), strict about
// what it does not read, every list and tensor bounded, kept as the records the network reader reads.
// The `raw_data` of tensors points into the decoded buffer, so a Graph must not outlive it.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise/net_error.hpp>
#include <onnx/limits.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::denoise::onnx_proto {

inline constexpr std::size_t kMaxModelBytes = 553'648'128;  // 528 MiB
inline constexpr std::size_t kMaxRawBytes = 536'870'912;
inline constexpr std::size_t kMaxTextBytes = 4096;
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
// Fields of one message; each nested message is counted from zero.
inline constexpr std::uint64_t kMaxFields = 134'217'728;
// The limits the decoder walks a model with.
inline constexpr vm::onnx::Limits kLimits{.max_model_bytes = kMaxModelBytes,
                                          .max_model_fields = std::nullopt,
                                          .max_message_fields = kMaxFields,
                                          .max_text_bytes = kMaxTextBytes};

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
