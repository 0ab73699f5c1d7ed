#pragma once
// The ONNX probe: reads just enough of an ONNX model file to say what it is (the default operator-set
// version, the producer, every graph input and output with its element type and dimensions), walking
// the protobuf wire format with the tree's ONNX walker and moving past everything it does not need.

#include <cstdint>
#include <onnx/error.hpp>
#include <onnx/graph.hpp>
#include <onnx/limits.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::faces::onnx {

// Why a probe (or the graph loader reading through the same walker) failed: the reader's own error.
using ProbeError = vm::onnx::ReadError;
using vm::onnx::io_error;
using vm::onnx::not_onnx;
using vm::onnx::Result;

// One dimension of a graph input or output: a number, or else a symbolic name (empty when the file
// states neither).
using Dim = vm::onnx::Dim;
// A graph input or output: at most 16 dimensions, empty when no shape or not a tensor type; the ONNX
// element type code (1 is 32-bit float), 0 when absent.
using TensorInfo = vm::onnx::ValueInfo;

struct OnnxInfo {
    std::optional<std::uint64_t> opset;  // the default domain's version
    std::string producer;
    std::vector<TensorInfo> inputs;   // without those that are also initializers; 1 to 64
    std::vector<TensorInfo> outputs;  // 1 to 64
    bool operator==(const OnnxInfo&) const = default;
};

// The largest model read, in bytes (512 MiB).
inline constexpr std::uint64_t kMaxModelBytes = 536'870'912;
// Fields of one model file, nested ones included.
inline constexpr std::uint64_t kMaxFields = 5'000'000;
// The limits the probe and the graph loader walk a model with.
inline constexpr vm::onnx::Limits kLimits{
    .max_model_bytes = kMaxModelBytes, .max_model_fields = kMaxFields, .max_message_fields = std::nullopt};

// Probes a model held in memory.
Result<OnnxInfo> probe_reader(std::span<const std::uint8_t> bytes);
// Probes a model file through a buffered reader that seeks past what it skips.
Result<OnnxInfo> probe_path(const std::string& path);

}  // namespace vm::faces::onnx
