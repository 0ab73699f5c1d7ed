// Decodes arbitrary bytes as a NEF/NRW file, and (first byte odd) feeds the rest to the Nikon codec
// directly: two bytes of size, one of depth, the table's length, the table, then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "makers/nef.hpp"

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    if (auto img = vendor::nef::decode(in); !img) (void)img.error().message();
    if (size < 6 || (data[0] & 1) == 0) return 0;
    const std::uint32_t w = 1 + data[1] % 128, h = 1 + data[2] % 64;
    const std::uint32_t bits = data[3] & 1 ? 14 : 12;
    const std::size_t table_len = std::min<std::size_t>(data[4] * 4u, size - 5);
    auto table = vendor::nefc::parse_table(
        in.subspan(5, table_len), data[3] & 2 ? vm::tiff::ByteOrder::Big : vm::tiff::ByteOrder::Little, bits);
    if (!table) return 0;
    if (auto px = vendor::nefc::decode(in.subspan(5 + table_len), w, h, bits, *table); px)
        for (std::size_t i = 0; i < px->size(); ++i) (void)(*px)[i];
    return 0;
}
