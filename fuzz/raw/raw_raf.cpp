// Decodes arbitrary bytes as a Fujifilm RAF file, and as a compressed strip alone, header only and in
// full.
#include <cstddef>
#include <cstdint>

#include "makers/raf.hpp"
#include "makers/rafc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    for (bool header_only : {true, false})
        if (auto img = vm::raw::vendor::raf::decode(in, header_only); !img) (void)img.error().message();
    // As a compressed strip: the geometry comes from the strip's own header when it has one.
    if (size >= 16) {
        const std::uint64_t h = (std::uint64_t{data[5]} << 8) | data[6],
                            w = (std::uint64_t{data[9]} << 8) | data[10];
        for (bool header_only : {true, false})
            (void)vm::raw::vendor::rafc::decode(in, w, h, data[4], data[3] == 16, header_only);
    }
    return 0;
}
