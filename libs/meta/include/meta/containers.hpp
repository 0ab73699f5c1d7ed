// Locating the EXIF, XMP and IPTC-IIM blocks inside JPEG, PNG, WebP, CR3, RAF and TIFF-based files.
// The walks are tolerant: damage ends a walk and keeps what was found before it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::meta {

struct Embedded {
    std::optional<std::vector<std::uint8_t>> exif;  // a TIFF stream, any "Exif" header removed
    std::optional<std::string> xmp;                 // the XMP packet as text
    std::optional<std::vector<std::uint8_t>> iptc;  // an IPTC-IIM record stream
    friend bool operator==(const Embedded&, const Embedded&) = default;
};

Embedded embedded(std::span<const std::uint8_t> file);
Embedded jpeg_segments(std::span<const std::uint8_t> data);
Embedded png_chunks(std::span<const std::uint8_t> data);
Embedded webp_chunks(std::span<const std::uint8_t> data);

}  // namespace vm::meta
