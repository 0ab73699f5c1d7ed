// Reads arbitrary bytes as a smart-preview file: the decoder and the validity check must never crash, a
// decoded picture must have pixels and every sample must be finite. The same bytes also go through the
// preview disk tier's JPEG reader.
#include <cmath>
#include <codecs/memory_gate.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <preview/disk_cache.hpp>
#include <preview/memory.hpp>
#include <preview/smart_preview.hpp>

using namespace vm::preview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Budgets well below the fuzzer's 2 GiB memory limit, as in the probe target.
    static const bool budgeted =
        (memory::set_budget(std::uint64_t{256} << 20),
         vm::codecs::set_memory_gate([](std::uint64_t bytes) { return bytes <= (std::uint64_t{512} << 20); }),
         true);
    (void)budgeted;
    const std::span<const std::uint8_t> in(data, size);
    if (auto decoded = smart::decode(in)) {
        if (decoded->image.pixels.empty()) std::abort();
        for (const auto& p : decoded->image.pixels)
            if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b)) std::abort();
    }
    if (size <= (std::size_t{1} << 20))
        if (auto image = disk::decode_jpeg(in))
            if (image->pixels.size() != image->width * image->height) std::abort();
    return 0;
}
