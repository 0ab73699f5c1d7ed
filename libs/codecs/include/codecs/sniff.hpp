// Recognising an image file's format from its first bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vm::codecs {

// The formats the codec component knows. The names are also the texts printed in error messages.
enum class Format : std::uint8_t {
    Jpeg,
    Png,
    Tiff,
    WebP,
    Avif,
    Heif,
    Jxl,
    Gif,
    Bmp,
    Psd,
    RawTiffLike,
    RawOther
};

// Byte stored where a format is needed but nothing was recognised.
inline constexpr std::uint8_t kNoFormat = 255;

// "Jpeg", "Png", ... exactly as the enumerators are spelled.
std::string_view format_name(Format f);

// The format of the file, from its first bytes; nullopt when nothing is recognised. Never fails.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

// The format of an ISO base media file (bytes 4 to 7 are "ftyp"), decided by its brands.
std::optional<Format> sniff_bmff(std::span<const std::uint8_t> bytes);

// Whether a classic TIFF file is a camera raw file: Canon CR2 marker, raw compressions or
// photometric interpretations, a DNG version, Sony's YCbCr raw layout. Reads at most 16 directories.
bool tiff_is_raw(std::span<const std::uint8_t> bytes);

}  // namespace vm::codecs
