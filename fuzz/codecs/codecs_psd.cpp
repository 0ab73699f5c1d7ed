// The PSD reader on arbitrary bytes: header, decode and the PackBits row decoder.
#include <cstddef>
#include <cstdint>

#include "formats.hpp"
#include "psd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    (void)vm::codecs::psd::header(in);
    vm::codecs::DecodeOptions o;
    o.max_pixels = 1u << 22;
    (void)vm::codecs::psd::decode(in, o);
    if (size > 0) {
        std::vector<std::uint8_t> row(data[0]);
        (void)vm::codecs::psd::unpackbits(in.subspan(1), row);
    }
    return 0;
}
