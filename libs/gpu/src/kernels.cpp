#include "kernels.hpp"

namespace vm::gpu::kernels {
namespace {

constexpr std::uint32_t kBoxH[] =
#include "box_h.spv.inc"
    ;
constexpr std::uint32_t kBoxV[] =
#include "box_v.spv.inc"
    ;

}  // namespace

const std::vector<Module>& modules() {
    static const std::vector<Module> all = {
        {"box passes", 2, {{"box_h", kBoxH}, {"box_v", kBoxV}}},
    };
    return all;
}

}  // namespace vm::gpu::kernels
