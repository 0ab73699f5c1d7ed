// Decodes arbitrary bytes as a Canon CR3 file, header only and in full, and as a bare CRX sample
// under a descriptor taken from its first bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "makers/cr3.hpp"
#include "makers/crx.hpp"

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    if (auto head = vendor::cr3::decode(in, true); !head) (void)head.error().message();
    if (auto img = vendor::cr3::decode(in, false); img) {
        if (sample_count(img->data) != img->width * img->height) __builtin_trap();
    }
    if (size < 8) return 0;
    // A small descriptor from the first eight bytes; the rest is the sample.
    vm::meta::Cr3Compression c;
    c.version = (data[0] & 1) ? 0x200 : 0x100;
    c.bits = static_cast<std::uint8_t>(8 + data[1] % 9);
    c.planes = 4;
    c.levels = (data[2] & 1) ? 3 : 0;
    c.width = 2u * (1 + data[3] % 64);
    c.height = 2u * (1 + data[4] % 64);
    c.tile_width = (data[5] & 1) ? c.width : 2u * (1 + data[5] % (c.width / 2));
    c.tile_height = c.levels == 3 ? c.height : 2u * (1 + data[6] % (c.height / 2));
    c.header_size = data[7] * 4u;
    const auto sample = in.subspan(8);
    (void)vendor::crx::validate(sample, c);
    if (auto v = vendor::crx::decode(sample, c); v && v->size() != std::size_t{c.width} * c.height)
        __builtin_trap();
    return 0;
}
