// Probes arbitrary bytes as a photo file, then decodes small ones at a thumbnail size: every sample that
// comes out must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <preview/decode.hpp>
#include <preview/embedded.hpp>
#include <preview/probe.hpp>

using namespace vm::preview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    (void)files::probe_bytes("fuzz.input", in);
    (void)files::embedded_preview_srgb(in, 64);
    if (auto loaded = files::load_bytes(in, 64)) {
        for (const auto& p : loaded->picture.pixels)
            if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b)) std::abort();
    }
    return 0;
}
