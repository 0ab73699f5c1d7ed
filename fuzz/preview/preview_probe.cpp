// Probes arbitrary bytes as a photo file, then decodes small ones at a thumbnail size: every sample that
// comes out must be finite.
#include <cstddef>
#include <cstdint>
#include <preview/decode.hpp>
#include <preview/embedded.hpp>
#include <preview/probe.hpp>

#include "fuzz_limits.hpp"

using namespace vm::preview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_limits_once();
    const std::span<const std::uint8_t> in(data, size);
    (void)files::probe_bytes("fuzz.input", in);
    (void)files::embedded_preview_srgb(in, 64);
    if (auto loaded = files::load_bytes(in, 64)) fuzz::abort_unless_finite(loaded->picture.pixels);
    return 0;
}
