// The graph checks: every sentence of the whole-graph and per-node checks from one table, with the
// limits at their edges, and the small shape helpers.

#include <gtest/gtest.h>

#include <faces/graph.hpp>
#include <faces/shape.hpp>
#include <limits>

#include "graph_builder.hpp"

namespace vm::faces::net::shape {
namespace {

using test::float_weight;
using test::int_weight;
using test::integer;
using test::ints;
using test::make_graph;
using test::make_node;
using test::real;
using test::text;

// Folds success and failure into one string so that a table can hold either; "ok" stands for
// success and must not be the sentence of an error.
std::string verdict(const Result<void>& r) {
    return r ? std::string("ok") : r.error().sentence;
}

// The smallest graph that passes: input x, one node, output y. The cases below each start from it.
graph::Graph relu_graph() {
    return make_graph({make_node("Relu", {"x"}, {"y"})}, {"y"});
}

// Each case bends the valid graph and names the sentence of the first check that fails. Where a
// change breaks several rules, the expected sentence also fixes the order of the checks.
TEST(CheckGraph, Sentences) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Builds a new graph for each case, so no change carries over to the next one.
    const auto changed = [](auto change) {
        graph::Graph g = relu_graph();
        change(g);
        return g;
    };
    // 65 outputs named y are also repeated outputs, and 20,001 copies of one node also define y
    // again and again. Both expect the sentence about counts, so the counts must be tested before
    // the names.
    struct Case {
        const char* name;
        graph::Graph g;
        const char* sentence;
    } cases[] = {
        {"plain", relu_graph(), "ok"},
        {"two inputs", changed([](graph::Graph& g) {
             // A new name and a valid size, so that only the number of inputs is wrong.
             g.inputs.push_back({"z", {1}});
         }),
         "one input and at most 64 outputs are required"},
        {"no output", changed([](graph::Graph& g) { g.outputs.clear(); }),
         "one input and at most 64 outputs are required"},
        {"65 outputs", changed([](graph::Graph& g) { g.outputs.assign(65, "y"); }),
         "one input and at most 64 outputs are required"},
        {"20,001 nodes", changed([](graph::Graph& g) { g.nodes.resize(20'001, g.nodes[0]); }),
         "one input and at most 64 outputs are required"},
        {"NaN weight", changed([&](graph::Graph& g) {
             // The count matches the shape and no node reads the weight: values are tested even
             // when unused, and beyond the first one.
             g.weights.emplace("w", float_weight({2}, {1, nan}));
         }),
         "non-finite weights"},
        {"integer weights are not tested",
         changed([](graph::Graph& g) { g.weights.emplace("w", int_weight({1}, {-1})); }), "ok"},
        {"nine sizes",
         changed([](graph::Graph& g) { g.weights.emplace("w", float_weight(Sizes(9, 1), {1})); }),
         "invalid weight name, shape or size"},
        {"count differs", changed([](graph::Graph& g) {
             // The shape promises three values and the data holds two. Without this check an
             // operator that trusts the shape would read past the end.
             g.weights.emplace("w", float_weight({3}, {1, 2}));
         }),
         "invalid weight name, shape or size"},
        {"empty weight name", changed([](graph::Graph& g) { g.weights.emplace("", float_weight({1}, {1})); }),
         "invalid weight name, shape or size"},
        {"zero size, no data",
         changed([](graph::Graph& g) { g.weights.emplace("w", float_weight({0}, {})); }), "ok"},
        {"input named like a weight",
         changed([](graph::Graph& g) { g.weights.emplace("x", float_weight({1}, {1})); }),
         "invalid or repeated input name"},
        {"empty input name", changed([](graph::Graph& g) { g.inputs[0].name.clear(); }),
         "invalid or repeated input name"},
        {"two outputs on a node", changed([](graph::Graph& g) { g.nodes[0].outputs.push_back("z"); }),
         "Relu requires one named output"},
        {"unnamed output", changed([](graph::Graph& g) { g.nodes[0].outputs[0].clear(); }),
         "Relu requires one named output"},
        {"65 node inputs", changed([](graph::Graph& g) { g.nodes[0].inputs.assign(65, "x"); }),
         "Relu requires one named output"},
        {"reads its own output", changed([](graph::Graph& g) { g.nodes[0].inputs = {"y"}; }),
         "Relu reads an unknown or forward value"},
        {"reads a later value", changed([](graph::Graph& g) {
             // Put in front of the node that writes y. Nodes must already stand in the order they
             // run; the check does not sort them.
             g.nodes.insert(g.nodes.begin(), make_node("Sigmoid", {"y"}, {"z"}));
         }),
         "Sigmoid reads an unknown or forward value"},
        {"empty input name is accepted", changed([](graph::Graph& g) { g.nodes[0].inputs.push_back(""); }),
         "ok"},
        {"defined twice", changed([](graph::Graph& g) { g.nodes.push_back(g.nodes[0]); }),
         "a graph value is defined twice"},
        {"writes a weight", changed([](graph::Graph& g) { g.weights.emplace("y", float_weight({1}, {1})); }),
         "a graph value is defined twice"},
        {"constant output", changed([](graph::Graph& g) {
             // The weight has to exist, or the output "w" would be an unknown name like "q" below
             // and get the other sentence.
             g.weights.emplace("w", float_weight({1}, {1}));
             g.outputs.push_back("w");
         }),
         "constant graph outputs"},
        {"output twice", changed([](graph::Graph& g) { g.outputs.push_back("y"); }),
         "unknown or repeated graph output"},
        {"unknown output", changed([](graph::Graph& g) { g.outputs.push_back("q"); }),
         "unknown or repeated graph output"},
        {"input as output", changed([](graph::Graph& g) { g.outputs.push_back("x"); }), "ok"},
    };
    // EXPECT lets the remaining cases run after a failure, and the reference avoids copying the
    // graph with 20,001 nodes.
    for (const auto& c : cases) EXPECT_EQ(verdict(check_graph(c.g)), c.sentence) << c.name;
}

TEST(CheckGraph, CombinedWeightLimit) {
    graph::Graph g = relu_graph();
    // One short of the limit, so a single value in "b" fills it exactly. The list takes about 256
    // MiB: 64 Mi values of four bytes.
    g.weights.emplace("a", float_weight({kMaxElements - 1}, std::vector<float>(kMaxElements - 1)));
    g.weights.emplace("b", float_weight({1}, {0}));
    EXPECT_EQ(verdict(check_graph(g)), "ok");
    // Two values make the sum one too many, although each weight alone stays below the limit. The
    // entry is assigned because `emplace` on a map would leave the existing "b" as it was.
    g.weights.at("b") = float_weight({2}, {0, 0});
    EXPECT_EQ(verdict(check_graph(g)), "combined weights exceed 64 Mi elements");
}

// `check` looks at one node and needs the graph only for its weights. An input that is not among
// them, such as "x", counts as computed, which is why "Conv weights from the input" is refused as
// not constant.
TEST(CheckNode, Sentences) {
    // No nodes and no outputs: this graph would not pass `check_graph`, but it serves as a store
    // of weights. "w16" holds 16 · 3 · 3 · 3 = 432 values, "w0" has a dimension of 0, "iw" is the
    // integer list, and "roi0" and "roi8" are an empty and a filled region for Resize.
    const graph::Graph g = make_graph({}, {},
                                      {{"w16", float_weight({16, 3, 3, 3}, std::vector<float>(432, 0.1f))},
                                       {"w0", float_weight({4, 3, 0, 3}, {})},
                                       {"b", float_weight({16}, std::vector<float>(16))},
                                       {"iw", int_weight({2}, {1, -1})},
                                       {"scales", float_weight({4}, {1, 1, 2, 2})},
                                       {"roi0", float_weight({0}, {})},
                                       {"roi8", float_weight({8}, std::vector<float>(8))},
                                       {"v", float_weight({3}, {1, 1, 1})}});
    // The defaults of these helpers form a node that passes, so that a case states only what it
    // changes. `maxpool` is the exception, see there.
    const auto conv = [](test::AttrList a, std::vector<std::string> in = {"x", "w16"}) {
        return make_node("Conv", std::move(in), {"y"}, std::move(a));
    };
    // The empty second name leaves out the optional region input; the scales must stay at index 2.
    const auto resize = [](test::AttrList a, std::vector<std::string> in = {"x", "", "scales"}) {
        return make_node("Resize", std::move(in), {"y"}, std::move(a));
    };
    // Has no default window. Each case gives `kernel_shape` itself, and the one without it is
    // refused.
    const auto maxpool = [](test::AttrList a) { return make_node("MaxPool", {"x"}, {"y"}, std::move(a)); };
    // Scale, bias, mean and variance, in the order ONNX gives them, all read the same three
    // values.
    const auto bn = [](test::AttrList a) {
        return make_node("BatchNormalization", {"x", "v", "v", "v", "v"}, {"y"}, std::move(a));
    };
    // Has the right type and is still refused: a float attribute must also be finite, and both
    // faults share one sentence.
    const float inf = std::numeric_limits<float>::infinity();
    // Limits are tested on both sides: stride 65536 passes and 65537 does not, Dropout ratio 0
    // passes and 1 does not. The kernel size -3 must be refused as a difference from the weights,
    // not lose its sign in a conversion. Resize "asymmetric" passes together with "floor" but not
    // alone, since the default `nearest_mode` in ONNX is another one.
    struct Case {
        const char* name;
        graph::Node node;
        const char* sentence;
    } cases[] = {
        {"lower case", make_node("relu", {"x"}, {"y"}), "the operator `relu`"},
        {"ConvTranspose", make_node("ConvTranspose", {"x", "w16"}, {"y"}), "the operator `ConvTranspose`"},
        {"Conv with four inputs", conv({}, {"x", "w16", "b", "b"}), "Conv has invalid inputs"},
        {"empty first input", make_node("Relu", {""}, {"y"}), "Relu has invalid inputs"},
        {"Relu alpha", make_node("Relu", {"x"}, {"y"}, {{"alpha", real(1)}}),
         "Relu attribute `alpha` (or its type)"},
        {"Gemm integer alpha", make_node("Gemm", {"x", "v"}, {"y"}, {{"alpha", integer(1)}}),
         "Gemm attribute `alpha` (or its type)"},
        {"Gemm infinite alpha", make_node("Gemm", {"x", "v"}, {"y"}, {{"alpha", real(inf)}}),
         "Gemm attribute `alpha` (or its type)"},
        {"Add integer weight", make_node("Add", {"x", "iw"}, {"y"}), "Add needs float32 input 1"},
        {"Reshape integer shape", make_node("Reshape", {"x", "iw"}, {"y"}), "ok"},
        {"Conv", conv({{"kernel_shape", ints({3, 3})}, {"pads", ints({1, 1, 1, 1})}}, {"x", "w16", "b"}),
         "ok"},
        {"Conv weights from the input", conv({}, {"x", "x"}), "Conv needs constant input 1"},
        {"Conv empty weights", conv({}, {"x", "w0"}), "Conv needs nonempty 2-D weights"},
        {"Conv kernel_shape 5", conv({{"kernel_shape", ints({5, 5})}}),
         "Conv kernel_shape differs from its weights"},
        {"Conv kernel_shape negative", conv({{"kernel_shape", ints({-3, 3})}}),
         "Conv kernel_shape differs from its weights"},
        {"Conv dilations", conv({{"dilations", ints({2, 2})}}), "Conv dilation or automatic padding"},
        {"Conv SAME_UPPER", conv({{"auto_pad", text("SAME_UPPER")}}), "Conv dilation or automatic padding"},
        {"Conv NOTSET", conv({{"auto_pad", text("NOTSET")}, {"dilations", ints({1, 1})}}), "ok"},
        {"Conv stride 65536", conv({{"strides", ints({65536, 1})}}), "ok"},
        {"Conv stride 65537", conv({{"strides", ints({65537, 1})}}), "Conv stride or padding exceeds 65536"},
        {"Conv pad 65537", conv({{"pads", ints({0, 0, 65537, 0})}}), "Conv stride or padding exceeds 65536"},
        {"Conv group 0", conv({{"group", integer(0)}}), "Conv group must be positive"},
        {"Conv integer bias", conv({}, {"x", "w16", "iw"}), "Conv needs float32 input 2"},
        {"Gemm constant B", make_node("Gemm", {"x", "x"}, {"y"}), "Gemm needs constant input 1"},
        {"PRelu", make_node("PRelu", {"x", "v"}, {"y"}), "ok"},
        {"Resize defaults", resize({}), "ok"},
        {"Resize asymmetric floor",
         resize({{"coordinate_transformation_mode", text("asymmetric")}, {"nearest_mode", text("floor")}}),
         "ok"},
        {"Resize asymmetric round", resize({{"coordinate_transformation_mode", text("asymmetric")}}),
         "this Resize coordinate/nearest mode"},
        {"Resize linear", resize({{"mode", text("linear")}}), "Resize requires nearest constant scales"},
        {"Resize sizes input", resize({}, {"x", "", "scales", "sizes"}),
         "Resize requires nearest constant scales"},
        {"Resize exclude_outside", resize({{"exclude_outside", integer(1)}}),
         "Resize excludes or extrapolates outside values"},
        {"Resize extrapolation", resize({{"extrapolation_value", real(1)}}),
         "Resize excludes or extrapolates outside values"},
        {"Resize empty ROI", resize({}, {"x", "roi0", "scales"}), "ok"},
        {"Resize ROI", resize({}, {"x", "roi8", "scales"}), "Resize with an ROI"},
        {"Resize computed scales", resize({}, {"x", "", "x"}), "Resize needs constant input 2"},
        {"Dropout 0", make_node("Dropout", {"x"}, {"y"}, {{"ratio", real(0)}}), "ok"},
        {"Dropout 1", make_node("Dropout", {"x"}, {"y"}, {{"ratio", real(1)}}), "Dropout ratio is invalid"},
        {"Dropout default", make_node("Dropout", {"x"}, {"y"}), "ok"},
        {"MaxPool", maxpool({{"kernel_shape", ints({2, 2})}, {"strides", ints({2, 2})}}), "ok"},
        {"MaxPool without window", maxpool({}), "this MaxPool padding, dilation or ceil mode"},
        {"MaxPool pads", maxpool({{"kernel_shape", ints({2, 2})}, {"pads", ints({0, 0, 1, 1})}}),
         "this MaxPool padding, dilation or ceil mode"},
        {"MaxPool ceil", maxpool({{"kernel_shape", ints({2, 2})}, {"ceil_mode", integer(1)}}),
         "this MaxPool padding, dilation or ceil mode"},
        {"MaxPool dilations", maxpool({{"kernel_shape", ints({2, 2})}, {"dilations", ints({2, 2})}}),
         "this MaxPool padding, dilation or ceil mode"},
        {"MaxPool SAME", maxpool({{"kernel_shape", ints({2, 2})}, {"auto_pad", text("SAME_UPPER")}}),
         "this MaxPool padding, dilation or ceil mode"},
        {"Reshape allowzero", make_node("Reshape", {"x", "iw"}, {"y"}, {{"allowzero", integer(1)}}),
         "Reshape allowzero"},
        {"Reshape float shape", make_node("Reshape", {"x", "v"}, {"y"}),
         "Reshape needs a constant int64 shape"},
        {"BatchNormalization", bn({{"momentum", real(0.9f)}}), "ok"},
        {"training BatchNormalization", bn({{"training_mode", integer(1)}}), "training BatchNormalization"},
        {"zero epsilon", bn({{"epsilon", real(0)}}), "BatchNormalization epsilon must be positive"},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(check(c.node, g)), c.sentence) << c.name;
    // The table compares sentences only. The kind is tested here as well, on an operator that is
    // refused just for its lower-case name.
    EXPECT_EQ(check(make_node("relu", {"x"}, {"y"}), g).error().kind, NetError::Kind::Unsupported);
}

TEST(ShapeHelpers, ElementsBroadcastImageAxis) {
    // The product of no sizes is 1: a scalar has one element.
    EXPECT_EQ(*elements({}), 1u);
    EXPECT_EQ(*elements({kMaxElements}), kMaxElements);
    EXPECT_EQ(elements({kMaxElements + 1}).error().sentence, "a tensor exceeds the element limit");
    // The true product is 2^66, which wraps to 0 in 64 bits. The limit must therefore be tested
    // before or during each multiplication; a test of the finished product would let this shape
    // pass.
    EXPECT_EQ(elements({std::uint64_t{1} << 33, std::uint64_t{1} << 33}).error().sentence,
              "a tensor exceeds the element limit");
    // Stricter than `check_graph`, which accepts a weight with a size of 0 and no data.
    EXPECT_EQ(elements({1, 0}).error().sentence, "a tensor has a zero dimension or excessive rank");
    EXPECT_EQ(elements(Sizes(9, 1)).error().sentence, "a tensor has a zero dimension or excessive rank");

    // Shapes are aligned at their last dimension, and a 1 stretches to the other side's size.
    EXPECT_EQ(*broadcast({1, 64, 1, 1}, {1, 64, 28, 28}), (Sizes{1, 64, 28, 28}));
    // The shorter shape counts as having leading ones: {1} becomes {1, 1} and stretches to {1, 4}.
    EXPECT_EQ(*broadcast({1}, {1, 4}), (Sizes{1, 4}));
    // 3 meets 2 in the last dimension and neither is 1, so nothing can stretch.
    EXPECT_EQ(broadcast({2, 3}, {3, 2}).error().sentence, "incompatible broadcast shapes");

    // Returns channels, height and width. The batch size is left out of the result, which is why
    // it has to be 1 and the 2 below is refused.
    EXPECT_EQ(*image({1, 3, 4, 5}), std::make_tuple(3u, 4u, 5u));
    EXPECT_EQ(image({2, 3, 4, 5}).error().sentence, "a spatial operator needs [1,C,H,W]");

    const auto flatten = [](test::AttrList a) { return make_node("Flatten", {"x"}, {"y"}, std::move(a)); };
    EXPECT_EQ(*axis(flatten({}), 4), 1u);
    // A negative axis counts from the end: -1 + 4 = 3.
    EXPECT_EQ(*axis(flatten({{"axis", integer(-1)}}), 4), 3u);
    // The rank itself is allowed, because Flatten splits the sizes before the axis from those
    // after it; at 4 all of them fall into the first part.
    EXPECT_EQ(*axis(flatten({{"axis", integer(4)}}), 4), 4u);
    EXPECT_EQ(axis(flatten({{"axis", integer(5)}}), 4).error().sentence, "Flatten axis is outside its rank");
    // -5 + 4 = -1 is still below 0, so -4 is the lowest axis for rank 4.
    EXPECT_EQ(axis(flatten({{"axis", integer(-5)}}), 4).error().sentence, "Flatten axis is outside its rank");
    // The smallest 64-bit integer has no positive counterpart, so a range test that negates the
    // axis would overflow here; adding the rank does not.
    EXPECT_EQ(
        axis(flatten({{"axis", integer(std::numeric_limits<std::int64_t>::min())}}), 4).error().sentence,
        "Flatten axis is outside its rank");
    EXPECT_EQ(*axis(flatten({{"axis", real(3)}}), 4), 1u);  // another kind counts as absent

    // 0.25 is exact in binary, so plain equality holds.
    EXPECT_EQ(float_or(flatten({{"alpha", real(0.25f)}}), "alpha", 1), 0.25f);
    // An integer 2 is not converted; the fallback 1 is returned without an error. A wrong kind is
    // reported by the node check, as with the integer `alpha` of Gemm above, and not by this
    // helper.
    EXPECT_EQ(float_or(flatten({{"alpha", integer(2)}}), "alpha", 1), 1.0f);
}

}  // namespace
}  // namespace vm::faces::net::shape
