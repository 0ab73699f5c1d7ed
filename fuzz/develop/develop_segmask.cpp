// Stored segmentation masks from outside: decoding never crashes nor allocates beyond its limit,
// and a mask that decodes has exactly side × side logits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <develop/segmentation.hpp>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    vm::develop::SegMask mask;
    mask.side = static_cast<std::uint32_t>(data[0]) * 8u + (data[1] & 7u);
    mask.data.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    auto out = vm::develop::seg::logits(mask);
    if (out && out->size() != std::size_t(mask.side) * mask.side) std::abort();
    return 0;
}
