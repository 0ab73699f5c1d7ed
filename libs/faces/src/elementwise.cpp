// The per-value kernels: batch normalisation, PRelu, broadcasting arithmetic, flattening and global
// average pooling.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <faces/graph.hpp>
#include <faces/kernels.hpp>
#include <faces/shape.hpp>
#include <utility>

#include "buffers.hpp"
#include "try.hpp"

namespace vm::faces::net::kernels {

namespace {

// Runs each operation through one worker that takes an optional tensor to overwrite: the
// const-reference overloads pass null and get a new buffer, the rvalue overloads pass the input
// itself and the result is moved out of it. Weights come from the graph by input position, and
// their lengths are checked before they are indexed. Where the channel is axis 1, the data is
// walked as planes, each a flat run of the values that share one channel. Shapes that don't fit
// this pattern go through broadcast_offset, which turns an output index into an operand index.
constexpr float kDefaultEpsilon = 1e-5f;

// On success the pointer is never null; the values are not copied here.
Result<const std::vector<float>*> float_weight(const graph::Node& node, const graph::Graph& g,
                                               std::size_t k) {
    VM_FACES_TRY(w, shape::weight(node, g, k));
    if (const auto* f = (*w)->floats()) return f;
    return unsupported(fmt::format("{} needs float32 weights", node.op_type));
}

// Values per plane, the product of the axes from 2 on: [1, 64, 7, 7] gives 49, while [1, 512] has
// one value per channel.
Result<std::uint64_t> inner_of(const Tensor& x) {
    if (x.shape.size() <= 2) return std::uint64_t{1};
    return shape::elements(Sizes(x.shape.begin() + 2, x.shape.end()));
}

}  // namespace

// Peels the coordinates off the flat index from the last axis to the first while building up the
// operand's own stride. With out {2, 3, 4}, operand {3, 1} and i = 17 the coordinates are 1, 1, 1;
// the last axis has size 1 and adds nothing, the middle one adds 1 · 1, the first is absent from
// the operand, so the offset is 1.
std::uint64_t broadcast_offset(std::uint64_t i, std::span<const std::uint64_t> out,
                               std::span<const std::uint64_t> operand) {
    std::uint64_t offset = 0, stride = 1;
    // Shapes align at their last axes. The min keeps the unsigned difference from wrapping when
    // the operand has more axes than the output.
    const std::size_t shift = out.size() - std::min(out.size(), operand.size());
    for (std::size_t d = out.size(); d-- > 0;) {
        const std::uint64_t coord = i % out[d];
        i /= out[d];
        if (d < shift) continue;
        const std::uint64_t size = operand[d - shift];
        // An axis of size 1 repeats its single value. Other sizes are not compared with out[d], so
        // the result can lie past the operand's end; callers check it before reading.
        if (size != 1) offset += coord * stride;
        stride *= size;
    }
    return offset;
}

// Folds (x − mean) · scale / √(var + eps) + bias into x · a + b, one pair per channel. Leaving eps
// aside, scale 2, variance 4, mean 3 and bias 1 give a = 1 and b = −2, so x = 5 becomes 3 either
// way.
Result<std::pair<std::vector<float>, std::vector<float>>> batch_norm_terms(const graph::Node& node,
                                                                           const graph::Graph& g,
                                                                           std::uint64_t channels) {
    VM_FACES_TRY(scale, float_weight(node, g, 1));
    VM_FACES_TRY(bias, float_weight(node, g, 2));
    VM_FACES_TRY(mean, float_weight(node, g, 3));
    VM_FACES_TRY(var, float_weight(node, g, 4));
    const float eps = shape::float_or(node, "epsilon", kDefaultEpsilon);
    std::pair<std::vector<float>, std::vector<float>> terms;
    for (std::uint64_t ch = 0; ch < channels; ++ch) {
        // Only the channels asked for must be present: longer weights are accepted, and zero
        // channels need none.
        if (ch >= (*scale)->size()) return shape_err("short BN scale");
        if (ch >= (*var)->size()) return shape_err("short BN variance");
        if (ch >= (*bias)->size()) return shape_err("short BN bias");
        if (ch >= (*mean)->size()) return shape_err("short BN mean");
        const float a = (**scale)[ch] / std::sqrt((**var)[ch] + eps);
        terms.first.push_back(a);
        terms.second.push_back((**bias)[ch] - (**mean)[ch] * a);
    }
    return terms;
}

namespace {

// The kernels below write into `reuse` when given (x itself, whose memory the caller gives up: every
// value is read before its own place is written), else into a new tensor.
Result<Tensor> batch_norm_to(const graph::Node& node, const Tensor& x, const graph::Graph& g, Tensor* reuse) {
    if (x.shape.size() < 2) return shape_err("BatchNormalization rank");
    const std::uint64_t c = x.shape[1];
    VM_FACES_TRY(inner, inner_of(x));
    const std::uint64_t planes = x.data.size() / *inner;
    // An empty batch has no planes, so the min then asks for no terms.
    VM_FACES_TRY(terms, batch_norm_terms(node, g, std::min(c, planes)));
    Tensor fresh;
    if (!reuse) {
        VM_FACES_TRY(y, buffers::blank(x.shape));
        fresh = std::move(*y);
    }
    Tensor& y = reuse ? *reuse : fresh;
    for (std::uint64_t j = 0; j < planes; ++j) {
        // Planes run through all channels of one batch item before the next: with 3 channels,
        // plane 4 is channel 1 of the second item.
        const std::uint64_t ch = j % c;
        const float a = terms->first[ch], b = terms->second[ch];
        const float* src = x.data.data() + j * *inner;
        float* dst = y.data.data() + j * *inner;
        for (std::uint64_t t = 0; t < *inner; ++t) {
            const float p = src[t] * a;
            dst[t] = p + b;
        }
    }
    // y is a reference, so the move is what avoids copying the data into the result.
    return std::move(y);
}

Result<Tensor> prelu_to(const graph::Node& node, const Tensor& x, const graph::Graph& g, Tensor* reuse) {
    VM_FACES_TRY(sw, shape::weight(node, g, 1));
    const auto* slope = (*sw)->floats();
    if (!slope) return unsupported(fmt::format("{} needs float32 weights", node.op_type));
    Tensor fresh;
    if (!reuse) {
        VM_FACES_TRY(blank, buffers::blank(x.shape));
        fresh = std::move(*blank);
    }
    Tensor* y = reuse ? reuse : &fresh;
    const std::uint64_t c = x.shape.size() >= 2 ? x.shape[1] : 1;
    const Sizes& ss = (*sw)->shape;
    // One slope per plane needs a single value or one per channel, lying on axis 1. For x of [1,
    // 64, 56, 56], slope [64, 1, 1] qualifies; a plain [64] aligns with the last axis and takes
    // the general path even if that axis also has 64 values.
    bool per_plane = ss.size() <= x.shape.size() && (slope->size() == 1 || slope->size() == c);
    const std::size_t shift = x.shape.size() - std::min(x.shape.size(), ss.size());
    for (std::size_t d = 0; per_plane && d < ss.size(); ++d) per_plane = ss[d] == 1 || d + shift == 1;
    // NaN and negative zero fail the comparison and pass through unchanged.
    const auto apply = [](float v, float s) { return v < 0.0f ? s * v : v; };
    // A rank-0 tensor holds one value and has no channel axis, so it takes the first slope.
    if (x.shape.empty()) {
        if (slope->empty()) return shape_err("bad PRelu broadcast");
        y->data[0] = apply(x.data[0], (*slope)[0]);
    } else if (per_plane) {
        VM_FACES_TRY(inner, inner_of(x));
        const std::uint64_t planes = x.data.size() / *inner;
        for (std::uint64_t j = 0; j < planes; ++j) {
            const std::uint64_t at = slope->size() == 1 ? 0 : j % c;
            if (at >= slope->size()) return shape_err("short PRelu slope");
            const float s = (*slope)[at];
            for (std::uint64_t t = 0; t < *inner; ++t)
                y->data[j * *inner + t] = apply(x.data[j * *inner + t], s);
        }
    } else {
        for (std::size_t i = 0; i < x.data.size(); ++i) {
            const std::uint64_t at = broadcast_offset(i, x.shape, ss);
            if (at >= slope->size()) return shape_err("bad PRelu broadcast");
            y->data[i] = apply(x.data[i], (*slope)[at]);
        }
    }
    return std::move(*y);
}

Result<Tensor> binary_to(std::string_view op, const Tensor& a, const Tensor& b, Tensor* reuse) {
    VM_FACES_TRY(shape, shape::broadcast(a.shape, b.shape));
    // Only an operand that already has the result's shape can hold it: [3, 1] with [1, 4] gives 12
    // values, but a has 3. Otherwise a is only read.
    if (reuse && a.shape != *shape) reuse = nullptr;
    Tensor fresh;
    if (!reuse) {
        VM_FACES_TRY(blank, buffers::blank(*shape));
        fresh = std::move(*blank);
    }
    Tensor* y = reuse ? reuse : &fresh;
    // Generic over the operator, so the choice of operation is made once and not per value. The
    // general path can fail, hence the Result.
    const auto run = [&](auto f) -> Result<void> {
        float* out = y->data.data();
        if (a.shape == b.shape) {
            for (std::size_t i = 0; i < a.data.size(); ++i) out[i] = f(a.data[i], b.data[i]);
        } else if (b.data.size() == 1 && a.shape == *shape) {
            const float v = b.data[0];
            for (std::size_t i = 0; i < a.data.size(); ++i) out[i] = f(a.data[i], v);
        } else {
            for (std::size_t i = 0; i < y->data.size(); ++i) {
                const std::uint64_t ia = broadcast_offset(i, *shape, a.shape);
                if (ia >= a.data.size()) return shape_err("bad broadcast A");
                const std::uint64_t ib = broadcast_offset(i, *shape, b.shape);
                if (ib >= b.data.size()) return shape_err("bad broadcast B");
                out[i] = f(a.data[ia], b.data[ib]);
            }
        }
        return {};
    };
    Result<void> done;
    if (op == "Add") {
        done = run([](float p, float q) { return p + q; });
    } else if (op == "Sub") {
        done = run([](float p, float q) { return p - q; });
    } else {
        // Any name other than Add or Sub multiplies; the operator is not validated here.
        done = run([](float p, float q) { return p * q; });
    }
    if (!done) return vm::unexpected(done.error());
    return std::move(*y);
}

}  // namespace

Result<Tensor> batch_norm(const graph::Node& node, const Tensor& x, const graph::Graph& g) {
    return batch_norm_to(node, x, g, nullptr);
}

Result<Tensor> batch_norm(const graph::Node& node, Tensor&& x, const graph::Graph& g) {
    // Inside the function x is an lvalue, so it can serve as both source and destination.
    return batch_norm_to(node, x, g, &x);
}

Result<Tensor> prelu(const graph::Node& node, const Tensor& x, const graph::Graph& g) {
    return prelu_to(node, x, g, nullptr);
}

Result<Tensor> prelu(const graph::Node& node, Tensor&& x, const graph::Graph& g) {
    return prelu_to(node, x, g, &x);
}

Result<Tensor> binary(std::string_view op, const Tensor& a, const Tensor& b) {
    return binary_to(op, a, b, nullptr);
}

Result<Tensor> binary(std::string_view op, Tensor&& a, const Tensor& b) {
    return binary_to(op, a, b, &a);
}

Result<Tensor> flatten(const graph::Node& node, Tensor&& x) {
    VM_FACES_TRY(a, shape::axis(node, x.shape.size()));
    std::uint64_t outer = 1, inner = 1;
    // Axes before a multiply into the row count, the rest into the row length: [2, 3, 4, 5] at
    // axis 2 becomes [6, 20], and axis 0 gives one row. The order of the values doesn't change.
    for (std::size_t d = 0; d < x.shape.size(); ++d) (d < *a ? outer : inner) *= x.shape[d];
    return Tensor::make({outer, inner}, std::move(x.data));
}

Result<Tensor> flatten(const graph::Node& node, const Tensor& x) {
    Tensor copy{x.shape, buffers::take(x.data.size())};
    std::copy(x.data.begin(), x.data.end(), copy.data.begin());
    // The move selects the rvalue overload; passing copy as an lvalue would call this function
    // again without end.
    return flatten(node, std::move(copy));
}

Result<Tensor> global_average(const Tensor& x) {
    if (x.shape.size() != 4 || x.shape[0] != 1) {
        return unsupported(
            fmt::format("a tensor of shape {} (only [1, channels, height, width])", sizes_text(x.shape)));
    }
    const std::uint64_t c = x.shape[1], plane = x.shape[2] * x.shape[3];
    std::vector<float> means(static_cast<std::size_t>(c));
    const float count = static_cast<float>(plane);
    for (std::uint64_t ch = 0; ch < c; ++ch) {
        // Negative zero is the neutral start of a float sum: a plane of only −0.0 keeps its sign,
        // which a start of +0.0 would lose.
        float sum = -0.0f;
        const float* p = x.data.data() + ch * plane;
        for (std::uint64_t t = 0; t < plane; ++t) sum += p[t];
        means[ch] = sum / count;
    }
    return Tensor::make({1, c, 1, 1}, std::move(means));
}

}  // namespace vm::faces::net::kernels
