// A copy of the small uncompressed DNG sample with soft dark specks painted into its sensor data, as
// sensor dust leaves them: each speck scales the signal above black down by up to kDustDepth with a
// Gaussian fall-off. Shared by the engine tests and the program tests of the dust finder.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <geom/types.hpp>
#include <iterator>
#include <vector>

namespace vm::engine::test_files {

// The sample's layout: 14-bit samples packed most significant bit first, one strip, the active area
// and the default crop inside it.
struct DustyDng {
    static constexpr std::size_t kStripOffset = 1536;
    static constexpr std::size_t kWidth = 1888;
    static constexpr std::size_t kHeight = 1182;
    static constexpr unsigned kBits = 14;
    static constexpr std::uint32_t kBlack = 2056;
    static constexpr double kLeft = 152.0;
    static constexpr double kTop = 26.0;
    static constexpr double kCropWidth = 1734.0;
    static constexpr double kCropHeight = 1156.0;
    static constexpr double kSigma = 4.0;      // sensor pixels
    static constexpr double kDustDepth = 0.6;  // the darkening at a speck's centre
};

inline std::uint32_t dng_sample(const std::vector<char>& d, std::size_t i) {
    const std::size_t bit = i * DustyDng::kBits;
    const std::size_t at = DustyDng::kStripOffset + bit / 8;
    std::uint32_t v = 0;
    for (int k = 0; k < 3; ++k) v = (v << 8) | static_cast<unsigned char>(d[at + k]);
    return (v >> (24 - DustyDng::kBits - bit % 8)) & ((1u << DustyDng::kBits) - 1);
}

inline void set_dng_sample(std::vector<char>& d, std::size_t i, std::uint32_t value) {
    const std::size_t bit = i * DustyDng::kBits;
    const std::size_t at = DustyDng::kStripOffset + bit / 8;
    const unsigned shift = 24 - DustyDng::kBits - bit % 8;
    std::uint32_t v = 0;
    for (int k = 0; k < 3; ++k) v = (v << 8) | static_cast<unsigned char>(d[at + k]);
    const std::uint32_t mask = ((1u << DustyDng::kBits) - 1) << shift;
    v = (v & ~mask) | ((value << shift) & mask);
    for (int k = 2; k >= 0; --k) {
        d[at + k] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
}

// Writes the dusty copy; the specks are centred at fractions of the developed (cropped) photo.
inline void write_dusty_dng(const std::filesystem::path& sample, const std::filesystem::path& out,
                            const std::vector<geom::Point>& specks) {
    std::ifstream in(sample, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), {});
    constexpr double kReach = 4.0 * DustyDng::kSigma;
    for (const auto& p : specks) {
        const double cx = DustyDng::kLeft + p.x * DustyDng::kCropWidth;
        const double cy = DustyDng::kTop + p.y * DustyDng::kCropHeight;
        for (double y = std::floor(cy - kReach); y <= cy + kReach; ++y)
            for (double x = std::floor(cx - kReach); x <= cx + kReach; ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const double keep =
                    1.0 - DustyDng::kDustDepth * std::exp(-r2 / (2.0 * DustyDng::kSigma * DustyDng::kSigma));
                const std::size_t i =
                    static_cast<std::size_t>(y) * DustyDng::kWidth + static_cast<std::size_t>(x);
                const std::uint32_t v = dng_sample(d, i);
                if (v <= DustyDng::kBlack) continue;
                set_dng_sample(d, i,
                               DustyDng::kBlack +
                                   static_cast<std::uint32_t>(std::lround((v - DustyDng::kBlack) * keep)));
            }
    }
    std::ofstream(out, std::ios::binary).write(d.data(), static_cast<std::streamsize>(d.size()));
}

}  // namespace vm::engine::test_files
