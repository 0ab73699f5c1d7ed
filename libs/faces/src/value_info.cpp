/*
 * Decodes a value description with the shared ONNX decoder and maps its failures to this library's
 * errors: a walk error passes through, too many dimensions has its own sentence, and the rest
 * count as lack of memory.
 */
#include <faces/value_info.hpp>
#include <onnx/graph.hpp>

namespace vm::faces::onnx {

namespace {

constexpr vm::onnx::ValueRules kRules{.max_dims = 16, .dim_names = true, .first_tensor_type = false};

}  // namespace

Result<TensorInfo> value_info(vm::onnx::Message m) {
    auto info = vm::onnx::decode_value_info(m, kRules);
    if (info) return std::move(*info);
    switch (info.error().problem) {
        case vm::onnx::Problem::Walk:
            return vm::unexpected(std::move(info).error().walk);
        case vm::onnx::Problem::TooManyDims:
            return not_onnx("too many dimensions");
        default:
            return not_onnx("the model does not fit in memory");
    }
}

}  // namespace vm::faces::onnx
