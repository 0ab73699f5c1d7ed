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
