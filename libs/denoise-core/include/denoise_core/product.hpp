#pragma once
// The denoised-picture file (".vmdn"): a full-resolution RGB picture as halves in strips of 128 rows,
// each strip's six byte planes deflated and checksummed on its own, so that a window of the picture
// reads only the strips it touches.
//
// Layout, integers little-endian: "VMDN", version 1 (32-bit), header length L (32-bit), L bytes of
// compact JSON {"width","height","strip","key"}, one (compressed length, CRC-32) pair of 32-bit numbers
// per strip, then the strips back to back.

#include <base/expected.hpp>
#include <cstdint>
#include <cstdio>
#include <denoise_core/product_error.hpp>
#include <denoise_core/records.hpp>
#include <filesystem>
#include <new>
#include <optional>
#include <raster/image.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vm::denoise_core::product {

inline constexpr std::uint64_t kStripRows = 128;
inline constexpr std::uint64_t kMaxSide = 131'072;
inline constexpr std::uint64_t kMaxPixels = 100'000'000;
inline constexpr std::uint32_t kMaxHeaderBytes = 4096;
inline constexpr std::uint64_t kMaxBlock = 4096;

using Picture = raster::Image<raster::RgbF>;

// A rectangle of the picture in pixels.
struct Window {
    std::uint64_t left = 0;
    std::uint64_t top = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

struct StripEntry {
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
};

// What the fixed part of a file says: the header, the strip table and the file length they imply.
struct Start {
    Header header;
    std::uint32_t header_bytes = 0;
    std::vector<StripEntry> strips;
    std::uint64_t length = 0;
};

// Writes the picture beside `path` (its extension replaced by "tmp") and renames it into place; the
// folder is made when missing. A failure leaves no temporary file and the old file as it was.
vm::expected<void, ProductError> write(const std::filesystem::path& path, const Picture& image,
                                       std::string_view key);
// True when the file is complete by its header and was made from `key`; strips are not read.
bool is_current(const std::filesystem::path& path, std::string_view key);
// The header, whatever the key and the file length.
vm::expected<Header, ProductError> read_header_at(const std::filesystem::path& path);
// The window (the whole picture when none) shrunk by `block` (1 … 4096; 0 counts as 1): each output
// pixel the mean of its block, or with `keep_clipped` a channel's block maximum when that reaches
// `clip`. Only the strips the window touches are read.
vm::expected<Picture, ProductError> read_window(const std::filesystem::path& path, std::string_view key,
                                                std::optional<Window> window, float clip, std::uint64_t block,
                                                bool keep_clipped);
// The whole picture shrunk by `block`.
vm::expected<Picture, ProductError> read(const std::filesystem::path& path, std::string_view key,
                                         std::uint64_t block);
// base += (denoised − base) × amount, the amount limited to 0 … 1 (not finite counts as 0); false and
// nothing changed when the sizes differ.
bool blend(Picture& base, const Picture& denoised, float amount);

// The fixed part from a buffered file at its start.
vm::expected<Start, ProductError> read_start(std::FILE* file);
// `count` copies of `value`, or "not enough memory for the denoised picture".
template <class T>
vm::expected<std::vector<T>, ProductError> allocate(std::size_t count, T value) {
    try {
        return std::vector<T>(count, value);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return vm::unexpected(ProductError::invalid("not enough memory for the denoised picture"));
}

}  // namespace vm::denoise_core::product
