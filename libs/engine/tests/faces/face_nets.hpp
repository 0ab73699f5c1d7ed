#pragma once
// Small face networks written by the test ONNX writer for the engine's face tests.

#include <cmath>
#include <onnx_writer.hpp>
#include <string>
#include <vector>

namespace face_test {

inline constexpr std::int64_t kSide = 16;
inline constexpr std::int64_t kDim = 8;

// A small recognition network: the mean of each input plane times a dim × 3 matrix; `phase` varies
// the weights (and so the file).
inline std::string embedder_bytes(float phase = 0.3F) {
    using namespace vm::onnx_test;
    std::vector<float> w(kDim * 3);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(static_cast<float>(i) * 1.7F + phase);
    GraphParts g;
    g.inputs = {value_info("x", kFloat, {std::string("N"), std::int64_t{3}, kSide, kSide})};
    g.nodes = {
        node("GlobalAveragePool", {"x"}, {"pool"}),
        node("Flatten", {"pool"}, {"flat"}, {attr_int("axis", 1)}),
        node("Gemm", {"flat", "w", "b"}, {"y"}, {attr_int("transB", 1)}),
    };
    g.initializers = {float_tensor("w", {kDim, 3}, w),
                      float_tensor("b", {kDim}, std::vector<float>(kDim, 0.0F))};
    g.outputs = {value_info("y", kFloat, {std::string("N"), kDim})};
    const auto bytes = model(graph(g)).to_bytes();
    return {bytes.begin(), bytes.end()};
}

// A YuNet-shaped detector with a 64 × 64 input and crafted weights: every head is one convolution of
// kernel and stride s. Only the class head of stride 32 sees the picture (the mean red of its cell over
// 255), objectness is 1 and boxes are their cells, so a red quarter of the picture is a face there.
inline std::string detector_bytes() {
    using namespace vm::onnx_test;
    constexpr int kSideIn = 64;
    constexpr int kFiring = 32;
    GraphParts g;
    g.inputs = {value_info("x", kFloat,
                           {std::int64_t{1}, std::int64_t{3}, std::int64_t{kSideIn}, std::int64_t{kSideIn}})};
    for (const int s : {8, 16, 32}) {
        const struct {
            const char* name;
            int k;
        } heads[] = {{"cls", 1}, {"obj", 1}, {"bbox", 4}, {"kps", 10}};
        for (const auto& h : heads) {
            const std::string id = std::string(h.name) + "_" + std::to_string(s);
            const std::string_view head = h.name;
            std::vector<float> w(static_cast<std::size_t>(h.k) * 3 * s * s, 0.0F);
            std::vector<float> b(static_cast<std::size_t>(h.k), 0.0F);
            if (head == "cls" && s == kFiring)
                for (int i = 0; i < s * s; ++i)
                    w[static_cast<std::size_t>(2 * s * s + i)] = 1.0F / (255.0F * s * s);
            if (head == "obj") b[0] = 1.0F;
            if (head == "bbox") b = {0.5F, 0.5F, 0.0F, 0.0F};
            g.initializers.push_back(float_tensor("w_" + id, {h.k, 3, s, s}, w));
            g.initializers.push_back(float_tensor("b_" + id, {h.k}, b));
            g.initializers.push_back(int64_tensor("shape_" + id, {3}, {1, -1, h.k}));
            g.nodes.push_back(node("Conv", {"x", "w_" + id, "b_" + id}, {"c_" + id},
                                   {attr_ints("kernel_shape", {s, s}), attr_ints("strides", {s, s})}));
            g.nodes.push_back(node("Transpose", {"c_" + id}, {"t_" + id}, {attr_ints("perm", {0, 2, 3, 1})}));
            g.nodes.push_back(node("Reshape", {"t_" + id, "shape_" + id}, {id}));
            g.outputs.push_back(value_info(id, kFloat, {}));
        }
    }
    const auto bytes = model(graph(g)).to_bytes();
    return {bytes.begin(), bytes.end()};
}

// A "catalog.json" with one recognition model of the test network's shape.
inline std::string catalogue_json(const std::string& id, const std::string& url, const std::string& digest,
                                  std::uint64_t size) {
    return R"({"models":[{"url":")" + url + R"(","id":")" + id +
           R"(","name":"Cat net","version":"1","role":"embedder",)"
           R"("licence":{"name":"MIT","commercial":"yes","notice":"n"},"provenance":"p","sha256":")" +
           digest + R"(","sizeBytes":)" + std::to_string(size) +
           R"(,"input":{"width":16,"height":16},"output":{"kind":"embedding","dim":8}}]})";
}

}  // namespace face_test
