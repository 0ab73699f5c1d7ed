#include <base/utf8.hpp>
#include <bit>
#include <cstring>
#include <denoise/onnx_proto.hpp>
#include <new>

namespace vm::denoise::onnx_proto {

namespace {

enum Wire : std::uint8_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

constexpr std::size_t kMaxVarintBytes = 10;
constexpr std::uint64_t kMaxTag = 0xffff'ffff;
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

struct Field {
    std::uint32_t number = 0;
    std::uint8_t wire = 0;
    std::uint64_t varint = 0;
    Bytes bytes;
    float fixed32 = 0.0f;
};

vm::expected<std::uint64_t, NetError> varint(Bytes& rest) {
    std::uint64_t value = 0;
    for (std::size_t n = 0; n < kMaxVarintBytes; ++n) {
        if (rest.empty()) return malformed();
        const std::uint8_t byte = rest.front();
        rest = rest.subspan(1);
        if (n == kMaxVarintBytes - 1 && byte > 1) return malformed();
        value |= std::uint64_t{byte & 0x7fu} << (7 * n);
        if ((byte & 0x80u) == 0) return value;
    }
    return malformed();
}

// A cursor over the bytes of one message.
class Fields {
  public:
    explicit Fields(Bytes bytes) : rest_(bytes) {}

    // The next field, nothing at the end of the message, or the failure.
    vm::expected<std::optional<Field>, NetError> next() {
        if (rest_.empty()) return std::optional<Field>{};
        if (++count_ > kMaxFields) return malformed();
        auto tag = varint(rest_);
        if (!tag) return vm::unexpected(tag.error());
        if (*tag > kMaxTag || (*tag >> 3) == 0) return malformed();
        Field f;
        f.number = static_cast<std::uint32_t>(*tag >> 3);
        f.wire = static_cast<std::uint8_t>(*tag & 7u);
        switch (f.wire) {
            case kVarint: {
                auto v = varint(rest_);
                if (!v) return vm::unexpected(v.error());
                f.varint = *v;
                break;
            }
            case kFixed64: {
                auto b = take(8);
                if (!b) return vm::unexpected(b.error());
                break;
            }
            case kLen: {
                auto len = varint(rest_);
                if (!len) return vm::unexpected(len.error());
                auto b = take(*len);
                if (!b) return vm::unexpected(b.error());
                f.bytes = *b;
                break;
            }
            case kFixed32: {
                auto b = take(4);
                if (!b) return vm::unexpected(b.error());
                std::uint32_t bits = 0;
                std::memcpy(&bits, b->data(), sizeof bits);
                f.fixed32 = std::bit_cast<float>(bits);
                break;
            }
            default:
                return malformed();
        }
        return f;
    }

    vm::expected<Bytes, NetError> take(std::uint64_t n) {
        if (n > rest_.size()) return malformed();
        const Bytes b = rest_.first(static_cast<std::size_t>(n));
        rest_ = rest_.subspan(static_cast<std::size_t>(n));
        return b;
    }

  private:
    Bytes rest_;
    std::uint64_t count_ = 0;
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

vm::expected<std::string, NetError> string(Bytes b) {
    if (b.size() > kMaxTextBytes) return malformed();
    std::string s(reinterpret_cast<const char*>(b.data()), b.size());
    if (!vm::base::is_utf8(s)) return malformed();
    return s;
}

vm::expected<void, NetError> ints(const Field& f, std::vector<std::int64_t>& list, std::size_t limit) {
    if (f.wire == kVarint) return push(list, static_cast<std::int64_t>(f.varint), limit);
    if (f.wire != kLen) return malformed();
    Bytes rest = f.bytes;
    while (!rest.empty()) {
        auto v = varint(rest);
        if (!v) return vm::unexpected(v.error());
        auto pushed = push(list, static_cast<std::int64_t>(*v), limit);
        if (!pushed) return pushed;
    }
    return {};
}

#define VM_DENOISE_TRY_FIELD(var, fields) \
    auto var##_next = (fields).next();    \
    if (!var##_next) return vm::unexpected(var##_next.error())

#define VM_DENOISE_CHECK(expr)                                                      \
    do {                                                                            \
        auto vm_denoise_status_ = (expr);                                           \
        if (!vm_denoise_status_) return vm::unexpected(vm_denoise_status_.error()); \
    } while (0)

vm::expected<AttributeProto, NetError> attribute(Bytes bytes) {
    constexpr std::uint64_t kAttrFloat = 1, kAttrInt = 2, kAttrString = 3, kAttrInts = 7;
    AttributeProto a;
    Fields fields(bytes);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return a;
        const Field& f = **f_next;
        if (f.number == 1 && f.wire == kLen) {
            auto s = string(f.bytes);
            if (!s) return vm::unexpected(s.error());
            a.name = std::move(*s);
        } else if (f.number == 2 && f.wire == kFixed32) {
            a.f = f.fixed32;
        } else if (f.number == 3 && f.wire == kVarint) {
            a.i = static_cast<std::int64_t>(f.varint);
        } else if (f.number == 4 && f.wire == kLen) {
            if (f.bytes.size() > kMaxTextBytes) return malformed();
            a.s.assign(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
        } else if (f.number == 8 && (f.wire == kVarint || f.wire == kLen)) {
            VM_DENOISE_CHECK(ints(f, a.ints, kMaxInts));
        } else if (f.number == 20 && f.wire == kVarint) {
            if (f.varint != kAttrFloat && f.varint != kAttrInt && f.varint != kAttrString &&
                f.varint != kAttrInts) {
                return unsupported("unknown attribute value");
            }
        } else if (f.number == 8) {
            // A fixed-width list entry is malformed, not an unknown kind.
            VM_DENOISE_CHECK(ints(f, a.ints, kMaxInts));
        } else {
            return unsupported("unknown attribute value");
        }
    }
}

vm::expected<NodeProto, NetError> node(Bytes bytes) {
    NodeProto n;
    Fields fields(bytes);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return n;
        const Field& f = **f_next;
        if (f.wire != kLen) continue;
        if (f.number == 1 || f.number == 2 || f.number == 4) {
            auto s = string(f.bytes);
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
            auto a = attribute(f.bytes);
            if (!a) return vm::unexpected(a.error());
            VM_DENOISE_CHECK(push(n.attribute, std::move(*a), kMaxAttributes));
        } else if (f.number == 7 && !f.bytes.empty()) {
            return unsupported("a custom operator domain");
        }
    }
}

vm::expected<TensorProto, NetError> tensor(Bytes bytes) {
    TensorProto t;
    Fields fields(bytes);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return t;
        const Field& f = **f_next;
        switch (f.number) {
            case 1:
                VM_DENOISE_CHECK(ints(f, t.dims, kMaxDims));
                break;
            case 2:
                if (f.wire != kVarint) break;
                if (f.varint > kMaxDataType) return malformed();
                t.data_type = static_cast<std::int32_t>(f.varint);
                break;
            case 4:
                if (f.wire == kLen) {
                    if (f.bytes.size() % sizeof(float) != 0) return malformed();
                    for (std::size_t at = 0; at < f.bytes.size(); at += sizeof(float)) {
                        std::uint32_t bits = 0;
                        std::memcpy(&bits, f.bytes.data() + at, sizeof bits);
                        VM_DENOISE_CHECK(push(t.float_data, std::bit_cast<float>(bits), kMaxFloats));
                    }
                } else if (f.wire == kFixed32) {
                    VM_DENOISE_CHECK(push(t.float_data, f.fixed32, kMaxFloats));
                }
                break;
            case 8:
                if (f.wire == kLen) {
                    auto s = string(f.bytes);
                    if (!s) return vm::unexpected(s.error());
                    t.name = std::move(*s);
                }
                break;
            case 9:
                if (f.wire != kLen) break;
                if (f.bytes.size() > kMaxRawBytes) return malformed();
                t.raw_data = f.bytes;
                break;
            case 13:
                return unsupported("external tensor data");
            case 14:
                if (f.wire == kVarint && f.varint != 0) return unsupported("external tensor data");
                break;
            default:
                break;
        }
    }
}

// TypeProto.Tensor: the element type and dimension 1 of the shape.
vm::expected<std::optional<std::uint64_t>, NetError> tensor_type(Bytes bytes) {
    std::uint64_t elem_type = 0;
    std::optional<std::uint64_t> channels;
    Fields fields(bytes);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) break;
        const Field& f = **f_next;
        if (f.number == 1 && f.wire == kVarint) {
            elem_type = f.varint;
        } else if (f.number == 2 && f.wire == kLen) {
            channels.reset();
            Fields shape(f.bytes);
            std::size_t dim = 0;
            for (;;) {
                VM_DENOISE_TRY_FIELD(d, shape);
                if (!*d_next) break;
                const Field& d = **d_next;
                if (d.number != 1 || d.wire != kLen) continue;
                if (dim >= kMaxDims) return malformed();
                Fields entries(d.bytes);
                for (;;) {
                    VM_DENOISE_TRY_FIELD(e, entries);
                    if (!*e_next) break;
                    const Field& e = **e_next;
                    if (dim == kChannelDim && e.number == 1 && e.wire == kVarint) {
                        channels = e.varint != 0 ? std::optional(e.varint) : std::nullopt;
                    }
                }
                ++dim;
            }
        }
    }
    if (elem_type != kFloatType) channels.reset();
    return channels;
}

vm::expected<ValueInfoProto, NetError> value_info(Bytes bytes) {
    ValueInfoProto v;
    Fields fields(bytes);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return v;
        const Field& f = **f_next;
        if (f.wire != kLen) continue;
        if (f.number == 1) {
            auto s = string(f.bytes);
            if (!s) return vm::unexpected(s.error());
            v.name = std::move(*s);
        } else if (f.number == 2) {
            // The first tensor_type of the TypeProto; the rest of it is not looked at.
            v.channels.reset();
            Fields type(f.bytes);
            for (;;) {
                VM_DENOISE_TRY_FIELD(t, type);
                if (!*t_next) break;
                const Field& t = **t_next;
                if (t.number == 1 && t.wire == kLen) {
                    auto channels = tensor_type(t.bytes);
                    if (!channels) return vm::unexpected(channels.error());
                    v.channels = *channels;
                    break;
                }
            }
        }
    }
}

vm::expected<Graph, NetError> graph(Bytes bytes) {
    Graph g;
    Fields fields(bytes);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) return g;
        const Field& f = **f_next;
        if (f.number == 15) return unsupported("sparse initializers");
        if (f.wire != kLen) continue;
        if (f.number == 1) {
            if (g.node.size() >= kMaxNodes) return malformed();
            auto n = node(f.bytes);
            if (!n) return vm::unexpected(n.error());
            VM_DENOISE_CHECK(push(g.node, std::move(*n), kMaxNodes));
        } else if (f.number == 5) {
            if (g.initializer.size() >= kMaxInitializers) return malformed();
            auto t = tensor(f.bytes);
            if (!t) return vm::unexpected(t.error());
            VM_DENOISE_CHECK(push(g.initializer, std::move(*t), kMaxInitializers));
        } else if (f.number == 11 || f.number == 12) {
            auto& list = f.number == 11 ? g.input : g.output;
            const std::size_t limit = f.number == 11 ? kMaxInputs : kMaxOutputs;
            if (list.size() >= limit) return malformed();
            auto v = value_info(f.bytes);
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
    if (buffer.size() > kMaxModelBytes) return malformed();
    std::optional<Graph> result;
    Fields fields(buffer);
    for (;;) {
        VM_DENOISE_TRY_FIELD(f, fields);
        if (!*f_next) break;
        const Field& f = **f_next;
        if (f.number != kGraphField || f.wire != kLen) continue;
        if (result) return malformed();
        auto g = graph(f.bytes);
        if (!g) return vm::unexpected(g.error());
        result = std::move(*g);
    }
    if (!result) return malformed();
    return std::move(*result);
}

}  // namespace vm::denoise::onnx_proto
