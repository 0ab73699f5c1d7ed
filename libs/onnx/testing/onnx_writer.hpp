#pragma once
// A test-only ONNX writer: protobuf messages built field by field, ONNX model pieces built from them,
// and raw bytes where a test needs damage the format cannot express (bad varints, group wire types,
// lengths that run past their message).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::onnx_test {

// One protobuf message, written field by field in call order.
class Proto {
  public:
    enum Wire : std::uint8_t {
        kVarint = 0,
        kFixed64 = 1,
        kLen = 2,
        kGroupStart = 3,
        kGroupEnd = 4,
        kFixed32 = 5
    };

    Proto& key(std::uint64_t field, Wire wire);
    Proto& varint(std::uint64_t field, std::uint64_t v);
    Proto& fixed32(std::uint64_t field, std::uint32_t v);
    Proto& f32(std::uint64_t field, float v);
    Proto& fixed64(std::uint64_t field, std::uint64_t v);
    Proto& bytes(std::uint64_t field, std::string_view payload);
    Proto& message(std::uint64_t field, const Proto& m) { return bytes(field, m.data_); }
    // Appends bytes as they are.
    Proto& raw(std::string_view bytes);

    const std::string& data() const { return data_; }
    std::vector<std::uint8_t> to_bytes() const { return {data_.begin(), data_.end()}; }

    // The base-128 encoding of v.
    static std::string varint_bytes(std::uint64_t v);

  private:
    std::string data_;
};

// A dimension: a number or a symbolic name.
using Dim = std::variant<std::int64_t, std::string>;

inline constexpr std::int32_t kFloat = 1;
inline constexpr std::int32_t kUint8 = 2;
inline constexpr std::int32_t kInt64 = 7;
inline constexpr std::int32_t kFloat16 = 10;

// ValueInfoProto of a tensor type.
Proto value_info(std::string_view name, std::int32_t elem_type, const std::vector<Dim>& dims);

// AttributeProto of each kind.
Proto attr_int(std::string_view name, std::int64_t v);
Proto attr_float(std::string_view name, float v);
Proto attr_string(std::string_view name, std::string_view v);
Proto attr_ints(std::string_view name, const std::vector<std::int64_t>& v);
Proto attr_floats(std::string_view name, const std::vector<float>& v);
// An attribute of another type (5 is TENSOR), without a value.
Proto attr_other(std::string_view name, std::int64_t type);

Proto node(std::string_view op, const std::vector<std::string>& inputs,
           const std::vector<std::string>& outputs, const std::vector<Proto>& attrs = {},
           std::string_view domain = {});

// TensorProto initialisers with raw little-endian data.
Proto float_tensor(std::string_view name, const std::vector<std::int64_t>& dims,
                   const std::vector<float>& values);
Proto int64_tensor(std::string_view name, const std::vector<std::int64_t>& dims,
                   const std::vector<std::int64_t>& values);

struct GraphParts {
    std::vector<Proto> nodes;
    std::vector<Proto> initializers;
    std::vector<Proto> inputs;
    std::vector<Proto> outputs;
};
Proto graph(const GraphParts& parts);

// ModelProto with one operator-set import (domain empty for the default one).
Proto model(const Proto& graph, std::int64_t opset = 13, std::string_view domain = {});

}  // namespace vm::onnx_test
