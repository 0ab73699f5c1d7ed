// Decodes arbitrary bytes as a lossless JPEG stream, full-resolution and subsampled.
#include <cstddef>
#include <cstdint>
#include <raw/ljpeg.hpp>

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    constexpr std::uint64_t kBudget = std::uint64_t{1} << 22;
    if (auto f = ljpeg::decode(in, kBudget); f && !f->data.empty()) {
        // Round trip what decoded, with the frame's own parameters where the encoder takes them.
        if (f->predictor >= 1 && f->width < 256 && f->height < 256) {
            auto again =
                ljpeg::encode(f->data, f->width, f->height, f->components, f->precision, f->predictor, 0);
            auto back = ljpeg::decode(again, kBudget);
            if (!back || back->data != f->data) __builtin_trap();
        }
    }
    (void)ljpeg::decode_subsampled(in, kBudget, true);
    (void)ljpeg::decode_subsampled(in, kBudget, false);
    (void)ljpeg::frame_info(in);
    return 0;
}
