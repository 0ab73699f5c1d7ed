// Decodes arbitrary bytes as a Panasonic RW2 file, header only and in full.
#include <cstddef>
#include <cstdint>

#include "makers/rw2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    for (bool header_only : {true, false})
        if (auto img = vm::raw::vendor::rw2::decode(in, header_only); !img) (void)img.error().message();
    return 0;
}
