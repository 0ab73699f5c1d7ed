// The executor: runs of small graphs with known answers, its refusals before and during a run, the
// profiling line, and concurrent runs giving the bytes of a run alone.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <faces/network.hpp>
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

Net net_of(graph::Graph g) {
    auto n = Net::create(std::move(g));
    EXPECT_TRUE(n) << n.error().sentence;
    return std::move(*n);
}

Result<Tensor> run_one(const Net& n, Sizes shape, std::vector<float> values) {
    auto r = n.run(Tensor{std::move(shape), std::move(values)});
    if (!r) return vm::unexpected(r.error());
    return std::move(r->front().second);
}

TEST(Net, WindowOperators) {
    const auto resize = [](std::vector<float> s) {
        return net_of(
            make_graph({make_node("Resize", {"x", "", "s"}, {"y"})}, {"y"}, {{"s", float_weight({4}, s)}}));
    };
    auto doubled = run_one(resize({1, 1, 2, 2}), {1, 1, 2, 2}, {1, 2, 3, 4});
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->shape, (Sizes{1, 1, 4, 4}));
    EXPECT_EQ(doubled->data, (std::vector<float>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    auto tripled = run_one(resize({1, 1, 1, 3}), {1, 1, 2, 2}, {1, 2, 3, 4});
    EXPECT_EQ(tripled->shape, (Sizes{1, 1, 2, 6}));
    EXPECT_EQ(tripled->data, (std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));

    const Net pool = net_of(make_graph(
        {make_node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", ints({3, 3})}, {"strides", ints({2, 2})}})},
        {"y"}));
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
    EXPECT_EQ(halved->data, (std::vector<float>{9, 8, -3, -2}));

    const auto reshape = [](std::vector<std::int64_t> to) {
        const auto n = to.size();
        return net_of(
            make_graph({make_node("Reshape", {"x", "s"}, {"y"})}, {"y"}, {{"s", int_weight({n}, to)}}));
    };
    auto flat = run_one(reshape({0, -1}), {1, 64, 7, 7}, test::ramp(3136));
    EXPECT_EQ(flat->shape, (Sizes{1, 3136}));
    EXPECT_EQ(flat->data, test::ramp(3136));
    EXPECT_EQ(run_one(reshape({1, -1, 1, 1}), {1, 3136}, test::ramp(3136))->shape, (Sizes{1, 3136, 1, 1}));
}

TEST(Net, RefusalsBeforeAnythingRuns) {
    const Net relu = net_of(make_graph({make_node("Relu", {"x"}, {"y"})}, {"y"}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(run_one(relu, {1, 4}, {1, 2, 3}).error().sentence, "invalid tensor size or non-finite values");
    EXPECT_EQ(run_one(relu, {1, 2}, {1, 2, 3}).error().sentence, "invalid tensor size or non-finite values");
    EXPECT_EQ(run_one(relu, {1, 2}, {1, nan}).error().sentence, "invalid tensor size or non-finite values");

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
    EXPECT_EQ(refused_by_inference(make_node("Resize", {"x", "", "s"}, {"y"}),
                                   {{"s", float_weight({4}, {1, 1, 17, 1})}}, {1, 1, 2, 2}),
              "Resize supports whole spatial scales from 1 to 16");
    EXPECT_EQ(refused_by_inference(make_node("MaxPool", {"x"}, {"y"}, {{"kernel_shape", ints({3, 3})}}), {},
                                   {1, 1, 2, 5}),
              "MaxPool kernel exceeds input");
    EXPECT_EQ(refused_by_inference(make_node("Reshape", {"x", "s"}, {"y"}), {{"s", int_weight({2}, {3, -1})}},
                                   {1, 512}),
              "Reshape does not divide evenly");

    auto lower = Net::create(make_graph({make_node("relu", {"x"}, {"y"})}, {"y"}));
    EXPECT_EQ(lower.error(), (NetError{NetError::Kind::Unsupported, "the operator `relu`"}));
}

TEST(Net, ValuesWeightsAndOutputs) {
    // "a" is a graph output that later nodes still read; a float weight is a data input of Add, read
    // (and copied) twice; the graph input is an output as well.
    const Net n = net_of(make_graph({make_node("Add", {"x", "w"}, {"a"}), make_node("Mul", {"a", "w"}, {"b"}),
                                     make_node("Sub", {"a", "b"}, {"c"}), make_node("Sigmoid", {"c"}, {"d"})},
                                    {"a", "d", "x"}, {{"w", float_weight({2}, {1, 2})}}));
    auto out = n.run(*Tensor::make({1, 2}, {3, 4}));
    ASSERT_TRUE(out) << out.error().sentence;
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[0].first, "a");
    EXPECT_EQ((*out)[0].second.data, (std::vector<float>{4, 6}));
    EXPECT_EQ((*out)[1].first, "d");
    EXPECT_EQ((*out)[1].second.data[0], 1.0f / (std::exp(-(4.0f - 4.0f)) + 1.0f));
    EXPECT_EQ((*out)[1].second.data[1], 1.0f / (std::exp(-(6.0f - 12.0f)) + 1.0f));
    EXPECT_EQ((*out)[2].second.data, (std::vector<float>{3, 4}));

    // A result that overflows to infinity stops the run at that node.
    const Net blow = net_of(make_graph({make_node("Mul", {"x", "x"}, {"a"}),
                                        make_node("Mul", {"a", "a"}, {"b"}), make_node("Relu", {"b"}, {"c"})},
                                       {"c"}));
    EXPECT_EQ(run_one(blow, {1}, {1e20f}).error().sentence, "Mul produced non-finite values");
}

TEST(Net, ProfilingLines) {
    const Net n =
        net_of(make_graph({make_node("Relu", {"x"}, {"a"}), make_node("Transpose", {"a"}, {"b"})}, {"b"}));
    ::setenv("VELMORA_PROFILE", "", 1);
    testing::internal::CaptureStderr();
    auto r = run_one(n, {1, 2, 3}, test::ramp(6));
    const std::string log = testing::internal::GetCapturedStderr();
    ::unsetenv("VELMORA_PROFILE");
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[faces-cpu\] layer 0 Relu \[1, 2, 3\]: \d+\.\d{3} ms
\[faces-cpu\] layer 1 Transpose \[3, 2, 1\]: \d+\.\d{3} ms
)"))) << log;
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
    std::vector<float> var = values(16);
    for (auto& v : var) v = v + 1.0f;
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

}  // namespace
}  // namespace vm::faces::net
