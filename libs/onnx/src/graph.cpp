/*
 * Decodes a model held in memory into a Graph by recursive descent, one function per message kind.
 * A single walker serves the whole descent, so nested messages share its read position and its
 * count of fields. Texts and integers come through that walker, while floats, raw data and
 * unchecked byte strings are taken straight from the model's bytes at the offsets it reports. Each
 * bound comes from the caller's GraphRules, and the first fault ends the decode with no partial
 * graph. The weight budget and the names already used carry over from one tensor to the next.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <onnx/graph.hpp>
#include <onnx/schema.hpp>
#include <onnx/source.hpp>
#include <onnx/walker.hpp>
#include <type_traits>
#include <unordered_set>

namespace vm::onnx {

static_assert(std::endian::native == std::endian::little, "floats are copied as little-endian bytes");

namespace {

// Its `break` must leave the field loop, so it stands directly in a loop body, never inside a
// switch or a do-while. It is several statements, so it needs a braced body too. `var` refers into
// the local result and is good for that iteration only.
#define VM_ONNX_NEXT(var, message)                                                    \
    auto var##_next = (message).next();                                               \
    if (!var##_next) return vm::unexpected(Fault{Problem::Walk, var##_next.error()}); \
    if (!*var##_next) break;                                                          \
    const Field& var = **var##_next

#define VM_ONNX_CHECK(expr)                                                   \
    do {                                                                      \
        auto vm_onnx_status_ = (expr);                                        \
        if (!vm_onnx_status_) return vm::unexpected(vm_onnx_status_.error()); \
    } while (0)

// Leaves `var` as the whole expected, so the value is reached with `*var` or `->`. It declares a
// variable and so cannot be wrapped in a do-while as the check above is.
#define VM_ONNX_TRY(var, expr) \
    auto var = (expr);         \
    if (!var) return vm::unexpected(std::move(var).error())

using Bytes = std::span<const std::uint8_t>;

vm::unexpected<Fault> fail(Problem p) {
    return vm::unexpected(Fault{p, {}});
}

// Carries a walker result over to the decoder's fault type: a ReadError is kept whole under
// Problem::Walk, and a value is moved through.
template <class T>
Decoded<T> walked(Result<T> r) {
    if (!r) return vm::unexpected(Fault{Problem::Walk, std::move(r).error()});
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// A Fixed32 field holds its four bytes in the low half of `bits`, so the narrowing loses nothing.
float f32(std::uint64_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

// Turns a failed allocation into a fault, so growing a list reports like the other failures.
// Bounds are the caller's business.
template <class T>
Decoded<void> push(std::vector<T>& list, T item) {
    try {
        list.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return fail(Problem::OutOfMemory);
    }
    return {};
}

// Appends the integers of one field (one varint, or packed varints) to `list`, at most `bound` of them.
Decoded<void> ints(Message& m, const Field& f, std::vector<std::int64_t>& list, std::size_t bound) {
    // The caller has already limited the wire to Varint or Len. The cast keeps the 64-bit pattern,
    // so 2^64 - 1 becomes -1.
    if (f.wire == Wire::Varint) {
        if (list.size() >= bound) return fail(Problem::ListTooLong);
        return push(list, static_cast<std::int64_t>(f.value));
    }
    // The bound is tested before each number is read, against the whole list, so numbers from
    // earlier fields count too. With a bound of 4 and 3 already held, a packed pair adds one and
    // then fails.
    while (m.more(f)) {
        if (list.size() >= bound) return fail(Problem::ListTooLong);
        VM_ONNX_TRY(v, walked(m.packed_varint(f)));
        VM_ONNX_CHECK(push(list, static_cast<std::int64_t>(*v)));
    }
    return {};
}

// Appends the whole floats of a packed payload to `list`.
Decoded<void> append_floats(Bytes model, const Field& f, std::vector<float>& list) {
    // Callers check first that the length is a multiple of four and that the list stays within its
    // bound; 12 bytes add 3 floats.
    const std::size_t n = static_cast<std::size_t>((f.end - f.start) / sizeof(float));
    const std::size_t at = list.size();
    try {
        list.resize(at + n);
    } catch (const std::bad_alloc&) {
        return fail(Problem::OutOfMemory);
    }
    // Field offsets serve as indexes into `model` because the walker reads those same bytes from
    // offset 0. The read position does not move here; the message's next call passes over the
    // payload.
    std::memcpy(list.data() + at, model.data() + f.start, n * sizeof(float));
    return {};
}

// Holds what lasts across one decode. The rules are kept by reference and must outlive the
// decoder. `budget_` starts at 0 when no budget is set, so it means something only while
// `rules_.weight_budget` has a value.
class Decoder {
  public:
    Decoder(Bytes model, const GraphRules& rules)
        : model_(model), rules_(rules), budget_(rules.weight_budget.value_or(0)) {}

    Decoded<Graph> model(Message m);

  private:
    Decoded<void> graph(Message m, Graph& g);
    Decoded<Node> node(Message m);
    Decoded<Attribute> attribute(Message m);
    Decoded<Tensor> tensor(Message m);
    // The numbers one tensor may hold: its own bound, and what is left of the budget.
    std::uint64_t values_bound() const {
        // With 1,000 values allowed per tensor and 600 left in the budget, the bound is 600.
        return rules_.weight_budget ? std::min(rules_.tensor_values, budget_) : rules_.tensor_values;
    }

    Bytes model_;
    const GraphRules& rules_;
    std::uint64_t budget_;
    std::unordered_set<std::string> weight_names_;
};

// Whether a tensor of `count` numbers is a whole weight (GraphRules::weights).
std::optional<Problem> weight_fault(const Tensor& t, std::uint64_t count) {
    // `typed` is set by an empty packed field as well, so raw data beside an empty float_data is
    // ambiguous too.
    if (t.raw && t.typed) return Problem::AmbiguousWeights;
    const std::uint64_t raw_len = t.raw ? t.raw->size() : 0;
    std::uint64_t values = 0;
    if (t.data_type == schema::tensor::data_type::kFloat) {
        // A shape of 2 by 3 holds 6 numbers, so raw data must be 24 bytes here, or 48 for int64
        // below.
        if (t.raw && raw_len != count * sizeof(float)) return Problem::FloatBytesDisagree;
        values = t.raw ? count : t.float_data.size();
    } else if (t.data_type == schema::tensor::data_type::kInt64) {
        if (t.raw && raw_len != count * sizeof(std::int64_t)) return Problem::IntegerBytesDisagree;
        values = t.raw ? count : t.int64_data.size();
    } else {
        return Problem::WeightType;
    }
    // Values given in the other type's list are not counted, so a float32 weight with only
    // int64_data has 0 values and fails unless its shape holds none. A shape of 0 numbers needs no
    // data at all.
    if (values != count) return Problem::WeightSizeDisagrees;
    if (t.name.empty()) return Problem::UnnamedWeight;
    return std::nullopt;
}

Decoded<Graph> Decoder::model(Message m) {
    std::optional<Graph> result;
    // The walk goes on to the model's end after the graph is found. That is how a second graph is
    // noticed, and a walk failure behind the graph still fails the decode.
    for (;;) {
        VM_ONNX_NEXT(f, m);
        if (!f.is(schema::model::kGraph, Wire::Len)) continue;
        if (result) return fail(Problem::RepeatedGraph);
        Graph g;
        VM_ONNX_CHECK(graph(m.inner(f), g));
        result = std::move(g);
    }
    if (!result) return fail(Problem::NoGraph);
    return std::move(*result);
}

Decoded<void> Decoder::graph(Message m, Graph& g) {
    namespace field = schema::graph;
    for (;;) {
        VM_ONNX_NEXT(f, m);
        // Tested before the wire filter below, which would otherwise let a sparse initializer of
        // another wire pass unnoticed.
        if (f.number == field::kSparseInitializer && (rules_.refuse_by_number || f.wire == Wire::Len)) {
            return fail(Problem::SparseInitializer);
        }
        if (f.wire != Wire::Len) continue;
        if (f.number == field::kNode) {
            if (g.nodes.size() >= rules_.nodes) return fail(Problem::TooManyNodes);
            VM_ONNX_TRY(n, node(m.inner(f)));
            VM_ONNX_CHECK(push(g.nodes, std::move(*n)));
        } else if (f.number == field::kInitializer) {
            if (g.initializers.size() >= rules_.initializers) return fail(Problem::TooManyInitializers);
            VM_ONNX_TRY(t, tensor(m.inner(f)));
            if (rules_.weights) {
                try {
                    // The name is copied into the set before the tensor is moved into the list. It
                    // is not empty here, since tensor() refuses unnamed weights under the same
                    // rule.
                    if (!weight_names_.insert(t->name).second) return fail(Problem::RepeatedWeight);
                } catch (const std::bad_alloc&) {
                    return fail(Problem::OutOfMemory);
                }
            }
            VM_ONNX_CHECK(push(g.initializers, std::move(*t)));
        } else if (f.number == field::kInput || f.number == field::kOutput) {
            const bool input = f.number == field::kInput;
            auto& list = input ? g.inputs : g.outputs;
            if (list.size() >= (input ? rules_.inputs : rules_.outputs)) {
                return fail(input ? Problem::TooManyInputs : Problem::TooManyOutputs);
            }
            VM_ONNX_TRY(v, decode_value_info(m.inner(f), rules_.values));
            VM_ONNX_CHECK(push(list, std::move(*v)));
        }
    }
    return {};
}

Decoded<Node> Decoder::node(Message m) {
    namespace field = schema::node;
    Node n;
    for (;;) {
        VM_ONNX_NEXT(f, m);
        if (f.wire != Wire::Len) continue;
        if (f.number == field::kInput || f.number == field::kOutput || f.number == field::kOpType) {
            // The text is read before its list's bound is tested, so an invalid text in an excess
            // input is reported as a walk failure rather than as NodeTooLarge.
            VM_ONNX_TRY(text, walked(m.string(f)));
            if (f.number == field::kInput) {
                if (n.inputs.size() >= rules_.node_inputs) return fail(Problem::NodeTooLarge);
                VM_ONNX_CHECK(push(n.inputs, std::move(*text)));
            } else if (f.number == field::kOutput) {
                if (n.outputs.size() >= rules_.node_outputs) return fail(Problem::NodeTooLarge);
                VM_ONNX_CHECK(push(n.outputs, std::move(*text)));
            } else {
                n.op_type = std::move(*text);
            }
        } else if (f.number == field::kDomain) {
            // An empty domain is the default one and is accepted under any rules.
            if (f.end == f.start) continue;
            if (!rules_.default_domain_named) return fail(Problem::CustomDomain);
            VM_ONNX_TRY(text, walked(m.string(f)));
            if (*text != "ai.onnx") return fail(Problem::CustomDomain);
        } else if (f.number == field::kAttribute) {
            // The rule decides which fault wins. With a bound of 2 and a broken third attribute,
            // counting first gives NodeTooLarge; otherwise the attribute's own fault is returned.
            if (rules_.attributes_counted_first && n.attributes.size() >= rules_.node_attributes) {
                return fail(Problem::NodeTooLarge);
            }
            VM_ONNX_TRY(a, attribute(m.inner(f)));
            // Compared before the push, so an attribute never meets itself in the list.
            if (rules_.attribute_names &&
                (a->name.empty() ||
                 std::ranges::any_of(n.attributes, [&](const Attribute& b) { return b.name == a->name; }))) {
                return fail(Problem::AttributeName);
            }
            VM_ONNX_CHECK(push(n.attributes, std::move(*a)));
            if (n.attributes.size() > rules_.node_attributes) return fail(Problem::NodeTooLarge);
        }
    }
    return n;
}

Decoded<Attribute> Decoder::attribute(Message m) {
    namespace field = schema::attribute;
    // A single-valued field given twice keeps its last value, while `ints` and `floats` gather
    // numbers over repeated fields, packed or not.
    Attribute a;
    for (;;) {
        VM_ONNX_NEXT(f, m);
        if (f.is(field::kName, Wire::Len)) {
            VM_ONNX_TRY(text, walked(m.string(f)));
            a.name = std::move(*text);
        } else if (f.is(field::kS, Wire::Len)) {
            if (rules_.attribute_text) {
                VM_ONNX_TRY(text, walked(m.string(f)));
                a.s = std::move(*text);
            } else {
                // A byte string: bounded as a text is, not checked for UTF-8.
                if (f.end - f.start > rules_.walk.max_text_bytes) return fail(Problem::TextTooLong);
                // Copied into the attribute, unlike a tensor's raw data, so it does not depend on
                // the model's bytes afterwards.
                a.s.assign(reinterpret_cast<const char*>(model_.data() + f.start), f.end - f.start);
            }
        } else if (f.is(field::kF, Wire::Fixed32)) {
            a.f = f32(f.value);
        } else if (f.is(field::kI, Wire::Varint)) {
            a.i = static_cast<std::int64_t>(f.value);
        } else if (f.is(field::kType, Wire::Varint)) {
            // Only a type that is written is tested; an absent one stays 0 and is not refused
            // here.
            if (!rules_.attribute_types.empty() &&
                std::ranges::find(rules_.attribute_types, f.value) == rules_.attribute_types.end()) {
                return fail(Problem::UnknownAttributeType);
            }
            a.type = f.value;
        } else if (f.number == field::kInts && (f.wire == Wire::Varint || f.wire == Wire::Len)) {
            VM_ONNX_CHECK(ints(m, f, a.ints, rules_.attribute_ints));
        } else if (f.number == field::kInts && rules_.strict) {
            return fail(Problem::Malformed);
        } else if (f.is(field::kFloats, Wire::Fixed32) && rules_.attribute_floats) {
            if (a.floats.size() >= *rules_.attribute_floats) return fail(Problem::AttributeFloatsTooLong);
            VM_ONNX_CHECK(push(a.floats, f32(f.value)));
        } else if (f.is(field::kFloats, Wire::Len) && rules_.attribute_floats) {
            const std::uint64_t len = f.end - f.start;
            if (len > rules_.attribute_packed_float_bytes) return fail(Problem::FieldTooLarge);
            // With a bound of 4 and 2 floats held, a 12-byte payload would make 5 and is refused
            // whole, before the list grows.
            if (len % sizeof(float) != 0 ||
                a.floats.size() + len / sizeof(float) > *rules_.attribute_floats) {
                return fail(Problem::AttributeFloatsInvalid);
            }
            VM_ONNX_CHECK(append_floats(model_, f, a.floats));
        } else if (rules_.strict && f.number != field::kInts) {
            return fail(Problem::UnknownAttributeField);
        }
    }
    return a;
}

Decoded<Tensor> Decoder::tensor(Message m) {
    namespace field = schema::tensor;
    Tensor t;
    for (;;) {
        VM_ONNX_NEXT(f, m);
        // The budget is charged only after the last field, so this bound stays the same throughout
        // one tensor.
        const std::uint64_t bound = values_bound();
        const std::uint64_t len = f.wire == Wire::Len ? f.end - f.start : 0;
        // A `break` in these cases leaves only the switch, so the dimension check after it still
        // runs.
        switch (f.number) {
            case field::kDims:
                if (f.wire == Wire::Varint || f.wire == Wire::Len) {
                    VM_ONNX_CHECK(ints(m, f, t.dims, rules_.tensor_dim_list));
                } else if (rules_.strict) {
                    return fail(Problem::Malformed);
                }
                break;
            case field::kDataType:
                if (f.wire != Wire::Varint) break;
                if (rules_.max_data_type && f.value > *rules_.max_data_type)
                    return fail(Problem::DataTypeTooLarge);
                t.data_type = f.value;
                break;
            case field::kFloatData:
                if (f.wire == Wire::Fixed32) {
                    t.typed = true;
                    if (t.float_data.size() >= bound) return fail(Problem::TooManyFloats);
                    VM_ONNX_CHECK(push(t.float_data, f32(f.value)));
                } else if (f.wire == Wire::Len) {
                    t.typed = true;
                    // With a bound of 10, a payload of 81 bytes or more is too large, 44 bytes (11
                    // floats) is invalid, and 40 bytes fit.
                    if (len > kPackedBytesPerWeight * bound) return fail(Problem::FieldTooLarge);
                    if (len % sizeof(float) != 0 || t.float_data.size() + len / sizeof(float) > bound) {
                        return fail(Problem::PackedFloatsInvalid);
                    }
                    VM_ONNX_CHECK(append_floats(model_, f, t.float_data));
                }
                break;
            case field::kInt64Data:
                if (!rules_.int64_data) break;
                if (f.wire == Wire::Varint) {
                    t.typed = true;
                    if (t.int64_data.size() >= bound) return fail(Problem::TooManyIntegers);
                    VM_ONNX_CHECK(push(t.int64_data, static_cast<std::int64_t>(f.value)));
                } else if (f.wire == Wire::Len) {
                    t.typed = true;
                    VM_ONNX_CHECK(ints(m, f, t.int64_data, rules_.int64_list));
                }
                break;
            case field::kName:
                if (f.wire == Wire::Len) {
                    VM_ONNX_TRY(text, walked(m.string(f)));
                    t.name = std::move(*text);
                }
                break;
            case field::kRawData:
                if (f.wire != Wire::Len) break;
                // Eight bytes a number is the width of an int64, the widest weight accepted: 100
                // numbers left allow 800 raw bytes. Without `single_raw`, a repeated field
                // replaces the one before.
                if ((rules_.single_raw && t.raw) || (rules_.raw_bytes && len > *rules_.raw_bytes) ||
                    (rules_.weight_budget && len > kPackedBytesPerWeight * budget_)) {
                    return fail(Problem::RawDataInvalid);
                }
                // subspan is undefined for a range past the end, so this test must come first. The
                // result is a view, not a copy.
                if (f.end > model_.size()) return fail(Problem::Malformed);
                t.raw = model_.subspan(f.start, f.end - f.start);
                break;
            case field::kExternalData:
                if (rules_.refuse_by_number || f.wire == Wire::Len) return fail(Problem::ExternalData);
                break;
            case field::kDataLocation:
                // Location 0 is the schema's default, data kept inside the model.
                if (f.wire == Wire::Varint && f.value != 0) return fail(Problem::ExternalData);
                break;
            default:
                break;
        }
        // Checked after each field because dimensions may come one by one or packed, and
        // `tensor_dims` can be smaller than the list bound used while reading.
        if (t.dims.size() > rules_.tensor_dims) return fail(Problem::TooManyDims);
    }
    // Fields may come in any order, so the shape is complete only here. The count starts at 1, so
    // a tensor without dimensions holds one number.
    if (rules_.weight_budget || rules_.weights) {
        std::uint64_t count = 1;
        for (const std::int64_t d : t.dims) {
            const auto u = static_cast<std::uint64_t>(d);
            // Dividing first avoids a wrapped product: for 2^32 by 2^32, the second step finds
            // 2^32 above 2^32 - 1 and fails. A negative dimension is seen as a huge unsigned one,
            // and a zero skips the division.
            if (u != 0 && count > std::numeric_limits<std::uint64_t>::max() / u) {
                return fail(Problem::TensorTooLarge);
            }
            count *= u;
        }
        if (rules_.weight_budget) {
            if (count > budget_) return fail(Problem::WeightsTooLarge);
            // A shape of 8 by 10 takes a budget of 100 down to 20, which then bounds the next
            // tensor's values and payloads.
            budget_ -= count;
        }
        if (rules_.weights) {
            if (const auto fault = weight_fault(t, count)) return fail(*fault);
        }
    }
    return t;
}

// One dimension of a shape: its last number or name.
Decoded<Dim> dimension(Message m, bool dim_names) {
    Dim d;
    for (;;) {
        VM_ONNX_NEXT(f, m);
        if (f.is(schema::dimension::kDimValue, Wire::Varint)) {
            // Replaces the whole Dim, so a number drops an earlier name, and a name drops an
            // earlier number.
            d = Dim{f.value, {}};
        } else if (dim_names && f.is(schema::dimension::kDimParam, Wire::Len)) {
            VM_ONNX_TRY(text, walked(m.string(f)));
            d = Dim{std::nullopt, std::move(*text)};
        }
    }
    return d;
}

Decoded<void> tensor_type(Message m, ValueInfo& info, std::size_t max_dims, bool dim_names) {
    for (;;) {
        VM_ONNX_NEXT(f, m);
        if (f.is(schema::tensor_type::kElemType, Wire::Varint)) {
            // A code beyond 32 bits is stored as 0, the same as an absent one, rather than cut
            // down to some other type's code.
            info.elem_type =
                f.value > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(f.value);
        } else if (f.is(schema::tensor_type::kShape, Wire::Len)) {
            std::vector<Dim> dims;
            Message shape = m.inner(f);
            for (;;) {
                VM_ONNX_NEXT(d, shape);
                if (!d.is(schema::shape::kDim, Wire::Len)) continue;
                if (dims.size() >= max_dims) return fail(Problem::TooManyDims);
                VM_ONNX_TRY(dim, dimension(shape.inner(d), dim_names));
                VM_ONNX_CHECK(push(dims, std::move(*dim)));
            }
            // Replaced, not appended to, so a second shape in the same type does not add its
            // dimensions to the first.
            info.dims = std::move(dims);
        }
    }
    return {};
}

}  // namespace

// Reads through the message alone and never touches the model's bytes directly, so it works over
// any source.
Decoded<ValueInfo> decode_value_info(Message m, const ValueRules& rules) {
    ValueInfo info;
    for (;;) {
        VM_ONNX_NEXT(f, m);
        if (f.is(schema::value_info::kName, Wire::Len)) {
            VM_ONNX_TRY(text, walked(m.string(f)));
            info.name = std::move(*text);
        } else if (f.is(schema::value_info::kType, Wire::Len)) {
            if (rules.first_tensor_type) {
                // Each type field starts afresh under this rule. Without it, a later tensor type
                // that states only its element type keeps the earlier dimensions.
                info.elem_type = 0;
                info.dims.clear();
            }
            Message type = m.inner(f);
            for (;;) {
                VM_ONNX_NEXT(t, type);
                if (!t.is(schema::type::kTensorType, Wire::Len)) continue;
                VM_ONNX_CHECK(tensor_type(type.inner(t), info, rules.max_dims, rules.dim_names));
                // Leaves the type half read; the next call on `m` moves past the rest of its
                // payload.
                if (rules.first_tensor_type) break;
            }
        }
    }
    return info;
}

Decoded<Graph> decode_graph(std::span<const std::uint8_t> model, const GraphRules& rules) {
    // The source and walker live only for this call. Raw data in the returned graph points into
    // `model` itself, so it stays good after they are gone.
    MemorySource source(model);
    Walker walker(source, rules.walk);
    VM_ONNX_CHECK(walked(walker.check_size()));
    Decoder decoder(model, rules);
    return decoder.model(Message(walker, model.size()));
}

}  // namespace vm::onnx

#undef VM_ONNX_NEXT
#undef VM_ONNX_CHECK
#undef VM_ONNX_TRY
