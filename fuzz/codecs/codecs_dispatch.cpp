// Sniffs arbitrary bytes and runs the header reader and the decoder they dispatch to, with a lowered
// pixel limit so that valid large images do not exhaust the fuzzer's memory.
#include <codecs/codecs.hpp>
#include <codecs/memory_gate.hpp>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer's memory limit is 2 GiB: the gate keeps decodes well below it.
    static const bool gated =
        (vm::codecs::set_memory_gate([](std::uint64_t bytes) { return bytes <= (512ull << 20); }), true);
    (void)gated;
    const std::span<const std::uint8_t> in(data, size);
    (void)vm::codecs::sniff(in);
    (void)vm::codecs::read_header(in);
    vm::codecs::DecodeOptions o;
    o.max_pixels = 1u << 22;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{64, 64};
    const auto d = vm::codecs::decode(in, o);
    if (d && (d->pixels.pixels.size() != std::size_t{d->width} * d->height ||
              d->has_alpha != d->alpha.has_value()))
        __builtin_trap();
    return 0;
}
