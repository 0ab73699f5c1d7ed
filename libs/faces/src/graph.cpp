/*
 * Turns the bytes of an ONNX model into a Graph of nodes, weights, inputs and output names. load
 * first checks the size and probes the model for its opset and declared inputs and outputs, then
 * decodes it under kRules, and only then converts the decoded parts. The converters move strings
 * and value lists out of the decoded graph, so a decoded part can be converted only once. Decode
 * faults become sentences in error_of, and the Node lookups read the attributes that node_of
 * stored.
 */
#include <bit>
#include <cstring>
#include <faces/graph.hpp>
#include <limits>
#include <onnx/graph.hpp>
#include <onnx/schema.hpp>

#include "try.hpp"

namespace vm::faces::graph {

using onnx::not_onnx;
using onnx::Result;
using vm::onnx::Problem;
using vm::onnx::Walker;
namespace schema = vm::onnx::schema;

static_assert(std::endian::native == std::endian::little, "weights are copied as little-endian bytes");

namespace {

constexpr std::int64_t kMinOpset = 10;
constexpr std::int64_t kMaxOpset = 17;
constexpr std::uint32_t kFloat = schema::tensor::data_type::kFloat;
constexpr std::uint32_t kInt64 = schema::tensor::data_type::kInt64;
constexpr std::size_t kMaxNodes = 20'000;
constexpr std::size_t kMaxWeights = 20'000;
constexpr std::size_t kMaxGraphInputs = 20'000;
constexpr std::size_t kMaxOutputs = 64;
constexpr std::size_t kMaxNodeList = 64;  // inputs, outputs and attributes of one node
constexpr std::size_t kMaxList = 1'000'000;
// Packed floats take four bytes each, so this is 1,000,000 values, the same bound as kMaxList.
constexpr std::uint64_t kMaxPackedFloatBytes = 4'000'000;
constexpr std::size_t kMaxTensorDims = 8;
constexpr std::size_t kMaxValueDims = 16;

namespace attr_type = schema::attribute::type;

// The face runtime's rules: what the runtime does not read is passed over, the weights share one budget.
const vm::onnx::GraphRules kRules{
    .walk = onnx::kLimits,
    .nodes = kMaxNodes,
    .initializers = kMaxWeights,
    .inputs = kMaxGraphInputs,
    .outputs = kMaxOutputs,
    .node_inputs = kMaxNodeList,
    .node_outputs = kMaxNodeList,
    .node_attributes = kMaxNodeList,
    .attributes_counted_first = false,
    .attribute_names = true,
    .default_domain_named = true,
    .attribute_ints = kMaxList,
    .attribute_floats = kMaxList,
    .attribute_packed_float_bytes = kMaxPackedFloatBytes,
    .strict = false,
    .attribute_text = true,
    .attribute_types = {},
    .tensor_dim_list = kMaxList,
    .tensor_dims = kMaxTensorDims,
    .max_data_type = std::nullopt,
    .tensor_values = std::numeric_limits<std::uint64_t>::max(),
    .weight_budget = kWeightBudget,
    .int64_data = true,
    .int64_list = kMaxList,
    .raw_bytes = std::nullopt,
    .single_raw = true,
    .weights = true,
    .refuse_by_number = false,
    .values = {.max_dims = kMaxValueDims, .dim_names = true, .first_tensor_type = false},
};

// Maps a decode fault to the sentence the caller sees. A Walk fault already carries its own error
// and is passed on as it is. The switch has no default, so a compiler that warns about unhandled
// enumerators points out a new Problem; at run time it would get the general sentence at the end.
vm::unexpected<onnx::ProbeError> error_of(const vm::onnx::Fault& fault) {
    switch (fault.problem) {
        case Problem::Walk:
            return vm::unexpected(fault.walk);
        case Problem::Malformed:
            return not_onnx("short raw weights");
        case Problem::OutOfMemory:
            return not_onnx("the model does not fit in memory");
        case Problem::RepeatedGraph:
            return not_onnx("the model contains multiple graphs");
        case Problem::NoGraph:
            return not_onnx("no graph");
        case Problem::TooManyNodes:
            return not_onnx("too many nodes");
        case Problem::TooManyInitializers:
            return not_onnx("too many weight tensors");
        case Problem::TooManyInputs:
            return not_onnx("too many graph inputs");
        case Problem::TooManyOutputs:
            return not_onnx("too many graph outputs");
        case Problem::NodeTooLarge:
            return not_onnx("a node is too large");
        case Problem::CustomDomain:
            return not_onnx("custom operator domains are unsupported");
        case Problem::AttributeName:
            return not_onnx("an attribute name is empty or repeated");
        case Problem::ListTooLong:
            return not_onnx("a list is too long");
        case Problem::AttributeFloatsTooLong:
            return not_onnx("an attribute float list is too long");
        case Problem::AttributeFloatsInvalid:
            return not_onnx("an attribute float list is invalid or too long");
        case Problem::FieldTooLarge:
            return not_onnx("a field is larger than allowed");
        case Problem::TooManyDims:
            return not_onnx("a tensor has too many dimensions");
        case Problem::TooManyFloats:
            return not_onnx("too many float weights");
        case Problem::PackedFloatsInvalid:
            return not_onnx("invalid or excessive packed float weights");
        case Problem::TooManyIntegers:
            return not_onnx("too many integer weights");
        case Problem::RawDataInvalid:
            return not_onnx("repeated or excessive raw weights");
        case Problem::TensorTooLarge:
            return not_onnx("a tensor is too large");
        case Problem::WeightsTooLarge:
            return not_onnx("the weights are too large");
        case Problem::ExternalData:
            return not_onnx("external tensor data is unsupported");
        case Problem::SparseInitializer:
            return not_onnx("sparse initializers are unsupported");
        case Problem::AmbiguousWeights:
            return not_onnx("ambiguous raw and typed weights");
        case Problem::WeightType:
            return not_onnx("only float32 and int64 initializers are supported");
        case Problem::FloatBytesDisagree:
            return not_onnx("float weight bytes disagree with shape");
        case Problem::IntegerBytesDisagree:
            return not_onnx("integer weight bytes disagree with shape");
        case Problem::WeightSizeDisagrees:
            return not_onnx("a weight tensor's size disagrees with its shape");
        case Problem::UnnamedWeight:
            return not_onnx("a weight name is empty");
        case Problem::RepeatedWeight:
            return not_onnx("a weight is defined twice");
        case Problem::UnknownAttributeField:
        case Problem::UnknownAttributeType:
        case Problem::TextTooLong:
        case Problem::DataTypeTooLarge:
            break;  // not under these rules
    }
    return not_onnx("malformed model");
}

// The type tag alone decides which field is read. Text and lists are moved out, so the attribute
// must not be read again afterwards. Other types become OtherAttr: the attribute can still be
// found by name, but the typed lookups treat it as absent.
Attr value_of(vm::onnx::Attribute& a) {
    switch (a.type) {
        case attr_type::kFloat:
            return a.f;
        case attr_type::kInt:
            return a.i;
        case attr_type::kString:
            return std::move(a.s);
        case attr_type::kFloats:
            return std::move(a.floats);
        case attr_type::kInts:
            return std::move(a.ints);
        default:
            return OtherAttr{};
    }
}

Node node_of(vm::onnx::Node& decoded) {
    Node n{std::move(decoded.op_type), std::move(decoded.inputs), std::move(decoded.outputs), {}};
    for (auto& a : decoded.attributes) {
        Attr value = value_of(a);
        // emplace keeps the first value if a name is already present.
        n.attrs.emplace(std::move(a.name), std::move(value));
    }
    return n;
}

// A weight from its tensor, which the decode has checked: its float32 or int64 values, typed or copied
// from its raw bytes.
Weight weight_of(vm::onnx::Tensor& t) {
    Weight weight;
    // The dimensions turn from signed to unsigned here, so a negative one must have been refused
    // before this point.
    weight.shape.assign(t.dims.begin(), t.dims.end());
    // Starts at 1 so that a tensor without dimensions holds one value. Dimensions {64, 3, 3, 3}
    // give 1728 values, or 6912 raw bytes as float32.
    std::uint64_t count = 1;
    for (const std::int64_t d : t.dims) count *= static_cast<std::uint64_t>(d);
    if (t.data_type == kFloat) {
        if (t.raw) {
            t.float_data.resize(static_cast<std::size_t>(count));
            // The copy length is the raw size, not count, so the two must agree: four bytes per
            // value here, eight in the int64 branch. A longer raw field would write past the
            // resized vector.
            std::memcpy(t.float_data.data(), t.raw->data(), t.raw->size());
        }
        // Without raw bytes the typed list is used as decoded, with no check here that its length
        // is count.
        weight.data = std::move(t.float_data);
    } else {
        // Everything that is not float32 is taken as int64, which relies on the decode refusing
        // other weight types.
        if (t.raw) {
            t.int64_data.resize(static_cast<std::size_t>(count));
            std::memcpy(t.int64_data.data(), t.raw->data(), t.raw->size());
        }
        weight.data = std::move(t.int64_data);
    }
    return weight;
}

bool zero_dimension(const std::vector<onnx::TensorInfo>& list) {
    for (const auto& t : list) {
        for (const auto& d : t.dims) {
            // An unset size does not compare equal to 0, so dimensions left open by the model
            // pass.
            if (d.value == std::uint64_t{0}) return true;
        }
    }
    return false;
}

// An empty list passes; load refuses a graph without inputs or outputs later.
bool all_float(const std::vector<onnx::TensorInfo>& list) {
    for (const auto& t : list) {
        if (t.elem_type != kFloat) return false;
    }
    return true;
}

}  // namespace

// The pointer refers into attrs, so it is valid only while the node lives and the entry stays.
const Attr* Node::attr(std::string_view name) const {
    const auto it = attrs.find(std::string(name));
    return it == attrs.end() ? nullptr : &it->second;
}

// An attribute of another type gives the same nothing as a missing one, so a caller's default
// applies in both cases. ints and string do the same with a null pointer.
std::optional<std::int64_t> Node::integer(std::string_view name) const {
    const Attr* a = attr(name);
    if (const auto* v = a ? std::get_if<std::int64_t>(a) : nullptr) return *v;
    return std::nullopt;
}

const std::vector<std::int64_t>* Node::ints(std::string_view name) const {
    const Attr* a = attr(name);
    return a ? std::get_if<std::vector<std::int64_t>>(a) : nullptr;
}

const std::string* Node::string(std::string_view name) const {
    const Attr* a = attr(name);
    return a ? std::get_if<std::string>(a) : nullptr;
}

onnx::Result<Graph> load(std::span<const std::uint8_t> bytes) {
    vm::onnx::MemorySource source(bytes);
    Walker w(source, onnx::kLimits);
    VM_FACES_CHECK(w.check_size());
    VM_FACES_TRY(info, onnx::probe_reader(bytes));
    // The test for a missing opset comes first, since the comparisons dereference it. A model that
    // names no default-domain opset is refused as well.
    if (!info->opset || *info->opset < kMinOpset || *info->opset > kMaxOpset) {
        return not_onnx("only ONNX default-domain opsets 10 through 17 are supported");
    }
    // Graph inputs record an open dimension as 0 further down, so a declared 0 could not be told
    // apart from it.
    if (zero_dimension(info->inputs) || zero_dimension(info->outputs)) {
        return not_onnx("a declared input/output has a zero dimension");
    }
    if (!all_float(info->inputs) || !all_float(info->outputs)) {
        return not_onnx("model inputs and outputs must be float32");
    }
    if (bytes.empty()) return not_onnx("the file is empty");

    auto decoded = vm::onnx::decode_graph(bytes, kRules);
    if (!decoded) return error_of(decoded.error());
    if (decoded->nodes.empty()) return not_onnx("no graph");
    Graph g;
    g.nodes.reserve(decoded->nodes.size());
    for (auto& n : decoded->nodes) g.nodes.push_back(node_of(n));
    for (auto& t : decoded->initializers) {
        // The values are taken before the name is moved into the map as the key.
        Weight weight = weight_of(t);
        g.weights.emplace(std::move(t.name), std::move(weight));
    }
    for (auto& v : decoded->inputs) {
        Input in{std::move(v.name), {}};
        in.sizes.reserve(v.dims.size());
        // 0 stands for a size the model leaves open.
        for (const auto& d : v.dims) in.sizes.push_back(d.value.value_or(0));
        g.inputs.push_back(std::move(in));
    }
    for (auto& v : decoded->outputs) g.outputs.push_back(std::move(v.name));
    // A model may list its weights among its inputs too. Dropping those leaves the inputs a caller
    // has to supply, and infer relies on this when it takes inputs[0] as the picture tensor. The
    // weights must be in place before this runs.
    std::erase_if(g.inputs, [&](const Input& in) { return g.weights.contains(in.name); });
    // Tested after the erase, so a graph whose inputs are all weights is refused too.
    if (g.inputs.empty() || g.outputs.empty()) return not_onnx("the graph has no inputs or no outputs");
    return g;
}

}  // namespace vm::faces::graph
