#include <bit>
#include <cstring>
#include <denoise/onnx_proto.hpp>
#include <new>
#include <onnx/walker.hpp>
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
using wire::Field;
using wire::Wire;

constexpr std::uint64_t kMaxDataType = 2'147'483'647;
constexpr std::size_t kMinCapacity = 4;
constexpr std::size_t kChannelDim = 1;
constexpr std::int32_t kFloatType = 1;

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

// A cursor over the fields of one message, on the walker of the whole model, counting the message's own
// fields against the limit per message. A length-delimited payload that is not read is passed over before
// the next field; one that is read is read right after its field.
class Fields {
  public:
    Fields(wire::Walker& walker, Bytes model, std::uint64_t end)
        : walker_(walker), model_(model), end_(end) {}

    // The next field, nothing at the end of the message, or the failure.
    vm::expected<std::optional<Field>, NetError> next() {
        if (pending_ && walker_.position() != *pending_)
            VM_DENOISE_CHECK(checked(walker_.skip_to(*pending_)));
        pending_.reset();
        auto f = checked(walker_.next(end_, count_));
        if (!f) return vm::unexpected(f.error());
        if (*f && (*f)->wire == Wire::Len) pending_ = (*f)->end;
        return *f;
    }

    // The fields of a length-delimited field's payload, just after it is given.
    Fields inner(const Field& f) { return Fields(walker_, model_, f.end); }
    // The payload of a length-delimited field, in the model's bytes.
    Bytes bytes(const Field& f) const { return model_.subspan(f.start, f.end - f.start); }
    // The payload of a length-delimited field, just after it is given, as UTF-8 text within the limit.
    vm::expected<std::string, NetError> string(const Field& f) {
        return checked(walker_.string(f.start, f.end));
    }
    // Appends the integers of one field (one varint, or packed varints) to `list` under `limit`.
    vm::expected<void, NetError> ints(const Field& f, std::vector<std::int64_t>& list, std::size_t limit);

  private:
    wire::Walker& walker_;
    Bytes model_;
    std::uint64_t end_;
    std::optional<std::uint64_t> pending_;
    wire::MessageCount count_;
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
    while (walker_.position() < f.end) {
        auto v = checked(walker_.varint());
        if (!v) return vm::unexpected(v.error());
        if (walker_.position() > f.end) return malformed();
        VM_DENOISE_CHECK(push(list, static_cast<std::int64_t>(*v), limit));
    }
    return {};
}

vm::expected<AttributeProto, NetError> attribute(Fields fields) {
    constexpr std::uint64_t kAttrFloat = 1, kAttrInt = 2, kAttrString = 3, kAttrInts = 7;
    AttributeProto a;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return a;
        const Field& f = **f_next;
        if (f.is(1, Wire::Len)) {
            auto s = fields.string(f);
            if (!s) return vm::unexpected(s.error());
            a.name = std::move(*s);
        } else if (f.is(2, Wire::Fixed32)) {
            a.f = f32(f);
        } else if (f.is(3, Wire::Varint)) {
            a.i = static_cast<std::int64_t>(f.value);
        } else if (f.is(4, Wire::Len)) {
            // A byte string: bounded as a text is, not checked for UTF-8.
            const Bytes b = fields.bytes(f);
            if (b.size() > kMaxTextBytes) return malformed();
            a.s.assign(reinterpret_cast<const char*>(b.data()), b.size());
        } else if (f.number == 8 && (f.wire == Wire::Varint || f.wire == Wire::Len)) {
            VM_DENOISE_CHECK(fields.ints(f, a.ints, kMaxInts));
        } else if (f.is(20, Wire::Varint)) {
            if (f.value != kAttrFloat && f.value != kAttrInt && f.value != kAttrString &&
                f.value != kAttrInts) {
                return unsupported("unknown attribute value");
            }
        } else if (f.number == 8) {
            // A fixed-width list entry is malformed, not an unknown kind.
            VM_DENOISE_CHECK(fields.ints(f, a.ints, kMaxInts));
        } else {
            return unsupported("unknown attribute value");
        }
    }
}

vm::expected<NodeProto, NetError> node(Fields fields) {
    NodeProto n;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return n;
        const Field& f = **f_next;
        if (f.wire != Wire::Len) continue;
        if (f.number == 1 || f.number == 2 || f.number == 4) {
            auto s = fields.string(f);
            if (!s) return vm::unexpected(s.error());
            if (f.number == 1) {
                VM_DENOISE_CHECK(push(n.input, std::move(*s), kMaxNodeInputs));
            } else if (f.number == 2) {
                VM_DENOISE_CHECK(push(n.output, std::move(*s), kMaxNodeOutputs));
            } else {
                n.op_type = std::move(*s);
            }
        } else if (f.number == 5) {
            if (n.attribute.size() >= kMaxAttributes) return malformed();
            auto a = attribute(fields.inner(f));
            if (!a) return vm::unexpected(a.error());
            VM_DENOISE_CHECK(push(n.attribute, std::move(*a), kMaxAttributes));
        } else if (f.number == 7 && f.end != f.start) {
            return unsupported("a custom operator domain");
        }
    }
}

vm::expected<TensorProto, NetError> tensor(Fields fields) {
    TensorProto t;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return t;
        const Field& f = **f_next;
        switch (f.number) {
            case 1:
                VM_DENOISE_CHECK(fields.ints(f, t.dims, kMaxDims));
                break;
            case 2:
                if (f.wire != Wire::Varint) break;
                if (f.value > kMaxDataType) return malformed();
                t.data_type = static_cast<std::int32_t>(f.value);
                break;
            case 4:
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
            case 8:
                if (f.wire == Wire::Len) {
                    auto s = fields.string(f);
                    if (!s) return vm::unexpected(s.error());
                    t.name = std::move(*s);
                }
                break;
            case 9:
                if (f.wire != Wire::Len) break;
                if (f.end - f.start > kMaxRawBytes) return malformed();
                t.raw_data = fields.bytes(f);
                break;
            case 13:
                return unsupported("external tensor data");
            case 14:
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
        if (f.is(1, Wire::Varint)) {
            elem_type = f.value;
        } else if (f.is(2, Wire::Len)) {
            channels.reset();
            Fields shape = fields.inner(f);
            std::size_t dim = 0;
            for (;;) {
                VM_DENOISE_TRY_FIELD(d, shape);
                if (!*d_next) break;
                const Field& d = **d_next;
                if (!d.is(1, Wire::Len)) continue;
                if (dim >= kMaxDims) return malformed();
                Fields entries = shape.inner(d);
                for (;;) {
                    VM_DENOISE_TRY_FIELD(e, entries);
                    if (!*e_next) break;
                    const Field& e = **e_next;
                    if (dim == kChannelDim && e.is(1, Wire::Varint)) {
                        channels = e.value != 0 ? std::optional(e.value) : std::nullopt;
                    }
                }
                ++dim;
            }
        }
    }
    if (elem_type != kFloatType) channels.reset();
    return channels;
}

vm::expected<ValueInfoProto, NetError> value_info(Fields fields) {
    ValueInfoProto v;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return v;
        const Field& f = **f_next;
        if (f.wire != Wire::Len) continue;
        if (f.number == 1) {
            auto s = fields.string(f);
            if (!s) return vm::unexpected(s.error());
            v.name = std::move(*s);
        } else if (f.number == 2) {
            // The first tensor_type of the TypeProto; the rest of it is passed over.
            v.channels.reset();
            Fields type = fields.inner(f);
            for (;;) {
                VM_DENOISE_TRY_FIELD(t, type);
                if (!*t_next) break;
                const Field& t = **t_next;
                if (t.is(1, Wire::Len)) {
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
    Graph g;
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return g;
        const Field& f = **f_next;
        if (f.number == 15) return unsupported("sparse initializers");
        if (f.wire != Wire::Len) continue;
        if (f.number == 1) {
            if (g.node.size() >= kMaxNodes) return malformed();
            auto n = node(fields.inner(f));
            if (!n) return vm::unexpected(n.error());
            VM_DENOISE_CHECK(push(g.node, std::move(*n), kMaxNodes));
        } else if (f.number == 5) {
            if (g.initializer.size() >= kMaxInitializers) return malformed();
            auto t = tensor(fields.inner(f));
            if (!t) return vm::unexpected(t.error());
            VM_DENOISE_CHECK(push(g.initializer, std::move(*t), kMaxInitializers));
        } else if (f.number == 11 || f.number == 12) {
            auto& list = f.number == 11 ? g.input : g.output;
            const std::size_t limit = f.number == 11 ? kMaxInputs : kMaxOutputs;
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
    constexpr std::uint32_t kGraphField = 7;
    wire::MemorySource source(buffer);
    wire::Walker walker(source, kLimits);
    if (!walker.check_size()) return malformed();
    std::optional<Graph> result;
    Fields fields(walker, buffer, buffer.size());
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) break;
        const Field& f = **f_next;
        if (!f.is(kGraphField, Wire::Len)) continue;
        if (result) return malformed();
        auto g = graph(fields.inner(f));
        if (!g) return vm::unexpected(g.error());
        result = std::move(*g);
    }
    if (!result) return malformed();
    return std::move(*result);
}

}  // namespace vm::denoise::onnx_proto
