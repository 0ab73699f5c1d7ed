// The graph loader: what it keeps of a model, and every sentence it refuses a model with.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <faces/graph.hpp>
#include <string>

#include "onnx_writer.hpp"

namespace vm::faces::graph {
namespace {

namespace w = vm::onnx_test;
using w::Proto;

// The parts of a test model that the cases vary. build() adds the input "x" and the output "y"
// itself, so a case lists only its nodes, its weights and any further inputs.
struct Parts {
    w::GraphParts g;
    std::int64_t opset = 13;
    std::string domain;
    // A dimension may be a number or a name; the first test below puts "H" and "W" here.
    std::vector<w::Dim> input_dims{1, 3, 4, 4};
    std::int32_t output_type = w::kFloat;
};

// A small graph that loads. The refusal cases start from it and change one thing, so the sentence
// they get comes from that change.
Parts relu_parts() {
    Parts p;
    p.g.nodes.push_back(w::node("Relu", {"x"}, {"y"}));
    return p;
}

// Takes the parts by value because it edits them. "x" goes in front of inputs the case already
// listed, so a weight repeated as an input comes after it. The output keeps the shape [1, 3, 4, 4]
// whatever input_dims holds.
std::vector<std::uint8_t> build(Parts p) {
    p.g.inputs.insert(p.g.inputs.begin(), w::value_info("x", w::kFloat, p.input_dims));
    p.g.outputs.push_back(w::value_info("y", p.output_type, {1, 3, 4, 4}));
    return w::model(w::graph(p.g), p.opset, p.domain).to_bytes();
}

// Folds both outcomes into one string, "ok" or the error's text, so that accepted and refused
// models can share a table.
std::string sentence(const std::vector<std::uint8_t>& b) {
    auto r = load(b);
    return r ? std::string("ok") : r.error().text;
}

// Copies the floats' bytes as they lie in memory, four per value, as the payload of a packed
// field. Protobuf stores floats little-endian, so this matches the wire on a little-endian
// machine.
std::string raw_floats(std::initializer_list<float> v) {
    std::string s(v.size() * 4, '\0');
    std::memcpy(s.data(), std::data(v), s.size());
    return s;
}

TEST(GraphLoad, KeepsNodesAttributesWeightsAndInputs) {
    Parts p;
    // Named dimensions have no size yet and are expected as 0, so this input loads as [1, 3, 0,
    // 0]. A dimension written as the number 0 is refused instead, in the "zero dimension" case
    // below.
    p.input_dims = {1, 3, std::string("H"), std::string("W")};
    // The empty third name is how ONNX leaves out an optional input, here the bias of Conv, and it
    // must survive loading. "ai.onnx" is the spelled-out name of the default domain, which is
    // otherwise written as an empty string.
    p.g.nodes.push_back(w::node(
        "Conv", {"x", "k", ""}, {"y"},
        {w::attr_ints("pads", {1, 1, 1, 1}), w::attr_int("group", 1), w::attr_float("alpha", 0.5f),
         w::attr_string("auto_pad", "NOTSET"), w::attr_floats("scales", {1, 2}), w::attr_other("t", 4)},
        "ai.onnx"));
    p.g.initializers.push_back(w::float_tensor("k", {1, 3, 1, 1}, {1, 2, 3}));
    p.g.initializers.push_back(w::int64_tensor("s", {2}, {-7, 9}));
    // "k" is listed as a graph input as well as a weight, which ONNX allows. The loader is
    // expected to drop it from the inputs, leaving "x" alone.
    p.g.inputs.push_back(w::value_info("k", w::kFloat, {1, 3, 1, 1}));
    auto g = load(build(p));
    ASSERT_TRUE(g) << g.error().message();
    ASSERT_EQ(g->inputs.size(), 1u);
    EXPECT_EQ(g->inputs[0].name, "x");
    EXPECT_EQ(g->inputs[0].sizes, (std::vector<std::uint64_t>{1, 3, 0, 0}));
    EXPECT_EQ(g->outputs, std::vector<std::string>{"y"});
    ASSERT_EQ(g->nodes.size(), 1u);
    const Node& n = g->nodes[0];
    EXPECT_EQ(n.op_type, "Conv");
    EXPECT_EQ(n.inputs, (std::vector<std::string>{"x", "k", ""}));
    EXPECT_EQ(*n.ints("pads"), (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(n.integer("group"), 1);
    EXPECT_EQ(n.integer("pads"), std::nullopt);  // an Ints attribute is not an Int
    EXPECT_EQ(*n.string("auto_pad"), "NOTSET");
    EXPECT_EQ(std::get<float>(*n.attr("alpha")), 0.5f);
    EXPECT_EQ(std::get<std::vector<float>>(*n.attr("scales")), (std::vector<float>{1, 2}));
    EXPECT_TRUE(std::holds_alternative<OtherAttr>(*n.attr("t")));
    ASSERT_EQ(g->weights.size(), 2u);
    EXPECT_EQ(*g->weights.at("k").floats(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(g->weights.at("k").shape, (std::vector<std::uint64_t>{1, 3, 1, 1}));
    EXPECT_EQ(*g->weights.at("s").int64s(), (std::vector<std::int64_t>{-7, 9}));
}

// Protobuf lets a repeated number arrive packed in one field or as one field per value, and a
// reader has to take both. The tensors and attributes are written by hand here to pick the form.
TEST(GraphLoad, TypedAndSingleValueLists) {
    Parts p = relu_parts();
    Proto t;  // float_data packed, dims one by one
    t.varint(1, 2).varint(2, w::kFloat).bytes(4, raw_floats({1.5f, -2})).bytes(8, "f");
    Proto i;  // int64_data one value at a time
    // A negative int64 travels as the varint of its 64-bit two's complement pattern, hence the
    // cast; the loader has to turn it back into -4.
    i.varint(1, 2).varint(2, w::kInt64).varint(7, 3).varint(7, static_cast<std::uint64_t>(-4)).bytes(8, "i");
    Proto a;  // ints one at a time, floats one at a time
    a.bytes(1, "kernel_shape").varint(8, 3).varint(8, 5).varint(20, 7);
    Proto b;
    b.bytes(1, "f").f32(7, 0.25f).f32(7, 4).varint(20, 6);
    // Relu defines neither attribute. The loader is expected to keep them all the same, without
    // checking them against the operator.
    p.g.nodes[0] = w::node("Relu", {"x"}, {"y"}, {a, b});
    p.g.initializers = {t, i};
    auto g = load(build(p));
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(*g->weights.at("f").floats(), (std::vector<float>{1.5f, -2}));
    EXPECT_EQ(*g->weights.at("i").int64s(), (std::vector<std::int64_t>{3, -4}));
    EXPECT_EQ(*g->nodes[0].ints("kernel_shape"), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(std::get<std::vector<float>>(*g->nodes[0].attr("f")), (std::vector<float>{0.25f, 4}));
}

TEST(GraphLoad, Sentences) {
    const auto with_node = [](Proto node) {
        Parts p = relu_parts();
        // Replaces the Relu instead of adding to it, so the node under test is the only one in the
        // graph.
        p.g.nodes = {std::move(node)};
        return build(p);
    };
    const auto with_weight = [](Proto weight) {
        Parts p = relu_parts();
        p.g.initializers = {std::move(weight)};
        return build(p);
    };
    const auto with_attr = [&](Proto attr) {
        return with_node(w::node("Relu", {"x"}, {"y"}, {std::move(attr)}));
    };
    // Hands the case the parts before build() runs, for changes that are neither a node nor a
    // weight, such as the opset or the domain.
    const auto variant = [](auto change) {
        Parts p = relu_parts();
        change(p);
        return build(p);
    };

    // The names are all "x", which exists, so only their number can be objected to.
    std::vector<std::string> many_inputs(65, "x");
    Proto f16;
    // Two float16 values take 4 bytes, so the size agrees with the shape and only the type is left
    // to refuse.
    f16.varint(1, 2).varint(2, w::kFloat16).bytes(8, "h").bytes(9, std::string(4, '\0'));
    Proto i64_short;
    // Two int64 values need 16 bytes and 12 are given, a whole number of 4-byte units but not of
    // 8-byte ones.
    i64_short.varint(1, 2).varint(2, w::kInt64).bytes(8, "i").bytes(9, std::string(12, '\0'));
    Proto f32_short;
    f32_short.varint(1, 2).varint(2, w::kFloat).bytes(8, "f").bytes(9, std::string(7, '\0'));
    Proto ambiguous;
    // One typed float and four raw bytes would each fill the shape [1] alone; having both leaves
    // no rule for which one counts.
    ambiguous.varint(1, 1).varint(2, w::kFloat).bytes(8, "a").f32(4, 1).bytes(9, std::string(4, '\0'));
    Proto two_raw;
    // The second raw field is empty, so the total length still fits the shape. A check on length
    // alone would let it through; the repetition itself has to be noticed.
    two_raw.varint(1, 1).varint(2, w::kFloat).bytes(8, "r").bytes(9, std::string(4, '\0')).bytes(9, "");
    Proto external;
    // An empty external-data entry is enough for a refusal, and so is the location flag alone in
    // the next tensor.
    external.varint(1, 1).varint(2, w::kFloat).bytes(8, "e").bytes(13, "");
    Proto location;
    location.varint(1, 1).varint(2, w::kFloat).bytes(8, "e").varint(14, 1);
    Proto nine_dims;
    // Nine dimensions of 1 still make one value, matching the 4 raw bytes, so the rank is the only
    // thing wrong.
    for (int d = 0; d < 9; ++d) nine_dims.varint(1, 1);
    nine_dims.varint(2, w::kFloat).bytes(8, "n").bytes(9, std::string(4, '\0'));
    Proto overflow_dims;  // dimensions taken as unsigned: -1 times 2 overflows
    overflow_dims.varint(1, static_cast<std::uint64_t>(-1)).varint(1, 2).varint(2, w::kFloat).bytes(8, "o");
    Proto huge;  // 2^30 weights declared in a few bytes: refused before anything is allocated
    huge.varint(1, std::uint64_t{1} << 30).varint(2, w::kFloat).bytes(8, "h");
    Proto count_mismatch;
    count_mismatch.varint(1, 3).varint(2, w::kFloat).bytes(8, "c").f32(4, 1).f32(4, 2);
    Proto no_name;
    no_name.varint(1, 1).varint(2, w::kFloat).bytes(9, std::string(4, '\0'));
    Proto odd_packed_weights;
    odd_packed_weights.varint(1, 1).varint(2, w::kFloat).bytes(8, "p").bytes(4, std::string(5, '\0'));
    Proto packed_past_field;  // a packed varint whose last byte still asks for more
    // 0x01 is a complete varint. 0x80 has its continuation bit set with nothing after it, so a
    // reader that ignored the field's end would go on into the bytes of the next field.
    packed_past_field.bytes(1, "pads").bytes(8, "\x01\x80").varint(20, 7);
    Proto long_list;
    // One byte per value: 1,000,001 values in about a megabyte, so the count trips before any
    // limit on the field's size.
    long_list.bytes(1, "pads").bytes(8, std::string(1'000'001, '\x01')).varint(20, 7);
    Proto long_floats;
    long_floats.bytes(1, "f").varint(20, 6);
    for (int i = 0; i < 1'000'001; ++i) long_floats.f32(7, 0);
    Proto big_packed_floats;
    // The same 1,000,001 floats as above but packed into one field of 4,000,004 bytes, which is
    // refused by its size, with a different sentence.
    big_packed_floats.bytes(1, "f").bytes(7, std::string(4'000'004, '\0')).varint(20, 6);
    Proto odd_packed_floats;
    odd_packed_floats.bytes(1, "f").bytes(7, std::string(6, '\0')).varint(20, 6);
    Proto unnamed_attr;
    unnamed_attr.varint(3, 1).varint(20, 2);

    // One model and the exact sentence expected for it. The models are built while the table is
    // initialised, before the first one is loaded.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* sentence;
    } cases[] = {
        {"opset 10", variant([](Parts& p) { p.opset = 10; }), "ok"},
        {"opset 17", variant([](Parts& p) { p.opset = 17; }), "ok"},
        {"opset 9", variant([](Parts& p) { p.opset = 9; }),
         "only ONNX default-domain opsets 10 through 17 are supported"},
        {"opset 18", variant([](Parts& p) { p.opset = 18; }),
         "only ONNX default-domain opsets 10 through 17 are supported"},
        {"custom domain only", variant([](Parts& p) { p.domain = "com.example"; }),
         "only ONNX default-domain opsets 10 through 17 are supported"},
        {"zero dimension", variant([](Parts& p) {
             p.input_dims = {1, 3, 0, 0};
         }),
         "a declared input/output has a zero dimension"},
        {"float16 output", variant([](Parts& p) { p.output_type = w::kFloat16; }),
         "model inputs and outputs must be float32"},
        {"ai.onnx node", with_node(w::node("Relu", {"x"}, {"y"}, {}, "ai.onnx")), "ok"},
        {"custom node", with_node(w::node("Relu", {"x"}, {"y"}, {}, "com.microsoft")),
         "custom operator domains are unsupported"},
        {"65 inputs", with_node(w::node("Sum", many_inputs, {"y"})), "a node is too large"},
        {"repeated attribute",
         with_node(w::node("Relu", {"x"}, {"y"}, {w::attr_ints("axes", {1}), w::attr_ints("axes", {2})})),
         "an attribute name is empty or repeated"},
        {"unnamed attribute", with_attr(unnamed_attr), "an attribute name is empty or repeated"},
        {"packed past field", with_attr(packed_past_field), "a packed number runs past its field"},
        {"long int list", with_attr(long_list), "a list is too long"},
        {"long float list", with_attr(long_floats), "an attribute float list is too long"},
        {"big packed floats", with_attr(big_packed_floats), "a field is larger than allowed"},
        {"odd packed floats", with_attr(odd_packed_floats), "an attribute float list is invalid or too long"},
        {"int64 16 bytes", with_weight(w::int64_tensor("i", {2}, {1, 2})), "ok"},
        {"int64 12 bytes", with_weight(i64_short), "integer weight bytes disagree with shape"},
        {"float 7 bytes", with_weight(f32_short), "float weight bytes disagree with shape"},
        {"float16 weight", with_weight(f16), "only float32 and int64 initializers are supported"},
        {"raw and typed", with_weight(ambiguous), "ambiguous raw and typed weights"},
        {"two raw", with_weight(two_raw), "repeated or excessive raw weights"},
        {"external data", with_weight(external), "external tensor data is unsupported"},
        {"data location", with_weight(location), "external tensor data is unsupported"},
        {"nine dims", with_weight(nine_dims), "a tensor has too many dimensions"},
        {"overflowing dims", with_weight(overflow_dims), "a tensor is too large"},
        {"2^30 weights", with_weight(huge), "the weights are too large"},
        {"count mismatch", with_weight(count_mismatch), "a weight tensor's size disagrees with its shape"},
        {"no weight name", with_weight(no_name), "a weight name is empty"},
        {"odd packed weights", with_weight(odd_packed_weights), "invalid or excessive packed float weights"},
        {"weight twice", variant([](Parts& p) {
             // Both tensors are well formed and differ only in value, so keeping either one
             // silently would change the model.
             p.g.initializers = {w::float_tensor("k", {1}, {1}), w::float_tensor("k", {1}, {2})};
         }),
         "a weight is defined twice"},
        {"no nodes", variant([](Parts& p) { p.g.nodes.clear(); }), "no graph"},
    };
    // EXPECT and not ASSERT, so one wrong sentence does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(sentence(c.bytes), c.sentence) << c.name;
}

TEST(GraphLoad, GraphLevelSentences) {
    const auto model_of = [](const Proto& graph) { return w::model(graph).to_bytes(); };
    w::GraphParts base;
    base.nodes.push_back(w::node("Relu", {"x"}, {"y"}));
    base.inputs.push_back(w::value_info("x", w::kFloat, {1}));
    base.outputs.push_back(w::value_info("y", w::kFloat, {1}));

    Proto sparse = w::graph(base);
    // An empty entry is appended to a graph that is otherwise valid; its presence is what gets
    // refused.
    sparse.bytes(15, "");
    EXPECT_EQ(sentence(model_of(sparse)), "sparse initializers are unsupported");

    Proto two;
    // Written field by field because w::model() wraps a single graph. The opset import is added so
    // that a missing opset cannot be the reason for the refusal.
    two.message(7, w::graph(base)).message(7, w::graph(base));
    Proto import;
    import.varint(2, 13);
    two.message(8, import);
    EXPECT_EQ(sentence(two.to_bytes()), "the model contains multiple graphs");

    w::GraphParts nodes = base;
    // The copies all write "y", yet the sentence expected is the one about their number.
    nodes.nodes.assign(20'001, w::node("Relu", {"x"}, {"y"}));
    EXPECT_EQ(sentence(model_of(w::graph(nodes))), "too many nodes");

    w::GraphParts weights = base;
    for (int i = 0; i < 20'001; ++i)
        weights.initializers.push_back(w::float_tensor("w" + std::to_string(i), {1}, {0}));
    // The names differ, "w0" to "w20000", so the check for a weight defined twice cannot answer
    // first.
    EXPECT_EQ(sentence(model_of(w::graph(weights))), "too many weight tensors");

    // 20,001 listed inputs that all name one weight: the probe keeps one real input, the loader counts them
    // all.
    w::GraphParts inputs = base;
    inputs.initializers.push_back(w::float_tensor("w", {1}, {0}));
    for (int i = 0; i < 20'001; ++i) inputs.inputs.push_back(w::value_info("w", w::kFloat, {1}));
    EXPECT_EQ(sentence(model_of(w::graph(inputs))), "too many graph inputs");
}

}  // namespace
}  // namespace vm::faces::graph
