// Reads arbitrary bytes as a smart-preview file: the decoder and the validity check must never crash, a
// decoded picture must have pixels and every sample must be finite. The same bytes also go through the
// preview disk tier's JPEG reader, whose pictures keep its side limit and are opaque.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <preview/disk_cache.hpp>
#include <preview/smart_preview.hpp>

#include "fuzz_limits.hpp"

using namespace vm::preview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_limits_once();
    const std::span<const std::uint8_t> in(data, size);
    if (auto decoded = smart::decode(in)) {
        if (decoded->image.pixels.empty()) std::abort();
        fuzz::abort_unless_finite(decoded->image.pixels);
    }
    if (size <= (std::size_t{1} << 20))
        if (auto image = disk::decode_jpeg(in)) {
            // The reader's contract: sides within its limit, every pixel opaque.
            if (image->width == 0 || image->width > disk::kMaxReadSide || image->height == 0 ||
                image->height > disk::kMaxReadSide)
                std::abort();
            for (const auto& p : image->pixels)
                if (p.a != 255) std::abort();
        }
    return 0;
}
