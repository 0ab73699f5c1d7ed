// The ONNX probe over any bytes: a value or a refusal, never a crash; a refusal carries a sentence.

#include <cstdlib>
#include <faces/onnx.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto info = vm::faces::onnx::probe_reader({data, size});
    if (!info && info.error().text.empty()) std::abort();
    if (info && (info->inputs.empty() || info->inputs.size() > 64 || info->outputs.empty() ||
                 info->outputs.size() > 64)) {
        std::abort();
    }
    return 0;
}
