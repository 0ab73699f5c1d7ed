#pragma once
// The one decode of an ONNX model's graph: its nodes with their attributes, its initializers and its
// declared inputs and outputs, as the file states them, within the bounds and rules of the reader that
// asks (the face runtime's graph loader, the denoise network reader). Each reader then checks and keeps
// what it needs. A tensor's raw data points into the model's bytes, so a Graph must not outlive them.

#include <base/expected.hpp>
#include <cstdint>
#include <onnx/error.hpp>
#include <onnx/limits.hpp>
#include <onnx/message.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::onnx {

// One dimension of a declared input or output: a number, or else a symbolic name (empty when the file
// states neither, or when the reader does not read names).
struct Dim {
    std::optional<std::uint64_t> value;
    std::string param;
    bool operator==(const Dim&) const = default;
};

// A declared input or output (a ValueInfoProto): its name, element type and dimensions.
struct ValueInfo {
    std::string name;
    std::vector<Dim> dims;        // empty when no shape or not a tensor type
    std::uint32_t elem_type = 0;  // the ONNX element type code (1 is 32-bit float); 0 when absent
    bool operator==(const ValueInfo&) const = default;
};

struct Attribute {
    std::string name;
    std::uint64_t type = 0;  // the attribute type code as written; 0 when absent
    float f = 0.0f;
    std::int64_t i = 0;
    std::string s;
    std::vector<std::int64_t> ints;
    std::vector<float> floats;
};

struct Node {
    std::string op_type;
    std::vector<std::string> inputs;  // an empty name is an omitted optional input
    std::vector<std::string> outputs;
    std::vector<Attribute> attributes;  // in file order
};

struct Tensor {
    std::string name;
    std::vector<std::int64_t> dims;
    std::uint64_t data_type = 0;
    std::vector<float> float_data;
    std::vector<std::int64_t> int64_data;
    bool typed = false;                                // a float_data or int64_data field was given
    std::optional<std::span<const std::uint8_t>> raw;  // raw_data, in the model's bytes
};

struct Graph {
    std::vector<Node> nodes;           // in file order
    std::vector<Tensor> initializers;  // in file order
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
};

// What went wrong. Each reader words these its own way.
enum class Problem : std::uint8_t {
    Walk,           // the walker's own failure, in Fault::walk
    Malformed,      // an integer list of a fixed width, a raw payload past the model
    OutOfMemory,    // a list could not grow
    RepeatedGraph,  // a second graph field
    NoGraph,        // no graph field
    TooManyNodes,
    TooManyInitializers,
    TooManyInputs,
    TooManyOutputs,
    NodeTooLarge,            // inputs, outputs or attributes of one node past their bounds
    CustomDomain,            // a node's domain other than the default one
    AttributeName,           // an attribute's name empty or given before in its node
    UnknownAttributeField,   // a field of an attribute the decode does not read (strict readers only)
    UnknownAttributeType,    // an attribute type code the reader does not accept
    ListTooLong,             // an integer list (of an attribute or of a tensor's dimensions)
    AttributeFloatsTooLong,  // one more float of an attribute's list than the bound
    AttributeFloatsInvalid,  // a packed float list not of whole floats, or past the bound
    TextTooLong,             // an attribute's byte string past the text limit
    FieldTooLarge,           // a packed float payload past what the bound could hold
    TooManyDims,             // a tensor's or a declared value's dimensions past their bound
    DataTypeTooLarge,        // a tensor's data type code past the reader's bound
    TooManyFloats,           // one more float of a tensor than the bound
    PackedFloatsInvalid,     // a tensor's packed floats not of whole floats, or past the bound
    TooManyIntegers,         // one more int64 of a tensor than the bound
    RawDataInvalid,          // a tensor's raw data repeated or past its bound
    TensorTooLarge,          // a tensor's shape holds more numbers than 64 bits count
    WeightsTooLarge,         // a tensor's shape holds more numbers than the budget left
    ExternalData,            // tensor data stored outside the model
    AmbiguousWeights,        // a weight given both raw and typed
    WeightType,              // a weight neither float32 nor int64
    FloatBytesDisagree,      // a float32 weight's raw bytes disagree with its shape
    IntegerBytesDisagree,    // an int64 weight's raw bytes disagree with its shape
    WeightSizeDisagrees,     // a weight's typed values disagree with its shape
    UnnamedWeight,
    RepeatedWeight,  // a weight's name given before
    SparseInitializer,
};

struct Fault {
    Problem problem = Problem::Walk;
    ReadError walk;  // Problem::Walk only
};

template <class T>
using Decoded = vm::expected<T, Fault>;

// How a declared input or output is read: at most `max_dims` dimensions, their names read or not, and
// every type given (the last one stated wins) or only the first tensor type of each type field, the rest
// of it passed over unread.
struct ValueRules {
    std::size_t max_dims = 0;
    bool dim_names = false;
    bool first_tensor_type = false;
};

// The bounds and rules of one reader. Each list bound is checked before the list grows past it.
struct GraphRules {
    Limits walk;
    std::size_t nodes = 0;
    std::size_t initializers = 0;
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    std::size_t node_inputs = 0;
    std::size_t node_outputs = 0;
    std::size_t node_attributes = 0;
    // The attributes of a node are counted before each is read (else after).
    bool attributes_counted_first = false;
    // Each attribute of a node has a name of its own.
    bool attribute_names = false;
    // "ai.onnx" names the default domain as the empty domain does.
    bool default_domain_named = false;
    std::size_t attribute_ints = 0;
    // Floats of an attribute's list; none: the list is not read.
    std::optional<std::size_t> attribute_floats;
    std::uint64_t attribute_packed_float_bytes = 0;
    // An attribute field the decode does not read fails; an integer list of a fixed width is malformed.
    bool strict = false;
    // An attribute's `s` is UTF-8 text (else bytes within the text limit).
    bool attribute_text = false;
    // The attribute type codes accepted; empty: any.
    std::span<const std::uint64_t> attribute_types;
    // Integers of a tensor's dimension list, and the dimensions a tensor may have.
    std::size_t tensor_dim_list = 0;
    std::size_t tensor_dims = 0;
    std::optional<std::uint64_t> max_data_type;
    // Numbers of one tensor's float_data (and int64_data).
    std::uint64_t tensor_values = 0;
    // Numbers of every tensor's shape together; each tensor's values are bounded by what is left too, and
    // its packed and raw payloads by kPackedBytesPerWeight bytes a number of it.
    std::optional<std::uint64_t> weight_budget;
    // int64_data is read, its packed lists at most `int64_list` numbers each.
    bool int64_data = false;
    std::size_t int64_list = 0;
    std::optional<std::uint64_t> raw_bytes;
    bool single_raw = false;
    // Each initializer is a weight: float32 or int64, raw or typed, as many numbers as its shape holds,
    // named, and named once.
    bool weights = false;
    // Sparse initializers and external data are refused by their field number whatever its wire (else only
    // as a length-delimited field).
    bool refuse_by_number = false;
    // How a declared input or output is read.
    ValueRules values;
};

// The bytes of a packed or raw payload per number of the weight budget left.
inline constexpr std::uint64_t kPackedBytesPerWeight = 8;

// Decodes the model's one graph. The walk and the model's size are checked first.
Decoded<Graph> decode_graph(std::span<const std::uint8_t> model, const GraphRules& rules);

// One ValueInfoProto of a message being read (the probe reads through a file as well).
Decoded<ValueInfo> decode_value_info(Message message, const ValueRules& rules);

}  // namespace vm::onnx
