// Probes arbitrary bytes as a photo file, then decodes small ones at a thumbnail size: every sample that
// comes out must be finite.
#include <cmath>
#include <codecs/memory_gate.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <preview/decode.hpp>
#include <preview/embedded.hpp>
#include <preview/memory.hpp>
#include <preview/probe.hpp>

using namespace vm::preview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer's memory limit is 2 GiB: a budget of 256 MiB keeps every working picture well below it
    // (the default budget, physical memory, lets a 146-byte TIFF ask for 6 GiB legitimately).
    // The codecs' own gate (half of physical memory by default) is lowered the same way.
    static const bool budgeted =
        (memory::set_budget(std::uint64_t{256} << 20),
         vm::codecs::set_memory_gate([](std::uint64_t bytes) { return bytes <= (std::uint64_t{512} << 20); }),
         true);
    (void)budgeted;
    const std::span<const std::uint8_t> in(data, size);
    (void)files::probe_bytes("fuzz.input", in);
    (void)files::embedded_preview_srgb(in, 64);
    if (auto loaded = files::load_bytes(in, 64)) {
        for (const auto& p : loaded->picture.pixels)
            if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b)) std::abort();
    }
    return 0;
}
