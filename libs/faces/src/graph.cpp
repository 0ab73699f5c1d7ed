#include <bit>
#include <cstring>
#include <faces/graph.hpp>
#include <faces/value_info.hpp>
#include <limits>
#include <onnx/message.hpp>
#include <onnx/schema.hpp>

#include "try.hpp"

namespace vm::faces::graph {

using onnx::not_onnx;
using onnx::Result;
using vm::onnx::Field;
using vm::onnx::Message;
using vm::onnx::Walker;
using vm::onnx::Wire;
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
constexpr std::uint64_t kMaxPackedFloatBytes = 4'000'000;
constexpr std::size_t kMaxTensorDims = 8;
// The largest packed or raw weight payload, in bytes per number of the budget left.
constexpr std::uint64_t kPackedBytesPerWeight = 8;
constexpr std::string_view kDefaultDomain = "ai.onnx";

namespace attr_type = schema::attribute::type;

float f32_of(std::uint64_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

// The loader's reader: the model in memory, for the packed payloads, and what is left of the weight
// budget.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::uint64_t budget = kWeightBudget;

    // Appends the packed varints of a payload of `m`, keeping the list within kMaxList values.
    static Result<void> packed_ints(Message& m, const Field& f, std::vector<std::int64_t>& list) {
        while (m.more(f)) {
            if (list.size() >= kMaxList) return not_onnx("a list is too long");
            VM_FACES_TRY(v, m.packed_varint(f));
            list.push_back(static_cast<std::int64_t>(*v));
        }
        return {};
    }

    Result<void> single_int(std::uint64_t value, std::vector<std::int64_t>& list) {
        if (list.size() >= kMaxList) return not_onnx("a list is too long");
        list.push_back(static_cast<std::int64_t>(value));
        return {};
    }

    void append_floats(const Field& f, std::vector<float>& list) {
        const std::size_t n = static_cast<std::size_t>((f.end - f.start) / sizeof(float));
        const std::size_t at = list.size();
        list.resize(at + n);
        std::memcpy(list.data() + at, bytes.data() + f.start, n * sizeof(float));
    }

    Result<std::pair<std::string, Attr>> attribute(Message m);
    Result<Node> node(Message m);
    Result<std::pair<std::string, Weight>> tensor(Message m);
    static Result<Input> value_info(Message m);
};

Result<std::pair<std::string, Attr>> Reader::attribute(Message m) {
    namespace field = schema::attribute;
    std::string name, s;
    float f = 0;
    std::int64_t i = 0;
    std::uint64_t type = 0;
    std::vector<std::int64_t> ints;
    std::vector<float> floats;
    for (;;) {
        VM_FACES_TRY(next, m.next());
        if (!*next) break;
        const Field& fd = **next;
        if (fd.is(field::kName, Wire::Len)) {
            VM_FACES_TRY(text, m.string(fd));
            name = std::move(*text);
        } else if (fd.is(field::kS, Wire::Len)) {
            VM_FACES_TRY(text, m.string(fd));
            s = std::move(*text);
        } else if (fd.is(field::kF, Wire::Fixed32)) {
            f = f32_of(fd.value);
        } else if (fd.is(field::kI, Wire::Varint)) {
            i = static_cast<std::int64_t>(fd.value);
        } else if (fd.is(field::kType, Wire::Varint)) {
            type = fd.value;
        } else if (fd.is(field::kInts, Wire::Varint)) {
            VM_FACES_CHECK(single_int(fd.value, ints));
        } else if (fd.is(field::kInts, Wire::Len)) {
            VM_FACES_CHECK(packed_ints(m, fd, ints));
        } else if (fd.is(field::kFloats, Wire::Fixed32)) {
            if (floats.size() >= kMaxList) return not_onnx("an attribute float list is too long");
            floats.push_back(f32_of(fd.value));
        } else if (fd.is(field::kFloats, Wire::Len)) {
            const std::uint64_t len = fd.end - fd.start;
            if (len > kMaxPackedFloatBytes) return not_onnx("a field is larger than allowed");
            if (len % sizeof(float) != 0 || floats.size() + len / sizeof(float) > kMaxList) {
                return not_onnx("an attribute float list is invalid or too long");
            }
            append_floats(fd, floats);
            VM_FACES_CHECK(m.skip(fd));
        }
    }
    Attr value = OtherAttr{};
    switch (type) {
        case attr_type::kFloat:
            value = f;
            break;
        case attr_type::kInt:
            value = i;
            break;
        case attr_type::kString:
            value = std::move(s);
            break;
        case attr_type::kFloats:
            value = std::move(floats);
            break;
        case attr_type::kInts:
            value = std::move(ints);
            break;
        default:
            break;
    }
    return std::pair{std::move(name), std::move(value)};
}

Result<Node> Reader::node(Message m) {
    namespace field = schema::node;
    Node n;
    for (;;) {
        VM_FACES_TRY(next, m.next());
        if (!*next) break;
        const Field& fd = **next;
        if (fd.is(field::kInput, Wire::Len) || fd.is(field::kOutput, Wire::Len) ||
            fd.is(field::kOpType, Wire::Len) || fd.is(field::kDomain, Wire::Len)) {
            VM_FACES_TRY(text, m.string(fd));
            if (fd.number == field::kInput) {
                n.inputs.push_back(std::move(*text));
            } else if (fd.number == field::kOutput) {
                n.outputs.push_back(std::move(*text));
            } else if (fd.number == field::kOpType) {
                n.op_type = std::move(*text);
            } else if (!text->empty() && *text != kDefaultDomain) {
                return not_onnx("custom operator domains are unsupported");
            }
        } else if (fd.is(field::kAttribute, Wire::Len)) {
            VM_FACES_TRY(a, attribute(m.inner(fd)));
            if (a->first.empty() || n.attrs.contains(a->first)) {
                return not_onnx("an attribute name is empty or repeated");
            }
            n.attrs.emplace(std::move(a->first), std::move(a->second));
        }
        if (n.inputs.size() > kMaxNodeList || n.outputs.size() > kMaxNodeList ||
            n.attrs.size() > kMaxNodeList) {
            return not_onnx("a node is too large");
        }
    }
    return n;
}

Result<std::pair<std::string, Weight>> Reader::tensor(Message m) {
    namespace field = schema::tensor;
    std::vector<std::int64_t> dims;
    std::uint64_t data_type = 0;
    std::vector<float> float_data;
    std::vector<std::int64_t> int64_data;
    bool typed = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> raw;
    std::string name;
    for (;;) {
        VM_FACES_TRY(next, m.next());
        if (!*next) break;
        const Field& fd = **next;
        if (fd.is(field::kDims, Wire::Varint)) {
            VM_FACES_CHECK(single_int(fd.value, dims));
        } else if (fd.is(field::kDims, Wire::Len)) {
            VM_FACES_CHECK(packed_ints(m, fd, dims));
        } else if (fd.is(field::kDataType, Wire::Varint)) {
            data_type = fd.value;
        } else if (fd.is(field::kFloatData, Wire::Fixed32)) {
            typed = true;
            if (float_data.size() >= budget) return not_onnx("too many float weights");
            float_data.push_back(f32_of(fd.value));
        } else if (fd.is(field::kFloatData, Wire::Len)) {
            typed = true;
            const std::uint64_t len = fd.end - fd.start;
            if (len > kPackedBytesPerWeight * budget) return not_onnx("a field is larger than allowed");
            if (len % sizeof(float) != 0 || float_data.size() + len / sizeof(float) > budget) {
                return not_onnx("invalid or excessive packed float weights");
            }
            append_floats(fd, float_data);
            VM_FACES_CHECK(m.skip(fd));
        } else if (fd.is(field::kInt64Data, Wire::Varint)) {
            typed = true;
            if (int64_data.size() >= budget) return not_onnx("too many integer weights");
            int64_data.push_back(static_cast<std::int64_t>(fd.value));
        } else if (fd.is(field::kInt64Data, Wire::Len)) {
            typed = true;
            VM_FACES_CHECK(packed_ints(m, fd, int64_data));
        } else if (fd.is(field::kName, Wire::Len)) {
            VM_FACES_TRY(text, m.string(fd));
            name = std::move(*text);
        } else if (fd.is(field::kRawData, Wire::Len)) {
            const std::uint64_t len = fd.end - fd.start;
            if (raw || len > kPackedBytesPerWeight * budget)
                return not_onnx("repeated or excessive raw weights");
            if (fd.end > bytes.size()) return not_onnx("short raw weights");
            raw = std::pair{fd.start, fd.end};
            VM_FACES_CHECK(m.skip(fd));
        } else if (fd.is(field::kExternalData, Wire::Len) ||
                   (fd.is(field::kDataLocation, Wire::Varint) && fd.value != 0)) {
            return not_onnx("external tensor data is unsupported");
        }
        if (dims.size() > kMaxTensorDims) return not_onnx("a tensor has too many dimensions");
    }
    std::uint64_t count = 1;
    for (const std::int64_t d : dims) {
        const auto u = static_cast<std::uint64_t>(d);
        if (u != 0 && count > std::numeric_limits<std::uint64_t>::max() / u)
            return not_onnx("a tensor is too large");
        count *= u;
    }
    if (count > budget) return not_onnx("the weights are too large");
    budget -= count;
    if (raw && typed) return not_onnx("ambiguous raw and typed weights");
    Weight weight;
    weight.shape.assign(dims.begin(), dims.end());
    const std::uint64_t raw_len = raw ? raw->second - raw->first : 0;
    std::size_t values = 0;
    if (data_type == kFloat) {
        if (raw) {
            if (raw_len != count * sizeof(float)) return not_onnx("float weight bytes disagree with shape");
            float_data.resize(static_cast<std::size_t>(count));
            std::memcpy(float_data.data(), bytes.data() + raw->first, static_cast<std::size_t>(raw_len));
        }
        values = float_data.size();
        weight.data = std::move(float_data);
    } else if (data_type == kInt64) {
        if (raw) {
            if (raw_len != count * sizeof(std::int64_t))
                return not_onnx("integer weight bytes disagree with shape");
            int64_data.resize(static_cast<std::size_t>(count));
            std::memcpy(int64_data.data(), bytes.data() + raw->first, static_cast<std::size_t>(raw_len));
        }
        values = int64_data.size();
        weight.data = std::move(int64_data);
    } else {
        return not_onnx("only float32 and int64 initializers are supported");
    }
    if (values != count) return not_onnx("a weight tensor's size disagrees with its shape");
    if (name.empty()) return not_onnx("a weight name is empty");
    return std::pair{std::move(name), std::move(weight)};
}

Result<Input> Reader::value_info(Message m) {
    VM_FACES_TRY(info, onnx::value_info(m));
    Input in{std::move(info->name), {}};
    in.sizes.reserve(info->dims.size());
    for (const auto& d : info->dims) in.sizes.push_back(d.value.value_or(0));
    return in;
}

Result<void> graph_proto(Reader& r, Message m, Graph& g) {
    namespace field = schema::graph;
    for (;;) {
        VM_FACES_TRY(next, m.next());
        if (!*next) break;
        const Field& fd = **next;
        if (fd.wire != Wire::Len) continue;
        switch (fd.number) {
            case field::kNode: {
                if (g.nodes.size() >= kMaxNodes) return not_onnx("too many nodes");
                VM_FACES_TRY(n, r.node(m.inner(fd)));
                g.nodes.push_back(std::move(*n));
                break;
            }
            case field::kInitializer: {
                if (g.weights.size() >= kMaxWeights) return not_onnx("too many weight tensors");
                VM_FACES_TRY(t, r.tensor(m.inner(fd)));
                if (!g.weights.emplace(std::move(t->first), std::move(t->second)).second) {
                    return not_onnx("a weight is defined twice");
                }
                break;
            }
            case field::kInput: {
                if (g.inputs.size() >= kMaxGraphInputs) return not_onnx("too many graph inputs");
                VM_FACES_TRY(in, Reader::value_info(m.inner(fd)));
                g.inputs.push_back(std::move(*in));
                break;
            }
            case field::kOutput: {
                if (g.outputs.size() >= kMaxOutputs) return not_onnx("too many graph outputs");
                VM_FACES_TRY(out, Reader::value_info(m.inner(fd)));
                g.outputs.push_back(std::move(out->name));
                break;
            }
            case field::kSparseInitializer:
                return not_onnx("sparse initializers are unsupported");
            default:
                VM_FACES_CHECK(m.skip(fd));
        }
    }
    return {};
}

bool zero_dimension(const std::vector<onnx::TensorInfo>& list) {
    for (const auto& t : list) {
        for (const auto& d : t.dims) {
            if (d.value == std::uint64_t{0}) return true;
        }
    }
    return false;
}

bool all_float(const std::vector<onnx::TensorInfo>& list) {
    for (const auto& t : list) {
        if (t.elem_type != kFloat) return false;
    }
    return true;
}

}  // namespace

const Attr* Node::attr(std::string_view name) const {
    const auto it = attrs.find(std::string(name));
    return it == attrs.end() ? nullptr : &it->second;
}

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
    if (!info->opset || *info->opset < kMinOpset || *info->opset > kMaxOpset) {
        return not_onnx("only ONNX default-domain opsets 10 through 17 are supported");
    }
    if (zero_dimension(info->inputs) || zero_dimension(info->outputs)) {
        return not_onnx("a declared input/output has a zero dimension");
    }
    if (!all_float(info->inputs) || !all_float(info->outputs)) {
        return not_onnx("model inputs and outputs must be float32");
    }
    if (bytes.empty()) return not_onnx("the file is empty");

    Reader r{bytes};
    Graph g;
    bool seen = false;
    Message m(w, bytes.size());
    for (;;) {
        VM_FACES_TRY(next, m.next());
        if (!*next) break;
        if ((*next)->is(schema::model::kGraph, Wire::Len)) {
            if (seen) return not_onnx("the model contains multiple graphs");
            seen = true;
            VM_FACES_CHECK(graph_proto(r, m.inner(**next), g));
        }
    }
    if (!seen || g.nodes.empty()) return not_onnx("no graph");
    std::erase_if(g.inputs, [&](const Input& in) { return g.weights.contains(in.name); });
    if (g.inputs.empty() || g.outputs.empty()) return not_onnx("the graph has no inputs or no outputs");
    return g;
}

}  // namespace vm::faces::graph
