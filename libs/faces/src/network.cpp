/*
 * Runs a network graph on the CPU, node by node in stored order. Net::create takes a graph once
 * its shape checks pass, and Net::run keeps computed tensors in a map from value name to shared
 * tensor. A table of each value's last reader drives the memory reuse: it decides when a node may
 * write over its first input, when nodes can join the output pass of the convolution before them,
 * and when a buffer goes back for reuse. Results are written under the last executed node's first
 * output name, and graph outputs are moved out at the end.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <faces/kernels.hpp>
#include <faces/network.hpp>
#include <faces/shape.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "buffers.hpp"
#include "try.hpp"

namespace vm::faces::net {

namespace {

constexpr std::uint64_t kMaxResizeScale = 16;

// Larger than a node index can be, so a value marked with it fails each `last use == i` test: it
// is not overwritten, not fused away and not released before the run ends.
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

using Values = std::unordered_map<std::string, std::shared_ptr<Tensor>>;

vm::unexpected<NetError> not_image(const Tensor& x) {
    return unsupported(
        fmt::format("a tensor of shape {} (only [1, channels, height, width])", sizes_text(x.shape)));
}

// The batch size must be 1 because the loops behind this test index by channel, row and column
// alone.
bool is_image(const Tensor& x) {
    return x.shape.size() == 4 && x.shape[0] == 1;
}

float relu(float v) {
    return v > 0.0f ? v : 0.0f;
}
// Finite for every finite v: at v = -100 the exponential overflows to infinity and the quotient is
// 0, and at v = 100 it vanishes and the quotient is 1.
float sigmoid(float v) {
    return 1.0f / (std::exp(-v) + 1.0f);
}

// The node's input k as a tensor: a computed value, or a copy of a float weight.
Result<std::shared_ptr<const Tensor>> read(const graph::Node& n, const graph::Graph& g, const Values& values,
                                           std::size_t k) {
    if (k >= n.inputs.size()) return shape_err(fmt::format("{} is missing an input", n.op_type));
    const std::string& name = n.inputs[k];
    // Computed values are looked up before weights, so a value hides a weight of the same name.
    // Sharing the pointer raises its use count while the caller holds it.
    if (const auto it = values.find(name); it != values.end())
        return std::shared_ptr<const Tensor>(it->second);
    if (const auto it = g.weights.find(name); it != g.weights.end() && it->second.floats()) {
        VM_FACES_TRY(t, Tensor::make(it->second.shape, *it->second.floats()));
        return std::make_shared<const Tensor>(std::move(*t));
    }
    // A weight that does not hold floats ends here too, since the lookup above passes it over.
    return shape_err(fmt::format("`{}` is read before it is computed", name));
}

// Enlarges by repetition: each sample is written sw times across and each finished row sh times
// down. With both scales 2, the row 1 2 becomes 1 1 2 2, twice.
Result<Tensor> resize(const graph::Node& n, const graph::Graph& g, const Tensor& x) {
    if (!is_image(x)) return not_image(x);
    const graph::Weight* w = nullptr;
    // The scales are the third input and must be stored in the graph; scales computed by another
    // node leave w null and are refused below.
    if (n.inputs.size() >= 3 && !g.weights.empty()) {
        if (const auto it = g.weights.find(n.inputs[2]); it != g.weights.end()) w = &it->second;
    }
    if (!w || !w->floats() || w->floats()->size() != 4)
        return unsupported("a Resize whose scales are not four floats");
    const auto& s = *w->floats();
    // NaN fails the first comparison. The range test keeps the later casts to integers exact and
    // limits the output to 256 times the input.
    const auto whole = [](float v) { return v >= 1.0f && v <= kMaxResizeScale && std::floor(v) == v; };
    if (!whole(s[3]) || !whole(s[2]))
        return unsupported("a Resize by a scale that is not a whole number from 1 to 16");
    if (s[0] != 1.0f || s[1] != 1.0f) return unsupported("a Resize that scales channels");
    const auto sh = static_cast<std::uint64_t>(s[2]), sw = static_cast<std::uint64_t>(s[3]);
    const std::uint64_t c = x.shape[1], h = x.shape[2], wd = x.shape[3];
    VM_FACES_TRY(y, buffers::blank({1, c, h * sh, wd * sw}));
    float* d = y->data.data();
    for (std::uint64_t ch = 0; ch < c; ++ch) {
        for (std::uint64_t iy = 0; iy < h; ++iy) {
            // The first output row of each input row is made, the other sh − 1 are copies of it.
            const float* row = x.data.data() + (ch * h + iy) * wd;
            float* first = d;
            for (std::uint64_t ix = 0; ix < wd; ++ix) {
                for (std::uint64_t r = 0; r < sw; ++r) *d++ = row[ix];
            }
            // copy_n returns the end of what it wrote, so d moves on by one output row per copy
            // while `first` stays on the row being repeated.
            for (std::uint64_t r = 1; r < sh; ++r) d = std::copy_n(first, wd * sw, d);
        }
    }
    return y;
}

Result<Tensor> max_pool(const graph::Node& n, const Tensor& x) {
    if (!is_image(x)) return not_image(x);
    VM_FACES_TRY(k, pair(n, "kernel_shape", 1));
    VM_FACES_TRY(st, pair(n, "strides", 1));
    VM_FACES_TRY(p, pads(n));
    // Without padding each window lies wholly inside the plane, so the loops below need no bounds
    // tests.
    if (*p != Pads{}) return unsupported("a padded MaxPool");
    const std::uint64_t c = x.shape[1], h = x.shape[2], w = x.shape[3];
    const auto [kh, kw] = *k;
    const auto [sh, sw] = *st;
    // Must come before the sizes are computed: h - kh is unsigned and would wrap to a huge number.
    if (h < kh || w < kw) return shape_err("the MaxPool window is larger than its input");
    // The division drops a window that does not fit: h = 5 with kernel 2 and stride 2 gives 3 / 2
    // + 1 = 2 output rows, and the fifth input row is not read.
    const std::uint64_t oh = (h - kh) / sh + 1, ow = (w - kw) / sw + 1;
    VM_FACES_TRY(y, buffers::blank({1, c, oh, ow}));
    float* d = y->data.data();
    for (std::uint64_t ch = 0; ch < c; ++ch) {
        const float* plane = x.data.data() + ch * h * w;
        for (std::uint64_t oy = 0; oy < oh; ++oy) {
            // The vertical stride is left free, since r0 is placed by sh. The row kernel steps two
            // columns per output, hence sw must be 2; it reads 2 × ow columns, which is at most w.
            if (kh == 2 && kw == 2 && sw == 2) {
                // The common 2 × 2 window by stride 2.
                const float* r0 = plane + (oy * sh) * w;
                kernels::max_two_rows(r0, r0 + w, d, ow);
                d += ow;
                continue;
            }
            for (std::uint64_t ox = 0; ox < ow; ++ox) {
                // Minus infinity lets a window of negative values yield its own largest value
                // instead of 0.
                float m = -std::numeric_limits<float>::infinity();
                for (std::uint64_t ky = 0; ky < kh; ++ky) {
                    const float* row = plane + (oy * sh + ky) * w + ox * sw;
                    for (std::uint64_t kx = 0; kx < kw; ++kx) {
                        if (row[kx] > m) m = row[kx];
                    }
                }
                *d++ = m;
            }
        }
    }
    return y;
}

// Changes the sizes and keeps the values where they are, taking over x's memory. A target of 0
// copies the input's dimension at the same position, and one -1 is computed from the rest: [1,
// 128, 7, 7] with target [0, -1] becomes [1, 6272].
Result<Tensor> reshape(const graph::Node& n, const graph::Graph& g, Tensor&& x) {
    const graph::Weight* w = nullptr;
    if (n.inputs.size() >= 2 && !g.weights.empty()) {
        if (const auto it = g.weights.find(n.inputs[1]); it != g.weights.end()) w = &it->second;
    }
    if (!w || !w->int64s()) return unsupported("a Reshape with a computed shape");
    Sizes sizes;
    std::optional<std::size_t> inferred;
    const auto& target = *w->int64s();
    for (std::size_t i = 0; i < target.size(); ++i) {
        const std::int64_t v = target[i];
        if (v == -1) {
            if (inferred) return shape_err("a bad Reshape dimension");
            inferred = i;
            // A placeholder of 1 holds the position and leaves the product of the other sizes
            // unchanged.
            sizes.push_back(1);
        } else if (v == 0) {
            if (i >= x.shape.size()) return shape_err("a Reshape copies a missing dimension");
            sizes.push_back(x.shape[i]);
        } else if (v < 0) {
            return shape_err("a bad Reshape dimension");
        } else {
            sizes.push_back(static_cast<std::uint64_t>(v));
        }
    }
    if (inferred) {
        std::uint64_t rest = 1;
        bool overflow = false;
        // The `||` stops multiplying after the first overflow, so a wrapped product is not used
        // for the division below.
        for (const auto s : sizes) overflow = overflow || __builtin_mul_overflow(rest, s, &rest);
        if (!overflow) {
            // Zero is tested first because a remainder by zero is undefined.
            if (rest == 0 || x.data.size() % rest != 0)
                return shape_err("the Reshape does not divide evenly");
            sizes[*inferred] = x.data.size() / rest;
        }
    }
    return Tensor::make(std::move(sizes), std::move(x.data));
}

// Operators that can write their result over their first input when nobody reads it afterwards.
bool works_in_place(std::string_view op) {
    // Keep this list in step with execute_in_place: an operator named here without a branch there
    // would fall through to its last line and hand its input back unchanged.
    return op == "Add" || op == "Sub" || op == "Mul" || op == "PRelu" || op == "BatchNormalization" ||
           op == "Flatten" || op == "Relu" || op == "Sigmoid" || op == "Identity" || op == "Dropout" ||
           op == "Reshape";
}

// Takes node i's first input out of the values when this node is its last reader, it is read only
// once by the node and nothing else holds it: its memory then carries the result.
std::optional<Tensor> take_first_input(const graph::Node& n, std::size_t i, Values& values,
                                       const std::unordered_map<std::string_view, std::size_t>& last_use) {
    if (n.inputs.empty() || !works_in_place(n.op_type)) return std::nullopt;
    const std::string& name = n.inputs[0];
    // In Add(x, x) the second operand is looked up by name after the first was taken, and would no
    // longer be found.
    if (std::count(n.inputs.begin(), n.inputs.end(), name) != 1) return std::nullopt;
    const auto lu = last_use.find(name);
    const auto it = values.find(name);
    // Graph outputs carry kNever and so fail the comparison with i; weights fail because they are
    // not among the values.
    if (lu == last_use.end() || lu->second != i || it == values.end() || it->second.use_count() != 1) {
        return std::nullopt;
    }
    // The entry goes with the tensor, so the release loop in Net::run finds nothing left to free
    // for this name.
    Tensor t = std::move(*it->second);
    values.erase(it);
    return t;
}

// The first input has already left `values`, so just the second operand is read by name here; the
// result reuses the memory of `in` where the kernel allows it.
Result<Tensor> execute_in_place(const graph::Node& n, const graph::Graph& g, const Values& values,
                                Tensor&& in) {
    const std::string_view op = n.op_type;
    if (op == "Add" || op == "Sub" || op == "Mul") {
        VM_FACES_TRY(b, read(n, g, values, 1));
        return kernels::binary(op, std::move(in), **b);
    }
    if (op == "PRelu") return kernels::prelu(n, std::move(in), g);
    if (op == "BatchNormalization") return kernels::batch_norm(n, std::move(in), g);
    if (op == "Flatten") return kernels::flatten(n, std::move(in));
    if (op == "Relu") return map(std::move(in), relu);
    if (op == "Sigmoid") return map(std::move(in), sigmoid);
    if (op == "Reshape") return reshape(n, g, std::move(in));
    return std::move(in);  // Identity, Dropout
}

// The path for operators that cannot overwrite their input and for inputs that are still needed or
// held elsewhere. Inputs are read through const references and stay intact.
Result<Tensor> execute(const graph::Node& n, const graph::Graph& g, const Values& values, Scratch& scratch) {
    const std::string_view op = n.op_type;
    VM_FACES_TRY(x, read(n, g, values, 0));
    const Tensor& in = **x;
    if (op == "Add" || op == "Sub" || op == "Mul") {
        VM_FACES_TRY(b, read(n, g, values, 1));
        return kernels::binary(op, in, **b);
    }
    if (op == "Conv") return kernels::conv(n, in, g, scratch);
    if (op == "Gemm") return kernels::gemm(n, in, g);
    if (op == "PRelu") return kernels::prelu(n, in, g);
    if (op == "BatchNormalization") return kernels::batch_norm(n, in, g);
    if (op == "GlobalAveragePool") return kernels::global_average(in);
    if (op == "Flatten") return kernels::flatten(n, in);
    if (op == "Relu") return map(in, relu);
    if (op == "Sigmoid") return map(in, sigmoid);
    if (op == "Identity" || op == "Dropout") {
        Tensor y{in.shape, buffers::take(in.data.size())};
        std::copy(in.data.begin(), in.data.end(), y.data.begin());
        return y;
    }
    if (op == "Transpose") return transpose(in, n);
    if (op == "Resize") return resize(n, g, in);
    if (op == "MaxPool") return max_pool(n, in);
    if (op == "Reshape") {
        // reshape takes over the memory it is given, so it gets a copy while the original stays
        // available to its other readers.
        Tensor copy{in.shape, buffers::take(in.data.size())};
        std::copy(in.data.begin(), in.data.end(), copy.data.begin());
        return reshape(n, g, std::move(copy));
    }
    return unsupported(fmt::format("the operator `{}`", op));
}

// The step that carries node f in a convolution's output pass, when f works plane by plane on the
// value `name` of sizes `sizes` [1, M, H, W] (and, for a sum, on an operand of the same sizes).
std::optional<kernels::Step> step_for(const graph::Node& f, const std::string& name, const Sizes& sizes,
                                      const graph::Graph& g, const Values& values) {
    const std::string_view op = f.op_type;
    // Position matters for Relu, PRelu and BatchNormalization, whose first input is the data; a
    // sum accepts the value on either side.
    const bool first = !f.inputs.empty() && f.inputs[0] == name;
    if (op == "Relu" && first) return kernels::Step{kernels::Step::Kind::Relu, op, {}, {}, nullptr};
    if (op == "BatchNormalization" && first) {
        auto terms = kernels::batch_norm_terms(f, g, sizes[1]);
        if (!terms) return std::nullopt;
        return kernels::Step{kernels::Step::Kind::Affine, op, std::move(terms->first),
                             std::move(terms->second), nullptr};
    }
    if (op == "PRelu" && first) {
        const auto w = shape::weight(f, g, 1);
        const auto* slope = w ? (*w)->floats() : nullptr;
        // One slope serves all channels, otherwise there must be one per channel.
        if (!slope || (slope->size() != 1 && slope->size() != sizes[1])) return std::nullopt;
        // The per-plane case of the PRelu kernel: every aligned size but the channels' is 1.
        const Sizes& ss = (*w)->shape;
        if (ss.size() > sizes.size()) return std::nullopt;
        // Sizes are aligned from the right, as in broadcasting. A slope of shape [64, 1, 1]
        // against [1, 64, H, W] has shift 1, so its 64 falls on the channels; a slope of shape
        // [64] has shift 3, falls on the width and is refused.
        const std::size_t shift = sizes.size() - ss.size();
        for (std::size_t d = 0; d < ss.size(); ++d) {
            if (ss[d] != 1 && d + shift != 1) return std::nullopt;
        }
        return kernels::Step{kernels::Step::Kind::Slope, op, *slope, {}, nullptr};
    }
    if (op == "Add" && f.inputs.size() == 2) {
        const std::string& other = f.inputs[0] == name ? f.inputs[1] : f.inputs[0];
        const auto it = values.find(other);
        // The other operand must already be computed and of equal sizes; a weight or a broadcast
        // leaves the Add to run as its own node.
        if (it == values.end() || it->second->shape != sizes) return std::nullopt;
        // The step borrows a raw pointer. It stays valid because Net::run releases values only
        // after the convolution has returned.
        return kernels::Step{kernels::Step::Kind::Sum, op, {}, {}, it->second->data.data()};
    }
    return std::nullopt;
}

// The nodes after convolution i that its output pass carries: each the only reader of the value
// before it (read once, not a graph output), in stored order without gaps.
std::vector<kernels::Step> fused_steps(const graph::Graph& g, std::size_t i, const Tensor& x,
                                       const Values& values,
                                       const std::unordered_map<std::string_view, std::size_t>& last_use) {
    std::vector<kernels::Step> steps;
    const auto sizes = kernels::conv_sizes(g.nodes[i], x.shape, g);
    // No steps are fused when the sizes cannot be worked out; the convolution then runs alone.
    if (!sizes) return steps;
    for (std::size_t last = i; last + 1 < g.nodes.size() && steps.size() < kernels::kMaxSteps; ++last) {
        if (g.nodes[last].outputs.empty()) break;
        const std::string& name = g.nodes[last].outputs[0];
        const graph::Node& f = g.nodes[last + 1];
        const auto lu = last_use.find(name);
        // The value between two fused nodes is never stored, so the next node must be its sole
        // reader. A graph output has kNever here and ends the chain.
        if (lu == last_use.end() || lu->second != last + 1 || f.outputs.empty() ||
            std::count(f.inputs.begin(), f.inputs.end(), name) != 1) {
            break;
        }
        // Each step keeps the sizes, so those of the convolution serve the whole chain. Conv at 4,
        // BatchNormalization at 5 and Relu at 6 give two steps.
        auto step = step_for(f, name, *sizes, g, values);
        if (!step) break;
        steps.push_back(std::move(*step));
    }
    return steps;
}

// Whether node `last` + 1 is a MaxPool of 2 × 2 by stride 2 that the output pass of convolution i (which
// ends at node `last`) can do: the only reader of node `last`'s value, read once.
bool pooled_after(const graph::Graph& g, std::size_t i, std::size_t last,
                  const std::unordered_map<std::string_view, std::size_t>& last_use) {
    if (last + 1 >= g.nodes.size() || g.nodes[last].outputs.empty()) return false;
    const graph::Node& f = g.nodes[last + 1];
    const std::string& name = g.nodes[last].outputs[0];
    const auto lu = last_use.find(name);
    if (f.op_type != "MaxPool" || f.outputs.empty() || f.inputs.size() != 1 || f.inputs[0] != name ||
        lu == last_use.end() || lu->second != last + 1 || !kernels::pools_in_output_pass(g.nodes[i], g)) {
        return false;
    }
    const auto k = pair(f, "kernel_shape", 1);
    const auto st = pair(f, "strides", 1);
    const auto p = pads(f);
    constexpr std::pair<std::uint64_t, std::uint64_t> kTwo{2, 2};
    // An attribute that fails to parse counts as no match, which leaves the MaxPool to run alone
    // and report the error itself.
    return k && st && p && *k == kTwo && *st == kTwo && *p == Pads{};
}

}  // namespace

Result<Net> Net::create(graph::Graph g) {
    // The graph as a whole is checked before its nodes are checked one by one against it, and it
    // is moved into the Net only once all have passed.
    VM_FACES_CHECK(shape::check_graph(g));
    for (const auto& n : g.nodes) VM_FACES_CHECK(shape::check(n, g));
    return Net(std::move(g));
}

Result<std::vector<std::pair<std::string, Tensor>>> Net::run(Tensor input) const {
    VM_FACES_TRY(count, shape::elements(input.shape));
    // Kernels index the data by the sizes, so the two must agree before anything runs.
    if (*count != input.data.size() || !all_finite(input.data))
        return shape_err("invalid tensor size or non-finite values");
    VM_FACES_CHECK(shape::infer(graph_, input.shape));
    Scratch scratch;
    const bool profile = std::getenv("VELMORA_PROFILE") != nullptr;
    if (graph_.inputs.empty()) return shape_err("the model has no input");

    // The keys are views of strings owned by graph_, which outlives the map. Later nodes overwrite
    // earlier ones, leaving the highest reader index.
    std::unordered_map<std::string_view, std::size_t> last_use;
    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
        for (const auto& in : graph_.nodes[i].inputs) last_use[in] = i;
    }
    // Must follow the loop above, so that an output which is also read by a node keeps kNever.
    for (const auto& out : graph_.outputs) last_use[out] = kNever;

    Values values;
    values[graph_.inputs[0].name] = std::make_shared<Tensor>(std::move(input));
    for (std::size_t i = 0; i < graph_.nodes.size();) {
        const graph::Node& n = graph_.nodes[i];
        const auto begin = std::chrono::steady_clock::now();
        // A convolution also does the per-value nodes after it that only read its result (nodes i to
        // last), and checks every value itself; other nodes run alone and are checked here.
        std::size_t last = i;
        std::optional<Sizes> convolved;  // the convolution's own sizes, when the output pass pools
        VM_FACES_TRY(y, [&]() -> Result<Tensor> {
            if (n.op_type == "Conv") {
                // The pointer is local to the lambda, so its share is gone by the time the release
                // loop below looks at use counts.
                VM_FACES_TRY(x, read(n, graph_, values, 0));
                const auto steps = fused_steps(graph_, i, **x, values, last_use);
                last = i + steps.size();
                const bool pool = pooled_after(graph_, i, last, last_use);
                if (pool) {
                    VM_FACES_TRY(sizes, kernels::conv_sizes(n, (**x).shape, graph_));
                    // A result with fewer than two rows or columns has no room for the window. The
                    // MaxPool then stays outside the pass and reports this when its turn comes.
                    if ((*sizes)[2] >= 2 && (*sizes)[3] >= 2) {
                        convolved = *sizes;
                        ++last;
                    }
                }
                return kernels::conv(n, **x, graph_, scratch, steps, convolved.has_value());
            }
            // Taking the input removes it from `values` before the node runs; when that is not
            // allowed, `own` is empty and the node writes to separate memory.
            auto own = take_first_input(n, i, values, last_use);
            VM_FACES_TRY(t, own ? execute_in_place(n, graph_, values, std::move(*own))
                                : execute(n, graph_, values, scratch));
            if (!all_finite(t->data))
                return shape_err(fmt::format("{} produced non-finite values", n.op_type));
            return t;
        }());
        if (profile) {
            const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - begin;
            std::string lines = fmt::format("[faces-cpu] layer {} {} {}: {:.3f} ms\n", i, n.op_type,
                                            sizes_text(convolved ? *convolved : y->shape), ms.count());
            for (std::size_t k = i + 1; k <= last; ++k) {
                // Fused steps have the convolution's sizes; the pooling node, which is the last,
                // has those of the final result.
                const bool step = convolved && k < last;
                lines += fmt::format("[faces-cpu] layer {} {} {}: in the output pass of layer {}\n", k,
                                     graph_.nodes[k].op_type, sizes_text(step ? *convolved : y->shape), i);
            }
            std::fputs(lines.c_str(), stderr);
        }
        if (graph_.nodes[last].outputs.empty()) return shape_err("a node has no output");
        // Intermediate results of fused nodes get no entry, which holds because nothing outside
        // the pass reads them.
        values[graph_.nodes[last].outputs[0]] = std::make_shared<Tensor>(std::move(*y));
        // Covers the fused nodes too, since an Add in the pass may be the last reader of its other
        // operand.
        for (std::size_t k = i; k <= last; ++k) {
            for (const auto& in : graph_.nodes[k].inputs) {
                const auto lu = last_use.find(in);
                if (lu == last_use.end() || lu->second != k) continue;
                const auto it = values.find(in);
                // Weights, inputs taken for in-place work, fused intermediates and a name the node
                // reads twice have no entry at this point.
                if (it == values.end()) continue;
                // The memory is handed back for reuse only when no other holder could still read
                // it.
                if (it->second.use_count() == 1) buffers::give(std::move(it->second->data));
                values.erase(it);
            }
        }
        i = last + 1;
    }
    buffers::give(std::move(scratch.columns));
    buffers::give(std::move(scratch.product));
    std::vector<std::pair<std::string, Tensor>> outputs;
    for (const auto& name : graph_.outputs) {
        const auto it = values.find(name);
        if (it == values.end()) return shape_err(fmt::format("output `{}` was never computed", name));
        if (it->second.use_count() != 1) return shape_err(fmt::format("output `{}` is still shared", name));
        // Moved out without copying, which is why the tensor must have no other holder.
        outputs.emplace_back(name, std::move(*it->second));
        values.erase(it);
    }
    return outputs;
}

}  // namespace vm::faces::net
