/*
 * Turns the bytes of an ONNX model into the small graph structs that the denoise reader works on.
 * decode hands the buffer and kRules to the shared graph decoder, then moves nodes, initializers,
 * inputs and outputs one by one through the helpers above it. A fault from the shared decoder
 * passes through error_of, which keeps separate messages for unsupported features and folds
 * everything else into the single message of bad.
 */
#include <array>
#include <denoise/onnx_proto.hpp>
#include <onnx/graph.hpp>
#include <onnx/schema.hpp>

namespace vm::denoise::onnx_proto {

namespace {

namespace schema = vm::onnx::schema;
using vm::onnx::Problem;

// The largest std::int32_t. As the rules' upper bound for a data type, it lets tensor_of narrow
// the number without changing it.
constexpr std::uint64_t kMaxDataType = 2'147'483'647;
constexpr std::size_t kChannelDim = 1;
constexpr std::array<std::uint64_t, 4> kAttributeTypes{
    schema::attribute::type::kFloat, schema::attribute::type::kInt, schema::attribute::type::kString,
    schema::attribute::type::kInts};

// The denoise reader's rules: strict about what it does not read, every list and tensor bounded.
const vm::onnx::GraphRules kRules{
    .walk = kLimits,
    .nodes = kMaxNodes,
    .initializers = kMaxInitializers,
    .inputs = kMaxInputs,
    .outputs = kMaxOutputs,
    .node_inputs = kMaxNodeInputs,
    .node_outputs = kMaxNodeOutputs,
    .node_attributes = kMaxAttributes,
    .attributes_counted_first = true,
    .attribute_names = false,
    .default_domain_named = false,
    .attribute_ints = kMaxInts,
    .attribute_floats = std::nullopt,
    .attribute_packed_float_bytes = 0,
    .strict = true,
    .attribute_text = false,
    .attribute_types = kAttributeTypes,
    .tensor_dim_list = kMaxDims,
    .tensor_dims = kMaxDims,
    .max_data_type = kMaxDataType,
    .tensor_values = kMaxFloats,
    .weight_budget = std::nullopt,
    .int64_data = false,
    .int64_list = 0,
    .raw_bytes = kMaxRawBytes,
    .single_raw = false,
    .refuse_by_number = true,
    .values = {.max_dims = kMaxDims, .dim_names = false, .first_tensor_type = true},
};

// A Problem without a case of its own falls to default and reads as malformed input, so a new kind
// of unsupported feature needs a case here to get its own message.
NetError error_of(const vm::onnx::Fault& fault) {
    switch (fault.problem) {
        case Problem::CustomDomain:
            return NetError::unsupported("a custom operator domain");
        case Problem::UnknownAttributeField:
        case Problem::UnknownAttributeType:
            return NetError::unsupported("unknown attribute value");
        case Problem::ExternalData:
            return NetError::unsupported("external tensor data");
        case Problem::SparseInitializer:
            return NetError::unsupported("sparse initializers");
        default:
            return bad();
    }
}

// The braces fill the result by position, so this order must follow the field order of
// AttributeProto.
AttributeProto attribute_of(vm::onnx::Attribute a) {
    return {std::move(a.name), a.f, a.i, std::move(a.s), std::move(a.ints)};
}

NodeProto node_of(vm::onnx::Node n) {
    NodeProto node{std::move(n.inputs), std::move(n.outputs), std::move(n.op_type), {}};
    node.attribute.reserve(n.attributes.size());
    for (auto& a : n.attributes) node.attribute.push_back(attribute_of(std::move(a)));
    return node;
}

TensorProto tensor_of(vm::onnx::Tensor t) {
    // A tensor without raw bytes gets an empty span, so from here on absent and empty raw data
    // look the same.
    return {std::move(t.name), std::move(t.dims), static_cast<std::int32_t>(t.data_type),
            std::move(t.float_data), t.raw.value_or(std::span<const std::uint8_t>{})};
}

// Dimension 1 of a float tensor, when written as a non-zero number.
ValueInfoProto value_info_of(vm::onnx::ValueInfo v) {
    ValueInfoProto info{std::move(v.name), std::nullopt};
    // The size test comes first because it guards the index below. A float input of dimensions 1,
    // 4, H, W gives channels 4; a list of one dimension, or a channel count of 0, leaves channels
    // empty.
    if (v.elem_type == schema::tensor::data_type::kFloat && v.dims.size() > kChannelDim) {
        const auto& channels = v.dims[kChannelDim].value;
        if (channels && *channels != 0) info.channels = *channels;
    }
    return info;
}

}  // namespace

NetError bad() {
    return NetError::invalid("malformed or oversized ONNX protobuf");
}

vm::expected<Graph, NetError> decode(std::span<const std::uint8_t> buffer) {
    auto decoded = vm::onnx::decode_graph(buffer, kRules);
    if (!decoded) return vm::unexpected(error_of(decoded.error()));
    Graph g;
    // Running out of memory while the lists are copied is reported with the same error as an
    // oversized model instead of escaping as an exception.
    try {
        g.node.reserve(decoded->nodes.size());
        for (auto& n : decoded->nodes) g.node.push_back(node_of(std::move(n)));
        g.initializer.reserve(decoded->initializers.size());
        for (auto& t : decoded->initializers) g.initializer.push_back(tensor_of(std::move(t)));
        for (auto& v : decoded->inputs) g.input.push_back(value_info_of(std::move(v)));
        for (auto& v : decoded->outputs) g.output.push_back(value_info_of(std::move(v)));
    } catch (const std::bad_alloc&) {
        return vm::unexpected(bad());
    }
    return g;
}

}  // namespace vm::denoise::onnx_proto
