#pragma once
// Reads the screen capture that `xwd` writes (X Window Dump, version 7) of a TrueColor window.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm::app::testing {

struct Screen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom

    std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The image of a dump, or none when it is not a 24- or 32-bit TrueColor dump.
inline std::optional<Screen> read_xwd(const std::string& bytes) {
    constexpr std::size_t kFields = 25;
    if (bytes.size() < kFields * 4) return std::nullopt;
    const auto field = [&](std::size_t i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * 4;
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    const std::uint32_t header_size = field(0);
    const std::uint32_t version = field(1);
    const std::uint32_t width = field(4);
    const std::uint32_t height = field(5);
    const std::uint32_t byte_order = field(7);  // 0: least significant byte first
    const std::uint32_t bits_per_pixel = field(11);
    const std::uint32_t bytes_per_line = field(12);
    const std::uint32_t masks[3] = {field(14), field(15), field(16)};
    const std::uint32_t ncolors = field(19);
    constexpr std::uint32_t kColorSize = 12;
    if (version != 7 || (bits_per_pixel != 32 && bits_per_pixel != 24)) return std::nullopt;
    const std::size_t start = std::size_t{header_size} + std::size_t{ncolors} * kColorSize;
    const std::size_t bpp = bits_per_pixel / 8;
    if (bytes.size() < start + std::size_t{bytes_per_line} * height || bytes_per_line < width * bpp)
        return std::nullopt;
    Screen s{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + start +
                            std::size_t{y} * bytes_per_line + std::size_t{x} * bpp;
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < bpp; ++b)
                v |= std::uint32_t{p[b]} << (byte_order == 0 ? 8 * b : 8 * (bpp - 1 - b));
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t m = masks[c];
                const int shift = m == 0 ? 0 : __builtin_ctz(m);
                s.rgb[(std::size_t{y} * width + x) * 3 + c] = static_cast<std::uint8_t>((v & m) >> shift);
            }
        }
    }
    return s;
}

}  // namespace vm::app::testing
