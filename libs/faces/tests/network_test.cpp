// The executor: runs of small graphs with known answers, its refusals before and during a run, the
// profiling line, and concurrent runs giving the bytes of a run alone.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <faces/network.hpp>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "graph_builder.hpp"

namespace vm::faces::net {
namespace {

using test::float_weight;
using test::int_weight;
using test::integer;
using test::ints;
using test::make_graph;
using test::make_node;

// For graphs that Net::create must accept; a test of a refusal at creation calls Net::create
// itself. The graph is moved in, so a caller that needs it afterwards passes a copy.
Net net_of(graph::Graph g) {
    auto n = Net::create(std::move(g));
    EXPECT_TRUE(n) << n.error().sentence;
    return std::move(*n);
}

// The tensor is put together without Tensor::make, so a wrong count or a NaN gets as far as `run`,
// which the refusal tests depend on. Of the outputs, the first is handed back and the others are
// dropped.
Result<Tensor> run_one(const Net& n, Sizes shape, std::vector<float> values) {
    auto r = n.run(Tensor{std::move(shape), std::move(values)});
    if (!r) return vm::unexpected(r.error());
    return std::move(r->front().second);
}

TEST(Net, WindowOperators) {
    // The scales are a weight with one factor per axis, in the order batch, channel, height,
    // width. The empty second name leaves that operand of Resize out.
    const auto resize = [](std::vector<float> s) {
        return net_of(
            make_graph({make_node("Resize", {"x", "", "s"}, {"y"})}, {"y"}, {{"s", float_weight({4}, s)}}));
    };
    auto doubled = run_one(resize({1, 1, 2, 2}), {1, 1, 2, 2}, {1, 2, 3, 4});
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->shape, (Sizes{1, 1, 4, 4}));
    EXPECT_EQ(doubled->data, (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    // The factor 3 is on the width alone, so each value stands three times in its row and the two
    // rows stay two. The next case mixes 3 in height with 2 in width, which would show the two
    // factors being swapped.
    auto tripled = run_one(resize({1, 1, 1, 3}), {1, 1, 2, 2}, {1, 2, 3, 4});
    EXPECT_EQ(tripled->shape, (Sizes{1, 1, 2, 6}));
    EXPECT_EQ(tripled->data, (std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
    auto taller = run_one(resize({1, 1, 3, 2}), {1, 1, 2, 2}, {1, 2, 3, 4});
    EXPECT_EQ(taller->shape, (Sizes{1, 1, 6, 4}));
    EXPECT_EQ(taller->data,
              (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4, 3, 3, 4, 4}));

    const Net pool = net_of(make_graph(
        {make_node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", ints({3, 3})}, {"strides", ints({2, 2})}})},
        {"y"}));
    // A 3 × 3 window by stride 2 fits (5 - 3) / 2 + 1 = 2 times along an axis of 5. On a ramp the
    // largest value of a window is at its lower right, at offsets 12, 14, 22 and 24; the 100 put
    // at offset 0 replaces the 12 and shows that the other corner is looked at too.
    std::vector<float> plane = test::ramp(25);
    plane[0] = 100;  // the largest of the first window only
    auto pooled = run_one(pool, {1, 1, 5, 5}, plane);
    EXPECT_EQ(pooled->shape, (Sizes{1, 1, 2, 2}));
    EXPECT_EQ(pooled->data, (std::vector<float>{100, 14, 22, 24}));

    const Net pool2 = net_of(make_graph(
        {make_node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", ints({2, 2})}, {"strides", ints({2, 2})}})},
        {"y"}));
    // An odd width leaves its last column out; every window's largest value, wherever it sits.
    auto halved = run_one(pool2, {1, 2, 2, 5},
                          {1, 9, 2, 3, 7, -1, 0, 8, -2, 6, -5, -6, -7, -8, -1, -4, -3, -2, -9, -1});
    ASSERT_TRUE(halved);
    EXPECT_EQ(halved->shape, (Sizes{1, 2, 1, 2}));
    // The first window holds 1, 9, -1, 0 and the second 2, 3, 8, -2. The second channel is
    // negative throughout, so a maximum that started from 0 instead of from a value in the window
    // would give 0 here.
    EXPECT_EQ(halved->data, (std::vector<float>{9, 8, -3, -2}));
    // Rows of 11: four windows at a time, then the last one alone, against a plain loop.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> wide(2 * 4 * 11);
    for (auto& v : wide) v = d(rng);
    std::vector<float> largest;
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t oy = 0; oy < 2; ++oy) {
            for (std::size_t ox = 0; ox < 5; ++ox) {
                // The upper left corner of a window; w[11] and w[12] are the row below, as rows
                // are 11 long. For c = 1, oy = 1, ox = 4 the offset is (4 + 2) * 11 + 8 = 74. Five
                // windows cover columns 0 to 9, and column 10 is left out.
                const float* w = wide.data() + (c * 4 + 2 * oy) * 11 + 2 * ox;
                largest.push_back(std::max({w[0], w[1], w[11], w[12]}));
            }
        }
    }
    auto pooled_wide = run_one(pool2, {1, 2, 4, 11}, wide);
    ASSERT_TRUE(pooled_wide);
    EXPECT_EQ(pooled_wide->data, largest);

    const auto reshape = [](std::vector<std::int64_t> to) {
        const auto n = to.size();
        return net_of(
            make_graph({make_node("Reshape", {"x", "s"}, {"y"})}, {"y"}, {{"s", int_weight({n}, to)}}));
    };
    // A 0 keeps the input's size at that position, here 1, and -1 takes what remains: 64 * 7 * 7 =
    // 3136. The data keeps its order.
    auto flat = run_one(reshape({0, -1}), {1, 64, 7, 7}, test::ramp(3136));
    EXPECT_EQ(flat->shape, (Sizes{1, 3136}));
    EXPECT_EQ(flat->data, test::ramp(3136));
    EXPECT_EQ(run_one(reshape({1, -1, 1, 1}), {1, 3136}, test::ramp(3136))->shape, (Sizes{1, 3136, 1, 1}));
}

TEST(Net, RefusalsBeforeAnythingRuns) {
    const Net relu = net_of(make_graph({make_node("Relu", {"x"}, {"y"})}, {"y"}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Too few values, too many values and a NaN share one sentence, so these checks do not tell
    // them apart.
    EXPECT_EQ(run_one(relu, {1, 4}, {1, 2, 3}).error().sentence, "invalid tensor size or non-finite values");
    EXPECT_EQ(run_one(relu, {1, 2}, {1, 2, 3}).error().sentence, "invalid tensor size or non-finite values");
    EXPECT_EQ(run_one(relu, {1, 2}, {1, nan}).error().sentence, "invalid tensor size or non-finite values");

    // Gives the sentence of a run that must fail. The net itself is created without error, because
    // these refusals depend on the input's shape or on weight values and come from `run`. The
    // input is zeros of the right count, so it cannot be what is refused.
    const auto refused_by_inference = [](graph::Node n, std::vector<std::pair<std::string, graph::Weight>> w,
                                         Sizes in) {
        const Net net = net_of(make_graph({std::move(n)}, {"y"}, std::move(w)));
        std::uint64_t count = 1;
        for (const auto s : in) count *= s;
        return run_one(net, in, std::vector<float>(count)).error().sentence;
    };
    EXPECT_EQ(refused_by_inference(make_node("Resize", {"x", "", "s"}, {"y"}),
                                   {{"s", float_weight({4}, {1, 1, 2.5f, 2})}}, {1, 1, 2, 2}),
              "Resize supports whole spatial scales from 1 to 16");
    // 17 is a whole number, so this case is about the upper bound, while the 2.5 above is about
    // wholeness.
    EXPECT_EQ(refused_by_inference(make_node("Resize", {"x", "", "s"}, {"y"}),
                                   {{"s", float_weight({4}, {1, 1, 17, 1})}}, {1, 1, 2, 2}),
              "Resize supports whole spatial scales from 1 to 16");
    // The kernel of 3 fits the width of 5 but not the height of 2; one axis that is too short is
    // enough.
    EXPECT_EQ(refused_by_inference(make_node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", ints({3, 3})}}), {},
                                   {1, 1, 2, 5}),
              "MaxPool kernel exceeds input");
    // 512 values in rows of 3 leave a remainder of 2, so no whole size can stand for the -1.
    EXPECT_EQ(refused_by_inference(make_node("Reshape", {"x", "s"}, {"y"}), {{"s", int_weight({2}, {3, -1})}},
                                   {1, 512}),
              "Reshape does not divide evenly");

    // Operator names are matched with their case, and an unknown one is refused when the net is
    // created, before there is an input.
    auto lower = Net::create(make_graph({make_node("relu", {"x"}, {"y"})}, {"y"}));
    EXPECT_EQ(lower.error(), (NetError{NetError::Kind::Unsupported, "the operator `relu`"}));
}

TEST(Net, ValuesWeightsAndOutputs) {
    // "a" is a graph output that later nodes still read; a float weight is a data input of Add, read
    // (and copied) twice; the graph input is an output as well.
    const Net n = net_of(make_graph({make_node("Add", {"x", "w"}, {"a"}), make_node("Mul", {"a", "w"}, {"b"}),
                                     make_node("Sub", {"a", "b"}, {"c"}), make_node("Sigmoid", {"c"}, {"d"})},
                                    {"a", "d", "x"}, {{"w", float_weight({2}, {1, 2})}}));
    // With x = {3, 4} and w = {1, 2}: a = {4, 6}, b = {4, 12}, c = {0, -6}, and d is the sigmoid
    // of c.
    auto out = n.run(*Tensor::make({1, 2}, {3, 4}));
    ASSERT_TRUE(out) << out.error().sentence;
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[0].first, "a");
    EXPECT_EQ((*out)[0].second.data, (std::vector<float>{4, 6}));
    EXPECT_EQ((*out)[1].first, "d");
    // EXPECT_EQ on floats allows no rounding difference, so the expected value is written with the
    // same steps as the operator is held to: exp of the negated value, plus 1, then the quotient.
    // Another form of the sigmoid could differ in the last bit and fail.
    EXPECT_EQ((*out)[1].second.data[0], 1.0f / (std::exp(-(4.0f - 4.0f)) + 1.0f));
    EXPECT_EQ((*out)[1].second.data[1], 1.0f / (std::exp(-(6.0f - 12.0f)) + 1.0f));
    // The input comes back unchanged although Add has read it, so a node may not work in place on
    // a value that is also an output.
    EXPECT_EQ((*out)[2].second.data, (std::vector<float>{3, 4}));

    // A result that overflows to infinity stops the run at that node.
    const Net blow = net_of(make_graph({make_node("Mul", {"x", "x"}, {"a"}),
                                        make_node("Mul", {"a", "a"}, {"b"}), make_node("Relu", {"b"}, {"c"})},
                                       {"c"}));
    // 1e20 squared is 1e40, above the float limit of about 3.4e38, so the first Mul already
    // overflows. Without a check after that node, the infinity would travel on through the second
    // Mul and Relu.
    EXPECT_EQ(run_one(blow, {1}, {1e20f}).error().sentence, "Mul produced non-finite values");
}

TEST(Net, ProfilingLines) {
    const Net n =
        net_of(make_graph({make_node("Relu", {"x"}, {"a"}), make_node("Transpose", {"a"}, {"b"})}, {"b"}));
    ::setenv("VELMORA_PROFILE", "", 1);
    // stderr is captured around the run alone, and the variable is unset before the first
    // assertion. ASSERT_TRUE leaves the test when it fails, and the variable would otherwise stay
    // set for the tests that follow in this process.
    testing::internal::CaptureStderr();
    auto r = run_one(n, {1, 2, 3}, test::ramp(6));
    const std::string log = testing::internal::GetCapturedStderr();
    ::unsetenv("VELMORA_PROFILE");
    ASSERT_TRUE(r);
    // regex_match has to cover the whole text, so an extra line fails the test, and the line
    // breaks inside the raw string are part of the pattern. The shape shown is that of the node's
    // output: Transpose without `perm` turns [1, 2, 3] into [3, 2, 1].
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[faces-cpu\] layer 0 Relu \[1, 2, 3\]: \d+\.\d{3} ms
\[faces-cpu\] layer 1 Transpose \[3, 2, 1\]: \d+\.\d{3} ms
)"))) << log;
    // The same net runs again without the variable and must write nothing, so profiling cannot be
    // settled once when the net is created.
    testing::internal::CaptureStderr();
    (void)run_one(n, {1, 2, 3}, test::ramp(6));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A small embedder: convolutions of every path, normalisation, PRelu, pooling and a product.
graph::Graph embedder() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    const auto values = [&](std::size_t n) {
        std::vector<float> v(n);
        for (auto& x : v) x = d(rng);
        return v;
    };
    // Variances have to be positive, as normalisation divides by their square root: values from
    // -0.5 to 0.5 are moved to 0.5 to 1.5.
    std::vector<float> var = values(16);
    for (auto& v : var) v = v + 1.0f;
    // For a 48 × 48 picture, the first convolution gives 16 channels of (48 + 2 - 3) / 2 + 1 = 24
    // squared. The depthwise and pointwise ones keep that shape, which lets Add join `c3` with
    // `r1`. Pooling halves it to 12, the average leaves 16 values, and the 8 × 16 matrix of Gemm
    // turns them into the {1, 8} that the test expects.
    return make_graph(
        {make_node("Conv", {"x", "w1", "b1"}, {"c1"},
                   {{"strides", ints({2, 2})}, {"pads", ints({1, 1, 1, 1})}}),
         make_node("BatchNormalization", {"c1", "s", "o", "m", "v"}, {"n1"}),
         make_node("PRelu", {"n1", "p"}, {"r1"}),
         make_node("Conv", {"r1", "dw"}, {"c2"}, {{"group", integer(16)}, {"pads", ints({1, 1, 1, 1})}}),
         make_node("Conv", {"c2", "pw"}, {"c3"}), make_node("Add", {"c3", "r1"}, {"s1"}),
         make_node("MaxPool", {"s1"}, {"m1"}, {{"kernel_shape", ints({2, 2})}, {"strides", ints({2, 2})}}),
         make_node("GlobalAveragePool", {"m1"}, {"g"}), make_node("Flatten", {"g"}, {"f"}),
         make_node("Gemm", {"f", "fc", "fb"}, {"e"}, {{"transB", integer(1)}})},
        {"e"},
        {{"w1", float_weight({16, 3, 3, 3}, values(432))},
         {"b1", float_weight({16}, values(16))},
         {"s", float_weight({16}, values(16))},
         {"o", float_weight({16}, values(16))},
         {"m", float_weight({16}, values(16))},
         {"v", float_weight({16}, var)},
         {"p", float_weight({16, 1, 1}, values(16))},
         {"dw", float_weight({16, 1, 3, 3}, values(144))},
         {"pw", float_weight({16, 16, 1, 1}, values(256))},
         {"fc", float_weight({8, 16}, values(128))},
         {"fb", float_weight({8}, values(8))}},
        {1, 3, 0, 0});
}

TEST(Net, ConcurrentRunsGiveTheBytesOfARunAlone) {
    const Net n = net_of(embedder());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<float> input(3 * 48 * 48);
    for (auto& v : input) v = d(rng);
    auto alone = run_one(n, {1, 3, 48, 48}, input);
    ASSERT_TRUE(alone) << alone.error().sentence;
    EXPECT_EQ(alone->shape, (Sizes{1, 8}));
    constexpr int kThreads = 8;
    // One slot per thread, made before the threads start: no two threads write the same slot and
    // the outer vector does not grow, so no lock is needed. The slots are read after the joins.
    std::vector<std::vector<float>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int rep = 0; rep < 4; ++rep) {
                auto r = run_one(n, {1, 3, 48, 48}, input);
                if (r) results[t] = r->data;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, alone->data);
}

// The graph's nodes run one at a time, each as a graph of its own whose other computed operands are
// weights: nothing is carried in a convolution's output pass. Gives the first output.
Result<Tensor> one_by_one(const graph::Graph& g, const Tensor& input) {
    // Results so far, by name, starting with the graph's input. A node finds its operands here, so
    // the graph must list its nodes with producers before readers.
    std::map<std::string, Tensor> values{{g.inputs[0].name, input}};
    for (const auto& node : g.nodes) {
        graph::Node alone = node;
        std::vector<std::pair<std::string, graph::Weight>> weights(g.weights.begin(), g.weights.end());
        // Starts at 1 because operand 0 is fed as the input of the small graph. A value read twice
        // is split that way: for an Add of `c4` with itself, the first operand is the input and
        // the second a weight with the same data.
        for (std::size_t k = 1; k < node.inputs.size(); ++k) {
            if (const auto it = values.find(node.inputs[k]); it != values.end())
                weights.emplace_back(node.inputs[k], test::float_weight(it->second.shape, it->second.data));
        }
        // `at` throws for an unknown name, so the first operand of a node must be a computed value
        // or the graph's input, not a weight. The graphs passed to this helper keep to that.
        const Tensor& x = values.at(node.inputs[0]);
        alone.inputs[0] = "x";
        auto n = Net::create(make_graph({alone}, {node.outputs[0]}, std::move(weights), x.shape));
        if (!n) return vm::unexpected(n.error());
        auto r = n->run(x);
        if (!r) return vm::unexpected(r.error());
        // Stored under the name used in the full graph, since later nodes look it up by that name.
        // The nodes must have a single output of interest: the first is kept.
        values[node.outputs[0]] = std::move(r->front().second);
    }
    return values.at(g.outputs[0]);
}

TEST(Net, OutputPassGivesTheBytesOfTheOperatorsOneByOne) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const auto values = [&](std::size_t n) {
        std::vector<float> v(n);
        for (auto& x : v) x = d(rng);
        return v;
    };
    // `p` is a prefix for the four weights of one normalisation: "n1" reads n1s, n1o, n1m and n1v,
    // the names that `bn_weights` gives them.
    const auto bn = [&](const std::string& in, const std::string& out, const std::string& p) {
        return make_node("BatchNormalization", {in, p + "s", p + "o", p + "m", p + "v"}, {out});
    };
    const auto bn_weights = [&](const std::string& p, float scale) {
        // Six channels, with variances from 0.5 to 2.5 so that the square root has a positive
        // operand. `scale` multiplies the s weights alone, which lets the test make one
        // normalisation overflow without touching the others.
        std::vector<float> var = values(6);
        for (auto& v : var) v = v + 1.5f;
        std::vector<float> s = values(6);
        for (auto& v : s) v = v * scale;
        return std::vector<std::pair<std::string, graph::Weight>>{{p + "s", float_weight({6}, s)},
                                                                  {p + "o", float_weight({6}, values(6))},
                                                                  {p + "m", float_weight({6}, values(6))},
                                                                  {p + "v", float_weight({6}, var)}};
    };
    const test::AttrList same{{"pads", ints({1, 1, 1, 1})}};
    // Every step after a convolution (normalisation, Relu, PRelu, a sum with an earlier value), and
    // convolutions whose result is also an output or is read twice by the next node (nothing carried).
    const auto graph_with = [&](float scale) {
        std::vector<std::pair<std::string, graph::Weight>> w{
            {"w1", float_weight({6, 4, 3, 3}, values(216))}, {"b1", float_weight({6}, values(6))},
            {"dw", float_weight({6, 1, 3, 3}, values(54))},  {"p", float_weight({6, 1, 1}, values(6))},
            {"pw", float_weight({6, 6, 1, 1}, values(36))},  {"w4", float_weight({6, 6, 3, 3}, values(324))}};
        for (const auto& p : {"n1", "n2", "n3"}) {
            // `p` is a plain C string here, so it is made a std::string to compare its text and
            // not its address. The last normalisation alone gets the given scale. The weights are
            // drawn afresh in each call, so two graphs from this lambda differ in more than that
            // scale.
            auto more = bn_weights(p, std::string(p) == "n3" ? scale : 1.0f);
            w.insert(w.end(), more.begin(), more.end());
        }
        // The profile checks below go by position in this list. Convolutions are layers 0, 3, 6,
        // 10 and 12. Layer 0 can carry 1 and 2, layer 3 can carry 4 and 5, and layer 6 can carry
        // 7, 8 and 9, where 8 adds the earlier `r1`. Layer 11 reads `c4` twice and `c5` is an
        // output, so 11 and 13 must run by themselves. Moving a node shifts the numbers.
        return make_graph(
            {make_node("Conv", {"x", "w1", "b1"}, {"c1"}, same), bn("c1", "a1", "n1"),
             make_node("Relu", {"a1"}, {"r1"}),
             make_node("Conv", {"r1", "dw"}, {"c2"}, {{"group", integer(6)}, {"pads", ints({1, 1, 1, 1})}}),
             bn("c2", "a2", "n2"), make_node("PRelu", {"a2", "p"}, {"r2"}),
             make_node("Conv", {"r2", "pw"}, {"c3"}), bn("c3", "a3", "n3"),
             make_node("Add", {"r1", "a3"}, {"s3"}), make_node("Relu", {"s3"}, {"r3"}),
             make_node("Conv", {"r3", "w4"}, {"c4"}, same), make_node("Add", {"c4", "c4"}, {"d4"}),
             make_node("Conv", {"d4", "pw"}, {"c5"}), make_node("Relu", {"c5"}, {"y"})},
            {"y", "c5"}, std::move(w), {1, 4, 0, 0});
    };
    const graph::Graph g = graph_with(1.0f);
    const Tensor x = *Tensor::make({1, 4, 13, 11}, values(4 * 13 * 11));
    const Net n = net_of(g);
    ::setenv("VELMORA_PROFILE", "", 1);
    testing::internal::CaptureStderr();
    // `y` is the first output and `c5` the second; the comparison with `one_by_one` below is on
    // `y`.
    auto fused = n.run(x);
    const std::string log = testing::internal::GetCapturedStderr();
    ::unsetenv("VELMORA_PROFILE");
    ASSERT_TRUE(fused) << fused.error().sentence;
    const auto alone = one_by_one(g, x);
    ASSERT_TRUE(alone) << alone.error().sentence;
    EXPECT_EQ((*fused)[0].second.data, alone->data);
    // The two lines are searched for as one text, so they must also follow each other directly in
    // the log.
    EXPECT_NE(log.find("layer 1 BatchNormalization [1, 6, 13, 11]: in the output pass of layer 0\n"
                       "[faces-cpu] layer 2 Relu [1, 6, 13, 11]: in the output pass of layer 0\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("layer 9 Relu [1, 6, 13, 11]: in the output pass of layer 6\n"), std::string::npos)
        << log;
    // A time in place of "in the output pass" shows that the node ran on its own.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(layer 11 Add \[1, 6, 13, 11\]: \d+\.\d{3} ms)"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(layer 13 Relu \[1, 6, 13, 11\]: \d+\.\d{3} ms)")))
        << log;

    // A non-finite value is named after the operator that made it, as in a run one by one, even when
    // a later step of the same pass would also overflow.
    const Net blow = net_of(graph_with(1e38f));
    std::vector<float> large = x.data;
    // Inputs of up to 1e5 leave the early convolutions far below the float limit, but the last
    // normalisation multiplies by scales of up to 1e38 and overflows. The Add and Relu after it
    // are in the same pass, and neither may take the blame.
    for (auto& v : large) v = v * 1e5f;
    const auto normalised = blow.run(*Tensor::make(x.shape, large));
    ASSERT_FALSE(normalised);
    EXPECT_EQ(normalised.error().sentence, "BatchNormalization produced non-finite values");
    // 3e38 is finite, so the input is accepted, but it is close to the limit of about 3.4e38. A
    // window of the first convolution sums 4 * 3 * 3 = 36 weighted copies of it and can pass that
    // limit before a normalisation is reached.
    const auto convolved = blow.run(*Tensor::make(x.shape, std::vector<float>(x.data.size(), 3e38f)));
    ASSERT_FALSE(convolved);
    EXPECT_EQ(convolved.error().sentence, "Conv produced non-finite values");
}

// A 2 × 2 MaxPool by stride 2 after a convolution of several channels per group is done in its output
// pass, two rows at a time, with MaxPool's bytes: rows split between column blocks, odd sizes, a
// pointwise convolution, and a depthwise one whose pooling runs on its own.
TEST(Net, OutputPassPoolsWithTheBytesOfMaxPool) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const auto values = [&](std::size_t n) {
        std::vector<float> v(n);
        for (auto& x : v) x = d(rng);
        return v;
    };
    std::vector<float> var = values(6);
    for (auto& v : var) v = v + 1.5f;
    const test::AttrList pool{{"kernel_shape", ints({2, 2})}, {"strides", ints({2, 2})}};
    // By position: convolutions are layers 0, 4 and 6, and their pools are layers 3, 5 and 7. The
    // first pool comes after a normalisation and a Relu, the second directly after the pointwise
    // convolution, the third after the depthwise one, which has one channel per group.
    const graph::Graph g = make_graph(
        {make_node("Conv", {"x", "w1", "b1"}, {"c1"}, {{"pads", ints({1, 1, 1, 1})}}),
         make_node("BatchNormalization", {"c1", "s", "o", "m", "v"}, {"n1"}),
         make_node("Relu", {"n1"}, {"r1"}), make_node("MaxPool", {"r1"}, {"p1"}, pool),
         make_node("Conv", {"p1", "pw"}, {"c2"}), make_node("MaxPool", {"c2"}, {"p2"}, pool),
         make_node("Conv", {"p2", "dw"}, {"c3"}, {{"group", integer(6)}, {"pads", ints({1, 1, 1, 1})}}),
         make_node("MaxPool", {"c3"}, {"p3"}, pool)},
        {"p3"},
        {{"w1", float_weight({6, 4, 3, 3}, values(216))},
         {"b1", float_weight({6}, values(6))},
         {"s", float_weight({6}, values(6))},
         {"o", float_weight({6}, values(6))},
         {"m", float_weight({6}, values(6))},
         {"v", float_weight({6}, var)},
         {"pw", float_weight({6, 6, 1, 1}, values(36))},
         {"dw", float_weight({6, 1, 3, 3}, values(54))}},
        {1, 4, 0, 0});
    const Net n = net_of(g);
    // The 3 × 3 convolutions are padded by 1 and keep the size, so the pools alone shrink it,
    // rounding down. 40 × 38 goes to 20 × 19, 10 × 9 and 5 × 4; 13 × 11 goes to 6 × 5, 3 × 2 and 1
    // × 1. Both cases drop a last row or column somewhere on the way.
    struct Row {
        Sizes input, output;
        const char* pooled_in_pass;  // the first pool's profile line
    } rows[] = {
        {{1, 4, 40, 38}, {1, 6, 5, 4}, "layer 3 MaxPool [1, 6, 20, 19]: in the output pass of layer 0\n"},
        {{1, 4, 13, 11}, {1, 6, 1, 1}, "layer 3 MaxPool [1, 6, 6, 5]: in the output pass of layer 0\n"},
    };
    for (const auto& r : rows) {
        std::uint64_t count = 1;
        for (const auto s : r.input) count *= s;
        const Tensor x = *Tensor::make(r.input, values(count));
        ::setenv("VELMORA_PROFILE", "", 1);
        testing::internal::CaptureStderr();
        auto fused = n.run(x);
        const std::string log = testing::internal::GetCapturedStderr();
        ::unsetenv("VELMORA_PROFILE");
        ASSERT_TRUE(fused) << fused.error().sentence;
        const auto alone = one_by_one(g, x);
        ASSERT_TRUE(alone) << alone.error().sentence;
        EXPECT_EQ((*fused)[0].second.shape, r.output);
        EXPECT_EQ((*fused)[0].second.data, alone->data) << sizes_text(r.input);
        EXPECT_NE(log.find(r.pooled_in_pass), std::string::npos) << log;
        // A convolution that carries a pool still has a timed line of its own. The height and
        // width are left open in the pattern, so this does not fix whether the size shown is the
        // one before or after pooling.
        EXPECT_TRUE(std::regex_search(log, std::regex(R"(layer 0 Conv \[1, 6, \d+, \d+\]: \d+\.\d{3} ms)")))
            << log;
        // This asks for a line about layer 5 and leaves open whether it was carried; the next
        // check asks for a time on layer 7, so the pool after the depthwise convolution must have
        // run alone.
        EXPECT_NE(log.find("layer 5 MaxPool"), std::string::npos) << log;
        EXPECT_TRUE(
            std::regex_search(log, std::regex(R"(layer 7 MaxPool \[1, 6, \d+, \d+\]: \d+\.\d{3} ms)")))
            << log;
    }
}

}  // namespace
}  // namespace vm::faces::net
