#pragma once
// Reads a PNG file (a screenshot or an export) as 8-bit RGB rows, as stored (no colour conversion).

#include <png.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "xwd.hpp"

namespace vm::app::testing {

inline std::optional<Screen> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Screen s{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, s.rgb.data(), 0, nullptr) == 0) return std::nullopt;
    return s;
}

}  // namespace vm::app::testing
