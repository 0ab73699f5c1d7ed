#pragma once
// Pictures with detail down to single pixels, written as PNG files for a library, and the differences
// between what the window shows and a photo's own pixels.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "xwd.hpp"

namespace vm::app::testing {

// `s` as an 8-bit RGB PNG file at `path`.
inline void write_png(const Screen& s, const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = s.width;
    image.height = s.height;
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, s.rgb.data(), 0, nullptr);
}

// A photo of `width` × `height` with detail down to single pixels: crossing waves of several periods in
// each channel, and a grain of hashed noise. Written as 8-bit RGB PNG at `to`.
inline bool write_detail_png(const std::filesystem::path& to, std::uint32_t width, std::uint32_t height) {
    Screen s{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t h = x * 73856093u ^ y * 19349663u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const double fx = x, fy = y;
            const double wave[3] = {std::sin(fx * 0.21) * std::cos(fy * 0.05),
                                    std::sin((fx + fy) * 0.11) * std::sin(fy * 0.37),
                                    std::cos(fx * 0.013 + fy * 0.017) * std::sin((fx - fy) * 0.29)};
            for (std::size_t c = 0; c < 3; ++c) {
                const double noise = static_cast<double>((h >> (8 * c)) & 0xff) / 255.0 - 0.5;
                const double v = 128.0 + 70.0 * wave[c] + 50.0 * noise;
                s.rgb[(std::size_t{y} * width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
            }
        }
    write_png(s, to);
    return std::filesystem::exists(to);
}

// The differences of one comparison, per colour value: their mean and their 99th percentile, in levels.
struct Difference {
    std::array<std::uint64_t, 256> counts{};
    std::uint64_t total = 0;
    void add(int d) {
        ++counts[static_cast<std::size_t>(std::abs(d))];
        ++total;
    }
    double mean() const {
        double sum = 0.0;
        for (std::size_t i = 0; i < counts.size(); ++i) sum += static_cast<double>(i * counts[i]);
        return total == 0 ? 0.0 : sum / static_cast<double>(total);
    }
    std::size_t percentile(double share) const {
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            seen += counts[i];
            if (static_cast<double>(seen) >= share * static_cast<double>(total)) return i;
        }
        return counts.size() - 1;
    }
};

}  // namespace vm::app::testing
