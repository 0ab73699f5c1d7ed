#pragma once
// The ONNX schema as the tree's readers decode it: the field numbers of the protobuf messages of a model
// file (onnx.proto, IR version 3 and later), each message in a namespace of its own, and the codes of
// the attribute and element types the readers tell apart. Only the fields some reader reads or refuses
// are named.

#include <cstdint>

namespace vm::onnx::schema {

// ModelProto: the file.
namespace model {
inline constexpr std::uint32_t kProducerName = 2;
inline constexpr std::uint32_t kGraph = 7;
inline constexpr std::uint32_t kOpsetImport = 8;
}  // namespace model

// OperatorSetIdProto: one entry of the model's opset_import.
namespace opset_id {
inline constexpr std::uint32_t kDomain = 1;
inline constexpr std::uint32_t kVersion = 2;
}  // namespace opset_id

// GraphProto.
namespace graph {
inline constexpr std::uint32_t kNode = 1;
inline constexpr std::uint32_t kInitializer = 5;
inline constexpr std::uint32_t kInput = 11;
inline constexpr std::uint32_t kOutput = 12;
inline constexpr std::uint32_t kSparseInitializer = 15;
}  // namespace graph

// NodeProto.
namespace node {
inline constexpr std::uint32_t kInput = 1;
inline constexpr std::uint32_t kOutput = 2;
inline constexpr std::uint32_t kOpType = 4;
inline constexpr std::uint32_t kAttribute = 5;
inline constexpr std::uint32_t kDomain = 7;
}  // namespace node

// AttributeProto, and the codes of its `type` field.
namespace attribute {
inline constexpr std::uint32_t kName = 1;
inline constexpr std::uint32_t kF = 2;
inline constexpr std::uint32_t kI = 3;
inline constexpr std::uint32_t kS = 4;
inline constexpr std::uint32_t kFloats = 7;
inline constexpr std::uint32_t kInts = 8;
inline constexpr std::uint32_t kType = 20;

namespace type {
inline constexpr std::uint64_t kFloat = 1;
inline constexpr std::uint64_t kInt = 2;
inline constexpr std::uint64_t kString = 3;
inline constexpr std::uint64_t kFloats = 6;
inline constexpr std::uint64_t kInts = 7;
}  // namespace type
}  // namespace attribute

// TensorProto, and the codes of its element type (TensorProto.DataType, also TypeProto.Tensor's).
namespace tensor {
inline constexpr std::uint32_t kDims = 1;
inline constexpr std::uint32_t kDataType = 2;
inline constexpr std::uint32_t kFloatData = 4;
inline constexpr std::uint32_t kInt64Data = 7;
inline constexpr std::uint32_t kName = 8;
inline constexpr std::uint32_t kRawData = 9;
inline constexpr std::uint32_t kExternalData = 13;
inline constexpr std::uint32_t kDataLocation = 14;

namespace data_type {
inline constexpr std::uint32_t kFloat = 1;
inline constexpr std::uint32_t kInt64 = 7;
}  // namespace data_type
}  // namespace tensor

// ValueInfoProto: a graph input or output.
namespace value_info {
inline constexpr std::uint32_t kName = 1;
inline constexpr std::uint32_t kType = 2;
}  // namespace value_info

// TypeProto.
namespace type {
inline constexpr std::uint32_t kTensorType = 1;
}  // namespace type

// TypeProto.Tensor.
namespace tensor_type {
inline constexpr std::uint32_t kElemType = 1;
inline constexpr std::uint32_t kShape = 2;
}  // namespace tensor_type

// TensorShapeProto, and its Dimension.
namespace shape {
inline constexpr std::uint32_t kDim = 1;
}  // namespace shape
namespace dimension {
inline constexpr std::uint32_t kDimValue = 1;
inline constexpr std::uint32_t kDimParam = 2;
}  // namespace dimension

}  // namespace vm::onnx::schema
