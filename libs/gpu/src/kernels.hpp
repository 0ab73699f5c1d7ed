#pragma once
// The compiled compute kernels: SPIR-V built from kernels/*.comp by glslc at build time. Each
// module has one layout (binding 0 the parameter words, then `bindings` storage buffers) and one
// or more entry points, each a SPIR-V program of its own with the entry "main".

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vm::gpu::kernels {

struct Entry {
    std::string_view name;
    std::span<const std::uint32_t> spirv;
};

struct Module {
    std::string_view name;
    std::uint32_t bindings = 0;
    std::vector<Entry> entries;
};

const std::vector<Module>& modules();

// The programs of the denoise device, which has layouts of its own (a uniform block at binding 0):
// "nn_conv_<BM>_<BN>_<BK>" per block shape of the convolution and "nn_pool".
const std::vector<Entry>& nn_programs();

}  // namespace vm::gpu::kernels
