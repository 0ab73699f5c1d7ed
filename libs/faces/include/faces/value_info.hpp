#pragma once
// A graph input or output as the probe and the graph loader read it through the ONNX walker: its name,
// element type and dimensions (at most 16, else "too many dimensions").

#include <cstdint>
#include <faces/onnx.hpp>
#include <onnx/message.hpp>

namespace vm::faces::onnx {

// One ValueInfoProto (a graph input or output).
Result<TensorInfo> value_info(vm::onnx::Message message);
// One TypeProto, read into `info` (its element type and dimensions).
Result<void> type_proto(vm::onnx::Message message, TensorInfo& info);

}  // namespace vm::faces::onnx
