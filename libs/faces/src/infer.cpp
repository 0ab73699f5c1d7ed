/*
 * Works out the shape of each graph output from one input shape, and refuses a network whose
 * tensors and scratch would pass the working limit. infer walks the nodes in list order, gets each
 * result from output_shape and records it by tensor name, so a tensor must be produced before a
 * node reads it. output_shape picks a rule by operator name, and the rules also check weights and
 * attributes on the way. The same walk keeps a count of live elements, adding each output and
 * dropping tensors after their last use.
 */
#include <cmath>
#include <faces/graph.hpp>
#include <faces/shape.hpp>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "try.hpp"

namespace vm::faces::net::shape {

namespace {

constexpr std::uint64_t kBlockPixels = 256;  // output positions of one convolution slice
constexpr std::uint64_t kMaxResizeScale = 16;
constexpr std::size_t kMaxReshapeRank = 8;
constexpr float kDefaultEpsilon = 1e-5f;
// Larger than any node index, so a tensor marked with it is never dropped from the live count.
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// ONNX marks an omitted optional input with an empty name, so the position existing is not enough.
bool named(const graph::Node& n, std::size_t k) {
    return k < n.inputs.size() && !n.inputs[k].empty();
}

// Returns false on overflow, and sum then holds the wrapped value, so callers must stop at once.
bool add(std::uint64_t& sum, std::uint64_t v) {
    return !__builtin_add_overflow(sum, v, &sum);
}

using Shapes = std::unordered_map<std::string, Sizes>;

// Weights are laid out as outputs, inputs per group, kernel height, kernel width. With 64 groups
// and ws[1] = 1 the input must have 64 channels.
Result<Sizes> conv_shape(const graph::Node& n, const graph::Graph& g, const Sizes& x) {
    VM_FACES_TRY(img, image(x));
    const auto [c, h, w] = *img;
    VM_FACES_TRY(wt, weight(n, g, 1));
    const Sizes& ws = (*wt)->shape;
    if (ws.size() != 4) return shape_err("Conv dimensions");
    const std::int64_t group = n.integer("group").value_or(1);
    if (group < 0) return shape_err("Conv group");
    const auto gr = static_cast<std::uint64_t>(group);
    std::uint64_t channels = 0;
    // gr == 0 is tested before the remainder, which would otherwise divide by zero.
    if (__builtin_mul_overflow(gr, ws[1], &channels) || channels != c || gr == 0 || ws[0] % gr != 0) {
        return shape_err("Conv channels do not match weights/groups");
    }
    if (named(n, 2)) {
        VM_FACES_TRY(bias, weight(n, g, 2));
        if ((*bias)->shape != Sizes{ws[0]}) return shape_err("Conv bias is not a channel vector");
    }
    VM_FACES_TRY(st, pair(n, "strides", 1));
    VM_FACES_TRY(p, pads(n));
    std::uint64_t ph = h, pw = w;
    // Comparing the padded size with the kernel keeps the unsigned subtractions below from
    // wrapping.
    if (!add(ph, p->top) || !add(ph, p->bottom) || !add(pw, p->left) || !add(pw, p->right) || ph < ws[2] ||
        pw < ws[3]) {
        return shape_err("Conv padding overflow or oversized kernel");
    }
    // A height of 112 with padding 1 on both sides, kernel 3 and stride 2 gives (114 - 3) / 2 + 1
    // = 56; the division drops a last partial step.
    return Sizes{1, ws[0], (ph - ws[2]) / st->first + 1, (pw - ws[3]) / st->second + 1};
}

Result<Sizes> gemm_shape(const graph::Node& n, const graph::Graph& g, const Sizes& x) {
    VM_FACES_TRY(b, weight(n, g, 1));
    if (x.size() != 2) return shape_err("Gemm needs matrix A");
    const Sizes& bs = (*b)->shape;
    if (bs.size() != 2) return shape_err("Gemm needs matrix B");
    const auto ta = n.integer("transA");
    const auto tb = n.integer("transB");
    const bool trans_a = ta && *ta != 0;
    const bool trans_b = tb && *tb != 0;
    const std::uint64_t m = trans_a ? x[1] : x[0], k = trans_a ? x[0] : x[1];
    const std::uint64_t k2 = trans_b ? bs[1] : bs[0], cols = trans_b ? bs[0] : bs[1];
    if (k != k2) return shape_err("Gemm inner dimensions differ");
    const Sizes y{m, cols};
    if (named(n, 2)) {
        VM_FACES_TRY(c, weight(n, g, 2));
        auto joined = broadcast(y, (*c)->shape);
        // The bias may be stretched to the output's shape, but it must not stretch the output: the
        // joined shape has to equal y.
        if (!joined || *joined != y) return shape_err("Gemm bias would enlarge the output");
    }
    return y;
}

Result<Sizes> resize_shape(const graph::Node& n, const graph::Graph& g, const Sizes& x) {
    VM_FACES_TRY(img, image(x));
    const auto [c, h, w] = *img;
    VM_FACES_TRY(scales, floats(n, g, 2));
    const auto& s = **scales;
    // A NaN fails the first comparison. What passes is a whole number from 1 to 16, so the casts
    // to integers below are exact.
    const auto whole = [](float v) { return v >= 1.0f && v <= kMaxResizeScale && std::floor(v) == v; };
    if (s.size() != 4 || s[0] != 1.0f || s[1] != 1.0f || !whole(s[2]) || !whole(s[3])) {
        return unsupported("Resize supports whole spatial scales from 1 to 16");
    }
    std::uint64_t oh = 0, ow = 0;
    if (__builtin_mul_overflow(h, static_cast<std::uint64_t>(s[2]), &oh) ||
        __builtin_mul_overflow(w, static_cast<std::uint64_t>(s[3]), &ow)) {
        return shape_err("Resize overflow");
    }
    return Sizes{1, c, oh, ow};
}

// Resolves the target shape held in an int64 weight: 0 copies the input's dimension at the same
// position, and a single -1 takes whatever is left. An input of {1, 512, 7, 7} with target {0, -1}
// becomes {1, 25088}.
Result<Sizes> reshape_shape(const graph::Node& n, const graph::Graph& g, const Sizes& x) {
    VM_FACES_TRY(wt, weight(n, g, 1));
    const auto* target = (*wt)->int64s();
    if (!target) return shape_err("Reshape datatype");
    if (target->size() > kMaxReshapeRank) return shape_err("Reshape rank exceeds eight");
    VM_FACES_TRY(total, elements(x));
    Sizes y;
    std::optional<std::size_t> inferred;
    for (std::size_t i = 0; i < target->size(); ++i) {
        const std::int64_t v = (*target)[i];
        if (v == -1) {
            if (inferred) return shape_err("invalid Reshape dimension");
            inferred = i;
            // The 1 holds the place, so that the product of y further down covers just the known
            // dimensions.
            y.push_back(1);
        } else if (v == 0) {
            if (i >= x.size()) return shape_err("Reshape copies missing dimension");
            y.push_back(x[i]);
        } else if (v < 0) {
            return shape_err("invalid Reshape dimension");
        } else {
            y.push_back(static_cast<std::uint64_t>(v));
        }
    }
    if (inferred) {
        auto rest = elements(y);
        if (!rest || *total % *rest != 0) return shape_err("Reshape does not divide evenly");
        if (*inferred >= y.size()) return shape_err("missing inferred dimension");
        y[*inferred] = *total / *rest;
    }
    auto count = elements(y);
    // Also needed when nothing was inferred, since fixed dimensions can disagree with the input's
    // element count.
    if (!count || *count != *total) return shape_err("Reshape changes element count");
    return y;
}

Result<Sizes> transpose_shape(const graph::Node& n, const Sizes& x) {
    const std::size_t rank = x.size();
    std::vector<std::int64_t> perm;
    if (const auto* p = n.ints("perm")) {
        perm = *p;
    } else {
        // Without perm, ONNX reverses the axes: rank 3 gives 2, 1, 0.
        for (std::size_t i = rank; i-- > 0;) perm.push_back(static_cast<std::int64_t>(i));
    }
    if (perm.size() != rank) return shape_err("Transpose rank mismatch");
    std::vector<bool> used(rank, false);
    Sizes y;
    for (const auto p : perm) {
        if (p < 0) return shape_err("negative permutation");
        const auto a = static_cast<std::uint64_t>(p);
        // The range test guards the index into used. With matching length, no repeats and no axis
        // out of range, perm names each axis exactly once; {0, 2, 3, 1} turns {1, 3, 4, 5} into
        // {1, 4, 5, 3}.
        if (a < rank && used[a]) return shape_err("repeated permutation axis");
        if (a >= rank) return shape_err("bad permutation axis");
        used[a] = true;
        y.push_back(x[a]);
    }
    return y;
}

// The shape stays as it is; the work here is checking that the four channel vectors reduce to
// finite factors.
Result<Sizes> batch_norm_shape(const graph::Node& n, const graph::Graph& g, const Sizes& x) {
    if (x.size() < 2) return shape_err("BatchNormalization rank must be at least two");
    const std::uint64_t c = x[1];
    const std::vector<float>* p[4] = {};
    for (std::size_t k = 1; k <= 4; ++k) {
        VM_FACES_TRY(w, weight(n, g, k));
        if ((*w)->shape != Sizes{c})
            return shape_err("BatchNormalization parameters must be channel vectors");
        VM_FACES_TRY(f, floats(n, g, k));
        p[k - 1] = *f;
    }
    const auto &scale = *p[0], &bias = *p[1], &mean = *p[2], &var = *p[3];
    for (const float v : var) {
        // Written as a negation so that a NaN variance is refused too.
        if (!(v >= 0.0f)) return shape_err("BatchNormalization has negative variance");
    }
    const float eps = float_or(n, "epsilon", kDefaultEpsilon);
    for (std::size_t i = 0; i < c; ++i) {
        // The normalisation reduces to x * s + b for each channel. Scale 2, variance 4, epsilon 0,
        // mean 3 and bias 1 give s = 1 and b = -2. Finite parameters can still fail: a variance
        // and epsilon of 0 make s infinite or NaN.
        const float d = var[i] + eps;
        const float s = scale[i] / std::sqrt(d);
        const float b = bias[i] - mean[i] * s;
        if (!finite(d) || !finite(s) || !finite(b)) {
            return shape_err("BatchNormalization coefficients overflow");
        }
    }
    return x;
}

Result<Sizes> output_shape(const graph::Node& n, const graph::Graph& g, const Shapes& shapes,
                           const Sizes& x) {
    const std::string_view op = n.op_type;
    if (op == "Add" || op == "Sub" || op == "Mul") {
        // The second operand may be a weight or an earlier result, since shapes holds both.
        const auto it = n.inputs.size() > 1 ? shapes.find(n.inputs[1]) : shapes.end();
        if (it == shapes.end()) return shape_err("missing second input");
        return broadcast(x, it->second);
    }
    if (op == "Conv") return conv_shape(n, g, x);
    if (op == "Gemm") return gemm_shape(n, g, x);
    if (op == "PRelu") {
        VM_FACES_TRY(slope, weight(n, g, 1));
        auto joined = broadcast(x, (*slope)->shape);
        // Only the slope may be stretched; the output must keep the input's shape.
        if (!joined || *joined != x) return shape_err("PRelu slope would enlarge its input");
        return x;
    }
    if (op == "Resize") return resize_shape(n, g, x);
    if (op == "Flatten") {
        VM_FACES_TRY(a, axis(n, x.size()));
        // Dimensions before the axis form the rows and the rest the columns: {1, 512, 7, 7} cut at
        // 1 gives {1, 25088}.
        const auto cut = static_cast<std::ptrdiff_t>(*a);
        VM_FACES_TRY(outer, elements(Sizes(x.begin(), x.begin() + cut)));
        VM_FACES_TRY(inner, elements(Sizes(x.begin() + cut, x.end())));
        return Sizes{*outer, *inner};
    }
    if (op == "MaxPool") {
        VM_FACES_TRY(img, image(x));
        const auto [c, h, w] = *img;
        VM_FACES_TRY(k, pair(n, "kernel_shape", 1));
        VM_FACES_TRY(st, pair(n, "strides", 1));
        if (h < k->first || w < k->second) return shape_err("MaxPool kernel exceeds input");
        return Sizes{1, c, (h - k->first) / st->first + 1, (w - k->second) / st->second + 1};
    }
    if (op == "Reshape") return reshape_shape(n, g, x);
    if (op == "Transpose") return transpose_shape(n, x);
    if (op == "GlobalAveragePool") {
        VM_FACES_TRY(img, image(x));
        return Sizes{1, std::get<0>(*img), 1, 1};
    }
    if (op == "BatchNormalization") return batch_norm_shape(n, g, x);
    return x;  // Relu, Sigmoid, Identity, Dropout (and anything the checks let through)
}

// The element count of the weight named by input k, when it names one.
Result<std::uint64_t> constant_copy(const graph::Node& n, const graph::Graph& g, std::size_t k) {
    // An input that is absent or computed at run time adds nothing to the count.
    if (k >= n.inputs.size()) return std::uint64_t{0};
    const auto it = g.weights.find(n.inputs[k]);
    if (it == g.weights.end()) return std::uint64_t{0};
    return elements(it->second.shape);
}

}  // namespace

Result<std::vector<Sizes>> infer(const graph::Graph& g, const Sizes& input) {
    VM_FACES_TRY(input_count, elements(input));
    Shapes shapes;
    // Weights enter the shape table so operators can look them up, but they are not added to live.
    for (const auto& [name, w] : g.weights) shapes.emplace(name, w.shape);
    if (g.inputs.empty()) return shape_err("no input");
    shapes[g.inputs[0].name] = input;
    std::uint64_t live = *input_count;
    std::unordered_map<std::string_view, std::size_t> last_use;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        for (const auto& in : g.nodes[i].inputs) last_use[in] = i;
    }
    // Done after the loop over the nodes, so it overrides the last use of an output that a node
    // also reads.
    for (const auto& out : g.outputs) last_use[out] = kNever;
    std::uint64_t column_scratch = 0, output_scratch = 0;

    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const graph::Node& n = g.nodes[i];
        const auto xi = n.inputs.empty() ? shapes.end() : shapes.find(n.inputs[0]);
        if (xi == shapes.end()) return shape_err("missing input shape");
        const Sizes x = xi->second;
        VM_FACES_CHECK(elements(x));
        VM_FACES_TRY(y, output_shape(n, g, shapes, x));
        VM_FACES_TRY(e, elements(*y));

        VM_FACES_TRY(copies, constant_copy(n, g, 0));
        if (n.op_type == "Add" || n.op_type == "Sub" || n.op_type == "Mul") {
            VM_FACES_TRY(second, constant_copy(n, g, 1));
            if (!add(*copies, *second)) return shape_err("constant copies overflow");
        }
        if (n.op_type == "Conv") {
            VM_FACES_TRY(wt, weight(n, g, 1));
            const Sizes& ws = (*wt)->shape;
            if (ws.size() != 4) return shape_err("Conv rank");
            std::uint64_t positions = 0, k = 0, cols = 0, outs = 0;
            if (y->size() != 4 || __builtin_mul_overflow((*y)[2], (*y)[3], &positions)) {
                return shape_err("convolution scratch exceeds the limit");
            }
            // Scratch is sized for one slice, not the whole output. Weights {64, 64, 3, 3} with a
            // 56 by 56 output take min(3136, 256) = 256 positions: 576 * 256 = 147456 column
            // values and 64 * 256 = 16384 output values.
            const std::uint64_t s = std::min(positions, kBlockPixels);
            if (__builtin_mul_overflow(ws[1], ws[2], &k) || __builtin_mul_overflow(k, ws[3], &k) ||
                __builtin_mul_overflow(k, s, &cols) || cols > kMaxElements) {
                return shape_err("convolution scratch exceeds the limit");
            }
            // Both scratch sizes only grow, so a large convolution's scratch stays charged to
            // every node after it.
            column_scratch = std::max(column_scratch, cols);
            // An overflow is raised to the largest value, which makes the working-limit test below
            // fail.
            if (__builtin_mul_overflow(ws[0], s, &outs)) outs = std::numeric_limits<std::uint64_t>::max();
            output_scratch = std::max(output_scratch, outs);
        }
        // The peak while this node runs: its inputs are still live, its output exists already, and
        // scratch and constant copies come on top.
        std::uint64_t working = live;
        if (!add(working, *e) || !add(working, column_scratch) || !add(working, output_scratch) ||
            !add(working, *copies) || working > kWorkingSet) {
            return shape_err("tensors and scratch exceed the 512 MiB working limit");
        }
        if (n.outputs.empty()) return shape_err("no output");
        // Only the first output gets a shape; a node that takes a further output as its first
        // input is refused.
        shapes[n.outputs[0]] = *y;
        // Cannot overflow, because live plus this output was just found to be within the limit.
        live += *e;
        for (std::size_t k = 0; k < n.inputs.size(); ++k) {
            const std::string& in = n.inputs[k];
            bool counted = false;
            // A tensor read twice by one node, as in Mul(x, x), must be dropped from the count
            // only once.
            for (std::size_t j = 0; j < k; ++j) counted = counted || n.inputs[j] == in;
            const auto lu = last_use.find(in);
            // Weights are skipped because live never included them.
            if (counted || lu == last_use.end() || lu->second != i || g.weights.contains(in)) continue;
            const auto si = shapes.find(in);
            if (si == shapes.end()) continue;
            const auto count = elements(si->second);
            // The clamp keeps the unsigned count from wrapping below zero.
            if (count) live -= std::min(live, *count);
        }
    }
    std::vector<Sizes> result;
    // Results follow the order of the graph's outputs, so callers can match them by position.
    for (const auto& out : g.outputs) {
        const auto it = shapes.find(out);
        if (it == shapes.end()) return shape_err("missing output");
        result.push_back(it->second);
    }
    return result;
}

}  // namespace vm::faces::net::shape
