#pragma once
// A graph input or output as the probe reads it through the tree's one decode of it (onnx/graph.hpp): its
// name, element type and dimensions (at most 16, else "too many dimensions").

#include <cstdint>
#include <faces/onnx.hpp>
#include <onnx/message.hpp>

namespace vm::faces::onnx {

// One ValueInfoProto (a graph input or output), through the tree's one decode of it.
Result<TensorInfo> value_info(vm::onnx::Message message);

}  // namespace vm::faces::onnx
