// Decodes arbitrary bytes as a PEF file (in full and header-only), and (first byte odd) feeds the
// rest to the Pentax codec directly: two bytes of size, one of depth, the table's length, the table,
// then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "makers/pef.hpp"

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    for (const bool header_only : {false, true})
        if (auto img = vendor::pef::decode(in, header_only); !img) (void)img.error().message();
    if (size < 6 || (data[0] & 1) == 0) return 0;
    const std::uint32_t w = 1 + data[1] % 128, h = 1 + data[2] % 64, bits = 1 + data[3] % 16;
    const std::size_t table_len = std::min<std::size_t>(data[4] * 2u, size - 5);
    auto table = vendor::pef::table(in.subspan(5, table_len), vm::tiff::ByteOrder::Big);
    if (!table) return 0;
    (void)vendor::pef::decode_huffman(in.subspan(5 + table_len), *table, w, h, bits);
    return 0;
}
