/*
 * Fills an interleaved three-channel byte picture with a diagonal brightness ramp.
 */
#include <algorithm>
#include <faces/gradient.hpp>

namespace vm::faces {

namespace {
constexpr std::uint64_t kMaxByte = 255;
constexpr std::uint64_t kChannelStep = 40;
constexpr std::uint64_t kChannels = 3;
}  // namespace

std::vector<std::uint8_t> gradient_picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::uint64_t{w} * h * kChannels);
    const std::uint64_t span = std::uint64_t{w} + h;
    for (std::uint64_t k = 0; k < out.size(); ++k) {
        const std::uint64_t p = k / kChannels, c = k % kChannels;
        const std::uint64_t x = p % w, y = p / w;
        // At 4 by 4, pixel (3, 3) gives 6 * 255 / 8 = 191; channel 2 adds 80, and 271 is capped at
        // 255.
        out[k] = static_cast<std::uint8_t>(std::min(kMaxByte, (x + y) * kMaxByte / span + kChannelStep * c));
    }
    return out;
}

}  // namespace vm::faces
