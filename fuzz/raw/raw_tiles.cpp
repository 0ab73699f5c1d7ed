// Reads arbitrary bytes as the strips or tiles of one image: the first 16 bytes choose the layout
// (size, tiling, compression, predictor, bit depth, sample format, packing, byte order), the rest is
// the image data, cut into the chunks the layout asks for.
#include <cstddef>
#include <cstdint>
#include <raw/tiffraw.hpp>

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    const std::uint8_t* h = data;
    static constexpr std::uint16_t kCompressions[] = {1, 7, 8, 32946, 34892, 52546, 5};
    static constexpr std::uint16_t kPredictors[] = {1, 2, 3, 34892, 34893, 34894, 34895, 7};
    vm::tiff::ImageInfo l;
    l.width = 1 + (h[0] | (h[1] & 0x3) << 8);
    l.height = 1 + (h[2] | (h[3] & 0x3) << 8);
    l.samples_per_pixel = 1 + h[4] % 4;
    l.bits_per_sample = {static_cast<std::uint16_t>(1 + h[5] % 32)};
    l.planar_config = 1 + h[6] % 2;
    l.compression = kCompressions[h[7] % 7];
    l.predictor = kPredictors[h[8] % 8];
    l.sample_format = h[9] % 4 == 3 ? 3 : 1;
    const bool tiled = h[10] & 1;
    if (tiled) {
        l.layout.kind = vm::tiff::Layout::Kind::Tiles;
        l.layout.tile_width = 16u << (h[11] % 4);
        l.layout.tile_length = 16u << (h[12] % 4);
    } else {
        l.layout.rows_per_strip = 1 + h[11];
    }
    const auto packing = static_cast<tiffraw::Packing>(h[13] % 4);
    const bool big = h[14] & 1;
    const std::size_t chunks = 1 + h[15] % 16;
    const std::size_t body = size - 16, each = body / chunks;
    for (std::size_t i = 0; i < chunks; ++i) {
        l.offsets.push_back(16 + i * each);
        l.byte_counts.push_back(i + 1 == chunks ? body - i * each : each);
    }
    const std::span<const std::uint8_t> in(data, size);
    (void)tiffraw::read_image_in(true, in, l, big, packing);
    if (auto r = tiffraw::read_image(in, l, big, packing); !r) (void)r.error().message();
    return 0;
}
