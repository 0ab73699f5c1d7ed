// The reader against graphs made by the test writer: one row per refusal, and the operations it
// builds from an accepted graph.

#include <gtest/gtest.h>

#include <cstring>
#include <denoise/onnx.hpp>

#include "onnx_writer.hpp"

namespace {

namespace w = vm::onnx_test;
namespace onnx = vm::denoise::onnx;
namespace net = vm::denoise::net;
using vm::denoise::NetError;

// The value is 0.25 for each number. The rows that use it depend on counts and shapes, and a
// finite value keeps the weights from being refused for what they hold.
std::vector<float> ones(std::size_t n) {
    return std::vector<float>(n, 0.25f);
}

// Fills the tensor with exactly as many numbers as its dimensions ask for: {12, 4, 1, 1} gives 48.
// The dimensions must not be negative here, because they are cast to an unsigned type; tensors
// with damaged sizes or data are built by hand in the test.
w::Proto weights(std::string_view name, std::vector<std::int64_t> dims) {
    std::size_t n = 1;
    for (auto d : dims) n *= static_cast<std::size_t>(d);
    return w::float_tensor(name, dims, ones(n));
}

// x (4 channels) → nodes → y, with the given initialisers.
w::GraphParts parts(std::vector<w::Proto> nodes, std::vector<w::Proto> inits,
                    std::vector<w::Dim> input = {1, 4, std::string("H"), std::string("W")}) {
    // Height and width can stay names, but the channel count of the input has to be a number for
    // the reader to accept it. The graph's output is called y, so the last node of an accepted
    // network must write y.
    return {std::move(nodes),
            std::move(inits),
            {w::value_info("x", w::kFloat, input)},
            {w::value_info("y", w::kFloat, {1, 3, std::string("H"), std::string("W")})}};
}

// The default output name makes this the last layer of the graph. Block size 2 turns 12 channels
// into 3 at twice the width and height. The mode is written out because the ONNX default is DCR,
// and the reader takes only CRD.
w::Proto d2s(std::string in, std::string out = "y") {
    return w::node("DepthToSpace", {std::move(in)}, {std::move(out)},
                   {w::attr_int("blocksize", 2), w::attr_string("mode", "CRD")});
}

// Conv 1 × 1 from 4 to 12 channels with weights "w1" and bias "b1" reading `in`.
w::Proto conv1(std::string in, std::string out, std::vector<w::Proto> attrs = {}) {
    // Pads and strides are left out: a 1 × 1 kernel keeps the size without padding, and the
    // default stride is 1.
    return w::node("Conv", {std::move(in), "w1", "b1"}, {std::move(out)}, std::move(attrs));
}

// Weights are ordered output channels, input channels, height, width. The 12 outputs suit the
// depth-to-space that follows, which needs a multiple of 4.
std::vector<w::Proto> conv1_weights() {
    return {weights("w1", {12, 4, 1, 1}), weights("b1", {12})};
}

// Takes the same way as a model file, from bytes through the decoder to the network, but without a
// file. The decoded graph points into `bytes`, so the network has to be built from it before this
// function returns.
vm::expected<net::Net, NetError> read(const w::GraphParts& p) {
    const std::string bytes = w::model(w::graph(p)).data();
    auto g = vm::denoise::onnx_proto::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // A refusal by the decoder is passed on, so a row that fails too early shows the decoder's
    // text instead of the one it expects.
    if (!g) return vm::unexpected(g.error());
    return onnx::read_graph(*g);
}

// Gives "accepted" or the full text with its lead-in, so that a row also tells an invalid file
// from one that is valid but cannot be run.
std::string outcome(const w::GraphParts& p) {
    auto n = read(p);
    return n ? "accepted" : n.error().text();
}

// Adds the lead-in for a graph that is well formed but outside what the runners can do.
std::string unsupported(std::string s) {
    return NetError::unsupported(std::move(s)).text();
}

// Adds the lead-in for a graph that contradicts itself or is damaged.
std::string invalid(std::string s) {
    return NetError::invalid(std::move(s)).text();
}

TEST(DenoiseOnnxRead, RefusalRows) {
    const auto base = conv1_weights();
    // Appends to a copy of the base weights, so one row's additions do not reach another. Adding a
    // second b1 this way makes the row with duplicate names.
    auto with = [&](std::vector<w::Proto> extra) {
        auto all = base;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const w::Proto pool = w::node("MaxPool", {"x"}, {"p"},
                                  {w::attr_ints("kernel_shape", {2, 2}), w::attr_ints("strides", {2, 2})});
    const w::Proto up = w::node("ConvTranspose", {"p", "u", "ub"}, {"q"},
                                {w::attr_ints("kernel_shape", {2, 2}), w::attr_ints("strides", {2, 2})});
    const std::vector<w::Proto> up_weights{weights("u", {4, 4, 2, 2}), weights("ub", {4})};
    // Builds x → max-pool → transposed convolution → 1 × 1 convolution → depth-to-space, with the
    // transposed convolution's attributes left to the row. The pool comes first so that the
    // transposed convolution leads back to the resolution of the input, which depth-to-space then
    // doubles.
    auto up_with = [&](std::vector<w::Proto> attrs, std::vector<std::int64_t> dims = {4, 4, 2, 2}) {
        return std::vector<w::Proto>{pool,
                                     w::node("ConvTranspose", {"p", "u", "ub"}, {"q"}, std::move(attrs)),
                                     conv1("q", "c"), d2s("c")};
        (void)dims;
    };
    // Weights for that chain. A row changes the shape of `u` here, for example to a 3 × 3 kernel,
    // while the bias keeps its 4 values.
    auto up_inits = [&](std::vector<std::int64_t> dims = {4, 4, 2, 2}) {
        return with({weights("u", dims), weights("ub", {4})});
    };
    w::GraphParts two_inputs = parts({conv1("x", "c"), d2s("c")}, base);
    // No initializer is called z, so it counts as a second real input.
    two_inputs.inputs.push_back(w::value_info("z", w::kFloat, {1, 4, 8, 8}));
    w::GraphParts no_output = parts({conv1("x", "c"), d2s("c")}, base);
    no_output.outputs.clear();
    w::GraphParts weights_as_inputs = parts({conv1("x", "c"), d2s("c")}, base);
    // An input that shares its name with an initializer is a weight and not a second input, so x
    // remains the only real one and the graph is accepted.
    weights_as_inputs.inputs.push_back(w::value_info("w1", w::kFloat, {12, 4, 1, 1}));
    // Dimensions 12 × 4 × 1 × 1 and type float, with the 48 numbers given twice: in float_data
    // (field 4) and in raw_data (field 9). Either alone would have the right size of 192 bytes, so
    // the refusal comes from having both.
    const w::Proto both_data = w::Proto()
                                   .varint(1, 12)
                                   .varint(1, 4)
                                   .varint(1, 1)
                                   .varint(1, 1)
                                   .varint(2, 1)
                                   .bytes(8, "w1")
                                   .bytes(4, std::string(48 * 4, '\0'))
                                   .bytes(9, std::string(48 * 4, '\0'));
    // Ten bytes are two and a half floats, so the data cannot be split into whole numbers.
    const w::Proto ten_raw =
        w::Proto().varint(1, 12).varint(2, 1).bytes(8, "w1").bytes(9, std::string(10, '\0'));
    // The dimensions multiply to 2^28 numbers and no data is given. The expected text is about the
    // count, which shows that the dimensions are judged before the data is compared with them.
    const w::Proto huge =
        w::Proto().varint(1, 16384).varint(1, 16384).varint(1, 1).varint(1, 1).varint(2, 1).bytes(8, "w1");
    // Cast to unsigned, -1 has all 64 bits set, which is how protobuf writes a negative int64. The
    // decoder accepts it, and the reader of the graph refuses the size.
    const w::Proto negative =
        w::Proto().varint(1, static_cast<std::uint64_t>(-1)).varint(2, 1).bytes(8, "w1");
    // The rows are variations of small networks like the first one, because the reader reports a
    // single refusal and a second fault could hide the one meant.
    const struct {
        const char* name;
        // Attributes that are left out count with their ONNX defaults. A transposed convolution or
        // max-pool without strides therefore has stride 1 and is refused, and a 3 × 3 convolution
        // without pads would shrink its input. Automatic padding is refused even beside fitting
        // pads.
        w::GraphParts graph;
        // A Concat is not a layer of its own but a join for the convolution that reads it, so a
        // max-pool or transposed convolution reading its result is told that nothing makes it. A
        // LeakyRelu is likewise taken into the convolution before it, unless something else reads
        // that convolution too. It is then treated as an operator on its own, where an unknown
        // attribute is reported before the operator's name. The last row passes the reader's own
        // checks and is refused with the layer message of the network.
        std::string expected;
    } rows[] = {
        {"the smallest network", parts({conv1("x", "c"), d2s("c")}, base), "accepted"},
        {"weights listed as inputs", weights_as_inputs, "accepted"},
        {"duplicate initializers", parts({conv1("x", "c"), d2s("c")}, with({weights("b1", {12})})),
         invalid("duplicate initializer names")},
        {"two real inputs", two_inputs, unsupported("not one input and one output")},
        {"no output", no_output, unsupported("not one input and one output")},
        {"named channels", parts({conv1("x", "c"), d2s("c")}, base, {1, std::string("C"), 8, 8}),
         unsupported("the input's channel count is not written in the file")},
        {"two outputs of a node", parts({w::node("Conv", {"x", "w1", "b1"}, {"c", "d"}), d2s("c")}, base),
         invalid("a layer has missing, repeated or multiple outputs")},
        {"repeated output", parts({conv1("x", "c"), conv1("x", "c"), d2s("c")}, base),
         invalid("a layer has missing, repeated or multiple outputs")},
        {"Relu", parts({conv1("x", "c"), w::node("Relu", {"c"}, {"r"}), d2s("r")}, base),
         unsupported("the `Relu` operator")},
        {"an operator with attributes",
         parts({w::node("Gemm", {"x"}, {"g"}, {w::attr_int("transA", 1)}), d2s("g")}, base),
         unsupported("an unknown operator attribute")},
        {"an unknown Conv attribute", parts({conv1("x", "c", {w::attr_int("foo", 1)}), d2s("c")}, base),
         unsupported("an unknown operator attribute")},
        {"kernel shape against 1 × 1 weights",
         parts({conv1("x", "c", {w::attr_ints("kernel_shape", {3, 3})}), d2s("c")}, base),
         invalid("kernel shape does not match the weights")},
        {"3 × 3 without pads",
         parts({w::node("Conv", {"x", "w3"}, {"c"}), d2s("c")}, {weights("w3", {12, 4, 3, 3})}),
         unsupported("a convolution that is not padded to keep its size")},
        {"3 × 3 with pads 1",
         parts({w::node("Conv", {"x", "w3"}, {"c"}, {w::attr_ints("pads", {1, 1, 1, 1})}), d2s("c")},
               {weights("w3", {12, 4, 3, 3})}),
         "accepted"},
        {"auto_pad SAME_UPPER",
         parts({w::node("Conv", {"x", "w3"}, {"c"},
                        {w::attr_ints("pads", {1, 1, 1, 1}), w::attr_string("auto_pad", "SAME_UPPER")}),
                d2s("c")},
               {weights("w3", {12, 4, 3, 3})}),
         unsupported("a convolution that is not padded to keep its size")},
        {"group 2", parts({conv1("x", "c", {w::attr_int("group", 2)}), d2s("c")}, base),
         unsupported("a convolution with strides, dilation or groups")},
        {"transposed without strides", parts(up_with({}), up_inits()),
         unsupported("a transposed convolution other than 2 × 2 with stride 2")},
        {"transposed 2 × 2 stride 2", parts(up_with({w::attr_ints("strides", {2, 2})}), up_inits()),
         "accepted"},
        {"transposed 3 × 3", parts(up_with({w::attr_ints("strides", {2, 2})}), up_inits({4, 4, 3, 3})),
         unsupported("a transposed convolution other than 2 × 2 with stride 2")},
        {"transposed auto padding",
         parts(up_with({w::attr_ints("strides", {2, 2}), w::attr_string("auto_pad", "VALID")}), up_inits()),
         unsupported("transposed convolution auto padding")},
        {"transposed kernel shape",
         parts(up_with({w::attr_ints("strides", {2, 2}), w::attr_ints("kernel_shape", {3, 3})}), up_inits()),
         invalid("transposed kernel shape does not match the weights")},
        {"max-pool without strides",
         parts({w::node("MaxPool", {"x"}, {"p"}, {w::attr_ints("kernel_shape", {2, 2})}),
                w::node("ConvTranspose", {"p", "u", "ub"}, {"q"}, {w::attr_ints("strides", {2, 2})}),
                conv1("q", "c"), d2s("c")},
               up_inits()),
         unsupported("a max-pool other than 2 × 2 with stride 2")},
        {"max-pool ceil_mode 1",
         parts({w::node("MaxPool", {"x"}, {"p"},
                        {w::attr_ints("kernel_shape", {2, 2}), w::attr_ints("strides", {2, 2}),
                         w::attr_int("ceil_mode", 1)}),
                d2s("p")},
               base),
         unsupported("a max-pool other than 2 × 2 with stride 2")},
        {"depth-to-space without mode",
         parts({conv1("x", "c"), w::node("DepthToSpace", {"c"}, {"y"}, {w::attr_int("blocksize", 2)})}, base),
         unsupported("depth-to-space other than block size 2 in CRD order")},
        {"Concat axis -3",
         parts({w::node("Concat", {"x", "x"}, {"j"}, {w::attr_int("axis", -3)}), conv1("j", "c"), d2s("c")},
               base),
         unsupported("Concat on another axis than the channels")},
        {"Concat of three",
         parts(
             {w::node("Concat", {"x", "x", "x"}, {"j"}, {w::attr_int("axis", 1)}), conv1("j", "c"), d2s("c")},
             base),
         unsupported("Concat of other than two tensors")},
        {"Concat into a transposed convolution",
         parts(
             {w::node("Concat", {"x", "x"}, {"j"}, {w::attr_int("axis", 1)}),
              w::node("ConvTranspose", {"j", "u", "ub"}, {"q"}, {w::attr_ints("strides", {2, 2})}), d2s("q")},
             up_inits({8, 12, 2, 2})),
         invalid("`ConvTranspose` reads `j`, which nothing makes")},
        {"Concat of an unknown tensor",
         parts({w::node("Concat", {"x", "nope"}, {"j"}, {w::attr_int("axis", 1)}), conv1("j", "c"), d2s("c")},
               base),
         invalid("`Concat` reads `nope`, which nothing makes")},
        {"Concat read by nothing",
         parts({w::node("Concat", {"x", "x"}, {"j"}, {w::attr_int("axis", 1)}), conv1("x", "c"), d2s("c"),
                w::node("MaxPool", {"j"}, {"p"},
                        {w::attr_ints("kernel_shape", {2, 2}), w::attr_ints("strides", {2, 2})})},
               base),
         invalid("`MaxPool` reads `j`, which nothing makes")},
        {"a branch after the output",
         parts({conv1("x", "c"), d2s("c"),
                w::node("MaxPool", {"c"}, {"p"},
                        {w::attr_ints("kernel_shape", {2, 2}), w::attr_ints("strides", {2, 2})})},
               base),
         unsupported("the output is not the last layer")},
        {"LeakyRelu alone", parts({conv1("x", "c"), d2s("c", "d"), w::node("LeakyRelu", {"d"}, {"y"})}, base),
         unsupported("the `LeakyRelu` operator")},
        {"LeakyRelu after a Conv read twice",
         parts(
             {conv1("x", "c"), w::node("LeakyRelu", {"c"}, {"l"}, {w::attr_float("alpha", 0.2f)}), d2s("c")},
             base),
         unsupported("an unknown operator attribute")},
        {"LeakyRelu with another attribute",
         parts({conv1("x", "c"), w::node("LeakyRelu", {"c"}, {"l"}, {w::attr_float("beta", 0.2f)}), d2s("l")},
               base),
         invalid("malformed LeakyRelu")},
        {"Conv without weights", parts({w::node("Conv", {"x"}, {"c"}), d2s("c")}, base),
         invalid("`Conv` without its weights")},
        {"computed weights", parts({w::node("Conv", {"x", "x"}, {"c"}), d2s("c")}, base),
         unsupported("weights that are computed (`x`)")},
        {"int64 weights",
         parts({w::node("Conv", {"x", "i"}, {"c"}), d2s("c")},
               {w::int64_tensor("i", {12, 4, 1, 1}, std::vector<std::int64_t>(48, 1))}),
         unsupported("weights that are not 32-bit floats")},
        {"negative size", parts({w::node("Conv", {"x", "w1"}, {"c"}), d2s("c")}, {negative}),
         invalid("a tensor with a negative or huge size")},
        {"too many numbers", parts({w::node("Conv", {"x", "w1"}, {"c"}), d2s("c")}, {huge}),
         invalid("a tensor with too many numbers")},
        {"raw and float data", parts({w::node("Conv", {"x", "w1"}, {"c"}), d2s("c")}, {both_data}),
         invalid("ambiguous or truncated tensor data")},
        {"raw data of 10 bytes", parts({w::node("Conv", {"x", "w1"}, {"c"}), d2s("c")}, {ten_raw}),
         invalid("ambiguous or truncated tensor data")},
        {"fewer numbers than dimensions",
         parts({w::node("Conv", {"x", "w1"}, {"c"}), d2s("c")},
               {w::float_tensor("w1", {12, 4, 1, 1}, ones(47))}),
         invalid("tensor data does not match its dimensions")},
        {"a bias of two dimensions",
         parts({conv1("x", "c"), d2s("c")}, {weights("w1", {12, 4, 1, 1}), weights("b1", {12, 1})}),
         invalid("a bias tensor must be a nonempty vector")},
        {"three-dimensional weights",
         parts({w::node("Conv", {"x", "w1"}, {"c"}), d2s("c")}, {weights("w1", {12, 4, 1})}),
         invalid("a weight tensor that is not four-dimensional")},
        {"a 3 × 5 kernel",
         parts({w::node("Conv", {"x", "w1"}, {"c"}), d2s("c")}, {weights("w1", {12, 4, 3, 5})}),
         unsupported("a 3 × 5 convolution")},
        {"channels that do not chain", parts({conv1("x", "c"), d2s("c")}, base, {1, 3, 8, 8}),
         invalid("layer 0: a convolution of 4 to 12 channels with a 1-wide kernel does not fit")},
    };
    // EXPECT lets the later rows run after a failure, and the name tells which graph was meant.
    for (const auto& row : rows) EXPECT_EQ(outcome(row.graph), row.expected) << row.name;
}

TEST(DenoiseOnnxRead, BuildsOperationsWithJoinsAndSlopes) {
    // x → Conv 3 × 3 (4 → 4) + LeakyRelu without alpha → Concat(x, a) → Conv 1 × 1 (8 → 12) + LeakyRelu
    // 0.2 → DepthToSpace.
    const auto n = read(parts(
        {w::node("Conv", {"x", "wa"}, {"a0"}, {w::attr_ints("pads", {1, 1, 1, 1})}),
         w::node("LeakyRelu", {"a0"}, {"a"}), w::node("Concat", {"a", "x"}, {"j"}, {w::attr_int("axis", 1)}),
         w::node("Conv", {"j", "wb", "bb"}, {"b0"}),
         w::node("LeakyRelu", {"b0"}, {"b"}, {w::attr_float("alpha", 0.2f)}), d2s("b")},
        {weights("wa", {4, 4, 3, 3}), weights("wb", {12, 8, 1, 1}), weights("bb", {12})}));
    // The rest of the test reads the network, so a refusal stops here and shows its text.
    ASSERT_TRUE(n) << n.error().text();
    // Six nodes become three operations: each LeakyRelu turns into the slope of the convolution
    // before it, and the Concat turns into the second input of the convolution after it.
    ASSERT_EQ(n->ops().size(), 3u);
    const auto& first = std::get<net::Conv>(n->ops()[0]);
    // 0.01 is the ONNX default for alpha, used because the node does not give one.
    EXPECT_EQ(first.slope, 0.01f);
    EXPECT_EQ(first.kernel, 3u);
    // The node names no bias, so the reader fills in one zero for each of the 4 output channels.
    EXPECT_EQ(first.bias, std::vector<float>(4, 0.0f));
    const auto& second = std::get<net::Conv>(n->ops()[1]);
    // The order of the Concat's inputs is kept, since the weights depend on it: first `a`, which
    // is tensor 1, then the network's input x, which is tensor 0.
    EXPECT_EQ(second.input, 1u);
    EXPECT_EQ(second.joined, 0u);
    EXPECT_EQ(second.slope, 0.2f);
    // The count covers both joined tensors, 4 + 4 channels.
    EXPECT_EQ(second.in_channels, 8u);
    // Tensor 2 is the output of the second convolution. The nodes taken into others get no tensor
    // number, so the numbering follows the three operations and not the six nodes.
    EXPECT_EQ(std::get<net::DepthToSpace>(n->ops()[2]).input, 2u);
    EXPECT_EQ(n->in_channels(), 4u);
}

TEST(DenoiseOnnxRead, FileErrors) {
    auto missing = onnx::read("/nonexistent/denoise/model.onnx");
    ASSERT_FALSE(missing);
    // The message is the system's own text for a missing file, behind the lead-in of an invalid
    // network.
    EXPECT_EQ(missing.error(), NetError::invalid("No such file or directory"));
}

TEST(DenoiseOnnxRead, FloatsAreLittleEndian) {
    // Read with the lowest byte first, the two groups are 0x3f800000 and 0xc0000000, which are 1.0
    // and -2.0 as 32-bit floats. The other byte order would give different numbers.
    const std::uint8_t raw[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0};
    EXPECT_EQ(onnx::floats(raw), (std::vector<float>{1.0f, -2.0f}));
    const std::vector<onnx::Initializers::mapped_type> none;
    (void)none;
    // Weights need exactly four dimensions, so five are refused even though each is small.
    const std::int64_t five[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(onnx::four(five));
    // One above 2^20, the largest size taken for a dimension; the list after this one ends exactly
    // at that size and passes.
    const std::int64_t big[] = {1, 1, 1, 1'048'577};
    EXPECT_FALSE(onnx::four(big));
    const std::int64_t ok[] = {1, 1, 1, 1'048'576};
    EXPECT_TRUE(onnx::four(ok));
}

}  // namespace
