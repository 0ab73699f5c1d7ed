// The probe's reading of an ordinary image file on arbitrary bytes: sniffing and the header reader,
// which decode no pixels, under the default memory gate. The smoke runs it with a 64 MiB memory ceiling.
#include <codecs/codecs.hpp>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    (void)vm::codecs::sniff(in);
    const auto h = vm::codecs::read_header(in);
    if (h && (h->width == 0 || h->height == 0 || h->orientation < 1 || h->orientation > 8)) __builtin_trap();
    return 0;
}
