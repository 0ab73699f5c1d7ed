/*
 * Builds two tiny ONNX models in memory and returns each as serialized bytes. Both builders fill a
 * GraphParts with nodes, initializers, inputs and outputs, then wrap it as a graph and a model.
 * Nodes are joined only by tensor names, so a renamed tensor must change in its producer, its
 * consumers and the initializer or graph output lists alike.
 */
#include "writer_models.hpp"

#include "onnx_writer.hpp"

namespace vm::onnx_test {

namespace {

// Repeats every seven values and mixes signs: a step of 0.05 gives -0.1, -0.05, 0 and so on up to
// 0.2, then -0.1 again.
std::vector<float> ramp(std::size_t n, float step) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = step * static_cast<float>(i % 7) - 0.1f;
    return v;
}

}  // namespace

std::vector<std::uint8_t> writer_embedder() {
    GraphParts g;
    g.nodes = {
        node("Conv", {"x", "w1", "b1"}, {"c1"},
             {attr_ints("strides", {2, 2}), attr_ints("pads", {1, 1, 1, 1})}),
        node("BatchNormalization", {"c1", "s", "o", "m", "v"}, {"n1"}, {attr_float("epsilon", 1e-5f)}),
        node("PRelu", {"n1", "p"}, {"r1"}),
        node("Conv", {"r1", "dw"}, {"c2"}, {attr_int("group", 4), attr_ints("pads", {1, 1, 1, 1})}),
        node("GlobalAveragePool", {"c2"}, {"g"}),
        node("Flatten", {"g"}, {"f"}, {attr_int("axis", 1)}),
        node("Gemm", {"f", "fc", "fb"}, {"e"}, {attr_int("transB", 1)}),
    };
    // Value counts are the products of the dimensions, such as 4*3*3*3 = 108 for w1.
    g.initializers = {
        float_tensor("w1", {4, 3, 3, 3}, ramp(108, 0.05f)),
        float_tensor("b1", {4}, {0.1f, 0, -0.1f, 0.2f}),
        float_tensor("s", {4}, {1, 1, 1, 1}),
        float_tensor("o", {4}, {0, 0.1f, 0, 0}),
        float_tensor("m", {4}, {0, 0, 0.1f, 0}),
        float_tensor("v", {4}, {1, 2, 1, 2}),
        float_tensor("p", {4, 1, 1}, {0.1f, 0.2f, 0.1f, 0.2f}),
        float_tensor("dw", {4, 1, 3, 3}, ramp(36, 0.1f)),
        float_tensor("fc", {3, 4}, ramp(12, 0.2f)),
        float_tensor("fb", {3}, {0, 1, 2}),
    };
    g.inputs = {value_info("x", kFloat, {1, 3, 16, 16})};
    g.outputs = {value_info("e", kFloat, {1, 3})};
    return model(graph(g)).to_bytes();
}

std::vector<std::uint8_t> writer_detector() {
    GraphParts g;
    g.nodes = {
        node("MaxPool", {"x"}, {"p"}, {attr_ints("kernel_shape", {2, 2}), attr_ints("strides", {2, 2})}),
        node("Resize", {"p", "", "sc"}, {"u"}, {attr_string("mode", "nearest")}),
        node("Add", {"u", "x"}, {"a"}),
        node("Sigmoid", {"a"}, {"s"}),
        node("Transpose", {"s"}, {"t"}, {attr_ints("perm", {0, 2, 3, 1})}),
        node("Reshape", {"t", "shape"}, {"y"}),
        node("Relu", {"a"}, {"r"}),
    };
    // Scaling by 2 undoes the pool's halving, so Add's shapes agree for even H and W; 8 by 8 gives
    // N = 64.
    g.initializers = {float_tensor("sc", {4}, {1, 1, 2, 2}), int64_tensor("shape", {3}, {1, -1, 2})};
    g.inputs = {value_info("x", kFloat, {1, 2, std::string("H"), std::string("W")})};
    g.outputs = {value_info("y", kFloat, {1, std::string("N"), 2}), value_info("r", kFloat, {})};
    return model(graph(g)).to_bytes();
}

}  // namespace vm::onnx_test
