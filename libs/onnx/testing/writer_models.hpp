#pragma once
// Two small valid face-network models written by the test-side ONNX writer: an embedder (Conv, batch
// normalisation, PRelu, depthwise Conv, global average, Flatten, Gemm) and a detector head (MaxPool,
// Resize, Add, Sigmoid, Transpose, Reshape). Seeds for fuzzing and the starting point of mutations.

#include <cstdint>
#include <vector>

namespace vm::onnx_test {

std::vector<std::uint8_t> writer_embedder();
std::vector<std::uint8_t> writer_detector();

}  // namespace vm::onnx_test
