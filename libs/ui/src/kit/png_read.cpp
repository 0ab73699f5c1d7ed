/*
 * Decodes a PNG held in memory into RGBA pixels, giving nothing when libpng fails or the size is
 * out of bounds.
 */
#include <png.h>

#include <cstring>
#include <ui/kit/png_read.hpp>

namespace vm::ui::kit {

std::optional<kit::softpaint::Image> read_png_rgba(std::span<const std::uint8_t> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
    // Tested before the pixel buffer is sized, so a huge size in the header cannot cause a huge
    // allocation.
    if (image.width == 0 || image.height == 0 || image.width > kMaxPngEdge || image.height > kMaxPngEdge) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Must precede `PNG_IMAGE_SIZE`, which depends on the format.
    image.format = PNG_FORMAT_RGBA;
    kit::softpaint::Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace vm::ui::kit
