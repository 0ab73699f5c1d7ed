// The one graph decode: what it keeps of a model, and each reader's bounds and rules deciding what fails.

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <onnx/graph.hpp>
#include <string>
#include <vector>

#include "onnx_writer.hpp"

namespace vm::onnx {
namespace {

namespace w = vm::onnx_test;
using w::Proto;

// Bounds that hold every model here, rules that pass over what they do not read.
GraphRules roomy() {
    // Everything one_conv holds fits with room to spare, so a case that tightens a single field
    // knows which bound made the decode fail.
    GraphRules r;
    r.walk = Limits{.max_model_bytes = 1 << 20};
    r.nodes = r.initializers = r.inputs = r.outputs = 8;
    r.node_inputs = r.node_outputs = r.node_attributes = 8;
    r.attribute_ints = 8;
    r.attribute_floats = 8;
    r.attribute_packed_float_bytes = 64;
    r.attribute_text = true;
    r.tensor_dim_list = r.tensor_dims = 8;
    r.tensor_values = 64;
    r.int64_data = true;
    r.int64_list = 64;
    r.values = {.max_dims = 8, .dim_names = true, .first_tensor_type = false};
    return r;
}

std::vector<std::uint8_t> model_of(const w::GraphParts& parts) {
    return w::model(w::graph(parts)).to_bytes();
}

// The cases below set their bounds against these counts: one node with two inputs and three
// attributes, four pads, nine weights and four dimensions on the input. Changing any of them moves
// the edge a case tests.
w::GraphParts one_conv() {
    w::GraphParts p;
    p.nodes.push_back(w::node("Conv", {"x", "k"}, {"y"},
                              {w::attr_ints("pads", {1, 1, 1, 1}), w::attr_floats("scale", {0.5f, 2.0f}),
                               w::attr_string("mode", "same")}));
    p.initializers.push_back(w::float_tensor("k", {1, 1, 3, 3}, std::vector<float>(9, 0.25f)));
    p.inputs.push_back(w::value_info("x", w::kFloat, {1, std::string("c"), 8, 8}));
    p.outputs.push_back(w::value_info("y", w::kFloat, {1, 1, 8, 8}));
    return p;
}

TEST(GraphDecode, KeepsWhatTheFileStates) {
    // Kept in a local for the whole test, because the decoded weight points into these bytes
    // instead of owning a copy.
    const auto bytes = model_of(one_conv());
    const auto g = decode_graph(bytes, roomy());
    ASSERT_TRUE(g);
    ASSERT_EQ(g->nodes.size(), 1u);
    const Node& n = g->nodes[0];
    EXPECT_EQ(n.op_type, "Conv");
    EXPECT_EQ(n.inputs, (std::vector<std::string>{"x", "k"}));
    EXPECT_EQ(n.outputs, (std::vector<std::string>{"y"}));
    // Attributes keep the order they were written in, and each kind lands in its own member: pads
    // in ints, scale in floats, mode in s.
    ASSERT_EQ(n.attributes.size(), 3u);
    EXPECT_EQ(n.attributes[0].ints, (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(n.attributes[1].floats, (std::vector<float>{0.5f, 2.0f}));
    EXPECT_EQ(n.attributes[2].s, "same");
    ASSERT_EQ(g->initializers.size(), 1u);
    const Tensor& k = g->initializers[0];
    EXPECT_EQ(k.dims, (std::vector<std::int64_t>{1, 1, 3, 3}));
    ASSERT_TRUE(k.raw);
    // Nine floats of four bytes each, 36 bytes in all.
    EXPECT_EQ(k.raw->size(), 9 * sizeof(float));
    // The distance from the first model byte to the end of the weight may not exceed the model's
    // size.
    EXPECT_EQ(k.raw->data() - bytes.data() + k.raw->size() <= bytes.size(), true);  // in the model's bytes
    ASSERT_EQ(g->inputs.size(), 1u);
    // A dimension is a number or a name: the symbolic "c" has no value, and the numeric ones have
    // an empty name.
    EXPECT_EQ(g->inputs[0].dims, (std::vector<Dim>{{1, {}}, {std::nullopt, "c"}, {8, {}}, {8, {}}}));
    EXPECT_EQ(g->outputs[0].name, "y");
}

// Each bound and rule against a model that just passes or breaks it.
TEST(GraphDecode, EachReadersBoundsAndRules) {
    // One row: model edits a fresh one_conv, rules edits a fresh roomy, and an empty fails means
    // that the decode must succeed.
    struct Case {
        const char* what;
        std::function<void(w::GraphParts&)> model;
        std::function<void(GraphRules&)> rules;
        std::optional<Problem> fails;
    };
    // Generic, so the same lambda fills both the model and the rules column.
    const auto none = [](auto&) {};
    // Bounds are mostly set one below what one_conv holds, such as 3 for its four pads. The weight
    // budget counts numbers, not bytes: nine floats take 36 bytes, yet a budget of 9 admits them
    // and 8 does not.
    const Case cases[] = {
        {"as written", none, none, std::nullopt},
        {"one node too many", [](auto& p) { p.nodes.push_back(p.nodes[0]); }, [](auto& r) { r.nodes = 1; },
         Problem::TooManyNodes},
        {"a node input too many", none, [](auto& r) { r.node_inputs = 1; }, Problem::NodeTooLarge},
        {"an attribute too many, counted first", none,
         [](auto& r) {
             // The node has three attributes, one more than this.
             r.node_attributes = 2;
             r.attributes_counted_first = true;
         },
         Problem::NodeTooLarge},
        {"floats not read by a strict reader", none,
         [](auto& r) {
             // An empty optional means float lists are not read. That alone is no failure, as the
             // next row shows; together with strict, the scale attribute is refused.
             r.attribute_floats = std::nullopt;
             r.strict = true;
         },
         Problem::UnknownAttributeField},
        {"floats not read are passed over", none, [](auto& r) { r.attribute_floats = std::nullopt; },
         std::nullopt},
        {"a type code not accepted",
         [](auto& p) {
             // Replaces the whole node, so its only attribute is the one with code 5, which the
             // list of accepted codes below leaves out.
             p.nodes[0] = w::node("Conv", {"x", "k"}, {"y"}, {w::attr_other("t", 5)});
         },
         [](auto& r) {
             // Static, so the array still exists when decode_graph uses the rules after this
             // lambda has returned.
             static constexpr std::uint64_t kInts[] = {7};
             r.attribute_types = kInts;
         },
         Problem::UnknownAttributeType},
        {"an attribute name twice",
         [](auto& p) {
             // The values differ, so only the repeated name can be the reason for the failure.
             p.nodes[0] = w::node("Conv", {"x", "k"}, {"y"}, {w::attr_int("a", 1), w::attr_int("a", 2)});
         },
         [](auto& r) { r.attribute_names = true; }, Problem::AttributeName},
        {"an integer list past its bound", none, [](auto& r) { r.attribute_ints = 3; }, Problem::ListTooLong},
        {"\"ai.onnx\" where only the empty domain is default",
         [](auto& p) { p.nodes[0] = w::node("Relu", {"x"}, {"y"}, {}, "ai.onnx"); }, none,
         Problem::CustomDomain},
        {"\"ai.onnx\" named the default domain",
         [](auto& p) { p.nodes[0] = w::node("Relu", {"x"}, {"y"}, {}, "ai.onnx"); },
         [](auto& r) { r.default_domain_named = true; }, std::nullopt},
        {"weights past the budget", none, [](auto& r) { r.weight_budget = 8; }, Problem::WeightsTooLarge},
        {"weights within the budget", none, [](auto& r) { r.weight_budget = 9; }, std::nullopt},
        {"a weight twice", [](auto& p) { p.initializers.push_back(p.initializers[0]); },
         [](auto& r) { r.weights = true; }, Problem::RepeatedWeight},
        {"a weight of another type",
         [](auto& p) {
             // Written field by field as a tensor: dimension 1, the element type, the name "k" and
             // one raw byte. One byte is the right size for a single uint8, which leaves the type
             // as the only thing to refuse.
             p.initializers[0] = Proto().varint(1, 1).varint(2, w::kUint8).bytes(8, "k").bytes(9, "a");
         },
         [](auto& r) { r.weights = true; }, Problem::WeightType},
        {"a declared dimension past its bound", none, [](auto& r) { r.values.max_dims = 3; },
         Problem::TooManyDims},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Parts and rules are built anew for each row, so no edit leaks into the next one.
        w::GraphParts parts = one_conv();
        c.model(parts);
        GraphRules rules = roomy();
        c.rules(rules);
        const auto bytes = model_of(parts);
        const auto g = decode_graph(bytes, rules);
        if (c.fails) {
            ASSERT_FALSE(g);
            // Compared as integers so that a mismatch prints as two numbers.
            EXPECT_EQ(static_cast<int>(g.error().problem), static_cast<int>(*c.fails));
        } else {
            EXPECT_TRUE(g) << static_cast<int>(g.error().problem);
        }
    }
}

TEST(GraphDecode, OneGraphOfAModelOnly) {
    const auto graph = w::graph(one_conv());
    // Field 7 of a model is its graph. Both copies are the same graph that decodes on its own
    // elsewhere, so the repetition itself is what fails.
    const auto twice = Proto().message(7, graph).message(7, graph).to_bytes();
    const auto twice_decoded = decode_graph(twice, roomy());
    ASSERT_FALSE(twice_decoded);
    EXPECT_EQ(static_cast<int>(twice_decoded.error().problem), static_cast<int>(Problem::RepeatedGraph));
    // A model with only its field 1 set: well formed on the wire, but without a graph.
    const auto none = Proto().varint(1, 8).to_bytes();
    const auto none_decoded = decode_graph(none, roomy());
    ASSERT_FALSE(none_decoded);
    EXPECT_EQ(static_cast<int>(none_decoded.error().problem), static_cast<int>(Problem::NoGraph));
    // The first graph alone is longer than 20 bytes, with 36 of them in its weight, so its stated
    // length runs past the cut. The walk fails there, before the second graph could be reported as
    // repeated.
    const auto cut = std::vector<std::uint8_t>(twice.begin(), twice.begin() + 20);
    const auto cut_decoded = decode_graph(cut, roomy());
    ASSERT_FALSE(cut_decoded);
    EXPECT_EQ(static_cast<int>(cut_decoded.error().problem), static_cast<int>(Problem::Walk));
    // A Walk problem carries the walker's own error, whose sentence must not be lost on the way
    // up.
    EXPECT_FALSE(cut_decoded.error().walk.text.empty());
}

}  // namespace
}  // namespace vm::onnx
