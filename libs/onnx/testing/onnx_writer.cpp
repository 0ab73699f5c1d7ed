/*
 * Builds protobuf messages as byte strings, from single fields up to a whole ONNX model. Each
 * Proto call appends to the same string, so call order is byte order, and returns the object for
 * chaining. Nested messages are built from the inside out, because a message's length is written
 * ahead of its content. Field numbers and values are written unchecked.
 */
#include "onnx_writer.hpp"

#include <bit>
#include <cstring>

namespace vm::onnx_test {

namespace {
constexpr int kFieldShift = 3;
constexpr std::uint8_t kContinue = 0x80;
constexpr std::uint64_t kPayload = 0x7f;
constexpr int kGroupBits = 7;
// Type codes for field 20 of an attribute, which tells a reader which value field is in use.
constexpr std::int64_t kAttrFloat = 1, kAttrInt = 2, kAttrString = 3, kAttrFloats = 6, kAttrInts = 7;

template <class T>
std::string le_bytes(const std::vector<T>& values) {
    // Copies the values as they lie in memory, so the result is little-endian on a little-endian
    // host.
    std::string out(values.size() * sizeof(T), '\0');
    // The data pointer of an empty vector may be null, which memcpy must not be given.
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}
}  // namespace

std::string Proto::varint_bytes(std::uint64_t v) {
    std::string out;
    // 300 has a low group of 0x2C and a rest of 2, giving AC 02. Zero skips the loop and still
    // yields one byte.
    while (v > kPayload) {
        out.push_back(static_cast<char>((v & kPayload) | kContinue));
        v >>= kGroupBits;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

Proto& Proto::key(std::uint64_t field, Wire wire) {
    // The key is itself a varint: field 20 with kVarint is 160, which takes two bytes, A0 01.
    data_ += varint_bytes((field << kFieldShift) | wire);
    return *this;
}

Proto& Proto::varint(std::uint64_t field, std::uint64_t v) {
    key(field, kVarint);
    data_ += varint_bytes(v);
    return *this;
}

Proto& Proto::fixed32(std::uint64_t field, std::uint32_t v) {
    key(field, kFixed32);
    // Lowest byte first, whatever the host's order: 1.0f has the bits 3F800000 and is written 00
    // 00 80 3F.
    for (int i = 0; i < 4; ++i) data_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
}

Proto& Proto::f32(std::uint64_t field, float v) {
    return fixed32(field, std::bit_cast<std::uint32_t>(v));
}

Proto& Proto::fixed64(std::uint64_t field, std::uint64_t v) {
    key(field, kFixed64);
    for (int i = 0; i < 8; ++i) data_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
}

Proto& Proto::bytes(std::uint64_t field, std::string_view payload) {
    key(field, kLen);
    data_ += varint_bytes(payload.size());
    data_ += payload;
    return *this;
}

Proto& Proto::raw(std::string_view bytes) {
    data_ += bytes;
    return *this;
}

Proto value_info(std::string_view name, std::int32_t elem_type, const std::vector<Dim>& dims) {
    Proto shape;
    for (const auto& d : dims) {
        Proto dim;
        if (const auto* v = std::get_if<std::int64_t>(&d)) {
            // A negative number becomes its 64-bit two's complement, so -1 takes ten bytes.
            dim.varint(1, static_cast<std::uint64_t>(*v));
        } else {
            dim.bytes(2, std::get<std::string>(d));
        }
        shape.message(1, dim);
    }
    Proto tensor;
    // The shape is written even when dims is empty, which states a scalar and not an unknown
    // shape.
    tensor.varint(1, static_cast<std::uint64_t>(elem_type)).message(2, shape);
    Proto type;
    type.message(1, tensor);
    Proto info;
    info.bytes(1, name).message(2, type);
    return info;
}

Proto attr_int(std::string_view name, std::int64_t v) {
    Proto a;
    return a.bytes(1, name).varint(3, static_cast<std::uint64_t>(v)).varint(20, kAttrInt);
}

Proto attr_float(std::string_view name, float v) {
    Proto a;
    return a.bytes(1, name).f32(2, v).varint(20, kAttrFloat);
}

Proto attr_string(std::string_view name, std::string_view v) {
    Proto a;
    return a.bytes(1, name).bytes(4, v).varint(20, kAttrString);
}

Proto attr_ints(std::string_view name, const std::vector<std::int64_t>& v) {
    // Packed form: the numbers follow one another without keys under a single length, so {1, 300}
    // becomes the payload 01 AC 02.
    std::string packed;
    for (const auto x : v) packed += Proto::varint_bytes(static_cast<std::uint64_t>(x));
    Proto a;
    return a.bytes(1, name).bytes(8, packed).varint(20, kAttrInts);
}

Proto attr_floats(std::string_view name, const std::vector<float>& v) {
    Proto a;
    // Packed as well, at four bytes a value.
    return a.bytes(1, name).bytes(7, le_bytes(v)).varint(20, kAttrFloats);
}

Proto attr_other(std::string_view name, std::int64_t type) {
    Proto a;
    return a.bytes(1, name).varint(20, static_cast<std::uint64_t>(type));
}

Proto node(std::string_view op, const std::vector<std::string>& inputs,
           const std::vector<std::string>& outputs, const std::vector<Proto>& attrs,
           std::string_view domain) {
    Proto n;
    // One field for each name, in order, since position gives an input its meaning. An empty name
    // is written too; ONNX uses it for an omitted optional input.
    for (const auto& i : inputs) n.bytes(1, i);
    for (const auto& o : outputs) n.bytes(2, o);
    n.bytes(4, op);
    for (const auto& a : attrs) n.message(5, a);
    // Without this field the operator belongs to the default ONNX domain.
    if (!domain.empty()) n.bytes(7, domain);
    return n;
}

Proto float_tensor(std::string_view name, const std::vector<std::int64_t>& dims,
                   const std::vector<float>& values) {
    Proto t;
    for (const auto d : dims) t.varint(1, static_cast<std::uint64_t>(d));
    // The number of values is not compared with dims, so a test can make the two disagree.
    return t.varint(2, kFloat).bytes(8, name).bytes(9, le_bytes(values));
}

Proto int64_tensor(std::string_view name, const std::vector<std::int64_t>& dims,
                   const std::vector<std::int64_t>& values) {
    Proto t;
    for (const auto d : dims) t.varint(1, static_cast<std::uint64_t>(d));
    // Eight bytes a value here, not varints, because field 9 holds raw data.
    return t.varint(2, kInt64).bytes(8, name).bytes(9, le_bytes(values));
}

Proto graph(const GraphParts& parts) {
    Proto g;
    // Nodes go before initializers, so a reader going through the bytes in order meets a tensor's
    // use before its data.
    for (const auto& n : parts.nodes) g.message(1, n);
    g.bytes(2, "graph");
    for (const auto& t : parts.initializers) g.message(5, t);
    for (const auto& i : parts.inputs) g.message(11, i);
    for (const auto& o : parts.outputs) g.message(12, o);
    return g;
}

Proto model(const Proto& graph, std::int64_t opset, std::string_view domain) {
    Proto import;
    if (!domain.empty()) import.bytes(1, domain);
    import.varint(2, static_cast<std::uint64_t>(opset));
    Proto m;
    // The graph comes ahead of the operator-set import, so a reader in byte order learns the opset
    // only after passing the graph.
    return m.varint(1, 8).bytes(2, "velmora-tests").message(7, graph).message(8, import);
}

}  // namespace vm::onnx_test
