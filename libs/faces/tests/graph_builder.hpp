#pragma once
// Graphs built in memory for the network tests, without going through a model file.

#include <faces/graph.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vm::faces::test {

using AttrList = std::vector<std::pair<std::string, graph::Attr>>;

inline graph::Node make_node(std::string op, std::vector<std::string> inputs,
                             std::vector<std::string> outputs, AttrList attrs = {}) {
    graph::Node n;
    n.op_type = std::move(op);
    n.inputs = std::move(inputs);
    n.outputs = std::move(outputs);
    for (auto& [k, v] : attrs) n.attrs.emplace(k, std::move(v));
    return n;
}

inline graph::Attr ints(std::vector<std::int64_t> v) {
    return graph::Attr(std::move(v));
}
inline graph::Attr integer(std::int64_t v) {
    return graph::Attr(v);
}
inline graph::Attr real(float v) {
    return graph::Attr(v);
}
inline graph::Attr text(std::string v) {
    return graph::Attr(std::move(v));
}

inline graph::Weight float_weight(std::vector<std::uint64_t> shape, std::vector<float> values) {
    return graph::Weight{std::move(shape), graph::Data(std::move(values))};
}

inline graph::Weight int_weight(std::vector<std::uint64_t> shape, std::vector<std::int64_t> values) {
    return graph::Weight{std::move(shape), graph::Data(std::move(values))};
}

// Values 0, 1, 2, … scaled by `step` and offset by `from`, for weights and inputs whose every
// value matters.
inline std::vector<float> ramp(std::size_t n, float step = 1.0f, float from = 0.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + step * static_cast<float>(i);
    return v;
}

// A graph of one input "x" with the given nodes and weights and outputs.
inline graph::Graph make_graph(std::vector<graph::Node> nodes, std::vector<std::string> outputs,
                               std::vector<std::pair<std::string, graph::Weight>> weights = {},
                               std::vector<std::uint64_t> input_sizes = {1, 1, 1, 1}) {
    graph::Graph g;
    g.nodes = std::move(nodes);
    g.outputs = std::move(outputs);
    g.inputs.push_back({"x", std::move(input_sizes)});
    for (auto& [k, v] : weights) g.weights.emplace(k, std::move(v));
    return g;
}

}  // namespace vm::faces::test
