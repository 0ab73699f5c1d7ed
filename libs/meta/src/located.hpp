// Blocks of a file located without copying: the EXIF block stays a view of the file where it can,
// and a TIFF-based file keeps the structure parsed while recognising it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tiff/tiff.hpp>
#include <vector>

namespace vm::meta::detail {

struct Located {
    std::optional<std::span<const std::uint8_t>> exif;  // view into the file, or into exif_storage
    std::vector<std::uint8_t> exif_storage;             // EXIF bytes built from the file (CR3)
    std::optional<std::string> xmp;
    std::optional<std::vector<std::uint8_t>> iptc;
    std::optional<tiff::Tiff> tiff;  // the parsed file, for TIFF-based files

    Located() = default;
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;
};

// Fills `out` (which must be fresh) from the file's bytes.
void locate(std::span<const std::uint8_t> file, Located& out);

}  // namespace vm::meta::detail
