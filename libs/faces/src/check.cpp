/*
 * Decides whether a model graph is one the runtime can execute, and supplies the size arithmetic
 * for tensor shapes. check_graph judges the graph as a whole: its counts, constants, names and
 * node order. check judges one node, first against the kOps table and then, for some operators, by
 * further rules; the two do not call each other, so a graph is covered only when both have run.
 * The rules reach constants through weight and floats, which hand out pointers into the graph. The
 * first broken rule ends a check with an error.
 */
#include <fmt/format.h>

#include <array>
#include <faces/graph.hpp>
#include <faces/shape.hpp>
#include <limits>
#include <span>
#include <string>
#include <unordered_set>

#include "try.hpp"

namespace vm::faces::net::shape {

namespace {

constexpr std::size_t kMaxOutputs = 64;
constexpr std::size_t kMaxNodes = 20'000;
constexpr std::size_t kMaxWeights = 20'000;
constexpr std::size_t kMaxNameBytes = 4096;
constexpr std::size_t kMaxNodeInputs = 64;
constexpr std::uint64_t kMaxConvWindow = 65'536;  // strides and paddings
constexpr float kDefaultDropout = 0.5f;
constexpr float kDefaultEpsilon = 1e-5f;

// matches() has one case per kind; a kind added without a case there falls through to false and
// its attributes are refused.
enum class Kind : std::uint8_t { Int, Float, Ints, Text };

struct AttrRule {
    std::string_view name;
    Kind kind;
};

// Input counts include inputs left out by an empty name, so a Resize without an ROI still counts
// three. An empty attrs list means that an attribute of whatever name refuses the node.
struct OpRule {
    std::string_view op;
    std::uint8_t min_inputs;
    std::uint8_t max_inputs;
    std::span<const AttrRule> attrs;
};

constexpr AttrRule kConvAttrs[] = {{"group", Kind::Int},      {"kernel_shape", Kind::Ints},
                                   {"strides", Kind::Ints},   {"pads", Kind::Ints},
                                   {"dilations", Kind::Ints}, {"auto_pad", Kind::Text}};
constexpr AttrRule kGemmAttrs[] = {
    {"alpha", Kind::Float}, {"beta", Kind::Float}, {"transA", Kind::Int}, {"transB", Kind::Int}};
constexpr AttrRule kResizeAttrs[] = {
    {"mode", Kind::Text},           {"coordinate_transformation_mode", Kind::Text},
    {"nearest_mode", Kind::Text},   {"cubic_coeff_a", Kind::Float},
    {"exclude_outside", Kind::Int}, {"extrapolation_value", Kind::Float}};
constexpr AttrRule kDropoutAttrs[] = {{"ratio", Kind::Float}, {"seed", Kind::Int}};
constexpr AttrRule kFlattenAttrs[] = {{"axis", Kind::Int}};
constexpr AttrRule kMaxPoolAttrs[] = {{"kernel_shape", Kind::Ints}, {"strides", Kind::Ints},
                                      {"pads", Kind::Ints},         {"dilations", Kind::Ints},
                                      {"ceil_mode", Kind::Int},     {"auto_pad", Kind::Text},
                                      {"storage_order", Kind::Int}};
constexpr AttrRule kReshapeAttrs[] = {{"allowzero", Kind::Int}};
constexpr AttrRule kTransposeAttrs[] = {{"perm", Kind::Ints}};
constexpr AttrRule kBatchNormAttrs[] = {
    {"epsilon", Kind::Float}, {"momentum", Kind::Float}, {"training_mode", Kind::Int}};

// The closed list of operators the runtime executes.
constexpr OpRule kOps[] = {
    {"Add", 2, 2, {}},
    {"Sub", 2, 2, {}},
    {"Mul", 2, 2, {}},
    {"PRelu", 2, 2, {}},
    {"Relu", 1, 1, {}},
    {"Sigmoid", 1, 1, {}},
    {"Identity", 1, 1, {}},
    {"GlobalAveragePool", 1, 1, {}},
    {"Conv", 2, 3, kConvAttrs},
    {"Gemm", 2, 3, kGemmAttrs},
    {"Resize", 3, 4, kResizeAttrs},
    {"Dropout", 1, 1, kDropoutAttrs},
    {"Flatten", 1, 1, kFlattenAttrs},
    {"MaxPool", 1, 1, kMaxPoolAttrs},
    {"Reshape", 2, 2, kReshapeAttrs},
    {"Transpose", 1, 1, kTransposeAttrs},
    {"BatchNormalization", 5, 5, kBatchNormAttrs},
};
constexpr std::size_t kOperatorCount = 17;
static_assert(std::size(kOps) == kOperatorCount);
// A minimum of one input is what lets check() read inputs[0] straight after its count test.
static_assert([] {
    for (const auto& r : kOps) {
        if (r.min_inputs < 1 || r.min_inputs > r.max_inputs) return false;
    }
    return true;
}());

// A NaN or infinite float counts as a mismatch, so the attribute is refused like one of the wrong
// type.
bool matches(const graph::Attr& a, Kind kind) {
    switch (kind) {
        case Kind::Int:
            return std::holds_alternative<std::int64_t>(a);
        case Kind::Float:
            return std::holds_alternative<float>(a) && finite(std::get<float>(a));
        case Kind::Ints:
            return std::holds_alternative<std::vector<std::int64_t>>(a);
        case Kind::Text:
            return std::holds_alternative<std::string>(a);
    }
    return false;
}

// An optional input can be absent in two ways, by a short list or by an empty name. For inputs {x,
// w, ""} and k = 2 the result is false, and conv_rules asks for no bias.
bool named(const graph::Node& n, std::size_t k) {
    return k < n.inputs.size() && !n.inputs[k].empty();
}

std::string text_or(const graph::Node& n, std::string_view name, std::string_view fallback) {
    const auto* s = n.string(name);
    return s ? *s : std::string(fallback);
}

bool ones(const std::vector<std::int64_t>* list) {
    return !list || *list == std::vector<std::int64_t>{1, 1};
}

Result<void> conv_rules(const graph::Node& n, const graph::Graph& g) {
    VM_FACES_TRY(w, weight(n, g, 1));
    VM_FACES_CHECK(floats(n, g, 1));
    const auto& s = (*w)->shape;
    if (s.size() != 4 || s[0] == 0 || s[1] == 0 || s[2] == 0 || s[3] == 0) {
        return shape_err("Conv needs nonempty 2-D weights");
    }
    if (const auto* k = n.ints("kernel_shape")) {
        // The signs are tested before the casts, which would turn a negative size into a huge one.
        // Weights of shape {64, 3, 3, 5} accept kernel_shape {3, 5} and refuse {5, 3}.
        if (k->size() != 2 || (*k)[0] < 0 || (*k)[1] < 0 || static_cast<std::uint64_t>((*k)[0]) != s[2] ||
            static_cast<std::uint64_t>((*k)[1]) != s[3]) {
            return shape_err("Conv kernel_shape differs from its weights");
        }
    }
    const auto* pad_mode = n.string("auto_pad");
    if (!ones(n.ints("dilations")) || (pad_mode && *pad_mode != "NOTSET")) {
        return unsupported("Conv dilation or automatic padding");
    }
    VM_FACES_TRY(st, pair(n, "strides", 1));
    VM_FACES_TRY(p, pads(n));
    if (st->first > kMaxConvWindow || st->second > kMaxConvWindow || p->top > kMaxConvWindow ||
        p->left > kMaxConvWindow || p->bottom > kMaxConvWindow || p->right > kMaxConvWindow) {
        return shape_err("Conv stride or padding exceeds 65536");
    }
    if (const auto grp = n.integer("group"); grp && *grp < 1) return shape_err("Conv group must be positive");
    if (named(n, 2)) VM_FACES_CHECK(floats(n, g, 2));
    return {};
}

Result<void> resize_rules(const graph::Node& n, const graph::Graph& g) {
    VM_FACES_CHECK(floats(n, g, 2));
    if (text_or(n, "mode", "nearest") != "nearest" || named(n, 3)) {
        return unsupported("Resize requires nearest constant scales");
    }
    const auto exclude = n.integer("exclude_outside");
    if ((exclude && *exclude != 0) || float_or(n, "extrapolation_value", 0.0f) != 0.0f) {
        return unsupported("Resize excludes or extrapolates outside values");
    }
    // The defaults take part in the pairing: a node with neither attribute passes as half_pixel
    // with round_prefer_floor, but one that sets only asymmetric keeps round_prefer_floor and is
    // refused.
    const std::string ctm = text_or(n, "coordinate_transformation_mode", "half_pixel");
    const std::string nearest = text_or(n, "nearest_mode", "round_prefer_floor");
    if (!(ctm == "asymmetric" && nearest == "floor") &&
        !(ctm == "half_pixel" && nearest == "round_prefer_floor")) {
        return unsupported("this Resize coordinate/nearest mode");
    }
    // An ROI may be named only if it is a float constant with no values. A computed ROI is not
    // among the weights and fails the lookup.
    if (named(n, 1)) {
        const auto it = g.weights.find(n.inputs[1]);
        if (it == g.weights.end() || !it->second.floats() || !it->second.floats()->empty()) {
            return unsupported("Resize with an ROI");
        }
    }
    return {};
}

Result<void> maxpool_rules(const graph::Node& n) {
    VM_FACES_CHECK(pair(n, "kernel_shape", 1));
    VM_FACES_CHECK(pair(n, "strides", 1));
    const auto ceil_mode = n.integer("ceil_mode");
    const auto order = n.integer("storage_order");
    const auto* pad_mode = n.string("auto_pad");
    VM_FACES_TRY(p, pads(n));
    if (!n.ints("kernel_shape") || (ceil_mode && *ceil_mode != 0) || (order && *order != 0) ||
        !ones(n.ints("dilations")) || *p != Pads{} || (pad_mode && *pad_mode != "NOTSET")) {
        return unsupported("this MaxPool padding, dilation or ceil mode");
    }
    return {};
}

Result<void> reshape_rules(const graph::Node& n, const graph::Graph& g) {
    if (const auto z = n.integer("allowzero"); z && *z != 0) return unsupported("Reshape allowzero");
    // The target shape must be a constant of int64 values, which is why weight() is used here and
    // not floats(), and why check() leaves input 1 of Reshape out of its float32 test.
    VM_FACES_TRY(w, weight(n, g, 1));
    if (!(*w)->int64s()) return unsupported("Reshape needs a constant int64 shape");
    return {};
}

Result<void> batch_norm_rules(const graph::Node& n, const graph::Graph& g) {
    if (const auto t = n.integer("training_mode"); t && *t != 0)
        return unsupported("training BatchNormalization");
    if (!(float_or(n, "epsilon", kDefaultEpsilon) > 0.0f))
        return shape_err("BatchNormalization epsilon must be positive");
    for (std::size_t k = 1; k <= 4; ++k) VM_FACES_CHECK(floats(n, g, k));
    return {};
}

}  // namespace

// Builds the set of defined names in order: weights, the graph input, then the output of each node
// once its inputs are verified. A node can thus read only what stands before it in the list, which
// rules out cycles and lets the nodes run in list order.
Result<void> check_graph(const graph::Graph& g) {
    if (g.inputs.size() != 1 || g.outputs.empty() || g.outputs.size() > kMaxOutputs ||
        g.nodes.size() > kMaxNodes || g.weights.size() > kMaxWeights) {
        return unsupported("one input and at most 64 outputs are required");
    }
    std::unordered_set<std::string_view> defined;
    std::uint64_t total = 0;
    for (const auto& [name, w] : g.weights) {
        if (const auto* f = w.floats()) {
            for (const float v : *f) {
                if (!finite(v)) return shape_err("non-finite weights");
            }
        }
        const std::size_t values = w.floats() ? w.floats()->size() : w.int64s()->size();
        bool ok = !name.empty() && name.size() <= kMaxNameBytes && w.shape.size() <= kMaxRank;
        // Starting from 1 gives a shape with no dimensions one value. A zero dimension makes the
        // count 0, so an empty list is valid, as the empty ROI of a Resize needs.
        std::uint64_t count = 1;
        for (const auto s : w.shape) {
            ok = ok && s <= kMaxElements;
            if (!ok) break;
            if (s != 0 && count > std::numeric_limits<std::uint64_t>::max() / s) {
                ok = false;
                break;
            }
            count *= s;
        }
        if (!ok || count != values || count > kMaxElements)
            return shape_err("invalid weight name, shape or size");
        total += count;  // each count is at most 2^26, so the sum cannot overflow
        if (total > kMaxElements) return shape_err("combined weights exceed 64 Mi elements");
        defined.insert(name);
    }
    const std::string& input = g.inputs[0].name;
    if (input.empty() || defined.contains(input)) return shape_err("invalid or repeated input name");
    defined.insert(input);
    for (const auto& n : g.nodes) {
        if (n.inputs.size() > kMaxNodeInputs || n.outputs.size() != 1 || n.outputs[0].empty() ||
            n.outputs[0].size() > kMaxNameBytes) {
            return unsupported(fmt::format("{} requires one named output", n.op_type));
        }
        for (const auto& in : n.inputs) {
            // An empty name is an input left out. The node's own output is not in the set yet, so
            // a node that reads itself is refused here.
            if (!in.empty() && !defined.contains(in)) {
                return shape_err(fmt::format("{} reads an unknown or forward value", n.op_type));
            }
        }
        if (!defined.insert(n.outputs[0]).second) return shape_err("a graph value is defined twice");
    }
    for (const auto& out : g.outputs) {
        if (g.weights.contains(out)) return unsupported("constant graph outputs");
    }
    std::unordered_set<std::string_view> listed;
    for (const auto& out : g.outputs) {
        if (!defined.contains(out) || !listed.insert(out).second)
            return shape_err("unknown or repeated graph output");
    }
    return {};
}

// Goes from the general to the particular: operator name, input count, attribute names and types,
// constant types, then the operator's own rule. Later steps lean on earlier ones, such as a valid
// rule pointer and float attributes known to be finite.
Result<void> check(const graph::Node& n, const graph::Graph& g) {
    const OpRule* rule = nullptr;
    for (const auto& r : kOps) {
        if (r.op == n.op_type) rule = &r;
    }
    if (!rule) return unsupported(fmt::format("the operator `{}`", n.op_type));
    if (n.inputs.size() < rule->min_inputs || n.inputs.size() > rule->max_inputs || n.inputs[0].empty()) {
        return shape_err(fmt::format("{} has invalid inputs", n.op_type));
    }
    for (const auto& [name, value] : n.attrs) {
        bool ok = false;
        for (const auto& a : rule->attrs) ok = ok || (a.name == name && matches(value, a.kind));
        if (!ok) return unsupported(fmt::format("{} attribute `{}` (or its type)", n.op_type, name));
    }
    if (!g.weights.empty()) {
        // Covers inputs that no operator rule looks at, such as an int64 constant added by Add. An
        // omitted input finds nothing, because check_graph allows no weight with an empty name.
        for (std::size_t k = 0; k < n.inputs.size(); ++k) {
            if (n.op_type == "Reshape" && k == 1) continue;
            const auto it = g.weights.find(n.inputs[k]);
            if (it != g.weights.end() && it->second.int64s()) {
                return unsupported(fmt::format("{} needs float32 input {}", n.op_type, k));
            }
        }
    }
    const std::string_view op = n.op_type;
    if (op == "Conv") return conv_rules(n, g);
    if (op == "Gemm") {
        VM_FACES_CHECK(floats(n, g, 1));
        if (named(n, 2)) VM_FACES_CHECK(floats(n, g, 2));
        return {};
    }
    if (op == "PRelu") {
        VM_FACES_CHECK(floats(n, g, 1));
        return {};
    }
    if (op == "Resize") return resize_rules(n, g);
    if (op == "Dropout") {
        const float ratio = float_or(n, "ratio", kDefaultDropout);
        if (!(ratio >= 0.0f && ratio < 1.0f)) return shape_err("Dropout ratio is invalid");
        return {};
    }
    if (op == "MaxPool") return maxpool_rules(n);
    if (op == "Reshape") return reshape_rules(n, g);
    if (op == "BatchNormalization") return batch_norm_rules(n, g);
    // Operators without a branch above, such as Add, Relu or Flatten, have passed the table and
    // the type test only; Flatten's axis waits for axis(), which needs the rank.
    return {};
}

// A shape with no dimensions has one element. Unlike check_graph, this refuses zero dimensions,
// and it does so first, as the next loop divides by them.
Result<std::uint64_t> elements(const Sizes& s) {
    if (s.size() > kMaxRank) return shape_err("a tensor has a zero dimension or excessive rank");
    std::uint64_t n = 1;
    for (const auto v : s) {
        if (v == 0) return shape_err("a tensor has a zero dimension or excessive rank");
    }
    for (const auto v : s) {
        // Testing by division keeps n * v within the limit. {1, 512, 512, 256} reaches 2^26
        // exactly and passes: at the last step n is 2^18 and so is the quotient. A last dimension
        // of 512 is refused.
        if (n > kMaxElements / v) return shape_err("a tensor exceeds the element limit");
        n *= v;
    }
    return n;
}

Result<Sizes> broadcast(const Sizes& a, const Sizes& b) {
    VM_FACES_CHECK(elements(a));
    VM_FACES_CHECK(elements(b));
    const std::size_t rank = std::max(a.size(), b.size());
    Sizes out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        // Shapes line up from the right and the shorter one is filled with ones in front: {1, 64,
        // 7, 7} with {64, 1, 1} reads the second as {1, 64, 1, 1} and gives {1, 64, 7, 7}.
        const std::uint64_t x = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::uint64_t y = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (x != y && x != 1 && y != 1) return shape_err("incompatible broadcast shapes");
        out[i] = std::max(x, y);
    }
    // Two small shapes can give a large one: {1048576, 1} with {1, 1048576} would have 2^40
    // elements.
    VM_FACES_CHECK(elements(out));
    return out;
}

Result<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> image(const Sizes& s) {
    if (s.size() != 4 || s[0] != 1) return unsupported("a spatial operator needs [1,C,H,W]");
    return std::tuple{s[1], s[2], s[3]};
}

// The pointer leads into g.weights and is good while that entry stays there. A value computed by
// another node is not found and gives an error.
Result<const graph::Weight*> weight(const graph::Node& n, const graph::Graph& g, std::size_t k) {
    if (k < n.inputs.size() && !g.weights.empty()) {
        const auto it = g.weights.find(n.inputs[k]);
        if (it != g.weights.end()) return &it->second;
    }
    return unsupported(fmt::format("{} needs constant input {}", n.op_type, k));
}

Result<const std::vector<float>*> floats(const graph::Node& n, const graph::Graph& g, std::size_t k) {
    VM_FACES_TRY(w, weight(n, g, k));
    if (const auto* f = (*w)->floats()) return f;
    return unsupported(fmt::format("{} needs float32 weights", n.op_type));
}

float float_or(const graph::Node& n, std::string_view name, float fallback) {
    const auto* a = n.attr(name);
    if (const auto* f = a ? std::get_if<float>(a) : nullptr) return *f;
    return fallback;
}

// Negative axes count from the end: with rank 4, -1 becomes 3, while -5 stays negative and is
// refused. An axis equal to the rank is allowed, and a missing one is 1.
Result<std::uint64_t> axis(const graph::Node& n, std::size_t rank) {
    std::int64_t a = n.integer("axis").value_or(1);
    if (a < 0) {
        if (__builtin_add_overflow(a, static_cast<std::int64_t>(rank), &a)) return shape_err("axis overflow");
        if (a < 0) return shape_err("Flatten axis is outside its rank");
    }
    if (static_cast<std::uint64_t>(a) > rank) return shape_err("Flatten axis is outside its rank");
    return static_cast<std::uint64_t>(a);
}

}  // namespace vm::faces::net::shape
