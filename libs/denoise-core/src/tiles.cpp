#include <denoise_core/tiles.hpp>

namespace vm::denoise_core::tiles {

std::vector<std::uint64_t> starts(std::uint64_t length, std::uint64_t tile, std::uint64_t overlap) {
    if (tile == 0 || length <= tile) return {0};
    const std::uint64_t span = length - tile;
    const std::uint64_t step = tile > overlap + 1 ? tile - overlap : 1;
    const std::uint64_t n = span / step + (span % step != 0);
    if (n > kMaxSteps) return {};
    std::vector<std::uint64_t> out;
    out.reserve(n + 1);
    // ⌊(i·span + ⌊n/2⌋) / n⌋ with span = q·n + r: i·q + ⌊(i·r + ⌊n/2⌋) / n⌋, where i·r < n² fits.
    const std::uint64_t q = span / n, r = span % n;
    for (std::uint64_t i = 0; i <= n; ++i) out.push_back(i * q + (i * r + n / 2) / n);
    return out;
}

}  // namespace vm::denoise_core::tiles
