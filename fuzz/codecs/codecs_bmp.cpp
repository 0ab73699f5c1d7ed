// The BMP reader on arbitrary bytes, within a lowered pixel limit.
#include <cstddef>
#include <cstdint>

#include "bmp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    const auto s = vm::codecs::bmp::size(in);
    if (!s || std::uint64_t{s->first} * s->second > (1u << 22)) return 0;
    const auto bm = vm::codecs::bmp::read(in);
    if (bm && bm->samples.size() != std::size_t{bm->width} * bm->height * (bm->alpha ? 4 : 3))
        __builtin_trap();
    return 0;
}
