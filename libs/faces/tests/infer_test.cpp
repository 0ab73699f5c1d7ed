// Shape inference: one row per operator case, the sentences, and the working-set budget.

#include <gtest/gtest.h>

#include <faces/graph.hpp>
#include <faces/shape.hpp>

#include "graph_builder.hpp"

namespace vm::faces::net::shape {
namespace {

using test::float_weight;
using test::int_weight;
using test::integer;
using test::ints;
using test::make_graph;
using test::make_node;

// Joins the output shapes with nothing between them, so two outputs read "[2, 2][2, 2]". A failure
// gives its sentence in the same string, which lets one column hold either result.
std::string inferred(const graph::Graph& g, const Sizes& input) {
    auto r = infer(g, input);
    if (!r) return r.error().sentence;
    std::string s;
    for (const auto& shape : *r) s += sizes_text(shape);
    return s;
}

// The data is sized from the shape, so a refused case fails on its shape and not on a weight of
// the wrong length. An empty shape gives one value, as for a scalar.
graph::Weight zeros(Sizes shape) {
    std::uint64_t n = 1;
    for (const auto v : shape) n *= v;
    return float_weight(shape, std::vector<float>(n));
}

// One node reading "x" (and its weights) writing "y".
graph::Graph one(graph::Node n, std::vector<std::pair<std::string, graph::Weight>> weights = {}) {
    return make_graph({std::move(n)}, {"y"}, std::move(weights));
}

// The lambdas turn the few numbers a case cares about into a one-node graph, and the table then
// pairs it with an input shape. Only shapes are inferred, so the weights are mostly zeros;
// BatchNormalization is the exception, since its rows depend on values too.
TEST(Infer, OperatorShapes) {
    // w is [outputs, inputs per group, rows, columns]. In "conv groups" the weight [6, 2, 1, 1]
    // with 4 groups does take 2 · 4 = 8 input channels, but 6 outputs cannot be split into 4
    // groups.
    const auto conv = [](Sizes w, test::AttrList a = {}, bool bias = false, Sizes bias_shape = {}) {
        std::vector<std::string> in{"x", "w"};
        std::vector<std::pair<std::string, graph::Weight>> weights{{"w", zeros(w)}};
        // The flag, not an empty shape, says whether there is a bias, so the node has two inputs
        // or three.
        if (bias) {
            in.push_back("b");
            weights.emplace_back("b", zeros(bias_shape));
        }
        return one(make_node("Conv", in, {"y"}, std::move(a)), std::move(weights));
    };
    // An empty c means no bias. With transA, an input [3, 5] is read as 5 × 3 and times [3, 2]
    // gives [5, 2]. A bias of [2, 128] is refused because broadcasting may stretch the bias to the
    // output [1, 128] but not the output to the bias.
    const auto gemm = [](Sizes b, test::AttrList a = {}, Sizes c = {}) {
        std::vector<std::string> in{"x", "b"};
        std::vector<std::pair<std::string, graph::Weight>> weights{{"b", zeros(b)}};
        if (!c.empty()) {
            in.push_back("c");
            weights.emplace_back("c", zeros(c));
        }
        return one(make_node("Gemm", in, {"y"}, std::move(a)), std::move(weights));
    };
    // A 0 copies the input's dimension at that place and one -1 takes what is left: {0, -1} on [1,
    // 512, 1, 1] gives 1, then 512 / 1 = 512. Five zeros fail on a rank of four, as the fifth has
    // nothing to copy, and {3, -1} fails since 3 does not divide 512.
    const auto reshape = [](std::vector<std::int64_t> to) {
        // The size is read before the vector is moved from. Function arguments have no fixed order
        // of evaluation, so reading it inside the call could see an emptied vector.
        const auto n = to.size();
        return one(make_node("Reshape", {"x", "s"}, {"y"}), {{"s", int_weight({n}, std::move(to))}});
    };
    // Without perm the axes are reversed, so [1, 2, 3] becomes [3, 2, 1]. A given perm must name
    // each axis once, which is why {0, 0, 1} is refused.
    const auto transpose = [](test::AttrList a) {
        return one(make_node("Transpose", {"x"}, {"y"}, std::move(a)));
    };
    // The dimensions before the axis multiply into the first output and the rest into the second.
    // On [1, 512, 1, 1], -1 counts from the end as axis 3 and gives [512, 1]; 4 equals the rank
    // and is still allowed, while 5 and -5 fall outside.
    const auto flatten = [](std::int64_t axis) {
        return one(make_node("Flatten", {"x"}, {"y"}, {{"axis", integer(axis)}}));
    };
    const auto resize = [](std::vector<float> scales) {
        const auto n = scales.size();
        // The empty name leaves out the second input of Resize and keeps the scales in third
        // place, where the operator reads them.
        return one(make_node("Resize", {"x", "", "s"}, {"y"}), {{"s", float_weight({n}, std::move(scales))}});
    };
    const auto add = [](Sizes other) {
        return one(make_node("Add", {"x", "o"}, {"y"}), {{"o", zeros(std::move(other))}});
    };
    // Shapes line up from the right: a slope [64, 1, 1] meets the channels of [1, 64, 28, 28]. A
    // slope [2, 64, 1, 1] would need two batches, and a slope may not enlarge its input.
    const auto prelu = [](Sizes slope) {
        return one(make_node("PRelu", {"x", "s"}, {"y"}), {{"s", zeros(std::move(slope))}});
    };
    // var and scale fill whole vectors because inference looks at their values. With variance 0
    // and scale 1e38, the coefficient 1e38 / sqrt(1e-5) is about 3e40, past the largest float of
    // about 3.4e38.
    const auto bn = [](Sizes p, float var = 1, float scale = 1) {
        // Guards p[0] against an empty shape, which stands for one value.
        std::uint64_t n = p.empty() ? 1 : p[0];
        return one(make_node("BatchNormalization", {"x", "s", "b", "m", "v"}, {"y"}),
                   {{"s", float_weight(p, std::vector<float>(n, scale))},
                    {"b", zeros(p)},
                    {"m", zeros(p)},
                    {"v", float_weight(p, std::vector<float>(n, var))}});
    };
    // On 112 pixels with a 3-wide kernel this gives (112 + 1 + 1 - 3) / 2 + 1 = 56, the division
    // rounding down.
    const test::AttrList stride2_pad1{{"strides", ints({2, 2})}, {"pads", ints({1, 1, 1, 1})}};
    struct Case {
        const char* name;
        graph::Graph g;
        Sizes input;
        const char* result;
    } cases[] = {
        {"conv stride 2", conv({64, 3, 3, 3}, stride2_pad1), {1, 3, 112, 112}, "[1, 64, 56, 56]"},
        {"depthwise", conv({64, 1, 3, 3}, {{"group", integer(64)}}), {1, 64, 56, 56}, "[1, 64, 54, 54]"},
        {"conv channels", conv({64, 3, 3, 3}), {1, 4, 56, 56}, "Conv channels do not match weights/groups"},
        {"conv groups",
         conv({6, 2, 1, 1}, {{"group", integer(4)}}),
         {1, 8, 5, 5},
         "Conv channels do not match weights/groups"},
        {"conv negative group", conv({6, 2, 1, 1}, {{"group", integer(-2)}}), {1, 8, 5, 5}, "Conv group"},
        {"conv rank", conv({6, 2, 1}), {1, 2, 5, 5}, "Conv dimensions"},
        {"conv bias", conv({8, 3, 1, 1}, {}, true, {8}), {1, 3, 5, 5}, "[1, 8, 5, 5]"},
        {"conv bad bias",
         conv({8, 3, 1, 1}, {}, true, {1, 8}),
         {1, 3, 5, 5},
         "Conv bias is not a channel vector"},
        {"conv kernel too large",
         conv({8, 3, 7, 7}),
         {1, 3, 5, 5},
         "Conv padding overflow or oversized kernel"},
        {"conv not an image", conv({8, 3, 1, 1}), {2, 3, 5, 5}, "a spatial operator needs [1,C,H,W]"},
        {"gemm", gemm({512, 128}), {1, 512}, "[1, 128]"},
        {"gemm transB", gemm({128, 512}, {{"transB", integer(1)}}), {1, 512}, "[1, 128]"},
        {"gemm transA", gemm({3, 2}, {{"transA", integer(1)}}), {3, 5}, "[5, 2]"},
        {"gemm bias", gemm({512, 128}, {}, {128}), {1, 512}, "[1, 128]"},
        {"gemm big bias", gemm({512, 128}, {}, {2, 128}), {1, 512}, "Gemm bias would enlarge the output"},
        {"gemm inner", gemm({128, 512}), {1, 512}, "Gemm inner dimensions differ"},
        {"gemm A", gemm({512, 128}), {1, 512, 1}, "Gemm needs matrix A"},
        {"gemm B", gemm({512, 128, 1}), {1, 512}, "Gemm needs matrix B"},
        {"add broadcast", add({1, 64, 1, 1}), {1, 64, 28, 28}, "[1, 64, 28, 28]"},
        {"add incompatible", add({3, 2}), {2, 3}, "incompatible broadcast shapes"},
        {"add missing", one(make_node("Add", {"x"}, {"y"})), {2, 3}, "missing second input"},
        {"prelu", prelu({64, 1, 1}), {1, 64, 28, 28}, "[1, 64, 28, 28]"},
        {"prelu enlarges", prelu({2, 64, 1, 1}), {1, 64, 28, 28}, "PRelu slope would enlarge its input"},
        {"reshape 0 -1", reshape({0, -1}), {1, 512, 1, 1}, "[1, 512]"},
        {"reshape two -1", reshape({-1, -1}), {1, 512}, "invalid Reshape dimension"},
        {"reshape -2", reshape({-2, 4}), {1, 512}, "invalid Reshape dimension"},
        {"reshape copies missing",
         reshape({0, 0, 0, 0, 0}),
         {1, 2, 3, 4},
         "Reshape copies missing dimension"},
        {"reshape uneven", reshape({3, -1}), {1, 512}, "Reshape does not divide evenly"},
        {"reshape count", reshape({2, 2}), {1, 512}, "Reshape changes element count"},
        {"reshape nine", reshape(std::vector<std::int64_t>(9, 1)), {1}, "Reshape rank exceeds eight"},
        {"reshape float",
         one(make_node("Reshape", {"x", "s"}, {"y"}), {{"s", zeros({2})}}),
         {1, 2},
         "Reshape datatype"},
        {"transpose default", transpose({}), {1, 2, 3}, "[3, 2, 1]"},
        {"transpose repeated",
         transpose({{"perm", ints({0, 0, 1})}}),
         {1, 2, 3},
         "repeated permutation axis"},
        {"transpose bad axis", transpose({{"perm", ints({0, 1, 3})}}), {1, 2, 3}, "bad permutation axis"},
        {"transpose negative", transpose({{"perm", ints({-1, 0, 1})}}), {1, 2, 3}, "negative permutation"},
        {"transpose rank", transpose({{"perm", ints({0, 1})}}), {1, 2, 3}, "Transpose rank mismatch"},
        {"flatten 1", flatten(1), {1, 512, 1, 1}, "[1, 512]"},
        {"flatten 0", flatten(0), {1, 512, 1, 1}, "[1, 512]"},
        {"flatten 4", flatten(4), {1, 512, 1, 1}, "[512, 1]"},
        {"flatten -1", flatten(-1), {1, 512, 1, 1}, "[512, 1]"},
        {"flatten 5", flatten(5), {1, 512, 1, 1}, "Flatten axis is outside its rank"},
        {"flatten -5", flatten(-5), {1, 512, 1, 1}, "Flatten axis is outside its rank"},
        {"maxpool",
         one(make_node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", ints({2, 2})}, {"strides", ints({2, 2})}})),
         {1, 16, 7, 7},
         "[1, 16, 3, 3]"},
        {"maxpool too large",
         one(make_node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", ints({8, 2})}})),
         {1, 16, 7, 7},
         "MaxPool kernel exceeds input"},
        {"resize 2", resize({1, 1, 2, 2}), {1, 64, 20, 20}, "[1, 64, 40, 40]"},
        {"resize 1.5",
         resize({1, 1, 1.5f, 1.5f}),
         {1, 64, 20, 20},
         "Resize supports whole spatial scales from 1 to 16"},
        {"resize channels",
         resize({1, 2, 2, 2}),
         {1, 64, 20, 20},
         "Resize supports whole spatial scales from 1 to 16"},
        {"resize three",
         resize({1, 1, 2}),
         {1, 64, 20, 20},
         "Resize supports whole spatial scales from 1 to 16"},
        {"resize 17",
         resize({1, 1, 17, 1}),
         {1, 4, 2, 2},
         "Resize supports whole spatial scales from 1 to 16"},
        {"global average", one(make_node("GlobalAveragePool", {"x"}, {"y"})), {1, 8, 5, 5}, "[1, 8, 1, 1]"},
        {"global average rank 3",
         one(make_node("GlobalAveragePool", {"x"}, {"y"})),
         {1, 64, 49},
         "a spatial operator needs [1,C,H,W]"},
        {"bn", bn({8}), {1, 8, 2, 2}, "[1, 8, 2, 2]"},
        {"bn rank", bn({8}), {8}, "BatchNormalization rank must be at least two"},
        {"bn vectors", bn({4}), {1, 8, 2, 2}, "BatchNormalization parameters must be channel vectors"},
        {"bn negative variance", bn({8}, -1), {1, 8, 2, 2}, "BatchNormalization has negative variance"},
        {"bn overflow", bn({8}, 0, 1e38f), {1, 8, 2, 2}, "BatchNormalization coefficients overflow"},
        {"relu", one(make_node("Relu", {"x"}, {"y"})), {3, 5}, "[3, 5]"},
        {"input as output",
         make_graph({make_node("Relu", {"x"}, {"y"})}, {"y", "x"}),
         {2, 2},
         "[2, 2][2, 2]"},
        {"missing output", make_graph({make_node("Relu", {"x"}, {"y"})}, {"q"}), {2}, "missing output"},
        {"missing input shape", one(make_node("Relu", {"q"}, {"y"})), {2}, "missing input shape"},
        {"bad input",
         one(make_node("Relu", {"x"}, {"y"})),
         {2, 0},
         "a tensor has a zero dimension or excessive rank"},
    };
    for (const auto& c : cases) EXPECT_EQ(inferred(c.g, c.input), c.result) << c.name;
    graph::Graph none = one(make_node("Relu", {"x"}, {"y"}));
    // make_graph() adds "x" itself, so a graph without an input has to be made by removing it.
    none.inputs.clear();
    EXPECT_EQ(inferred(none, {1}), "no input");
}

TEST(Infer, WorkingSetBudget) {
    // Four readers of one input of 2^25 values: each output stays alive (graph outputs are never
    // released), so the fourth brings the live set to 5 · 2^25 > 2^27 although every tensor fits alone.
    const Sizes big{1, 1, 4096, 8192};
    // One tensor is 4096 · 8192 = 2^25 floats, or 128 MiB. The input and three outputs come to
    // exactly 512 MiB, which is still accepted, so the limit itself is allowed.
    graph::Graph g = make_graph(
        {make_node("Relu", {"x"}, {"a"}), make_node("Relu", {"x"}, {"b"}), make_node("Relu", {"x"}, {"c"})},
        {"a", "b", "c"});
    EXPECT_EQ(inferred(g, big), "[1, 1, 4096, 8192][1, 1, 4096, 8192][1, 1, 4096, 8192]");
    // The input is still being read while "d" is made, so five tensors are alive together: 640
    // MiB.
    g.nodes.push_back(make_node("Relu", {"x"}, {"d"}));
    g.outputs.push_back("d");
    EXPECT_EQ(inferred(g, big), "tensors and scratch exceed the 512 MiB working limit");
    // Intermediates released after their last reader keep a long chain within the budget.
    graph::Graph chain = make_graph({}, {"v9"});
    std::string prev = "x";
    // Each Relu needs only its input and its output, 256 MiB together. Were nothing released, the
    // input and ten results would reach 11 · 128 MiB. Only "v9" is a graph output, so the others
    // may go once they have been read.
    for (int i = 0; i < 10; ++i) {
        chain.nodes.push_back(make_node("Relu", {prev}, {"v" + std::to_string(i)}));
        prev = "v" + std::to_string(i);
    }
    EXPECT_EQ(inferred(chain, big), "[1, 1, 4096, 8192]");
}

TEST(Infer, ConvolutionScratch) {
    // K · min(P, 256) columns: 1024 · 7 · 7 · 256 > 2^26.
    graph::Graph g =
        one(make_node("Conv", {"x", "w"}, {"y"}), {{"w", graph::Weight{{1, 1024 * 7, 7, 7}, {}}}});
    // 7168 · 7 · 7 = 351,232 values, to agree with the weight shape. The 40 × 40 input leaves 34 ·
    // 34 = 1156 output pixels, capped at 256, so the scratch would be 351,232 · 256 = 89,915,392
    // values against 2^26 = 67,108,864. The input itself, about 11.5 million values, is well
    // within the tensor budget.
    g.weights.at("w").data = std::vector<float>(1024 * 49 * 7);
    EXPECT_EQ(inferred(g, {1, 1024 * 7, 40, 40}), "convolution scratch exceeds the limit");
}

}  // namespace
}  // namespace vm::faces::net::shape
