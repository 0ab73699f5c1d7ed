#include <bit>
#include <cstring>
#include <denoise/onnx_proto.hpp>
#include <new>
#include <onnx/message.hpp>
#include <onnx/schema.hpp>
#include <type_traits>

namespace vm::denoise::onnx_proto {

namespace {

#define VM_DENOISE_TRY_FIELD(var, fields) \
    auto var##_next = (fields).next();    \
    if (!var##_next) return vm::unexpected(var##_next.error())

#define VM_DENOISE_CHECK(expr)                                                      \
    do {                                                                            \
        auto vm_denoise_status_ = (expr);                                           \
        if (!vm_denoise_status_) return vm::unexpected(vm_denoise_status_.error()); \
    } while (0)

namespace wire = vm::onnx;
namespace schema = vm::onnx::schema;
using wire::Field;
using wire::Wire;

constexpr std::uint64_t kMaxDataType = 2'147'483'647;
constexpr std::size_t kMinCapacity = 4;
constexpr std::size_t kChannelDim = 1;

using Bytes = std::span<const std::uint8_t>;

vm::unexpected<NetError> malformed() {
    return vm::unexpected(bad());
}

vm::unexpected<NetError> unsupported(const char* text) {
    return vm::unexpected(NetError::unsupported(text));
}

// The walker's own failures are all the malformed-protobuf error here.
template <class T>
vm::expected<T, NetError> checked(wire::Result<T> r) {
    if (!r) return malformed();
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

float f32(const Field& f) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(f.value));
}

// The fields of one message, counted against the limit per message, with the model's bytes that a
// length-delimited payload is read from in place.
class Fields {
  public:
    Fields(wire::Message message, Bytes model) : message_(message), model_(model) {}

    // The next field, nothing at the end of the message, or the failure.
    vm::expected<std::optional<Field>, NetError> next() { return checked(message_.next()); }
    // The fields of a length-delimited field's payload, just after it is given.
    Fields inner(const Field& f) const { return Fields(message_.inner(f), model_); }
    // The payload of a length-delimited field, in the model's bytes.
    Bytes bytes(const Field& f) const { return model_.subspan(f.start, f.end - f.start); }
    // The payload of a length-delimited field, just after it is given, as UTF-8 text within the limit.
    vm::expected<std::string, NetError> string(const Field& f) { return checked(message_.string(f)); }
    // Appends the integers of one field (one varint, or packed varints) to `list` under `limit`.
    vm::expected<void, NetError> ints(const Field& f, std::vector<std::int64_t>& list, std::size_t limit);

  private:
    wire::Message message_;
    Bytes model_;
};

template <class T>
vm::expected<void, NetError> push(std::vector<T>& list, T item, std::size_t limit) {
    if (list.size() >= limit) return malformed();
    try {
        if (list.size() == list.capacity()) list.reserve(std::max(kMinCapacity, list.capacity() * 2));
        list.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return malformed();
    }
    return {};
}

vm::expected<void, NetError> Fields::ints(const Field& f, std::vector<std::int64_t>& list,
                                          std::size_t limit) {
    if (f.wire == Wire::Varint) return push(list, static_cast<std::int64_t>(f.value), limit);
    if (f.wire != Wire::Len) return malformed();
    while (message_.more(f)) {
        auto v = checked(message_.packed_varint(f));
        if (!v) return vm::unexpected(v.error());
        VM_DENOISE_CHECK(push(list, static_cast<std::int64_t>(*v), limit));
    }
    return {};
}

vm::expected<AttributeProto, NetError> attribute(Fields fields) {
    namespace field = schema::attribute;
    namespace type = schema::attribute::type;
    AttributeProto a;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return a;
        const Field& f = **f_next;
        if (f.is(field::kName, Wire::Len)) {
            auto s = fields.string(f);
            if (!s) return vm::unexpected(s.error());
            a.name = std::move(*s);
        } else if (f.is(field::kF, Wire::Fixed32)) {
            a.f = f32(f);
        } else if (f.is(field::kI, Wire::Varint)) {
            a.i = static_cast<std::int64_t>(f.value);
        } else if (f.is(field::kS, Wire::Len)) {
            // A byte string: bounded as a text is, not checked for UTF-8.
            const Bytes b = fields.bytes(f);
            if (b.size() > kMaxTextBytes) return malformed();
            a.s.assign(reinterpret_cast<const char*>(b.data()), b.size());
        } else if (f.number == field::kInts && (f.wire == Wire::Varint || f.wire == Wire::Len)) {
            VM_DENOISE_CHECK(fields.ints(f, a.ints, kMaxInts));
        } else if (f.is(field::kType, Wire::Varint)) {
            if (f.value != type::kFloat && f.value != type::kInt && f.value != type::kString &&
                f.value != type::kInts) {
                return unsupported("unknown attribute value");
            }
        } else if (f.number == field::kInts) {
            // A fixed-width list entry is malformed, not an unknown kind.
            VM_DENOISE_CHECK(fields.ints(f, a.ints, kMaxInts));
        } else {
            return unsupported("unknown attribute value");
        }
    }
}

vm::expected<NodeProto, NetError> node(Fields fields) {
    namespace field = schema::node;
    NodeProto n;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return n;
        const Field& f = **f_next;
        if (f.wire != Wire::Len) continue;
        if (f.number == field::kInput || f.number == field::kOutput || f.number == field::kOpType) {
            auto s = fields.string(f);
            if (!s) return vm::unexpected(s.error());
            if (f.number == field::kInput) {
                VM_DENOISE_CHECK(push(n.input, std::move(*s), kMaxNodeInputs));
            } else if (f.number == field::kOutput) {
                VM_DENOISE_CHECK(push(n.output, std::move(*s), kMaxNodeOutputs));
            } else {
                n.op_type = std::move(*s);
            }
        } else if (f.number == field::kAttribute) {
            if (n.attribute.size() >= kMaxAttributes) return malformed();
            auto a = attribute(fields.inner(f));
            if (!a) return vm::unexpected(a.error());
            VM_DENOISE_CHECK(push(n.attribute, std::move(*a), kMaxAttributes));
        } else if (f.number == field::kDomain && f.end != f.start) {
            return unsupported("a custom operator domain");
        }
    }
}

vm::expected<TensorProto, NetError> tensor(Fields fields) {
    namespace field = schema::tensor;
    TensorProto t;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return t;
        const Field& f = **f_next;
        switch (f.number) {
            case field::kDims:
                VM_DENOISE_CHECK(fields.ints(f, t.dims, kMaxDims));
                break;
            case field::kDataType:
                if (f.wire != Wire::Varint) break;
                if (f.value > kMaxDataType) return malformed();
                t.data_type = static_cast<std::int32_t>(f.value);
                break;
            case field::kFloatData:
                if (f.wire == Wire::Len) {
                    const Bytes b = fields.bytes(f);
                    if (b.size() % sizeof(float) != 0) return malformed();
                    for (std::size_t at = 0; at < b.size(); at += sizeof(float)) {
                        std::uint32_t bits = 0;
                        std::memcpy(&bits, b.data() + at, sizeof bits);
                        VM_DENOISE_CHECK(push(t.float_data, std::bit_cast<float>(bits), kMaxFloats));
                    }
                } else if (f.wire == Wire::Fixed32) {
                    VM_DENOISE_CHECK(push(t.float_data, f32(f), kMaxFloats));
                }
                break;
            case field::kName:
                if (f.wire == Wire::Len) {
                    auto s = fields.string(f);
                    if (!s) return vm::unexpected(s.error());
                    t.name = std::move(*s);
                }
                break;
            case field::kRawData:
                if (f.wire != Wire::Len) break;
                if (f.end - f.start > kMaxRawBytes) return malformed();
                t.raw_data = fields.bytes(f);
                break;
            case field::kExternalData:
                return unsupported("external tensor data");
            case field::kDataLocation:
                if (f.wire == Wire::Varint && f.value != 0) return unsupported("external tensor data");
                break;
            default:
                break;
        }
    }
}

// TypeProto.Tensor: the element type and dimension 1 of the shape.
vm::expected<std::optional<std::uint64_t>, NetError> tensor_type(Fields fields) {
    std::uint64_t elem_type = 0;
    std::optional<std::uint64_t> channels;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) break;
        const Field& f = **f_next;
        if (f.is(schema::tensor_type::kElemType, Wire::Varint)) {
            elem_type = f.value;
        } else if (f.is(schema::tensor_type::kShape, Wire::Len)) {
            channels.reset();
            Fields shape = fields.inner(f);
            std::size_t dim = 0;
            for (;;) {
                VM_DENOISE_TRY_FIELD(d, shape);
                if (!*d_next) break;
                const Field& d = **d_next;
                if (!d.is(schema::shape::kDim, Wire::Len)) continue;
                if (dim >= kMaxDims) return malformed();
                Fields entries = shape.inner(d);
                for (;;) {
                    VM_DENOISE_TRY_FIELD(e, entries);
                    if (!*e_next) break;
                    const Field& e = **e_next;
                    if (dim == kChannelDim && e.is(schema::dimension::kDimValue, Wire::Varint)) {
                        channels = e.value != 0 ? std::optional(e.value) : std::nullopt;
                    }
                }
                ++dim;
            }
        }
    }
    if (elem_type != schema::tensor::data_type::kFloat) channels.reset();
    return channels;
}

vm::expected<ValueInfoProto, NetError> value_info(Fields fields) {
    ValueInfoProto v;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return v;
        const Field& f = **f_next;
        if (f.wire != Wire::Len) continue;
        if (f.number == schema::value_info::kName) {
            auto s = fields.string(f);
            if (!s) return vm::unexpected(s.error());
            v.name = std::move(*s);
        } else if (f.number == schema::value_info::kType) {
            // The first tensor_type of the TypeProto; the rest of it is passed over.
            v.channels.reset();
            Fields type = fields.inner(f);
            for (;;) {
                VM_DENOISE_TRY_FIELD(t, type);
                if (!*t_next) break;
                const Field& t = **t_next;
                if (t.is(schema::type::kTensorType, Wire::Len)) {
                    auto channels = tensor_type(type.inner(t));
                    if (!channels) return vm::unexpected(channels.error());
                    v.channels = *channels;
                    break;
                }
            }
        }
    }
}

vm::expected<Graph, NetError> graph(Fields fields) {
    namespace field = schema::graph;
    Graph g;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return g;
        const Field& f = **f_next;
        if (f.number == field::kSparseInitializer) return unsupported("sparse initializers");
        if (f.wire != Wire::Len) continue;
        if (f.number == field::kNode) {
            if (g.node.size() >= kMaxNodes) return malformed();
            auto n = node(fields.inner(f));
            if (!n) return vm::unexpected(n.error());
            VM_DENOISE_CHECK(push(g.node, std::move(*n), kMaxNodes));
        } else if (f.number == field::kInitializer) {
            if (g.initializer.size() >= kMaxInitializers) return malformed();
            auto t = tensor(fields.inner(f));
            if (!t) return vm::unexpected(t.error());
            VM_DENOISE_CHECK(push(g.initializer, std::move(*t), kMaxInitializers));
        } else if (f.number == field::kInput || f.number == field::kOutput) {
            auto& list = f.number == field::kInput ? g.input : g.output;
            const std::size_t limit = f.number == field::kInput ? kMaxInputs : kMaxOutputs;
            if (list.size() >= limit) return malformed();
            auto v = value_info(fields.inner(f));
            if (!v) return vm::unexpected(v.error());
            VM_DENOISE_CHECK(push(list, std::move(*v), limit));
        }
    }
}

}  // namespace

NetError bad() {
    return NetError::invalid("malformed or oversized ONNX protobuf");
}

vm::expected<Graph, NetError> decode(Bytes buffer) {
    wire::MemorySource source(buffer);
    wire::Walker walker(source, kLimits);
    if (!walker.check_size()) return malformed();
    std::optional<Graph> result;
    Fields fields(wire::Message(walker, buffer.size()), buffer);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) break;
        const Field& f = **f_next;
        if (!f.is(schema::model::kGraph, Wire::Len)) continue;
        if (result) return malformed();
        auto g = graph(fields.inner(f));
        if (!g) return vm::unexpected(g.error());
        result = std::move(*g);
    }
    if (!result) return malformed();
    return std::move(*result);
}

}  // namespace vm::denoise::onnx_proto
