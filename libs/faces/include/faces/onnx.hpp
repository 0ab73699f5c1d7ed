#pragma once
// The ONNX probe: reads just enough of an ONNX model file to say what it is (the default operator-set
// version, the producer, every graph input and output with its element type and dimensions), walking
// the protobuf wire format itself and moving past everything it does not need.

#include <base/expected.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::faces::onnx {

// Why a probe (or the graph loader reading through the same walker) failed.
struct ProbeError {
    enum class Kind : std::uint8_t {
        NotOnnx,  // the bytes are not a model this reader accepts; `text` is a fixed sentence
        Io,       // the operating system failed a read, an open or a seek; `text` is its description
    };
    Kind kind = Kind::NotOnnx;
    std::string text;

    // "not an ONNX model: {}" or "could not read the model: {}".
    std::string message() const;
    bool operator==(const ProbeError&) const = default;
};

template <class T>
using Result = vm::expected<T, ProbeError>;

vm::unexpected<ProbeError> not_onnx(std::string sentence);
vm::unexpected<ProbeError> io_error(std::string description);

// One dimension of a graph input or output: a number, or else a symbolic name (empty when the file
// states neither).
struct Dim {
    std::optional<std::uint64_t> value;
    std::string param;
    bool operator==(const Dim&) const = default;
};

struct TensorInfo {
    std::string name;
    std::vector<Dim> dims;        // at most 16; empty when no shape or not a tensor type
    std::uint32_t elem_type = 0;  // the ONNX element type code (1 is 32-bit float); 0 when absent
    bool operator==(const TensorInfo&) const = default;
};

struct OnnxInfo {
    std::optional<std::uint64_t> opset;  // the default domain's version
    std::string producer;
    std::vector<TensorInfo> inputs;   // without those that are also initializers; 1 to 64
    std::vector<TensorInfo> outputs;  // 1 to 64
    bool operator==(const OnnxInfo&) const = default;
};

// The largest model read, in bytes.
inline constexpr std::uint64_t kMaxModelBytes = 536'870'912;

// Probes a model held in memory.
Result<OnnxInfo> probe_reader(std::span<const std::uint8_t> bytes);
// Probes a model file through a buffered reader that seeks past what it skips.
Result<OnnxInfo> probe_path(const std::string& path);

}  // namespace vm::faces::onnx
