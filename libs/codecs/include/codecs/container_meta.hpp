// The EXIF and XMP blocks that HEIF and JPEG XL containers hold, read without decoding a picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vm::codecs {

struct ContainerMeta {
    std::optional<std::vector<std::uint8_t>> exif;  // TIFF stream, without the item's header offset
    std::optional<std::vector<std::uint8_t>> xmp;   // the packet as UTF-8
};

// Empty for files of other formats and for a container that cannot be read. Guarded: an internal fault
// gives the empty record.
ContainerMeta container_metadata(std::span<const std::uint8_t> bytes);

}  // namespace vm::codecs
