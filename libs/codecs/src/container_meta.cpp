/*
 * Picks the EXIF and XMP blocks out of HEIF and JPEG XL containers without decoding pixels; other
 * formats, and a fault caught while reading, give an empty result.
 */
#include <base/fault.hpp>
#include <codecs/container_meta.hpp>
#include <codecs/sniff.hpp>

#include "formats.hpp"

namespace vm::codecs {

ContainerMeta container_metadata(std::span<const std::uint8_t> bytes) {
    auto read = base::catch_fault([&] {
        convert::Meta meta;
        const std::optional<Format> format = sniff(bytes);
        if (format == Format::Heif) heif_codec::read_metadata(bytes, meta);
        if (format == Format::Jxl) jxl::read_boxes(bytes, meta);
        return ContainerMeta{std::move(meta.exif), std::move(meta.xmp)};
    });
    return read ? std::move(*read) : ContainerMeta{};
}

}  // namespace vm::codecs
