// Decodes arbitrary bytes as an ARW file (in full and header-only), and (first byte odd) feeds the
// rest to the compressed-row decoder directly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "makers/arw.hpp"

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    for (const bool header_only : {false, true})
        if (auto img = vendor::arw::decode(in, header_only); !img) (void)img.error().message();
    if (size < 2 || (data[0] & 1) == 0) return 0;
    const std::vector<std::uint64_t> knots{data[1] * 64u};
    const auto curve = vendor::arw::code_curve(knots);
    std::vector<std::uint16_t> row(size - 1);
    vendor::arw::decode_compressed_row(in.subspan(1), row, curve);
    return 0;
}
